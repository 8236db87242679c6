#pragma once
// The analog lookup without its window: the cascade (analogcascade.h) and the content of the
// chart area (background, both curve pictures, legend) as layers. The window TPodborAnalog
// shows this state; `vdy-cli chart --kind analog` runs the same code.
#include "analog/analogcascade.h"
#include "charts/chartlayer.h"

#include <QImage>
#include <QRect>

class QPainter;

namespace analog {

// The window's content and the cascade.
class AnalogLookup : public AnalogCascade {
public:
    // Window geometry.
    static constexpr int kClientWidth = 700, kClientHeight = 688;
    static constexpr QRect kChartArea{8, 220, 681, 457};
    // The design-time background and legend.
    explicit AnalogLookup(db::TDM& dm);

    // Bottom to top; the pictures keep their proportions at the top-left corner.
    charts::ChartLayer imgGrag, imgZEV, imgAnalog, Image1;

    // The chart area in window coordinates, bottom to top.
    void paintChart(QPainter& p) const;
    // The chart area alone (kChartArea's size) over the form's colour.
    QImage renderChartArea() const;

protected:
    void hideFanCurves() override { imgZEV.visible = false; }
    void hideAnalogCurves() override { imgAnalog.visible = false; }
    void loadBackground(const db::Field* picture) override;
    void loadFanCurves(const db::Field* picture) override;
    void loadAnalogCurves(const db::Field* picture) override;
};

} // namespace analog
