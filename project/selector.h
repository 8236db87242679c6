#pragma once
// Selecting the fan of a position with the same calculation as "Рассчитать": the library is
// loaded once for all the positions of an import instead of once a calculation, and the
// chosen fan is the first row the grid would show.
#include "project/project.h"
#include "project/schedule.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace db {
class TDM;
}

namespace selection {
class SelectionLibrary;
}

namespace project {

// The text a position without a fan shows.
QString notSelectedText(); // "не подобран"
// The mark of a fan found only by the deviation pass.
QString reserveText(); // "резерв"

// The fan of row `row` (from 0) of the data module's result view, as the grid shows it, with
// the catalogue's prices of the series' row; nothing outside the view's rows. Throws
// db::DbError when the catalogue cannot be read.
std::optional<ChosenFan> chosenFanAt(db::TDM& dm, int series, int row);

class PositionSelector {
public:
    // Loads the selection library (from `libraryFolder` first, empty: the program's folder)
    // with the identification code given, else the one of vdy.ini beside the data module's
    // program. Throws selection::SelectionError when the library cannot be loaded.
    PositionSelector(db::TDM& dm, const QString& libraryFolder = {},
                     const std::optional<QByteArray>& code = std::nullopt);
    ~PositionSelector();
    PositionSelector(const PositionSelector&) = delete;
    PositionSelector& operator=(const PositionSelector&) = delete;

    // Runs the calculation for the position's duty point, series, criterion and deviation
    // and sets its fan: the first row of the first pass in the criterion's order; else the
    // first row of the deviation pass (a reserve); else none, with the reason. The result
    // table holds the calculation's rows afterwards, as after "Рассчитать". Throws db::DbError
    // when the catalogue cannot be read.
    void select(Position& p);

private:
    db::TDM& m_dm;
    std::unique_ptr<selection::SelectionLibrary> m_lib;
};

// What a long import reports and how it is stopped.
struct ImportControl {
    std::function<void(int done, int total)> progress; // after each line
    std::function<bool()> cancelled;                   // asked before each line
};

// The criterion and deviation of the lines that name none.
struct ImportSettings {
    int criterion = 0;
    std::optional<int> deviation;
    QString libraryFolder;
    std::optional<QByteArray> code;
};

struct ImportResult {
    std::vector<Position> positions; // one a line selected, in the schedule's order
    int notSelected = 0;
    bool cancelled = false; // the positions selected before the cancel are kept
};

// Selects every line of the schedule in this process. Throws what PositionSelector throws.
ImportResult importSchedule(db::TDM& dm, const Schedule& s, const ImportSettings& settings,
                            const ImportControl& control = {});

} // namespace project
