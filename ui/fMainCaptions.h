// Captions of the window's input pane shared by the files of TfmMain.
#pragma once

#include <QString>

namespace vellumo {

// While a paste reads the clipboard or puts a long text in.
inline const QString kPastingCaption = QStringLiteral("Вставка…");

}  // namespace vellumo
