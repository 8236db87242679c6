/*
 * Computes and draws a parabola k·x² in pixel space. computeCurveK fits k so the curve passes
 * through the cross-hair crossing, and curveParamsFor pairs it with the frame's origin.
 * forEachCurvePixel turns some 10000 samples into pixel coordinates, which curvePixels collects
 * and both drawSystemCurve forms paint red.
 */
#include "charts/systemcurve.h"

#include "charts/chartframe.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdint>
#include <limits>

namespace charts {

double CurveFunc(double k, double x) {
    return k * x * x;
}

double computeCurveK(int curveX0, int curveY0, int vLineLeft, int hLineTop) {
    // The differences are taken in 64 bits because two ints far apart would overflow int. Example:
    // origin (50, 400) with lines at left 150 and top 200 gives d = 100, square 10000, rise 200
    // and k = 0.02.
    const std::int64_t d = static_cast<std::int64_t>(vLineLeft) - curveX0;
    const std::int64_t square = d * d;
    if (square == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const std::int64_t rise = static_cast<std::int64_t>(curveY0) - hLineTop;
    return static_cast<double>(rise) / static_cast<double>(square);
}

CurveParams curveParamsFor(const ChartFrame& f, int vLineLeft, int hLineTop) {
    CurveParams c;
    c.CurveX0 = f.CurveX0();
    c.CurveY0 = f.CurveY0();
    c.CurveK = computeCurveK(c.CurveX0, c.CurveY0, vLineLeft, hLineTop);
    return c;
}

namespace {

// The sample loop bound: 10000 iterations are expected; the cap only guards the loop.
constexpr int kMaxSamples = 10010;

template <typename F> void forEachSample(F&& f) {
    int n = 0;
    // x grows by repeated addition of 0.1, so it drifts from exact tenths; the count cap stops the
    // loop whatever the drift.
    for (double x = 0.0; x < 1000.0 && n < kMaxSamples; x += 0.1, ++n)
        f(x);
}

} // namespace

void forEachCurvePixel(const CurveParams& c, const std::function<void(int, int)>& f) {
    if (!std::isfinite(c.CurveK))
        return;
    double m = 0.0;
    bool first = true;
    // The first pass finds the least k·x² over the samples. That is 0 at x = 0 for k ≥ 0, and the
    // value at the last sample for a negative k.
    forEachSample([&](double x) {
        const double v = CurveFunc(c.CurveK, x);
        if (first || v < m)
            m = v;
        first = false;
    });
    // 64-bit sums: the rounded values are bounded by kPixelLimit, the origin by int.
    const std::int64_t base = static_cast<std::int64_t>(c.CurveY0) -
                              std::abs(static_cast<std::int64_t>(roundHalfEven(m)));
    forEachSample([&](double x) {
        const std::int64_t col = static_cast<std::int64_t>(c.CurveX0) + roundHalfEven(x);
        // With k = 0.02 and x = 100, col is CurveX0 + 100 and row is base - 200. For k ≥ 0 (base =
        // CurveY0) this is the cross-hair crossing of the example above.
        const std::int64_t row = base - roundHalfEven(CurveFunc(c.CurveK, x));
        // A pixel that no int can address lies outside every surface.
        if (col < std::numeric_limits<int>::min() || col > std::numeric_limits<int>::max() ||
            row < std::numeric_limits<int>::min() || row > std::numeric_limits<int>::max())
            return;
        f(static_cast<int>(col), static_cast<int>(row));
    });
}

std::vector<QPoint> curvePixels(const CurveParams& c) {
    std::vector<QPoint> out;
    out.reserve(10000);
    forEachCurvePixel(c, [&](int col, int row) { out.emplace_back(col, row); });
    return out;
}

void drawSystemCurve(QImage& image, const CurveParams& c) {
    const QColor red(255, 0, 0);
    const QRect bounds = image.rect();
    forEachCurvePixel(c, [&](int col, int row) {
        if (bounds.contains(col, row))
            image.setPixelColor(col, row, red);
    });
}

void drawSystemCurve(QPainter& painter, const CurveParams& c) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Source mode writes the red pixel over what lies below instead of blending it; save and
    // restore keep the caller's painter state.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(QPen(QColor(255, 0, 0), 0));
    forEachCurvePixel(c, [&](int col, int row) { painter.drawPoint(col, row); });
    painter.restore();
}

} // namespace charts
