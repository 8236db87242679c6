/*
 * Draws the catalogue's chart pictures with Canvas: the aerodynamic frame background and its speed
 * curves as two layers on the same box and view, the power chart, and a raster copy of the analog
 * window's legend. Every drawing routine maps flow and pressure through aeroX/aeroY or
 * powerX/powerY, so grid, scales and curves land on the same pixels. Curves are cut to the plot
 * rectangle by clip before they are drawn. powerChart draws the frame, grid and scales itself,
 * then asks powerPlot for the clipped lines and placed labels. powerAtTop gives the power scale's
 * top, which both the right-hand labels and the power curve's mapping use.
 */
#include "catalog/charts.h"
#include "catalog/canvas.h"
#include "zrv/fanmodel.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace catalog {
namespace {

// Major grey marks the labelled grid lines and minor grey the midway ones; kPowerColour is shared
// by the power curve, the motor line and the right-hand power scale labels.
const QColor kBlack(0, 0, 0);
const QColor kGridMajor(165, 165, 165);
const QColor kGridMinor(222, 222, 222);
const QColor kWhite(255, 255, 255);
const QColor kPowerColour(214, 110, 0);
const QColor kSpeedLabelColour(90, 130, 20);

QString number(double v) {
    QString s = QString::number(std::round(v * 1000) / 1000, 'g', 6);
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

// Cuts a polyline to a rectangle; returns the pieces that lie inside.
std::vector<QPolygonF> clip(const QPolygonF& line, const QRectF& r) {
    // Clips each segment on its own by the parametric method: t0 and t1 bound the visible part.
    // Visible segments that meet join into one piece. Example: (0,5)-(20,5) against x 0..10 gives
    // t0 0 and t1 0.5, so the piece ends at (10,5).
    std::vector<QPolygonF> out;
    QPolygonF cur;
    auto flush = [&] {
        if (cur.size() >= 2)
            out.push_back(cur);
        cur.clear();
    };
    for (int i = 0; i + 1 < line.size(); ++i) {
        const QPointF a = line[i], b = line[i + 1];
        double t0 = 0, t1 = 1;
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(),
                             r.bottom() - a.y()};
        bool visible = true;
        for (int k = 0; k < 4 && visible; ++k) {
            // A segment parallel to this edge is kept only when its start lies on the inner side
            // of the edge.
            if (p[k] == 0) {
                visible = q[k] >= 0;
            } else {
                const double t = q[k] / p[k];
                if (p[k] < 0)
                    t0 = std::max(t0, t);
                else
                    t1 = std::min(t1, t);
                visible = t0 <= t1;
            }
        }
        if (!visible) {
            flush();
            continue;
        }
        const QPointF s(a.x() + t0 * dx, a.y() + t0 * dy), e(a.x() + t1 * dx, a.y() + t1 * dy);
        // The segment entered through an edge, or nothing is open yet, so a new piece starts at
        // the entry point.
        if (cur.isEmpty() || t0 > 0)
            flush(), cur.append(s);
        cur.append(e);
        // The segment leaves through an edge, so the next visible segment must start a separate
        // piece.
        if (t1 < 1)
            flush();
    }
    // A piece of fewer than two points is dropped here too; a line of fewer than two points yields
    // no pieces.
    flush();
    return out;
}

// A step of 1, 2, 2.5 or 5 times a power of ten, at least v.
double niceStep(double v) {
    // Zero, negative and NaN all give 1.
    if (!(v > 0))
        return 1;
    // e is the power of ten at or below v. For v 0.3375, e is 0.1: 0.1, 0.2 and 0.25 are too
    // small, so 0.5 is returned. The 1e-9 slack lets an exact 2.5 return itself despite rounding.
    const double e = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * e >= v * (1 - 1e-9))
            return m * e;
    return 10 * e;
}

// The power at the top of the power scale (the row of 3000 Pa), kW.
double powerAtTop(const PowerChart& pc) {
    // Starting from the motor power keeps the motor line under the top. The maximum is taken over
    // main curves only.
    double nMax = pc.motorPower;
    for (const SpeedCurve& sc : pc.curves)
        if (sc.main)
            for (double n : sc.power)
                nMax = std::max(nMax, n);
    // A positive powerFull wins. Otherwise the top is six nice steps over 105% of the maximum: a
    // maximum of 7.5 kW gives niceStep(1.3125) = 2, so the top is 12 kW. The 0.1 floor keeps the
    // top positive when every power is zero.
    return pc.powerFull > 0 ? pc.powerFull : 6 * niceStep(std::max(nMax, 0.1) * 1.05 / 6.0);
}

// True when a line of the plot passes through the box, or closer to it than its half width.
bool crosses(const PlotLine& line, const QRectF& box) {
    // The box grows by half the line width plus one pixel, so a label cannot touch a thick line's
    // edge.
    const double m = line.widthPx / 2.0 + 1;
    return !clip(line.points, box.adjusted(-m, -m, m, m)).empty();
}

// Puts a label at the first of its candidate offsets from `anchor` where it lies inside the
// plot, clear of every line and of the labels placed before it; at the first offset when
// there is no such place (the chart's test then names it).
void place(PowerPlot& plot, PlotLabel label, QPointF anchor, const std::vector<QPointF>& offsets) {
    // A label must stay 4 pixels inside the plot rectangle.
    const QRectF inside = plot.plot.adjusted(4, 4, -4, -4);
    auto boxAt = [&](QPointF at) {
        return Canvas::textBox(at.x(), at.y(), label.text, label.sizePx, label.align, label.bold);
    };
    auto clear = [&](const QRectF& box) {
        if (!inside.contains(box))
            return false;
        for (const PlotLine& l : plot.lines)
            if (crosses(l, box))
                return false;
        for (const PlotLabel& other : plot.labels)
            if (other.box.adjusted(-2, -2, 2, 2).intersects(box))
                return false;
        return true;
    };
    label.at = anchor + offsets.front();
    for (const QPointF& d : offsets) {
        if (clear(boxAt(anchor + d))) {
            label.at = anchor + d;
            break;
        }
    }
    // The box is stored for the final position so that labels placed later avoid it.
    label.box = boxAt(label.at);
    plot.labels.push_back(std::move(label));
}

// Every x is paired with every y, x in the outer loop: ({5,20},{-16,-30}) gives (5,-16), (5,-30),
// (20,-16), (20,-30). So all heights are tried at one distance before moving further along.
std::vector<QPointF> offsetsOf(std::initializer_list<double> xs, std::initializer_list<double> ys) {
    std::vector<QPointF> out;
    for (double x : xs)
        for (double y : ys)
            out.emplace_back(x, y);
    return out;
}

} // namespace

// The +1 puts zero flow on the middle of the 2-pixel axis that aeroBackground fills from xL.
double aeroX(const AeroFrame& f, double flow) {
    return f.xL + 1 + flow * f.wx / f.qFull;
}
double aeroY(const AeroFrame& f, double pressure) {
    // Pressure grows upward while pixel rows grow downward, hence the minus.
    return f.yL + 1 - pressure * f.hy / f.pFull;
}
double powerX(int s, double flow) {
    // The flow scale comes from the chart's own full scale s, not from the frame; the +1.5 centres
    // zero on the 3-pixel axis.
    return kPowerFrame.xL + 1.5 + flow * kPowerFrame.wx / s;
}
double powerY(double pressure) {
    return kPowerFrame.yL + 1.5 - pressure * kPowerFrame.hy / kPowerFrame.pFull;
}

const AeroFrame* frameFor(int grafType, bool thirdSeries) {
    // Type 1 draws on frame B for the third series and on frame A otherwise. Type 2 always draws
    // on frame C. Any other type has no aero frame and gets null.
    if (grafType == 1)
        return thirdSeries ? &kFrameB : &kFrameA;
    if (grafType == 2)
        return &kFrameC;
    return nullptr;
}

// Looks the full-scale flow up by the number n in the table of its series; a number outside every
// span gives nullopt. Example: first series, n 10 lies in 8–11, so 16000.
std::optional<int> powerFullScale(bool third, int n) {
    struct Span {
        int from, to, s;
    };
    static const Span first[] = {{1, 3, 10000},   {4, 7, 12000},   {8, 11, 16000},  {12, 17, 25000},
                                 {18, 21, 30000}, {22, 26, 40000}, {27, 31, 50000}, {32, 37, 60000},
                                 {38, 41, 80000}, {42, 45, 120000}};
    static const Span tn[] = {{1, 1, 4000},    {2, 2, 5000},    {3, 4, 6000},    {5, 6, 25000},
                              {7, 8, 12000},   {9, 10, 16000},  {11, 14, 25000}, {15, 16, 30000},
                              {18, 20, 40000}, {21, 23, 50000}, {24, 26, 60000}, {27, 28, 80000},
                              {29, 30, 120000}};
    if (third) {
        for (const Span& s : tn)
            if (n >= s.from && n <= s.to)
                return s.s;
    } else {
        for (const Span& s : first)
            if (n >= s.from && n <= s.to)
                return s.s;
    }
    return std::nullopt;
}

QByteArray aeroBackground(const AeroFrame& f, bool withLegend) {
    Canvas c(kAeroBox, kAeroView, Canvas::Fit::KeepAspect);
    c.fill(0, 0, kAeroView.width(), kAeroView.height(), kWhite);

    const int top = f.yL - f.hy; // first row of the line at full pressure
    const int bottom = f.yL + 2;
    const int left = f.xL, right = f.xL + f.wx + 2;
    const double x0 = aeroX(f, 0), xEnd = aeroX(f, f.qFull);
    const double y0 = aeroY(f, 0), yTop = aeroY(f, f.pFull);

    // Grid: a minor line between every two labelled ones, then the labelled ones.
    for (int q = f.flowStep / 2; q < f.qFull; q += f.flowStep) {
        const double x = std::round(f.xL + double(q) * f.wx / f.qFull);
        c.line({x, yTop}, {x, y0}, kGridMinor, 1);
    }
    for (int p = f.pressureStep / 2; p < f.pFull; p += f.pressureStep) {
        const double y = std::round(f.yL - double(p) * f.hy / f.pFull);
        c.line({x0, y}, {xEnd, y}, kGridMinor, 1);
    }
    for (int q = f.flowStep; q < f.qFull; q += f.flowStep) {
        const double x = std::round(f.xL + double(q) * f.wx / f.qFull);
        c.line({x, yTop}, {x, y0}, kGridMajor, 1);
    }
    for (int p = f.pressureStep; p < f.pFull; p += f.pressureStep) {
        const double y = std::round(f.yL - double(p) * f.hy / f.pFull);
        c.line({x0, y}, {xEnd, y}, kGridMajor, 1);
    }

    // Plot box: zero-flow axis, zero-pressure axis (running under the hot scales too), and the
    // lines at full flow and full pressure, each where the window's cross-hair lies for them.
    c.fill(left, f.vLineTop, left + 2, f.vLineTop + f.vLineHeight, kBlack);
    c.fill(f.hLineLeft, f.yL, right, bottom, kBlack);
    c.fill(left, top, right, top + 2, kBlack);
    c.fill(f.xL + f.wx, top, right, bottom, kBlack);

    // Pixel size of the scale labels.
    const int label = 11;
    // Flow scale.
    for (int q = 0; q <= f.qFull; q += f.flowStep) {
        const double x = aeroX(f, q);
        c.line({x, y0}, {x, y0 + 5}, kBlack, 2);
        c.text(x, y0 + 6, QString::number(q), label, kBlack, 1);
    }
    c.text(xEnd, y0 + 22, QStringLiteral("L, м3/ч"), 12, kBlack, 2, true);

    // Pressure scales: 20 C at the plot, 400 C and 600 C further left on the same rows.
    struct Scale {
        double x;
        double factor;
        int max, step;
        QString title;
    };
    // A hot scale marks the same rows in its own units: a label v is drawn on the row of the 20 °C
    // pressure v / factor.
    const double k400 = fanmodel::temperatureFactor(400), k600 = fanmodel::temperatureFactor(600);
    const double x600 = f.hLineLeft + 1, x20 = x0;
    // The 400 °C scale is set halfway between the 600 °C scale and the plot axis, on a whole
    // pixel.
    const double x400 = std::round((x600 + x20) / 2);
    const Scale scales[] = {
        {x20, 1.0, f.pFull, f.pressureStep, QStringLiteral("20 °С")},
        {x400, k400, f.hot400Max, f.hotStep, QStringLiteral("400 °С")},
        {x600, k600, f.hot600Max, f.hotStep, QStringLiteral("600 °С")},
    };
    for (const Scale& s : scales) {
        const double yMax = aeroY(f, s.max / s.factor);
        // The 20 °C scale reuses the plot axis; each hot scale gets its own 2-pixel bar from its
        // top down to the zero-pressure axis.
        if (s.factor != 1.0)
            c.fill(s.x - 1, yMax, s.x + 1, f.yL + 2, kBlack);
        for (int v = 0; v <= s.max; v += s.step) {
            // Rows are rounded like the grid rows and then given aeroY's one-pixel offset, so
            // ticks sit on whole pixel rows.
            const double y = std::round(aeroY(f, v / s.factor) - 1) + 1;
            c.line({s.x - 6, y}, {s.x, y}, kBlack, 2);
            c.text(s.x - 8, y - 7, QString::number(v), label, kBlack, 2);
        }
        c.text(s.x, yMax - 22, s.title, label, kBlack, 1, true);
    }
    // The heading goes 44 pixels above whichever hot scale reaches higher.
    c.text(x400, std::min(aeroY(f, f.hot600Max / k600), aeroY(f, f.hot400Max / k400)) - 44,
           QStringLiteral("P, Па"), 12, kBlack, 1, true);
    c.text(xEnd, top - 22,
           QStringLiteral("Полное давление при плотности воздуха 1,2 кг/м3 (20 °С)"), label, kBlack,
           2);

    if (withLegend) {
        // Where the analog window lays its legend bitmap over this picture, so the two agree:
        // the bitmap's 813 x 52 pixels land on about 756 x 48 pixels of this frame.
        const double k = 0.9304, x = 175.9, y = 615.8;
        // Bars and texts take the bitmap's own coordinates times k from the corner (x, y): 813 ×
        // 0.9304 is about 756 and 52 × 0.9304 about 48. The 16-pixel text matches the bitmap's
        // 17-pixel font at this scale.
        c.fill(x + 6 * k, y + 11 * k, x + 106 * k, y + 17 * k, kCompetitorBlue);
        c.fill(x + 6 * k, y + 37 * k, x + 106 * k, y + 43 * k, kCatalogueGreen);
        c.text(x + 114 * k, y + 13 * k - 9,
               QStringLiteral("– рабочая характеристика вентилятора другого производителя"), 16,
               kBlack);
        c.text(x + 114 * k, y + 39 * k - 9, QStringLiteral("– рекомендуемый аналог ZEV™"), 16,
               kBlack);
    }
    return c.finish();
}

QByteArray aeroCurves(const AeroFrame& f, const std::vector<SpeedCurve>& curves, QColor colour) {
    // No background is filled here, so this layer adds only the curves, with the box and view used
    // by aeroBackground.
    Canvas c(kAeroBox, kAeroView, Canvas::Fit::KeepAspect);
    const QRectF plot(QPointF(aeroX(f, 0), aeroY(f, f.pFull)),
                      QPointF(aeroX(f, f.qFull), aeroY(f, 0)));
    for (const SpeedCurve& sc : curves) {
        QPolygonF line;
        // Flow and pressure are paired only up to the shorter of the two lists.
        for (size_t i = 0; i < sc.flow.size() && i < sc.pressure.size(); ++i)
            line.append(QPointF(aeroX(f, sc.flow[i]), aeroY(f, sc.pressure[i])));
        const auto pieces = clip(line, plot);
        for (const QPolygonF& piece : pieces)
            c.polyline(piece, colour, sc.main ? 3 : 2);
        // The speed is written 6 pixels right of and 17 pixels above the first point of the first
        // visible piece; main curves get a larger, bold label and a 3-pixel line.
        if (!pieces.empty()) {
            const QPointF at = pieces.front().front();
            c.text(at.x() + 6, at.y() - 17, QString::number(sc.speed) + QStringLiteral(" об/мин"),
                   sc.main ? 12 : 11, colour, 0, sc.main);
        }
    }
    return c.finish();
}

// Works out the power chart's lines and labels in pixels without drawing them. Every line is
// gathered first and the labels are placed last, in anchor order, so place checks each label
// against all lines, the motor line included.
PowerPlot powerPlot(const PowerChart& pc) {
    const int s = pc.fullScale;
    const double pFull = kPowerFrame.pFull;
    PowerPlot out;
    const double x0 = powerX(s, 0), xEnd = powerX(s, s), y0 = powerY(0), yTop = powerY(pFull);
    out.plot = QRectF(QPointF(x0, yTop), QPointF(xEnd, y0));
    const double nFull = powerAtTop(pc);
    // Power is drawn on the pressure axis with nFull at the pFull row: with a 12 kW top, 6 kW
    // lands halfway up.
    auto nY = [nFull, pFull](double n) { return powerY(n / nFull * pFull); };

    // The lines first, so that every label can keep clear of all of them.
    struct Anchor {
        PlotLabel label;
        QPointF at;
        std::vector<QPointF> offsets;
    };
    std::vector<Anchor> anchors;
    for (const SpeedCurve& sc : pc.curves) {
        QPolygonF pl, nl;
        // Pressure and power share the flow points; each polyline takes only the indices its own
        // list has.
        for (size_t i = 0; i < sc.flow.size(); ++i) {
            if (i < sc.pressure.size())
                pl.append(QPointF(powerX(s, sc.flow[i]), powerY(sc.pressure[i])));
            if (i < sc.power.size())
                nl.append(QPointF(powerX(s, sc.flow[i]), nY(sc.power[i])));
        }
        const auto pp = clip(pl, out.plot);
        for (const QPolygonF& piece : pp)
            out.lines.push_back({piece, kCatalogueGreen, sc.main ? 3 : 2, 0});
        if (!pp.empty()) {
            PlotLabel l;
            l.text = (sc.main ? QStringLiteral("P, n = ") : QStringLiteral("n = ")) +
                     QString::number(sc.speed) + QStringLiteral(" об/мин");
            l.sizePx = sc.main ? 11 : 10;
            l.colour = kSpeedLabelColour;
            l.bold = sc.main;
            // 7 distances times 5 heights give 35 candidate spots to the right of the curve's
            // first visible point.
            anchors.push_back({l, pp.front().front(),
                               offsetsOf({5, 20, 40, 65, 95, 130, 170}, {-16, -30, 3, -44, 17})});
        }
        // Only a main curve gets a power line, and so an N label.
        if (sc.main) {
            const auto np = clip(nl, out.plot);
            for (const QPolygonF& piece : np)
                out.lines.push_back({piece, kPowerColour, 2, 0});
            if (!np.empty()) {
                PlotLabel l;
                l.text = QStringLiteral("N");
                l.sizePx = 12;
                l.colour = kPowerColour;
                l.align = 2;
                l.bold = true;
                // The N label is right-aligned at the end of the first visible power piece and
                // tries spots to its left.
                anchors.push_back(
                    {l, np.front().back(), offsetsOf({-4, -20, -40, -70}, {-16, 4, -30, 18})});
            }
        }
    }
    if (pc.motorPower > 0) {
        const double y = nY(pc.motorPower);
        // The motor line is left out when it falls outside the plot: with powerFull 10 and a 15 kW
        // motor, nY gives 1.5 × pFull, above the plot.
        if (y >= yTop && y <= y0) {
            out.lines.push_back({QPolygonF{QPointF(x0, y), QPointF(xEnd, y)}, kPowerColour, 1, 2});
            PlotLabel l;
            l.text = QStringLiteral("Nдв = ") + number(pc.motorPower) + QStringLiteral(" кВт");
            l.sizePx = 11;
            l.colour = kPowerColour;
            std::vector<QPointF> offsets;
            // The label tries 18 spots along the line, 25 pixels apart, first above it, then
            // below.
            for (double dy : {-15.0, 3.0})
                for (int k = 0; k < 18; ++k)
                    offsets.emplace_back(6 + 25 * k, dy);
            anchors.push_back({l, QPointF(x0, y), offsets});
        }
    }
    for (const Anchor& a : anchors)
        place(out, a.label, a.at, a.offsets);
    return out;
}

QByteArray powerChart(const PowerChart& pc) {
    const int s = pc.fullScale;
    // Unlike the aero pictures, this view is stretched to the box rather than kept in proportion.
    Canvas c(kPowerBox, kPowerView, Canvas::Fit::Stretch);
    c.fill(0, 0, kPowerView.width(), kPowerView.height(), kWhite);
    const PowerFrame& f = kPowerFrame;
    const int left = f.xL, right = f.xL + f.wx + 3, top = f.yL - f.hy, bottom = f.yL + 3;
    const double x0 = powerX(s, 0), xEnd = powerX(s, s), y0 = powerY(0), yTop = powerY(f.pFull);

    // Flow step: five to eight intervals.
    const double flowStep = niceStep(s / 8.0);
    // Grid.
    for (int k = 0; (k + 0.5) * flowStep < s - 1e-6; ++k) {
        const double q = (k + 0.5) * flowStep;
        const double x = std::round(f.xL + q * f.wx / s) + 1;
        c.line({x, yTop}, {x, y0}, kGridMinor, 1);
    }
    for (int p = 250; p < f.pFull; p += 500) {
        const double y = std::round(f.yL - double(p) * f.hy / f.pFull) + 1;
        c.line({x0, y}, {xEnd, y}, kGridMinor, 1);
    }
    for (int k = 1; k * flowStep < s - 1e-6; ++k) {
        const double q = k * flowStep;
        const double x = std::round(f.xL + q * f.wx / s) + 1;
        c.line({x, yTop}, {x, y0}, kGridMajor, 1);
    }
    for (int p = 500; p < f.pFull; p += 500) {
        const double y = std::round(f.yL - double(p) * f.hy / f.pFull) + 1;
        c.line({x0, y}, {xEnd, y}, kGridMajor, 1);
    }
    // Axes where the window's 3-pixel cross-hair lies for zero and full scale.
    c.fill(left, top, left + 3, bottom, kBlack);
    c.fill(left, f.yL, right, bottom, kBlack);
    c.fill(f.xL + f.wx, top, right, bottom, kBlack);
    c.fill(left, top, right, top + 3, kBlack);

    const int label = 11;
    for (int k = 0; k * flowStep <= s + 1e-6; ++k) {
        const double q = k * flowStep;
        const double x = std::round(f.xL + q * f.wx / s) + 1;
        c.line({x, y0}, {x, y0 + 5}, kBlack, 1);
        // The label at the right end keeps within the picture.
        if (x > kPowerView.width() - 40)
            c.text(kPowerView.width() - 2, y0 + 6, QString::number(qRound(q)), label, kBlack, 2);
        else
            c.text(x + 0.5, y0 + 6, QString::number(qRound(q)), label, kBlack, 1);
    }
    // When s is not a whole number of steps, full scale gets its own tick and label, but only when
    // the leftover exceeds a third of a step. Example: s 17000 gives step 2500, labels up to
    // 15000, and a leftover of 2000 > 833, so 17000 is labelled too.
    if (std::fmod(s, flowStep) > 1e-6 && std::fmod(s, flowStep) > flowStep / 3) {
        c.line({xEnd, y0}, {xEnd, y0 + 5}, kBlack, 1);
        c.text(kPowerView.width() - 2, y0 + 6, QString::number(s), label, kBlack, 2);
    }
    c.text(xEnd, y0 + 22, QStringLiteral("Q, м3/ч"), 12, kBlack, 2, true);
    for (int p = 0; p <= f.pFull; p += 500) {
        const double y = std::round(f.yL - double(p) * f.hy / f.pFull) + 1;
        c.line({x0 - 6, y}, {x0, y}, kBlack, 1);
        c.text(x0 - 8, y - 6, QString::number(p), label, kBlack, 2);
    }
    c.text(4, 1, QStringLiteral("P, Па"), 12, kBlack, 0, true);
    c.text(kPowerView.width() - 4, 1, QStringLiteral("N, кВт"), 12, kBlack, 2, true);
    if (!pc.title.isEmpty())
        c.text((x0 + xEnd) / 2, 1, pc.title, 12, kBlack, 1, true);

    // Power scale at the right, on the rows of the labelled pressures.
    const double nStep = powerAtTop(pc) / 6;
    for (int i = 0; i <= 6; ++i) {
        const double y = std::round(f.yL - double(i) * 500 * f.hy / f.pFull) + 1;
        c.line({xEnd, y}, {xEnd + 5, y}, kBlack, 1);
        if (i > 0)
            c.text(xEnd - 6, y + 1, number(i * nStep), label, kPowerColour, 2);
    }

    // Lines and labels are drawn after the frame, so they lie over the grid.
    const PowerPlot plot = powerPlot(pc);
    for (const PlotLine& l : plot.lines)
        c.polyline(l.points, l.colour, l.widthPx, l.style);
    for (const PlotLabel& l : plot.labels)
        c.text(l.at.x(), l.at.y(), l.text, l.sizePx, l.colour, l.align, l.bold);
    c.text(4, y0 + 22, QStringLiteral("Плотность 1,2 кг/м3"), label, kBlack);
    return c.finish();
}

QImage analogLegendBitmap() {
    // Same two bars and texts as aeroBackground's legend, at the bitmap's own 813 × 52 size. Each
    // text is centred vertically in its 26-pixel half.
    QImage img(813, 52, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QString::fromLatin1(kPictureFace));
    font.setPixelSize(17);
    p.setFont(font);
    p.fillRect(QRect(6, 11, 100, 6), kCompetitorBlue);
    p.fillRect(QRect(6, 37, 100, 6), kCatalogueGreen);
    p.setPen(Qt::black);
    p.drawText(QRect(114, 0, 699, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("– рабочая характеристика вентилятора другого производителя"));
    p.drawText(QRect(114, 26, 699, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("– рекомендуемый аналог ZEV™"));
    p.end();
    return img;
}

} // namespace catalog
