#pragma once
// fmGrafPower: the power characteristics of the fan in the main window's current row.
#include "charts/chartimage.h"

namespace charts {

class TfmGrafPower : public TChartWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = PowerChart::kClientWidth;
    static constexpr int kClientHeight = PowerChart::kClientHeight;
    static constexpr int kLeft = 403, kTop = 141;
    // Creation: at 403, 141 on the screen, then FormCreate with the given inputs.
    explicit TfmGrafPower(const ChartInputs& in);

    void GrafPaint(const ChartInputs& in) override; // as TfmGraf

    const PowerChart& chart() const { return m_chart; }

protected:
    const CurveParams& curveParams() const override { return powerCurveParams(); }

private:
    void syncControls();

    PowerChart m_chart;
    TChartImage* Img_Graf;
    TChartImage* Img_point;
    TChartImage* img_Gor;
    TChartImage* img_Vert;
};

} // namespace charts
