/*
 * Opens an Access (Jet 4) file through jet::Database and copies its tables, on demand, into a
 * private in-memory SQLite database that the rest of the program queries through Qt's SQL layer. A
 * connection string of fixed form names the file and its password. open() checks the string and
 * the file, creates the named QSQLITE connection, registers a case-folding text collation and
 * creates the result table VentDY_Calc. Each prepareTable() call then loads one table inside a
 * transaction and records it, along with any binary columns left out for reading by row;
 * readPicture() reads those columns straight from the file. close() drops the SQLite connection,
 * the file and both records.
 */
#include "db/connection.h"

#include "jet/reader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <memory>
#include <sqlite3.h>

namespace db {

namespace {

// The file reader's failure as a database error. Its English text goes on unchanged: vdy-cli
// prints it, and it never contains the password. The windows never show it: the data module
// answers every DbError of the opening sequence with its own Russian message (the connection
// box, the integrity box), which is where a user's text is chosen.
DbError readerFailure(const std::exception& e) {
    // vdy::messageOf supplies the text, so any std::exception, not only a jet::Error, becomes a
    // DbError here.
    return DbError(vdy::messageOf(e));
}

// One key=value pair of the connection string, in the order the string must follow.
struct Entry {
    const char* key;
    const char* value; // nullptr: filled in
};

// Entries 3 (the file) and 9 (the password) are filled in.
constexpr Entry kEntries[19] = {
    {"Provider", "Microsoft.Jet.OLEDB.4.0"},
    {"User ID", "Admin"},
    {"Data Source", nullptr},
    {"Mode", "Share Deny None"},
    {"Extended Properties", "\"\""},
    {"Persist Security Info", "False"},
    {"Jet OLEDB:System database", "\"\""},
    {"Jet OLEDB:Registry Path", "\"\""},
    {"Jet OLEDB:Database Password", nullptr},
    {"Jet OLEDB:Engine Type", "5"},
    {"Jet OLEDB:Database Locking Mode", "1"},
    {"Jet OLEDB:Global Partial Bulk Ops", "2"},
    {"Jet OLEDB:Global Bulk Transactions", "1"},
    {"Jet OLEDB:New Database Password", "\"\""},
    {"Jet OLEDB:Create System Database", "False"},
    {"Jet OLEDB:Encrypt Database", "False"},
    {"Jet OLEDB:Don't Copy Locale on Compact", "False"},
    {"Jet OLEDB:Compact Without Replica Repair", "False"},
    {"Jet OLEDB:SFP", "False"},
};
// Zero-based positions in kEntries: these are the third and ninth entries, the ones the comment
// above counts from 1.
constexpr int kDataSourceEntry = 2;
constexpr int kPasswordEntry = 8;

// Doubles each inner double quote and wraps the whole name in quotes: a"b becomes "a""b". Spaces
// and non-Latin letters in names then need no other care.
QString quoteName(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Registered as SQLITE_UTF16_ALIGNED, so SQLite passes UTF-16 text with byte lengths; halving them
// gives character counts. Qt's case-insensitive comparison folds letters of every script, so "А"
// and "а" compare equal. The result is negative, zero or positive, as SQLite expects.
int compareFolded(void*, int len1, const void* p1, int len2, const void* p2) {
    const QStringView a(static_cast<const char16_t*>(p1), len1 / 2);
    const QStringView b(static_cast<const char16_t*>(p2), len2 / 2);
    return a.compare(b, Qt::CaseInsensitive);
}

// Decimal and GUID columns become text because both toVariant and bindValue give their text form.
// Date-times become REAL days, and Money becomes a REAL in currency units. The final return covers
// a type value outside the listed enumerators.
QString sqlTypeOf(const jet::Column& c) {
    using T = jet::ColumnType;
    QString text = QStringLiteral("TEXT COLLATE %1").arg(QLatin1String(kTextCollation));
    switch (c.type) {
    case T::Bool:
    case T::Byte:
    case T::Int:
    case T::Long:
        return QStringLiteral("INTEGER");
    case T::Money:
    case T::Float:
    case T::Double:
    case T::DateTime:
        return QStringLiteral("REAL");
    case T::Text:
    case T::Memo:
    case T::Guid:
    case T::Numeric:
        return text;
    case T::Binary:
    case T::Ole:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// Money is held as a whole number of ten-thousandths: a scaled value of 12345 becomes 1.2345.
QVariant toVariant(const jet::Value& v) {
    return std::visit(
        [](const auto& x) -> QVariant {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, jet::Null>)
                return QVariant();
            else if constexpr (std::is_same_v<X, bool>)
                return QVariant(x ? 1 : 0);
            else if constexpr (std::is_same_v<X, uint8_t> || std::is_same_v<X, int16_t> ||
                               std::is_same_v<X, int32_t>)
                return QVariant(qlonglong(x));
            else if constexpr (std::is_same_v<X, float> || std::is_same_v<X, double>)
                return QVariant(double(x));
            else if constexpr (std::is_same_v<X, jet::DateTime>)
                return QVariant(x.days);
            else if constexpr (std::is_same_v<X, jet::Money>)
                return QVariant(double(x.scaled) / 10000.0);
            else if constexpr (std::is_same_v<X, jet::Decimal> || std::is_same_v<X, jet::Guid>)
                return QVariant(x.text);
            else
                return QVariant(x); // QString, QByteArray
        },
        v);
}

QString lastError(const QSqlQuery& q) {
    return q.lastError().text();
}

// A null QString binds NULL, while an empty non-null one binds an empty text. The length passed is
// in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the text before the call
// returns.
void bindText(sqlite3_stmt* statement, int at, const QString& text) {
    if (text.isNull())
        sqlite3_bind_null(statement, at);
    else
        sqlite3_bind_text16(statement, at, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
}

// SQLite's handle of an open QSQLITE database, or nullptr.
sqlite3* handleOf(const QSqlDatabase& database) {
    // For the QSQLITE driver, handle() is a QVariant holding a sqlite3 pointer. The type-name
    // check refuses any other driver before the pointer is read out of the variant.
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// Binds a value of the file as Qt's SQLite driver binds toVariant() of it: whole numbers as
// integers, the others as reals, texts in UTF-16, bytes as a blob; a null text or null bytes
// as NULL.
void bindValue(sqlite3_stmt* statement, int at, const jet::Value& v) {
    // This must stay in step with toVariant above: a table loaded through this function and a
    // picture read through toVariant give values of the same SQLite type.
    std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, jet::Null>) {
                sqlite3_bind_null(statement, at);
            } else if constexpr (std::is_same_v<X, bool>) {
                sqlite3_bind_int64(statement, at, x ? 1 : 0);
            } else if constexpr (std::is_same_v<X, uint8_t> || std::is_same_v<X, int16_t> ||
                                 std::is_same_v<X, int32_t>) {
                sqlite3_bind_int64(statement, at, sqlite3_int64(x));
            } else if constexpr (std::is_same_v<X, float> || std::is_same_v<X, double>) {
                sqlite3_bind_double(statement, at, double(x));
            } else if constexpr (std::is_same_v<X, jet::DateTime>) {
                sqlite3_bind_double(statement, at, x.days);
            } else if constexpr (std::is_same_v<X, jet::Money>) {
                sqlite3_bind_double(statement, at, double(x.scaled) / 10000.0);
            } else if constexpr (std::is_same_v<X, jet::Decimal> || std::is_same_v<X, jet::Guid>) {
                bindText(statement, at, x.text);
            } else if constexpr (std::is_same_v<X, QString>) {
                bindText(statement, at, x);
            } else {
                // A null QByteArray binds NULL; a non-null one, even an empty one, binds a blob.
                if (x.isNull())
                    sqlite3_bind_null(statement, at);
                else
                    sqlite3_bind_blob(statement, at, x.constData(), int(x.size()),
                                      SQLITE_TRANSIENT);
            }
        },
        v);
}

} // namespace

// Joins all 19 key=value pairs with ";" in table order, putting the file and password in as given.
// parseConnectionString reverses this and gives back the same file and password whenever neither
// contains ";".
QString buildConnectionString(const QString& dataSource, const QString& password) {
    QStringList parts;
    for (int i = 0; i < 19; ++i) {
        const QString value = i == kDataSourceEntry ? dataSource
                              : i == kPasswordEntry ? password
                                                    : QString::fromUtf8(kEntries[i].value);
        parts << QString::fromUtf8(kEntries[i].key) + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(';'));
}

// The text must have exactly 19 parts in the same order, with each key equal and each fixed value
// equal as typed; a trailing ";" makes 20 parts and is refused. A value is split at its first "=",
// so the file or password may themselves contain "=".
std::optional<ConnectionSettings> parseConnectionString(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() != 19)
        return std::nullopt;
    ConnectionSettings s;
    for (int i = 0; i < 19; ++i) {
        const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
        if (eq < 0 || parts[i].left(eq) != QString::fromUtf8(kEntries[i].key))
            return std::nullopt;
        const QString value = parts[i].mid(eq + 1);
        if (i == kDataSourceEntry)
            s.dataSource = value;
        else if (i == kPasswordEntry)
            s.password = value;
        else if (value != QString::fromUtf8(kEntries[i].value))
            return std::nullopt;
    }
    return s;
}

// Example: DELETE * FROM [T] becomes DELETE FROM [T], while SELECT 'DELETE * FROM x' is left
// unchanged because the quoted text is blanked in the mask.
QString translateStatement(const QString& jetSql) {
    // Blank out quoted texts and bracketed names so that only the statement's own words
    // are rewritten.
    QString mask = jetSql;
    QChar close;
    // close holds the character that ends the current quoted text or bracketed name. Inside one, a
    // quote or bracket of another kind opens nothing. Each blanked character is replaced one for
    // one, so the mask keeps the statement's length and offsets.
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (!close.isNull()) {
            if (c == close)
                close = QChar();
            else
                mask[i] = QLatin1Char(' ');
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            close = c;
        } else if (c == QLatin1Char('[')) {
            close = QLatin1Char(']');
        }
    }
    // Matching on the mask while replacing in the original works because both have the same
    // offsets. Matches are prepended so replacements run from last to first: each one shortens the
    // text, and going backwards keeps the earlier offsets valid.
    static const QRegularExpression deleteStar(QStringLiteral("\\bDELETE\\s+\\*\\s*(FROM)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString out = jetSql;
    QList<QRegularExpressionMatch> matches;
    auto it = deleteStar.globalMatch(mask);
    while (it.hasNext())
        matches.prepend(it.next());
    for (const auto& m : matches)
        out.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("DELETE FROM"));
    return out;
}

// The collation is attached to this connection's SQLite handle. A connection with no SQLite
// handle, or a failed registration, raises the same DbError.
void registerTextCollation(const QSqlDatabase& database) {
    sqlite3* db = handleOf(database);
    if (!db || sqlite3_create_collation_v2(db, kTextCollation, SQLITE_UTF16_ALIGNED, nullptr,
                                           &compareFolded, nullptr) != SQLITE_OK)
        throw DbError(QStringLiteral("Нет доступа к базе данных в памяти"));
}

Connection::Connection(QObject* parent) : QObject(parent) {
    // The atomic counter gives each Connection its own Qt connection name, "vdy-memory-1",
    // "vdy-memory-2" and so on, so two objects never share one in-memory database.
    static std::atomic<int> counter{0};
    m_sqlName = QStringLiteral("vdy-memory-%1").arg(++counter);
}

Connection::~Connection() {
    close();
}

void Connection::setConnectionString(const QString& text) {
    // Closing first means a new string takes effect only at the next open(), and never over tables
    // loaded from the previous file.
    close();
    m_connectionString = text;
}

void Connection::open() {
    if (isConnected())
        return;
    // The checks run in this order: string form, empty file name, a folder, a missing file, the
    // reader's own failure, then the format. The file is opened before the SQLite connection, so a
    // failure up to here leaves nothing to undo.
    const auto settings = parseConnectionString(m_connectionString);
    if (!settings)
        throw DbError(QStringLiteral("Неверная строка подключения"));
    if (settings->dataSource.isEmpty())
        throw DbError(QStringLiteral("Не задан файл базы данных"));
    // A relative file name is resolved against the process's current directory at the time of this
    // call.
    const QString path = QDir::current().absoluteFilePath(settings->dataSource);
    if (QFileInfo(path).isDir())
        throw DbError(QStringLiteral("Вместо файла базы данных указана папка"));
    if (!QFileInfo(path).isFile())
        throw DbError(QStringLiteral("Файл базы данных не найден"));
    std::unique_ptr<jet::Database> file;
    try {
        file = std::make_unique<jet::Database>(jet::Database::open(path, settings->password));
    } catch (const std::exception& e) {
        throw readerFailure(e);
    }
    if (file->header().format != jet::FileFormat::Jet4)
        throw DbError(QStringLiteral("Файл не является базой данных Access 2000"));

    {
        // The inner scope ends this QSqlDatabase copy before the code below runs, so the
        // connection is afterwards reached only by name through database().
        QSqlDatabase mem = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_sqlName);
        mem.setDatabaseName(QStringLiteral(":memory:"));
        if (!mem.open()) {
            const QString why = mem.lastError().text();
            // The local copy is emptied before removeDatabase, because Qt keeps a connection that
            // a live QSqlDatabase still refers to.
            mem = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_sqlName);
            throw DbError(QStringLiteral("Нет базы данных в памяти: ") + why);
        }
    }
    // The reader is stored before the collation and table are made, so the close() in the catch
    // below releases it along with the SQLite connection.
    m_file = std::move(file);
    try {
        registerTextCollation(database());
        createCalcTable();
    } catch (...) {
        close();
        throw;
    }
}

void Connection::close() {
    // Emitted even when nothing is open, for example from the destructor of a Connection that was
    // never opened.
    emit aboutToClose();
    if (QSqlDatabase::contains(m_sqlName)) {
        {
            QSqlDatabase mem = QSqlDatabase::database(m_sqlName, false);
            mem.close();
        }
        QSqlDatabase::removeDatabase(m_sqlName);
    }
    m_file.reset();
    m_loaded.clear();
    m_leftOut.clear();
}

QSqlDatabase Connection::database() const {
    return QSqlDatabase::database(m_sqlName, false);
}

bool Connection::isTableLoaded(const QString& name) const {
    // Both recording and lookup use lower case, so "ABC" and "abc" count as the same table.
    return m_loaded.contains(name.toLower());
}

QStringList Connection::picturesLeftOut(const QString& table) const {
    return m_leftOut.value(table.toLower());
}

QVariant Connection::readPicture(const QString& table, const QString& column, qint64 rowId) const {
    if (!isConnected())
        throw DbError(QStringLiteral("Нет подключения к базе данных"));
    try {
        // The copy numbers its rows from 1 in the file's order.
        const std::optional<jet::Row> row = m_file->readRow(table, rowId - 1, {column});
        return row && !row->empty() ? toVariant(row->front()) : QVariant();
    } catch (const jet::Error& e) {
        // Only jet::Error is rethrown as a PictureError carrying the reader's text; any other
        // exception passes through unchanged.
        throw PictureError(readerFailure(e).message());
    }
}

// Each CHECK has a name, so when a check fails, SQLite's "CHECK constraint failed" message names
// the column and its limit in Russian.
void Connection::createCalcTable() {
    const QString c = QLatin1String(kTextCollation);
    // The limits of the file's result table: texts of 5 and 50 characters, bytes 0..255,
    // longs of 32 bits. A value outside fails the statement, as it would in the file. "№" is
    // the exception: it holds the catalogue row's №, a long there, so a catalogue of more than
    // 255 rows is selected and listed; the file's table is never written.
    const QString ddl =
        QStringLiteral(
            "CREATE TABLE VentDY_Calc ("
            "Id INTEGER PRIMARY KEY AUTOINCREMENT,"
            "Num TEXT COLLATE %1 CONSTRAINT \"Num: не более 5 символов\" "
            "CHECK (Num IS NULL OR length(Num) <= 5),"
            "Name TEXT COLLATE %1 CONSTRAINT \"Name: не более 50 символов\" "
            "CHECK (Name IS NULL OR length(Name) <= 50),"
            "Power REAL CONSTRAINT \"Power: число\" CHECK (Power IS NULL OR typeof(Power) IN "
            "('real','integer')),"
            "Rate INTEGER CONSTRAINT \"Rate: целое число\" CHECK (Rate IS NULL OR "
            "(typeof(Rate) = 'integer' AND Rate BETWEEN -2147483648 AND 2147483647)),"
            "Eficiency REAL CONSTRAINT \"Eficiency: число\" CHECK (Eficiency IS NULL OR "
            "typeof(Eficiency) IN ('real','integer')),"
            "Noise INTEGER CONSTRAINT \"Noise: целое число\" CHECK (Noise IS NULL OR "
            "(typeof(Noise) = 'integer' AND Noise BETWEEN -2147483648 AND 2147483647)),"
            "DriveType TEXT COLLATE %1 CONSTRAINT \"DriveType: не более 50 символов\" "
            "CHECK (DriveType IS NULL OR length(DriveType) <= 50),"
            "№ INTEGER CONSTRAINT \"№: целое число\" CHECK (№ IS NULL OR "
            "(typeof(№) = 'integer' AND № BETWEEN -2147483648 AND 2147483647)),"
            "Reserv INTEGER CONSTRAINT \"Reserv: от 0 до 255\" CHECK (Reserv IS NULL OR "
            "(typeof(Reserv) = 'integer' AND Reserv BETWEEN 0 AND 255)))")
            .arg(c);
    QSqlQuery q(database());
    if (!q.exec(ddl))
        throw DbError(QStringLiteral("Не удалось создать таблицу VentDY_Calc: ") + lastError(q));
}

void Connection::prepareTable(const TableSchema& table) {
    if (!isConnected())
        throw DbError(QStringLiteral("Нет подключения к базе данных"));
    try {
        // The table's presence and its schema are checked on every call, even for a table already
        // loaded or for VentDY_Calc.
        if (!m_file->hasTable(table.name))
            throw DbError(QStringLiteral("В базе данных нет таблицы ") + table.name);
        const jet::TableDef def = m_file->tableDef(table.name);
        const QString problem = checkTable(table, def);
        if (!problem.isEmpty())
            throw DbError(problem);
        // VentDY_Calc is never copied from the file; the in-memory table made by createCalcTable
        // stands for it and is only recorded as loaded.
        if (isTableLoaded(table.name) ||
            table.name.compare(calcTable().name, Qt::CaseInsensitive) == 0) {
            m_loaded.insert(table.name.toLower());
            return;
        }

        QSqlDatabase mem = database();
        // Every column is declared, so statements see the table as it is; the values of the
        // binary ones are copied only when pictures are not read by row. Each row keeps its
        // place in the file as its rowid, from 1.
        QStringList columns, copied, names, placeholders{QStringLiteral("?")}, leftOut;
        for (const jet::Column& c : def.columns) {
            columns << quoteName(c.name) + QLatin1Char(' ') + sqlTypeOf(c);
            const bool binary = c.type == jet::ColumnType::Binary || c.type == jet::ColumnType::Ole;
            if (binary && m_picturesByRow) {
                leftOut << c.name;
                continue;
            }
            copied << c.name;
            names << quoteName(c.name);
            placeholders << QStringLiteral("?");
        }
        QSqlQuery q(mem);
        // Dropping first replaces any table of that name, so a reload starts from an empty table.
        if (!q.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteName(table.name))) ||
            !q.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                        .arg(quoteName(table.name), columns.join(QLatin1Char(',')))))
            throw DbError(lastError(q));
        if (!mem.transaction())
            throw DbError(mem.lastError().text());
        try {
            // Straight through SQLite's own interface: the rows of a large catalogue are many,
            // and a value bound as Qt's SQL layer binds it costs more than the row's decoding.
            sqlite3* handle = handleOf(mem);
            if (!handle)
                throw DbError(QStringLiteral("Нет доступа к базе данных в памяти"));
            // Example: with copied columns A and B, this gives INSERT INTO "T" (rowid,"A","B")
            // VALUES (?,?,?). When every column is left out, it gives INSERT INTO "T" (rowid)
            // VALUES (?).
            const QString sql =
                QStringLiteral("INSERT INTO %1 (rowid%2%3) VALUES (%4)")
                    .arg(quoteName(table.name), names.isEmpty() ? QString() : QStringLiteral(","),
                         names.join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
            sqlite3_stmt* insert = nullptr;
            if (sqlite3_prepare16_v2(handle, sql.utf16(), int(sql.size() * 2), &insert, nullptr) !=
                SQLITE_OK)
                throw DbError(QString::fromUtf8(sqlite3_errmsg(handle)));
            // The statement is finalized on every way out of this block, including a throw from
            // forEachRow or from the checks below.
            const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(insert,
                                                                                  sqlite3_finalize);
            QString failure;
            sqlite3_int64 rowId = 0;
            m_file->forEachRow(table.name, copied, [&](const jet::Row& row) {
                // The rowid counts rows in the order forEachRow gives them, from 1, which is the
                // numbering readPicture turns back into the file's row index.
                sqlite3_bind_int64(insert, 1, ++rowId);
                for (qsizetype i = 0; i < copied.size(); ++i)
                    bindValue(insert, int(i + 2),
                              size_t(i) < row.size() ? row[size_t(i)] : jet::Value(jet::Null{}));
                const int stepped = sqlite3_step(insert);
                // Reset and clear after every step, whatever its outcome, so the next row starts
                // with no values left from this one.
                sqlite3_reset(insert);
                sqlite3_clear_bindings(insert);
                if (stepped != SQLITE_DONE) {
                    // The message is kept and false is returned to forEachRow; the DbError is
                    // thrown only after forEachRow has returned.
                    failure = QString::fromUtf8(sqlite3_errmsg(handle));
                    return false;
                }
                return true;
            });
            if (!failure.isEmpty())
                throw DbError(failure);
            if (!mem.commit())
                throw DbError(mem.lastError().text());
            // The left-out columns are recorded only after the commit, so a failed load leaves no
            // trace of them.
            if (!leftOut.isEmpty())
                m_leftOut.insert(table.name.toLower(), leftOut);
        } catch (...) {
            // The rollback and drop remove any half-copied table, and since m_loaded is not
            // updated, a later call loads the table again from scratch.
            mem.rollback();
            QSqlQuery drop(mem);
            drop.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteName(table.name)));
            throw;
        }
        m_loaded.insert(table.name.toLower());
    } catch (const jet::Error& e) {
        // A jet::Error from anywhere in the body, including forEachRow after the rollback and drop
        // above, leaves as a DbError; DbErrors thrown in the body pass through unchanged.
        throw readerFailure(e);
    }
}

} // namespace db
