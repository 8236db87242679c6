#pragma once
// The chart pictures of the catalogue, drawn as placeable metafiles in the exact frames of the
// chart windows (frames.h). Backgrounds carry the axes, scales and grid; curve pictures carry
// only their curves, so they can be laid over a background.
#include "catalog/frames.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <vector>

namespace catalog {

inline const QColor kCatalogueGreen{132, 194, 37};
inline const QColor kCompetitorBlue{0, 124, 195};

// One characteristic at a fixed speed: flow (m3/h), pressure (Pa), shaft power (kW).
struct SpeedCurve {
    int speed = 0;
    bool main = false; // the fan's own speed, drawn bold; others thin
    std::vector<double> flow, pressure, power;
};

// Background of an aerodynamic chart: flow axis, the 20, 400 and 600 C pressure scales side
// by side at the left, grid and labels. With the legend, the analog window's variant.
QByteArray aeroBackground(const AeroFrame& frame, bool withAnalogLegend = false);

// A fan's curves over the frame, in one colour, transparent elsewhere. Each curve is labelled
// with its speed; parts outside the plot are cut off at its edges.
QByteArray aeroCurves(const AeroFrame& frame, const std::vector<SpeedCurve>& curves, QColor colour);

// A complete power chart: flow 0..S, pressure 0..3000 Pa at the left, shaft power in kW at
// the right, the pressure curves and the main speed's power curve, and the motor's power.
struct PowerChart {
    int fullScale = 0; // S, m3/h
    QString title;     // the fan's name; empty for the blank sample
    std::vector<SpeedCurve> curves;
    double motorPower = 0; // kW; 0 draws no motor line
    double powerFull = 0;  // kW at 3000 Pa's row; 0 chooses it from the curves and the motor
};
QByteArray powerChart(const PowerChart& chart);

// What a power chart draws inside its plot, in the window's pixels: the curve lines, and the
// labels placed clear of every line and of each other.
struct PlotLine {
    QPolygonF points;
    QColor colour;
    int widthPx = 1;
    int style = 0; // the pen style: 0 solid, 2 dotted
};
struct PlotLabel {
    QString text;
    QPointF at; // top left, top centre or top right by `align`
    int sizePx = 11;
    QColor colour;
    int align = 0; // 0 left, 1 centre, 2 right
    bool bold = false;
    QRectF box; // what the text covers
};
struct PowerPlot {
    QRectF plot; // inside the axes
    std::vector<PlotLine> lines;
    std::vector<PlotLabel> labels;
};
PowerPlot powerPlot(const PowerChart& chart);

// The analog window's legend: 813 x 52, 24 bits, white ground.
QImage analogLegendBitmap();

// Pixel position (continuous) of a flow and a pressure in a frame as its window shows it.
double aeroX(const AeroFrame& f, double flow);
double aeroY(const AeroFrame& f, double pressure);
double powerX(int fullScale, double flow);
double powerY(double pressure);

} // namespace catalog
