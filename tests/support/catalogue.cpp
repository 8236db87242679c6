/*
 * Builds and reads back test catalogues. addRow appends one row to an in-memory table. catalogueOf
 * writes every schema table through a password-protected writer, letting a callback add rows.
 * openCatalogue opens a catalogue file with all its table cursors. copyRows reads one table back
 * as maps keyed by field name.
 */
#include "tests/support/catalogue.h"

#include "db/dm.h"

namespace fixtures {

void addRow(jet::TableData& table, const RowValues& values, Fill fill) {
    jet::Row row;
    // r is the 1-based number of the new row: with two rows already present, r is 3, and valueFor
    // gets that number for sample values.
    const int r = int(table.rows.size()) + 1;
    for (const jet::Column& c : table.def.columns) {
        const jet::Value otherwise =
            fill == Fill::Sample ? valueFor(c, r) : jet::Value(jet::Null{});
        // A value given by the caller wins; otherwise the column gets a sample value or null,
        // depending on fill.
        row.push_back(values(c.name).value_or(otherwise));
    }
    table.rows.push_back(std::move(row));
}

QByteArray catalogueOf(const QString& password, const TableRows& rows) {
    jet::Writer w(password);
    w.setCreationDate(45000.25);
    Options none;
    // Every table starts empty, so it holds only the rows the callback adds.
    none.rows = 0;
    for (const db::TableSchema* s : db::allTables()) {
        jet::TableData t = tableFor(*s, none);
        rows(*s, t);
        w.addTable(std::move(t));
    }
    return w.build();
}

std::vector<CopiedRow> copyRows(db::TDM& dm, const db::TableSchema& schema) {
    // Reuses the module's shared aqHelpDY query, which is closed again before returning.
    db::Query* q = dm.aqHelpDY;
    q->setSql({QStringLiteral("Select * From ") + schema.name + QStringLiteral(" Order by rowid")});
    q->open();
    std::vector<CopiedRow> out;
    for (q->first(); !q->eof(); q->next()) {
        CopiedRow row;
        for (const db::FieldSchema& f : schema.fields) {
            const QVariant v = q->value(f.name);
            // Null fields, like Blob fields, get no entry, so a missing key stands for either.
            if (v.isNull())
                continue;
            switch (f.kind) {
            case db::FieldKind::AutoNumber:
            case db::FieldKind::Long:
                // Each integer is narrowed to its field kind's width: Long to int32_t, Short to
                // int16_t, Byte to uint8_t.
                row.emplace(f.name, int32_t(v.toInt()));
                break;
            case db::FieldKind::Short:
                row.emplace(f.name, int16_t(v.toInt()));
                break;
            case db::FieldKind::Byte:
                row.emplace(f.name, uint8_t(v.toInt()));
                break;
            case db::FieldKind::Double:
                row.emplace(f.name, v.toDouble());
                break;
            case db::FieldKind::Text:
            case db::FieldKind::Memo:
                row.emplace(f.name, v.toString());
                break;
            case db::FieldKind::Blob:
                break;
            }
        }
        out.push_back(std::move(row));
    }
    q->close();
    return out;
}

std::unique_ptr<db::TDM> openCatalogue(const QString& file, const QString& password) {
    auto dm = std::make_unique<db::TDM>();
    dm->ADOConnection->setConnectionString(db::buildConnectionString(file, password));
    dm->ADOConnection->open();
    // Tables are opened only after the connection itself is open.
    for (db::TableCursor* t : dm->tables())
        t->open();
    return dm;
}

} // namespace fixtures
