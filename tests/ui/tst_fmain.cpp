// The main window: its components and texts, layout, live conversion, the
// rule for setting a pane's text, keys, and the error box.

#include "Conversion.h"
#include "UiTest.h"
#include "InputPane.h"
#include "OutputPane.h"
#include "fMain.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>

using namespace vellumo;
using vellumo::test::Utf8;

// Drives a real TfmMain through Qt Test and checks what the user sees and what the panes hold.
// Each test builds its own window or pane on the stack, so no state carries over from one to the
// next. Input reaches the window as SetText calls or as simulated keys and clicks, the conversion
// runs in response, and the tests then read meOut, the widgets' geometry or a QSignalSpy. Tests
// that depend on real layout, focus or shortcuts first show the window and wait until it is
// exposed or active. Methods ending in _data supply the rows for the slot of the same name.
class TestMainWindow : public QObject {
  Q_OBJECT

 private:
  // Calls ConvertText directly with the options read from the three switches and the text now in
  // meIn. Comparing meOut with it checks that the window passes on its current state; the
  // conversion rules themselves need literal expectations, as in the first check of
  // typingRecomputesOutput.
  std::string Expected(const TfmMain &w) const {
    TConvertOptions o;
    o.Mail = w.cbMail->isChecked();
    o.Link = w.cbLink->isChecked();
    o.HardSpace = w.cbHardSpace->isChecked();
    return ConvertText(w.meIn->Text(), o);
  }

 private Q_SLOTS:
  void componentsAndTexts() {
    TfmMain w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Vellumo"));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Vellumo"));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0.8"));

    struct TText {
      QWidget *widget;
      const char *name;
      QString text;
    };
    const TText texts[] = {
        {w.laIn, "laIn", QStringLiteral("Введите текст для конвертирования или вставьте из буфера обмена:")},
        {w.laOut, "laOut",
         QStringLiteral("Результат конвертирования в текстовый формат можно скопировать в буфер обмена:")},
        {w.gbConvert, "gbConvert", QStringLiteral(" Преобразования ")},
        {w.cbMail, "cbMail", QStringLiteral("Не позволять преобразовывать почтовые адреса в ссылки")},
        {w.cbLink, "cbLink", QStringLiteral("Не позволять преобразовывать ссылки в ссылки")},
        {w.cbHardSpace, "cbHardSpace",
         QStringLiteral("Пробелы в начале строки заменять на неразрывные пробелы")},
        {w.bnPaste, "bnPaste", QStringLiteral("Вст&авить")},
        {w.bnCopy, "bnCopy", QStringLiteral("&Копировать")},
        {w.bnExit, "bnExit", QStringLiteral("В&ыход")},
    };
    for (const TText &t : texts) {
      // Object names are part of the contract: switchesRecompute looks its check box up by name.
      QCOMPARE(t.widget->objectName(), QLatin1String(t.name));
      QString shown;
      // The caption sits in a different property for each widget kind; check boxes and push
      // buttons share QAbstractButton. A widget of another kind would leave shown empty and fail
      // the comparison.
      if (auto *l = qobject_cast<QLabel *>(t.widget)) shown = l->text();
      else if (auto *g = qobject_cast<QGroupBox *>(t.widget)) shown = g->title();
      else if (auto *b = qobject_cast<QAbstractButton *>(t.widget)) shown = b->text();
      QCOMPARE(shown, t.text);
    }
    QCOMPARE(w.bnExit->toolTip(), QStringLiteral("Завершить работу приложения"));
    QCOMPARE(w.bnCopy->toolTip(), QStringLiteral("Копировать результат в буфер обмена"));
    QCOMPARE(w.bnPaste->toolTip(),
             QStringLiteral("Вставить содержимое буфера обмена для конвертирования"));

    // The boxes are children of a group box with a bold font, and Qt passes fonts down to
    // children, so they stay regular only if their own weight is set.
    for (QCheckBox *box : {w.cbMail, w.cbLink, w.cbHardSpace}) {
      QVERIFY(box->isChecked());
      QCOMPARE(box->parentWidget(), w.gbConvert);
      QVERIFY2(!box->font().bold(), "switches keep the regular font, not the caption's");
    }
    QVERIFY(w.gbConvert->font().bold());
    QVERIFY(!w.meIn->isReadOnly());
    QVERIFY(w.meOut->isReadOnly());
    QCOMPARE(w.laIn->buddy(), w.meIn);
    QCOMPARE(w.laOut->buddy(), w.meOut);
    // As the default button, Copy is what Enter presses in a dialog when the focused widget
    // doesn't take the key; enterInsertsLineBreakWithoutPressingCopy covers the other side of
    // this.
    QVERIFY(w.bnCopy->isDefault());
    QVERIFY(!w.bnExit->isDefault());
    // Both panes wrap at their width and have a vertical scroll bar; Tab
    // moves the focus on rather than typing (see tabOrder).
    w.meIn->SetText(std::string(2000, 'w'));
    for (TTextView *pane : {static_cast<TTextView *>(w.meIn), static_cast<TTextView *>(w.meOut)}) {
      QCOMPARE(pane->font().pixelSize(), 11);
      QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
      QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      pane->ScrollRows(1);
      QCOMPARE(pane->TopPlace().line, 0);
      QVERIFY2(pane->TopPlace().byte > 0, "the long line wraps into rows");
    }
    w.meIn->SetText("");

    // The panes' font is one of the monospaced families asked for, which all
    // cover Cyrillic.
    const QString family = QFontInfo(w.meIn->font()).family();
    // QFontInfo reports the font actually found, not the one requested, so this fails on a machine
    // that has none of the three families.
    QVERIFY2(QStringList({"Courier New", "Liberation Mono", "DejaVu Sans Mono"}).contains(family),
             qPrintable(family));
    QVERIFY(QFontMetrics(w.meIn->font()).inFont(QChar(0x0416)));  // Ж
  }

  void tabOrder() {
    TfmMain w;
    const QList<QWidget *> expected = {w.meIn, w.meOut, w.cbMail, w.cbLink, w.cbHardSpace,
                                       w.bnPaste, w.bnCopy, w.bnExit};
    // Follows the focus chain as Tab would, passing over widgets that take no focus, such as
    // labels. Names are compared rather than pointers so that a failure tells which widget came
    // instead.
    QWidget *at = w.meIn;
    for (QWidget *next : expected.mid(1)) {
      at = at->nextInFocusChain();
      while (at->focusPolicy() == Qt::NoFocus) at = at->nextInFocusChain();
      QCOMPARE(at->objectName(), next->objectName());
    }
  }

  // Rectangles are relative to each widget's parent, so cbMail's are inside gbConvert. The second
  // row is 100 wider and 100 taller: meIn grows from 81 to 181 high, laOut moves from 113 to 213,
  // meOut stays 169 high, and Exit moves from 509 to 609.
  void geometry_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QList<QRect>>("expected");  // laIn meIn laOut meOut gbConvert bnPaste bnCopy bnExit cbMail
    QTest::newRow("as designed") << QSize(592, 436)
                                 << QList<QRect>{{8, 8, 576, 16},   {8, 24, 576, 81},  {8, 113, 576, 16},
                                                 {8, 129, 576, 169}, {8, 304, 576, 91}, {8, 403, 75, 25},
                                                 {88, 403, 75, 25}, {509, 403, 75, 25}, {16, 24, 544, 17}};
    // All extra height goes to the input pane; everything but the buttons
    // stretches with the width; Exit keeps to the right edge.
    QTest::newRow("larger") << QSize(692, 536)
                            << QList<QRect>{{8, 8, 676, 16},    {8, 24, 676, 181}, {8, 213, 676, 16},
                                            {8, 229, 676, 169}, {8, 404, 676, 91}, {8, 503, 75, 25},
                                            {88, 503, 75, 25},  {609, 503, 75, 25}, {16, 24, 644, 17}};
  }
  void geometry() {
    QFETCH(QSize, client);
    QFETCH(QList<QRect>, expected);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(client);
    // Must keep the order of the expected rectangles, since the two lists are matched by index.
    const QList<QWidget *> widgets = {w.laIn, w.meIn, w.laOut, w.meOut, w.gbConvert,
                                      w.bnPaste, w.bnCopy, w.bnExit, w.cbMail};
    for (int i = 0; i < widgets.size(); ++i) QCOMPARE(widgets[i]->geometry(), expected[i]);
  }

  // A dialog without a parent is centred on its screen by Qt itself.
  void centredWhenFirstShown() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint offset = w.frameGeometry().center() - w.screen()->availableGeometry().center();
    // Centres are whole pixels, so an odd difference in size can put them one pixel apart; the sum
    // over both axes may not exceed that.
    QVERIFY2(offset.manhattanLength() <= 1, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
  }

  void smallestSize() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(100, 100);
    // Qt raises the request to the minimum size. The minimum height equals the designed 436, so
    // the window can become narrower than designed but not lower.
    QCOMPARE(w.size(), QSize(462, 436));
    QCOMPARE(w.minimumSize(), QSize(462, 436));
  }

  void typingRecomputesOutput() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, QStringLiteral("  a<b & me@host http://x"));
    // Each leading space becomes &nbsp; while the inner ones stay, and @ and : become numeric
    // entities. This one-line input gains a closing CR LF that was never typed.
    QCOMPARE(w.meOut->Text(), std::string("&nbsp;&nbsp;a&lt;b &amp; me&#64;host http&#58;//x\r\n"));
    QTest::keyClick(w.meIn, Qt::Key_Backspace);
    QCOMPARE(w.meOut->Text(), Expected(w));
  }

  // Each input holds something for one switch only, so with that switch off the output is the
  // input with CR LF breaks. The one-line rows end in CR LF; the two-line row doesn't.
  void switchesRecompute_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("switchName");
    QTest::addColumn<QString>("unchecked");
    QTest::newRow("mail") << "a@b" << "cbMail" << "a@b\r\n";
    QTest::newRow("link") << "see HTTP://x" << "cbLink" << "see HTTP://x\r\n";
    QTest::newRow("hard space") << "  x\ny" << "cbHardSpace" << "  x\r\ny";
  }
  void switchesRecompute() {
    QFETCH(QString, input);
    QFETCH(QString, switchName);
    QFETCH(QString, unchecked);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->SetText(input.toStdString());
    auto *box = w.findChild<QCheckBox *>(switchName);
    QVERIFY(box);
    const std::string before = w.meOut->Text();
    QTest::mouseClick(box, Qt::LeftButton);  // a real click, not setChecked
    QVERIFY(!box->isChecked());
    QCOMPARE(Utf8(w.meOut->Text()), unchecked);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);  // and by key
    QVERIFY(box->isChecked());
    // Checking the box again must bring back exactly the output from before the click.
    QCOMPARE(w.meOut->Text(), before);
  }

  void setTextRule() {
    TInputPane memo;
    memo.resize(200, 60);
    QSignalSpy changes(&memo, &TInputPane::Change);

    memo.SetText("a\nb\rc\r\nd\n\re");
    QCOMPARE(changes.count(), 1);
    // LF followed by CR counts as two breaks, unlike CR LF, hence the empty line between d and e.
    QCOMPARE(memo.Text(), std::string("a\r\nb\r\nc\r\nd\r\n\r\ne"));

    // Equal after normalising: nothing happens, not even a notification.
    memo.SetText("a\r\nb\nc\rd\r\n\r\ne");
    QCOMPARE(changes.count(), 1);

    // A NUL ends the text; U+00A0 is kept, not turned into a space.
    memo.SetText(std::string("x\xC2\xA0y\0zzz", 8));
    // The explicit length of 8 is what carries the NUL and the z's into SetText; a plain literal
    // would stop at the NUL. The four bytes before it remain, including C2 A0, the UTF-8 form of
    // U+00A0.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(memo.Text(), std::string("x\xC2\xA0y"));

    // Shift+Enter makes a line break, as Enter does.
    memo.SetText("");
    QTest::keyClicks(&memo, QStringLiteral("p"));
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&memo, QStringLiteral("q"));
    QCOMPARE(memo.Text(), std::string("p\r\nq"));
  }

  void unchangedOutputKeepsScrollAndChangedGoesToStart() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    std::string lines;
    // The two leading spaces give cbHardSpace something to change, and the lack of "@" leaves
    // cbMail nothing.
    for (int i = 0; i < 300; ++i) lines += "  line " + std::to_string(i) + "\r\n";
    w.meIn->SetText(lines);
    QScrollBar *bar = w.meOut->verticalScrollBar();
    // Without room to scroll, the halfway position would be 0 and the later checks could not tell
    // keeping the place from jumping to the start.
    QVERIFY(bar->maximum() > 10);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    // Created after the text is set, so only changes caused by the switches are counted.
    QSignalSpy outChanges(w.meOut, &TOutputPane::Change);

    w.cbMail->click();  // no "@" in the input: the output stays as it is
    QCOMPARE(outChanges.count(), 0);
    QCOMPARE(bar->value(), scrolled);

    w.cbHardSpace->click();  // the output changes: view and caret to the start
    QCOMPARE(outChanges.count(), 1);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(w.meOut->Caret(), TPlace{});
  }

  void enterInsertsLineBreakWithoutPressingCopy() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy copyClicks(w.bnCopy, &QPushButton::clicked);
    w.meIn->setFocus();
    QTest::keyClicks(w.meIn, QStringLiteral("a"));
    QTest::keyClick(w.meIn, Qt::Key_Return);
    QTest::keyClicks(w.meIn, QStringLiteral("b"));
    QCOMPARE(w.meIn->Text(), std::string("a\r\nb"));
    QCOMPARE(copyClicks.count(), 0);
  }

  // Qt key codes for letters are those of the capitals, hence 0x042B for Ы, while the event's text
  // is the small letter. It is the mnemonic in Exit's caption, "В&ыход".
  void escapeAndAltYClose_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Alt+ы") << int(0x042B) << int(Qt::AltModifier);
  }
  void escapeAndAltYClose() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TfmMain w;
    w.show();
    // Shortcuts fire only in the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->setFocus();
    QSignalSpy exitClicks(w.bnExit, &QPushButton::clicked);
    test::PressKey(&w, Qt::Key(key), Qt::KeyboardModifiers(modifiers),
                   key == Qt::Key_Escape ? QStringLiteral("\x1b") : QStringLiteral("ы"));
    // Esc too must go through the Exit button: a dialog that merely closed itself would leave this
    // count at 0.
    QTRY_COMPARE(exitClicks.count(), 1);  // a mnemonic animates the press first
    QTRY_VERIFY(!w.isVisible());
  }

  void contextMenuIsRussian() {
    TfmMain w;
    // The caller owns the returned menu.
    std::unique_ptr<QMenu> menu(w.meIn->ContextMenu(QPoint()));
    QStringList texts;
    for (QAction *a : menu->actions())
      if (!a->isSeparator()) texts << a->text();
    // The substring test accepts captions with something added, such as a shortcut after the name.
    QVERIFY2(texts.contains(QStringLiteral("&Копировать")) || texts.join(' ').contains(QStringLiteral("Копировать")),
             qPrintable(texts.join(QStringLiteral(" | "))));
    QVERIFY2(!texts.join(' ').contains(QStringLiteral("Copy")), qPrintable(texts.join(' ')));
  }

  // Guarded must catch what the handler throws and show it in one box. Running out of memory gets
  // a fixed Russian text; a TFileError's own message is shown unchanged.
  void handlerErrorsGoToTheErrorBox() {
    TfmMain w;
    const auto seen = test::CaptureErrorBoxes([&] {
      Guarded(&w, [] { throw std::bad_alloc(); });
    });
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("Vellumo"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.text, QStringLiteral("Недостаточно памяти для выполнения операции."));

    const auto other = test::CaptureErrorBoxes([&] {
      Guarded(&w, [] { throw TFileError("Не удалось прочитать файл «x»: причина"); });
    });
    QCOMPARE(other.text, QStringLiteral("Не удалось прочитать файл «x»: причина"));
  }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in this .cpp rather
// than in a header.
VELLUMO_TEST_MAIN(TestMainWindow)
#include "tst_fmain.moc"
