#include "Application.h"

#include "Files.h"
#include "TextAccessible.h"
#include "vellumo_version.h"

#include <QAccessible>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <QtDebug>

#include <new>

namespace vellumo {

// --- application ------------------------------------------------------------

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("vellumo"));
  setApplicationDisplayName(QStringLiteral("Vellumo"));
  setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
  setDesktopFileName(QStringLiteral(VELLUMO_APP_ID));
  LoadRussianTranslations(*this);
  // The text panes are our own widgets: a screen reader reads them through this.
  QAccessible::installFactory(TextAccessibleFactory);
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
  // Handlers catch their own errors (Guarded); this only keeps an error from
  // somewhere else from ending the program.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    qCritical("Vellumo: %s", qUtf8Printable(DescribeCurrentException()));
    return false;
  }
}

void LoadRussianTranslations(QCoreApplication &app) {
  auto *translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qtbase_ru"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

// --- errors -----------------------------------------------------------------

void ShowError(QWidget *parent, const QString &message) {
  // A window not shown yet (an error while it is created) would put the box
  // in a corner of the screen; without a parent it is centred.
  if (parent != nullptr && !parent->isVisible()) parent = nullptr;
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}

QString DescribeCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    return QStringLiteral("Недостаточно памяти для выполнения операции.");
  } catch (const TFileError &e) {
    return QString::fromUtf8(e.what());
  } catch (const std::exception &e) {
    return QStringLiteral("Ошибка: %1").arg(QString::fromUtf8(e.what()));
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка.");
  }
}

// --- fonts ------------------------------------------------------------------

namespace {
QFont PixelFont(const QStringList &families, QFont::StyleHint hint) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setPixelSize(11);
  return font;
}
}  // namespace

QFont WindowFont() {
  return PixelFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans")},
                   QFont::SansSerif);
}

QFont PaneFont() {
  return PixelFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("DejaVu Sans Mono")},
                   QFont::Monospace);
}

}  // namespace vellumo
