/*
 * Shows a PowerChart in a window built like TfmGraf's, with four image controls and no picture
 * layer. It opens at a fixed screen position instead of centred, and GrafPaint clears, redraws and
 * syncs the same way.
 */
#include "charts/fmgrafpower.h"
#include "db/dm.h"

namespace charts {

TfmGrafPower::TfmGrafPower(const ChartInputs& in)
    : TChartWindow("fmGrafPower", QStringLiteral("Мощностные характеристики"),
                   {kClientWidth, kClientHeight}) {
    Img_Graf = new TChartImage(m_chart.Img_Graf, this);
    Img_point = new TChartImage(m_chart.Img_point, this);
    img_Gor = new TChartImage(m_chart.img_Gor, this);
    img_Vert = new TChartImage(m_chart.img_Vert, this);
    finishControls();
    move(kLeft, kTop);
    FormCreate(in);
}

void TfmGrafPower::GrafPaint(const ChartInputs& in) {
    clearCurve();
    try {
        // The same check as TfmGraf's dataModule helper, written inline.
        if (!db::DM)
            throw ChartError(QStringLiteral("Нет модуля данных"));
        m_chart.GrafPaint(*db::DM, in);
    } catch (...) {
        syncControls();
        throw;
    }
    syncControls();
}

void TfmGrafPower::syncControls() {
    for (TChartImage* c : {Img_Graf, Img_point, img_Gor, img_Vert})
        c->sync();
}

} // namespace charts
