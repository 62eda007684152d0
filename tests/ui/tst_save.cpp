// Save that cannot end as it should: a full disk, a read-only mount, the
// window closed while it runs. The mounts need root: without it, or where
// mounting is not allowed, those cases are skipped.
#include "UiTest.h"
#include "fMain.h"


#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace vellumo;

namespace {

void WriteFile(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

using vellumo::test::ReadFile;

std::vector<std::string> Names(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// About 1.2 MB of input: more than a small disk holds once converted.
std::string LongInput() {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "<line " + std::to_string(i) + ">\n";
  return text;
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

class TestSave : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> m_dir;  // a fresh one for each test
  std::vector<fs::path> m_mounts;        // unmounted after each test, last first

  fs::path dir() const { return fs::path(m_dir->path().toStdString()); }

  // Mounts, or skips the test when this process may not.
  bool Mount(const char *source, const fs::path &target, const char *type, unsigned long flags, const char *data) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) return false;
    m_mounts.push_back(target);
    return true;
  }

 private Q_SLOTS:
  void init() { m_dir = std::make_unique<QTemporaryDir>(); }
  void cleanup() {
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    m_mounts.clear();
    m_dir.reset();
  }

  // The save fails where the system refuses it: the box names the file and
  // gives the system's own reason, the old file (if any) is untouched, and
  // no temporary file is left, not even while the box is shown.
  void failedSaveGivesTheSystemsReason_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("sliced");  // the save goes on between events
    // At once, the unnamed temporary file that Qt's saving used held the
    // disk full until the box was closed.
    QTest::newRow("full disk, at once") << "full" << ENOSPC << false;
    QTest::newRow("full disk, in slices") << "full" << ENOSPC << true;
    QTest::newRow("over a file on a read-only mount") << "readonly" << EROFS << false;
  }
  void failedSaveGivesTheSystemsReason() {
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(bool, sliced);
    if (::geteuid() != 0) QSKIP("mounting needs root");
    const fs::path place = dir() / "place";
    fs::create_directory(place);
    fs::path target = place / "result.html";
    const std::string old = "old content\r\n";
    if (kind == "full") {
      if (!Mount("tmpfs", place, "tmpfs", 0, "size=256k")) QSKIP("this system does not let a tmpfs be mounted");
    } else {
      // A writable file in a writable folder, seen through a read-only bind
      // mount: only the mount refuses.
      const fs::path real = dir() / "real";
      fs::create_directory(real);
      WriteFile(real / "result.html", old);
      if (!Mount(real.c_str(), place, nullptr, MS_BIND, nullptr) ||
          !Mount(nullptr, place, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr))
        QSKIP("this system does not let a read-only bind mount be made");
    }
    const std::vector<std::string> before = Names(place);

    TfmMain w;
    w.meIn->SetText(LongInput());
    const std::string input = w.meIn->Text();
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(target); };
    if (sliced) w.SetExportSlices(0, 4096);
    std::vector<std::string> atBox{"(no box)"};
    fsblkcnt_t freeAtBox = 0;
    const auto boxes = test::CaptureErrorBoxes(
        [&] {
          w.acSave->trigger();
          QTRY_VERIFY_WITH_TIMEOUT(!w.Exporting() && QApplication::activeModalWidget() == nullptr, 20000);
        },
        [&] {
          atBox = Names(place);
          struct statvfs fsInfo {};
          ::statvfs(place.c_str(), &fsInfo);
          freeAtBox = fsInfo.f_bfree;
        });

    QCOMPARE(boxes.count, 1);
    QCOMPARE(boxes.text,
             QStringLiteral("Не удалось сохранить файл «%1»: %2").arg(ShownPath(target), SystemReason(error)));
    QCOMPARE(atBox, before);
    QCOMPARE(Names(place), before);
    if (kind == "full") {
      struct statvfs fsInfo {};
      ::statvfs(place.c_str(), &fsInfo);
      QVERIFY2(freeAtBox + 2 >= fsInfo.f_blocks, "the disk is free again when the box shows");
    } else {
      QCOMPARE(ReadFile(target), old);
    }
    QCOMPARE(w.meIn->Text(), input);
  }

  // Closing the window while Save runs asks first: stop (the old file
  // stays, nothing else is left), finish and then close, or stay open and
  // go on. Closing while Copy runs drops the Copy without a question.
  void closeDuringSave_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("stop") << int(TfmMain::TStopSave::Stop);
    QTest::newRow("finish, then close") << int(TfmMain::TStopSave::Finish);
    QTest::newRow("stay open") << int(TfmMain::TStopSave::Stay);
  }
  void closeDuringSave() {
    QFETCH(int, answer);
    const auto wanted = static_cast<TfmMain::TStopSave>(answer);
    const fs::path target = dir() / "result.html";
    WriteFile(target, "old\r\n");
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->SetText(LongInput());
    const std::string whole = w.meOut->Text();
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(target); };
    int asked = 0;
    w.OnAskStopSave = [&] {
      ++asked;
      return wanted;
    };
    w.SetExportSlices(0, 4096);
    w.acSave->trigger();
    QVERIFY(w.Exporting());
    QCOMPARE(w.close(), wanted == TfmMain::TStopSave::Stop);
    QCOMPARE(asked, 1);
    switch (wanted) {
      case TfmMain::TStopSave::Stop:
        QVERIFY(!w.isVisible());
        QVERIFY(!w.Exporting());
        QCOMPARE(ReadFile(target), std::string("old\r\n"));
        break;
      case TfmMain::TStopSave::Finish:
        QVERIFY(w.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);
        QCOMPARE(ReadFile(target), whole);
        break;
      case TfmMain::TStopSave::Stay:
        QTRY_VERIFY_WITH_TIMEOUT(!w.Exporting(), 20000);
        QVERIFY(w.isVisible());
        QCOMPARE(ReadFile(target), whole);
        break;
    }
    QCOMPARE(Names(dir()), std::vector<std::string>{"result.html"});

    // Copy is dropped with the window, without a question.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.acCopy->trigger();
    QVERIFY(w.Exporting());
    QVERIFY(w.close());
    QCOMPARE(asked, 1);
    QVERIFY(!w.Exporting());
  }

  // Finish-then-close does not close a window whose save failed: the box
  // says why, and the window stays.
  void finishThenCloseKeepsWindowOnFailure() {
    if (::geteuid() != 0) QSKIP("mounting needs root");
    const fs::path place = dir() / "small";
    fs::create_directory(place);
    if (!Mount("tmpfs", place, "tmpfs", 0, "size=256k")) QSKIP("this system does not let a tmpfs be mounted");
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->SetText(LongInput());
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(place / "result.html"); };
    w.OnAskStopSave = [] { return TfmMain::TStopSave::Finish; };
    w.SetExportSlices(0, 4096);
    const auto boxes = test::CaptureErrorBoxes([&] {
      w.acSave->trigger();
      QVERIFY(!w.close());
      QTRY_VERIFY_WITH_TIMEOUT(!w.Exporting() && QApplication::activeModalWidget() == nullptr, 20000);
    });
    QCOMPARE(boxes.count, 1);
    QVERIFY(w.isVisible());
    QVERIFY(Names(place).empty());
  }
};

VELLUMO_TEST_MAIN(TestSave)
#include "tst_save.moc"
