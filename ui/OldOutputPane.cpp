#include "OldOutputPane.h"

#include "LiveResult.h"
#include "TextExport.h"

#include <QApplication>
#include <QMetaMethod>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace vellumo {

// What the view must know of the input's lines without reading them again:
// for every block a hash of its text (so that an edit which leaves the lines
// as they were leaves the output alone) and whether a switch would change its
// conversion. It follows the input's edits as TLiveResult does: the blocks
// outside the edited run are untouched, only the run is read again.
//
// The hash is polynomial, so that the hash of a line is made from the hashes
// of its pieces wherever the cuts lie: pieces laid out anew (a paste of the
// same text, undoing a cut) are the same text.
class TLineIndex {
 public:
  enum : quint8 { kAt = 1, kLink = 2, kLead = 4, kContinues = 8 };

  // Follows the document the pane shows: a replacement may swap in another
  // one. The index of the one swapped out is kept while that document lives
  // unchanged (undo and redo swap it back); a document never indexed is read
  // whole.
  explicit TLineIndex(TMemo *input) : m_input(input), m_doc(input->document()) {
    m_connection = QObject::connect(input, &TMemo::ContentsChange, input,
                                    [this](int position, int removed, int added) { Track(position, removed, added); });
    m_filling = QObject::connect(input, &TMemo::Appended, input, [this] { Absorb(); });
  }
  ~TLineIndex() {
    QObject::disconnect(m_connection);
    QObject::disconnect(m_filling);
    while (!m_kept.empty()) Drop(m_kept.begin());
  }
  TLineIndex(const TLineIndex &) = delete;
  TLineIndex &operator=(const TLineIndex &) = delete;

  // Forgets everything: the next Update reads the whole text.
  void Reset() {
    m_valid = false;
    m_touched.pending = false;
    m_extra = false;
    m_blocks.clear();
    m_shown = false;
    m_whole.reset();
    while (!m_kept.empty()) Drop(m_kept.begin());
  }

  // Brings the index up to date with the input. True when the rows' text
  // changed since the last update. `extra`: the output now has the empty row
  // that HardSpace adds after a last line that is not empty; it reads as the
  // empty last line that would give the same output.
  bool Update(bool extra) {
    const bool oldExtra = m_extra;
    m_extra = extra;
    if (m_input->document() != m_doc) return SwapTo(m_input->document(), oldExtra);
    if (!m_valid) return Rebuild(Shown(oldExtra));
    if (!m_touched.pending) return false;
    m_touched.pending = false;
    m_whole.reset();
    m_firstChanged = m_touched.head;
    const int blocks = m_doc->blockCount();
    const int head = m_touched.head;
    const int tail = m_touched.tail;
    const int oldCount = static_cast<int>(m_blocks.size()) - head - tail;
    const int newCount = blocks - head - tail;
    if (oldCount < 0 || newCount < 0) return Rebuild(Shown(oldExtra));

    std::vector<TBlock> fresh;
    fresh.reserve(static_cast<size_t>(newCount));
    QTextBlock block = m_doc->findBlockByNumber(head);
    TState state = StateBefore(block);
    for (int i = 0; i < newCount; ++i, block = block.next()) fresh.push_back(Read(block, state));
    const auto at = m_blocks.begin() + head;
    // The text from the run's start to the end of the text (when the run
    // reaches it, the extra row counts) or to the untouched tail.
    const bool changed = RangeHash(at, at + oldCount, tail == 0 && oldExtra) !=
                         RangeHash(fresh.begin(), fresh.end(), tail == 0 && extra);
    for (auto it = at; it != at + oldCount; ++it) Count(it->bits, -1);
    for (const TBlock &b : fresh) Count(b.bits, +1);
    // One move of the blocks after the run, at most.
    if (newCount > oldCount)
      m_blocks.insert(at + oldCount, fresh.begin() + oldCount, fresh.end());
    else if (newCount < oldCount)
      m_blocks.erase(at + newCount, at + oldCount);
    std::copy(fresh.begin(), fresh.begin() + std::min(oldCount, newCount), m_blocks.begin() + head);
    // The pieces after the run that go on with its line: their marks depend
    // on the characters just before them (a scheme across the cut) and on
    // whether the line is empty so far. A piece of a scheme's length or more
    // decides that for the pieces after it.
    for (size_t i = static_cast<size_t>(head + newCount); block.isValid() && ContinuesLine(block); ++i, block = block.next()) {
      const quint8 b = Scan(block, block.text(), state);
      Count(m_blocks[i].bits, -1);
      Count(b, +1);
      m_blocks[i].bits = b;
      if (state.settled) break;
    }
    return changed;
  }

  // Blocks read so far.
  qint64 Reads() const { return m_reads; }
  // Off: a document swapped out is forgotten, and read again when it is
  // swapped back.
  void SetKeeps(bool keeps) { m_keeps = keeps; }
  // The first row that the last update that changed the text may have
  // changed (the rows before it are as they were).
  int FirstChanged() const { return m_firstChanged; }

  // True when some line has the mark.
  bool Any(quint8 mark) const {
    return m_counts[mark == kAt ? 0 : mark == kLink ? 1 : 2] > 0;
  }

 private:
  struct TBlock {
    quint64 hash;
    qint32 length;
    quint8 bits;
  };

  // What scanning a block needs of the blocks before it on its line.
  struct TState {
    QString tail;            // up to 7 characters of the line before `previous`
    QString previous;        // the text of the block before, on the same line
    bool lineEmpty = true;   // no character on the line so far
    bool settled = false;    // enough seen that later pieces no longer depend on the run
  };

  // Arithmetic modulo 2^64 with an odd base: enough to tell an edit from none.
  static constexpr quint64 kBase = 0x100000001b3ull;
  static constexpr quint64 kBase2 = kBase * kBase;
  static constexpr quint64 kBase3 = kBase2 * kBase;
  static constexpr quint64 kBase4 = kBase3 * kBase;

  static quint64 Power(quint64 exponent) {
    quint64 result = 1;
    quint64 base = kBase;
    for (; exponent != 0; exponent >>= 1, base *= base)
      if (exponent & 1) result *= base;
    return result;
  }

  static quint64 TextHash(const QString &text) {
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    quint64 h = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4)
      h = h * kBase4 + p[i].unicode() * kBase3 + p[i + 1].unicode() * kBase2 + p[i + 2].unicode() * kBase +
          p[i + 3].unicode();
    for (; i < n; ++i) h = h * kBase + p[i].unicode();
    return h;
  }

  // The hash of the text of the blocks [from, to): each block's text, a
  // line break before each that starts a line (the first one's kind too),
  // and one more line break for the extra row.
  template <class It>
  static std::pair<quint64, qint64> RangeHash(It from, It to, bool extra) {
    quint64 h = 0;
    qint64 length = 0;
    for (It it = from; it != to; ++it) {
      const bool continues = it->bits & kContinues;
      if (it == from || !continues) {
        h = h * kBase + (continues ? 0x10001u : 0x10000u);
        ++length;
      }
      h = h * Power(static_cast<quint64>(it->length)) + it->hash;
      length += it->length;
    }
    if (extra) {
      h = h * kBase + 0x10000u;
      ++length;
    }
    return {h, length};
  }

  TBlock Read(const QTextBlock &block, TState &state) {
    ++m_reads;
    QString text = block.text();
    TBlock b{TextHash(text), static_cast<qint32>(text.size()), 0};
    b.bits = Scan(block, std::move(text), state);
    return b;
  }

  void Track(int position, int removed, int added) {
    if (!m_valid) return;
    // An edit of a document swapped in since the last update: the swap is
    // taken in at the next update, and the edit with it (a document never
    // indexed is read whole; a kept index drops itself on an edit). The
    // index of the document left stays good to keep.
    if (m_input->document() != m_doc) return;
    const int chars = m_doc->characterCount();
    if (added - removed != chars - m_chars) {
      m_valid = false;
      return;
    }
    m_chars = chars;
    m_touched.Add(m_doc, position, added);
  }

  // The hash of the whole text shown (the index's blocks and, with `extra`,
  // the extra row); none when the index holds nothing valid.
  std::optional<std::pair<quint64, qint64>> Shown(bool extra) {
    if (!m_shown) return std::nullopt;
    if (!m_whole) m_whole = RangeHash(m_blocks.cbegin(), m_blocks.cend(), false);
    std::pair<quint64, qint64> h = *m_whole;
    if (extra) {
      h.first = h.first * kBase + 0x10000u;
      ++h.second;
    }
    return h;
  }

  // The input now shows `doc`: its kept index comes back, or it is read.
  // True when the text shown differs from before.
  bool SwapTo(QTextDocument *doc, bool oldExtra) {
    m_firstChanged = 0;
    const std::optional<std::pair<quint64, qint64>> before = Shown(oldExtra);
    // Edits not yet taken in would make what is kept stale.
    if (m_valid && !m_touched.pending && m_doc && m_keeps) Keep();
    m_doc = doc;
    m_valid = false;
    m_touched.pending = false;
    const auto kept = std::find_if(m_kept.begin(), m_kept.end(), [doc](const TKept &k) { return k.doc == doc; });
    if (kept == m_kept.end()) return Rebuild(before);
    m_blocks = std::move(kept->blocks);
    std::copy(std::begin(kept->counts), std::end(kept->counts), std::begin(m_counts));
    m_chars = kept->chars;
    m_whole = kept->whole;
    m_valid = true;
    m_shown = true;
    Drop(kept);
    return before != Shown(m_extra);
  }

  // The index of the document being left, kept while the document lives and
  // stays as it is. A few at most: each costs a few bytes a line.
  void Keep() {
    static constexpr size_t kKept = 4;
    if (m_kept.size() >= kKept) Drop(m_kept.begin());
    QTextDocument *doc = m_doc.data();
    TKept k;
    k.doc = doc;
    k.blocks = std::move(m_blocks);
    m_blocks.clear();
    m_shown = false;
    std::copy(std::begin(m_counts), std::end(m_counts), std::begin(k.counts));
    k.chars = m_chars;
    k.whole = m_whole;
    // Any change to it (there should be none while another is shown) or its
    // end drops what was kept.
    const auto forget = [this, doc] {
      const auto it = std::find_if(m_kept.begin(), m_kept.end(), [doc](const TKept &e) { return e.doc == doc || !e.doc; });
      if (it != m_kept.end()) Drop(it);
    };
    k.edited = QObject::connect(doc, &QTextDocument::contentsChange, m_input, forget);
    k.gone = QObject::connect(doc, &QObject::destroyed, m_input, forget);
    m_kept.push_back(std::move(k));
  }

  template <class It>
  void Drop(It it) {
    QObject::disconnect(it->edited);
    QObject::disconnect(it->gone);
    m_kept.erase(it);
  }

  // A document being filled by a long replacement is read as it fills, a
  // slice at a time, so that taking it in when it is shown costs nothing:
  // reading 1.45 M blocks at once holds the window up for seconds. Text
  // only ever goes in at its end, so the last block read may have grown and
  // is read again, with the blocks after it.
  void Absorb() {
    QTextDocument *doc = m_input->document();
    if (m_fill.doc != doc) {
      m_fill = TFill();
      m_fill.doc = doc;
    }
    const int from = std::max(0, static_cast<int>(m_fill.blocks.size()) - 1);
    for (size_t i = static_cast<size_t>(from); i < m_fill.blocks.size(); ++i) Count(m_fill.counts, m_fill.blocks[i].bits, -1);
    m_fill.blocks.resize(static_cast<size_t>(from));
    QTextBlock block = doc->findBlockByNumber(from);
    TState state = StateBefore(block);
    for (; block.isValid(); block = block.next()) {
      m_fill.blocks.push_back(Read(block, state));
      Count(m_fill.counts, m_fill.blocks.back().bits, +1);
    }
    m_fill.chars = doc->characterCount();
  }

  // Reads the whole text, unless it was read as it filled; `before`: the
  // hash of what was shown.
  bool Rebuild(const std::optional<std::pair<quint64, qint64>> &before) {
    m_firstChanged = 0;
    if (m_fill.doc == m_doc && m_fill.chars == m_doc->characterCount() &&
        m_fill.blocks.size() == static_cast<size_t>(m_doc->blockCount())) {
      m_blocks = std::move(m_fill.blocks);
      std::copy(std::begin(m_fill.counts), std::end(m_fill.counts), std::begin(m_counts));
    } else {
      std::vector<TBlock> fresh;
      fresh.reserve(static_cast<size_t>(m_doc->blockCount()));
      m_counts[0] = m_counts[1] = m_counts[2] = 0;
      TState state;
      for (QTextBlock block = m_doc->begin(); block.isValid(); block = block.next()) {
        fresh.push_back(Read(block, state));
        Count(fresh.back().bits, +1);
      }
      m_blocks = std::move(fresh);
    }
    m_fill = TFill();
    m_chars = m_doc->characterCount();
    m_valid = true;
    m_shown = true;
    m_whole.reset();
    m_touched.pending = false;
    // Nothing valid before (the view just began): the text is new.
    return before != Shown(m_extra);
  }

  // The state before `block`, from the pieces of its line before it.
  static TState StateBefore(QTextBlock block) {
    TState state;
    QString seen;
    for (QTextBlock b = block; ContinuesLine(b) && b.previous().isValid();) {
      b = b.previous();
      const QString text = b.text();
      if (seen.size() < 7) seen.prepend(text.right(7 - seen.size()));
      if (!text.isEmpty()) state.lineEmpty = false;
      if (!state.lineEmpty && seen.size() >= 7) break;
    }
    state.previous = seen;
    return state;
  }

  // The marks of `block`, whose text is `text`; `state` moves on past it.
  // Most blocks are whole lines: then nothing of the line before is kept.
  static quint8 Scan(const QTextBlock &block, QString text, TState &state) {
    const bool continues = ContinuesLine(block);
    if (continues) {
      state.tail = (state.tail + state.previous).right(7);
    } else {
      state.tail.clear();
      state.lineEmpty = true;
    }
    quint8 bits = continues ? kContinues : 0;
    if (text.contains(QLatin1Char('@'))) bits |= kAt;
    if (state.lineEmpty && !text.isEmpty() && text.front() == QLatin1Char(' ')) bits |= kLead;
    if (HasScheme(text, 0) ||
        (continues && !state.tail.isEmpty() && HasScheme(state.tail + text.left(7), state.tail.size())))
      bits |= kLink;
    state.settled = text.size() >= 8;
    state.lineEmpty = state.lineEmpty && text.isEmpty();
    state.previous = std::move(text);
    return bits;
  }

  // A link's scheme ("http://", "https://", "ftp://", any letter case) that
  // ends after the first `from` characters.
  static bool HasScheme(QStringView s, qsizetype from) {
    for (qsizetype i = s.indexOf(QLatin1String("://")); i >= 0; i = s.indexOf(QLatin1String("://"), i + 1)) {
      if (i + 3 <= from) continue;
      const auto endsWith = [&](QLatin1String scheme) {
        return i >= scheme.size() && s.mid(i - scheme.size(), scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0;
      };
      if (endsWith(QLatin1String("http")) || endsWith(QLatin1String("https")) || endsWith(QLatin1String("ftp")))
        return true;
    }
    return false;
  }

  void Count(quint8 bits, int delta) { Count(m_counts, bits, delta); }
  static void Count(qsizetype (&counts)[3], quint8 bits, int delta) {
    if (bits & kAt) counts[0] += delta;
    if (bits & kLink) counts[1] += delta;
    if (bits & kLead) counts[2] += delta;
  }

  TMemo *m_input;
  // The document indexed; a pointer that is cleared when it is deleted, so
  // that a new document at the same address is not taken for it.
  QPointer<QTextDocument> m_doc;
  QMetaObject::Connection m_connection;
  qint64 m_reads = 0;
  bool m_keeps = true;
  int m_firstChanged = 0;
  bool m_valid = false;  // the edits since the blocks were read are all known
  bool m_shown = false;  // the blocks are those of the text last shown
  bool m_extra = false;
  int m_chars = 0;
  TTouchedBlocks m_touched;
  std::vector<TBlock> m_blocks;
  qsizetype m_counts[3] = {0, 0, 0};
  // The hash of all blocks, once asked for, until they change.
  std::optional<std::pair<quint64, qint64>> m_whole;
  // The indexes of documents swapped out, the latest last.
  struct TKept {
    QPointer<QTextDocument> doc;
    std::vector<TBlock> blocks;
    qsizetype counts[3] = {0, 0, 0};
    int chars = 0;
    std::optional<std::pair<quint64, qint64>> whole;
    QMetaObject::Connection edited;
    QMetaObject::Connection gone;
  };
  std::vector<TKept> m_kept;
  // The document a long replacement fills, read as far as it is filled.
  struct TFill {
    QPointer<QTextDocument> doc;
    std::vector<TBlock> blocks;
    qsizetype counts[3] = {0, 0, 0};
    int chars = 0;
  };
  TFill m_fill;
  QMetaObject::Connection m_filling;
};

namespace {

bool SameOptions(const TConvertOptions &a, const TConvertOptions &b) {
  return a.Mail == b.Mail && a.Link == b.Link && a.HardSpace == b.HardSpace && a.Quotes == b.Quotes;
}

bool Before(const TOldOutputPane::TPlace &a, const TOldOutputPane::TPlace &b) {
  return a.row < b.row || (a.row == b.row && a.column < b.column);
}

}  // namespace

TOldOutputPane::TOldOutputPane(QWidget *parent) : TMemo(parent) {}

TOldOutputPane::~TOldOutputPane() = default;

void TOldOutputPane::SetInput(TMemo *input) {
  m_input = input;
  m_index = std::make_unique<TLineIndex>(input);
}

bool TOldOutputPane::TakesView() const {
  return m_input != nullptr && m_threshold > 0 && m_input->document()->characterCount() - 1 >= m_threshold;
}

bool TOldOutputPane::ShowConverted(const TConvertOptions &options) {
  if (m_input == nullptr || m_threshold <= 0) {
    m_view = false;
    return false;
  }
  const int chars = m_input->document()->characterCount() - 1;
  if (!m_view) {
    if (chars < m_threshold) return false;
    m_options = options;
    EnterView();
    return true;
  }
  if (chars < m_threshold - m_threshold / 4) {
    m_view = false;
    m_index->Reset();
    viewport()->update();
    return false;
  }
  const bool edited = m_index->Update(options.HardSpace && LastLineFilled());
  bool switched = false;
  if (!SameOptions(options, m_options)) {
    if (options.Mail != m_options.Mail && m_index->Any(TLineIndex::kAt)) switched = true;
    if (options.Link != m_options.Link && m_index->Any(TLineIndex::kLink)) switched = true;
    if (options.HardSpace != m_options.HardSpace && (m_index->Any(TLineIndex::kLead) || LastLineFilled()))
      switched = true;
    // Quotes are not indexed: shown anew.
    if (options.Quotes != m_options.Quotes) switched = true;
    m_options = options;
  }
  if (edited || switched) {
    // Shown from the start already, nothing selected, and only an edit
    // below the rows shown: those rows stay as they are and are not
    // painted again; only the scroll range follows.
    const bool atStart = m_top == 0 && m_left == 0 && m_anchor == TPlace() && m_caret == TPlace() && !m_dragging;
    if (!switched && atStart && m_index->FirstChanged() > PageRows() + 1)
      Rewind(/*repaint=*/false);
    else
      Rewind();
  }
  return true;
}

void TOldOutputPane::EnterView() {
  Settle();
  {
    // The document's text goes; what the pane shows does not change yet.
    const QSignalBlocker quiet(this);
    setPlainText(QString());
  }
  m_view = true;
  m_widest = 0;
  m_index->Reset();
  m_index->Update(m_options.HardSpace && LastLineFilled());
  Rewind();
}

void TOldOutputPane::Rewind(bool repaint) {
  ++m_rewinds;
  m_top = 0;
  m_left = 0;
  m_anchor = m_caret = TPlace();
  m_dragging = false;
  ApplyScrollBars(repaint);
  Q_EMIT Change();
}

void TOldOutputPane::ShowStart() {
  moveCursor(QTextCursor::Start);
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  Q_EMIT Change();
}

bool TOldOutputPane::LastLineFilled() const {
  QTextBlock block = m_input->document()->lastBlock();
  while (block.length() == 1 && ContinuesLine(block)) block = block.previous();
  return block.length() > 1;
}

bool TOldOutputPane::Empty() const {
  if (!m_view) return document()->isEmpty();
  return m_input->document()->isEmpty();
}

std::string TOldOutputPane::Text() const {
  if (!m_view) return TMemo::Text();
  return WholeConvertedText(m_input->document(), m_input->MayHavePieces(), m_options);
}

void TOldOutputPane::SetKeepIndexes(bool keep) {
  if (m_index) m_index->SetKeeps(keep);
}

qint64 TOldOutputPane::IndexReads() const { return m_index ? m_index->Reads() : 0; }

std::unique_ptr<TChunkSource> TOldOutputPane::TextReader(std::size_t chunk) const {
  const TMemo *source = m_view ? m_input : this;
  const QTextDocument *doc = source->document();
  const std::optional<TConvertOptions> options = m_view ? std::optional(m_options) : std::nullopt;
  const unsigned parts = m_readingParts > 0 ? m_readingParts : ReadingParts(doc->characterCount() - 1);
  // A span of a few tens of milliseconds' reading for each part.
  const int span = m_readingSpan > 0 ? m_readingSpan : static_cast<int>(parts) << 20;
  if (parts > 1) return std::make_unique<TPartedReader>(doc, source->MayHavePieces(), options, parts, span);
  return std::make_unique<TDocConvertedReader>(doc, source->MayHavePieces(), options, chunk);
}

int TOldOutputPane::RowCount() const {
  if (!m_view) return document()->blockCount();
  return m_input->document()->blockCount() + (m_options.HardSpace && LastLineFilled() ? 1 : 0);
}

std::vector<QString> TOldOutputPane::Rows(int first, int count) const {
  std::vector<QString> rows;
  if (!m_view) {
    QTextBlock block = document()->findBlockByNumber(first);
    for (int i = 0; i < count && block.isValid(); ++i, block = block.next()) rows.push_back(block.text());
    return rows;
  }
  const QTextDocument *in = m_input->document();
  const int blocks = in->blockCount();
  const int last = std::min(first + count, blocks);  // past the last input row
  if (first < last) {
    const QTextBlock firstBlock = in->findBlockByNumber(first);
    const QTextBlock start = RunStart(firstBlock);
    const int from = start.blockNumber();
    // The run of the last row may go on past it.
    int to = last;
    QTextBlock after = in->findBlockByNumber(to);
    while (after.isValid() && RunStart(after) != after) {
      ++to;
      after = after.next();
    }
    std::vector<QString> converted = ConvertRows(start, to - from, m_options);
    converted.resize(static_cast<size_t>(to - from));
    rows.assign(std::make_move_iterator(converted.begin() + (first - from)),
                std::make_move_iterator(converted.begin() + (last - from)));
  }
  for (int row = std::max(first, blocks); row < first + count && row < RowCount(); ++row) rows.emplace_back();
  return rows;
}

void TOldOutputPane::Select(TPlace anchor, TPlace caret) {
  m_anchor = anchor;
  m_caret = caret;
  viewport()->update();
}

QString TOldOutputPane::SelectedText() const {
  if (!m_view) return std::unique_ptr<QMimeData>(TMemo::createMimeDataFromSelection())->text();
  return TextBetween(std::min(m_anchor, m_caret, Before), std::max(m_anchor, m_caret, Before));
}

bool TOldOutputPane::IsWhole(TPlace from, TPlace to) const {
  if (from != TPlace() || to.row != RowCount() - 1) return false;
  const std::vector<QString> last = Rows(to.row, 1);
  return !last.empty() && to.column >= last.front().size();
}

QByteArray TOldOutputPane::BytesBetween(TPlace from, TPlace to) const {
  if (from == to) return {};
  const QTextDocument *in = m_input->document();
  if (IsWhole(from, to)) return WholeConvertedBytes(in, m_input->MayHavePieces(), m_options);
  if (!m_view) return TextBetween(from, to).toUtf8();
  // The rows in parts, each the text from the start of its first row to the
  // start of the next part's, the break before that row included (a row's
  // text is the same wherever a read of rows begins, pieces too).
  const QTextBlock first = in->findBlockByNumber(from.row);
  const QTextBlock last = in->findBlockByNumber(to.row);
  const int end = last.isValid() ? last.position() + last.length() : in->characterCount();
  const int start = first.isValid() ? first.position() : end;
  const unsigned parts = m_readingParts > 0 ? m_readingParts : ReadingParts(end - start);
  std::vector<int> splits;
  for (unsigned k = 1; k < parts; ++k)
    splits.push_back(from.row + static_cast<int>(qint64{to.row - from.row} * k / parts));
  const int stop = to.row + 1;
  return ReadInParts(from.row, stop, splits, [&](int a, int b, bool &) {
    return TextBetween(a == from.row ? from : TPlace{a, 0}, b == stop ? to : TPlace{b, 0}).toUtf8();
  });
}

QString TOldOutputPane::TextBetween(TPlace from, TPlace to) const {
  if (from == to) return {};
  if (IsWhole(from, to)) return QString::fromStdString(Text());
  const std::vector<QString> texts = Rows(from.row, to.row - from.row + 1);
  const QTextDocument *in = m_input->document();
  QTextBlock block = in->findBlockByNumber(from.row);
  QString text;
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
    const QString &row = texts[static_cast<size_t>(i)];
    const int row_number = from.row + i;
    if (i > 0) {
      // The break before a piece is no line break.
      const bool piece = block.isValid() && ContinuesLine(block);
      if (!piece) text += QLatin1String("\r\n");
    }
    const qsizetype start = row_number == from.row ? std::min<qsizetype>(from.column, row.size()) : 0;
    const qsizetype end = row_number == to.row ? std::min<qsizetype>(to.column, row.size()) : row.size();
    text += QStringView(row).mid(start, std::max<qsizetype>(0, end - start));
    if (block.isValid()) block = block.next();
  }
  return text;
}

QMimeData *TOldOutputPane::createMimeDataFromSelection() const {
  if (!m_view) return TMemo::createMimeDataFromSelection();
  auto *mime = new QMimeData;
  mime->setText(SelectedText());
  return mime;
}

TOldOutputPane::TShown TOldOutputPane::Shown() const {
  const QTextDocument *input = m_input != nullptr ? m_input->document() : nullptr;
  return {m_rewinds, input, input != nullptr ? input->revision() : 0, m_view};
}

// A long selection of the view handed out as the primary one by its places
// alone, its text made only when another program asks for it: for a
// hundred megabytes, converting it at every release of the mouse would hold
// up the window for seconds.
class TViewSelectionMime : public QMimeData {
 public:
  TViewSelectionMime(const TOldOutputPane *pane, TOldOutputPane::TPlace from, TOldOutputPane::TPlace to)
      : m_pane(pane), m_from(from), m_to(to), m_shown(pane->Shown()) {}
  QStringList formats() const override { return {QStringLiteral("text/plain")}; }
  bool hasFormat(const QString &mimeType) const override { return mimeType == QLatin1String("text/plain"); }

 protected:
  QVariant retrieveData(const QString &mimeType, QMetaType type) const override {
    if (mimeType != QLatin1String("text/plain") || m_pane.isNull() || !(m_pane->Shown() == m_shown)) return {};
    // Other programs ask for bytes.
    if (type.id() == QMetaType::QByteArray) return m_pane->BytesBetween(m_from, m_to);
    return m_pane->TextBetween(m_from, m_to);
  }

 private:
  QPointer<const TOldOutputPane> m_pane;
  TOldOutputPane::TPlace m_from, m_to;
  TOldOutputPane::TShown m_shown;
};

QMimeData *TOldOutputPane::PrimaryMime() const {
  if (!m_view) return TMemo::createMimeDataFromSelection();
  const TPlace from = std::min(m_anchor, m_caret, Before);
  const TPlace to = std::max(m_anchor, m_caret, Before);
  // The input's characters over the rows: about the size of their text.
  const QTextDocument *in = m_input->document();
  const QTextBlock first = in->findBlockByNumber(from.row);
  const QTextBlock last = in->findBlockByNumber(to.row);
  const int end = last.isValid() ? last.position() + last.length() : in->characterCount();
  const int start = first.isValid() ? first.position() : end;
  if (static_cast<size_t>(end - start) > QuickLimit()) return new TViewSelectionMime(this, from, to);
  auto *mime = new QMimeData;
  mime->setText(TextBetween(from, to));
  return mime;
}

void TOldOutputPane::HandOutSelection() {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!m_view || !HasSelection() || !clipboard->supportsSelection()) return;
  clipboard->setMimeData(PrimaryMime(), QClipboard::Selection);
}

namespace {

// A selection of the output read a number of rows at a time, the rows
// joined as SelectedText() joins them: CR LF between lines, nothing between
// the pieces of a line. `doc` holds the rows' blocks (the input's for the
// view, the pane's own otherwise).
class TSelectionReader : public TChunkSource {
 public:
  TSelectionReader(const TOldOutputPane *pane, const QTextDocument *doc, TOldOutputPane::TPlace from,
                   TOldOutputPane::TPlace to)
      : m_pane(pane), m_doc(doc), m_from(from), m_to(to), m_row(from.row),
        m_block(doc->findBlockByNumber(from.row)) {}

  std::string_view Next() override {
    m_out.clear();
    QString text;
    // A run of rows may give no text (empty rows, pieces): read on.
    while (text.isEmpty() && m_row <= m_to.row) {
      const int count = std::min(kRows, m_to.row - m_row + 1);
      const std::vector<QString> rows = m_pane->Rows(m_row, count);
      for (int i = 0; i < count; ++i) {
        const int row = m_row + i;
        if (row > m_from.row && !(m_block.isValid() && ContinuesLine(m_block))) text += QLatin1String("\r\n");
        const QString empty;
        const QString &line = i < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(i)] : empty;
        const qsizetype start = row == m_from.row ? std::min<qsizetype>(m_from.column, line.size()) : 0;
        const qsizetype end = row == m_to.row ? std::min<qsizetype>(m_to.column, line.size()) : line.size();
        const QStringView part = QStringView(line).mid(start, std::max<qsizetype>(0, end - start));
        if (part.contains(QChar::LineSeparator)) {
          // As a selection of the pane's own text gives a line break inside a
          // block.
          for (const QChar c : part)
            text += c == QChar::LineSeparator ? QStringView(u"\r\n") : QStringView(&c, 1);
        } else {
          text += part;
        }
        if (m_block.isValid()) m_block = m_block.next();
      }
      m_row += count;
    }
    m_out = text.toStdString();
    return m_out;
  }
  int BlocksRead() const override { return m_row - m_from.row; }
  int Blocks() const override { return m_to.row - m_from.row + 1; }
  const QTextDocument *Document() const override { return m_doc; }
  std::size_t GuessTotal(std::size_t done) const override {
    const auto read = static_cast<std::size_t>(std::max(1, BlocksRead()));
    const std::size_t total = done * static_cast<std::size_t>(Blocks()) / read;
    return total + total / 8;
  }

 private:
  static constexpr int kRows = 256;
  const TOldOutputPane *m_pane;
  const QTextDocument *m_doc;
  TOldOutputPane::TPlace m_from;
  TOldOutputPane::TPlace m_to;
  int m_row;
  QTextBlock m_block;
  std::string m_out;
};

}  // namespace

std::unique_ptr<TChunkSource> TOldOutputPane::SelectionReader(std::size_t chunk) const {
  TPlace from;
  TPlace to;
  if (m_view) {
    from = std::min(m_anchor, m_caret, Before);
    to = std::max(m_anchor, m_caret, Before);
    // A place past the last row: that row to its end.
    const int rows = RowCount();
    if (to.row >= rows) to = TPlace{rows - 1, std::numeric_limits<int>::max()};
    if (from.row >= rows) from = to;
    // All of it: the whole text, as SelectedText() gives it then.
    if (from == TPlace() && !(from == to) && to.row == rows - 1) {
      const std::vector<QString> last = Rows(to.row, 1);
      if (!last.empty() && to.column >= last.front().size()) return TextReader(chunk);
    }
  } else {
    const QTextCursor cursor = textCursor();
    const auto place = [this](int position) {
      const QTextBlock block = document()->findBlock(position);
      return TPlace{block.blockNumber(), position - block.position()};
    };
    from = place(cursor.selectionStart());
    to = place(cursor.selectionEnd());
  }
  return std::make_unique<TSelectionReader>(this, m_view ? m_input->document() : document(), from, to);
}

void TOldOutputPane::CopySelection() {
  if (!HasSelection()) return;
  // The window reads a long selection in slices, with progress and cancel.
  if (isSignalConnected(QMetaMethod::fromSignal(&TOldOutputPane::CopyAsked))) {
    Q_EMIT CopyAsked();
    return;
  }
  QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

void TOldOutputPane::SelectAllRows() {
  const int last = RowCount() - 1;
  const std::vector<QString> row = Rows(last, 1);
  Select(TPlace(), TPlace{last, row.empty() ? 0 : static_cast<int>(row.front().size())});
  HandOutSelection();
}

QMenu *TOldOutputPane::ContextMenu(const QPoint &pos) {
  QMenu *menu = TMemo::ContextMenu(pos);
  // The standard commands act on the document, which in the view is empty:
  // Copy and Select All are pointed at the view's selection. Copy of the
  // document's own selection goes the same road, which a long one needs.
  for (QAction *action : menu->actions()) {
    if (action->objectName() == QLatin1String("edit-copy")) {
      action->disconnect();
      action->setEnabled(HasSelection());
      connect(action, &QAction::triggered, this, [this] { Guarded(this, [this] { CopySelection(); }); });
    } else if (m_view && action->objectName() == QLatin1String("select-all")) {
      action->disconnect();
      action->setEnabled(true);
      connect(action, &QAction::triggered, this, [this] { SelectAllRows(); });
    }
  }
  return menu;
}

// --- painting and scrolling --------------------------------------------------

int TOldOutputPane::RowHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

int TOldOutputPane::PageRows() const {
  const int margin = static_cast<int>(document()->documentMargin());
  return std::max(1, (viewport()->height() - margin) / RowHeight());
}

void TOldOutputPane::ApplyScrollBars(bool repaint) {
  if (!m_view) return;
  const QScopedValueRollback<bool> holding(m_holding, true);
  const int page = PageRows();
  const int maxTop = std::max(0, RowCount() - page);
  m_top = std::clamp(m_top, 0, maxTop);
  QScrollBar *v = verticalScrollBar();
  v->setRange(0, maxTop);
  v->setPageStep(page);
  v->setSingleStep(1);
  v->setValue(m_top);
  QScrollBar *h = horizontalScrollBar();
  const int width = viewport()->width();
  const int maxLeft = std::max(0, m_widest - width);
  m_left = std::clamp(m_left, 0, maxLeft);
  h->setRange(0, maxLeft);
  h->setPageStep(width);
  h->setSingleStep(std::max(1, QFontMetrics(font()).averageCharWidth()));
  h->setValue(m_left);
  if (repaint) viewport()->update();
}

void TOldOutputPane::ScrollTo(int top) {
  m_top = top;
  ApplyScrollBars();
}

void TOldOutputPane::scrollContentsBy(int dx, int dy) {
  if (!m_view) {
    TMemo::scrollContentsBy(dx, dy);
    return;
  }
  if (m_holding) return;
  m_top = verticalScrollBar()->value();
  m_left = horizontalScrollBar()->value();
  viewport()->update();
}

// Qt's own handling sets the scroll bars for the (empty) document; the
// view's ranges and position are put back after it.
void TOldOutputPane::resizeEvent(QResizeEvent *event) {
  {
    const QScopedValueRollback<bool> holding(m_holding, m_view || m_holding);
    TMemo::resizeEvent(event);
  }
  ApplyScrollBars();
}

void TOldOutputPane::showEvent(QShowEvent *event) {
  {
    const QScopedValueRollback<bool> holding(m_holding, m_view || m_holding);
    TMemo::showEvent(event);
  }
  ApplyScrollBars();
}

void TOldOutputPane::changeEvent(QEvent *event) {
  {
    const QScopedValueRollback<bool> holding(m_holding, m_view || m_holding);
    TMemo::changeEvent(event);
  }
  ApplyScrollBars();
}

qsizetype TOldOutputPane::ShownChars() const {
  // No character is narrower than half the average: the characters up to the
  // right edge of the viewport, with a few to spare.
  const int narrowest = std::max(1, QFontMetrics(font()).averageCharWidth() / 2);
  return (m_left + viewport()->width()) / narrowest + 8;
}

void TOldOutputPane::SetupLayout(QTextLayout &layout, const QString &text) const {
  // A row may hold thousands of characters (a piece of a long line, its
  // references written out); only those up to the viewport's right edge are
  // laid out.
  layout.setText(text.left(ShownChars()));
  layout.setFont(font());
  QTextOption option = document()->defaultTextOption();
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(1e9);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
}

void TOldOutputPane::paintEvent(QPaintEvent *event) {
  if (!m_view) {
    TMemo::paintEvent(event);
    return;
  }
  QPainter painter(viewport());
  const QPalette pal = palette();
  painter.fillRect(event->rect(), pal.brush(QPalette::Base));
  painter.setPen(pal.color(QPalette::Text));
  const int margin = static_cast<int>(document()->documentMargin());
  const int height = RowHeight();
  const int count = viewport()->height() / height + 2;
  const std::vector<QString> rows = Rows(m_top, count);
  const TPlace from = std::min(m_anchor, m_caret, Before);
  const TPlace to = std::max(m_anchor, m_caret, Before);
  int widest = m_widest;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const int row = m_top + i;
    QTextLayout layout;
    SetupLayout(layout, rows[static_cast<size_t>(i)]);
    QList<QTextLayout::FormatRange> selections;
    if (!(from == to) && row >= from.row && row <= to.row) {
      const int start = row == from.row ? from.column : 0;
      // A selected line break shows as the row selected to its end.
      const int end = row == to.row ? to.column : static_cast<int>(rows[static_cast<size_t>(i)].size()) + 1;
      QTextLayout::FormatRange range;
      range.start = start;
      range.length = std::max(0, end - start);
      range.format.setBackground(pal.brush(QPalette::Highlight));
      range.format.setForeground(pal.brush(QPalette::HighlightedText));
      selections.push_back(range);
    }
    const QPointF at(margin - m_left, margin + i * height);
    layout.draw(&painter, at, selections);
    if (layout.lineCount() > 0) {
      // A row laid out in part: its width as its shown part's per character.
      const qreal shown = layout.lineAt(0).naturalTextWidth();
      const qsizetype laid = layout.text().size();
      const qsizetype all = rows[static_cast<size_t>(i)].size();
      const qreal width = laid > 0 && all > laid ? shown / static_cast<qreal>(laid) * static_cast<qreal>(all) : shown;
      widest = std::max(widest, static_cast<int>(width) + 2 * margin);
    }
  }
  if (widest != m_widest) {
    m_widest = widest;
    // The scroll bar follows the widest row seen, after this paint.
    QMetaObject::invokeMethod(this, [this] { ApplyScrollBars(); }, Qt::QueuedConnection);
  }
}

TOldOutputPane::TPlace TOldOutputPane::PlaceAt(QPoint point) const {
  const int margin = static_cast<int>(document()->documentMargin());
  const int rows = RowCount();
  int row = m_top + (point.y() - margin) / RowHeight();
  if (point.y() < margin) row = m_top - 1;
  if (row < 0) return TPlace();
  if (row >= rows) {
    const std::vector<QString> last = Rows(rows - 1, 1);
    return TPlace{rows - 1, last.empty() ? 0 : static_cast<int>(last.front().size())};
  }
  const std::vector<QString> text = Rows(row, 1);
  if (text.empty()) return TPlace{row, 0};
  QTextLayout layout;
  SetupLayout(layout, text.front());
  const qreal x = point.x() + m_left - margin;
  const int column = layout.lineCount() > 0 ? layout.lineAt(0).xToCursor(x) : 0;
  return TPlace{row, std::clamp(column, 0, static_cast<int>(text.front().size()))};
}

// --- mouse and keys ---------------------------------------------------------

void TOldOutputPane::mousePressEvent(QMouseEvent *event) {
  if (!m_view) {
    TMemo::mousePressEvent(event);
    return;
  }
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const TPlace place = PlaceAt(event->position().toPoint());
  if (event->modifiers() & Qt::ShiftModifier)
    Select(m_anchor, place);
  else
    Select(place, place);
  m_dragging = true;
  event->accept();
}

void TOldOutputPane::mouseMoveEvent(QMouseEvent *event) {
  if (!m_view) {
    TMemo::mouseMoveEvent(event);
    return;
  }
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint point = event->position().toPoint();
  // Dragging past the top or bottom scrolls a row at a time.
  if (point.y() < 0 && m_top > 0) ScrollTo(m_top - 1);
  if (point.y() > viewport()->height()) ScrollTo(m_top + 1);
  Select(m_anchor, PlaceAt(point));
  event->accept();
}

void TOldOutputPane::mouseReleaseEvent(QMouseEvent *event) {
  if (!m_view) {
    TMemo::mouseReleaseEvent(event);
    return;
  }
  if (std::exchange(m_dragging, false)) HandOutSelection();
  event->accept();
}

void TOldOutputPane::mouseDoubleClickEvent(QMouseEvent *event) {
  if (!m_view) {
    TMemo::mouseDoubleClickEvent(event);
    return;
  }
  mousePressEvent(event);
}

void TOldOutputPane::wheelEvent(QWheelEvent *event) {
  if (!m_view) {
    TMemo::wheelEvent(event);
    return;
  }
  // Zoom (Ctrl+wheel) would change the document's font only.
  if (event->modifiers() & Qt::ControlModifier) {
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void TOldOutputPane::keyPressEvent(QKeyEvent *event) {
  if (!m_view && event->matches(QKeySequence::Copy)) {
    Guarded(this, [this] { CopySelection(); });
    event->accept();
    return;
  }
  if (!m_view) {
    TMemo::keyPressEvent(event);
    return;
  }
  const int page = PageRows();
  if (event == QKeySequence::Copy) {
    Guarded(this, [this] { CopySelection(); });
  } else if (event == QKeySequence::SelectAll) {
    SelectAllRows();
  } else if (event->key() == Qt::Key_Up && !(event->modifiers() & ~Qt::KeypadModifier)) {
    ScrollTo(m_top - 1);
  } else if (event->key() == Qt::Key_Down && !(event->modifiers() & ~Qt::KeypadModifier)) {
    ScrollTo(m_top + 1);
  } else if (event == QKeySequence::MoveToPreviousPage) {
    ScrollTo(m_top - page);
  } else if (event == QKeySequence::MoveToNextPage) {
    ScrollTo(m_top + page);
  } else if (event == QKeySequence::MoveToStartOfDocument) {
    m_left = 0;
    ScrollTo(0);
  } else if (event == QKeySequence::MoveToEndOfDocument) {
    ScrollTo(RowCount());
  } else if (event->key() == Qt::Key_Left && !(event->modifiers() & ~Qt::KeypadModifier)) {
    horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (event->key() == Qt::Key_Right && !(event->modifiers() & ~Qt::KeypadModifier)) {
    horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  } else if (event == QKeySequence::MoveToStartOfLine) {
    m_left = 0;
    ApplyScrollBars();
  } else {
    // Tab, Esc and the rest go their usual ways.
    TMemo::keyPressEvent(event);
    return;
  }
  event->accept();
}

}  // namespace vellumo
