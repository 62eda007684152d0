#include "Platform.h"

#include "TextCodec.h"
#include "vellumo_version.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTranslator>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumo {

// --- application ------------------------------------------------------------

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("vellumo"));
  setApplicationDisplayName(QStringLiteral("Vellumo"));
  setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
  setDesktopFileName(QStringLiteral(VELLUMO_APP_ID));
  LoadRussianTranslations(*this);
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

// --- text pane --------------------------------------------------------------

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!m_replacing) Q_EMIT Change();
  });
}

std::string TMemo::Text() const {
  QString raw = document()->toRawText();
  // Blocks are separated by U+2029; Shift+Enter puts U+2028 inside a block.
  // Both are line breaks to the user.
  raw.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
  raw.replace(QChar::LineSeparator, QLatin1String("\r\n"));
  return raw.toStdString();
}

void TMemo::SetText(std::string_view utf8, bool undoable) {
  const std::string normalized = NormalizeLineBreaks(UpToNul(utf8));
  if (normalized == Text()) return;

  const QString text = QString::fromStdString(normalized);
  {
    m_replacing = true;
    struct TReset {
      bool &flag;
      ~TReset() { flag = false; }
    } reset{m_replacing};
    if (undoable) {
      QTextCursor cursor(document());
      cursor.beginEditBlock();
      cursor.select(QTextCursor::Document);
      cursor.insertText(text);
      cursor.endEditBlock();
    } else {
      setPlainText(text);
    }
  }
  moveCursor(QTextCursor::Start);
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  Q_EMIT Change();
}

// --- commands ---------------------------------------------------------------

TAction::TAction(const QString &caption, const QString &hint, const QKeySequence &shortcut,
                 QObject *parent)
    : QAction(caption, parent) {
  setToolTip(hint);
  setShortcut(shortcut);
  setShortcutContext(Qt::WindowShortcut);
  connect(this, &QAction::triggered, this, [this] {
    Update();
    if (isEnabled() && OnExecute) OnExecute();
  });
}

void TAction::Update() {
  if (OnUpdate) OnUpdate();
}

void TAction::ShowOn(QPushButton *button) {
  auto sync = [this, button] {
    button->setText(text());
    button->setToolTip(toolTip());
    button->setEnabled(isEnabled());
  };
  sync();
  connect(this, &QAction::changed, button, sync);
  connect(button, &QPushButton::clicked, this, &QAction::trigger);
}

void TActionList::UpdateAll() {
  for (TAction *action : m_actions) action->Update();
}

// --- anchored placement -----------------------------------------------------

TAnchors::TAnchors(QWidget *parent, QSize designSize)
    : QObject(parent), m_parent(parent), m_design(designSize) {
  parent->installEventFilter(this);
}

void TAnchors::Place(QWidget *child, QRect designRect, unsigned anchors) {
  m_placements.push_back({child, designRect, anchors});
  Apply(m_placements.back());
}

bool TAnchors::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_parent && event->type() == QEvent::Resize)
    for (const TPlacement &p : m_placements) Apply(p);
  return QObject::eventFilter(watched, event);
}

void TAnchors::Apply(const TPlacement &p) const {
  const int dw = m_parent->width() - m_design.width();
  const int dh = m_parent->height() - m_design.height();
  QRect r = p.design;
  // Anchored to both opposite edges: stretch; only to the far edge: move.
  if (p.anchors & akRight) {
    if (p.anchors & akLeft) r.setWidth(std::max(0, r.width() + dw));
    else r.moveLeft(r.left() + dw);
  }
  if (p.anchors & akBottom) {
    if (p.anchors & akTop) r.setHeight(std::max(0, r.height() + dh));
    else r.moveTop(r.top() + dh);
  }
  p.child->setGeometry(r);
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

// --- files ------------------------------------------------------------------

namespace {

[[noreturn]] void ThrowFileError(const std::filesystem::path &path, int error) {
  const QString message = QStringLiteral("Не удалось прочитать файл «%1»: %2")
                              .arg(QString::fromStdString(path.string()),
                                   QString::fromLocal8Bit(std::strerror(error)));
  throw TFileError(message.toStdString());
}

class TFd {
 public:
  explicit TFd(int fd) : m_fd(fd) {}
  ~TFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path &path) {
  // Only a regular file counts. Opening a FIFO or a device could block or have
  // side effects, so look before opening, and check the opened file again in
  // case the name was swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError(path, errno);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) ThrowFileError(path, errno);
  if (::fstat(fd.get(), &st) != 0) ThrowFileError(path, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  // Read to the end rather than trusting the size: the file may change while
  // it is read.
  std::string content;
  content.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2 + 4096);
    const ssize_t got = ::read(fd.get(), content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path, errno);
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  content.resize(used);
  return content;
}

}  // namespace vellumo
