#pragma once
#include "base/error.h"
// The content of the two chart windows without the windows: their image controls as layers
// (position, size, visibility, picture or red fill), what GrafPaint does to them, the system
// curve parameters of each chart kind, and the painting of the whole image area. The windows
// show these layers; `vdy-cli chart` paints them into an image with the same code.
#include "charts/chartinputs.h"
#include "charts/chartlayer.h"
#include "charts/systemcurve.h"

#include <QRect>
#include <optional>
#include <stdexcept>

class QPainter;
class QImage;

namespace db {
class TDM;
}

namespace charts {

// A failure of a chart request with the text to show (the conversion of an input that is not
// a whole number, a missing data module).
class ChartError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// The conversion of an edit's text to a whole number: optional leading blanks, an optional
// sign and decimal digits, within 32 bits. Anything else (an empty text, letters, a fraction)
// throws ChartError naming the text.
int toWholeNumber(const QString& text);

// The system curve parameters of each chart kind, for the whole run (0 until first set).
CurveParams& aeroCurveParams();
CurveParams& powerCurveParams();
// Back to 0, as at the start of a run (tests and tools).
void resetCurveParams();

// The aerodynamic chart's image area: Img_Graf, Image2, Image3, Image4, img_Pict, bottom to top.
class AeroChart {
public:
    static constexpr int kAreaWidth = 998, kAreaHeight = 670;
    // The window's client area shows one row less of it.
    static constexpr int kClientWidth = 998, kClientHeight = 669;
    AeroChart(); // start positions; the built-in frame-A background

    ChartLayer Img_Graf, Image2, Image3, Image4, img_Pict;

    // Rebuilds the chart for the current row. Throws ChartError for an input that is not a
    // whole number and db::DbError for a failing catalogue query; what was set before stays.
    void GrafPaint(db::TDM& dm, const ChartInputs& in);
    // The layers in stacking order.
    void paint(QPainter& p) const;

private:
    void setMarkerLeft(int v) { Image2.rect.moveLeft(v); }
    void setMarkerTop(int v) { Image2.rect.moveTop(v); }
    void setVLineLeft(int v) { Image4.rect.moveLeft(v); }
    void setHLineTop(int v) { Image3.rect.moveTop(v); }
};

// The power chart's image area: Img_Graf, Img_point, img_Gor, img_Vert, bottom to top.
class PowerChart {
public:
    static constexpr int kAreaWidth = 560, kAreaHeight = 700;
    static constexpr int kClientWidth = 560, kClientHeight = 700;
    PowerChart(); // start positions; the built-in sample power chart

    ChartLayer Img_Graf, Img_point, img_Gor, img_Vert;

    void GrafPaint(db::TDM& dm, const ChartInputs& in); // as AeroChart::GrafPaint
    void paint(QPainter& p) const;
};

// A whole image of the given size: the form's colour, the chart's layers, and the system curve
// of `curve` when given, on top of everything, as the window shows it after a request.
QImage renderChart(const AeroChart& c, QSize size, const std::optional<CurveParams>& curve);
QImage renderChart(const PowerChart& c, QSize size, const std::optional<CurveParams>& curve);

} // namespace charts
