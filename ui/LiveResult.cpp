#include "LiveResult.h"

#include "Platform.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <string>
#include <vector>

namespace vellumo {

namespace {

bool SameOptions(const TConvertOptions &a, const TConvertOptions &b) {
  return a.Mail == b.Mail && a.Link == b.Link && a.HardSpace == b.HardSpace && a.Quotes == b.Quotes;
}

// A character that ends a line for the text the conversion sees, or ends that
// text, while staying inside one block of the document.
bool BreaksMapping(const QString &blockText) {
  return blockText.contains(QChar::LineSeparator) || blockText.contains(QChar(0));
}

// An output block: its text and marks.
struct TOutBlock {
  QString text;
  bool continues;
  bool merged;
};

bool SchemeOrSlash(char16_t c) {
  const char16_t lower = c | 0x20;
  return c == u':' || c == u'/' ||
         (c < 0x80 && (lower == u'f' || lower == u'h' || lower == u'p' || lower == u's' || lower == u't'));
}

bool CutKeeps(const QString &before, const QString &after) {
  return !before.isEmpty() && !after.isEmpty() && CutKeepsConversion(before.back(), after.front());
}

// Converts `count` input blocks from `block` on, piece by piece, into `out`.
// False when a block holds what breaks the mapping.
bool ConvertBlocks(QTextBlock block, int count, const TConvertOptions &options, std::vector<TOutBlock> &out) {
  std::vector<QString> run;  // pieces converted together
  bool runContinues = false;
  const auto flush = [&] {
    QString joined;
    for (const QString &piece : run) joined += piece;
    TConvertOptions o = options;
    // Leading spaces only at a line's start; the rule for cuts keeps a run of
    // spaces from going on into the next piece.
    o.HardSpace = options.HardSpace && !runContinues;
    const QByteArray utf8 = joined.toUtf8();
    std::string converted = ConvertText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), o);
    // The break after the line is the block's, or the extra block's.
    if (o.HardSpace && converted.size() >= 2 && converted.compare(converted.size() - 2, 2, "\r\n") == 0)
      converted.resize(converted.size() - 2);
    const QString result = QString::fromStdString(converted);
    const qsizetype n = static_cast<qsizetype>(run.size());
    qsizetype at = 0;
    for (qsizetype i = 0; i < n; ++i) {
      qsizetype end = i + 1 == n ? result.size() : result.size() * (i + 1) / n;
      if (end > 0 && end < result.size() && result[end - 1].isHighSurrogate()) ++end;
      end = std::max(end, at);
      out.push_back({result.mid(at, end - at), i == 0 ? runContinues : true, i > 0});
      at = end;
    }
    run.clear();
  };
  QString before;
  for (int i = 0; i < count; ++i, block = block.next()) {
    QString text = block.text();
    if (BreaksMapping(text)) return false;
    const bool continues = ContinuesLine(block);
    if (i == 0 || !continues || CutKeeps(before, text)) {
      if (i > 0) flush();
      runContinues = continues;
    }
    before = text;
    run.push_back(std::move(text));
  }
  flush();
  return true;
}

// True when the last line of the text is not empty.
bool LastLineFilled(const QTextDocument *doc) {
  QTextBlock block = doc->lastBlock();
  while (block.length() == 1 && ContinuesLine(block)) block = block.previous();
  return block.length() > 1;
}

TLaidText Laid(const std::vector<TOutBlock> &blocks) {
  TLaidText laid;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i == 0) {
      laid.firstSoft = blocks[i].continues;
      laid.firstMerged = blocks[i].merged;
    } else if (blocks[i].continues) {
      laid.cuts.push_back({laid.text.size(), blocks[i].merged});
    } else {
      laid.text += QLatin1Char('\n');
    }
    laid.text += blocks[i].text;
  }
  return laid;
}

}  // namespace

bool CutKeepsConversion(QChar before, QChar after) {
  if (before == QLatin1Char(' ') && after == QLatin1Char(' ')) return false;
  return !(SchemeOrSlash(before.unicode()) && SchemeOrSlash(after.unicode()));
}

QTextBlock RunStart(QTextBlock block) {
  while (ContinuesLine(block) && block.previous().isValid() && !CutKeeps(block.previous().text(), block.text()))
    block = block.previous();
  return block;
}

std::vector<QString> ConvertRows(QTextBlock first, int count, const TConvertOptions &options) {
  std::vector<TOutBlock> blocks;
  blocks.reserve(static_cast<size_t>(std::max(count, 0)));
  std::vector<QString> rows;
  rows.reserve(blocks.capacity());
  if (ConvertBlocks(first, count, options, blocks)) {
    for (TOutBlock &b : blocks) rows.push_back(std::move(b.text));
    return rows;
  }
  // A block that breaks the line mapping: each block as a line of its own.
  TConvertOptions o = options;
  for (int i = 0; i < count && first.isValid(); ++i, first = first.next()) {
    o.HardSpace = options.HardSpace && !ContinuesLine(first);
    const QByteArray utf8 = first.text().toUtf8();
    std::string converted = ConvertText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), o);
    if (o.HardSpace && converted.size() >= 2) converted.resize(converted.size() - 2);
    rows.push_back(QString::fromStdString(converted));
  }
  return rows;
}

TLiveResult::TLiveResult(TMemo *input, TMemo *output, QObject *parent)
    : QObject(parent), m_input(input), m_output(output) {
  connect(input, &TMemo::ContentsChange, this, &TLiveResult::OnContentsChange);
}

void TLiveResult::OnContentsChange(int position, int charsRemoved, int charsAdded) {
  if (!m_synced) return;
  const QTextDocument *doc = m_input->document();
  const int chars = doc->characterCount();
  // The numbers must account for the change in length; when they do not, the
  // change cannot be placed, and the whole text is converted next time.
  if (charsAdded - charsRemoved != chars - m_chars) {
    m_synced = false;
    return;
  }
  m_chars = chars;
  m_touched.Add(doc, position, charsAdded);
}

void TTouchedBlocks::Add(const QTextDocument *doc, int position, int added) {
  const int last = doc->characterCount() - 1;  // the document's own final separator
  const QTextBlock first = doc->findBlock(std::clamp(position, 0, last));
  const QTextBlock end = doc->findBlock(std::clamp(position + added, 0, last));
  const int firstTouched = first.blockNumber();
  const int afterTouched = doc->blockCount() - 1 - end.blockNumber();
  if (pending) {
    // Untouched by every edit so far: the shorter head and the shorter tail.
    head = std::min(head, firstTouched);
    tail = std::min(tail, afterTouched);
  } else {
    head = firstTouched;
    tail = afterTouched;
    pending = true;
  }
}

bool TLiveResult::Apply(const TConvertOptions &options) {
  if (!m_enabled || !m_synced || !m_touched.pending || m_unsafe || !SameOptions(options, m_options))
    return false;
  // Until the output is patched, the next change takes the whole-text road;
  // this also covers an exception thrown half-way.
  m_synced = false;
  m_touched.pending = false;
  if (m_input->MayHavePieces()) return ApplyPieces(options);

  const QTextDocument *in = m_input->document();
  const QTextDocument *out = m_output->document();
  const int blocks = in->blockCount();
  const int head = m_touched.head;
  const int tail = m_touched.tail;
  const int newCount = blocks - head - tail;
  const int oldCount = m_blocks - head - tail;
  // The final empty block that HardSpace adds after a last line that is not
  // empty; it is rebuilt with the last line.
  const int oldExtra = out->blockCount() - m_blocks;
  if (newCount < 1 || oldCount < 1 || oldExtra < 0 || oldExtra > 1) return false;
  // An edit of everything is a whole-text replacement: that road is as fast
  // and keeps the output's undo-free rebuild.
  if (head == 0 && tail == 0 && newCount > 1) return false;

  // The changed lines, as the conversion sees them: UTF-8, CR LF between.
  QString lines;
  QTextBlock block = in->findBlockByNumber(head);
  bool lastEmpty = false;
  for (int i = 0; i < newCount; ++i, block = block.next()) {
    const QString text = block.text();  // raw: U+00A0 stays
    if (BreaksMapping(text)) {
      m_unsafe = true;
      return false;
    }
    if (i > 0) lines += QLatin1String("\r\n");
    lines += text;
    lastEmpty = text.isEmpty();
  }
  const QByteArray utf8 = lines.toUtf8();
  std::string converted = ConvertText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), options);
  // The leading-space pass ends every line in CR LF; the break after the last
  // changed line is the block separator that follows it, or the extra block.
  if (options.HardSpace && !lastEmpty) {
    if (converted.size() < 2 || converted.compare(converted.size() - 2, 2, "\r\n") != 0) return false;
    converted.resize(converted.size() - 2);
  }
  const QString result = QString::fromStdString(converted);
  const bool extra = tail > 0 ? oldExtra == 1 : options.HardSpace && !lastEmpty;

  // Output blocks [head, head + outOld) are replaced by the result's lines.
  const int outOld = tail > 0 ? oldCount : oldCount + oldExtra;
  QStringList newLines = result.split(QLatin1String("\r\n"));
  if (newLines.size() != newCount) return false;
  if (tail == 0 && extra) newLines.append(QString());

  bool same = newLines.size() == outOld;
  if (same) {
    QTextBlock old = out->findBlockByNumber(head);
    for (const QString &line : newLines) {
      if (old.text() != line) {
        same = false;
        break;
      }
      old = old.next();
    }
  }
  if (!same) m_output->ReplaceBlocks(head, outOld, newLines.join(QLatin1Char('\n')));

  m_blocks = blocks;
  m_synced = true;
  return true;
}

bool TLiveResult::ApplyPieces(const TConvertOptions &options) {
  const QTextDocument *in = m_input->document();
  const QTextDocument *out = m_output->document();
  const int blocks = in->blockCount();
  const int oldExtra = out->blockCount() - m_blocks;
  if (oldExtra < 0 || oldExtra > 1) return false;
  int head = m_touched.head;
  int tail = m_touched.tail;
  // Widen the run to cuts that convert apart, now and before the edit (the
  // output remembers which blocks were converted with the one before).
  for (bool widened = true; widened;) {
    widened = false;
    if (head > 0) {
      const QTextBlock b = in->findBlockByNumber(head);
      if (ContinuesLine(b) && (!CutKeeps(b.previous().text(), b.text()) || MergedBlock(out->findBlockByNumber(head)))) {
        --head;
        widened = true;
      }
    }
    if (tail > 0) {
      const QTextBlock b = in->findBlockByNumber(blocks - tail);
      if (ContinuesLine(b) &&
          (!CutKeeps(b.previous().text(), b.text()) || MergedBlock(out->findBlockByNumber(m_blocks - tail)))) {
        --tail;
        widened = true;
      }
    }
  }
  const int newCount = blocks - head - tail;
  const int oldCount = m_blocks - head - tail;
  if (newCount < 1 || oldCount < 1) return false;
  if (head == 0 && tail == 0 && newCount > 1) return false;

  std::vector<TOutBlock> fresh;
  if (!ConvertBlocks(in->findBlockByNumber(head), newCount, options, fresh)) {
    m_unsafe = true;
    return false;
  }
  const int outOld = tail > 0 ? oldCount : oldCount + oldExtra;
  if (tail == 0 && options.HardSpace && LastLineFilled(in)) fresh.push_back({QString(), false, false});

  bool same = static_cast<int>(fresh.size()) == outOld;
  if (same) {
    QTextBlock old = out->findBlockByNumber(head);
    for (const TOutBlock &b : fresh) {
      if (old.text() != b.text || ContinuesLine(old) != b.continues || MergedBlock(old) != b.merged) {
        same = false;
        break;
      }
      old = old.next();
    }
  }
  if (!same) {
    // The same lines cut otherwise (pieces laid out anew): the output's text
    // stays, and so do its view and selection, and nothing is notified.
    QString was, now;
    QTextBlock old = out->findBlockByNumber(head);
    for (int i = 0; i < outOld && old.isValid(); ++i, old = old.next()) {
      if (i > 0 && !ContinuesLine(old)) was += QLatin1Char('\n');
      was += old.text();
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (i > 0 && !fresh[i].continues) now += QLatin1Char('\n');
      now += fresh[i].text;
    }
    if (was == now && ContinuesLine(out->findBlockByNumber(head)) == fresh.front().continues) {
      const QTextCursor cursor = m_output->textCursor();
      const int h = m_output->horizontalScrollBar()->value();
      const int v = m_output->verticalScrollBar()->value();
      {
        const QSignalBlocker quiet(m_output);
        m_output->ReplaceBlocks(head, outOld, Laid(fresh));
      }
      const int last = out->characterCount() - 1;
      QTextCursor kept(m_output->document());
      kept.setPosition(std::min(cursor.anchor(), last));
      kept.setPosition(std::min(cursor.position(), last), QTextCursor::KeepAnchor);
      m_output->setTextCursor(kept);
      m_output->horizontalScrollBar()->setValue(h);
      m_output->verticalScrollBar()->setValue(v);
    } else {
      m_output->ReplaceBlocks(head, outOld, Laid(fresh));
    }
  }

  m_blocks = blocks;
  m_synced = true;
  return true;
}

std::optional<TLaidText> TLiveResult::ConvertAll(const TConvertOptions &options) {
  const QTextDocument *in = m_input->document();
  std::vector<TOutBlock> blocks;
  if (!ConvertBlocks(in->begin(), in->blockCount(), options, blocks)) return std::nullopt;
  if (options.HardSpace && LastLineFilled(in)) blocks.push_back({QString(), false, false});
  return Laid(blocks);
}

void TLiveResult::Synced(const TConvertOptions &options) {
  const QTextDocument *doc = m_input->document();
  m_options = options;
  m_blocks = doc->blockCount();
  m_chars = doc->characterCount();
  m_touched.pending = false;
  if (m_unsafe) {
    m_unsafe = false;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      if (BreaksMapping(b.text())) {
        m_unsafe = true;
        break;
      }
  }
  m_synced = true;
}

}  // namespace vellumo
