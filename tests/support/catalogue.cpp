#include "tests/support/catalogue.h"

#include "db/dm.h"

namespace fixtures {

void addRow(jet::TableData& table, const RowValues& values, Fill fill) {
    jet::Row row;
    const int r = int(table.rows.size()) + 1;
    for (const jet::Column& c : table.def.columns) {
        const jet::Value otherwise =
            fill == Fill::Sample ? valueFor(c, r) : jet::Value(jet::Null{});
        row.push_back(values(c.name).value_or(otherwise));
    }
    table.rows.push_back(std::move(row));
}

QByteArray catalogueOf(const QString& password, const TableRows& rows) {
    jet::Writer w(password);
    w.setCreationDate(45000.25);
    Options none;
    none.rows = 0;
    for (const db::TableSchema* s : db::allTables()) {
        jet::TableData t = tableFor(*s, none);
        rows(*s, t);
        w.addTable(std::move(t));
    }
    return w.build();
}

std::unique_ptr<db::TDM> openCatalogue(const QString& file, const QString& password) {
    auto dm = std::make_unique<db::TDM>();
    dm->ADOConnection->setConnectionString(db::buildConnectionString(file, password));
    dm->ADOConnection->open();
    for (db::TableCursor* t : dm->tables())
        t->open();
    return dm;
}

} // namespace fixtures
