// Which encoding a loaded file was read in, reading it again in another (the
// input pane's "Кодировка" menu), and a NUL that ends a loaded text: the
// notice, a sparse file of zeros, and errors that name the file.
#include "Conversion.h"
#include "EncodingMenu.h"
#include "UiTest.h"
#include "fMain.h"

#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace vellumo;
using vellumo::test::Utf8;
namespace fs = std::filesystem;

#define WAIT_LOADED(w) QTRY_VERIFY_WITH_TIMEOUT(!(w).Loading(), 20000)

namespace {

void WriteFile(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

long PeakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

QMessageBox *NulNotice(const TfmMain &w) { return w.findChild<QMessageBox *>(QStringLiteral("mbNulCut")); }

TEncodingChoice Checked(const TfmMain &w) {
  for (const TEncodingChoice choice : {TEncodingChoice::Utf8, TEncodingChoice::Windows1251, TEncodingChoice::Utf16})
    if (w.EncodingMenu()->Entry(choice)->isChecked()) return choice;
  return TEncodingChoice::Auto;
}

// "В", a no-break space, "доме" in Windows-1251: its first two bytes are a
// valid UTF-8 pair, so each encoding reads it differently.
const std::string kChancePair = "\xC2\xA0\xE4\xEE\xEC\xE5";
const std::string kAsWindows1251 = "В\u00A0доме";
const std::string kAsUtf8 = "\u00A0доме";                        // the pair, then stray bytes
const std::string kAsUtf16 = "\xEA\x83\x82\xEE\xBB\xA4\xEE\x97\xAC";  // U+A0C2 U+EEE4 U+E5EC

}  // namespace

class TestEncoding : public QObject {
  Q_OBJECT
  QTemporaryDir m_dir;
  fs::path dir() const { return PathFromName(m_dir.path()); }

 private Q_SLOTS:
  void initTestCase() { QVERIFY(m_dir.isValid()); }
  void init() {
    for (const auto &entry : fs::directory_iterator(dir())) fs::remove_all(entry.path());
    fs::create_directories(dir() / "config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
  }

  // First, while the process is still small: a terabyte of zeros (a sparse
  // file) is an empty text at once, and it is said why; and a text followed
  // by a terabyte of zeros is that text. Neither reads past its first block.
  void sparseTerabyteEndsAtOnce_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("zeros") << QByteArray();
    QTest::newRow("text then zeros") << QByteArray("text\n");
  }
  void sparseTerabyteEndsAtOnce() {
    QFETCH(QByteArray, head);
    const fs::path file = dir() / "sparse.bin";
    WriteFile(file, head.toStdString());
    std::error_code error;
    fs::resize_file(file, std::uintmax_t{1} << 40, error);
    if (error) QSKIP("no sparse files of a terabyte here");
    const long before = PeakRssKb();
    TfmMain w(nullptr, file);
    WAIT_LOADED(w);
    QCOMPARE(Utf8(w.meIn->Text()), head.isEmpty() ? QString() : QStringLiteral("text\r\n"));
    QVERIFY2(PeakRssKb() - before < 100 * 1024, qPrintable(QString::number(PeakRssKb() - before)));
    QMessageBox *notice = NulNotice(w);
    QVERIFY(notice != nullptr && notice->isVisible());
    QVERIFY2(notice->text().contains(QStringLiteral("на смещении %1 ").arg(head.size())), qPrintable(notice->text()));
  }

  // The entry checked after a load, for each kind of file and each way in.
  void checkedAfterLoad_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("checked");
    QTest::addColumn<QString>("text");
    const auto utf8 = static_cast<int>(TEncodingChoice::Utf8);
    const auto cp1251 = static_cast<int>(TEncodingChoice::Windows1251);
    const auto utf16 = static_cast<int>(TEncodingChoice::Utf16);
    QTest::newRow("argument, UTF-8") << "argument" << QByteArray("При\xFF") << utf8 << QStringLiteral("Прия");
    QTest::newRow("argument, UTF-16BE") << "argument" << QByteArray("\xFE\xFF\x04\x1F", 4) << utf16
                                        << QStringLiteral("П");
    QTest::newRow("drop, Windows-1251") << "drop" << QByteArray("\xCF\xF0\xE8") << cp1251 << QStringLiteral("При");
    QTest::newRow("open, UTF-16LE") << "open" << QByteArray("\xFF\xFE\x1F\x04", 4) << utf16 << QStringLiteral("П");
    QTest::newRow("open, ASCII") << "open" << QByteArray("abc") << utf8 << QStringLiteral("abc");
    QTest::newRow("sample, Windows-1251")
        << "sample" << QByteArray::fromStdString(kChancePair) << cp1251 << Utf8(kAsWindows1251);
  }
  void checkedAfterLoad() {
    QFETCH(QString, road);
    QFETCH(QByteArray, bytes);
    QFETCH(int, checked);
    QFETCH(QString, text);
    const fs::path file = road == "sample" ? dir() / "config/vellumo/sample.html" : dir() / "in.txt";
    fs::create_directories(file.parent_path());
    WriteFile(file, bytes.toStdString());
    std::unique_ptr<TfmMain> w = road == "argument" ? std::make_unique<TfmMain>(nullptr, file)
                                                    : std::make_unique<TfmMain>();
    WAIT_LOADED(*w);
    if (road == "drop") {
      QVERIFY(!w->EncodingMenu()->Action()->isEnabled());
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
      QDragEnterEvent enter({5, 5}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w->meIn->viewport(), &enter);
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w->meIn->viewport(), &drop);
    } else if (road == "open") {
      QVERIFY(!w->EncodingMenu()->Action()->isEnabled());
      w->OnAskOpenFile = [file] { return file; };
      w->acOpen->trigger();
    }
    WAIT_LOADED(*w);
    QCOMPARE(Utf8(w->meIn->Text()), text);
    QCOMPARE(static_cast<int>(Checked(*w)), checked);
    QVERIFY(w->EncodingMenu()->Action()->isEnabled());
    QCOMPARE(w->EncodingMenu()->File(), std::optional<fs::path>(file));
    // In the input pane's context menu, after Open.
    std::unique_ptr<QMenu> menu(w->meIn->ContextMenu({1, 1}));
    QCOMPARE(menu->actions().last(), w->EncodingMenu()->Action());
    QCOMPARE(menu->actions().last()->text(), QStringLiteral("Кодировка"));
    QStringList entries;
    for (QAction *entry : w->EncodingMenu()->Action()->menu()->actions())
      if (!entry->isSeparator()) entries << entry->text();
    QCOMPARE(entries, QStringList({QStringLiteral("UTF-8"), QStringLiteral("Windows-1251"),
                                   QStringLiteral("UTF-16"), QStringLiteral("Автоматически")}));
  }

  void greyedWithoutFile() {
    TfmMain w;
    WAIT_LOADED(w);
    std::unique_ptr<QMenu> menu(w.meIn->ContextMenu({1, 1}));
    QVERIFY(menu->actions().contains(w.EncodingMenu()->Action()));
    QVERIFY(!w.EncodingMenu()->Action()->isEnabled());
    QCOMPARE(Checked(w), TEncodingChoice::Auto);  // nothing checked
    // A choice made anyway (a script, a stale menu) does nothing.
    w.EncodingMenu()->Entry(TEncodingChoice::Utf8)->trigger();
    QVERIFY(!w.Loading());
    QCOMPARE(w.meIn->Text(), std::string());
  }

  // Each choice reads the file's bytes again in that encoding, as one undo
  // step that brings back the reading before it.
  void readAgainInEachEncoding() {
    const fs::path file = dir() / "pair.txt";
    WriteFile(file, kChancePair);
    TfmMain w(nullptr, file);
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), kAsWindows1251);
    QCOMPARE(Checked(w), TEncodingChoice::Windows1251);
    const struct {
      TEncodingChoice choice;
      std::string text;
      TEncodingChoice checked;
    } steps[] = {{TEncodingChoice::Utf8, kAsUtf8, TEncodingChoice::Utf8},
                 {TEncodingChoice::Utf16, kAsUtf16, TEncodingChoice::Utf16},
                 {TEncodingChoice::Windows1251, kAsWindows1251, TEncodingChoice::Windows1251},
                 {TEncodingChoice::Utf8, kAsUtf8, TEncodingChoice::Utf8},
                 {TEncodingChoice::Auto, kAsWindows1251, TEncodingChoice::Windows1251}};
    std::string before = w.meIn->Text();
    for (const auto &step : steps) {
      w.EncodingMenu()->Entry(step.choice)->trigger();
      WAIT_LOADED(w);
      QCOMPARE(w.meIn->Text(), step.text);
      QCOMPARE(Checked(w), step.checked);
      if (step.text != before) {
        w.meIn->Undo();
        QCOMPARE(w.meIn->Text(), before);
        w.meIn->Redo();
        QCOMPARE(w.meIn->Text(), step.text);
      }
      before = step.text;
    }
    // The output follows.
    QCOMPARE(w.meOut->Text(), ConvertText(kAsWindows1251, {}));
  }

  // A NUL in a loaded file: the text before it, and one notice that names
  // the file and the offset, without a modal box.
  void nulInFileIsTold_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");  // -1: nothing left out, no notice
    QTest::newRow("UTF-8") << QByteArray("до\0после", 15) << QStringLiteral("до") << 4;
    QTest::newRow("Windows-1251 after the NUL") << QByteArray("до\0\xCF\xF0", 7) << QStringLiteral("до") << 4;
    QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE" "a\0\0\0b\0", 8) << QStringLiteral("a") << 4;
    QTest::newRow("NUL last") << QByteArray("до\0", 5) << QStringLiteral("до") << -1;
  }
  void nulInFileIsTold() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, offset);
    const fs::path file = dir() / "\xCF\xF0 nul.txt";
    WriteFile(file, bytes.toStdString());
    TfmMain w(nullptr, file);
    w.show();
    WAIT_LOADED(w);
    QCOMPARE(Utf8(w.meIn->Text()), text);
    QMessageBox *notice = NulNotice(w);
    if (offset < 0) {
      QVERIFY(notice == nullptr || !notice->isVisible());
      return;
    }
    QVERIFY(notice != nullptr && notice->isVisible());
    QVERIFY(!notice->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY2(notice->text().contains(QStringLiteral("«%1»").arg(ShownPath(file))), qPrintable(notice->text()));
    QVERIFY2(notice->text().contains(QStringLiteral("на смещении %1 ").arg(offset)), qPrintable(notice->text()));
    // The window goes on: the input takes keys at once.
    QVERIFY(!w.meIn->isReadOnly());
    // Told once for each cut: a second load reuses the one box.
    w.LoadFile(file);
    WAIT_LOADED(w);
    QCOMPARE(w.findChildren<QMessageBox *>(QStringLiteral("mbNulCut")).size(), 1);
  }

  // A paste that a NUL cut: the same notice, with the NUL's place in
  // characters; a paste that ends with its NUL cut nothing.
  void nulInPasteIsTold() {
    TfmMain w;
    WAIT_LOADED(w);
    QGuiApplication::clipboard()->setText(QStringLiteral("ёж") + QChar(0));
    w.bnPaste->click();
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("ёж"));
    QVERIFY(NulNotice(w) == nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("ёж") + QChar(0) + QStringLiteral("rest"));
    w.bnPaste->click();
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("ёж"));
    QMessageBox *notice = NulNotice(w);
    QVERIFY(notice != nullptr && notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("Во вставленном тексте на позиции 2 ")), qPrintable(notice->text()));
    delete notice;
    // The pane's own Ctrl+V tells it too, where the pasted text goes in at
    // the caret.
    QGuiApplication::clipboard()->setText(QStringLiteral("𝌆x") + QChar(0) + QStringLiteral("rest"));
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(w.meIn->Text(), std::string("ёж𝌆x"));
    notice = NulNotice(w);
    QVERIFY(notice != nullptr && notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("Во вставленном тексте на позиции 2 ")), qPrintable(notice->text()));
    QGuiApplication::clipboard()->clear();
  }

  // Running out of memory while reading names the file, as other errors do.
  void outOfMemoryNamesTheFile() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#else
    const fs::path file = dir() / "big.txt";
    WriteFile(file, std::string(std::size_t{96} << 20, 'a'));
    TfmMain w;
    WAIT_LOADED(w);
    rlimit saved{};
    ::getrlimit(RLIMIT_AS, &saved);
    // Room for what the process holds now and a little more, not for the
    // text twice over.
    std::ifstream status("/proc/self/statm");
    long pages = 0;
    status >> pages;
    const rlimit small{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (std::size_t{64} << 20),
                       saved.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_AS, &small), 0);
    const auto boxes = test::CaptureErrorBoxes([&] {
      w.LoadFile(file);
      WAIT_LOADED(w);
    });
    ::setrlimit(RLIMIT_AS, &saved);
    QCOMPARE(boxes.count, 1);
    QCOMPARE(boxes.text, QStringLiteral("Не удалось прочитать файл «%1»: недостаточно памяти").arg(ShownPath(file)));
    QCOMPARE(w.meIn->Text(), std::string());
#endif
  }
};

VELLUMO_TEST_MAIN(TestEncoding)
#include "tst_encoding.moc"
