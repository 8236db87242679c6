#pragma once
// The result grid: a read-only table over the result view with its persistent columns,
// whole-row selection, no indicator column, deviation rows drawn on red, and its current row
// kept in step with the dataset's current row (other windows read the current row's №
// from the dataset).
#include <QAbstractTableModel>
#include <QLocale>
#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

namespace db {
class DataSource;
class Dataset;
} // namespace db

namespace selection {

struct GridColumn {
    QString field;
    QString title;
    int width;
    Qt::Alignment alignment;
};

// How the grid writes numbers: the regional format of a Russian system (decimal comma, no
// group separator).
QLocale gridLocale();
// The text of a value as the grid shows it: floating values with the decimal comma.
QString gridText(const QVariant& value);

// The seven persistent columns, in their order.
const std::vector<GridColumn>& resultGridColumns();

// The persistent columns over a data source's model: one column per GridColumn, its value
// taken from the field of the same name (empty when the view has no such field).
class ResultColumnsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ResultColumnsModel(QAbstractItemModel* source, std::vector<GridColumn> columns,
                       QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int sourceColumn(int column) const;

    QAbstractItemModel* m_source;
    std::vector<GridColumn> m_columns;
};

// Draws the rows whose Reserv is not zero on pure red; any failure leaves the default look.
class ReservDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ReservDelegate(const db::Dataset* dataset, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Whole rows are selected: no cell of its own carries a focus frame.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // Whether the row is a deviation row (false when that cannot be told).
    bool isReservRow(int row) const;

private:
    const db::Dataset* m_dataset;
};

class TResultGrid : public QTableView {
    Q_OBJECT
public:
    TResultGrid(db::DataSource* source, QWidget* parent = nullptr);

    db::DataSource* dataSource() const { return m_source; }

signals:
    // Ctrl+Delete, Enter and a double click anywhere on the grid.
    void deleteRequested();
    void enterPressed();
    void doubleClickedAnywhere();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyboardSearch(const QString&) override {} // typing does not move the current row

private:
    void followDataset(int row);

    db::DataSource* m_source;
    ResultColumnsModel* m_columns;
};

} // namespace selection
