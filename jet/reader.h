#pragma once
// Read-only access to a Jet 4 database file. Every offset, length, page number and
// chain is checked, so a damaged file raises jet::Error and never crashes or hangs.
#include "jet/jet.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace jet {

enum class FileFormat { Jet3, Jet4, Ace, NotJet };

struct HeaderInfo {
    FileFormat format = FileFormat::NotJet;
    int codePage = 0;
    bool hasPassword = false;
    uint32_t dbKey = 0;
    double creationDate = 0;
};

class Database {
public:
    // Opens a file (mapped, read once). The password is compared exactly with the
    // file's; a file without a password accepts any supplied text.
    static Database open(const QString& path, const QString& password = {});
    static Database fromBytes(QByteArray bytes, const QString& password = {});

    // Header facts without checking the password (for diagnostics).
    static HeaderInfo probe(const QByteArray& bytes);
    static bool passwordMatches(const QByteArray& bytes, const QString& password);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    const HeaderInfo& header() const;

    // User tables in MSysObjects order (system tables excluded).
    QStringList tableNames() const;
    bool hasTable(const QString& name) const; // case-insensitive, like Jet
    // Schema of a table, columns in column-number order. Throws for a missing table.
    TableDef tableDef(const QString& name) const;
    // Number of rows as stored in the table definition.
    int64_t rowCount(const QString& name) const;

    // Calls back once per row, in physical order; values follow tableDef().columns.
    // Returning false from the callback stops the walk.
    void forEachRow(const QString& name, const std::function<bool(const Row&)>& onRow) const;
    // The same for the named columns only (any case): each row holds their values in the
    // order given, and the other columns are not decoded at all. Throws for a missing column.
    void forEachRow(const QString& name, const QStringList& columns,
                    const std::function<bool(const Row&)>& onRow) const;
    // The named columns of the row at `ordinal` (0-based, in the order forEachRow meets the
    // rows); the rows before it are counted, not decoded, so a damaged value elsewhere does not
    // stop it. Nothing when the table has fewer rows.
    std::optional<Row> readRow(const QString& name, int64_t ordinal,
                               const QStringList& columns) const;
    std::vector<Row> readAll(const QString& name) const;

private:
    struct Impl;
    explicit Database(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> d;
};

} // namespace jet
