#pragma once
// The system curve: a pressure proportional to the square of the flow, drawn in pixel space
// from the curve origin through the crossing of the cross-hair lines.
#include <QPoint>
#include <functional>
#include <vector>

class QImage;
class QPainter;

namespace charts {

// One set per chart kind; all 0 until a chart first sets them.
struct CurveParams {
    int CurveX0 = 0;
    int CurveY0 = 0;
    double CurveK = 0.0;
};

double CurveFunc(double k, double x);

// (CurveY0 - T) / (L - CurveX0)^2 with T the horizontal line's top and L the vertical line's
// left; the square is a whole number, the quotient a double. A divisor of 0, which only a
// negative flow can produce (the vertical line on the curve origin column), has no curve
// through the duty point: the result is NaN, and a NaN or infinite CurveK draws nothing.
double computeCurveK(int curveX0, int curveY0, int vLineLeft, int hLineTop);

// The parameters after a frame has been applied in full.
struct ChartFrame;
CurveParams curveParamsFor(const ChartFrame& f, int vLineLeft, int hLineTop);

// The red pixels of the curve, in order: samples x = 0, 0.1, 0.2 ... (0.1 added after each)
// while x < 1000; m = the least CurveFunc(k, x); base = CurveY0 - |R(m)|; pixel
// (CurveX0 + R(x), base - R(CurveFunc(k, x))). R is roundHalfEven.
void forEachCurvePixel(const CurveParams& c, const std::function<void(int column, int row)>& f);
std::vector<QPoint> curvePixels(const CurveParams& c);

// Sets those pixels to pure red (255, 0, 0); pixels outside the surface fall away. The painter
// form draws in the painter's coordinates, unantialiased, replacing what lies beneath.
void drawSystemCurve(QImage& image, const CurveParams& c);
void drawSystemCurve(QPainter& painter, const CurveParams& c);

} // namespace charts
