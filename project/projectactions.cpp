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
#include <QScreen>
#include <algorithm>

namespace project {

namespace {

// The one project window is a child of the main window; closing it deletes it.
TfmProject* existingWindow(selection::TfmMain& w) {
    return w.findChild<TfmProject*>(QString(), Qt::FindDirectChildrenOnly);
}

// The least height the window is given under the main window: its toolbar, the table's head,
// a few positions and the total.
constexpr int kLeastHeight = 220;

// Under the main window, whose grid the engineer keeps taking rows from, and wholly on the
// screen, lower where the screen leaves less room; where there is not even room for a few
// positions, the window manager places it.
void placeUnder(QWidget& window, const QWidget& main) {
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect frame = main.frameGeometry();
    // The window manager's title bar and borders, as it gave them to the main window.
    const int decoration = frame.height() - main.height();
    const int height = std::min(window.height(), room.bottom() - frame.bottom() - decoration);
    if (height < kLeastHeight)
        return;
    const int width = std::min(window.width(), room.width());
    window.resize(width, height);
    window.move(std::clamp(frame.left(), room.left(), room.right() + 1 - width),
                frame.bottom() + 1);
}

// The main window's duty point, series and deviation as typed, kept on the window when
// "Рассчитать" reads them.
const char* const kCalculatedProperty = "vdyProjectCalculatedPoint";

QStringList typedPoint(const selection::TfmMain& w) {
    return {w.flowRateText(), w.pressureText(), QString::number(w.seriesIndex()),
            w.reservChecked() ? w.reservText() : QString()};
}

} // namespace

std::optional<Position> positionFromMainWindow(selection::TfmMain& w) {
    const db::Query& view = *w.dm().aqVariant;
    if (!view.isOpen() || view.recNo() < 0)
        return std::nullopt;
    // The grid's rows belong to the point of the last calculation: one typed since would be
    // joined to a fan that was not selected for it.
    const QVariant calculated = w.property(kCalculatedProperty);
    if (calculated.isValid() && calculated.toStringList() != typedPoint(w))
        throw ProjectError(QStringLiteral("Расход, давление или отклонение изменены после "
                                          "расчёта: нажмите «Рассчитать», чтобы выбрать "
                                          "вентилятор для них."));
    const auto flow = selection::readDutyNumber(w.flowRateText());
    const auto pressure = selection::readDutyNumber(w.pressureText());
    if (!flow || !pressure)
        return std::nullopt;
    // "Все" lists fans for any point typed, 0 too; a project keeps only points it can load.
    for (const auto& [value, field] : {std::pair{*flow, selection::flowFieldName()},
                                       std::pair{*pressure, selection::pressureFieldName()}})
        if (const std::optional<QString> why = selection::dutyNumberError(field, value))
            throw ProjectError(*why);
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
        placeUnder(*window, w);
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
    if (auto calculate = w.seams().calculate)
        w.seams().calculate = [calculate](selection::TfmMain& win) {
            win.setProperty(kCalculatedProperty, typedPoint(win));
            calculate(win);
        };
    selection::TResultGrid* grid = w.grid();
    auto* add = new QAction(QStringLiteral("Добавить в проект"), grid);
    add->setObjectName(QStringLiteral("actAddToProject"));
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    add->setShortcutContext(Qt::WindowShortcut);
    grid->addAction(add);
    // The window without adding anything: the user's last project, to open or go on with.
    auto* open = new QAction(QStringLiteral("Проект…"), grid);
    open->setObjectName(QStringLiteral("actShowProject"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    open->setShortcutContext(Qt::WindowShortcut);
    grid->addAction(open);
    QObject::connect(open, &QAction::triggered, &w, [&w] { showProjectWindow(w); });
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
