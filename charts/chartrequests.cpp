#include "charts/chartrequests.h"
#include "charts/fmgraf.h"
#include "charts/fmgrafpower.h"

#include <QPointer>

namespace charts {

namespace {

QPointer<TfmGraf>& GrafRef() {
    static QPointer<TfmGraf> ref;
    return ref;
}

QPointer<TfmGrafPower>& PowerRef() {
    static QPointer<TfmGrafPower> ref;
    return ref;
}

template <class Window>
void Request(QPointer<Window>& ref, const ChartInputs& in, bool testNumber, bool drawCurve) {
    if (testNumber && in.currentNumber().isEmpty())
        return;
    Window* w = ref.data();
    if (w && w->ModalResult() == kOpenMarker) {
        try {
            w->GrafPaint(in);
        } catch (const std::exception& e) {
            TChartWindow::showFailure(e);
            return;
        }
    } else {
        w = new Window(in);
        ref = w;
        w->show();
    }
    if (drawCurve)
        w->GrOfFunc();
}

} // namespace

TfmGraf* fmGraf() {
    return GrafRef().data();
}

TfmGrafPower* fmGrafPower() {
    return PowerRef().data();
}

void RequestAeroChart(const ChartInputs& in, bool testNumber, bool drawCurve) {
    Request(GrafRef(), in, testNumber, drawCurve);
}

void RequestPowerChart(const ChartInputs& in, bool testNumber, bool drawCurve) {
    Request(PowerRef(), in, testNumber, drawCurve);
}

} // namespace charts
