// The application object and what every handler needs from it: the error
// box, the guard that keeps an exception inside a handler, Qt's Russian
// stock texts, and the window's and panes' fonts.
#pragma once

#include <QApplication>
#include <QFont>

#include <stdexcept>

namespace vellumo {

// The application object: title, version, Russian stock texts, and a backstop
// that logs an exception which escaped every handler instead of ending the run.
class TApplication : public QApplication {
 public:
  TApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

// Qt's own Russian translations, whatever the user's locale, so that stock
// texts (the panes' context menu, the error box's button) match the window.
void LoadRussianTranslations(QCoreApplication &app);

// Shows the error box: error icon, the application title, the message.
void ShowError(QWidget *parent, const QString &message);

// The message the error box shows for the exception in flight.
QString DescribeCurrentException();

// Runs a handler's body; an exception never leaves it: it is shown in the
// error box, and the program goes on.
template <class F>
void Guarded(QWidget *parent, F &&body) {
  try {
    body();
  } catch (...) {
    ShowError(parent, DescribeCurrentException());
  }
}

// The window's font and the panes' font, 11 pixels high, in the first family
// of the list that this machine has (all of them cover Cyrillic).
QFont WindowFont();
QFont PaneFont();

}  // namespace vellumo
