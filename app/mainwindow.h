#pragma once
#include <QWidget>

namespace app {

// The main window fmMain with its work wired in: the calculation behind "Рассчитать" and
// the chart windows behind the chart buttons and the grid, the analog window behind
// "Подбор аналогов".
QWidget* createMainWindow();

} // namespace app
