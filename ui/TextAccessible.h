// What a screen reader reads of a text pane: its text, caret and
// selection (QAccessibleTextInterface), and for the input pane the edits
// it may make (QAccessibleEditableTextInterface). Offsets are UTF-16 units
// of the text with LF breaks, as Qt's own text panes count them.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace vellumo {

// Makes the interface for a text view; installed once by the application.
QAccessibleInterface *TextAccessibleFactory(const QString &className, QObject *object);

}  // namespace vellumo
