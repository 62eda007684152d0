// The input pane's "Кодировка" entry: which encoding the loaded file was read
// in, and a way to read it again in another.
#pragma once

#include <QObject>

#include <filesystem>
#include <optional>

#include "InputReader.h"

class QAction;
class QMenu;
class QWidget;

namespace vellumo {

class TAction;

// "UTF-8", "Windows-1251" and "UTF-16" are checked by what the last loaded
// file was read in (UTF-16 in either byte order); "Автоматически" reads it
// again by the rule and is never checked itself, since the rule always ends
// in one of the three. Greyed until a file is loaded and while a load or
// other long work is under way.
class TEncodingMenu : public QObject {
  Q_OBJECT
 public:
  explicit TEncodingMenu(QWidget *window);

  // The entry for the pane's context menu; its submenu holds the choices.
  TAction *Action() const { return m_action; }
  QAction *Entry(TEncodingChoice choice) const;

  // A file was read in `encoding`: that one is checked, the entry enabled.
  void Loaded(const std::filesystem::path &file, TEncoding encoding);
  const std::optional<std::filesystem::path> &File() const { return m_file; }
  void SetBusy(bool busy);

 Q_SIGNALS:
  // The user asks for File() to be read again in `choice`.
  void Chosen(vellumo::TEncodingChoice choice);

 private:
  void Update();

  TAction *m_action;
  QMenu *m_menu;
  QAction *m_entries[4] = {};  // by TEncodingChoice
  std::optional<std::filesystem::path> m_file;
  bool m_busy = false;
};

}  // namespace vellumo
