// Files in and out of the window: a file named at start, a file dropped on
// the window, Open and Save as from the panes' menus and their shortcuts, the
// loading state, and failed saves that leave the old file as it was.
#include "Conversion.h"
#include "TextCodec.h"
#include "UiTest.h"
#include "fMain.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <filesystem>
#include <fstream>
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

QStringList MenuTexts(QMenu *menu) {
  QStringList texts;
  for (QAction *a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  return texts;
}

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

  void dropOfRemoteUrlIgnored() {
    TfmMain w;
    QMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("https://example.org/a.txt"))});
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
    // Below the pane's own commands (in Russian), after a separator.
    QCOMPARE(in->actions().last(), w.acOpen);
    QVERIFY(in->actions().at(in->actions().size() - 2)->isSeparator());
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
      dialog->selectFile(ShownPath(answer));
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
    QCOMPARE(ReadFile(out), std::string("&lt;from the dialog&gt;\r\n"));
  }
};

VELLUMO_TEST_MAIN(TestFiles)
#include "tst_files.moc"
