/*
 * Implements the modeless window that shows why the main window's duty point finds no fan, and the
 * action that opens it. openExplainWindow finds or creates the single TfmExplain child of a
 * TfmMain and calls explain(). explain() copies the main window's inputs into an Explainer run,
 * and fill() renders the result into a label, a candidate table and a suggestion list. Applying a
 * suggestion writes its flow, pressure or series back into the main window and explains again.
 * suggestionsOf builds its list from an Explanation alone, without touching widgets.
 */
#include "selection/explainwindow.h"

#include "platform/ui/fonts.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace selection {

namespace {

// As the main window's edits take it: a whole number, else with the decimal comma.
QString inputText(double v) {
    // Values within 1e-9 of a whole number print without decimals, so 12.0 gives "12". Other
    // values get one decimal with a comma: 7.5 gives "7,5".
    if (std::abs(v - std::round(v)) < 1e-9)
        return QString::number(std::llround(v));
    return QString::number(v, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString passTitle(const PassExplanation& p) {
    // The pass names are the ones Explainer::run assigns. Any name other than the first and the
    // deviation pass, such as the near-miss passes, gets the "percent less" title.
    if (p.pass == QLatin1String("first"))
        return QStringLiteral("подбор");
    if (p.pass == QLatin1String("deviation"))
        return QStringLiteral("отклонение %1 %").arg(p.percent);
    return QStringLiteral("на %1 % меньше").arg(p.percent);
}

} // namespace

std::vector<Suggestion> suggestionsOf(const Explanation& e) {
    std::vector<Suggestion> out;
    // An explanation that failed carries no reach or series results, so the list is empty.
    if (e.error)
        return out;
    // A point that is not met: the nearest met values on either side of it along each axis,
    // the nearer (relatively) first.
    const auto nearest = [&](const Reach& r, double point, bool flow) {
        std::vector<Suggestion> side;
        // Both sides are tried. A side without a met value is skipped. So is a value equal to the
        // point, which searchReach sets on both sides when the point itself is met.
        for (const std::optional<double>& v : {r.nearestBelow, r.nearestAbove}) {
            if (!v || *v == point)
                continue;
            Suggestion s;
            const QString where = *v < point ? QStringLiteral("ниже") : QStringLiteral("выше");
            if (flow) {
                s.flow = *v;
                s.text = QStringLiteral("Расход %1 м³/ч при %2 Па (ближайший %3)")
                             .arg(russianNumber(*v), russianNumber(e.pressure), where);
            } else {
                s.pressure = *v;
                s.text = QStringLiteral("Давление %1 Па при %2 м³/ч (ближайшее %3)")
                             .arg(russianNumber(*v), russianNumber(e.flow), where);
            }
            side.push_back(s);
        }
        // Distance is the ratio of the larger value to the smaller. For a point of 10 000, 7 400
        // below scores 1.35 and 12 800 above scores 1.28, so the one above is listed first.
        // stable_sort keeps the below side first on a tie.
        const auto distance = [point](const Suggestion& s) {
            const double v = s.flow ? *s.flow : *s.pressure;
            return std::max(v, point) / std::min(v, point);
        };
        std::stable_sort(side.begin(), side.end(), [&](const Suggestion& a, const Suggestion& b) {
            return distance(a) < distance(b);
        });
        out.insert(out.end(), side.begin(), side.end());
    };
    // Flow suggestions come before pressure suggestions, and both are offered only for a point
    // that is not met.
    if (!e.met) {
        nearest(e.flowReach, e.flow, true);
        nearest(e.pressureReach, e.pressure, false);
    }
    // Other series are offered whether or not the point is met, but only those whose catalogue
    // admits at least one of the first pass's wheels.
    for (const OtherSeriesResult& o : e.otherSeries) {
        if (o.fans == 0)
            continue;
        Suggestion s;
        s.series = o.series;
        s.text = QStringLiteral("Серия %1 (вентиляторов: %2)").arg(o.name).arg(o.fans);
        out.push_back(s);
    }
    return out;
}

// Qt::Window makes the widget a separate top-level window that is still a child of the main
// window, which is how openExplainWindow finds it. WA_DeleteOnClose destroys it on close, so the
// next open builds a fresh one.
TfmExplain::TfmExplain(TfmMain& main) : QWidget(&main, Qt::Window), m_main(main) {
    // openExplainWindow looks the window up by this object name. If the two disagree, every open
    // creates another window.
    setObjectName(QStringLiteral("fmExplain"));
    setWindowTitle(QStringLiteral("Почему не подобран?"));
    setFont(ui::tahoma());
    setAttribute(Qt::WA_DeleteOnClose);

    lblExplanation = new QLabel(this);
    lblExplanation->setObjectName(QStringLiteral("lblExplanation"));
    lblExplanation->setWordWrap(true);
    lblExplanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblExplanation->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // Seven columns, matching the seven cells fill() writes for each candidate.
    tblCandidates = new QTableWidget(0, 7, this);
    tblCandidates->setObjectName(QStringLiteral("tblCandidates"));
    tblCandidates->setHorizontalHeaderLabels({QStringLiteral("Проход"), QStringLiteral("Колесо"),
                                              QStringLiteral("кВт"), QStringLiteral("об/мин"),
                                              QStringLiteral("КПД, %"), QStringLiteral("дБ"),
                                              QStringLiteral("В каталоге")});
    tblCandidates->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblCandidates->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblCandidates->verticalHeader()->hide();
    tblCandidates->horizontalHeader()->setStretchLastSection(true);

    auto* suggestTitle = new QLabel(QStringLiteral("Предложения:"), this);
    suggestTitle->setFont(ui::tahoma(11, true));
    lbSuggestions = new QListWidget(this);
    lbSuggestions->setObjectName(QStringLiteral("lbSuggestions"));
    lbSuggestions->setMaximumHeight(64);

    chbNear =
        new QCheckBox(QStringLiteral("Близкие варианты (на 5, 10, 20 % меньше расход)"), this);
    chbNear->setObjectName(QStringLiteral("chbNear"));
    btnApply = new QPushButton(QStringLiteral("Применить"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnRefresh = new QPushButton(QStringLiteral("Обновить"), this);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chbNear);
    buttons->addStretch();
    buttons->addWidget(btnRefresh);
    buttons->addWidget(btnApply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblExplanation);
    layout->addWidget(tblCandidates, 1);
    layout->addWidget(suggestTitle);
    layout->addWidget(lbSuggestions);
    layout->addLayout(buttons);
    resize(560, 400);

    // Refresh and the near-miss check box each rerun explain(), and a double-click applies the
    // suggestion. Each of these queries the library again.
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { explain(); });
    connect(chbNear, &QCheckBox::toggled, this, [this] { explain(); });
    connect(lbSuggestions, &QListWidget::itemDoubleClicked, this, [this] { btnApplyClick(); });
    // Apply stays enabled only while some suggestion row is current.
    connect(lbSuggestions, &QListWidget::currentRowChanged, this,
            [this](int row) { btnApply->setEnabled(row >= 0); });
}

void TfmExplain::explain() {
    // The inputs are taken as the texts typed in the main window. Parsing is left to the
    // Explainer, which reports an unreadable number as its error.
    ExplanationInputs in;
    in.calc.flowRate = m_main.flowRateText();
    in.calc.pressure = m_main.pressureText();
    in.calc.reserv = m_main.reservText();
    in.calc.reservChecked = m_main.reservChecked();
    in.calc.series = m_main.seriesIndex();
    in.calc.criterion = m_main.criterionIndex();
    in.nearMisses = chbNear->isChecked();
    Explainer explainer(m_main.dm());
    // The main window's optional seam may adjust the explainer before it runs; without the seam
    // the explainer keeps its defaults.
    if (m_main.seams().configureExplainer)
        m_main.seams().configureExplainer(m_main, explainer);
    // The call blocks while the library is probed, hence the wait cursor. run() returns a
    // std::exception as Explanation::error instead of letting it through.
    setCursor(Qt::WaitCursor);
    const Explanation e = explainer.run(in);
    unsetCursor();
    fill(e);
}

void TfmExplain::fill(const Explanation& e) {
    // Kept for explanation() and as the source of the suggestions below.
    m_explanation = e;
    QStringList sentences = explanationSentences(e);
    lblExplanation->setText(sentences.join(QLatin1Char('\n')));
    // An error message is drawn in dark red; otherwise the label's style is cleared.
    lblExplanation->setStyleSheet(e.error ? QStringLiteral("color: #b00000") : QString());

    // Rows from the previous explanation are dropped before the new passes' rows are appended.
    tblCandidates->setRowCount(0);
    const auto addPass = [this](const PassExplanation& p) {
        for (const CandidateMatch& m : p.candidates) {
            const int row = tblCandidates->rowCount();
            tblCandidates->insertRow(row);
            const QStringList cells{passTitle(p),
                                    m.candidate.WheelType,
                                    russianNumber(m.candidate.Power),
                                    QString::number(m.candidate.Rate),
                                    russianNumber(m.candidate.Efficiency),
                                    QString::number(m.candidate.Noise),
                                    m.reasonText};
            for (int c = 0; c < cells.size(); ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                item->setToolTip(cells[c]);
                // Every cell of a candidate that no catalogue row admits is drawn in red, so the
                // whole row stands out.
                if (m.reason != MatchReason::Matched)
                    item->setForeground(QColor(0xb0, 0, 0));
                tblCandidates->setItem(row, c, item);
            }
        }
    };
    for (const PassExplanation& p : e.passes)
        addPass(p);
    for (const PassExplanation& p : e.nearMisses)
        addPass(p);
    // Columns are sized to their contents, and the last one, holding the reason text, is set to
    // stretch over the remaining width.
    tblCandidates->resizeColumnsToContents();
    tblCandidates->horizontalHeader()->setStretchLastSection(true);
    // An error of the library proposes nothing: no empty table then.
    tblCandidates->setVisible(tblCandidates->rowCount() > 0);

    m_suggestions = suggestionsOf(e);
    lbSuggestions->clear();
    for (const Suggestion& s : m_suggestions)
        lbSuggestions->addItem(s.text);
    // The first suggestion is preselected, so Apply acts on it without another click.
    if (!m_suggestions.empty())
        lbSuggestions->setCurrentRow(0);
    btnApply->setEnabled(!m_suggestions.empty());
}

void TfmExplain::btnApplyClick() {
    const int row = lbSuggestions->currentRow();
    // Guards against an empty list and a row beyond the stored suggestions.
    if (row < 0 || row >= int(m_suggestions.size()))
        return;
    const Suggestion s = m_suggestions[size_t(row)];
    // A suggestion sets only the inputs it carries: a flow suggestion leaves pressure and series
    // as they are.
    if (s.flow)
        m_main.setFlowRateText(inputText(*s.flow));
    if (s.pressure)
        m_main.setPressureText(inputText(*s.pressure));
    if (s.series)
        m_main.setSeriesIndex(*s.series);
    // Explaining again refills the table and the suggestions from the main window's new inputs.
    explain();
}

void installExplainAction(TfmMain& w) {
    TResultGrid* grid = w.grid();
    // The action is parented to the grid, so it lives as long as the grid.
    auto* act = new QAction(QStringLiteral("Почему не подобран?"), grid);
    act->setObjectName(QStringLiteral("actExplain"));
    grid->addAction(act);
    // ActionsContextMenu shows the grid's actions as its context menu, so the entry is there
    // whether or not the grid has rows.
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The main window is the connection's context, so the connection ends when the main window is
    // destroyed and the captured reference is not used after that.
    QObject::connect(act, &QAction::triggered, &w, [&w] { openExplainWindow(w); });
}

TfmExplain* openExplainWindow(TfmMain& w) {
    // Only direct children are searched, and the window is created as a direct child, so each main
    // window has at most one explanation window.
    auto* win = w.findChild<TfmExplain*>(QStringLiteral("fmExplain"), Qt::FindDirectChildrenOnly);
    if (!win)
        win = new TfmExplain(w);
    // A reused window is explained again, so it never shows an older point.
    win->explain();
    // Placement happens only when the window is not already shown, so a visible window keeps where
    // it is.
    if (!win->isVisible()) {
        // Beside the main window, where it leaves the inputs and the grid in sight, kept on
        // the screen.
        const QRect main = w.frameGeometry();
        QRect place(main.topRight() + QPoint(8, 0), win->size());
        if (const QScreen* screen = w.screen()) {
            const QRect avail = screen->availableGeometry();
            // Right and bottom are clamped first, then left and top, so a window larger than the
            // screen keeps its top-left corner visible. E.g. available width 0..1919, main window
            // ending at 1500, window 560 wide: it would span 1508..2067, so it is moved to span
            // 1360..1919.
            if (place.right() > avail.right())
                place.moveRight(avail.right());
            if (place.bottom() > avail.bottom())
                place.moveBottom(avail.bottom());
            place.moveLeft(std::max(place.left(), avail.left()));
            place.moveTop(std::max(place.top(), avail.top()));
        }
        win->move(place.topLeft());
    }
    // show, raise and activate together bring a reused window to the front, just as they do a new
    // one.
    win->show();
    win->raise();
    win->activateWindow();
    return win;
}

} // namespace selection
