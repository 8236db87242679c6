#pragma once
// A small note over a window while the program is busy in one long synchronous step that the
// user should know about (Wine preparing itself at the first calculation). It paints at once,
// without letting the user act on the windows meanwhile.
#include <QString>

class QWidget;

namespace ui {

// Shows the note (replacing the text of one already shown) or hides it.
void showBusyNote(QWidget* parent, const QString& text, bool shown);

} // namespace ui
