#pragma once
// Where a window opens on the screen.
class QWidget;

namespace ui {

// Centres the whole window, frame included, on the primary screen's free area now and once
// more when it is first shown, when the window manager has given it its frame.
void centreOnScreen(QWidget* window);

} // namespace ui
