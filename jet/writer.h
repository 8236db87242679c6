#pragma once
// Writes a new Jet 4 database file from a schema and rows: header (with password),
// MSysObjects, table definitions, data pages, usage maps and long values. No indexes.
#include "jet/jet.h"

#include <QString>

namespace jet {

struct TableData {
    TableDef def;          // Column::name, type, size (Text: characters x 2), nullable, autoNumber
    std::vector<Row> rows; // one Value per column; autoNumber columns may hold Null (assigned 1..n)
};

class Writer {
public:
    explicit Writer(QString password = {});
    void addTable(TableData table);
    // The complete file. Throws jet::Error for a value that does not fit its column.
    QByteArray build() const;
    void save(const QString& path) const; // writes build() atomically

private:
    QString m_password;
    std::vector<TableData> m_tables;
};

} // namespace jet
