/*
 * Keeps one window of each chart kind in a function-local QPointer, which becomes null once its
 * window is deleted after closing. Both requests go through one template that either refreshes the
 * open window or creates a new one.
 */
#include "charts/chartrequests.h"
#include "charts/fmgraf.h"
#include "charts/fmgrafpower.h"

#include <QPointer>

namespace charts {

namespace {

QPointer<TfmGraf>& grafRef() {
    static QPointer<TfmGraf> ref;
    return ref;
}

QPointer<TfmGrafPower>& powerRef() {
    static QPointer<TfmGrafPower> ref;
    return ref;
}

template <class Window>
void requestChart(QPointer<Window>& ref, const ChartInputs& in, bool testNumber, bool drawCurve) {
    if (testNumber && in.currentNumber().isEmpty())
        return;
    Window* w = ref.data();
    // A window that exists but no longer carries the open marker is treated like none: a new one
    // takes over the reference.
    if (w && w->modalResult() == kOpenMarker) {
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
    return grafRef().data();
}

TfmGrafPower* fmGrafPower() {
    return powerRef().data();
}

void requestAeroChart(const ChartInputs& in, bool testNumber, bool drawCurve) {
    requestChart(grafRef(), in, testNumber, drawCurve);
}

void requestPowerChart(const ChartInputs& in, bool testNumber, bool drawCurve) {
    requestChart(powerRef(), in, testNumber, drawCurve);
}

} // namespace charts
