#pragma once
// "Почему не подобран?": a small modeless window beside the main window with the explanation
// of the duty point now in the main window's inputs, the library's candidates in a table, and
// suggested points or series that a button applies to the main window. The work is
// selection/explanation.h; the window shows it and routes.
#include "selection/explanation.h"

#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace selection {

class TfmMain;

// A suggestion the window offers: a duty point or a series.
struct Suggestion {
    QString text;
    std::optional<double> flow;
    std::optional<double> pressure;
    std::optional<int> series;
};

// The points and series an explanation suggests: for a point that is not met, the nearest
// met flows below and above it at the given pressure, then the nearest pressures at the given
// flow (the nearer of each pair first); then the other series that meet the point.
std::vector<Suggestion> suggestionsOf(const Explanation& e);

class TfmExplain : public QWidget {
    Q_OBJECT
public:
    explicit TfmExplain(TfmMain& main);

    // Reads the main window's inputs and explains them (the library loaded once for it).
    void explain();
    // Applies the selected suggestion to the main window and explains the new inputs.
    void btnApplyClick();

    const Explanation& explanation() const { return m_explanation; }

private:
    void fill(const Explanation& e);

    TfmMain& m_main;
    Explanation m_explanation;
    std::vector<Suggestion> m_suggestions;
    QLabel* lblExplanation;
    QTableWidget* tblCandidates;
    QListWidget* lbSuggestions;
    QCheckBox* chbNear;
    QPushButton* btnApply;
    QPushButton* btnRefresh;
};

// Adds "Почему не подобран?" to the result grid's context menu (enabled with or without rows).
void installExplainAction(TfmMain& w);

// Opens the window (one per main window; an open one is raised) with a fresh explanation.
TfmExplain* openExplainWindow(TfmMain& w);

} // namespace selection
