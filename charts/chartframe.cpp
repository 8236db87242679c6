/*
 * Turns a fan's series and order number into chart frames, and flows and pressures into pixel
 * positions. The flow full scale comes from a per-series range table. backgroundFor picks a
 * background picture name and frame by chart type. powerFrame copies the power base frame with
 * that scale. placeFlow and placePressure scale linearly and round half to even, giving both the
 * cross-hair edge and the marker position. placeDutyPoint combines the two placements.
 */
#include "charts/chartframe.h"

#include <cmath>
#include <cstdint>

namespace charts {

namespace {

struct ScaleRow {
    int first, last, scale;
};

// Series 0 and 1 share one table; series 2 has its own (with a gap at 17).
constexpr ScaleRow kScalesGelaGeno[] = {
    {1, 3, 10000},   {4, 7, 12000},   {8, 11, 16000},  {12, 17, 25000}, {18, 21, 30000},
    {22, 26, 40000}, {27, 31, 50000}, {32, 37, 60000}, {38, 41, 80000}, {42, 45, 120000},
};
constexpr ScaleRow kScalesTn[] = {
    {1, 1, 4000},    {2, 2, 5000},    {3, 4, 6000},     {5, 6, 25000},   {7, 8, 12000},
    {9, 10, 16000},  {11, 14, 25000}, {15, 16, 30000},  {18, 20, 40000}, {21, 23, 50000},
    {24, 26, 60000}, {27, 28, 80000}, {29, 30, 120000},
};

// The first row whose inclusive range holds the number wins. A number covered by no row gives
// nullopt, for example 17 in kScalesTn.
template <size_t N> std::optional<int> lookUp(const ScaleRow (&rows)[N], int number) {
    for (const ScaleRow& r : rows)
        if (number >= r.first && number <= r.last)
            return r.scale;
    return std::nullopt;
}

} // namespace

std::optional<int> flowFullScale(int series, int number) {
    switch (series) {
    case 0:
    case 1:
        return lookUp(kScalesGelaGeno, number);
    case 2:
        return lookUp(kScalesTn, number);
    default:
        return std::nullopt;
    }
}

// Series 2 uses its own pictures: type 1 moves from frame A to frame B, while type 2 keeps frame
// C. A series outside 0 to 2, or a type other than 1 or 2, gives nullopt.
std::optional<BackgroundChart> backgroundFor(int grafType, int series) {
    if (series < 0 || series > 2)
        return std::nullopt;
    const bool tn = series == 2;
    switch (grafType) {
    case 1:
        return tn ? BackgroundChart{"Graf_31", FrameB} : BackgroundChart{"Graf_1", FrameA};
    case 2:
        return BackgroundChart{tn ? "Graf_32" : "Graf_2", FrameC};
    default:
        return std::nullopt;
    }
}

std::optional<ChartFrame> powerFrame(int series, int number) {
    const auto s = flowFullScale(series, number);
    if (!s)
        return std::nullopt;
    ChartFrame f = PowerFrameBase;
    f.Qf = *s;
    return f;
}

// NaN becomes 0, and values are clamped to ±kPixelLimit before the cast so the int conversion
// stays in range. Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5,
// floor is -3 and fmod(-3, 2) is -1, so the result is -2.
int roundHalfEven(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= kPixelLimit)
        return kPixelLimit;
    if (v <= -kPixelLimit)
        return -kPixelLimit;
    const double fl = std::floor(v);
    const double frac = v - fl; // exact for values this small
    double r;
    if (frac < 0.5)
        r = fl;
    else if (frac > 0.5)
        r = fl + 1.0;
    else
        r = std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
    return static_cast<int>(r);
}

FlowPlacement placeFlow(const ChartFrame& f, int q) {
    if (f.Qf <= 0)
        throw FrameError("chart frame without a flow scale");
    // The product is formed in 64 bits so that q * Wx cannot overflow an int. For Qf 30000, Wx
    // 651, q 15000 and xL 251: a is 325.5, and 576.5 rounds to 576.
    const double a =
        static_cast<double>(static_cast<std::int64_t>(q) * f.Wx) / static_cast<double>(f.Qf);
    return {roundHalfEven(a + f.xL), roundHalfEven(a + f.markerZeroX())};
}

PressurePlacement placePressure(const ChartFrame& f, int p) {
    if (f.Pf <= 0)
        throw FrameError("chart frame without a pressure scale");
    const double b =
        static_cast<double>(static_cast<std::int64_t>(p) * f.Hy) / static_cast<double>(f.Pf);
    // b is subtracted because pixel rows grow downward while pressure grows upward.
    return {roundHalfEven(f.yL - b), roundHalfEven(f.markerZeroY() - b)};
}

DutyPoint placeDutyPoint(const ChartFrame& f, int q, int p) {
    const FlowPlacement x = placeFlow(f, q);
    const PressurePlacement y = placePressure(f, p);
    return {x.markerLeft, y.markerTop, x.vLineLeft, y.hLineTop};
}

} // namespace charts
