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

    // Sets the open marker, then GrafPaint; a failure is shown in the error box and the
    // window goes on with what was placed before it.
    void FormCreate(const ChartInputs& in);
    // Rebuilds the chart for the current row and removes a curve drawn before. Throws on an
    // input that is not a whole number or a failing catalogue query.
    void GrafPaint(const ChartInputs& in);

    const AeroChart& chart() const { return m_chart; }

protected:
    const CurveParams& curveParams() const override { return AeroCurveParams(); }
    void showEvent(QShowEvent* e) override;

private:
    void syncControls();
    void centre();

    bool m_centred = false;

    AeroChart m_chart;
    TChartImage* Img_Graf;
    TChartImage* Image2;
    TChartImage* Image3;
    TChartImage* Image4;
    TChartImage* img_Pict;
};

} // namespace charts
