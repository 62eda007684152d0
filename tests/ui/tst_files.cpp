// Files in and out of the window: a file named at start, a file dropped on
// the window, Open and Save as from the panes' menus and their shortcuts, the
// loading state, and failed saves that leave the old file as it was.
#include "Conversion.h"
#include "InputPane.h"
#include "OutputPane.h"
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
using vellumo::test::ReadFile;
using vellumo::test::Utf8;
namespace fs = std::filesystem;

#define WAIT_LOADED(w) QTRY_VERIFY_WITH_TIMEOUT(!(w).Loading(), 20000)

namespace {

void WriteFile(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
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

// Texts of many short lines, or one line of many pieces, with what the
// conversion acts on and Cyrillic.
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
  return {w.meIn->Text(), static_cast<int>(w.meIn->Lines().OffsetOf(w.meIn->Anchor())),
          static_cast<int>(w.meIn->Lines().OffsetOf(w.meIn->Caret())), w.meIn->CanUndo(), w.meIn->CanRedo()};
}
char *toString(const TState &s) {
  return qstrdup(QStringLiteral("%1 bytes, caret %2..%3, undo %4, redo %5")
                     .arg(s.text.size()).arg(s.anchor).arg(s.position).arg(s.undo).arg(s.redo)
                     .toUtf8().constData());
}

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
    QVERIFY(!w.meIn->CanUndo());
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
    w.meIn->Undo();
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
    w.meIn->Undo();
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
    w.meIn->Undo();
    QCOMPARE(w.meIn->Text(), std::string("typed"));
  }

  // --- in: long loads and pastes ----------------------------------------------

  // A long text, loaded from a file or pasted over everything, arrives
  // whole as one undo step that brings back the text, caret and history
  // before it; redo brings the new text back, and the output follows.
  void longTextArrivesWhole_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("paste");
    const QByteArray many = QByteArray::fromStdString(ManyLines(40000, "many"));
    const QByteArray one = QByteArray::fromStdString(OneLine(2 << 20, "one"));
    QTest::newRow("many lines, loaded") << many << false;
    QTest::newRow("many lines, pasted") << many << true;
    QTest::newRow("one long line, loaded") << one << false;
    QTest::newRow("one long line, pasted") << one << true;
  }
  void longTextArrivesWhole() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, paste);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, "typed");
    w.meIn->Select({0, 1}, {0, 3});
    const TState before = StateOf(w);
    const std::string text = bytes.toStdString();
    if (paste) {
      clipboard()->setText(QString::fromUtf8(bytes));
      w.acPaste->trigger();
    } else {
      const fs::path file = dir() / "long.txt";
      WriteFile(file, text);
      w.LoadFile(file);
    }
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), Normalized(text));
    QVERIFY(Consistent(w));
    QCOMPARE(w.meIn->Caret(), TPlace{});
    QVERIFY(!w.meIn->isReadOnly());
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(StateOf(w), (TState{before.text, before.anchor, before.position, true, true}));
    QVERIFY(Consistent(w));
    QTest::keyClick(w.meIn, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), Normalized(text));
    QVERIFY(Consistent(w));
    // Still editable at its end.
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.meIn, "<z>");
    QCOMPARE(w.meIn->Text(), Normalized(text) + "<z>");
    QVERIFY(Consistent(w));
  }

  // Loading the text the input already holds changes nothing: caret, view
  // and history stay, and no notification fires.
  void loadOfSameTextKeepsAll() {
    TfmMain w;
    const std::string text = ManyLines(20000, "same");
    w.meIn->SetText(text);
    w.meIn->Select({3, 2}, {7, 1});
    QTest::keyClicks(w.meIn, "x");
    const TState before = StateOf(w);
    const fs::path file = dir() / "same.txt";
    WriteFile(file, before.text);
    QSignalSpy changes(w.meIn, &TInputPane::Change);
    w.LoadFile(file);
    WAIT_LOADED(w);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(StateOf(w), before);
  }

  // Ctrl+A and a key over a long text: the text is the key's, one undo
  // step brings all of it back, and the output follows both ways.
  void allOfLongTextReplacedByKey_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("letter") << "letter";
    QTest::newRow("Delete") << "Delete";
    QTest::newRow("Return") << "Return";
    QTest::newRow("Cut") << "Cut";
  }
  void allOfLongTextReplacedByKey() {
    QFETCH(QString, key);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const std::string text = Normalized(ManyLines(40000, "all"));
    w.meIn->SetText(text);
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_A, Qt::ControlModifier);
    std::string left;
    if (key == "letter") {
      QTest::keyClicks(w.meIn, "q");
      left = "q";
    } else if (key == "Delete") {
      QTest::keyClick(w.meIn, Qt::Key_Delete);
    } else if (key == "Return") {
      QTest::keyClick(w.meIn, Qt::Key_Return);
      left = "\r\n";
    } else {
      QTest::keyClick(w.meIn, Qt::Key_X, Qt::ControlModifier);
      QCOMPARE(clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString(), text);
    }
    QCOMPARE(w.meIn->Text(), left);
    QVERIFY(Consistent(w));
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), text);
    QVERIFY(Consistent(w));
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.meIn->Text(), left);
    QVERIFY(Consistent(w));
  }

  // A load held on its thread and cancelled (Esc or the button) leaves the
  // text, caret, history and clipboard as they were.
  void cancelKeepsEverything_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Esc") << true;
    QTest::newRow("Отмена") << false;
  }
  void cancelKeepsEverything() {
    QFETCH(bool, escape);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, "typed");
    w.meIn->Select({0, 4}, {0, 1});
    clipboard()->setText(QStringLiteral("clip"));
    const TState before = StateOf(w);
    const fs::path file = dir() / "held.txt";
    WriteFile(file, ManyLines(1000, "held"));
    {
      THeldPool held(w.FileLoader()->Pool());
      w.LoadFile(file);
      QVERIFY(w.Loading());
      QTest::keyClicks(w.meIn, "refused");
      QCOMPARE(w.meIn->Text(), std::string("typed"));
      QTRY_VERIFY(w.bnCancel->isVisible());
      if (escape)
        test::PressKey(&w, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
      else
        w.bnCancel->click();
      QVERIFY(!w.Loading());
    }
    bool later = false;
    QTimer::singleShot(50, &w, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(StateOf(w), before);
    QVERIFY(w.isVisible());
    QCOMPARE(clipboard()->text(), QStringLiteral("clip"));
    QVERIFY(!w.meIn->isReadOnly());
  }

  // A long paste at the caret (Ctrl+V, a drop, an input method's commit over
  // a selection) goes in there as one undo step, the caret after it.
  void longInsertAtTheCaret_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+V") << "paste";
    QTest::newRow("drop") << "drop";
    QTest::newRow("input method") << "im";
  }
  void longInsertAtTheCaret() {
    QFETCH(QString, how);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->SetText("head\nSELtail");
    w.meIn->setFocus();
    w.meIn->Select({1, 0}, {1, 3});
    const std::string inserted = ManyLines(30000, "ins");
    if (how == "paste") {
      clipboard()->setText(Utf8(inserted));
      QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    } else if (how == "drop") {
      QMimeData mime;
      mime.setText(Utf8(inserted));
      w.meIn->Select({1, 0}, {1, 0});
      QVERIFY(DropAs(w.meIn->viewport(), mime, w.meIn->PlaceRect(TPlace{1, 0})->center(), Qt::CopyAction));
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(Utf8(inserted));
      QCoreApplication::sendEvent(w.meIn, &commit);
    }
    WAIT_LOADED(w);
    const std::string kept = how == "drop" ? "SELtail" : "tail";
    QCOMPARE(w.meIn->Text(), "head\r\n" + Normalized(inserted) + kept);
    QVERIFY(Consistent(w));
    QCOMPARE(w.meIn->Lines().OffsetOf(w.meIn->Caret()), 5 + inserted.size());
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("head\r\nSELtail"));
    QVERIFY(Consistent(w));
  }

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
};

VELLUMO_TEST_MAIN(TestFiles)
#include "tst_files.moc"
