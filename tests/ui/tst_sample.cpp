// "sample.html" beside the program: loaded into the input at start.
#include "Conversion.h"
#include "TextCodec.h"
#include "UiTest.h"
#include "fMain.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace vellumo;
namespace fs = std::filesystem;

class TestSample : public QObject {
  Q_OBJECT
  fs::path samplePath() const {
    return fs::path(QCoreApplication::applicationDirPath().toStdString()) / "sample.html";
  }
  void removeSample() {
    std::error_code ignored;
    fs::remove_all(samplePath(), ignored);
  }
  void writeSample(const std::string &bytes) {
    std::ofstream(samplePath(), std::ios::binary) << bytes;
  }

 private Q_SLOTS:
  void init() { removeSample(); }
  void cleanupTestCase() { removeSample(); }

  void loaded_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("utf-8, lone LF") << QByteArray("  a<b>\nПривет @x") << QByteArray("  a<b>\r\nПривет @x");
    QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBFhi") << QByteArray("hi");
    QTest::newRow("windows-1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2 \xA0\xB9\x98")
                                  << QByteArray("Привет \xC2\xA0№\xC2\x98");
    QTest::newRow("NUL ends the text") << QByteArray("ab\0cd", 5) << QByteArray("ab");
    QTest::newRow("empty file") << QByteArray() << QByteArray();
  }
  void loaded() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, input);
    writeSample(file.toStdString());
    TfmMain w;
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
    const auto boxes = test::CaptureErrorBoxes([&] { w = std::make_unique<TfmMain>(); });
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
