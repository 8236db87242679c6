#pragma once
// The main window's side of projects: "Добавить в проект" (Ctrl+D) and "Проект…"
// (Ctrl+Shift+D) in the result grid's context menu, the one "Проект" window beside the main
// window, and the duty point of a position put back into the main window.
#include "project/project.h"

#include <optional>

namespace selection {
class TfmMain;
}

namespace project {

class TfmProject;

// The main window's current result row as a position: its duty point, series, criterion and
// deviation as the calculation read them, and the row's fan. Nothing without a row. Throws
// ProjectError when the duty point, series or deviation was changed since the last
// calculation, whose rows the grid still shows.
std::optional<Position> positionFromMainWindow(selection::TfmMain& w);

// Adds the grid's commands and wires the project window to the main window; call it once the
// main window's calculation seam is set, which it notes the typed point of.
void installProjectActions(selection::TfmMain& w);

// The project window of the main window, created (with the user's last project, when there
// is one) under the main window and shown on first use.
TfmProject* showProjectWindow(selection::TfmMain& w);

// Puts a position's duty point, series, criterion and deviation into the main window and
// recalculates there.
void recallPosition(selection::TfmMain& w, const Position& p);

} // namespace project
