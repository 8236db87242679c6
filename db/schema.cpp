/*
 * Builds the declared table layouts as function-local statics, created on the first call and
 * returned by reference, and checks a file's table definition against one. The series catalogue
 * tables share the twenty common fields, each followed by its series' extra fields, and are built
 * together once in series-list order. allTables gathers the calc, images, series, link and analog
 * declarations in that order. checkTable walks the declared fields, finds each column by
 * case-insensitive name, tests its type with kindCompatible and reports the first mismatch.
 */
#include "db/schema.h"
#include "db/series.h"

namespace db {

namespace {

using K = FieldKind;

// The twenty fields every catalogue table starts with.
std::vector<FieldSchema> catalogueFields() {
    return {
        {"ID", K::AutoNumber},
        {"Num", K::Long},
        {"Name", K::Text, 50},
        {"Art", K::Text, 20},
        {"Cost_400", K::Long},
        {"Cost_600", K::Long},
        {"WheelType", K::Text, 5},
        {"DriveType", K::Text, 10},
        {"Power", K::Double},
        {"Rate", K::Short},
        {"Qmin", K::Short},
        {"Qmax", K::Long},
        {"Pmin", K::Short},
        {"Pmax", K::Short},
        {"GrafType", K::Byte},
        {"Graf", K::Blob},
        {"Vol", K::Double},
        {"Note", K::Text, 150},
        {QStringLiteral("№"), K::Long},
        {"Graf_Power", K::Blob},
    };
}

// The common fields come first and the tail follows in its given order, so a series' extra fields
// always sit after "Graf_Power".
TableSchema catalogue(const QString& name, const std::vector<FieldSchema>& tail) {
    TableSchema t{name, catalogueFields()};
    for (const auto& f : tail)
        t.fields.push_back(f);
    return t;
}

// Every integer-like declared kind uses this test, so a declared Short or Byte also accepts a Long
// column; widths are not compared.
bool isWhole(jet::ColumnType t) {
    return t == jet::ColumnType::Byte || t == jet::ColumnType::Int || t == jet::ColumnType::Long;
}

} // namespace

const TableSchema& calcTable() {
    static const TableSchema t{"VentDY_Calc",
                               {{"Id", K::AutoNumber},
                                {"Num", K::Text, 5},
                                {"Name", K::Text, 50},
                                {"Power", K::Double},
                                {"Rate", K::Long},
                                {"Eficiency", K::Double},
                                {"Noise", K::Long},
                                {"DriveType", K::Text, 50},
                                {QStringLiteral("№"), K::Byte},
                                {"Reserv", K::Byte}}};
    return t;
}

const TableSchema& imagesTable() {
    static const TableSchema t{"VentDY_Images",
                               {{"ID", K::AutoNumber}, {"Name", K::Text, 50}, {"Image", K::Blob}}};
    return t;
}

const TableSchema& seriesSchema(int series) {
    // Built once, on the first call. Indexing by s->index below relies on each series' index being
    // its position in seriesList.
    static const std::vector<TableSchema> tables = [] {
        std::vector<TableSchema> out;
        for (const SeriesInfo& s : seriesList())
            out.push_back(catalogue(s.table, s.extraFields));
        return out;
    }();
    const SeriesInfo* s = seriesAt(series);
    // Callers name a series from the list; an index outside it is a programming error.
    Q_ASSERT(s);
    // When Q_ASSERT is compiled out, an unknown index falls back to the first series' table
    // instead of stopping.
    return tables[size_t(s ? s->index : 0)];
}

const TableSchema& zevTable() {
    // The series list's fixed positions: 0 is ZEV, 1 is GENO, 2 is TN.
    return seriesSchema(0);
}

const TableSchema& genoTable() {
    return seriesSchema(1);
}

const TableSchema& tnTable() {
    return seriesSchema(2);
}

const TableSchema& linkTable() {
    static const TableSchema t{
        "VentDY_Link",
        {{"ID", K::AutoNumber}, {"ID_Analog", K::Long}, {"ID_ZEV", K::Long}, {"Note", K::Memo}}};
    return t;
}

const TableSchema& analogTable() {
    static const TableSchema t{"VentDY_Analog",
                               {{"ID", K::AutoNumber},
                                {"Firm", K::Text, 100},
                                {"Order", K::Long},
                                {"Type", K::Text, 20},
                                {"Name", K::Text, 50},
                                {"Rasxod", K::Long},
                                {"Pressure", K::Short},
                                {"Power", K::Double},
                                {"Graf_1", K::Blob},
                                {"Graf_2", K::Blob},
                                {"Note", K::Memo}}};
    return t;
}

const std::vector<const TableSchema*>& allTables() {
    static const std::vector<const TableSchema*> all = [] {
        std::vector<const TableSchema*> out{&calcTable(), &imagesTable()};
        for (const SeriesInfo& s : seriesList())
            out.push_back(&seriesSchema(s.index));
        out.push_back(&linkTable());
        out.push_back(&analogTable());
        return out;
    }();
    return all;
}

// Double also accepts Float columns, and Memo and Blob both accept either a Memo or an Ole column,
// so text memos and pictures pass the same test.
bool kindCompatible(FieldKind declared, const jet::Column& column) {
    const jet::ColumnType t = column.type;
    switch (declared) {
    case K::AutoNumber:
    case K::Long:
    case K::Short:
    case K::Byte:
        return isWhole(t);
    case K::Double:
        return t == jet::ColumnType::Double || t == jet::ColumnType::Float;
    case K::Text:
        return t == jet::ColumnType::Text;
    case K::Memo:
    case K::Blob:
        return t == jet::ColumnType::Memo || t == jet::ColumnType::Ole;
    }
    // Reached only when declared holds a value outside the enum.
    return false;
}

// When two columns differ only in letter case, the first one wins.
int findColumn(const jet::TableDef& def, const QString& name) {
    for (size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Stops at the first problem. For example, a file without "Graf" in VentDY_ZEV gives "no field
// Graf in VentDY_ZEV". Columns in the file that are not declared are never examined.
QString checkTable(const TableSchema& declared, const jet::TableDef& actual) {
    for (const FieldSchema& f : declared.fields) {
        const int i = findColumn(actual, f.name);
        if (i < 0)
            return QStringLiteral("no field %1 in %2").arg(f.name, declared.name);
        if (!kindCompatible(f.kind, actual.columns[size_t(i)]))
            return QStringLiteral("field %1 of %2 has type %3")
                .arg(f.name, declared.name,
                     QString::fromLatin1(jet::columnTypeName(actual.columns[size_t(i)].type)));
    }
    return {};
}

QString seriesTable(int series) {
    const SeriesInfo* s = seriesAt(series);
    // An index outside the list gives an empty name; TDM::seriesComponents then returns all
    // members null.
    return s ? s->table : QString();
}

} // namespace db
