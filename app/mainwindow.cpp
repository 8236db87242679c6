/*
 * Builds the main selection window and fills its seams, the callbacks it runs for the calculation,
 * the charts, the analog window and the offer export, then adds the project actions. Each callback
 * is handed the window and reaches the data module through it, so none keeps state of its own.
 */
#include "app/mainwindow.h"

#include "analog/podboranalog.h"
#include "charts/chartrequests.h"
#include "export/offerwindow.h"
#include "project/projectactions.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"

#include "db/dm.h"
#include "platform/ui/busynote.h"
#include "platform/winebridge.h"

#include <QPointer>

namespace app {

QWidget* createMainWindow() {
    auto* w = new selection::TfmMain;
    // Wine's first preparation at the first calculation takes a while; say so over the window.
    platform::WineBridge::instance().setProgressHandler(
        [window = QPointer<QWidget>(w)](const QString& text, bool shown) {
            ui::showBusyNote(window.data(), text, shown);
        });
    w->seams().calculate = [](selection::TfmMain& win) {
        // The library sits in the same program folder as the data module's settings.
        selection::Calculation calc(win.dm());
        calc.setLibraryFolder(win.dm().programDir());
        selection::calculateInWindow(win, calc);
    };
    w->seams().openChart = [](selection::TfmMain& win, const selection::ChartRequest& r) {
        const charts::InputsOf<selection::TfmMain> in(win);
        // Any kind other than Power opens the aero chart.
        if (r.kind == selection::ChartKind::Power)
            charts::requestPowerChart(in, r.testNumber, r.drawSystemCurve);
        else
            charts::requestAeroChart(in, r.testNumber, r.drawSystemCurve);
    };
    w->seams().openAnalogs = [](selection::TfmMain& win) { analog::showPodborAnalog(win.dm()); };
    w->seams().exportOffer = [](selection::TfmMain& win) {
        offer::exportCurrentRow(&win, win.dm(), win.dm().programDir());
    };
    project::installProjectActions(*w);
    return w;
}

} // namespace app
