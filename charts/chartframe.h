#pragma once
// Chart frames: the constants that tie a chart picture, as shown in its window, to flow and
// pressure, and the placement of a duty point in a frame.
#include "base/error.h"

#include <optional>

namespace charts {

// A frame that cannot place a value (no scale): a fault of the frame's table, not of the input.
class FrameError : public vdy::Error {
public:
    using vdy::Error::Error;
};

struct ChartFrame {
    int Qf = 0; // a flow of Qf m3/h spans Wx pixels to the right
    int Wx = 0;
    int Pf = 0; // a pressure of Pf Pa spans Hy pixels upward
    int Hy = 0;
    int xL = 0; // left edge of the vertical line at zero flow
    int yL = 0; // top edge of the horizontal line at zero pressure
    // Fixed extents of the cross-hair lines (they span the plotting area).
    int hLineLeft = 0, hLineWidth = 0;
    int vLineTop = 0, vLineHeight = 0;

    // Top-left corner of the 10 x 10 marker at zero flow and pressure.
    constexpr int markerZeroX() const { return xL - 4; }
    constexpr int markerZeroY() const { return yL - 4; }
    // Start of the system curve.
    constexpr int CurveX0() const { return xL - 1; }
    constexpr int CurveY0() const { return yL - 1; }
};

// Aerodynamic window: A for "Graf_1" (and the provisional placement), B for "Graf_31",
// C for "Graf_2" and "Graf_32".
inline constexpr ChartFrame FrameA{30000, 651, 1700, 494, 251, 584, 105, 798, 90, 496};
inline constexpr ChartFrame FrameB{20000, 661, 3000, 442, 249, 550, 101, 810, 108, 444};
inline constexpr ChartFrame FrameC{100000, 649, 3000, 442, 248, 550, 101, 797, 108, 444};

// Power window: the flow full scale depends on the fan, so Qf is 0 here; powerFrame() fills
// it in. The pressure half can be used alone when a fan has no full scale.
inline constexpr ChartFrame PowerFrameBase{0, 478, 3000, 641, 66, 657, 67, 479, 16, 645};

// The background chart of a catalogue fan and the frame its pictures are drawn in, by the
// fan's GrafType (1 or 2) and the series index; none for any other GrafType or series.
struct BackgroundChart {
    const char* name; // row Name in VentDY_Images
    ChartFrame frame;
};
std::optional<BackgroundChart> backgroundFor(int grafType, int series);

// The flow full scale S (m3/h) of the power chart by series index (0, 1, 2) and catalogue
// number; none for a number outside the table (17 of series 2 included) or another series.
std::optional<int> flowFullScale(int series, int number);
// The power frame with Qf = S, or none when there is no S.
std::optional<ChartFrame> powerFrame(int series, int number);

// Rounding to the nearest whole number, a half going to the even neighbour (572.5 -> 572,
// 573.5 -> 574, -2.5 -> -2). Independent of the floating-point rounding mode. Results are
// saturated to +-kPixelLimit (NaN gives 0), far beyond any surface, so later pixel arithmetic
// cannot overflow.
inline constexpr int kPixelLimit = 1 << 24;
int roundHalfEven(double v);

struct FlowPlacement {
    int vLineLeft = 0;  // vertical line's left
    int markerLeft = 0; // marker's left
};
struct PressurePlacement {
    int hLineTop = 0;  // horizontal line's top
    int markerTop = 0; // marker's top
};
struct DutyPoint {
    int markerLeft = 0, markerTop = 0;
    int vLineLeft = 0, hLineTop = 0;
};

// q*Wx / Qf + xL and yL - p*Hy / Pf, rounded once at the end; nothing clamps a point beyond
// the frame. The products are formed in 64 bits: for every value the duty-point edits can hold
// (flow up to 99999, pressure up to 9999) that is the same as the 32-bit product, and larger
// values cannot wrap round. Qf and Pf must be positive (FrameError otherwise).
FlowPlacement placeFlow(const ChartFrame& f, int q);
PressurePlacement placePressure(const ChartFrame& f, int p);
DutyPoint placeDutyPoint(const ChartFrame& f, int q, int p);

} // namespace charts
