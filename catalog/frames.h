#pragma once
// The chart frames the catalogue's pictures are drawn in. A picture is right when, shown the
// way its window shows it, a flow and a pressure land on the pixels where that window puts the
// duty point's cross-hair for them.
#include <QRect>
#include <QSize>
#include <optional>

namespace catalog {

// Aerodynamic chart: background and curve pictures are fitted into 998 x 670 keeping their
// proportions, anchored top-left. The cross-hair lines are 2 pixels wide: a flow q puts the
// vertical line's left edge at xL + q * wx / qFull, a pressure p the horizontal line's top edge
// at yL - p * hy / pFull.
struct AeroFrame {
    char id = 'A';
    int qFull = 0, wx = 0; // m3/h over pixels
    int pFull = 0, hy = 0; // Pa over pixels
    int xL = 0, yL = 0;
    int hLineLeft = 0, hLineWidth = 0; // the horizontal line spans the scales and the plot
    int vLineTop = 0, vLineHeight = 0;
    int flowStep = 0;     // labelled grid step, m3/h
    int pressureStep = 0; // labelled grid step of the 20 C scale, Pa
    int hotStep = 0;      // labelled step of the 400 C and 600 C scales, Pa
    int hot400Max = 0, hot600Max = 0;
};

inline constexpr AeroFrame kFrameA{'A', 30000, 651, 1700, 494, 251, 584, 105,
                                   798, 90,    496, 5000, 100, 50,  750, 600};
inline constexpr AeroFrame kFrameB{'B', 20000, 661, 3000, 442, 249, 550,  101,
                                   810, 108,   444, 2000, 200, 100, 1300, 1000};
inline constexpr AeroFrame kFrameC{'C', 100000, 649, 3000,  442, 248, 550,  101,
                                   797, 108,    444, 10000, 200, 100, 1300, 1000};

inline constexpr QSize kAeroView{998, 670};
inline constexpr QSize kAeroBox{6791, 4562}; // bounding box at 1000 units per inch

// Power chart: one picture stretched to 560 x 700. Lines 3 pixels wide: a flow q puts the
// vertical line's left edge at 66 + q * 478 / S, a pressure p the horizontal line's top edge
// at 657 - p * 641 / 3000.
struct PowerFrame {
    int xL = 66, wx = 478;
    int yL = 657, hy = 641, pFull = 3000;
};
inline constexpr PowerFrame kPowerFrame{};
inline constexpr QSize kPowerView{560, 700};
inline constexpr QSize kPowerBox{2914, 3638};

inline constexpr int kUnitsPerInch = 1000;

// Background picture of a fan by its GrafType and series (third series: ТН-30-45).
const AeroFrame* frameFor(int grafType, bool thirdSeries);

// Flow full scale S of the power chart by series and order number; none for numbers outside
// the table (the third series has none for 17).
std::optional<int> powerFullScale(bool thirdSeries, int order);

} // namespace catalog
