// Files in and out of the window: a file named at start, a file dropped on
// the window, Open and Save as from the panes' menus and their shortcuts, the
// loading state, and failed saves that leave the old file as it was.
#include "Conversion.h"
#include "OldOutputPane.h"
#include "TextCodec.h"
#include "UiTest.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vellumo;
using vellumo::test::Utf8;
namespace fs = std::filesystem;

#define WAIT_LOADED(w) QTRY_VERIFY_WITH_TIMEOUT(!(w).Loading(), 20000)

namespace {

void WriteFile(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QUrl FileUrl(const fs::path &p) {
  // Percent-encoded from the bytes, as a file manager sends a name that is
  // not UTF-8.
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(p.string()).toPercentEncoding("/"));
}

// Sends a drag onto `target` and drops it there, as the drag manager does.
// Returns whether the drop was taken.
bool Drop(QWidget *target, const QMimeData &mime, QPoint at = {10, 10}) {
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), enter.dropAction(), &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// Drags `mime` onto `target` and drops it at `at` as `action`, the only
// action the drag allows. Returns whether the drop was taken.
bool DropAs(QWidget *target, const QMimeData &mime, QPoint at, Qt::DropAction action) {
  QDragEnterEvent enter(at, action, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(at, action, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), action, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QStringList MenuTexts(QMenu *menu) {
  QStringList texts;
  for (QAction *a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  return texts;
}

// Texts long enough for the road that builds the input off the GUI thread
// once the window's limit is lowered: many short lines, or one line of many
// pieces, with what the conversion acts on and Cyrillic.
std::string ManyLines(int lines, const std::string &tag) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += tag + " <" + std::to_string(i) + "> me@example.org  текст\n";
  return text;
}
std::string OneLine(size_t bytes, const std::string &tag) {
  std::string text = tag;
  while (text.size() < bytes) text += " http://example.org/a&b   текст";
  return text;
}
std::string Normalized(const std::string &text) { return NormalizeLineBreaks(text); }

// The output is the whole input converted (every switch is on).
bool Consistent(const TfmMain &w) { return w.meOut->Text() == ConvertText(w.meIn->Text(), {}); }

// A caret with a selection, and whether undo and redo are there.
struct TState {
  std::string text;
  int anchor;
  int position;
  bool undo;
  bool redo;
  bool operator==(const TState &) const = default;
};
TState StateOf(const TfmMain &w) {
  const QTextCursor c = w.meIn->textCursor();
  return {w.meIn->Text(), c.anchor(), c.position(), w.meIn->document()->isUndoAvailable(),
          w.meIn->document()->isRedoAvailable()};
}
char *toString(const TState &s) {
  return qstrdup(QStringLiteral("%1 bytes, caret %2..%3, undo %4, redo %5")
                     .arg(s.text.size()).arg(s.anchor).arg(s.position).arg(s.undo).arg(s.redo)
                     .toUtf8().constData());
}

// Shows the window and waits until it is active, its input set to take the
// long road for any text longer than `quickLimit`: a few kilobytes then go
// in slices of `fillSlice` characters (0: as many as time allows) and in
// pieces of `pieceSize` (0: the input's own size). False: never active.
struct TLongRoad {
  size_t quickLimit = 1000;
  int fillSlice = 0;
  int pieceSize = 0;
};
[[nodiscard]] bool ShowForLongRoad(TfmMain &w, TLongRoad road = {}) {
  w.show();
  if (!QTest::qWaitForWindowActive(&w)) return false;
  w.meIn->SetQuickLimit(road.quickLimit);
  if (road.fillSlice > 0) w.meIn->SetFillSlice(road.fillSlice);
  if (road.pieceSize > 0) w.meIn->SetPieceSize(road.pieceSize);
  return true;
}

// A place in the text (no piece breaks) as a place in the pane's document,
// and back.
int DocPosition(const TMemo *memo, int at) {
  for (QTextBlock b = memo->document()->begin().next(); b.isValid() && b.position() - 1 < at; b = b.next())
    if (ContinuesLine(b)) ++at;
  return at;
}
int TextPosition(const TMemo *memo, int at) {
  int breaks = 0;
  for (QTextBlock b = memo->document()->begin().next(); b.isValid() && b.position() - 1 < at; b = b.next())
    breaks += ContinuesLine(b);
  return at - breaks;
}

// Sets the input to short lines with breaks of every kind and a long line
// in pieces, which a selection from 1000 on may end in; returns the text as
// the document holds it ('\n' breaks).
QString SetTextInPieces(TfmMain &w) {
  const std::string text = ManyLines(20, "head") + "a\r\nb\rc\xE2\x80\xA8" "d\r\n" + ManyLines(40, "sel") +
                           OneLine(3000, "piece") + "\n" + ManyLines(10, "tail");
  w.meIn->SetText(text);
  return Utf8(NormalizeLineBreaks(text))
      .replace(QLatin1String("\r\n"), QLatin1String("\n"))
      .replace(QChar(0x2028), QLatin1Char('\n'));
}

// After a long edit that put `inserted` at `place` of `around` (the rest of
// the text, '\n' breaks): the text, its marks and the output; the caret
// right after the text inserted; one undo step back to `before`; redo.
void CheckLongInsertion(TfmMain &w, const QString &around, int place, const QString &inserted, const TState &before) {
  const std::string after = NormalizeLineBreaks((around.left(place) + inserted + around.mid(place)).toStdString());
  QCOMPARE(w.meIn->Text(), after);
  QVERIFY(w.meIn->MarksAgree());
  QVERIFY(Consistent(w));
  QTest::keyClicks(w.meIn, "#");
  QCOMPARE(w.meIn->Text(),
           NormalizeLineBreaks((around.left(place) + inserted + "#" + around.mid(place)).toStdString()));
  w.meIn->undo();
  QCOMPARE(w.meIn->Text(), after);
  QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, before.undo, true}));
  QVERIFY(Consistent(w));
  w.meIn->redo();
  QCOMPARE(w.meIn->Text(), after);
  QVERIFY(Consistent(w));
}

// Qt's paste of the primary selection on a middle click, which the
// offscreen platform has not: the caret goes to the click, the selection
// gone, then the selection's mime data is inserted.
struct TMiddleClick : TMemo {
  static void Paste(TMemo *memo, int at, const QMimeData &mime) {
    QTextCursor c(memo->document());
    c.setPosition(at);
    memo->setTextCursor(c);
    (memo->*&TMiddleClick::insertFromMimeData)(&mime);
  }
};

// A pane's lazy selection that counts how often its text was made.
class TCountedMime : public TSelectionMime {
 public:
  using TSelectionMime::TSelectionMime;
  int Made() const { return m_made; }

 protected:
  QVariant retrieveData(const QString &mimeType, QMetaType type) const override {
    ++m_made;
    return TSelectionMime::retrieveData(mimeType, type);
  }

 private:
  mutable int m_made = 0;
};

// Holds the window's file pool busy, so that work given to it waits.
class THeldPool {
 public:
  explicit THeldPool(QThreadPool *pool) : m_pool(pool), m_threads(pool->maxThreadCount()) {
    pool->setMaxThreadCount(1);
    m_blocker = QtConcurrent::run(pool, [this] {
      m_held.release();
      m_hold.acquire();
    });
    m_held.acquire();
  }
  ~THeldPool() { Release(); }
  void Release() {
    if (m_released) return;
    m_released = true;
    m_hold.release();
    m_blocker.waitForFinished();
    m_pool->setMaxThreadCount(m_threads);
  }

 private:
  QThreadPool *m_pool;
  int m_threads;
  QSemaphore m_hold;
  QSemaphore m_held;
  QFuture<void> m_blocker;
  bool m_released = false;
};

}  // namespace

class TestFiles : public QObject {
  Q_OBJECT
  QTemporaryDir m_dir;
  fs::path dir() const { return PathFromName(m_dir.path()); }
  QClipboard *clipboard() { return QGuiApplication::clipboard(); }

  // A sample file in the configuration folder, which a named file replaces.
  void writeSample() {
    fs::create_directories(dir() / "config/vellumo");
    WriteFile(dir() / "config/vellumo/sample.html", "the sample");
  }

 private Q_SLOTS:
  void initTestCase() { QVERIFY(m_dir.isValid()); }
  void init() {
    clipboard()->clear();
    for (const auto &entry : fs::directory_iterator(dir())) fs::remove_all(entry.path());
    fs::create_directories(dir() / "config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
  }

  // --- in: the file named at start -----------------------------------------

  void startFileLoaded_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("utf-8") << QByteArray("in.txt") << QByteArray("a<b>\n  c") << QByteArray("a<b>\r\n  c");
    QTest::newRow("name not UTF-8") << QByteArray("\xCF\xF0.txt") << QByteArray("x") << QByteArray("x");
    QTest::newRow("UTF-16LE") << QByteArray("le.txt") << QByteArray("\xFF\xFE\x1F\x04@\0", 6)
                              << QByteArray("П@");
    QTest::newRow("empty") << QByteArray("empty.txt") << QByteArray() << QByteArray();
  }
  void startFileLoaded() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, input);
    writeSample();
    const fs::path file = dir() / name.toStdString();
    WriteFile(file, bytes.toStdString());
    TfmMain w(nullptr, file);
    WAIT_LOADED(w);
    QCOMPARE(Utf8(w.meIn->Text()), QString::fromUtf8(input));
    QCOMPARE(w.meOut->Text(), ConvertText(input.toStdString(), {}));
    // Nothing to undo: the file is where the input starts.
    QVERIFY(!w.meIn->document()->isUndoAvailable());
  }

  void startFileErrorNamesIt_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link loop") << "loop";
  }
  void startFileErrorNamesIt() {
    QFETCH(QString, kind);
    writeSample();
    const fs::path file = dir() / "named.txt";
    if (kind == "folder") fs::create_directory(file);
    if (kind == "fifo") QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
    if (kind == "loop") fs::create_symlink(file, file);
    std::unique_ptr<TfmMain> w;
    const auto boxes = test::CaptureErrorBoxes([&] {
      w = std::make_unique<TfmMain>(nullptr, file);
      WAIT_LOADED(*w);
    });
    QCOMPARE(boxes.count, 1);
    QCOMPARE(boxes.icon, QMessageBox::Critical);
    QVERIFY2(boxes.text.startsWith(QStringLiteral("Не удалось прочитать файл «%1»: ").arg(ShownPath(file))),
             qPrintable(boxes.text));
    // The window opens empty: not with the sample instead.
    QCOMPARE(w->meIn->Text(), std::string());
    QVERIFY(!w->meIn->isReadOnly());
  }

  // --- in: drop ---------------------------------------------------------------

  void dropFile_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("input pane") << "meIn";
    QTest::newRow("output pane") << "meOut";
    QTest::newRow("window") << "window";
  }
  void dropFile() {
    QFETCH(QString, where);
    TfmMain w;
    w.meIn->SetText("typed");
    const fs::path first = dir() / "\xCF\xF0 first.txt";
    const fs::path second = dir() / "second.txt";
    WriteFile(first, "<first>\n");
    WriteFile(second, "second");
    QWidget *target = where == "meIn" ? w.meIn->viewport() : where == "meOut" ? w.meOut->viewport() : &w;
    QMimeData mime;
    // Several files: the first loads, the others are ignored.
    mime.setUrls({FileUrl(first), FileUrl(second)});
    mime.setText(QStringLiteral("file names as text, never inserted"));
    QVERIFY(Drop(target, mime));
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("<first>\r\n"));
    QCOMPARE(w.meOut->Text(), std::string("&lt;first&gt;\r\n"));
    // One undo step, like Paste.
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), std::string("typed"));
    QCOMPARE(w.meOut->Text(), std::string("typed\r\n"));
  }

  void dropOfTextUnchanged() {
    TfmMain w;
    w.meIn->SetText("ab");
    QVERIFY(!w.Loading());
    QMimeData mime;
    mime.setText(QStringLiteral("<x>"));
    // On the pane: inserted where it is dropped (the end of the only line).
    QVERIFY(Drop(w.meIn->viewport(), mime, {200, 5}));
    QCOMPARE(w.meIn->Text(), std::string("ab<x>"));
    QCOMPARE(w.meOut->Text(), std::string("ab&lt;x&gt;\r\n"));
    QVERIFY(!w.Loading());
    // Elsewhere on the window, text is not taken.
    QVERIFY(!Drop(&w, mime));
    QCOMPARE(w.meIn->Text(), std::string("ab<x>"));
  }

  void dropOfTextStartingWithNul() {
    TfmMain w;
    w.meIn->SetText("  ab");
    QMimeData mime;
    mime.setText(QString(QChar(0)) + QStringLiteral("lost"));
    Drop(w.meIn->viewport(), mime);
    QCOMPARE(w.meIn->Text(), std::string("  ab"));
    QCOMPARE(w.meOut->Text(), std::string("&nbsp;&nbsp;ab\r\n"));
  }

  void dropOfRemoteFileIgnored() {
    TfmMain w;
    QMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("https://example.org/a.txt")),
                  QUrl(QStringLiteral("file://otherhost/etc/hostname"))});
    QVERIFY(!Drop(&w, mime));
    QVERIFY(!w.Loading());
  }

  // --- in: Open -------------------------------------------------------------

  void openFromAnywhere() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const fs::path file = dir() / "open.txt";
    WriteFile(file, "opened @ here");
    int asked = 0;
    std::optional<fs::path> answer;
    w.OnAskOpenFile = [&] {
      ++asked;
      return answer;
    };
    w.meIn->SetText("typed");
    // Cancelled: nothing changes.
    w.bnExit->setFocus();
    test::PressKey(&w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QVERIFY(!w.Loading());
    QCOMPARE(w.meIn->Text(), std::string("typed"));
    // Ctrl+O with the focus on the output pane.
    answer = file;
    w.meOut->setFocus();
    test::PressKey(&w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked, 2);
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("opened @ here"));
    QCOMPARE(w.meOut->Text(), std::string("opened &#64; here\r\n"));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), std::string("typed"));
  }

  void openErrorKeepsText() {
    TfmMain w;
    w.meIn->SetText("kept");
    const fs::path missing = dir() / "missing.txt";
    w.OnAskOpenFile = [&] { return std::optional<fs::path>(missing); };
    const auto boxes = test::CaptureErrorBoxes([&] {
      w.acOpen->trigger();
      WAIT_LOADED(w);
    });
    QCOMPARE(boxes.count, 1);
    QVERIFY2(boxes.text.contains(ShownPath(missing)), qPrintable(boxes.text));
    QCOMPARE(w.meIn->Text(), std::string("kept"));
    QVERIFY(!w.meIn->isReadOnly());
  }

  void contextMenus() {
    TfmMain w;
    std::unique_ptr<QMenu> in(w.meIn->ContextMenu({1, 1}));
    std::unique_ptr<QMenu> out(w.meOut->ContextMenu({1, 1}));
    QVERIFY(in->actions().contains(w.acOpen));
    QVERIFY(!in->actions().contains(w.acSave));
    QVERIFY(out->actions().contains(w.acSave));
    QVERIFY(!out->actions().contains(w.acOpen));
    // Below the pane's own commands (in Russian), after a separator; in the
    // input's, Open, HTML decoding, then the encoding menu.
    QCOMPARE(in->actions().at(in->actions().size() - 3), w.acOpen);
    QCOMPARE(in->actions().at(in->actions().size() - 2), w.acDecode);
    QVERIFY(in->actions().at(in->actions().size() - 4)->isSeparator());
    QVERIFY2(MenuTexts(in.get()).filter(QStringLiteral("Выделить всё")).size() == 1,
             qPrintable(MenuTexts(in.get()).join(u'|')));
    // Save is offered only when there is an output.
    QVERIFY(!w.acSave->isEnabled());
    w.meIn->SetText("x");
    out.reset(w.meOut->ContextMenu({1, 1}));
    QVERIFY(w.acSave->isEnabled());
  }

  // The loading state: the file is read off the GUI thread. With the thread
  // pool held busy the load cannot finish, yet the window runs on; the input
  // is read-only and says so, Paste waits, and a later load supersedes it.
  void loadingState() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->SetText("typed");
    clipboard()->setText(QStringLiteral("clip"));
    QVERIFY(w.acPaste->isEnabled());
    const fs::path a = dir() / "a.txt";
    const fs::path b = dir() / "b.txt";
    WriteFile(a, "from a");
    WriteFile(b, "from b");

    QThreadPool *pool = w.FileLoader()->Pool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore hold;
    QSemaphore held;
    QFuture<void> blocker = QtConcurrent::run(pool, [&] {
      held.release();
      hold.acquire();
    });
    held.acquire();

    w.LoadFile(a);
    QVERIFY(w.Loading());
    QVERIFY(w.meIn->isReadOnly());
    QCOMPARE(w.laIn->text(), QStringLiteral("Загрузка…"));
    QVERIFY(!w.acPaste->isEnabled());
    // The event loop runs: a timer fires, the window paints.
    bool fired = false;
    QTimer::singleShot(0, &w, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(!w.grab().isNull());
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_X, Qt::NoModifier);
    QCOMPARE(w.meIn->Text(), std::string("typed"));
    w.LoadFile(b);  // the later one wins

    hold.release();
    blocker.waitForFinished();
    pool->setMaxThreadCount(threads);
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("from b"));
    QVERIFY(!w.meIn->isReadOnly());
    QCOMPARE(w.laIn->text(), QStringLiteral("Введите текст для конвертирования или вставьте из буфера обмена:"));
    QVERIFY(w.acPaste->isEnabled());
    // The superseded result never arrives.
    bool later = false;
    QTimer::singleShot(50, &w, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(w.meIn->Text(), std::string("from b"));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), std::string("typed"));
  }

  // --- in: long loads and pastes ----------------------------------------------

  // A text past the limit is built off the GUI thread and arrives whole, as
  // one undo step that brings back the text, caret and history before it;
  // redo brings the new text back, and both documents stay editable, the
  // output following every change.
  void longLoadArrivesWhole_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("paste");
    const std::string lines = ManyLines(6000, "file");
    const std::string line = OneLine(60000, "line");
    QTest::newRow("short lines, loaded") << QByteArray::fromStdString(lines) << false;
    QTest::newRow("one long line in pieces, loaded") << QByteArray::fromStdString(line) << false;
    QTest::newRow("lines with CR, LF and CR LF, pasted")
        << QByteArray::fromStdString(ManyLines(2000, "a") + "\r" + ManyLines(2000, "b") + "\r\n" + line + "\r\n")
        << true;
    QTest::newRow("one long line, pasted") << QByteArray::fromStdString(line) << true;
  }
  void longLoadArrivesWhole() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, paste);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    // What was there: a long line in pieces, typed into, caret inside a selection.
    w.meIn->SetText(OneLine(20000, "before"));
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(9000);
    w.meIn->setTextCursor(c);
    QTest::keyClicks(w.meIn, "typed");
    c.setPosition(5000);
    c.setPosition(5100, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    QVERIFY(Consistent(w));

    int progress = 0;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&] { ++progress; });
    if (paste) {
      clipboard()->setText(Utf8(bytes.toStdString()));
      w.acPaste->trigger();
      QCOMPARE(w.laIn->text(), QStringLiteral("Вставка…"));
    } else {
      const fs::path file = dir() / "long.txt";
      WriteFile(file, bytes.toStdString());
      w.LoadFile(file);
    }
    WAIT_LOADED(w);
    QVERIFY(progress > 0);
    const std::string expected = Normalized(bytes.toStdString());
    QCOMPARE(w.meIn->Text(), expected);
    QVERIFY(Consistent(w));
    QVERIFY(w.meIn->MarksAgree());
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(w.pbLoad->isHidden());
    QCOMPARE(w.meIn->textCursor().position(), 0);
    QCOMPARE(w.meIn->verticalScrollBar()->value(), 0);

    w.meIn->undo();
    QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, true, true}));
    QVERIFY(Consistent(w));
    w.meIn->redo();
    QCOMPARE(w.meIn->Text(), expected);
    QVERIFY(Consistent(w));
    // Typed into the new text: the output follows, undo takes the key first.
    QTest::keyClicks(w.meIn, "<x>");
    QCOMPARE(w.meIn->Text(), "<x>" + expected);
    QVERIFY(Consistent(w));
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), expected);
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), before.text);
    // Typed into the old text: what could be redone is gone.
    QTest::keyClick(w.meIn, Qt::Key_Y);
    QVERIFY(!w.meIn->document()->isRedoAvailable());
    QVERIFY(Consistent(w));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), before.text);
    w.meIn->undo();  // the keys typed at first
    QCOMPARE(w.meIn->Text(), OneLine(20000, "before"));
    QVERIFY(Consistent(w));
  }

  // The output's view reads the document the input shows: after a long load
  // swaps in a new one, and after undo and redo swap them back, the view's
  // Change and its answer to a switch follow the text shown, and edits of
  // the new document are seen.
  void viewFollowsSwappedDocuments() {
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    w.meOut->SetViewThreshold(2000);
    const std::string withAt = ManyLines(200, "at");  // every line has "@"
    std::string withoutAt = withAt;
    std::replace(withoutAt.begin(), withoutAt.end(), '@', '#');
    w.meIn->SetText(withAt);
    QVERIFY(w.meOut->IsView());
    QSignalSpy changes(w.meOut, &TMemo::Change);
    const auto toggleMail = [&](bool changesOutput) {
      const qsizetype before = changes.count();
      w.cbMail->click();
      QCOMPARE(changes.count(), before + (changesOutput ? 1 : 0));
      const TConvertOptions options{w.cbMail->isChecked(), w.cbLink->isChecked(), w.cbHardSpace->isChecked()};
      QCOMPARE(w.meOut->Text(), ConvertText(w.meIn->Text(), options));
    };

    const fs::path file = dir() / "no-at.txt";
    WriteFile(file, withoutAt);
    w.LoadFile(file);
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), Normalized(withoutAt));
    QCOMPARE(changes.count(), 1);
    toggleMail(false);
    toggleMail(false);

    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), Normalized(withAt));
    QCOMPARE(changes.count(), 2);
    toggleMail(true);
    toggleMail(true);

    w.meIn->redo();
    QCOMPARE(changes.count(), 5);
    toggleMail(false);
    // An edit of the document swapped in is seen, and the view changes.
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.meIn, "@");
    QCOMPARE(changes.count(), 6);
    toggleMail(true);
    QCOMPARE(w.meOut->Rows(0, 1).front(), QStringLiteral("at &lt;0&gt; me#example.org  текст"));
  }

  // Undo and redo of a long load swap the documents back and forth; the
  // view keeps the index of the one swapped out and reads nothing again.
  // Change fires exactly when the output changes: texts that differ only in
  // a last line break give the same output while HardSpace is on.
  void viewKeepsIndexAcrossSwaps_data() {
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("loaded");
    QTest::addColumn<bool>("hardSpace");
    const std::string a = ManyLines(200, "a");
    const std::string b = ManyLines(200, "b");
    const std::string line = OneLine(6000, "line");
    for (const bool hardSpace : {true, false}) {
      const char *const on = hardSpace ? "" : ", HardSpace off";
      QTest::addRow("other lines%s", on) << QByteArray::fromStdString(a) << QByteArray::fromStdString(b) << hardSpace;
      QTest::addRow("last line break dropped%s", on)
          << QByteArray::fromStdString(a) << QByteArray::fromStdString(a.substr(0, a.size() - 1)) << hardSpace;
      QTest::addRow("last line break added%s", on)
          << QByteArray::fromStdString(a.substr(0, a.size() - 1)) << QByteArray::fromStdString(a) << hardSpace;
      QTest::addRow("one line in pieces, one character more%s", on)
          << QByteArray::fromStdString(line) << QByteArray::fromStdString(line + "x") << hardSpace;
    }
  }
  void viewKeepsIndexAcrossSwaps() {
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, loaded);
    QFETCH(bool, hardSpace);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.pieceSize = 500}));
    w.meOut->SetViewThreshold(2000);
    w.cbHardSpace->setChecked(hardSpace);
    w.meIn->SetText(shown.toStdString());
    QVERIFY(w.meOut->IsView());
    const TConvertOptions options{true, true, hardSpace};
    QSignalSpy changes(w.meOut, &TMemo::Change);
    std::string output = w.meOut->Text();
    // After each step: the output is the input converted, and it fired once
    // if it changed, else not at all.
    const auto check = [&](const std::string &input) {
      QCOMPARE(Utf8(w.meIn->Text()), Utf8(Normalized(input)));
      const std::string now = w.meOut->Text();
      QCOMPARE(Utf8(now), Utf8(ConvertText(w.meIn->Text(), options)));
      QCOMPARE(changes.count(), now == output ? 0 : 1);
      changes.clear();
      output = now;
    };

    const fs::path file = dir() / "loaded.txt";
    WriteFile(file, loaded.toStdString());
    w.LoadFile(file);
    WAIT_LOADED(w);
    check(loaded.toStdString());
    const qint64 reads = w.meOut->IndexReads();
    for (int i = 0; i < 3; ++i) {
      w.meIn->undo();
      check(shown.toStdString());
      w.meIn->redo();
      check(loaded.toStdString());
    }
    QCOMPARE(w.meOut->IndexReads(), reads);
    // The kept index still follows edits: one typed at the end is seen.
    w.meIn->undo();
    check(shown.toStdString());
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.meIn, "@");
    check(Normalized(shown.toStdString()) + "@");
    QVERIFY(w.meOut->IndexReads() - reads < 10);
  }

  // The same text again, however it is laid out and whatever its line
  // breaks: nothing changes, no undo step.
  void longLoadOfSameTextKeepsAll_data() {
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("loaded");
    QTest::addColumn<bool>("paste");
    const std::string lines = ManyLines(3000, "same");
    const std::string line = OneLine(50000, "same");
    for (const bool paste : {false, true}) {
      const char *const how = paste ? ", pasted" : ", loaded";
      QTest::addRow("short lines%s", how) << QByteArray::fromStdString(lines) << QByteArray::fromStdString(lines)
                                          << paste;
      QTest::addRow("LF against CR LF%s", how)
          << QByteArray::fromStdString(lines) << QByteArray::fromStdString(Normalized(lines)) << paste;
      QTest::addRow("one line in pieces%s", how)
          << QByteArray::fromStdString(line) << QByteArray::fromStdString(line) << paste;
      QTest::addRow("cut at a NUL%s", how) << QByteArray::fromStdString(line)
                                           << QByteArray::fromStdString(line + std::string(1, '\0') + "rest")
                                           << paste;
    }
  }
  void longLoadOfSameTextKeepsAll() {
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, loaded);
    QFETCH(bool, paste);
    TfmMain w;
    w.meIn->SetQuickLimit(1000);
    w.meIn->SetText(shown.toStdString());
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(1234);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    const fs::path file = dir() / "same.txt";
    const auto replace = [&](const std::string &text) {
      if (paste) {
        clipboard()->setText(Utf8(text));
        w.acPaste->trigger();
      } else {
        WriteFile(file, text);
        w.LoadFile(file);
      }
    };
    QSignalSpy changes(w.meIn, &TMemo::Change);
    replace(loaded.toStdString());
    WAIT_LOADED(w);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(StateOf(w), before);
    // A different text of the same length does replace.
    std::string other = shown.toStdString();
    other[other.size() / 2] = other[other.size() / 2] == 'x' ? 'y' : 'x';
    replace(other);
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), Normalized(other));
  }

  // A long text wholly selected and removed or typed over (Return too) is
  // replaced at once, a cut once the text for the clipboard is read, as one
  // undo step that brings it back with its selection.
  void allOfLongTextReplacedByKey_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << QString() << QString();
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << QString() << QString();
    QTest::newRow("typed over") << int(Qt::Key_unknown) << int(Qt::NoModifier) << QStringLiteral("ж")
                                << QStringLiteral("ж");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringLiteral("\r")
                            << QStringLiteral("\r\n");
    QTest::newRow("Cut") << int(Qt::Key_X) << int(Qt::ControlModifier) << QString() << QString();
  }
  void allOfLongTextReplacedByKey() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    const std::string text = ManyLines(2000, "all") + OneLine(30000, "line");
    w.meIn->SetText(text);
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_A, Qt::ControlModifier);
    const TState before = StateOf(w);
    QCOMPARE(before.position - before.anchor, w.meIn->document()->characterCount() - 1);
    clipboard()->clear();
    QTest::sendKeyEvent(QTest::Press, w.meIn, Qt::Key(key), typed, Qt::KeyboardModifiers(modifiers));
    QTest::sendKeyEvent(QTest::Release, w.meIn, Qt::Key(key), typed, Qt::KeyboardModifiers(modifiers));
    // A cut reads the text for the clipboard in slices first.
    WAIT_LOADED(w);
    QCOMPARE(Utf8(w.meIn->Text()), result);
    QVERIFY(Consistent(w));
    if (key == Qt::Key_X) QCOMPARE(clipboard()->text(), Utf8(Normalized(text)));
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(StateOf(w), (TState{Normalized(text), before.anchor, before.position, false, true}));
    QVERIFY(Consistent(w));
    w.meIn->redo();
    QCOMPARE(Utf8(w.meIn->Text()), result);
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), Normalized(text));
    // Typed over again from the restored selection; undone, and edited on.
    QTest::keyClicks(w.meIn, "q");
    QCOMPARE(w.meIn->Text(), std::string("q"));
    w.meIn->undo();
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.meIn, "<z>");
    QCOMPARE(w.meIn->Text(), Normalized(text) + "<z>");
    QVERIFY(!w.meIn->document()->isRedoAvailable());
    QVERIFY(Consistent(w));
  }

  // Cancelled while under way (the button, or Esc), a load or paste leaves
  // the text, caret, undo history and output exactly as they were; keys typed
  // meanwhile are refused, and the work, once done, is dropped.
  void cancelKeepsEverything_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("paste, Cancel button") << "paste button";
    QTest::newRow("paste, Esc") << "paste esc";
    QTest::newRow("load, Esc") << "load esc";
  }
  void cancelKeepsEverything() {
    QFETCH(QString, how);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    w.meIn->SetText(ManyLines(100, "kept"));
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, "ab");
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(500);
    w.meIn->setTextCursor(c);
    QTest::keyClicks(w.meIn, "cd");
    c.setPosition(300);
    c.setPosition(40, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    w.meIn->undo();
    const TState before = StateOf(w);
    QVERIFY(before.undo && before.redo);
    const std::string out = w.meOut->Text();

    const std::string big = ManyLines(5000, "lost");
    THeldPool held(w.FileLoader()->Pool());
    if (how.startsWith("paste")) {
      clipboard()->setText(Utf8(big));
      w.acPaste->trigger();
    } else {
      const fs::path file = dir() / "big.txt";
      WriteFile(file, big);
      w.LoadFile(file);
    }
    QVERIFY(w.Loading());
    // Progress shows at once for a paste, soon for a read.
    QTRY_VERIFY(w.pbLoad->isVisible());
    QVERIFY(w.bnCancel->isVisible());
    QVERIFY(w.meIn->isReadOnly());
    QTest::keyClicks(w.meIn, "refused");
    QCOMPARE(StateOf(w), before);
    if (how.endsWith("button"))
      QTest::mouseClick(w.bnCancel, Qt::LeftButton);
    else
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(w.isVisible());  // Esc cancelled the load, not the window
    QVERIFY(!w.Loading());
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(w.pbLoad->isHidden());
    QVERIFY(w.bnCancel->isHidden());
    QCOMPARE(w.laIn->text(), QStringLiteral("Введите текст для конвертирования или вставьте из буфера обмена:"));
    held.Release();
    QThreadPool *pool = w.FileLoader()->Pool();
    QTRY_COMPARE(pool->activeThreadCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(StateOf(w), before);
    QCOMPARE(w.meOut->Text(), out);
    // Esc now closes the window, as before.
    test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(!w.isVisible());
  }

  // A later load supersedes a paste still being built; a load that fails
  // then shows the error box and keeps the text.
  void laterLoadSupersedesLongPaste_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("later load") << false;
    QTest::newRow("later load fails") << true;
  }
  void laterLoadSupersedesLongPaste() {
    QFETCH(bool, fails);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    w.meIn->SetText("typed");
    const fs::path later = dir() / "later.txt";
    if (!fails) WriteFile(later, ManyLines(500, "later"));
    std::optional<THeldPool> held(std::in_place, w.FileLoader()->Pool());
    clipboard()->setText(Utf8(ManyLines(5000, "pasted")));
    w.acPaste->trigger();
    QVERIFY(w.meIn->Replacing());
    w.LoadFile(later);
    QVERIFY(!w.meIn->Replacing());
    QVERIFY(w.Loading());
    const auto boxes = test::CaptureErrorBoxes([&] {
      held.reset();
      WAIT_LOADED(w);
    });
    QCOMPARE(boxes.count, fails ? 1 : 0);
    QCOMPARE(w.meIn->Text(), fails ? std::string("typed") : Normalized(ManyLines(500, "later")));
    QVERIFY(Consistent(w));
    QVERIFY(!w.meIn->isReadOnly());
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), std::string("typed"));
  }

  // A long text goes into the input a slice at a time while the window goes
  // on turning: wherever the slices end (inside a line, between the pieces
  // of a long line, between the chunks it is decoded in, beside a surrogate
  // pair, among bytes that are not UTF-8), the text once in is the text and
  // the layout that setting it at once gives. Meanwhile keys are refused and
  // no Change fires; then Change fires once, and undo and redo swap it whole.
  void slicedFillArrivesWhole_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("slice");
    QTest::addColumn<QString>("how");
    const auto row = [](const char *name, const std::string &bytes, int slice, const char *how) {
      QTest::newRow(name) << QByteArray::fromStdString(bytes) << slice << QString::fromLatin1(how);
    };
    row("short lines, loaded", ManyLines(300, "s"), 7, "load");
    row("one long line in pieces, loaded", OneLine(30000, "p"), 100, "load");
    row("breaks of every kind, empty lines, a break at the end, pasted",
        "a\r\n\r\nb\rc\n" + ManyLines(200, "m") + OneLine(9000, "x") + "\r\n\r\n", 13, "paste");
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += i % 50 == 49 ? "\n" : "😀ж\xe2\x80\xa8z";  // U+2028 breaks too
    row("surrogate pairs and line separators, loaded", wide + std::string(3000, 'w'), 3, "load");
    std::string separated;  // one line by its bytes, many by its characters
    for (int i = 0; i < 300; ++i) separated += OneLine(i % 7 * 30, "s") + "\xe2\x80\xa8";
    row("a long line of line separators, loaded", separated + "\n" + separated, 100, "load");
    std::string emoji;
    for (int i = 0; i < 3000; ++i) emoji += i % 11 == 0 ? "😀😀" : "a😀";
    row("a long line of surrogate pairs, pasted", emoji, 150, "paste");
    // A file is decoded before; bytes given to the pane itself are not.
    row("bytes that are not UTF-8, given to the pane", "ok\xff\xfe\n\xc3(\n" + ManyLines(100, "i") + "\xe2\x82\n\xe2",
        5, "pane");
    row("empty lines only, pasted", std::string(500, '\n'), 1, "paste");
  }
  void slicedFillArrivesWhole() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, slice);
    QFETCH(QString, how);
    // What setting the text at once gives, text and layout.
    // Pieces small beside the slices, so that long lines come in parts.
    const int piece = 40;
    TfmMain reference;
    const TMemo &oracle = *reference.meIn;
    reference.meIn->SetPieceSize(piece);
    reference.meIn->SetText(bytes.toStdString());
    const auto layout = [](const TMemo &memo) {
      std::vector<std::pair<int, bool>> blocks;
      for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
        blocks.emplace_back(b.length(), ContinuesLine(b));
      return blocks;
    };

    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.quickLimit = 100, .fillSlice = slice, .pieceSize = piece}));
    w.meIn->SetText("before");
    w.meIn->setFocus();
    QSignalSpy changes(w.meIn, &TMemo::Change);
    // After each slice: what is in so far, and keys tried.
    std::vector<int> filled;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&] {
      if (!w.meIn->Filling()) return;
      filled.push_back(w.meIn->document()->characterCount());
      QCOMPARE(changes.count(), 0);
      if (how == "pane" || filled.size() > 1) return;
      QVERIFY(w.meIn->isReadOnly());
      QTest::keyClicks(w.meIn, "typed");
      QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    });
    if (how == "paste") {
      clipboard()->setText(QString::fromUtf8(bytes));
      w.acPaste->trigger();
    } else if (how == "pane") {
      w.meIn->StartReplace(bytes.toStdString(), true, w.FileLoader()->Pool());
    } else {
      const fs::path file = dir() / "sliced.txt";
      WriteFile(file, bytes.toStdString());
      w.LoadFile(file);
    }
    WAIT_LOADED(w);
    QCOMPARE(changes.count(), 1);
    // The text arrived a slice at a time.
    QVERIFY(filled.size() > 10);
    QVERIFY(std::is_sorted(filled.begin(), filled.end()));
    QVERIFY(filled.front() < filled.back() && filled.back() <= w.meIn->document()->characterCount());
    QCOMPARE(w.meIn->Text(), oracle.Text());
    QVERIFY(layout(*w.meIn) == layout(oracle));
    QVERIFY(w.meIn->MarksAgree());
    QVERIFY(Consistent(w));
    QVERIFY(!w.meIn->isReadOnly());

    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), std::string("before"));
    QVERIFY(Consistent(w));
    w.meIn->redo();
    QCOMPARE(w.meIn->Text(), oracle.Text());
    QVERIFY(Consistent(w));
    // The document filled is edited as any other.
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.meIn, "<e>");
    QCOMPARE(w.meIn->Text(), oracle.Text() + "<e>");
    QVERIFY(Consistent(w));
  }

  // With the output a view, the text a long load fills in is indexed slice
  // by slice as it arrives: taking it in at the end reads nothing again, and
  // the marks read so (a scheme or leading spaces across the cut between two
  // pieces, a line grown by the next slice) tell each switch right.
  void viewIndexesFillAsItArrives_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("slice");
    QTest::addRow("short lines") << QByteArray::fromStdString(ManyLines(400, "s")) << 300;
    // Pieces of 40: "http" and "://" fall on both sides of some cut, and a
    // run of leading spaces runs over one.
    std::string mixed = "  " + std::string(45, ' ') + "lead\n";
    for (int i = 0; i < 40; ++i) mixed += std::string(static_cast<size_t>(i), 'x') + " http://e.org/?a&b\n";
    QTest::addRow("cuts inside schemes and leading spaces") << QByteArray::fromStdString(mixed + OneLine(5000, "p")) << 30;
    QTest::addRow("one long line") << QByteArray::fromStdString(OneLine(20000, "q") + "@") << 500;
  }
  void viewIndexesFillAsItArrives() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, slice);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.quickLimit = 100, .fillSlice = slice, .pieceSize = 40}));
    w.meOut->SetViewThreshold(1000);
    w.meIn->SetText("before");
    int slices = 0;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&] { slices += w.meIn->Filling(); });
    const qint64 before = w.meOut->IndexReads();
    const fs::path file = dir() / "viewed.txt";
    WriteFile(file, bytes.toStdString());
    w.LoadFile(file);
    WAIT_LOADED(w);
    QVERIFY(w.meOut->IsView());
    QVERIFY(Consistent(w));
    const qint64 reads = w.meOut->IndexReads();
    // Read as it filled: every block once, and the last one of each slice
    // once more; the last slice ends the fill without a progress report.
    QVERIFY2(reads - before <= w.meIn->document()->blockCount() + slices + 1,
             QByteArray::number(reads - before) + " reads, " + QByteArray::number(w.meIn->document()->blockCount()) +
                 " blocks, " + QByteArray::number(slices) + " slices");

    QSignalSpy changes(w.meOut, &TMemo::Change);
    std::string output = w.meOut->Text();
    for (QCheckBox *box : {w.cbMail, w.cbLink, w.cbHardSpace, w.cbMail, w.cbLink, w.cbHardSpace}) {
      box->toggle();
      const std::string now = w.meOut->Text();
      QCOMPARE(Utf8(now), Utf8(ConvertText(w.meIn->Text(), {w.cbMail->isChecked(), w.cbLink->isChecked(), w.cbHardSpace->isChecked()})));
      QCOMPARE(changes.count(), now == output ? 0 : 1);
      changes.clear();
      output = now;
    }
    QCOMPARE(w.meOut->IndexReads(), reads);
  }

  // Cancelled, or superseded by a later load, while half of its text is in
  // the input, a load gives the old text back with its caret, selection,
  // view and undo history; a later load arrives whole and undoes to the old
  // text.
  // Each document the input shows is laid out at the input's width, and
  // only there: a document brought back by undo or redo, after the input
  // was made narrower or wider meanwhile or not, wraps its lines at the
  // width the input has then. (A document laid out at a width it no longer
  // has would wrap too early, or run past the right edge.)
  void documentsWrapAtTheInputsWidth_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("shown, input narrower") << "shown narrower";
    QTest::newRow("shown, input wider") << "shown wider";
    QTest::newRow("put aside, input narrower") << "aside narrower";
    QTest::newRow("put aside, input wider") << "aside wider";
    QTest::newRow("put aside, undone at once") << "aside";
  }
  void documentsWrapAtTheInputsWidth() {
    QFETCH(QString, when);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 50}));
    const auto wrapsAtWidth = [&w] {
      // The first line is laid out anew if a width change cleared it.
      const QTextBlock first = w.meIn->document()->begin();
      (void)w.meIn->document()->documentLayout()->blockBoundingRect(first);
      const QTextLayout *layout = first.layout();
      const qreal width = w.meIn->viewport()->width() - 2 * w.meIn->document()->documentMargin();
      return layout->lineCount() >= 2 && qFuzzyCompare(layout->lineAt(0).width(), width);
    };
    std::string text;
    for (int i = 0; i < 40; ++i) text += "words & words ";
    text += "\n" + ManyLines(400, "wrap");
    const fs::path file = dir() / "wrap.txt";
    WriteFile(file, text);
    w.LoadFile(file);
    WAIT_LOADED(w);
    QVERIFY(wrapsAtWidth());
    const QSize size = w.size();
    const QSize other = when.endsWith("narrower") ? QSize(size.width() - 150, size.height())
                                                  : QSize(size.width() + 150, size.height());
    w.meIn->setFocus();
    if (when.startsWith("shown")) {
      w.resize(other);
      QTRY_VERIFY(wrapsAtWidth());
      return;
    }
    QTest::keyClick(w.meIn, Qt::Key_A, Qt::ControlModifier);
    const TState selected = StateOf(w);
    QTest::keyClick(w.meIn, Qt::Key_Delete);
    QCOMPARE(w.meIn->Text(), std::string());
    if (when != "aside") w.resize(other);
    // Back at once: nothing left to lay out, so no long work to wait for.
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!w.Loading());
    QCOMPARE(StateOf(w), (TState{Normalized(text), selected.anchor, selected.position, true, true}));
    QVERIFY(Consistent(w));
    QVERIFY(wrapsAtWidth());
    w.resize(size);
    QTRY_VERIFY(wrapsAtWidth());
    w.meIn->redo();
    QCOMPARE(w.meIn->Text(), std::string());
    w.meIn->undo();
    QVERIFY(wrapsAtWidth());
    QCOMPARE(w.meIn->Text(), Normalized(text));
    QVERIFY(Consistent(w));
  }

  // A text longer than the quick limit pasted (Ctrl+V) or dropped at the
  // caret goes in on the long road: the input is read-only meanwhile, then
  // the text is the old one with the new put in place of the selection,
  // line breaks cleaned and long lines in pieces however the slices fell,
  // the caret after it; it is one undo step that brings back the text and
  // selection as they were, and redo puts it in again.
  void longPasteAtTheCaret_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("from");  // the selection, in characters of the old text
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("pasted");
    const QString lines = Utf8(ManyLines(60, "in"));
    const QString breaks = QStringLiteral("a\r\nb\rc\nd") + QChar(0x2028) + QStringLiteral("e") +
                           QChar(0x2029) + Utf8(ManyLines(40, "br")) + QStringLiteral("\r");
    const QString line = Utf8(OneLine(9000, "long"));
    QTest::newRow("Ctrl+V at the start") << "paste" << 0 << 0 << lines;
    QTest::newRow("Ctrl+V in a line") << "paste" << 1234 << 1234 << lines;
    QTest::newRow("Ctrl+V over a selection") << "paste" << 700 << 2500 << breaks;
    QTest::newRow("Ctrl+V at the end") << "paste" << -1 << -1 << breaks;
    QTest::newRow("Ctrl+V of a long line into one") << "paste" << -2 << -2 << line;
    QTest::newRow("drop") << "drop" << 0 << 0 << lines;
  }
  void longPasteAtTheCaret() {
    QFETCH(QString, how);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, pasted);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 70, .pieceSize = 500}));
    // Short lines, then one held in pieces, which the slices and the caret
    // count around.
    const std::string old = ManyLines(80, "old") + OneLine(3000, "piece") + "\n" + ManyLines(20, "tail");
    w.meIn->SetText(old);
    QVERIFY(w.meIn->MayHavePieces());
    const QString oldText = Utf8(Normalized(old)).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (from == -1) from = to = static_cast<int>(oldText.size());
    if (from == -2) from = to = static_cast<int>(oldText.indexOf(QLatin1String("piece")) + 1700);
    // Document positions: a break between pieces before a place counts too.
    const auto docPosition = [&w](int at) {
      for (QTextBlock b = w.meIn->document()->begin().next(); b.isValid() && b.position() - 1 < at; b = b.next())
        if (ContinuesLine(b)) ++at;
      return at;
    };
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(docPosition(from));
    c.setPosition(docPosition(to), QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    QSignalSpy began(w.meIn, &TMemo::ReplaceBegun);
    QMimeData mime;
    mime.setText(pasted);
    if (how == "drop") {
      QVERIFY(Drop(w.meIn->viewport(), mime, {60, 5}));
    } else {
      clipboard()->setText(pasted);
      QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(began.count(), 1);
    QVERIFY(w.Loading());
    QVERIFY(w.meIn->isReadOnly());
    WAIT_LOADED(w);
    QVERIFY(!w.meIn->isReadOnly());
    QString clean = pasted;
    clean.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    clean.replace(QChar(0x2028), QLatin1Char('\n')).replace(QChar(0x2029), QLatin1Char('\n'));
    std::string after = w.meIn->Text();
    if (how == "drop") {
      // Wherever the drop put it: the old text around it, whole.
      const std::string in = Normalized(clean.toStdString());
      const size_t at = after.find(in);
      QVERIFY(at != std::string::npos);
      QCOMPARE(after.substr(0, at) + after.substr(at + in.size()), Normalized(old));
      from = to = static_cast<int>(QString::fromStdString(after.substr(0, at)).replace("\r\n", "\n").size());
    }
    const QString expected = oldText.left(from) + clean + oldText.mid(to);
    QCOMPARE(after, Normalized(expected.toStdString()));
    QVERIFY(w.meIn->MarksAgree());
    QVERIFY(Consistent(w));
    // The caret is right after the text put in.
    QTest::keyClicks(w.meIn, "#");
    QCOMPARE(w.meIn->Text(), Normalized((oldText.left(from) + clean + "#" + oldText.mid(to)).toStdString()));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), after);
    w.meIn->undo();
    // A drop moved the caret to where it fell first, as Qt's own drop does.
    const int anchor = how == "drop" ? docPosition(from) : before.anchor;
    const int position = how == "drop" ? anchor : before.position;
    QCOMPARE(StateOf(w), (TState{before.text, anchor, position, false, true}));
    QVERIFY(Consistent(w));
    w.meIn->redo();
    QCOMPARE(w.meIn->Text(), after);
    QVERIFY(Consistent(w));
  }

  // A selection longer than the limit removed, typed over, cut or pasted
  // over goes the long road, whatever the line breaks and pieces at its
  // edges: the text around it read in slices, the new one filled in; then
  // the exact text, the caret after what went in, the cut text on the
  // clipboard, one undo step back to the old text and selection, and redo.
  void longEditOfSelection_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("where");
    const QStringList kinds = {"Delete", "Backspace", "Ctrl+Delete", "typed", "Return", "Ctrl+X",
                               "Shift+Delete", "menu Cut", "menu Delete", "Ctrl+V", "input method"};
    const QStringList places = {"piece to piece", "start into pieces", "breaks to end", "backwards, breaks"};
    for (qsizetype k = 0; k < kinds.size(); ++k) {
      // Delete and the letter typed over every selection, the others one each.
      for (qsizetype p = 0; p < places.size(); ++p)
        if (k < 1 || k == 3 || p == k % places.size())
          QTest::newRow(qPrintable(kinds[k] + ", " + places[p])) << kinds[k] << places[p];
    }
  }
  void longEditOfSelection() {
    QFETCH(QString, how);
    QFETCH(QString, where);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 70, .pieceSize = 500}));
    // CR LF, a lone CR, U+2028 and U+2029 among short lines, and long lines
    // held in pieces, one of them last with no break after it.
    const std::string old = ManyLines(30, "head") + "a\r\nb\rc\xE2\x80\xA8" "d\xE2\x80\xA9" "e\r\n" +
                            OneLine(3000, "piece") + "\r" + ManyLines(25, "mid") + "f\r\r\ng\n" +
                            OneLine(2600, "tail");
    w.meIn->SetText(old);
    QVERIFY(w.meIn->MayHavePieces());
    // The text as the pane holds it: every line break one '\n'.
    const QString oldText = Utf8(Normalized(old))
                                .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                                .replace(QChar(0x2028), QLatin1Char('\n'))
                                .replace(QChar(0x2029), QLatin1Char('\n'));
    int from = 0, to = 0;
    bool backwards = false;
    if (where == "piece to piece") {
      from = static_cast<int>(oldText.indexOf(QLatin1String("piece")) + 1700);
      to = static_cast<int>(oldText.indexOf(QLatin1String("tail")) + 1100);
    } else if (where == "start into pieces") {
      to = static_cast<int>(oldText.indexOf(QLatin1String("piece")) + 1250);
    } else {
      from = static_cast<int>(oldText.indexOf(QLatin1String("b\nc")) + 1);
      to = where == "breaks to end" ? static_cast<int>(oldText.size())
                                     : static_cast<int>(oldText.indexOf(QLatin1String("f\n\ng")) + 2);
      backwards = where.startsWith("backwards");
    }
    QVERIFY(to - from > 1000);
    const auto docPosition = [&w](int at) {
      for (QTextBlock b = w.meIn->document()->begin().next(); b.isValid() && b.position() - 1 < at; b = b.next())
        if (ContinuesLine(b)) ++at;
      return at;
    };
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(docPosition(backwards ? to : from));
    c.setPosition(docPosition(backwards ? from : to), QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    clipboard()->setText(QStringLiteral("kept"));
    QSignalSpy began(w.meIn, &TMemo::ReplaceBegun);
    std::vector<int> progress;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&](int permille) { progress.push_back(permille); });
    QString put;
    if (how == "Delete") {
      QTest::keyClick(w.meIn, Qt::Key_Delete);
    } else if (how == "Backspace") {
      QTest::keyClick(w.meIn, Qt::Key_Backspace);
    } else if (how == "Ctrl+Delete") {
      QTest::keyClick(w.meIn, Qt::Key_Delete, Qt::ControlModifier);
    } else if (how == "typed") {
      put = QStringLiteral("ж");
      QTest::sendKeyEvent(QTest::Press, w.meIn, Qt::Key_unknown, put, Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, w.meIn, Qt::Key_unknown, put, Qt::NoModifier);
    } else if (how == "Return") {
      put = QStringLiteral("\n");
      QTest::keyClick(w.meIn, Qt::Key_Return);
    } else if (how == "Ctrl+X") {
      QTest::keyClick(w.meIn, Qt::Key_X, Qt::ControlModifier);
    } else if (how == "Shift+Delete") {
      QTest::keyClick(w.meIn, Qt::Key_Delete, Qt::ShiftModifier);
    } else if (how.startsWith("menu")) {
      std::unique_ptr<QMenu> menu(w.meIn->ContextMenu({5, 5}));
      const QString name = how == "menu Cut" ? "edit-cut" : "edit-delete";
      QAction *action = nullptr;
      for (QAction *a : menu->actions())
        if (a->objectName() == name) action = a;
      QVERIFY(action != nullptr);
      QVERIFY(action->isEnabled());
      action->trigger();
    } else if (how == "Ctrl+V") {
      clipboard()->setText(QStringLiteral("short\r\nclip\rend"));
      put = QStringLiteral("short\nclip\nend");
      QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    } else {
      put = QStringLiteral("ёж");
      QInputMethodEvent commit(QString(), {});
      commit.setCommitString(put);
      QApplication::sendEvent(w.meIn, &commit);
    }
    const bool cut = how == "Ctrl+X" || how == "Shift+Delete" || how == "menu Cut";
    QCOMPARE(began.count(), 1);
    QVERIFY(w.Loading());
    QVERIFY(w.meIn->isReadOnly());
    QCOMPARE(w.laIn->text(), how == "Ctrl+V" ? QStringLiteral("Вставка…") : QStringLiteral("Правка…"));
    QCOMPARE(w.meIn->Text(), before.text);  // nothing changed yet
    WAIT_LOADED(w);
    QVERIFY(!w.meIn->isReadOnly());
    // The progress went forward only, from the reading on to the fill.
    QVERIFY(!progress.empty());
    QVERIFY2(std::is_sorted(progress.begin(), progress.end()), qPrintable(QString::number(progress.size())));
    const QString expected = oldText.left(from) + put + oldText.mid(to);
    const std::string after = Normalized(expected.toStdString());
    if (w.meIn->Text() != after) {
      const std::string got = w.meIn->Text();
      size_t i = 0;
      while (i < got.size() && i < after.size() && got[i] == after[i]) ++i;
      qDebug() << got.size() << after.size() << i << QString::fromStdString(got.substr(i > 20 ? i - 20 : 0, 60)) << QString::fromStdString(after.substr(i > 20 ? i - 20 : 0, 60));
    }
    QCOMPARE(w.meIn->Text(), after);
    QVERIFY(w.meIn->MarksAgree());
    QVERIFY(Consistent(w));
    QCOMPARE(clipboard()->text(), cut ? oldText.mid(from, to - from).replace(QLatin1String("\n"), QLatin1String("\r\n"))
                                      : QString::fromLatin1(how == "Ctrl+V" ? "short\r\nclip\rend" : "kept"));
    // The caret is right after the text put in.
    QTest::keyClicks(w.meIn, "#");
    QCOMPARE(w.meIn->Text(), Normalized((oldText.left(from) + put + "#" + oldText.mid(to)).toStdString()));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), after);
    // One undo step back to the old text, selection and all.
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, false, true}));
    QVERIFY(w.meIn->MarksAgree());
    QVERIFY(Consistent(w));
    w.meIn->redo();
    QCOMPARE(w.meIn->Text(), after);
    QVERIFY(Consistent(w));
    QVERIFY(!w.Loading());
    // Undone again, the selection is back; removed anew, the step that could
    // be redone goes with the document it held.
    w.meIn->undo();
    QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, false, true}));
    QTest::keyClick(w.meIn, Qt::Key_Delete);
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), Normalized((oldText.left(from) + oldText.mid(to)).toStdString()));
    QVERIFY(!w.meIn->document()->isRedoAvailable());
    QVERIFY(Consistent(w));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), before.text);
  }

  // Cancelled while the text around the selection is read, while the new
  // text is made, or half filled in, a long edit (a long paste at the caret
  // too) leaves the text, caret, selection, undo history, output and
  // clipboard as they were.
  void longEditOfSelectionCancelled_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("how");
    QTest::newRow("read, Delete") << "read" << "Delete";
    QTest::newRow("read, Ctrl+X") << "read" << "Ctrl+X";
    QTest::newRow("made, Ctrl+X") << "made" << "Ctrl+X";
    QTest::newRow("made, Ctrl+V") << "made" << "Ctrl+V";
    QTest::newRow("half filled, typed") << "filled" << "typed";
    QTest::newRow("half filled, Ctrl+X") << "filled" << "Ctrl+X";
    QTest::newRow("half filled, Ctrl+V") << "filled" << "Ctrl+V";
  }
  void longEditOfSelectionCancelled() {
    QFETCH(QString, when);
    QFETCH(QString, how);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 50}));
    w.meIn->SetText(ManyLines(300, "kept"));
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, "ab");
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(4000);
    c.setPosition(600, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    const std::string out = w.meOut->Text();
    // A paste brings a long text of its own, over a selection that is long too.
    const QString clip = how == "Ctrl+V" ? Utf8(ManyLines(3000, "lost")) : QStringLiteral("kept");
    clipboard()->setText(clip);
    std::optional<THeldPool> held;
    if (when == "made") held.emplace(w.FileLoader()->Pool());
    bool acted = false;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&] {
      if (acted || when != "filled" || !w.meIn->Filling() || w.meIn->document()->characterCount() < 2000) return;
      acted = true;
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    });
    if (how == "Ctrl+X")
      QTest::keyClick(w.meIn, Qt::Key_X, Qt::ControlModifier);
    else if (how == "Ctrl+V")
      QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    else if (how == "Delete")
      QTest::keyClick(w.meIn, Qt::Key_Delete);
    else
      QTest::keyClicks(w.meIn, "y");
    QVERIFY(w.Loading());
    if (when == "read") {
      QVERIFY(w.meIn->Reading());
      QCoreApplication::processEvents();
      QVERIFY(w.meIn->Reading());
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    } else if (when == "made") {
      QTRY_VERIFY(!w.meIn->Reading());
      QTRY_VERIFY(w.pbLoad->isVisible());
      QTest::mouseClick(w.bnCancel, Qt::LeftButton);
      held.reset();
      QTRY_COMPARE(w.FileLoader()->Pool()->activeThreadCount(), 0);
    }
    WAIT_LOADED(w);
    QCOMPARE(acted, when == "filled");
    QCoreApplication::processEvents();
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(w.pbLoad->isHidden());
    QCOMPARE(StateOf(w), before);
    QCOMPARE(w.meOut->Text(), out);
    QCOMPARE(clipboard()->text(), clip);
    QTest::keyClicks(w.meIn, "z");
    QVERIFY(Consistent(w));
  }

  // Ctrl+C or the menu's Copy of a selection longer than the limit reads it
  // in slices, captioned "Копирование…", then hands the clipboard exactly
  // what a copy at once gives (pieces joined, CR LF breaks); the text, its
  // selection and its history stay. Cancelled, the clipboard stays too.
  void longCopyOfSelection_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+C") << "Ctrl+C";
    QTest::newRow("Ctrl+Insert") << "Ctrl+Insert";
    QTest::newRow("menu Copy") << "menu Copy";
    QTest::newRow("Ctrl+C cancelled") << "cancelled";
  }
  void longCopyOfSelection() {
    QFETCH(QString, how);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 50, .pieceSize = 64}));
    std::string text = Utf8(ManyLines(100, "kept")).toStdString();
    text.insert(700, "\r" + std::string(300, 'w') + "\xC2\xA0<\r\n");
    w.meIn->SetText(text);
    QVERIFY(w.meIn->MayHavePieces());
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(2500);
    c.setPosition(500, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    const bool undoable = w.meIn->document()->isUndoAvailable();
    // What a copy at once gives of the same selection.
    const QString expected = w.meIn->SelectionText(w.meIn->textCursor());
    QVERIFY(expected.contains(QStringLiteral("\r\n")));
    QVERIFY(expected.contains(QString(300, QLatin1Char('w'))));
    clipboard()->setText(QStringLiteral("old"));
    if (how == "menu Copy") {
      std::unique_ptr<QMenu> menu(w.meIn->ContextMenu(QPoint(1, 1)));
      QAction *action = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
      QVERIFY(action != nullptr);
      action->trigger();
    } else if (how == "Ctrl+Insert") {
      QTest::keyClick(w.meIn, Qt::Key_Insert, Qt::ControlModifier);
    } else {
      QTest::keyClick(w.meIn, Qt::Key_C, Qt::ControlModifier);
    }
    QVERIFY(w.Loading());
    QCOMPARE(w.laIn->text(), QStringLiteral("Копирование…"));
    QCOMPARE(clipboard()->text(), QStringLiteral("old"));  // nothing handed out yet
    if (how == "cancelled") test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    WAIT_LOADED(w);
    QCOMPARE(clipboard()->text(), how == "cancelled" ? QStringLiteral("old") : expected);
    QVERIFY(!w.meIn->isReadOnly());
    QCOMPARE(StateOf(w), before);
    QCOMPARE(w.meIn->document()->isUndoAvailable(), undoable);
    QVERIFY(Consistent(w));
  }

  // A selection longer than the limit dragged within the input and dropped
  // there is moved (or copied, as the drop says) on the long road: the text
  // around it and the selection read in slices, the new text filled in; then
  // the text with the selection at the drop's place, the caret after it,
  // one undo step back to the old text and selection, redo, and the output
  // following. Progress only goes forward. A move dropped inside the
  // selection changes nothing; cancelled, all is as it was.
  void longSelectionDroppedInTheInput_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("where");  // before, inside or after the selection, or at the end
    QTest::newRow("moved back") << "move" << "before";
    QTest::newRow("moved on, into a long line in pieces") << "move" << "after";
    QTest::newRow("moved to the end") << "move" << "end";
    QTest::newRow("copied back") << "copy" << "before";
    QTest::newRow("copied into itself") << "copy" << "inside";
    QTest::newRow("copied on") << "copy" << "after";
    QTest::newRow("moved into itself") << "move" << "inside";
    QTest::newRow("moved, cancelled") << "cancel" << "before";
  }
  void longSelectionDroppedInTheInput() {
    QFETCH(QString, how);
    QFETCH(QString, where);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 70, .pieceSize = 500}));
    const QString oldText = SetTextInPieces(w);
    QVERIFY(w.meIn->MayHavePieces());
    const auto docPosition = [&w](int at) { return DocPosition(w.meIn, at); };
    const auto textPosition = [&w](int at) { return TextPosition(w.meIn, at); };
    const int from = 1000;
    // Up to the last lines when the drop is at the end, so that both show.
    const int to = where == "end" ? static_cast<int>(oldText.size()) - 40
                                  : static_cast<int>(oldText.indexOf(QLatin1String("piece")) + 1200);
    const int dropAt = where == "before"   ? 300
                       : where == "inside" ? from + 500
                       : where == "after"  ? to + 90
                                           : static_cast<int>(oldText.size());
    // Where the drop falls on the screen: scrolled to, then the selection
    // made without scrolling away.
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(docPosition(dropAt));
    w.meIn->setTextCursor(c);
    w.meIn->ensureCursorVisible();
    const int v = w.meIn->verticalScrollBar()->value();
    const int h = w.meIn->horizontalScrollBar()->value();
    QTextCursor drop = c;
    c.setPosition(docPosition(from));
    c.setPosition(docPosition(to), QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    w.meIn->verticalScrollBar()->setValue(v);
    w.meIn->horizontalScrollBar()->setValue(h);
    const QPoint point = w.meIn->cursorRect(drop).center();
    QVERIFY(w.meIn->viewport()->rect().contains(point));
    const int at = textPosition(w.meIn->cursorForPosition(point).position());
    QVERIFY(std::abs(at - dropAt) <= 1);
    const TState before = StateOf(w);
    const std::string out = w.meOut->Text();
    clipboard()->setText(QStringLiteral("kept"));
    QSignalSpy began(w.meIn, &TMemo::ReplaceBegun);
    std::vector<int> progress;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&](int permille) { progress.push_back(permille); });

    TSelectionMime dragged(w.meIn, w.meIn->textCursor());
    const bool moving = how != "copy";
    const bool taken = DropAs(w.meIn->viewport(), dragged, point, moving ? Qt::MoveAction : Qt::CopyAction);
    if (how == "move" && at >= from && at <= to) {
      QVERIFY(!taken);
      QVERIFY(!w.Loading());
      QCOMPARE(StateOf(w), before);
      return;
    }
    QVERIFY(taken);
    QCOMPARE(began.count(), 1);
    QVERIFY(w.Loading());
    QVERIFY(w.meIn->Reading());
    QVERIFY(w.meIn->isReadOnly());
    QCOMPARE(w.meIn->Text(), before.text);
    if (how == "cancel") {
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
      WAIT_LOADED(w);
      QCoreApplication::processEvents();
      QCOMPARE(StateOf(w), before);
      QCOMPARE(w.meOut->Text(), out);
      return;
    }
    WAIT_LOADED(w);
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    const QString selected = oldText.mid(from, to - from);
    const QString around = moving ? oldText.left(from) + oldText.mid(to) : oldText;
    const int place = moving && at > to ? at - (to - from) : at;
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    // Undo goes back to the old text and selection.
    CheckLongInsertion(w, around, place, selected, before);
  }

  // The input's own selection longer than the limit, pasted into it by a
  // middle click while the input holds the primary selection: the copy goes
  // in at the click on the long road of a copying drop, its text never made
  // whole on the GUI thread; then the text with the copy at the click, the
  // caret after it, one undo step back to the caret at the click, redo, the
  // output following and the clipboard untouched. Progress only goes
  // forward. Inside the selection the copy goes in there, as X11 editors
  // put it. Cancelled, all is as when the click put the caret. A selection
  // on a document the input no longer shows (an edit swapped documents
  // since) is pasted as its mime data gives it, not read from the new text:
  // what was selected, read from the old document that undo keeps.
  void ownLongSelectionPastedInTheInput_data() {
    QTest::addColumn<QString>("where");  // before, inside or after the selection, or in the long line
    QTest::addColumn<QString>("how");    // pasted, cancelled while read or half filled, or after a swap
    QTest::newRow("before") << "before" << "paste";
    QTest::newRow("inside") << "inside" << "paste";
    QTest::newRow("after") << "after" << "paste";
    QTest::newRow("into a long line in pieces") << "pieces" << "paste";
    QTest::newRow("cancelled while read") << "before" << "read";
    QTest::newRow("cancelled half filled") << "after" << "filled";
    QTest::newRow("selection on an older document") << "before" << "swapped";
  }
  void ownLongSelectionPastedInTheInput() {
    QFETCH(QString, where);
    QFETCH(QString, how);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 70, .pieceSize = 500}));
    QString text = SetTextInPieces(w);
    QVERIFY(w.meIn->MayHavePieces());
    const int from = 1000;
    const int to = static_cast<int>(text.indexOf(QLatin1String("piece")) + 1200);
    const int at = where == "before"   ? 300
                   : where == "inside" ? from + 500
                   : where == "pieces" ? to + 90
                                       : static_cast<int>(text.size()) - 40;
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(DocPosition(w.meIn, from));
    c.setPosition(DocPosition(w.meIn, to), QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    // As the input hands out its long selection to the system.
    TCountedMime primary(w.meIn, w.meIn->textCursor());
    const QString selected = text.mid(from, to - from);
    if (how == "swapped") {
      // Typed over: the new text fills a new document.
      QTest::keyClicks(w.meIn, "x");
      WAIT_LOADED(w);
      text = text.left(from) + "x" + text.mid(to);
      QCOMPARE(w.meIn->Text(), Normalized(text.toStdString()));
    }
    clipboard()->setText(QStringLiteral("kept"));
    // The state the click leaves: the caret there, the selection gone.
    c = QTextCursor(w.meIn->document());
    c.setPosition(DocPosition(w.meIn, at));
    w.meIn->setTextCursor(c);
    w.meIn->centerCursor();
    const TState before = StateOf(w);
    const std::string out = w.meOut->Text();
    QSignalSpy began(w.meIn, &TMemo::ReplaceBegun);
    std::vector<int> progress;
    bool acted = false;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&](int permille) {
      progress.push_back(permille);
      if (acted || how != "filled" || !w.meIn->Filling() || w.meIn->document()->characterCount() < 2000) return;
      acted = true;
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    });

    const int view = w.meIn->verticalScrollBar()->value();
    TMiddleClick::Paste(w.meIn, DocPosition(w.meIn, at), primary);
    QCOMPARE(w.meIn->verticalScrollBar()->value(), view);  // the view stays at the click
    QString pasted;
    if (how == "swapped") {
      QVERIFY(primary.Made() > 0);
      pasted = primary.text();
      QCOMPARE(NormalizeLineBreaks(pasted.toStdString()), NormalizeLineBreaks(selected.toStdString()));
    } else {
      QCOMPARE(primary.Made(), 0);
      pasted = text.mid(from, to - from);
      QCOMPARE(began.count(), 1);
      QVERIFY(w.Loading());
      QVERIFY(w.meIn->Reading());
      QVERIFY(w.meIn->isReadOnly());
      QCOMPARE(StateOf(w), before);
    }
    if (how == "read") test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    WAIT_LOADED(w);
    QCoreApplication::processEvents();
    if (how != "swapped") QCOMPARE(primary.Made(), 0);
    QVERIFY(!w.meIn->isReadOnly());
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    if (how == "read" || how == "filled") {
      QCOMPARE(acted, how == "filled");
      QCOMPARE(StateOf(w), before);
      QCOMPARE(w.meOut->Text(), out);
      return;
    }
    if (pasted.isEmpty()) {
      QCOMPARE(StateOf(w), before);
      QVERIFY(w.meIn->MarksAgree());
      QVERIFY(Consistent(w));
      return;
    }
    // Undo goes back to the caret at the click.
    CheckLongInsertion(w, text, at, pasted, before);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
  }

  // A press on a selection longer than the limit may begin a drag (see
  // longSelectionDroppedInTheInput); released without one, the caret goes
  // where it was pressed, as for any selection. A press outside it selects
  // as ever.
  void clickOnLongSelection() {
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    w.meIn->SetText(ManyLines(300, "click"));
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(5);
    w.meIn->setTextCursor(c);
    const QPoint inside = w.meIn->cursorRect(c).center();
    const int at = w.meIn->cursorForPosition(inside).position();
    c.setPosition(0);
    c.setPosition(4000, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    w.meIn->verticalScrollBar()->setValue(0);
    QTest::mouseClick(w.meIn->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    QVERIFY(!w.meIn->textCursor().hasSelection());
    QCOMPARE(w.meIn->textCursor().position(), at);
    QVERIFY(!w.Loading());
  }

  // An input method's composition begun over a selection longer than the
  // limit: the selection goes on the long road, the composition waits, then
  // shows at the caret with what was committed meanwhile; the removal is
  // one undo step. Cancelled, the text and selection are as they were and
  // nothing of the composition is in.
  void compositionOverLongSelection_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("done") << false;
    QTest::newRow("cancelled") << true;
  }
  void compositionOverLongSelection() {
    QFETCH(bool, cancel);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 50}));
    w.meIn->SetText(ManyLines(300, "kept"));
    w.meIn->setFocus();
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(600);
    c.setPosition(4000, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    const QString oldText = Utf8(before.text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const auto send = [&w](const QString &preedit, const QString &commit) {
      QInputMethodEvent event(preedit, {});
      event.setCommitString(commit);
      QApplication::sendEvent(w.meIn, &event);
    };
    const auto shownPreedit = [&w] { return w.meIn->textCursor().block().layout()->preeditAreaText(); };
    send(QStringLiteral("ж"), QString());
    QVERIFY(w.Loading());
    QVERIFY(w.meIn->isReadOnly());
    QCOMPARE(w.laIn->text(), QStringLiteral("Правка…"));
    QCOMPARE(w.meIn->Text(), before.text);
    // Typed on meanwhile: a word committed, a new one begun.
    send(QStringLiteral("жу"), QString());
    send(QString(), QStringLiteral("жук"));
    send(QStringLiteral("и"), QString());
    if (cancel) {
      test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
      WAIT_LOADED(w);
      QCoreApplication::processEvents();
      QCOMPARE(StateOf(w), before);
      QCOMPARE(shownPreedit(), QString());
      QVERIFY(Consistent(w));
      return;
    }
    WAIT_LOADED(w);
    QCOMPARE(Utf8(w.meIn->Text()), Utf8(Normalized((oldText.left(600) + "жук" + oldText.mid(4000)).toStdString())));
    QCOMPARE(w.meIn->textCursor().position(), 603);
    QCOMPARE(shownPreedit(), QStringLiteral("и"));
    QVERIFY(Consistent(w));
    // The composition ends; undo takes the word, then the removal.
    send(QString(), QStringLiteral("и"));
    QCOMPARE(Utf8(w.meIn->Text()), Utf8(Normalized((oldText.left(600) + "жуки" + oldText.mid(4000)).toStdString())));
    QVERIFY(Consistent(w));
    while (w.meIn->Text().size() < before.text.size() && w.meIn->document()->isUndoAvailable()) {
      const std::string now = w.meIn->Text();
      w.meIn->undo();
      if (w.meIn->Text() == Normalized((oldText.left(600) + oldText.mid(4000)).toStdString())) break;
      QVERIFY(w.meIn->Text() != now);
    }
    QCOMPARE(w.meIn->Text(), Normalized((oldText.left(600) + oldText.mid(4000)).toStdString()));
    w.meIn->undo();
    QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, before.undo, true}));
    QVERIFY(Consistent(w));
  }

  // Ctrl+C, Ctrl+Insert or the context menu's Copy of a long selection of
  // the output (the view's, or the document's below the view's threshold)
  // reads it in slices, captioned "Копирование…", with progress and cancel,
  // then hands the clipboard exactly what a copy at once gives; the input
  // stays as it was. Cancelled, the clipboard stays too.
  void longCopyOfOutputSelection_data() {
    QTest::addColumn<bool>("view");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("all");
    for (const bool view : {true, false}) {
      const char *const mode = view ? "view" : "document";
      QTest::addRow("%s, Ctrl+C", mode) << view << "Ctrl+C" << false;
      QTest::addRow("%s, menu Copy", mode) << view << "menu" << false;
      QTest::addRow("%s, all of it, Ctrl+Insert", mode) << view << "Ctrl+Insert" << true;
      QTest::addRow("%s, Ctrl+C cancelled", mode) << view << "cancel" << false;
    }
  }
  void longCopyOfOutputSelection() {
    QFETCH(bool, view);
    QFETCH(QString, how);
    QFETCH(bool, all);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.pieceSize = 64}));
    w.meOut->SetViewThreshold(view ? 2000 : 0);
    w.SetExportSlices(0, 256);
    std::string text = ManyLines(300, "out");
    text.insert(700, "\r" + std::string(300, 'w') + "\xC2\xA0<&\r\n  lead\r\n");
    w.meIn->SetText(text);
    QCOMPARE(w.meOut->IsView(), view);
    w.meOut->setFocus();
    if (all) {
      QTest::keyClick(w.meOut, Qt::Key_A, Qt::ControlModifier);
    } else if (view) {
      w.meOut->Select({3, 5}, {250, 7});
    } else {
      QTextCursor c = w.meOut->textCursor();
      c.setPosition(200);
      c.setPosition(9000, QTextCursor::KeepAnchor);
      w.meOut->setTextCursor(c);
    }
    // What a copy at once gives of the same selection.
    const QString expected = w.meOut->SelectedText();
    QVERIFY(expected.size() > 5000);
    QVERIFY(expected.contains(QStringLiteral("\r\n")));
    if (all) QCOMPARE(expected, Utf8(w.meOut->Text()));
    const TState before = StateOf(w);
    clipboard()->setText(QStringLiteral("old"));
    if (how == "menu") {
      std::unique_ptr<QMenu> menu(w.meOut->ContextMenu(QPoint(1, 1)));
      QAction *action = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
      QVERIFY(action != nullptr);
      QVERIFY(action->isEnabled());
      action->trigger();
    } else {
      QTest::keyClick(w.meOut, how == "Ctrl+Insert" ? Qt::Key_Insert : Qt::Key_C, Qt::ControlModifier);
    }
    QVERIFY(w.Loading());
    QCOMPARE(w.laIn->text(), QStringLiteral("Копирование…"));
    QCOMPARE(clipboard()->text(), QStringLiteral("old"));  // nothing handed out yet
    QVERIFY(w.pbLoad->isVisible());
    if (how == "cancel") test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
    WAIT_LOADED(w);
    QCOMPARE(clipboard()->text(), how == "cancel" ? QStringLiteral("old") : expected);
    QVERIFY(!w.meIn->isReadOnly());
    QCOMPARE(StateOf(w), before);
    QVERIFY(Consistent(w));
  }

  // A text that changes while the text around a long edit is read (here by
  // a load set at once) drops the edit: the new text stays, whole.
  void longEditDroppedWhenTextChanges() {
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 50}));
    w.meIn->SetText(ManyLines(100, "old"));
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_Down);
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(w.meIn, Qt::Key_Delete);
    QVERIFY(w.meIn->Reading());
    QSignalSpy done(w.meIn, &TMemo::ReplaceDone);
    w.meIn->SetText(ManyLines(3, "new"));
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(!w.Loading());
    QCOMPARE(w.meIn->Text(), Normalized(ManyLines(3, "new")));
    QVERIFY(Consistent(w));
  }

  void fillCancelledHalfWay_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("later load") << "later";
  }
  void fillCancelledHalfWay() {
    QFETCH(QString, how);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w, {.fillSlice = 50}));
    w.meIn->SetText(ManyLines(300, "kept"));
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, "ab");
    QTextCursor c = w.meIn->textCursor();
    c.setPosition(5000);
    w.meIn->setTextCursor(c);
    QTest::keyClicks(w.meIn, "cd");
    w.meIn->undo();
    c.setPosition(4000);
    c.setPosition(3000, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    const TState before = StateOf(w);
    QVERIFY(before.undo && before.redo);
    const int scroll = w.meIn->verticalScrollBar()->value();
    QVERIFY(scroll > 0);
    const std::string out = w.meOut->Text();

    const fs::path later = dir() / "later.txt";
    WriteFile(later, ManyLines(500, "later"));
    const fs::path file = dir() / "half.txt";
    WriteFile(file, ManyLines(3000, "lost"));
    // Once some of the text is in, with more to come.
    bool acted = false;
    connect(w.meIn, &TMemo::ReplaceProgress, &w, [&] {
      if (acted || !w.meIn->Filling() || w.meIn->document()->characterCount() < 2000) return;
      acted = true;
      QVERIFY(w.meIn->Text().starts_with("lost <0>"));
      if (how == "later") {
        w.LoadFile(later);
        QCOMPARE(StateOf(w), before);  // back at once, until the later text is in
      } else if (how == "button") {
        QTest::mouseClick(w.bnCancel, Qt::LeftButton);
      } else {
        test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier);
      }
    });
    w.LoadFile(file);
    WAIT_LOADED(w);
    QVERIFY(acted);
    if (how == "later") {
      QCOMPARE(w.meIn->Text(), Normalized(ManyLines(500, "later")));
      QVERIFY(Consistent(w));
      w.meIn->undo();
      QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, true, true}));
      QCOMPARE(w.meIn->verticalScrollBar()->value(), scroll);
      QVERIFY(Consistent(w));
      return;
    }
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(w.pbLoad->isHidden());
    QCoreApplication::processEvents();
    QCOMPARE(StateOf(w), before);
    QCOMPARE(w.meIn->verticalScrollBar()->value(), scroll);
    QCOMPARE(w.meOut->Text(), out);
    QVERIFY(w.meIn->MarksAgree());
    // The history goes on from there: redo, undo, and a key.
    w.meIn->redo();
    QVERIFY(w.meIn->Text() != before.text);
    QVERIFY(Consistent(w));
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), before.text);
    QTest::keyClicks(w.meIn, "z");
    QVERIFY(Consistent(w));
  }

  // --- out: Save as -----------------------------------------------------------

  void saveWritesWhatCopyGives() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const fs::path target = dir() / "out.html";
    int asked = 0;
    w.OnAskSaveFile = [&] {
      ++asked;
      return std::optional<fs::path>(target);
    };
    // Nothing to save: Ctrl+S does nothing.
    test::PressKey(&w, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, 0);
    QVERIFY(!fs::exists(target));

    w.meIn->SetText("  <a>\nb\xC2\xA0@c http://x");
    w.meIn->setFocus();
    test::PressKey(&w, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    const std::string expected = "&nbsp;&nbsp;&lt;a&gt;\r\nb\xC2\xA0&#64;c http&#58;//x\r\n";
    QCOMPARE(Utf8(ReadFile(target)), Utf8(expected));
    w.bnCopy->click();
    QCOMPARE(clipboard()->text().toStdString(), ReadFile(target));

    // Over an existing, longer file: replaced whole, nothing of it left.
    WriteFile(target, std::string(10000, 'o'));
    w.meIn->SetText("new");
    w.acSave->trigger();
    QCOMPARE(ReadFile(target), std::string("new\r\n"));
  }

  void failedSaveKeepsOldFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder as target") << "folder";
    QTest::newRow("read-only place") << "readonly";
    QTest::newRow("no such folder") << "nofolder";
    QTest::newRow("write fails midway") << "midway";
  }
  void failedSaveKeepsOldFile() {
    QFETCH(QString, kind);
    fs::path target = dir() / "old.html";
    const std::string old = "old content\r\n";
    if (kind == "folder") {
      fs::create_directory(target);
      WriteFile(target / "inside", old);
    } else if (kind == "readonly") {
      // Not even root may create a file here.
      target = "/proc/self/result.html";
    } else if (kind == "nofolder") {
      target = dir() / "nowhere" / "result.html";
    } else {
      WriteFile(target, old);
    }
    TfmMain w;
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "line <" + std::to_string(i) + ">\n";
    w.meIn->SetText(big);
    const std::string input = w.meIn->Text();
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(target); };

    // The file may grow to 100 bytes only: the write fails after it started.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    if (kind == "midway") {
      rlimit small = saved;
      small.rlim_cur = 100;
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const auto boxes = test::CaptureErrorBoxes([&] { w.acSave->trigger(); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);

    QCOMPARE(boxes.count, 1);
    QVERIFY2(boxes.text.startsWith(QStringLiteral("Не удалось сохранить файл «%1»: ").arg(ShownPath(target))),
             qPrintable(boxes.text));
    QVERIFY2(boxes.text.size() > QStringLiteral("Не удалось сохранить файл «%1»: ").arg(ShownPath(target)).size(),
             "the reason is given");
    if (kind == "folder") {
      QVERIFY(fs::is_directory(target));
      QCOMPARE(ReadFile(target / "inside"), old);
    } else if (kind == "midway") {
      QCOMPARE(ReadFile(target), old);
    }
    // No half-written file left beside the target.
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir())) files += entry.path().filename() != "config";
    QCOMPARE(files, size_t(kind == "folder" || kind == "midway" ? 1 : 0));
    QCOMPARE(w.meIn->Text(), input);
  }

  // --- the real file dialogs -------------------------------------------------

  void realDialogs() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const fs::path in = dir() / "dialog in.txt";
    WriteFile(in, "<from the dialog>");
    QString title;
    QString offered;
    // Answers the next file dialog with `answer`, once it shows.
    QTimer poll;
    poll.setInterval(10);
    fs::path answer;
    connect(&poll, &QTimer::timeout, &w, [&] {
      auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      poll.stop();
      title = dialog->windowTitle();
      offered = dialog->selectedFiles().value(0);
      // As typed into the name field (selectFile leaves a focused field alone).
      auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
      QVERIFY(name != nullptr);
      name->setText(ShownPath(answer));
      static_cast<QDialog *>(dialog)->accept();  // QFileDialog::accept, protected there
    });
    auto answerWith = [&](const fs::path &file) {
      answer = file;
      poll.start();
    };
    answerWith(in);
    test::PressKey(&w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(title, QStringLiteral("Открыть"));
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("<from the dialog>"));

    const fs::path out = dir() / "saved.html";
    // The offscreen platform does not give the focus back after a dialog.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    answerWith(out);
    test::PressKey(&w, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(title, QStringLiteral("Сохранить как"));
    // Offered: result.html in the folder the last dialog was left in.
    QCOMPARE(offered, m_dir.path() + QStringLiteral("/result.html"));
    QCOMPARE(Utf8(ReadFile(out)), QStringLiteral("&lt;from the dialog&gt;\r\n"));
  }

  // A layout given a width by SetLayoutWidth wraps every block as Qt's own
  // setting of the width does (a twin document laid out by Qt's view at the
  // same width), its laid-out blocks cleared; and it makes no text layout for
  // the blocks that had none, which Qt's walk does for each of them.
  void layoutWidthSetWithoutMakingTextLayouts() {
    std::string text = OneLine(3000, "long") + "\n\n" + ManyLines(20000, "short");
    text += "\n" + OneLine(500, "tail");
    const QString lines = Utf8(text);
    QTextDocument ours;
    ours.setDocumentLayout(new QPlainTextDocumentLayout(&ours));
    ours.setPlainText(lines);
    QTextDocument twin;
    twin.setDocumentLayout(new QPlainTextDocumentLayout(&twin));
    twin.setPlainText(lines);
    auto *layout = qobject_cast<QPlainTextDocumentLayout *>(ours.documentLayout());
    const auto heap = [] { return mallinfo2().uordblks; };
    const std::size_t beforeOurs = heap();
    QVERIFY(SetLayoutWidth(layout, 900));
    const std::size_t ourGrowth = heap() - beforeOurs;
    QPlainTextEdit view;
    view.resize(500, 300);
    const std::size_t beforeQt = heap();
    view.setDocument(&twin);  // Qt's walk, at the view's width
    const std::size_t qtGrowth = heap() - beforeQt;
    const qreal width = qobject_cast<QPlainTextDocumentLayout *>(twin.documentLayout())->documentSize().width();
    QVERIFY(width < 900);

    // A block laid out at the wider width, whose lines must be cleared.
    layout->ensureBlockLayout(ours.firstBlock());
    const int wideLines = ours.firstBlock().layout()->lineCount();
    QVERIFY(wideLines > 1);
    QVERIFY(SetLayoutWidth(layout, width));
    QCOMPARE(layout->documentSize(), twin.documentLayout()->documentSize());
    QCOMPARE(layout->frameBoundingRect(nullptr), twin.documentLayout()->frameBoundingRect(nullptr));
    QCOMPARE(ours.firstBlock().layout()->lineCount(), 0);
    for (QTextBlock a = ours.firstBlock(), b = twin.firstBlock(); a.isValid(); a = a.next(), b = b.next()) {
      QCOMPARE(a.lineCount(), 1);
      if (a.blockNumber() > 3 && a.next().isValid() && a.blockNumber() % 997 != 0) continue;
      layout->ensureBlockLayout(a);
      qobject_cast<QPlainTextDocumentLayout *>(twin.documentLayout())->ensureBlockLayout(b);
      QCOMPARE(a.lineCount(), b.lineCount());
      QCOMPARE(a.layout()->lineAt(0).width(), b.layout()->lineAt(0).width());
    }
    QVERIFY(ours.firstBlock().lineCount() > wideLines);
    if (qtGrowth == 0) QSKIP("the allocator here keeps no counts of the heap");
    // Qt's walk: a few hundred bytes a block; ours: nothing of the kind.
    QVERIFY2(ourGrowth < qtGrowth / 20, qPrintable(QStringLiteral("%1 against %2 bytes").arg(ourGrowth).arg(qtGrowth)));
  }

  // A text of many blocks is laid out at a new width off the GUI thread:
  // meanwhile the input is disabled and captioned, keys typed go in after,
  // a second resize is followed, and whoever sets the text waits for it.
  void resizeLaysOutOffTheGuiThread_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("keys typed and resized again meanwhile") << "keys";
    QTest::newRow("text set meanwhile") << "text";
    QTest::newRow("font changed meanwhile") << "font";
  }
  void resizeLaysOutOffTheGuiThread() {
    QFETCH(QString, meanwhile);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    w.meIn->SetRelayoutBlocks(100);
    const std::string longLine = OneLine(2000, "long");
    const std::string rest = ManyLines(2000, "many");
    w.meIn->SetText(longLine + "\n" + rest);
    w.meIn->setFocus();
    QTextCursor c(w.meIn->document()->findBlockByNumber(1));
    w.meIn->setTextCursor(c);
    w.meIn->viewport()->repaint();
    const QTextBlock first = w.meIn->document()->firstBlock();
    const int linesBefore = first.layout()->lineCount();
    QVERIFY(linesBefore > 2);
    const QString caption = w.laIn->text();

    std::optional<THeldPool> held(std::in_place, w.FileLoader()->Pool());
    w.resize(w.width() + 200, w.height());
    QTRY_VERIFY(w.meIn->Relayouting());
    QVERIFY(!w.meIn->isEnabled());
    QCOMPARE(w.laIn->text(), QStringLiteral("Перенос строк…"));
    QVERIFY(w.pbLoad->isVisible());
    QVERIFY(w.bnCancel->isHidden());
    QVERIFY(QApplication::focusWidget() != nullptr && QApplication::focusWidget() != w.meIn);
    std::string expected = NormalizeLineBreaks(longLine + "\n" + rest);
    if (meanwhile == "text") {
      w.meIn->SetText("set\nmeanwhile");
      expected = "set\r\nmeanwhile";
      QVERIFY(!w.meIn->Relayouting());
    } else if (meanwhile == "font") {
      QFont bigger = w.meIn->font();
      bigger.setPixelSize(bigger.pixelSize() + 2);
      w.meIn->setFont(bigger);
      QVERIFY(!w.meIn->Relayouting());
    } else {
      QTest::keyClicks(QApplication::focusWidget(), "abc");
      // Esc has nothing to cancel: it neither closes the window now nor later.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      expected.insert(longLine.size() + 2, "abc");
      w.resize(w.width() - 100, w.height());
    }
    held->Release();
    QTRY_VERIFY(w.meIn->WidthSettled());
    // The keys held are posted to the pane once it is back.
    QTRY_COMPARE(w.meIn->Text(), expected);
    QVERIFY(Consistent(w));
    QVERIFY(w.meIn->isEnabled());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.meIn));
    QVERIFY(w.isVisible());
    QCOMPARE(w.laIn->text(), caption);
    QVERIFY(w.pbLoad->isHidden());
    if (meanwhile == "keys") {
      // Wider by 100 pixels: the long line takes fewer lines.
      w.meIn->viewport()->repaint();
      QVERIFY(w.meIn->document()->firstBlock().layout()->lineCount() < linesBefore);
      QVERIFY(w.meIn->document()->isUndoAvailable());
    }
  }

  // A document of many blocks brought back by undo after the width changed
  // is shown at once as it was laid out, then laid out anew off the GUI
  // thread; redo brings the other back laid out at the width it has.
  void undoAfterResizeRelaysOutOffTheGuiThread_data() {
    QTest::addColumn<int>("widen");
    QTest::newRow("wider") << 200;
    QTest::newRow("narrower") << -100;
  }
  void undoAfterResizeRelaysOutOffTheGuiThread() {
    QFETCH(int, widen);
    TfmMain w;
    QVERIFY(ShowForLongRoad(w));
    w.meIn->SetRelayoutBlocks(100);
    const std::string old = OneLine(2000, "old") + "\n" + ManyLines(2000, "old");
    w.meIn->SetText(old);
    w.meIn->viewport()->repaint();
    const int linesBefore = w.meIn->document()->firstBlock().layout()->lineCount();
    const std::string pasted = ManyLines(3000, "pasted");
    clipboard()->setText(Utf8(pasted));
    w.acPaste->trigger();
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), NormalizeLineBreaks(pasted));
    w.resize(w.width() + widen, w.height());
    QTRY_VERIFY(w.meIn->WidthSettled());

    std::optional<THeldPool> held(std::in_place, w.FileLoader()->Pool());
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), NormalizeLineBreaks(old));
    QVERIFY(!w.meIn->WidthSettled());
    QTRY_VERIFY(w.meIn->Relayouting());
    QVERIFY(!w.meIn->isEnabled());
    held->Release();
    QTRY_VERIFY(w.meIn->WidthSettled());
    QVERIFY(w.meIn->isEnabled());
    QCOMPARE(w.meIn->Text(), NormalizeLineBreaks(old));
    QVERIFY(Consistent(w));
    // The long first line wraps at the new width.
    w.meIn->viewport()->repaint();
    const int linesAfter = w.meIn->document()->firstBlock().layout()->lineCount();
    QVERIFY(widen > 0 ? linesAfter < linesBefore : linesAfter > linesBefore);

    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.meIn->Text(), NormalizeLineBreaks(pasted));
    QVERIFY(w.meIn->WidthSettled());
    QVERIFY(Consistent(w));
  }
};

VELLUMO_TEST_MAIN(TestFiles)
#include "tst_files.moc"
