#pragma once
// fmGraf: the aerodynamic characteristics of the fan in the main window's current row.
#include "charts/chartimage.h"

namespace charts {

class TfmGraf : public TChartWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = AeroChart::kClientWidth;
    static constexpr int kClientHeight = AeroChart::kClientHeight;
    // Creation: centred on the screen, then FormCreate with the given inputs.
    explicit TfmGraf(const ChartInputs& in);

    // Rebuilds the chart for the current row and removes a curve drawn before. Throws on an
    // input that is not a whole number or a failing catalogue query.
    void GrafPaint(const ChartInputs& in) override;

    const AeroChart& chart() const { return m_chart; }

protected:
    const CurveParams& curveParams() const override { return aeroCurveParams(); }

private:
    void syncControls();

    AeroChart m_chart;
    TChartImage* Img_Graf;
    TChartImage* Image2;
    TChartImage* Image3;
    TChartImage* Image4;
    TChartImage* img_Pict;
};

} // namespace charts
