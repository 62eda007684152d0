// The whole text read in chunks (Text(), Copy, Save): the same bytes as the
// document's raw text encoded at once, with any chunk size and any layout in
// pieces; Copy and Save of a long output in slices, with progress and cancel.
#include "Conversion.h"
#include "TextExport.h"
#include "UiTest.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vellumo;
using vellumo::test::Utf8;
namespace fs = std::filesystem;

namespace {

// The text as the document's raw text gives it, encoded whole: the break
// before a piece (marked by a noncharacter the texts here never hold) and,
// with pieces, NUL dropped; U+2029 and U+2028 as CR LF.
std::string RawText(const QTextDocument *doc, bool pieces) {
  QString raw = doc->toRawText();
  if (pieces)
    for (QTextBlock block = doc->begin().next(); block.isValid(); block = block.next())
      if (ContinuesLine(block)) raw[block.position() - 1] = QChar(0xFFFF);
  const std::string text = raw.toUtf8().toStdString();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\r\n";
      i += 2;
    } else if (pieces && text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      i += 2;
    } else if (!(pieces && text[i] == '\0')) {
      out += text[i];
    }
  }
  return out;
}

template <class Reader>
std::string Joined(Reader &reader) {
  std::string all;
  for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) all.append(chunk);
  return all;
}

// At least `bytes` of lines: one in seven `longLine` long, empty lines, and
// indented short lines with references, a link and a mail address.
std::string LinesOfEveryKind(std::size_t bytes, std::size_t longLine) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += i % 7 == 0   ? std::string(longLine, 'x') + "<&> http://a@b\r\n"
            : i % 5 == 0 ? "\r\n"
                         : "  текст & <b> http://a@b " + std::to_string(i) + "\r\n";
  return text;
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const TConvertOptions kAllOptions[] = {{true, true, true}, {false, false, false}, {true, false, true},
                                       {false, true, false}};

}  // namespace

class TestExport : public QObject {
  Q_OBJECT
  QClipboard *clipboard() { return QGuiApplication::clipboard(); }

 private Q_SLOTS:
  void init() { clipboard()->clear(); }

  // Texts whose awkward characters fall on piece and chunk edges: lines cut
  // into pieces of five or seven characters, read in chunks of 1 byte to
  // 64 KiB.
  void readerGivesRawText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("short lines") << QStringLiteral("a\nbc\n\nd") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("empty last line") << QStringLiteral("x\n") << 5;
    QTest::newRow("empty lines between pieces") << QStringLiteral("abcdefghijkl\n\n\nmnopqrstuvwx\n\n") << 5;
    QTest::newRow("no-break spaces at cuts") << QStringLiteral("ab\u00A0\u00A0\u00A0\u00A0cdefgh\u00A0ij\n\u00A0") << 5;
    QTest::newRow("CR LF and lone CR") << QStringLiteral("abcd\r\nefghijk\rlmnopqrst\r\n\r\n") << 5;
    QTest::newRow("Cyrillic and astral") << QStringLiteral("текст\U0001F600\U0001F600 на русском\U0001F600") << 5;
    QTest::newRow("links and spaces cut") << QStringLiteral("     http://a.b/   ftp://c mail@x.y <a> & b") << 5;
    QTest::newRow("long line, pieces of 7") << QString(QStringLiteral("0123456789<&>@ ")).repeated(40) << 7;
  }
  void readerGivesRawText() {
    QFETCH(QString, text);
    QFETCH(int, pieceSize);
    TMemo memo;
    memo.SetPieceSize(pieceSize);
    memo.SetText(text.toStdString());
    QTextDocument *doc = memo.document();
    QCOMPARE(memo.MayHavePieces(), pieceSize > 0 && doc->blockCount() > text.count(QLatin1Char('\n')) + 1);
    const std::string expected = RawText(doc, memo.MayHavePieces());
    QCOMPARE(Utf8(memo.Text()), Utf8(expected));
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, TTextReader::kDefaultChunk}) {
      TTextReader reader(doc, memo.MayHavePieces(), chunk);
      QCOMPARE(Utf8(Joined(reader)), Utf8(expected));
      QCOMPARE(reader.BlocksRead(), doc->blockCount());
      for (const TConvertOptions &options : kAllOptions) {
        TDocConvertedReader converted(doc, memo.MayHavePieces(), options, chunk);
        QCOMPARE(Utf8(Joined(converted)), Utf8(ConvertText(expected, options)));
      }
    }
  }

  // A range read on its own (a long selection handed out as bytes) is what a
  // copy of the same selection gives: from and to every place, inside a
  // piece, at a break between lines or pieces, inside a surrogate pair.
  void rangeReadAsSelectionCopies_data() { readerGivesRawText_data(); }
  void rangeReadAsSelectionCopies() {
    QFETCH(QString, text);
    QFETCH(int, pieceSize);
    TMemo memo;
    memo.SetPieceSize(pieceSize);
    memo.SetText(text.toStdString());
    QTextDocument *doc = memo.document();
    const int length = doc->characterCount() - 1;
    // Every range of the short texts, some of the long one.
    const int stride = length > 100 ? 7 : 1;
    for (int from = 0; from <= length; from += stride)
      for (int to = from; to <= length; to += stride) {
        QTextCursor range(doc);
        range.setPosition(from);
        range.setPosition(to, QTextCursor::KeepAnchor);
        const QByteArray expected = memo.SelectionText(range).toUtf8();
        QCOMPARE(memo.SelectionBytes(range), expected);
        for (const size_t chunk : {size_t{1}, size_t{3}, TTextReader::kDefaultChunk}) {
          TTextReader reader(doc, memo.MayHavePieces(), from, to, chunk);
          QCOMPARE(QByteArray::fromStdString(Joined(reader)), expected);
        }
      }
  }

  // Parts read at once come together in order, each copied into its place
  // by its own thread, parts of megabytes too; a part that ends the text
  // drops those after it; a part that fails is rethrown once every thread is
  // done, whichever part it is.
  void partsComeTogether_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("endsIn");  // the part whose text ends there, or -1
    QTest::addColumn<int>("failsIn");  // the part whose reading throws, or -1
    QTest::newRow("two parts") << 1000 << 2 << -1 << -1;
    QTest::newRow("eight parts of megabytes") << (24 << 20) << 8 << -1 << -1;
    QTest::newRow("more parts than bytes, some empty") << 5 << 8 << -1 << -1;
    QTest::newRow("the first part ends the text") << (12 << 20) << 4 << 0 << -1;
    QTest::newRow("a middle part ends the text") << (12 << 20) << 4 << 2 << -1;
    QTest::newRow("the last part ends the text") << 1000 << 4 << 3 << -1;
    QTest::newRow("the first part fails") << (12 << 20) << 4 << -1 << 0;
    QTest::newRow("a later part fails") << (12 << 20) << 4 << -1 << 3;
    QTest::newRow("a part after the end fails") << 1000 << 4 << 1 << 3;
  }
  void partsComeTogether() {
    QFETCH(int, length);
    QFETCH(int, parts);
    QFETCH(int, endsIn);
    QFETCH(int, failsIn);
    const auto byteAt = [](int i) { return static_cast<char>('a' + i % 26); };
    std::vector<int> splits;
    for (int k = 1; k < parts; ++k) splits.push_back(static_cast<int>(static_cast<qint64>(length) * k / parts));
    const auto partOf = [&](int start) {
      return static_cast<int>(std::upper_bound(splits.begin(), splits.end(), start) - splits.begin());
    };
    int endsAt = length;
    const TPartReader read = [&](int start, int end, bool &ended) {
      const int part = partOf(start);
      if (part == failsIn) throw std::runtime_error("part failed");
      ended = part == endsIn;
      // A part that ends the text gives its first half.
      if (ended) end = start + (end - start) / 2;
      QByteArray bytes(end - start, Qt::Uninitialized);
      for (int i = start; i < end; ++i) bytes[i - start] = byteAt(i);
      return bytes;
    };
    if (endsIn >= 0) {
      const int start = endsIn == 0 ? 0 : splits[static_cast<std::size_t>(endsIn - 1)];
      const int end = endsIn + 1 < parts ? splits[static_cast<std::size_t>(endsIn)] : length;
      endsAt = start + (end - start) / 2;
    }
    bool ended = false;
    if (failsIn >= 0) {
      QVERIFY_THROWS_EXCEPTION(std::runtime_error, ReadInParts(0, length, splits, read, &ended));
      return;
    }
    const QByteArray bytes = ReadInParts(0, length, splits, read, &ended);
    QCOMPARE(ended, endsIn >= 0);
    QCOMPARE(bytes.size(), endsAt);
    QByteArray expected(endsAt, Qt::Uninitialized);
    for (int i = 0; i < endsAt; ++i) expected[i] = byteAt(i);
    QVERIFY(bytes == expected);
  }

  // A long range read in parts at once, each on a thread of its own, gives
  // the same bytes as one reader, whatever block two parts meet at: a line,
  // an empty line, a piece that goes on with the line before.
  void longRangeReadInParts() {
    const std::string text = LinesOfEveryKind(std::size_t{6} << 20, 5000);
    for (const bool pieces : {false, true}) {
      TMemo memo;
      memo.SetPieceSize(pieces ? 4096 : 0);
      memo.SetText(text);
      QCOMPARE(memo.MayHavePieces(), pieces);
      const QTextDocument *doc = memo.document();
      const int length = doc->characterCount() - 1;
      // The first block of each kind past the length that is split.
      std::vector<int> meets;
      bool line = false, empty = false, piece = false;
      for (QTextBlock block = doc->findBlock((1 << 21) + 64); block.isValid(); block = block.next()) {
        const bool isPiece = ContinuesLine(block);
        const bool isEmpty = block.length() == 1;
        bool &seen = isPiece ? piece : isEmpty ? empty : line;
        if (!seen) meets.push_back(block.position());
        seen = true;
        if (line && empty && (piece || !pieces)) break;
      }
      QCOMPARE(static_cast<int>(meets.size()), pieces ? 3 : 2);
      for (const int from : {0, 7}) {
        // Halves meeting at each block found (the middle is the block's
        // first character).
        for (const int meet : meets) {
          const int to = from + 2 * (meet - from) + 1;
          QVERIFY(to <= length);
          TTextReader reader(doc, pieces, from, to);
          QVERIFY(RangeText(doc, pieces, from, to, 2) == QByteArray::fromStdString(Joined(reader)));
        }
        // All of it, in up to eight parts, and as the machine cuts it.
        TTextReader reader(doc, pieces, from, length);
        const QByteArray whole = QByteArray::fromStdString(Joined(reader));
        for (const unsigned parts : {1u, 3u, 4u, 8u}) QVERIFY(RangeText(doc, pieces, from, length, parts) == whole);
        QVERIFY(RangeText(doc, pieces, from, length) == whole);
      }
      // All of it converted, in parts that meet at a line's start; a NUL
      // (kept where there are no pieces) in any part ends the text.
      for (const double nulAt : {0.0, 0.9, 0.6, 0.3}) {
        if (nulAt > 0) {
          QTextCursor cursor(memo.document());
          cursor.setPosition(static_cast<int>(length * nulAt));
          cursor.insertText(QString(QChar(0)));
        }
        TTextReader reader(doc, pieces);
        const std::string whole = Joined(reader);
        for (const TConvertOptions &options : kAllOptions) {
          const QByteArray expected = QByteArray::fromStdString(ConvertText(whole, options));
          for (const unsigned parts : {2u, 3u, 4u, 8u}) QVERIFY(WholeConvertedBytes(doc, pieces, options, parts) == expected);
          QVERIFY(WholeConvertedBytes(doc, pieces, options) == expected);
        }
      }
    }
  }

  // Copy and Save of a long text read it a span at a time, each span in
  // parts at once: the same bytes as one reader gives, for every span (from
  // a character up, cut inside pieces and lines), number of parts and switch
  // set, the text as it is too, and a NUL that ends the text in any span.
  void partedReaderGivesTheSameBytes() {
    const std::string text = LinesOfEveryKind(20000, 300);
    for (const bool pieces : {false, true}) {
      TMemo memo;
      memo.SetPieceSize(pieces ? 64 : 0);
      memo.SetText(text);
      QCOMPARE(memo.MayHavePieces(), pieces);
      const QTextDocument *doc = memo.document();
      for (const double nulAt : {0.0, 0.8}) {
        if (nulAt > 0) {
          QTextCursor cursor(memo.document());
          cursor.setPosition(static_cast<int>((doc->characterCount() - 1) * nulAt));
          cursor.insertText(QString(QChar(0)));
        }
        std::vector<std::optional<TConvertOptions>> switchSets = {std::nullopt};
        switchSets.insert(switchSets.end(), std::begin(kAllOptions), std::end(kAllOptions));
        for (const std::optional<TConvertOptions> &options : switchSets) {
          TDocConvertedReader one(doc, pieces, options);
          const std::string expected = Joined(one);
          for (const int span : {1, 100, 5000, 1 << 20})
            for (const unsigned parts : {1u, 3u}) {
              TPartedReader parted(doc, pieces, options, parts, span);
              QVERIFY(Joined(parted) == expected);
              QCOMPARE(parted.BlocksRead(), parted.Blocks());
            }
        }
      }
    }
  }

  // What a document may hold though the panes never put it there: U+2028
  // and NUL inside a block, lone surrogates; at the ends of blocks and
  // pieces too.
  void readerOddCharacters_data() {
    QTest::addColumn<QString>("inserted");
    QTest::newRow("line separator") << QStringLiteral("\u2028");
    QTest::newRow("NUL") << QString(QChar(0));
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D));
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00));
    QTest::newRow("low before high") << QString(QChar(0xDE00)) + QChar(0xD83D);
    QTest::newRow("NUL inside a pair") << QString(QChar(0xD83D)) + QChar(0) + QChar(0xDE00);
  }
  void readerOddCharacters() {
    QFETCH(QString, inserted);
    for (const bool pieces : {false, true}) {
      TMemo memo;
      memo.SetPieceSize(5);
      memo.SetText(pieces ? "abcdefghijklmnopqrst\nuv" : "abcd\nefgh\nij");
      QCOMPARE(memo.MayHavePieces(), pieces);
      QTextDocument *doc = memo.document();
      // Past the last character, inside a block, at each end of one, at the
      // start.
      for (const int at : {doc->characterCount() - 1, 7, 5, 4, 0}) {
        QTextCursor cursor(doc);
        cursor.setPosition(at);
        cursor.insertText(inserted);
      }
      const std::string expected = RawText(doc, memo.MayHavePieces());
      QCOMPARE(Utf8(memo.Text()), Utf8(expected));
      for (const size_t chunk : {size_t{1}, size_t{4}, TTextReader::kDefaultChunk}) {
        TTextReader reader(doc, memo.MayHavePieces(), chunk);
        QCOMPARE(Utf8(Joined(reader)), Utf8(expected));
        for (const TConvertOptions &options : kAllOptions) {
          TDocConvertedReader converted(doc, memo.MayHavePieces(), options, chunk);
          QCOMPARE(Utf8(Joined(converted)), Utf8(ConvertText(expected, options)));
        }
      }
    }
  }

  // A piece's mark is read by its block format's index: pieces whose
  // formats carry more than the mark (an indent), marks set again as typing
  // cuts a piece anew and as a join removes a break, blocks that start a
  // line with such a format too.
  void readerPiecesWithOtherFormats() {
    TMemo memo;
    memo.SetPieceSize(5);
    memo.SetText("abcdefghijklmnopqrst\nuvwxyz0123456789\nshort\n\nABCDEFGHIJKL");
    QVERIFY(memo.MayHavePieces());
    QTextDocument *doc = memo.document();
    const qsizetype formatsBefore = doc->allFormats().size();
    QTextBlockFormat indent;
    indent.setIndent(2);
    for (const int number : {1, 2, 4, 7}) {
      QTextCursor cursor(doc->findBlockByNumber(number));
      cursor.mergeBlockFormat(indent);
    }
    // Typing into a piece until it is cut again, and joining two lines.
    QTextCursor typing(doc->findBlockByNumber(2));
    typing.movePosition(QTextCursor::EndOfBlock);
    typing.insertText(QStringLiteral("0123456789abc"));
    QTextCursor join(doc->findBlockByNumber(doc->blockCount() - 3));
    join.movePosition(QTextCursor::EndOfBlock);
    join.deleteChar();
    QVERIFY(doc->allFormats().size() > formatsBefore);
    bool indentedPiece = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
      indentedPiece = indentedPiece || (ContinuesLine(block) && block.blockFormat().indent() == 2);
    QVERIFY(indentedPiece);

    const std::string expected = RawText(doc, true);
    QCOMPARE(Utf8(memo.Text()), Utf8(expected));
    for (const size_t chunk : {size_t{1}, size_t{6}, TTextReader::kDefaultChunk}) {
      TTextReader reader(doc, true, chunk);
      QCOMPARE(Utf8(Joined(reader)), Utf8(expected));
      for (const TConvertOptions &options : kAllOptions) {
        TDocConvertedReader converted(doc, true, options, chunk);
        QCOMPARE(Utf8(Joined(converted)), Utf8(ConvertText(expected, options)));
      }
    }
  }

  // The room for the whole text is guessed from its first chunk: a text of
  // one-byte characters that goes on in three-byte ones outgrows the guess,
  // below and past the size from which the room is asked for on huge pages.
  void wholeTextLongerThanItsStart_data() {
    QTest::addColumn<int>("lines");
    QTest::newRow("a few chunks") << 8000;
    QTest::newRow("past the huge-page size") << 200000;
  }
  void wholeTextLongerThanItsStart() {
    QFETCH(int, lines);
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += (i < lines / 2 ? "plain <words> here " : "漢字かな交じり文<") + std::to_string(i % 10) + ">&\r\n";
    TMemo memo;
    memo.SetText(text);
    const std::string expected = RawText(memo.document(), false);
    QCOMPARE(expected.size(), text.size());
    QVERIFY(text.size() > 2 * TTextReader::kDefaultChunk);
    QVERIFY(lines < 100000 || text.size() > kHugePagesFrom);
    QVERIFY(memo.Text() == expected);
    for (const TConvertOptions &options : kAllOptions)
      QVERIFY(WholeConvertedText(memo.document(), false, options) == ConvertText(expected, options));
    // As Text() reads it: room taken after the first chunk, then grown.
    TTextReader reader(memo.document(), false);
    std::string read;
    int rooms = 0;
    for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
      const std::size_t capacity = read.capacity();
      AppendChunk(read, chunk, reader);
      rooms += read.capacity() != capacity ? 1 : 0;
    }
    QVERIFY(read == expected);
    QVERIFY(rooms >= 2);
  }

  // What the growing rests on: room asked for keeps the bytes held, in a
  // std::string (Text()) and a QByteArray (Copy) alike.
  void buffersKeepTheirBytesAsTheyGrow() {
    // A third of the text read.
    struct TReader {
      std::size_t GuessTotal(std::size_t done) const { return 3 * done; }
    } reader;
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kHugePagesFrom - 3, kHugePagesFrom + 3}) {
      std::string held(size, '\0');
      for (std::size_t i = 0; i < size; ++i) held[i] = static_cast<char>('a' + i % 23);
      std::string text = held;
      QByteArray bytes(held.data(), static_cast<qsizetype>(size));
      ReserveLarge(text, 2 * size + 16);
      ReserveLarge(bytes, 2 * size + 16);
      QVERIFY(text.capacity() >= 2 * size + 16);
      QVERIFY(static_cast<std::size_t>(bytes.capacity()) >= 2 * size + 16);
      // A chunk past the room: grown to the reader's guess.
      const std::string chunk(text.capacity() - size + 1, 'z');
      AppendChunk(text, chunk, reader);
      AppendChunk(bytes, chunk, reader);
      QVERIFY(text == held + chunk);
      QVERIFY(bytes.toStdString() == held + chunk);
      QVERIFY(text.capacity() >= 3 * (size + chunk.size()));
    }
  }

  // Copy and Save of the output, held in the document or shown by the view,
  // taken at once and in slices, by one reader or a span at a time in parts
  // at once (as a long text is): the bytes of the whole input converted.
  void copyAndSaveInSlices_data() {
    QTest::addColumn<bool>("view");
    QTest::addColumn<bool>("slices");
    QTest::addColumn<bool>("parts");
    QTest::newRow("document, at once") << false << false << false;
    QTest::newRow("document, in slices") << false << true << false;
    QTest::newRow("document, in slices, in parts") << false << true << true;
    QTest::newRow("view, at once") << true << false << false;
    QTest::newRow("view, in slices") << true << true << false;
    QTest::newRow("view, in slices, in parts") << true << true << true;
  }
  void copyAndSaveInSlices() {
    QFETCH(bool, view);
    QFETCH(bool, slices);
    QFETCH(bool, parts);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->SetPieceSize(6);
    if (view) w.meOut->SetViewThreshold(20);
    // Every chunk of 3 bytes in a slice of its own; in parts, every span of
    // 10 characters, in 3 parts.
    if (slices) w.SetExportSlices(0, 3);
    if (parts) w.meOut->SetReadingParts(3, 10);
    w.meIn->SetText("  <a href=\"http://x.y/\">x\u00A0y</a>\r\n\r\n   mail@z.org & more text here\r\n end");
    QVERIFY(w.meIn->MayHavePieces());
    QCOMPARE(w.meOut->IsView(), view);
    const std::string expected = ConvertText(w.meIn->Text(), TConvertOptions{});
    QCOMPARE(Utf8(w.meOut->Text()), Utf8(expected));

    w.acCopy->trigger();
    QCOMPARE(w.Exporting(), slices);
    if (slices) {
      QVERIFY(w.meIn->isReadOnly());
      QVERIFY(w.pbLoad->isVisible());
      QVERIFY(w.bnCancel->isVisible());
      QCOMPARE(clipboard()->text(), QString());
      // The switches wait: a click would change what is being copied.
      QVERIFY(!w.cbMail->isEnabled());
      QTest::mouseClick(w.cbMail, Qt::LeftButton);
      QVERIFY(w.cbMail->isChecked());
      QTRY_VERIFY(!w.Exporting());
    }
    QVERIFY(w.cbMail->isEnabled());
    QCOMPARE(clipboard()->text(), Utf8(expected));
    QVERIFY(clipboard()->mimeData()->hasText());
    QCOMPARE(clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString(), expected);
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(!w.bnCancel->isVisible());

    const fs::path file = fs::temp_directory_path() / "vellumo_tst_export.html";
    fs::remove(file);
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(file); };
    w.acSave->trigger();
    if (slices) {
      QVERIFY(w.Exporting());
      QVERIFY(!fs::exists(file));
      QTRY_VERIFY(!w.Exporting());
    }
    QCOMPARE(Utf8(ReadFile(file)), Utf8(expected));
    fs::remove(file);
  }

  // Cancelled (the button, Esc, a load that supersedes it), a Copy or Save
  // in slices leaves the clipboard and the file as they were and the input
  // editable.
  void cancelLeavesAllAsItWas_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("how");
    for (const bool save : {false, true}) {
      const char *what = save ? "Save" : "Copy";
      QTest::addRow("%s, button", what) << save << QStringLiteral("button");
      QTest::addRow("%s, Esc", what) << save << QStringLiteral("esc");
      QTest::addRow("%s, load", what) << save << QStringLiteral("load");
    }
  }
  void cancelLeavesAllAsItWas() {
    QFETCH(bool, save);
    QFETCH(QString, how);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SetExportSlices(0, 2);
    std::string text;
    // A slice reads one line here.
    for (int i = 0; i < 3000; ++i) text += "line <" + std::to_string(i) + ">\n";
    w.meIn->SetText(text);
    const std::string input = w.meIn->Text();
    clipboard()->setText(QStringLiteral("kept"));
    const fs::path file = fs::temp_directory_path() / "vellumo_tst_export_old.html";
    std::ofstream(file, std::ios::binary) << "old";
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(file); };
    const fs::path loaded = fs::temp_directory_path() / "vellumo_tst_export_load.txt";
    std::ofstream(loaded, std::ios::binary) << "loaded";

    (save ? w.acSave : w.acCopy)->trigger();
    QVERIFY(w.Exporting());
    QVERIFY(w.meIn->isReadOnly());
    if (how == QLatin1String("button")) {
      QVERIFY(w.bnCancel->isVisible());
      w.bnCancel->click();
    } else if (how == QLatin1String("esc")) {
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    } else {
      w.LoadFile(loaded);
      QVERIFY(!w.Exporting());
      QTRY_VERIFY(!w.Loading());
    }
    QVERIFY(!w.Exporting());
    QVERIFY(w.isVisible());  // Esc cancelled, it did not close the window
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(ReadFile(file), std::string("old"));
    QCOMPARE(Utf8(w.meIn->Text()), how == QLatin1String("load") ? QStringLiteral("loaded") : Utf8(input));
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(!w.bnCancel->isVisible());
    QTest::qWait(20);
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(ReadFile(file), std::string("old"));
    fs::remove(file);
    fs::remove(loaded);
  }
};

VELLUMO_TEST_MAIN(TestExport)
#include "tst_export.moc"
