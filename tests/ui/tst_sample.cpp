// "sample.html": looked for beside the program, then in the user's
// configuration folder, and loaded into the input at start.
#include "Conversion.h"
#include "Decoding.h"
#include "TextCodec.h"
#include "UiTest.h"
#include "InputPane.h"
#include "OutputPane.h"
#include "fMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace vellumo;
namespace fs = std::filesystem;

// The load runs off the GUI thread; the window is ready once it is in.
#define WAIT_LOADED(w) QTRY_VERIFY_WITH_TIMEOUT(!(w).Loading(), 20000)

class TestSample : public QObject {
  Q_OBJECT
  // The program's folder from the bytes the kernel holds, so that a folder
  // whose name is not UTF-8 is found (applicationDirPath() decodes it).
  fs::path programFolder() const { return fs::read_symlink("/proc/self/exe").parent_path(); }
  fs::path samplePath() const { return programFolder() / "sample.html"; }
  void removeSample() {
    std::error_code ignored;
    fs::remove_all(samplePath(), ignored);
  }
  void writeSample(const std::string &bytes) {
    std::ofstream(samplePath(), std::ios::binary) << bytes;
  }
  static void writeFile(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The configuration folder the tests point the program at.
  QTemporaryDir m_config;
  QByteArray m_savedXdg;
  QByteArray m_savedHome;

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(m_config.isValid());
    m_savedXdg = qgetenv("XDG_CONFIG_HOME");
    m_savedHome = qgetenv("HOME");
  }
  void init() {
    removeSample();
    // A configuration folder of the test's own, empty.
    QDir(m_config.path()).removeRecursively();
    QDir().mkpath(m_config.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    qputenv("HOME", QFile::encodeName(m_config.path() + QStringLiteral("/home")));
  }
  void cleanupTestCase() {
    removeSample();
    qputenv("XDG_CONFIG_HOME", m_savedXdg);
    qputenv("HOME", m_savedHome);
  }

  // When ctest runs this program from a copy in a folder whose name is not
  // valid UTF-8, every test here runs there; this makes sure it really does.
  void programFolderAsExpected() {
    const std::string folder = programFolder().string();
    if (qEnvironmentVariableIsSet("VELLUMO_EXPECT_ODD_FOLDER"))
      QVERIFY2(!IsValidUtf8(folder), folder.c_str());
    QCOMPARE(ProgramFolder(), programFolder());
  }

  // Found beside the program from the bytes of the folder's name, whatever
  // they are (an archive made on Windows unpacks to such names).
  void nonUtf8ProgramFolder() {
    writeSample("beside the program");
    TfmMain w;
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("beside the program"));
  }

  void loaded_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("utf-8, lone LF") << QByteArray("  a<b>\nПривет @x") << QByteArray("  a<b>\r\nПривет @x");
    QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBFhi") << QByteArray("hi");
    QTest::newRow("windows-1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2 \xA0\xB9\x98")
                                  << QByteArray("Привет \xC2\xA0№\xC2\x98");
    QTest::newRow("NUL ends the text") << QByteArray("ab\0cd", 5) << QByteArray("ab");
    QTest::newRow("empty file") << QByteArray() << QByteArray();
    // Regression cases, each named after the fault it caught.
    QTest::newRow("BOM but invalid UTF-8 keeps its first bytes")
        << QByteArray("\xEF\xBB\xBF\xCF\xF0\xE8") << QByteArray("п»їПри");
    QTest::newRow("UTF-16LE with BOM decoded, not cut at its zero bytes")
        << QByteArray("\xFF\xFE" "a\0<\0\x1F\x04\r\0\n\0b\0", 14) << QByteArray("a<П\r\nb");
    QTest::newRow("UTF-16BE with BOM decoded")
        << QByteArray("\xFE\xFF" "\0a\0<\x04\x1F\0\n\0b", 12) << QByteArray("a<П\r\nb");
    QTest::newRow("UTF-16 NUL ends the text after decoding")
        << QByteArray("\xFF\xFE" "a\0\0\0b\0", 8) << QByteArray("a");
    // A stray byte in a long UTF-8 text stands for its Windows-1251
    // character; the rest stays UTF-8.
    QByteArray russian;
    for (int i = 0; i < 2000; ++i) russian += "Строка текста номер " + QByteArray::number(i) + "\n";
    QByteArray withStray = russian;
    withStray.insert(1000, '\xC0');  // between two ASCII bytes of a line
    QByteArray expected = russian;
    expected.insert(1000, "А");
    expected.replace("\n", "\r\n");
    QTest::newRow("one stray byte keeps a UTF-8 file readable") << withStray << expected;
    // A real Windows-1251 text that happens to hold a valid UTF-8 pair
    // ("В" then a no-break space is C2 A0) stays Windows-1251.
    QTest::newRow("Windows-1251 with a UTF-8-looking pair stays Windows-1251")
        << QByteArray("\xC2\xA0\xEF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0")
        << QByteArray("В\xC2\xA0привет мир");
  }
  void loaded() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, input);
    writeSample(file.toStdString());
    TfmMain w;
    WAIT_LOADED(w);
    QCOMPARE(QString::fromStdString(w.meIn->Text()), QString::fromUtf8(input));
    // With all switches on, the output is the conversion, ending in CR LF.
    QCOMPARE(w.meOut->Text(), ConvertText(input.toStdString(), {}));
    QCOMPARE(w.acCopy->isEnabled(), !input.isEmpty());
  }

  void notAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("device") << "device";
    QTest::newRow("dangling link") << "dangling";
  }
  void notAFile() {
    QFETCH(QString, kind);
    const fs::path p = samplePath();
    if (kind == "folder") fs::create_directory(p);
    if (kind == "fifo") QCOMPARE(::mkfifo(p.c_str(), 0600), 0);  // opening it would block
    if (kind == "device") fs::create_symlink("/dev/zero", p);     // reading it never ends
    if (kind == "dangling") fs::create_symlink(p.string() + ".nowhere", p);
    const auto boxes = test::CaptureErrorBoxes([] {
      TfmMain w;
      WAIT_LOADED(w);
      QCOMPARE(w.meIn->Text(), std::string());
      QCOMPARE(w.meOut->Text(), std::string());
      QVERIFY(!w.acCopy->isEnabled());
    });
    QCOMPARE(boxes.count, 0);
  }

  void linkToFileIsFollowed() {
    const fs::path target = samplePath().string() + ".target";
    std::ofstream(target, std::ios::binary) << "linked";
    fs::create_symlink(target, samplePath());
    TfmMain w;
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("linked"));
    fs::remove(target);
  }

  void unreadableFileShowsErrorAndOpensEmpty_data() {
    QTest::addColumn<QString>("kind");
    // Both fail even for root: a regular file whose read fails, and a link
    // that cannot be resolved.
    QTest::newRow("read error") << "read";
    QTest::newRow("link loop") << "loop";
  }
  void unreadableFileShowsErrorAndOpensEmpty() {
    QFETCH(QString, kind);
    if (kind == "read") {
      // Reading this process's memory at offset 0 fails: nothing is mapped there.
      fs::create_symlink("/proc/self/mem", samplePath());
    } else {
      fs::create_symlink(samplePath(), samplePath());
    }
    std::unique_ptr<TfmMain> w;
    const auto boxes = test::CaptureErrorBoxes([&] {
      w = std::make_unique<TfmMain>();
      WAIT_LOADED(*w);
    });
    QCOMPARE(boxes.count, 1);
    QCOMPARE(boxes.title, QStringLiteral("Vellumo"));
    QCOMPARE(boxes.icon, QMessageBox::Critical);
    // Shown before the window is, so centred on the screen, not in a corner.
    QVERIFY2(boxes.offCentre.manhattanLength() <= 1, qPrintable(QStringLiteral("%1,%2").arg(boxes.offCentre.x()).arg(boxes.offCentre.y())));
    QVERIFY2(boxes.text.startsWith(QStringLiteral("Не удалось прочитать файл «")), qPrintable(boxes.text));
    QVERIFY2(boxes.text.contains(QString::fromStdString(samplePath().string())), qPrintable(boxes.text));
    QCOMPARE(w->meIn->Text(), std::string());
    QCOMPARE(w->meOut->Text(), std::string());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  }

  // Beside the program first; then $XDG_CONFIG_HOME/vellumo, or
  // ~/.config/vellumo when that variable is unset, empty or relative.
  void configFolder_data() {
    QTest::addColumn<QString>("xdg");       // "<unset>", or the value ("@" is the test's folder)
    QTest::addColumn<QString>("where");     // where the file is put, under the test's folder
    QTest::addColumn<bool>("found");
    QTest::newRow("XDG_CONFIG_HOME") << "@/cfg" << "cfg/vellumo/sample.html" << true;
    QTest::newRow("unset: ~/.config") << "<unset>" << "home/.config/vellumo/sample.html" << true;
    QTest::newRow("empty: ~/.config") << "" << "home/.config/vellumo/sample.html" << true;
    QTest::newRow("relative: ~/.config") << "cfg" << "home/.config/vellumo/sample.html" << true;
    QTest::newRow("XDG_CONFIG_HOME set: ~/.config not looked at")
        << "@/cfg" << "home/.config/vellumo/sample.html" << false;
    QTest::newRow("not directly in the configuration folder") << "@/cfg" << "cfg/sample.html" << false;
  }
  void configFolder() {
    QFETCH(QString, xdg);
    QFETCH(QString, where);
    QFETCH(bool, found);
    const QString root = m_config.path();
    if (xdg == QLatin1String("<unset>"))
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString(xdg).replace(QLatin1Char('@'), root)));
    writeFile(PathFromName(root + QLatin1Char('/') + where), "from <config>\n");
    TfmMain w;
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), found ? std::string("from <config>\r\n") : std::string());
  }

  void besideProgramComesFirst() {
    writeFile(PathFromName(m_config.path() + QStringLiteral("/vellumo/sample.html")), "config");
    writeSample("beside");
    {
      TfmMain w;
      WAIT_LOADED(w);
      QCOMPARE(w.meIn->Text(), std::string("beside"));
    }
    // Something there that is not a file (a folder) does not hide the other place.
    removeSample();
    fs::create_directory(samplePath());
    TfmMain w;
    WAIT_LOADED(w);
    QCOMPARE(w.meIn->Text(), std::string("config"));
  }

  void configFileErrorNamesIt() {
    const fs::path p = PathFromName(m_config.path() + QStringLiteral("/vellumo/sample.html"));
    fs::create_directories(p.parent_path());
    fs::create_symlink(p, p);  // a link loop fails even for root
    std::unique_ptr<TfmMain> w;
    const auto boxes = test::CaptureErrorBoxes([&] {
      w = std::make_unique<TfmMain>();
      WAIT_LOADED(*w);
    });
    QCOMPARE(boxes.count, 1);
    QVERIFY2(boxes.text.contains(ShownPath(p)), qPrintable(boxes.text));
    QCOMPARE(w->meIn->Text(), std::string());
  }

  void placesInOrder() {
    using V = std::vector<fs::path>;
    QCOMPARE(SamplePlaces("/opt/app", "/x/cfg", "/home/u"),
             (V{"/opt/app/sample.html", "/x/cfg/vellumo/sample.html"}));
    QCOMPARE(SamplePlaces("/opt/app", nullptr, "/home/u"),
             (V{"/opt/app/sample.html", "/home/u/.config/vellumo/sample.html"}));
    QCOMPARE(SamplePlaces("/opt/app", "rel", nullptr), (V{"/opt/app/sample.html"}));
    QCOMPARE(SamplePlaces("", "/x", nullptr), (V{"/x/vellumo/sample.html"}));
  }

  // The decoder on its own: every byte survives, nothing is replaced.
  void everyWindows1251ByteSurvives() {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string decoded = DecodeSampleBytes(all);
    QVERIFY(IsValidUtf8(decoded));
    const QString text = QString::fromStdString(decoded);
    QCOMPARE(text.size(), qsizetype(255));
    QVERIFY(!text.contains(QChar::ReplacementCharacter));
    QCOMPARE(text.at(0xC0 - 1), QChar(0x0410));  // А
    QCOMPARE(text.at(0xFF - 1), QChar(0x044F));  // я
    QCOMPARE(text.at(0xA8 - 1), QChar(0x0401));  // Ё
    QCOMPARE(text.at(0x88 - 1), QChar(0x20AC));  // €
  }

  void utf8Validation_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("abc") << true;
    QTest::newRow("4-byte") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("truncated") << QByteArray("\xD0") << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
  }
  void utf8Validation() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(IsValidUtf8(bytes.toStdString()), valid);
  }
};

VELLUMO_TEST_MAIN(TestSample)
#include "tst_sample.moc"
