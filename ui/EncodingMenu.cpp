/*
 * Builds the encoding submenu and keeps it in step with the loaded file. Choosing an entry only
 * emits Chosen; the reading happens elsewhere, and Loaded then reports the encoding found, which
 * sets the check mark. m_file and m_busy together decide whether the whole menu is enabled.
 */
#include "EncodingMenu.h"

#include "Actions.h"
#include "Application.h"
#include "Files.h"

#include <QActionGroup>
#include <QMenu>

namespace vellumo {

namespace {
std::size_t IndexOf(TEncodingChoice choice) { return static_cast<std::size_t>(choice); }
}  // namespace

TEncodingMenu::TEncodingMenu(QWidget *window) : QObject(window) {
  m_action = new TAction(QStringLiteral("Кодировка"),
                         QStringLiteral("Прочитать загруженный файл заново в другой кодировке"), QKeySequence(),
                         this);
  m_action->setObjectName(QStringLiteral("acEncoding"));
  m_menu = new QMenu(window);
  m_menu->setObjectName(QStringLiteral("pmEncoding"));
  m_action->setMenu(m_menu);
  auto *group = new QActionGroup(this);
  group->setExclusive(true);
  const struct {
    TEncodingChoice choice;
    const char *caption;
    const char *name;
  } entries[] = {{TEncodingChoice::Utf8, "UTF-8", "acEncodingUtf8"},
                 {TEncodingChoice::Windows1251, "Windows-1251", "acEncodingWindows1251"},
                 {TEncodingChoice::Utf16, "UTF-16", "acEncodingUtf16"},
                 {TEncodingChoice::Auto, "Автоматически", "acEncodingAuto"}};
  for (const auto &e : entries) {
    if (e.choice == TEncodingChoice::Auto) m_menu->addSeparator();
    QAction *entry = m_menu->addAction(QString::fromUtf8(e.caption));
    entry->setObjectName(QLatin1String(e.name));
    // Auto stays out of the exclusive group, so picking it leaves the current check mark alone.
    if (e.choice != TEncodingChoice::Auto) {
      entry->setCheckable(true);
      group->addAction(entry);
    }
    connect(entry, &QAction::triggered, this, [this, choice = e.choice] {
      // Tested again here because Update greys only the parent action, not the entries themselves.
      if (m_file && !m_busy) Q_EMIT Chosen(choice);
    });
    m_entries[IndexOf(e.choice)] = entry;
  }
  // Lets the command's own update pass recompute the enabled state from the same two fields.
  m_action->OnUpdate = [this] { Update(); };
  Update();
}

QAction *TEncodingMenu::Entry(TEncodingChoice choice) const { return m_entries[IndexOf(choice)]; }

void TEncodingMenu::Loaded(const std::filesystem::path &file, TEncoding encoding) {
  m_file = file;
  const TEncodingChoice choice = encoding == TEncoding::Utf8          ? TEncodingChoice::Utf8
                                 : encoding == TEncoding::Windows1251 ? TEncodingChoice::Windows1251
                                                                      : TEncodingChoice::Utf16;
  // The exclusive group unchecks the previous entry. setChecked does not emit triggered, so this
  // does not ask for another read.
  Entry(choice)->setChecked(true);
  Update();
}

void TEncodingMenu::SetBusy(bool busy) {
  m_busy = busy;
  Update();
}

void TEncodingMenu::Update() { m_action->setEnabled(m_file.has_value() && !m_busy); }

}  // namespace vellumo
