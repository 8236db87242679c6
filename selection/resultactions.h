#pragma once
// The result grid's context menu: "Лист подбора (PDF)…" makes the datasheet of the current
// row, "Копировать" (also Ctrl+C) puts the selected rows on the clipboard as tab-separated
// text and as an HTML table, so they paste into a spreadsheet or a mail as a table;
// "Копировать всё" puts every row of the result there, reserve rows marked.
#include <QString>
#include <functional>
#include <vector>

class QMimeData;
class QWidget;

namespace db {
class Dataset;
}

namespace selection {

class TfmMain;

// The rows of the result view under the grid's column titles, in the grid's columns; numbers
// with the decimal comma, no group separators; deviation rows red in the HTML table.
struct CopiedRows {
    QString text;
    QString html;
};
// With markReserve a last column "Отклонение" says "резерв" on the rows of the deviation
// pass, so that the text form keeps what only the colour says in the grid.
CopiedRows copyResultRows(const db::Dataset& view, const std::vector<int>& rows,
                          bool markReserve = false);
// The same as clipboard data (text/plain and text/html).
QMimeData* resultRowsMimeData(const db::Dataset& view, const std::vector<int>& rows,
                              bool markReserve = false);

// Adds the commands to the window's result grid.
void installResultActions(TfmMain& w);

// The commands (the grid's actions call them; tests may too). The datasheet shows its
// failure in an error box; the copy does nothing without selected rows.
void copySelectedResults(TfmMain& w);
// Every row of the result view in its order, with the reserve column; nothing without rows.
void copyAllResults(TfmMain& w);
void saveDatasheetOfCurrentRow(TfmMain& w);

} // namespace selection
