// The window's other directions: "Раскодировать HTML" in the input pane's
// menu, the Quotes switch in the output pane's, and Save in each encoding
// through the save dialog.

#include "Conversion.h"
#include "OutputEncoding.h"
#include "UiTest.h"
#include "fMain.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QMenu>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vellumo;
using vellumo::test::ReadFile;
using vellumo::test::Utf8;

namespace {

QAction *MenuAction(QMenu *menu, const QString &text) {
  for (QAction *a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

std::string Expected(const TfmMain &w) {
  TConvertOptions o;
  o.Mail = w.cbMail->isChecked();
  o.Link = w.cbLink->isChecked();
  o.HardSpace = w.cbHardSpace->isChecked();
  o.Quotes = w.acQuotes->isChecked();
  return ConvertText(w.meIn->Text(), o);
}

}  // namespace

class TestDecode : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void menusOfferTheCommands() {
    TfmMain w;
    w.meIn->SetText("x");
    std::unique_ptr<QMenu> in(w.meIn->ContextMenu({1, 1}));
    QAction *decode = MenuAction(in.get(), QStringLiteral("Раскодировать HTML"));
    QVERIFY(decode != nullptr);
    QCOMPARE(decode, w.acDecode);
    QCOMPARE(decode->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    QVERIFY(decode->isShortcutVisibleInContextMenu());
    QVERIFY(decode->isEnabled());

    std::unique_ptr<QMenu> out(w.meOut->ContextMenu({1, 1}));
    QAction *quotes = MenuAction(out.get(), QStringLiteral("Кавычки тоже (для значений атрибутов)"));
    QVERIFY(quotes != nullptr);
    QVERIFY(quotes->isCheckable());
    QVERIFY(!quotes->isChecked());
    // The group box keeps its three switches.
    QCOMPARE(w.gbConvert->findChildren<QCheckBox *>().size(), 3);
  }

  // Nothing selected: the whole input, by the shortcut, as one undo step;
  // the output shows the decoded text converted again.
  void decodesAllAsOneUndoStep() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const std::string html = "&lt;p&gt; &copy=2 &#x1F600;\r\n&nbsp;&nbsp;x&nbsp;y &amp";
    w.meIn->SetText(html);
    w.meIn->setFocus();
    test::PressKey(&w, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!w.Loading());
    QCOMPARE(Utf8(w.meIn->Text()), Utf8("<p> \xC2\xA9=2 \xF0\x9F\x98\x80\r\n  x\xC2\xA0y &"));
    QCOMPARE(Utf8(w.meOut->Text()), Utf8(Expected(w)));
    w.meIn->Undo();
    QCOMPARE(Utf8(w.meIn->Text()), Utf8(html));

    // Without HardSpace, "&nbsp;" is U+00A0 everywhere.
    w.cbHardSpace->setChecked(false);
    w.acDecode->trigger();
    QTRY_VERIFY(!w.Loading());
    QCOMPARE(Utf8(w.meIn->Text()),
             Utf8("<p> \xC2\xA9=2 \xF0\x9F\x98\x80\r\n\xC2\xA0\xC2\xA0x\xC2\xA0y &"));
  }

  // A selection only, across a line break; one that starts inside a line
  // does not take its first "&nbsp;" for a leading one.
  void decodesTheSelection() {
    TfmMain w;
    const std::string html = "a &amp; b\r\n&nbsp;c &lt;d";
    w.meIn->SetText(html);
    w.meIn->Select({0, 2}, {1, 7});  // "&amp; b", break, "&nbsp;c"
    w.acDecode->trigger();
    QCOMPARE(Utf8(w.meIn->Text()), Utf8("a & b\r\n c &lt;d"));
    QCOMPARE(Utf8(w.meOut->Text()), Utf8(Expected(w)));
    w.meIn->Undo();
    QCOMPARE(Utf8(w.meIn->Text()), Utf8(html));

    w.meIn->SetText("x&nbsp;y");
    w.meIn->Select({0, 1}, {0, 8});
    w.acDecode->trigger();
    QCOMPARE(Utf8(w.meIn->Text()), Utf8("x\xC2\xA0y"));
  }

  // The output follows the switch at once.
  void quotesSwitchFollowedAtOnce() {
    {
      TfmMain w;
      w.meIn->SetText("say \"hi\" and 'bye' <now>");
      QCOMPARE(Utf8(w.meOut->Text()), Utf8("say \"hi\" and 'bye' &lt;now&gt;\r\n"));
      w.acQuotes->trigger();
      QVERIFY(w.acQuotes->isChecked());
      QCOMPARE(Utf8(w.meOut->Text()),
               Utf8("say &quot;hi&quot; and &#39;bye&#39; &lt;now&gt;\r\n"));
      w.acQuotes->trigger();
      QCOMPARE(Utf8(w.meOut->Text()), Utf8("say \"hi\" and 'bye' &lt;now&gt;\r\n"));
    }
  }

  // Save through the real dialog: the three file types offered, the one
  // chosen kept for the next time, and the file in that encoding. The name
  // is the one the dialog proposes (result.html where the program runs), so
  // that only the file type is chosen here: a name typed in races with the
  // dialog's folder listing, which goes on in the background.
  void saveInEachEncodingThroughTheDialog() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString startFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(startFolder); });
    const QString name = dir.filePath(QStringLiteral("result.html"));
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // ASCII, Cyrillic, another BMP character, an astral one, U+0098.
    w.meIn->SetText("<\"\xD0\x81\xD0\xB6\" \xC3\xA9 \xF0\x9F\x98\x80 \xC2\x98");
    w.acQuotes->trigger();
    const QStringList types = {QStringLiteral("HTML в UTF-8 (*.html *.htm)"),
                               QStringLiteral("HTML в Windows-1251 (*.html *.htm)"),
                               QStringLiteral("HTML в ASCII (*.html *.htm)")};
    const struct {
      int type;
      std::string expected;
    } rows[] = {
        {1, "&lt;&quot;\xA8\xE6&quot; &#233; &#128512; \x98\r\n"},
        {2, "&lt;&quot;&#1025;&#1078;&quot; &#233; &#128512; &#65533;\r\n"},
        {0, "&lt;&quot;\xD0\x81\xD0\xB6&quot; \xC3\xA9 \xF0\x9F\x98\x80 \xC2\x98\r\n"},
    };
    QString preselected = types[0];
    for (const auto &row : rows) {
      QStringList offered;
      QString selectedAtStart;
      QStringList proposed;
      QTimer answer;
      answer.setInterval(5);
      connect(&answer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
          answer.stop();
          offered = dialog->nameFilters();
          selectedAtStart = dialog->selectedNameFilter();
          proposed = dialog->selectedFiles();
          dialog->selectNameFilter(types[row.type]);
          static_cast<QDialog *>(dialog)->accept();  // public there, as a slot
        }
      });
      answer.start();
      w.acSave->trigger();
      answer.stop();
      QCOMPARE(offered, types);
      QCOMPARE(selectedAtStart, preselected);
      QCOMPARE(proposed.size(), 1);
      QCOMPARE(QFileInfo(proposed.front()), QFileInfo(name));
      QTRY_VERIFY(!w.Exporting());
      QCOMPARE(static_cast<int>(w.SaveEncoding), row.type);
      QCOMPARE(QByteArray::fromStdString(ReadFile(name.toStdString())).toHex(' '),
               QByteArray::fromStdString(row.expected).toHex(' '));
      QVERIFY(QFile::remove(name));  // no question about replacing it next time
      preselected = types[row.type];
    }
  }
};

VELLUMO_TEST_MAIN(TestDecode)
#include "tst_decode.moc"
