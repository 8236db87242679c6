#include "project/projectactions.h"

#include "db/dm.h"
#include "platform/ui/messagebox.h"
#include "project/projectwindow.h"
#include "project/selector.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QPointer>

namespace project {

namespace {

// The one project window is a child of the main window; closing it deletes it.
TfmProject* existingWindow(selection::TfmMain& w) {
    return w.findChild<TfmProject*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

std::optional<Position> positionFromMainWindow(selection::TfmMain& w) {
    const db::Query& view = *w.dm().aqVariant;
    if (!view.isOpen() || view.recNo() < 0)
        return std::nullopt;
    const auto flow = selection::readDutyNumber(w.flowRateText());
    const auto pressure = selection::readDutyNumber(w.pressureText());
    if (!flow || !pressure)
        return std::nullopt;
    Position p;
    p.flow = *flow;
    p.pressure = *pressure;
    p.series = w.seriesIndex();
    p.criterion = w.criterionIndex();
    if (w.reservChecked())
        p.deviation = selection::deviationPercent(w.reservText());
    p.fan = chosenFanAt(w.dm(), p.series, view.recNo());
    if (!p.fan)
        return std::nullopt;
    return p;
}

TfmProject* showProjectWindow(selection::TfmMain& w) {
    TfmProject* window = existingWindow(w);
    if (!window) {
        window = new TfmProject(w.dm(), &w);
        window->setRecall([&w](const Position& p) { recallPosition(w, p); });
        window->setCurrentChoice([&w] { return positionFromMainWindow(w); });
        const QString last = TfmProject::lastProjectFile();
        if (!last.isEmpty() && QFileInfo::exists(last))
            window->openFile(last);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void recallPosition(selection::TfmMain& w, const Position& p) {
    w.setSeriesIndex(p.series);
    w.setFlowRateText(QString::number(p.flow, 'g', 15));
    w.setPressureText(QString::number(p.pressure, 'g', 15));
    // The criterion and the deviation box by the controls' names, as the window has them.
    if (auto* item = w.findChild<QAbstractButton*>(QStringLiteral("rgSortItem%1").arg(p.criterion)))
        item->setChecked(true);
    if (auto* box = w.findChild<QCheckBox*>(QStringLiteral("chbReserv")))
        box->setChecked(p.deviation.has_value());
    if (p.deviation)
        w.setReservText(QString::number(*p.deviation));
    w.btnCalculateClick();
}

void installProjectActions(selection::TfmMain& w) {
    selection::TResultGrid* grid = w.grid();
    auto* add = new QAction(QStringLiteral("Добавить в проект"), grid);
    add->setObjectName(QStringLiteral("actAddToProject"));
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    add->setShortcutContext(Qt::WindowShortcut);
    grid->addAction(add);
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    // It needs a row; the grid's model resets whenever the view is re-read.
    const auto follow = [grid, add] {
        add->setEnabled(grid->model() && grid->model()->rowCount() > 0);
    };
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, grid, follow);
    QObject::connect(grid->model(), &QAbstractItemModel::rowsRemoved, grid, follow);
    follow();
    QObject::connect(add, &QAction::triggered, &w, [&w] {
        try {
            const std::optional<Position> p = positionFromMainWindow(w);
            if (!p)
                return;
            showProjectWindow(w)->addPosition(*p);
        } catch (const std::exception& e) {
            ui::showError(vdy::messageOf(e), &w);
        }
    });
}

} // namespace project
