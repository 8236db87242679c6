#pragma once
// The result table VentDY_Calc and its view aqVariant, without any window: emptying the
// table, re-reading the view in a criterion's order, listing every fan of a series, and the
// version text of the main window's caption. The main window and vdy-cli use the same code.
#include <QByteArray>
#include <QString>

namespace db {
class Query;
class TDM;
} // namespace db

namespace selection {

// Series index: the item index of the series list (db/series.h). The number of series:
int seriesCount();
// The query `q` closed and cleared, its statement begun as "Select COLUMNS From <table of the
// series>"; the caller adds the rest and binds every value. The table name is taken from the
// series table only, never from outside input. Throws db::DbError for an unknown series.
db::Query* beginCatalogueQuery(db::Query* q, int series, const QString& columns);

// The catalogue table of a series, or an empty text for an index outside 0..2.
QString seriesTable(int series);

// The second line of the result view for a criterion (0 size, 1 efficiency, 2 noise);
// empty for any other index: the table's own order.
QString orderLine(int criterion);

// Empties the result table ("DELETE * From VentDY_Calc" through aqHelpDY).
void clearResults(db::TDM& dm);

// Closes aqVariant, sets its text to the result query with the criterion's order and opens
// it again. Throws db::DbError.
void reReadResultView(db::TDM& dm, int criterion);

// Lists every catalogue fan of the series: empties the result table, copies each catalogue
// row (in the order of its №) with efficiency and noise 0, and re-reads the view in the
// order of №. Returns the number of rows written. An index outside 0..2 is an error
// (db::DbError), since there is no table to list.
int listAllFans(db::TDM& dm, int series);

// The rows of the result view as vdy-cli select prints them and the selection service answers:
// the grid's columns, then № and Reserv; CSV with a header line, or a JSON array of objects.
// A missing value or a number that is not finite is empty in CSV and null in JSON; Num, text
// in the result table, is a number in JSON as in the catalogue.
QByteArray resultRowsText(const db::Query& view, bool json);

// The version text: the minor version, ".", "0", the build number ("10.02" for 0.10.0.2).
QString versionText(int minor, int build);
// The same for the program's own version.
QString programVersionText();
// The main window's caption for a version text.
QString mainCaption(const QString& version);

} // namespace selection
