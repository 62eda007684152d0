// Telling the user that a NUL cut a loaded file or a paste short.
#pragma once

class QString;
class QWidget;

namespace vellumo {

// Shows `message` in a box of the window's own that neither waits for an
// answer nor takes the focus: the text before the NUL is in and can be
// worked on at once, and a script driving the window is not held up. One
// box for each window (object name "mbNulCut"); a later cut replaces its
// text.
void TellNulCut(QWidget *window, const QString &message);

}  // namespace vellumo
