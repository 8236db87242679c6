#pragma once
// The tables of the catalogue database as the program declares them, and the check made
// when a table is opened: every declared field present (names compared without regard to
// case) and of a compatible kind. Widths of text fields are not compared; further fields
// in the file are allowed.
#include "jet/jet.h"

#include <QString>
#include <vector>

namespace db {

enum class FieldKind { AutoNumber, Long, Short, Byte, Double, Text, Memo, Blob };

struct FieldSchema {
    QString name;
    FieldKind kind = FieldKind::Long;
    int width = 0; // characters, for Text
};

struct TableSchema {
    QString name;
    std::vector<FieldSchema> fields;
};

// The seven tables.
const TableSchema& calcTable();   // VentDY_Calc
const TableSchema& imagesTable(); // VentDY_Images
const TableSchema& zevTable();    // VentDY_ZEV
const TableSchema& genoTable();   // VentDY_GENO
const TableSchema& tnTable();     // VentDY_TN
// The catalogue table of a series (see series.h).
const TableSchema& seriesSchema(int series);
const TableSchema& linkTable();   // VentDY_Link
const TableSchema& analogTable(); // VentDY_Analog
const std::vector<const TableSchema*>& allTables();

// Whether a column of the file may stand for a declared field.
bool kindCompatible(FieldKind declared, const jet::Column& column);

// Index of the column named `name` (case-insensitive), or -1.
int findColumn(const jet::TableDef& def, const QString& name);

// Empty when the file's table satisfies the declaration; otherwise what is wrong (for
// diagnostics only; the user sees the integrity message).
QString checkTable(const TableSchema& declared, const jet::TableDef& actual);

// The catalogue table of a series (index of the series list, see series.h);
// empty for any other index.
QString seriesTable(int series);

} // namespace db
