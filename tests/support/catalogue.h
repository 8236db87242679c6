#pragma once
// Catalogue files for the tests, written by our Jet writer from the declared schema: sample
// rows with changes that show a fault (a table left out, a field renamed, retyped or resized),
// or the rows a test names, table by table.
#include "db/schema.h"
#include "jet/writer.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace db {
class TDM;
}

namespace fixtures {

inline jet::Column columnFor(const db::FieldSchema& f) {
    jet::Column c;
    c.name = f.name;
    switch (f.kind) {
    case db::FieldKind::AutoNumber:
        c.type = jet::ColumnType::Long;
        c.autoNumber = true;
        c.nullable = false;
        break;
    case db::FieldKind::Long:
        c.type = jet::ColumnType::Long;
        break;
    case db::FieldKind::Short:
        c.type = jet::ColumnType::Int;
        break;
    case db::FieldKind::Byte:
        c.type = jet::ColumnType::Byte;
        break;
    case db::FieldKind::Double:
        c.type = jet::ColumnType::Double;
        break;
    case db::FieldKind::Text:
        c.type = jet::ColumnType::Text;
        c.size = f.width * 2;
        break;
    case db::FieldKind::Memo:
        c.type = jet::ColumnType::Memo;
        break;
    case db::FieldKind::Blob:
        c.type = jet::ColumnType::Ole;
        break;
    }
    return c;
}

// A value for row r (1-based) of a column; texts carry the series name so that the
// collation can be tried on them.
inline jet::Value valueFor(const jet::Column& c, int r) {
    switch (c.type) {
    case jet::ColumnType::Long:
        if (c.autoNumber)
            return jet::Null{};
        return int32_t(r * 10);
    case jet::ColumnType::Int:
        return int16_t(1000 + r);
    case jet::ColumnType::Byte:
        return uint8_t(r);
    case jet::ColumnType::Double:
        return 1.5 * r;
    case jet::ColumnType::Float:
        return float(0.5 * r);
    case jet::ColumnType::Text:
        return QStringLiteral("ГЕЛА %1").arg(r).left(std::max(1, c.size / 2));
    case jet::ColumnType::Memo:
        return QStringLiteral("Примечание %1").arg(r);
    case jet::ColumnType::Ole:
        return QByteArray("blob-") + QByteArray::number(r);
    default:
        return jet::Null{};
    }
}

struct Options {
    QString password;
    QString dropTable;             // leave this table out
    QString table;                 // the table the following changes apply to
    QString renameField, renameTo; // rename one field
    QString retypeField;           // give one field another type
    jet::ColumnType retypeTo = jet::ColumnType::Long;
    QString resizeField; // change a text field's width
    int resizeChars = 0;
    int rows = 3;
    // Rows of a table in the reverse order of their № (to see "Order by №" work).
    bool reverseNumbers = true;
};

inline jet::TableData tableFor(const db::TableSchema& schema, const Options& o) {
    jet::TableData t;
    t.def.name = schema.name;
    for (const db::FieldSchema& f : schema.fields) {
        jet::Column c = columnFor(f);
        if (schema.name == o.table) {
            if (f.name == o.renameField)
                c.name = o.renameTo;
            if (f.name == o.retypeField) {
                c.type = o.retypeTo;
                c.size = c.type == jet::ColumnType::Text ? 40 : 0;
            }
            if (f.name == o.resizeField)
                c.size = o.resizeChars * 2;
        }
        t.def.columns.push_back(c);
    }
    if (schema.name == db::calcTable().name)
        return t; // the result table starts empty
    for (int r = 1; r <= o.rows; ++r) {
        jet::Row row;
        for (const jet::Column& c : t.def.columns) {
            if (c.name == QStringLiteral("№"))
                row.push_back(int32_t(o.reverseNumbers ? o.rows + 1 - r : r));
            else if (schema.name == db::imagesTable().name && c.name == QLatin1String("Name"))
                row.push_back(QStringLiteral("Graf_%1").arg(r));
            else
                row.push_back(valueFor(c, r));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

inline QByteArray catalogue(const Options& o = {}) {
    jet::Writer w(o.password);
    w.setCreationDate(45000.25);
    for (const db::TableSchema* s : db::allTables())
        if (s->name != o.dropTable)
            w.addTable(tableFor(*s, o));
    return w.build();
}

// Removes the per-user stored database location, as on a first run.
inline void clearUserSettings() {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
    const QString file = s.fileName();
    s.clear();
    s.sync();
    QFile::remove(file);
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The values a row gives its columns by name; std::nullopt leaves a column to the fill.
using RowValues = std::function<std::optional<jet::Value>(const QString& column)>;
// What a column the row does not name holds: the sample value of valueFor(), or no value.
enum class Fill { Sample, Null };

// Appends a row to the table.
void addRow(jet::TableData& table, const RowValues& values, Fill fill = Fill::Sample);

// Every table of the declared schema, empty; `rows` then fills each as the test needs
// (addRow, or a whole tableFor()).
using TableRows = std::function<void(const db::TableSchema& schema, jet::TableData& table)>;
QByteArray catalogueOf(const QString& password, const TableRows& rows);

// The rows of a table of an open catalogue as the Jet writer takes them: each column of the
// declared schema by name, in the table's order; pictures and empty values left out (addRow
// fills them). A test writes them again with the changes that show a fault.
using CopiedRow = std::map<QString, jet::Value>;
std::vector<CopiedRow> copyRows(db::TDM& dm, const db::TableSchema& schema);

// A data module over the file with every table open, as start-up leaves it. Throws what the
// connection throws.
std::unique_ptr<db::TDM> openCatalogue(const QString& file, const QString& password);

} // namespace fixtures
