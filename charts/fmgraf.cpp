/*
 * Shows an AeroChart in a window. The constructor wraps each of the chart's image layers in a
 * TChartImage control, centres the window and runs FormCreate. GrafPaint clears the drawn curve,
 * has the chart redraw itself from the data module, and then copies the chart's state into every
 * control, on failure as well as on success.
 */
#include "charts/fmgraf.h"
#include "db/dm.h"

#include "platform/ui/placement.h"

namespace charts {

namespace {
db::TDM& dataModule() {
    // Without a data module the chart has nothing to query, so this throws ChartError instead of
    // returning.
    if (!db::DM)
        throw ChartError(QStringLiteral("Нет модуля данных"));
    return *db::DM;
}
} // namespace

TfmGraf::TfmGraf(const ChartInputs& in)
    : TChartWindow("fmGraf", QStringLiteral("Аэродинамические характеристики"),
                   {kClientWidth, kClientHeight}) {
    // Bottom to top: background, marker, lines, the fan's curves.
    Img_Graf = new TChartImage(m_chart.Img_Graf, this);
    Image2 = new TChartImage(m_chart.Image2, this);
    Image3 = new TChartImage(m_chart.Image3, this);
    Image4 = new TChartImage(m_chart.Image4, this);
    img_Pict = new TChartImage(m_chart.img_Pict, this);
    m_chart.img_Pict.visible = true; // shown, but empty until a picture is read
    img_Pict->sync();
    finishControls();
    ui::centreOnScreen(this);
    FormCreate(in);
}

void TfmGraf::GrafPaint(const ChartInputs& in) {
    clearCurve();
    try {
        m_chart.GrafPaint(dataModule(), in);
    } catch (...) {
        syncControls();
        throw;
    }
    syncControls();
}

void TfmGraf::syncControls() {
    for (TChartImage* c : {Img_Graf, Image2, Image3, Image4, img_Pict})
        c->sync();
}

} // namespace charts
