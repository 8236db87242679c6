#pragma once
// The main window's requests for the chart windows: open or refresh the one window of each
// kind, then draw the system curve.
//
// The main window's chart seam calls, with its own readers as inputs:
//   const charts::InputsOf<TfmMain> in(window);
//   aerodynamic: charts::requestAeroChart(in, testNumber, drawCurve);
//   power:       charts::requestPowerChart(in, testNumber, drawCurve);
// "Показать график", "Показать мощность" and the grid's double click: testNumber and drawCurve
// true; Enter in the grid: both false.
#include "charts/chartinputs.h"

namespace charts {

class TfmGraf;
class TfmGrafPower;

// The one reference to each window; nullptr when there is none (never created, or closed).
TfmGraf* fmGraf();
TfmGrafPower* fmGrafPower();

// With testNumber, an empty № of the current row ends the request. An open window (it carries
// the open marker) is refreshed in place, not shown again nor raised, so the engineer's window
// arrangement stays; its failure goes to the error box and ends the request. Otherwise a new
// window is created (centred, or at 403, 141; its creation paints it) and shown modelessly.
// With drawCurve, the system curve is drawn on it.
void requestAeroChart(const ChartInputs& in, bool testNumber, bool drawCurve);
void requestPowerChart(const ChartInputs& in, bool testNumber, bool drawCurve);

} // namespace charts
