// Copy and Save of the whole output through the window: the bytes of
// ConvertText of the input (CR LF breaks, U+00A0 kept), at once when short,
// otherwise on a thread of their own with progress and "Отмена"; cancelled,
// they leave the clipboard and the file as they were.
#include "Conversion.h"
#include "UiTest.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <fstream>

using namespace vellumo;
using vellumo::test::ReadFile;
using vellumo::test::Utf8;
namespace fs = std::filesystem;

namespace {

// Lines with what every switch acts on, no-break spaces and a long line
// among them; at least `bytes` of them.
std::string Lines(std::size_t bytes) {
  std::string text = "  <a href=\"http://x.y/\">x\u00A0y</a>\n\n   mail@z.org & it's\n";
  for (int i = 0; text.size() < bytes; ++i)
    text += i % 50 == 0 ? std::string(5000, 'w') + " ftp://q\n" : "  line <" + std::to_string(i) + "> a@b\u00A0\n";
  return text;
}

TConvertOptions OptionsOf(const TfmMain &w) { return w.meOut->Options(); }

}  // namespace

class TestExport : public QObject {
  Q_OBJECT
  QClipboard *clipboard() { return QGuiApplication::clipboard(); }

 private Q_SLOTS:
  void init() { clipboard()->clear(); }

  // A short output is copied and saved before the command returns; a long
  // one on a thread of its own, the window showing progress and "Отмена",
  // the input read-only and the switches waiting meanwhile (a click would
  // change what is handed out), the clipboard and the file untouched until
  // all of it is in. Either way the bytes are the whole input converted.
  void copyAndSave_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("background");
    QTest::newRow("short, at once") << 200 << false;
    QTest::newRow("20 MB, in the background") << (20 << 20) << true;
  }
  void copyAndSave() {
    QFETCH(int, bytes);
    QFETCH(bool, background);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Nothing is waited for: whatever is not done at once goes on aside.
    if (background) w.SetExportSlices(0, std::size_t{1} << 16);
    w.meIn->SetText(Lines(static_cast<std::size_t>(bytes)));
    const std::string expected = ConvertText(w.meIn->Text(), OptionsOf(w));
    QVERIFY(expected.find("\xC2\xA0") != std::string::npos);
    QVERIFY(w.meOut->Text() == expected);

    w.acCopy->trigger();
    QCOMPARE(w.Exporting(), background);
    if (background) {
      QVERIFY(w.meIn->isReadOnly());
      QVERIFY(w.pbLoad->isVisible());
      QVERIFY(w.bnCancel->isVisible());
      QVERIFY(clipboard()->mimeData() == nullptr || !clipboard()->mimeData()->hasText());
      QVERIFY(!w.cbMail->isEnabled());
      QTest::mouseClick(w.cbMail, Qt::LeftButton);
      QVERIFY(w.cbMail->isChecked());
      QTRY_VERIFY_WITH_TIMEOUT(!w.Exporting(), 60000);
    }
    QVERIFY(w.cbMail->isEnabled());
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(!w.bnCancel->isVisible());
    QVERIFY(clipboard()->mimeData()->hasText());
    QVERIFY(clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString() == expected);
    QVERIFY(clipboard()->text() == Utf8(expected));

    const fs::path file = fs::temp_directory_path() / "vellumo_tst_export.html";
    fs::remove(file);
    w.OnAskSaveFile = [&] { return std::optional<fs::path>(file); };
    w.acSave->trigger();
    QCOMPARE(w.Exporting(), background);
    if (background) {
      QVERIFY(!fs::exists(file));
      QTRY_VERIFY_WITH_TIMEOUT(!w.Exporting(), 60000);
    }
    QVERIFY(ReadFile(file) == expected);
    fs::remove(file);
  }

  // Cancelled (the button, Esc, a load that supersedes it), a Copy or Save
  // under way leaves the clipboard and the file as they were, nothing
  // beside the file, and the input as it was and editable.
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
    w.SetExportSlices(0, std::size_t{1} << 16);
    w.meIn->SetText(Lines(std::size_t{40} << 20));
    const std::string input = w.meIn->Text();
    clipboard()->setText(QStringLiteral("kept"));
    const fs::path folder = fs::temp_directory_path() / "vellumo_tst_export_cancel";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "old.html";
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
    QCOMPARE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    QVERIFY(w.meIn->Text() == (how == QLatin1String("load") ? std::string("loaded") : input));
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(!w.bnCancel->isVisible());
    // Nothing arrives later from the work that was cancelled.
    QTest::qWait(50);
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(ReadFile(file), std::string("old"));
    fs::remove_all(folder);
    fs::remove(loaded);
  }
};

VELLUMO_TEST_MAIN(TestExport)
#include "tst_export.moc"
