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
    // OLE date stored in the header and in MSysObjects; it also masks the password.
    // Defaults to the time the writer was made; set it for byte-identical output.
    void setCreationDate(double oleDate);
    void addTable(TableData table);
    // The complete file. Throws jet::Error for a value that does not fit its column,
    // a bad schema (names, sizes, types) or a file that would exceed the format's limits.
    QByteArray build() const;
    void save(const QString& path) const; // writes build() atomically; throws jet::Error

private:
    QString m_password;
    double m_creationDate = 0;
    std::vector<TableData> m_tables;
};

} // namespace jet
