#pragma once
// The fan series of the catalogue, in one table: adding a series is one row here plus its
// demo data. Everything that names a series (the main window's list, the catalogue tables,
// the analog window's firm key, the command line's help, the datasheet) reads this table.
#include "db/schema.h"

#include <QString>
#include <vector>

namespace db {

struct SeriesInfo {
    int index = 0;          // item index of the main window's series list and of --series
    QString name;           // as users read it, e.g. "ГЕЛА"
    QString table;          // the catalogue table, e.g. "VentDY_ZEV"
    QString analogKey;      // text in an analog firm entry that names the series; empty: none
    QString demoFile;       // the demo catalogue's source of its rows
    bool ownFrames = false; // small fans on frame B and a power-chart scale table of its own
    // The analog window's chart backgrounds in VentDY_Images, by GrafType 1 and 2.
    QString backgrounds[2];
    // The table's fields after the twenty every catalogue table has (weight, dimensions).
    std::vector<FieldSchema> extraFields;
};

const std::vector<SeriesInfo>& seriesList();
int seriesCount();
// Null for an index outside the list.
const SeriesInfo* seriesAt(int index);
// By index ("0"), user name ("ГЕЛА", case-insensitive) or table name; null when none.
const SeriesInfo* findSeries(const QString& key);
// The series an analog firm entry names, null when none. Keys are tried from the last row to
// the first, so a firm naming both "ТН" and "ГЕЛА" is ТН, as the analog window decides.
const SeriesInfo* seriesOfFirm(const QString& firm);
// "0 ГЕЛА, 1 ГЕНО, 2 ТН-30-45", for help texts.
QString seriesHelp();

} // namespace db
