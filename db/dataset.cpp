/*
 * Holds query results as an in-memory snapshot: a list of column names and rows of QVariant, with
 * a current position and end flags. Typed reads convert values, and locate and lookup compare them
 * loosely. TableCursor fills its snapshot with SELECT * over a table that Connection::prepareTable
 * has copied. When picture columns are left out of that copy, it also keeps each row's rowid so
 * the picture can be fetched from the file when asked for. Query runs its text through a cache of
 * prepared statements that is cleared on aboutToClose. DatasetModel shows a snapshot to Qt views
 * and resets whenever the snapshot is replaced or shrinks.
 */
#include "db/dataset.h"

#include <algorithm>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cmath>
#include <limits>

namespace db {

namespace {

// Types treated as numbers by sameValue, asInt and asDouble. Bool is one of them, so true compares
// equal to 1.
bool isNumeric(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

// Tries the plain parse first, then again with every comma turned into a dot, so " 3,5 " gives
// 3.5. A result that is infinite or NaN counts as a failure.
bool textToDouble(QString text, double* out) {
    text = text.trimmed();
    bool ok = false;
    double d = text.toDouble(&ok);
    if (!ok) {
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        d = text.toDouble(&ok);
    }
    if (ok && std::isfinite(d)) {
        *out = d;
        return true;
    }
    return false;
}

// Double-quotes an SQL identifier and doubles any quote inside it, so a"b becomes "a""b".
QString quoteName(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString notOpenMessage(const QObject* o) {
    return QStringLiteral("%1: набор данных закрыт").arg(o->objectName());
}

} // namespace

// ---------------------------------------------------------------- Dataset

Dataset::Dataset(Connection* connection, QObject* parent)
    : QObject(parent), m_connection(connection) {}

// Does nothing when already closed, so closed() fires once per open.
void Dataset::close() {
    if (!m_open)
        return;
    m_open = false;
    m_names.clear();
    m_rows.clear();
    m_leftOut.clear();
    m_pos = 0;
    m_eof = m_bof = true;
    emit closed();
}

// The cursor starts on row 0. eof and bof are both true only when there are no rows, and
// currentChanged is emitted only when a row exists.
void Dataset::setSnapshot(QStringList names, QVector<QVector<QVariant>> rows) {
    m_names = std::move(names);
    m_rows = std::move(rows);
    m_open = true;
    m_pos = 0;
    m_eof = m_bof = m_rows.isEmpty();
    emit opened();
    if (!m_rows.isEmpty())
        emit currentChanged(0);
}

// Changes only the snapshot. The cursor lands on the row that took the removed one's place, or on
// the new last row. For example, removing index 4 of 5 rows leaves the position at 3. Indexes out
// of range are ignored.
void Dataset::removeSnapshotRow(int row) {
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows.remove(row);
    emit rowRemoved(row);
    if (m_rows.isEmpty()) {
        m_pos = 0;
        m_eof = m_bof = true;
        return;
    }
    m_pos = std::min(row, int(m_rows.size()) - 1);
    m_eof = m_bof = false;
    emit currentChanged(m_pos);
}

// Every cursor move and read that goes through value() depends on this check.
void Dataset::requireOpen() const {
    if (!m_open)
        throw DbError(notOpenMessage(this));
}

// Emits only on a real change. Callers set eof and bof themselves, before the signal.
void Dataset::moveTo(int row) {
    const bool changed = row != m_pos;
    m_pos = row;
    if (changed)
        emit currentChanged(row);
}

// bof is set even when rows exist, and eof only when the set is empty.
void Dataset::first() {
    requireOpen();
    m_bof = true;
    m_eof = m_rows.isEmpty();
    if (!m_rows.isEmpty())
        moveTo(0);
}

// Mirrors first(): eof is set, and bof only when the set is empty.
void Dataset::last() {
    requireOpen();
    m_eof = true;
    m_bof = m_rows.isEmpty();
    if (!m_rows.isEmpty())
        moveTo(int(m_rows.size()) - 1);
}

// At the last row it sets eof and keeps the position. A loop "until eof: read; next()" therefore
// reads the last row once and then stops.
void Dataset::next() {
    requireOpen();
    if (m_rows.isEmpty() || m_pos >= m_rows.size() - 1) {
        m_eof = true;
        return;
    }
    m_bof = false;
    moveTo(m_pos + 1);
}

// Ignores the call silently when closed or when the index is out of range; otherwise it clears
// both flags.
void Dataset::setRecNo(int row) {
    if (!m_open || row < 0 || row >= m_rows.size())
        return;
    m_eof = m_bof = false;
    moveTo(row);
}

// Case-insensitive, and the first match wins. Returns -1 when the name is absent.
int Dataset::fieldIndex(const QString& name) const {
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Throws when the dataset is closed or the field is unknown. An empty set gives a null value, not
// an error.
QVariant Dataset::value(const QString& field) const {
    requireOpen();
    const int col = fieldIndex(field);
    if (col < 0)
        throw DbError(QStringLiteral("%1: поле \"%2\" не найдено").arg(objectName(), field));
    if (m_rows.isEmpty())
        return QVariant();
    // QVector::value returns false past the end, so an empty m_leftOut means no column is left
    // out.
    if (m_leftOut.value(col))
        return valueLeftOut(m_pos, col);
    return m_rows[m_pos].value(col);
}

// Unlike value(), this neither requires the dataset to be open nor throws. Any index out of range
// gives null, which is what the model relies on.
QVariant Dataset::valueAt(int row, int column) const {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_names.size())
        return QVariant();
    if (m_leftOut.value(column))
        return valueLeftOut(row, column);
    return m_rows[row].value(column);
}

// Base case: the value stored in the snapshot, which is NULL for a column left out of the copy.
QVariant Dataset::valueLeftOut(int row, int column) const {
    return m_rows[row].value(column);
}

// Doubles use 15 significant digits, so 0.1 shows as "0.1". Byte arrays map one byte to one
// Latin-1 character.
QString Dataset::variantToString(const QVariant& v) {
    if (v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QString::fromLatin1(v.toByteArray());
    default:
        return v.toString();
    }
}

// Null equals only null. Byte arrays compare byte for byte. When either side is numeric, both
// become doubles, so 5 equals "5,0", while text that does not parse never equals a number.
// Everything else compares as text, ignoring case.
bool Dataset::sameValue(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    if (isNumeric(a) || isNumeric(b)) {
        double x = 0, y = 0;
        const bool okA = isNumeric(a) ? (x = a.toDouble(), true) : textToDouble(a.toString(), &x);
        const bool okB = isNumeric(b) ? (y = b.toDouble(), true) : textToDouble(b.toString(), &y);
        return okA && okB && x == y;
    }
    return a.toString().compare(b.toString(), Qt::CaseInsensitive) == 0;
}

QString Dataset::asString(const QString& field) const {
    return variantToString(value(field));
}

// Null reads as 0. Text is parsed like asDouble, and the result is rounded with nearbyint, which
// under the default rounding mode sends 2.5 to 2. Byte arrays always throw.
int Dataset::asInt(const QString& field) const {
    const QVariant v = value(field);
    if (v.isNull())
        return 0;
    double d = 0;
    if (isNumeric(v))
        d = v.toDouble();
    else if (v.typeId() == QMetaType::QByteArray || !textToDouble(v.toString(), &d))
        throw DbError(QStringLiteral("\"%1\" не является целым числом").arg(variantToString(v)));
    d = std::nearbyint(d);
    // Written as a negated range test so that NaN also fails, since every comparison with NaN is
    // false.
    if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()))
        throw DbError(QStringLiteral("\"%1\" вне диапазона целых чисел").arg(variantToString(v)));
    return int(d);
}

// Null reads as 0. Text such as "1,5" is accepted through textToDouble.
double Dataset::asDouble(const QString& field) const {
    const QVariant v = value(field);
    if (v.isNull())
        return 0;
    if (isNumeric(v))
        return v.toDouble();
    double d = 0;
    if (v.typeId() == QMetaType::QByteArray || !textToDouble(v.toString(), &d))
        throw DbError(QStringLiteral("\"%1\" не является числом").arg(variantToString(v)));
    return d;
}

// Any non-binary value is returned as the UTF-8 bytes of its text.
QByteArray Dataset::asBlob(const QString& field) const {
    const QVariant v = value(field);
    if (v.isNull())
        return QByteArray();
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toUtf8();
}

// Scans from the first row and stops at the first match. It compares stored values, not pictures
// read through valueLeftOut. When nothing matches, the position and flags stay unchanged.
bool Dataset::locate(const QString& field, const QVariant& wanted) {
    requireOpen();
    const int col = fieldIndex(field);
    if (col < 0)
        throw DbError(QStringLiteral("%1: поле \"%2\" не найдено").arg(objectName(), field));
    for (int r = 0; r < m_rows.size(); ++r) {
        if (sameValue(m_rows[r].value(col), wanted)) {
            m_eof = m_bof = false;
            moveTo(r);
            return true;
        }
    }
    return false;
}

// Does not move the cursor. Returns the first match's value, and null when nothing matches, which
// looks the same as a matched null.
QVariant Dataset::lookup(const QString& keyField, const QVariant& keyValue,
                         const QString& resultField) const {
    requireOpen();
    const int key = fieldIndex(keyField);
    const int res = fieldIndex(resultField);
    if (key < 0 || res < 0)
        throw DbError(QStringLiteral("%1: поле \"%2\" не найдено")
                          .arg(objectName(), key < 0 ? keyField : resultField));
    for (const auto& row : m_rows)
        if (sameValue(row.value(key), keyValue))
            return row.value(res);
    return QVariant();
}

// ---------------------------------------------------------------- Field

static QString fieldObjectName(const QString& component, const QString& field) {
    // The component's name followed by the field name, except that "№" is replaced by
    // "DSDesigner".
    return component + (field == QStringLiteral("№") ? QStringLiteral("DSDesigner") : field);
}

Field::Field(TableCursor* dataset, const FieldSchema& schema, QObject* parent)
    : QObject(parent), m_dataset(dataset), m_schema(schema) {
    setObjectName(fieldObjectName(dataset->objectName(), schema.name));
}

QVariant Field::value() const {
    return m_dataset->value(m_schema.name);
}
QString Field::asString() const {
    return m_dataset->asString(m_schema.name);
}
int Field::asInt() const {
    return m_dataset->asInt(m_schema.name);
}
double Field::asDouble() const {
    return m_dataset->asDouble(m_schema.name);
}
QByteArray Field::asBlob() const {
    return m_dataset->asBlob(m_schema.name);
}

// ---------------------------------------------------------------- TableCursor

TableCursor::TableCursor(Connection* connection, const TableSchema& table, Kind kind,
                         const QString& objectName, QObject* parent)
    : Dataset(connection, parent), m_table(table), m_kind(kind) {
    // Builds one Field per declared field. The parent owns them when one is given, otherwise the
    // cursor does.
    setObjectName(objectName);
    for (const FieldSchema& f : m_table.fields)
        m_fields << new Field(this, f, parent ? parent : this);
}

// A Cursor reports its table's name; any other kind reports its own object name.
QString TableCursor::displayName() const {
    return m_kind == Kind::Cursor ? m_table.name : objectName();
}

// Case-insensitive match on the field's name. Returns nullptr when no field matches.
Field* TableCursor::field(const QString& fieldName) const {
    for (Field* f : m_fields)
        if (f->fieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

// Reads every row before the dataset counts as open. The error is taken before finish(), and when
// it is set the throw leaves the dataset closed with its old snapshot untouched.
void Dataset::readSnapshot(QSqlQuery& q) {
    const QSqlRecord rec = q.record();
    QStringList names;
    for (int i = 0; i < rec.count(); ++i)
        names << rec.fieldName(i);
    QVector<QVector<QVariant>> rows;
    while (q.next()) {
        QVector<QVariant> row(rec.count());
        for (int i = 0; i < rec.count(); ++i)
            row[i] = q.value(i);
        rows << row;
    }
    const QSqlError error = q.lastError();
    q.finish(); // releases the statement's read lock before the next write
    if (error.isValid())
        throw DbError(error.text());
    setSnapshot(names, std::move(rows));
}

// prepareTable copies the table on the first call only. When columns are left out, rowid is
// appended as the last result column. For a table A, Pic with Pic left out, the query gives 3
// columns, n is 2, and left is {false, true}.
void TableCursor::open() {
    if (isOpen())
        return;
    connection()->prepareTable(m_table);
    const QStringList leftOut = connection()->picturesLeftOut(m_table.name);
    QSqlQuery q(connection()->database());
    q.setForwardOnly(true);
    // Without its pictures, each row's rowid finds its place in the file.
    if (!q.exec(QStringLiteral("SELECT *%1 FROM %2")
                    .arg(leftOut.isEmpty() ? QString() : QStringLiteral(", rowid"),
                         quoteName(m_table.name))))
        throw DbError(q.lastError().text());
    if (leftOut.isEmpty()) {
        m_rowIds.clear();
        readSnapshot(q);
        return;
    }
    const QSqlRecord rec = q.record();
    const int n = rec.count() - 1;
    QStringList names;
    QVector<bool> left(n);
    for (int i = 0; i < n; ++i) {
        names << rec.fieldName(i);
        left[i] = leftOut.contains(names.back(), Qt::CaseInsensitive);
    }
    QVector<QVector<QVariant>> rows;
    QVector<qint64> ids;
    while (q.next()) {
        QVector<QVariant> row(n);
        for (int i = 0; i < n; ++i)
            row[i] = q.value(i);
        rows << row;
        // ids stays parallel to rows, so row r's picture is found through m_rowIds[r].
        ids << q.value(n).toLongLong();
    }
    const QSqlError error = q.lastError();
    q.finish();
    if (error.isValid())
        throw DbError(error.text());
    m_rowIds = std::move(ids);
    setLeftOutColumns(std::move(left));
    setSnapshot(names, std::move(rows));
}

// Passes the row's rowid and the column's snapshot name to readPicture. That call may throw
// PictureError. Rows outside m_rowIds give null.
QVariant TableCursor::valueLeftOut(int row, int column) const {
    if (row < 0 || row >= m_rowIds.size())
        return QVariant();
    return connection()->readPicture(m_table.name, fieldNames().value(column), m_rowIds[row]);
}

// The copy is made only once, so this rereads the in-memory copy, including changes made to it by
// statements.
void TableCursor::refresh() {
    close();
    open();
}

// ---------------------------------------------------------------- Query

Query::Query(Connection* connection, const QString& objectName, QObject* parent)
    : Dataset(connection, parent) {
    // Cached statements are dropped before the in-memory database goes, so no prepared QSqlQuery
    // outlives it.
    setObjectName(objectName);
    if (connection)
        QObject::connect(connection, &Connection::aboutToClose, this,
                         [this] { m_statements.clear(); });
}

// Like addLine and setSql, this closes the dataset and drops all bindings, so no value outlives
// the text it was bound for.
void Query::clearSql() {
    close();
    m_lines.clear();
    clearBindings();
}

void Query::addLine(const QString& line) {
    close();
    m_lines << line;
    clearBindings();
}

void Query::setSql(const QStringList& lines) {
    close();
    m_lines = lines;
    clearBindings();
}

// Accepts positions 0 to 1000. The vector grows with null gaps: bind(3, x) on an empty set gives
// four entries, the first three null.
void Query::bind(int position, const QVariant& value) {
    if (position < 0 || position > 1000)
        throw DbError(QStringLiteral("Неверный номер параметра"));
    if (m_positional.size() <= position)
        m_positional.resize(position + 1);
    m_positional[position] = value;
}

// A leading colon is added when missing, so "id" and ":id" are the same key. Binding the same key
// again replaces its value.
void Query::bind(const QString& name, const QVariant& value) {
    const QString key = name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name;
    for (auto& p : m_named)
        if (p.first == key) {
            p.second = value;
            return;
        }
    m_named.append({key, value});
}

void Query::clearBindings() {
    m_positional.clear();
    m_named.clear();
}

namespace {

// The ":name" placeholders of a statement, outside quoted texts and bracketed names; empty
// when it has a positional "?" (then every value is cleared before a run).
QStringList namedPlaceholders(const QString& sql) {
    QStringList names;
    QChar close;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        // Inside quotes or brackets, characters are skipped until the closing one. A doubled quote
        // closes and reopens, which has the same effect.
        if (!close.isNull()) {
            if (c == close)
                close = QChar();
        } else if (c == u'\'' || c == u'"') {
            close = c;
        } else if (c == u'[') {
            close = u']';
        } else if (c == u'?') {
            return {};
        } else if (c == u':' && i + 1 < sql.size() &&
                   (sql[i + 1].isLetter() || sql[i + 1] == u'_')) {
            qsizetype end = i + 1;
            while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == u'_'))
                ++end;
            const QString name = sql.mid(i, end - i);
            if (!names.contains(name))
                names << name;
            i = end - 1;
        }
    }
    return names;
}

} // namespace

// Throws unless connected and the text is non-blank. Statements are cached by exact written text,
// most recently used last. On a miss with 8 already kept, the front one, used longest ago, is
// dropped.
QSqlQuery& Query::prepared() {
    if (!connection() || !connection()->isConnected())
        throw DbError(QStringLiteral("Нет подключения к базе данных"));
    if (text().trimmed().isEmpty())
        throw DbError(QStringLiteral("%1: текст запроса пуст").arg(objectName()));
    // Kept by the text as written: the translation is a function of it, and is done only
    // when a statement is prepared, not at every run of a cached one.
    const QString written = text();
    auto it = std::find_if(m_statements.begin(), m_statements.end(),
                           [&](const Statement& s) { return s.text == written; });
    if (it == m_statements.end()) {
        auto q = std::make_unique<QSqlQuery>(connection()->database());
        q->setForwardOnly(true);
        if (!q->prepare(translateStatement(written)))
            throw DbError(q->lastError().text());
        QStringList names = namedPlaceholders(written);
        constexpr size_t kKept = 8;
        if (m_statements.size() >= kKept)
            m_statements.erase(m_statements.begin());
        m_statements.push_back({written, std::move(q), std::move(names)});
    } else if (it + 1 != m_statements.end()) {
        // On a hit, moves that statement to the back, which is where the rest of this method reads
        // it from.
        std::rotate(it, it + 1, m_statements.end());
    }
    const Statement& statement = m_statements.back();
    QSqlQuery& q = *statement.query;
    // Ends any previous result set on this statement before new values are bound.
    q.finish();
    // A value not bound this time must not keep the previous run's value. Clearing costs
    // more than the run itself in Qt (a text per position), so it is skipped where every
    // named placeholder gets its value now.
    const bool allNamed =
        m_positional.isEmpty() && !statement.placeholders.isEmpty() &&
        std::all_of(statement.placeholders.cbegin(), statement.placeholders.cend(),
                    [&](const QString& n) {
                        return std::any_of(m_named.cbegin(), m_named.cend(),
                                           [&](const auto& p) { return p.first == n; });
                    });
    if (!allNamed) {
        const qsizetype bound = q.boundValues().size();
        for (qsizetype i = 0; i < bound; ++i)
            q.bindValue(int(i), QVariant());
    }
    // Positional values are bound first, then named ones.
    for (int i = 0; i < m_positional.size(); ++i)
        q.bindValue(i, m_positional[i]);
    for (const auto& p : m_named)
        q.bindValue(p.first, p.second);
    return q;
}

// Does nothing when already open. A statement that returns no rows has already run, and so made
// its changes, when the error is thrown.
void Query::open() {
    if (isOpen())
        return;
    QSqlQuery& q = prepared();
    if (!q.exec())
        throw DbError(q.lastError().text());
    if (!q.isSelect()) {
        q.finish();
        throw DbError(QStringLiteral("%1: запрос не возвращает строк").arg(objectName()));
    }
    readSnapshot(q);
}

// Returns the affected row count, or 0 for a SELECT, whose rows are not read. The dataset stays
// closed afterwards.
int Query::execute() {
    close();
    QSqlQuery& q = prepared();
    if (!q.exec())
        throw DbError(q.lastError().text());
    const int changed = q.isSelect() ? 0 : q.numRowsAffected();
    q.finish();
    return changed;
}

// Deletes from the in-memory database every row whose key equals the current row's key, but
// removes only the current row from the snapshot. Returns false on an empty set, and throws when
// keyField is not in the result.
bool Query::deleteCurrent(const QString& table, const QString& keyField) {
    requireOpen();
    if (isEmpty())
        return false;
    const QVariant key = value(keyField);
    QSqlQuery q(connection()->database());
    if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                       .arg(quoteName(table), quoteName(keyField))))
        throw DbError(q.lastError().text());
    q.bindValue(0, key);
    if (!q.exec())
        throw DbError(q.lastError().text());
    removeSnapshotRow(recNo());
    return true;
}

// ---------------------------------------------------------------- DatasetModel

DatasetModel::DatasetModel(Dataset* dataset, QObject* parent)
    : QAbstractTableModel(parent), m_dataset(dataset) {
    // Any of the three signals replaces the whole view, because rows and columns may both have
    // changed.
    auto reset = [this] {
        beginResetModel();
        endResetModel();
    };
    // The snapshot changes before the signal; a reset is all a view needs.
    connect(dataset, &Dataset::opened, this, reset);
    connect(dataset, &Dataset::closed, this, reset);
    connect(dataset, &Dataset::rowRemoved, this, reset);
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_dataset->recordCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_dataset->fieldNames().size());
}

// Goes through valueAt, so a left-out picture is fetched each time a view asks for it. DisplayRole
// gets text; EditRole gets the raw value.
QVariant DatasetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    QVariant v = m_dataset->valueAt(index.row(), index.column());
    if (role == Qt::DisplayRole)
        return Dataset::variantToString(v);
    if (role == Qt::EditRole)
        return v;
    return QVariant();
}

// Column headers are the snapshot's names; every other case falls back to the base model.
QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_dataset->fieldNames().value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Case-insensitive, -1 when absent, matching the column order of data().
int DatasetModel::columnOf(const QString& fieldName) const {
    return m_dataset->fieldIndex(fieldName);
}

// ---------------------------------------------------------------- DataSource

DataSource::DataSource(Dataset* dataset, const QString& objectName, QObject* parent)
    : QObject(parent), m_dataset(dataset), m_model(new DatasetModel(dataset, this)) {
    // The model is created over the same dataset and is owned by this source.
    setObjectName(objectName);
}

} // namespace db
