#pragma once
#include "base/error.h"
// The one connection of the data module. It opens the Access file with our Jet reader
// (read-only) and keeps a private in-memory SQLite database beside it: each table of the
// file is copied there once, when the first cursor over it opens, and every statement of
// the program runs there. The result table VentDY_Calc exists only there.
#include "db/schema.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace jet {
class Database;
}

namespace db {

// Every database failure. The message is the one to show.
class DbError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// A picture read by row that the file cannot give (a damaged page): the failure that copying
// the whole table would have met, met when the picture is drawn.
class PictureError : public DbError {
public:
    using DbError::DbError;
};

// The connection string: 19 entries "key=value" joined by ';'.
QString buildConnectionString(const QString& dataSource, const QString& password);

// The two entries the connection uses. Nothing when the text is not a connection string
// of exactly those 19 keys in that order (a ';' inside the file name makes it malformed,
// so no outside text can add or replace an entry).
struct ConnectionSettings {
    QString dataSource;
    QString password;
};
std::optional<ConnectionSettings> parseConnectionString(const QString& text);

// The Jet dialect of the program's statements made fit for SQLite: "DELETE * FROM t"
// becomes "DELETE FROM t". Quoted texts and bracketed names are left alone.
QString translateStatement(const QString& jetSql);

// Name of the case-insensitive Unicode collation of every text column.
inline constexpr const char* kTextCollation = "JETTEXT";

// Registers the collation on an open QSQLITE database. Throws DbError when the driver's
// handle is not available.
void registerTextCollation(const QSqlDatabase& database);

class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    void setConnectionString(const QString& text); // closes an open connection

    // Opens the file named by the connection string (a relative name against the current
    // directory) with its password, and prepares the in-memory database. Throws DbError.
    void open();
    void close();
    bool isConnected() const { return bool(m_file); }

    // The in-memory database (valid while connected).
    QSqlDatabase database() const;

    // Checks the file's table against the declaration and copies its rows into the
    // in-memory database the first time (VentDY_Calc is never copied: it starts empty).
    // Throws DbError naming what is wrong.
    void prepareTable(const TableSchema& table);
    bool isTableLoaded(const QString& name) const;

    // Whether tables copied from now on leave their binary columns (pictures) out: a
    // statement then reads them as NULL, and a table cursor reads a picture from the file
    // when it is asked for. What only lists and selects never reads a picture, so it does
    // not pay for copying them. Off by default: the windows copy every table whole.
    void setPicturesByRow(bool on) { m_picturesByRow = on; }
    // The binary columns left out of a table's copy; empty when it was copied whole.
    QStringList picturesLeftOut(const QString& table) const;
    // A left-out column's value in the row the copy holds as `rowId` (SQLite's rowid). Throws
    // PictureError when the file cannot give it.
    QVariant readPicture(const QString& table, const QString& column, qint64 rowId) const;

signals:
    // Before the in-memory database goes: statements kept on it must be released.
    void aboutToClose();

private:
    void createCalcTable();

    QString m_connectionString;
    QString m_sqlName; // unique QSqlDatabase connection name
    std::unique_ptr<jet::Database> m_file;
    QSet<QString> m_loaded; // lower-case table names copied so far
    bool m_picturesByRow = false;
    QHash<QString, QStringList> m_leftOut; // by lower-case table name
};

} // namespace db
