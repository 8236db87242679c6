#pragma once
// The data module's components: table cursors and table datasets (TableCursor), queries
// (Query), field objects (Field) and the data source of the result grid (DataSource).
//
// Every dataset is a static, client-side snapshot: opening reads all its rows at once;
// moving through them never touches the database again. A closed dataset has no rows;
// reading a field of a closed dataset throws DbError. Field names are matched without
// regard to letter case ("№" included). A NULL reads as an empty text, 0 or empty bytes.
#include "db/connection.h"
#include "db/schema.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>
#include <vector>

namespace db {

class Dataset : public QObject {
    Q_OBJECT
public:
    explicit Dataset(Connection* connection, QObject* parent = nullptr);

    Connection* connection() const { return m_connection; }

    bool isOpen() const { return m_open; }
    virtual void open() = 0; // opening an open dataset changes nothing
    void close();

    // Navigation. After open() the first row is current. next() past the last row sets
    // eof() and stays on the last row; first() clears eof() when there are rows.
    void first();
    void next();
    void last();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool isEmpty() const { return m_rows.isEmpty(); }
    int recordCount() const { return int(m_rows.size()); }
    int recNo() const { return m_rows.isEmpty() ? -1 : m_pos; } // 0-based, -1: no row
    void setRecNo(int row); // ignored outside 0..recordCount()-1

    // Fields of the current snapshot, in the statement's or the table's order.
    QStringList fieldNames() const { return m_names; }
    int fieldIndex(const QString& name) const; // -1 when there is no such field
    bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }

    // The current row's field. Throws DbError when the dataset is closed or has no such
    // field; without a current row every field is NULL.
    QVariant value(const QString& field) const;
    bool isNull(const QString& field) const { return value(field).isNull(); }
    QString asString(const QString& field) const;
    int asInt(const QString& field) const;         // floating values are rounded
    double asDouble(const QString& field) const;   // texts are converted; bad text throws
    QByteArray asBlob(const QString& field) const; // a copy of the bytes

    // Moves to the first row whose field equals value as a whole (texts compared without
    // regard to case, numbers by value). Returns false and leaves the current row where it
    // was when no row matches.
    bool locate(const QString& field, const QVariant& value);
    // The resultField of the first row whose keyField equals keyValue (compared as in
    // locate()), or a null QVariant. The current row does not move.
    QVariant lookup(const QString& keyField, const QVariant& keyValue,
                    const QString& resultField) const;

    // Raw access for views.
    QVariant valueAt(int row, int column) const;

    // Value conversions used by every reader.
    static QString variantToString(const QVariant& v);
    static bool sameValue(const QVariant& a, const QVariant& b);

signals:
    void opened();
    void closed();
    void currentChanged(int row);
    void rowRemoved(int row);

protected:
    void setSnapshot(QStringList names, QVector<QVector<QVariant>> rows);
    // Reads every row of an executed statement into the snapshot (then releases it).
    void readSnapshot(QSqlQuery& q);
    void removeSnapshotRow(int row);
    void requireOpen() const;
    // Columns whose values the snapshot does not hold: value() asks valueLeftOut() for them.
    void setLeftOutColumns(QVector<bool> leftOut) { m_leftOut = std::move(leftOut); }
    virtual QVariant valueLeftOut(int row, int column) const;

private:
    void moveTo(int row);

    Connection* m_connection;
    bool m_open = false;
    QStringList m_names;
    QVector<QVector<QVariant>> m_rows;
    QVector<bool> m_leftOut; // by column; empty when the snapshot holds every value
    int m_pos = 0;
    bool m_eof = true;
    bool m_bof = true;
};

class TableCursor;

// A declared field of a table cursor or dataset, named after its component and the field
// ("atVariantName", "ADODS_ZEVGraf"; the field "№" gives the suffix "DSDesigner").
class Field : public QObject {
    Q_OBJECT
public:
    Field(TableCursor* dataset, const FieldSchema& schema, QObject* parent);

    TableCursor* dataset() const { return m_dataset; }
    QString fieldName() const { return m_schema.name; }
    FieldKind kind() const { return m_schema.kind; }
    bool isReadOnly() const { return m_schema.kind == FieldKind::AutoNumber; }
    bool isMemo() const { return m_schema.kind == FieldKind::Memo; }

    QVariant value() const;
    bool isNull() const { return value().isNull(); }
    QString asString() const;
    int asInt() const;
    double asDouble() const;
    QByteArray asBlob() const;

private:
    TableCursor* m_dataset;
    FieldSchema m_schema;
};

// A whole table by its name: a table cursor ("at…") or a table dataset ("ADODS_…"). Opening
// checks the file's table against the declaration and reads every row.
class TableCursor : public Dataset {
    Q_OBJECT
public:
    enum class Kind { Cursor, Dataset };
    TableCursor(Connection* connection, const TableSchema& table, Kind kind,
                const QString& objectName, QObject* parent);

    const TableSchema& schema() const { return m_table; }
    Kind kind() const { return m_kind; }
    // What the progress line and the failure message name: the table for a cursor, the
    // component for a dataset.
    QString displayName() const;

    void open() override; // throws DbError; stays closed on failure
    // Closes and opens again, so that rows written since show up.
    void refresh();

    const QList<Field*>& fields() const { return m_fields; }
    Field* field(const QString& fieldName) const; // case-insensitive; nullptr if undeclared

protected:
    // A picture the copy left out, read from the file for that row.
    QVariant valueLeftOut(int row, int column) const override;

private:
    TableSchema m_table;
    Kind m_kind;
    QList<Field*> m_fields;
    QVector<qint64> m_rowIds; // each snapshot row's rowid, when pictures are left out
};

// A statement built line by line. Changing the text closes the query and forgets its
// parameters. Values are always bound, never joined into the text: positional ("?",
// bind(0, v)) or named (":name", bind(":name", v)). Statements are written in the Jet
// dialect ("DELETE * From VentDY_Calc", "Order by №"); translateStatement() adapts them.
class Query : public Dataset {
    Q_OBJECT
public:
    Query(Connection* connection, const QString& objectName, QObject* parent);

    void clearSql();                   // empties the text
    void addLine(const QString& line); // appends a line
    void setSql(const QStringList& lines);
    QStringList sql() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

    void bind(int position, const QVariant& value);
    void bind(const QString& name, const QVariant& value);
    void clearBindings();

    // Runs the statement and keeps its rows (a statement without rows throws DbError).
    // Opening an open query changes nothing; close() first to read it again.
    void open() override;
    // Runs a statement without result rows; returns the number of rows it changed.
    int execute();

    // Deletes the current row from `table`, found by its key field (the current row's
    // value of keyField), and drops it from this snapshot; the row after it becomes
    // current. Returns false when there is no current row.
    bool deleteCurrent(const QString& table, const QString& keyField);

private:
    // The statement prepared for the current text, with the current values bound. The last
    // few statements are kept prepared, so a loop that alternates the same statements with
    // new values (a query per candidate, a duplicate test and an insert per row) prepares
    // each only once.
    QSqlQuery& prepared();

    QStringList m_lines;
    struct Statement {
        QString text; // as written, before translation
        std::unique_ptr<QSqlQuery> query;
        QStringList placeholders; // its named placeholders; empty for positional ones
    };
    std::vector<Statement> m_statements; // most recent last
    QVector<QVariant> m_positional;
    QList<QPair<QString, QVariant>> m_named;
};

// Table model over a dataset's snapshot for a grid: one column per field of the dataset
// (header: the field's name), display text as Dataset::asString would give it, the raw
// value in Qt::EditRole. It follows the dataset: reset on open/close, rows removed as the
// dataset drops them.
class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DatasetModel(Dataset* dataset, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    int columnOf(const QString& fieldName) const; // -1 when absent

private:
    Dataset* m_dataset;
};

// The link between a dataset and a grid. The grid shows model() and keeps the dataset's
// current row in step with its own: call setCurrentRow() when the grid's current row
// changes, and follow currentChanged() of the dataset.
class DataSource : public QObject {
    Q_OBJECT
public:
    DataSource(Dataset* dataset, const QString& objectName, QObject* parent);
    Dataset* dataset() const { return m_dataset; }
    DatasetModel* model() const { return m_model; }
    void setCurrentRow(int row) { m_dataset->setRecNo(row); }

private:
    Dataset* m_dataset;
    DatasetModel* m_model;
};

} // namespace db
