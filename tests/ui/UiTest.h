// Shared pieces of the window tests.
#pragma once

#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "FileLoader.h"
#include "Files.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace vellumo::test {

// What an error box showed while `action` ran; every box is closed at once,
// after `onBox` (if given) has looked at the world as the box shows.
struct TErrorBoxes {
  int count = 0;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QPoint offCentre;  // from the centre of the screen
};

inline TErrorBoxes CaptureErrorBoxes(const std::function<void()> &action,
                                     const std::function<void()> &onBox = {}) {
  TErrorBoxes seen;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&seen, &onBox] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      if (onBox) onBox();
      ++seen.count;
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.icon = box->icon();
      seen.offCentre = box->frameGeometry().center() - box->screen()->availableGeometry().center();
      box->done(QMessageBox::Ok);
    }
  });
  poll.start();
  action();
  poll.stop();
  return seen;
}

inline QString Utf8(const std::string &s) { return QString::fromStdString(s); }

// The whole of a file's bytes; empty if it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Presses and releases a key on the window, through the same road as a real
// key (shortcuts first, then the focused widget). `text` is what the key
// types: none for Ctrl and Alt combinations, as on a real keyboard.
inline void PressKey(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers,
                     const QString &text = {}) {
  QTest::sendKeyEvent(QTest::Press, window->windowHandle(), key, text, modifiers);
  QTest::sendKeyEvent(QTest::Release, window->windowHandle(), key, text, modifiers);
}

}  // namespace vellumo::test

// The real application object, so that the tests see the same title and the
// same Russian stock texts as the program.
#define VELLUMO_TEST_MAIN(TestClass)               \
  int main(int argc, char **argv) {                \
    vellumo::TApplication app(argc, argv);         \
    TestClass test;                                \
    return QTest::qExec(&test, argc, argv);        \
  }
