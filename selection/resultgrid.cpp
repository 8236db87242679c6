/*
 * Shows the result dataset as a read-only table with fixed columns. ResultColumnsModel maps each
 * grid column to a source column by matching the field name against the source's header, shows
 * floating values with the Russian decimal comma, and turns every source change into a full reset.
 * ReservDelegate paints rows whose Reserv field is nonzero in red. TResultGrid wires these to a
 * data source, keeps the grid's current row and the dataset's current record in step both ways,
 * and turns Ctrl+Delete, Enter and a double click into signals.
 */
#include "selection/resultgrid.h"

#include "db/dataset.h"
#include "platform/ui/fonts.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

namespace selection {

namespace {

QFont cellFont() {
    return ui::msSansSerif();
}

// The column titles, in bold. A bitmap face has no bold of its own; its titles are struck
// a second time one pixel to the right.
class TitleHeader : public QHeaderView {
public:
    explicit TitleHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    // The base drawing comes first; the second strike is added only for a face that needs
    // overstrike.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (!rect.isValid() || !ui::needsOverstrike(font()))
            return;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        // The title is read from the model again to strike the same text the base drawing showed.
        opt.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        opt.textAlignment = defaultAlignment();
        const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
        painter->save();
        painter->setFont(font());
        painter->setPen(palette().color(QPalette::ButtonText));
        // The clip is inset by one pixel, so the shifted text cannot draw over the section
        // borders.
        painter->setClipRect(rect.adjusted(1, 1, -1, -1));
        // Drawing the label again one pixel to the right doubles every stroke, which reads as
        // bold.
        painter->drawText(label.translated(1, 0), int(opt.textAlignment), opt.text);
        painter->restore();
    }
};

} // namespace

QLocale gridLocale() {
    QLocale russian(QLocale::Russian, QLocale::Russia);
    // Without group separators 1234.5 shows as "1234,5", not "1 234,5".
    russian.setNumberOptions(QLocale::OmitGroupSeparator);
    return russian;
}

QString gridText(const QVariant& value) {
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits, as the grid of the system it was made for showed them.
        return gridLocale().toString(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

const std::vector<GridColumn>& resultGridColumns() {
    // Each entry holds the source field, the title, the width in pixels and the alignment; this
    // order is the grid's column order and also the order of copied rows.
    static const std::vector<GridColumn> columns{
        {QStringLiteral("Num"), QStringLiteral("№"), 20, Qt::AlignCenter},
        {QStringLiteral("Name"), QStringLiteral("Тип вентилятора"), 195,
         Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Power"), QStringLiteral("N, кВт"), 50, Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Rate"), QStringLiteral("n, об/мин"), 65, Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("DriveType"), QStringLiteral("Двигатель"), 80,
         Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Eficiency"), QStringLiteral("Эф-ть, %"), 60, Qt::AlignCenter},
        {QStringLiteral("Noise"), QStringLiteral("Шум, дБ"), 55, Qt::AlignCenter},
    };
    return columns;
}

// ---------------------------------------------------------------- ResultColumnsModel

ResultColumnsModel::ResultColumnsModel(QAbstractItemModel* source, std::vector<GridColumn> columns,
                                       QObject* parent)
    : QAbstractTableModel(parent), m_source(source), m_columns(std::move(columns)) {
    // The source only ever resets or removes rows; a reset is all the grid needs.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    // Every other kind of change resets the whole model at once, so even one changed cell redraws
    // the full grid.
    auto reset = [this] {
        beginResetModel();
        endResetModel();
    };
    connect(source, &QAbstractItemModel::rowsRemoved, this, reset);
    connect(source, &QAbstractItemModel::rowsInserted, this, reset);
    connect(source, &QAbstractItemModel::layoutChanged, this, reset);
    connect(source, &QAbstractItemModel::dataChanged, this, reset);
}

int ResultColumnsModel::rowCount(const QModelIndex& parent) const {
    // The row count is the source's own; rows map one to one, and the table has no child rows.
    return parent.isValid() ? 0 : m_source->rowCount();
}

int ResultColumnsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

// The field is matched case-insensitively against the source's header text, so "num" finds "Num";
// the result is -1 for an unknown field or an out-of-range column.
int ResultColumnsModel::sourceColumn(int column) const {
    if (column < 0 || column >= int(m_columns.size()))
        return -1;
    const QString& field = m_columns[size_t(column)].field;
    for (int c = 0; c < m_source->columnCount(); ++c)
        if (m_source->headerData(c, Qt::Horizontal)
                .toString()
                .compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

QVariant ResultColumnsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= int(m_columns.size()))
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        // Floating values with the decimal comma of a Russian system; what is stored stays.
        const int c = sourceColumn(index.column());
        if (c < 0)
            return {};
        const QModelIndex source = m_source->index(index.row(), c);
        // The stored value is read to test its type; values that are not floating keep the
        // source's display text.
        const QVariant value = source.data(Qt::EditRole);
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return gridText(value);
        return source.data(Qt::DisplayRole);
    }
    case Qt::EditRole: {
        const int c = sourceColumn(index.column());
        // Edit role passes the stored, unformatted value through.
        return c < 0 ? QVariant() : m_source->index(index.row(), c).data(role);
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_columns[size_t(index.column())].alignment);
    case Qt::FontRole:
        // Every cell uses the same font.
        return cellFont();
    default:
        return {};
    }
}

QVariant ResultColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_columns[size_t(section)].title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags ResultColumnsModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable; // never editable
}

// ---------------------------------------------------------------- ReservDelegate

ReservDelegate::ReservDelegate(const db::Dataset* dataset, QObject* parent)
    : QStyledItemDelegate(parent), m_dataset(dataset) {}

void ReservDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Clearing the focus state drops the focus frame from the current cell.
    option->state &= ~QStyle::State_HasFocus;
}

bool ReservDelegate::isReservRow(int row) const {
    // A closed dataset or a missing Reserv field means no row is red.
    if (!m_dataset || !m_dataset->isOpen())
        return false;
    const int column = m_dataset->fieldIndex(QStringLiteral("Reserv"));
    if (column < 0)
        return false;
    const QVariant v = m_dataset->valueAt(row, column);
    if (v.isNull())
        return false;
    bool ok = false;
    // A value that converts to a nonzero number marks the row: 1 or "1" gives red, while 0, null
    // or non-numeric text keeps the default look.
    const double d = v.toDouble(&ok);
    return ok && d != 0;
}

void ReservDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    bool red = false;
    try {
        red = isReservRow(index.row());
    } catch (...) {
        red = false; // a row that cannot be read keeps the default look
    }
    if (!red) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    try {
        // The default drawing with the background in pure red, also for the selected row.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const bool selected = opt.state & QStyle::State_Selected;
        // Without the selected state the style draws the red background instead of the highlight;
        // a selected red row shows only by its highlighted text colour.
        opt.state &= ~QStyle::State_Selected;
        opt.backgroundBrush = QBrush(QColor(255, 0, 0));
        if (selected)
            opt.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
        painter->save();
        // The rectangle is filled red before the style draws, so the cell is red even where the
        // style leaves its background unpainted.
        painter->fillRect(opt.rect, QColor(255, 0, 0));
        painter->restore();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        else
            QStyledItemDelegate::paint(painter, option, index);
    } catch (...) {
        // Painting must not throw into the toolkit; a cell whose value cannot be read is
        // painted plainly and the failure shows where the value is used.
        QStyledItemDelegate::paint(painter, option, index);
    }
}

// ---------------------------------------------------------------- TResultGrid

TResultGrid::TResultGrid(db::DataSource* source, QWidget* parent)
    : QTableView(parent), m_source(source) {
    m_columns = new ResultColumnsModel(source->model(), resultGridColumns(), this);
    setModel(m_columns);
    // The delegate reads the dataset directly, using the grid's row index as the record index,
    // since Reserv is not one of the grid's columns.
    setItemDelegate(new ReservDelegate(source->dataset(), this));

    setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time: the Копировать command therefore copies at most one row.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone); // a narrow column clips its text, as it always did
    setFont(cellFont());
    verticalHeader()->hide(); // no indicator column
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are a fixed 17 pixels high.
    verticalHeader()->setDefaultSectionSize(17);
    verticalHeader()->setMinimumSectionSize(17);
    setHorizontalHeader(new TitleHeader(this));
    QHeaderView* titles = horizontalHeader();
    // The header's font is what TitleHeader tests to decide on the second strike.
    titles->setFont(ui::msSansSerif(true));
    titles->setDefaultAlignment(Qt::AlignCenter);
    titles->setHighlightSections(false);
    titles->setSectionsClickable(false);
    titles->setMinimumSectionSize(10);
    titles->setFixedHeight(19);
    const auto& columns = resultGridColumns();
    // The widths come from the column table and add up to 525 pixels.
    for (int c = 0; c < int(columns.size()); ++c)
        setColumnWidth(c, columns[size_t(c)].width);

    // The grid moves the dataset; an invalid current index, as after a reset, leaves the dataset
    // where it is.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    m_source->setCurrentRow(current.row());
            });
    // The dataset moves the grid; followDataset returns when the row is already current, so the
    // two connections do not feed each other in a loop.
    connect(source->dataset(), &db::Dataset::currentChanged, this,
            [this](int row) { followDataset(row); });
    // On opening, the grid selects the dataset's current record unless the dataset is empty.
    connect(source->dataset(), &db::Dataset::opened, this, [this] {
        if (!m_source->dataset()->isEmpty())
            followDataset(m_source->dataset()->recNo());
    });
}

void TResultGrid::followDataset(int row) {
    // A record number beyond the model's rows is ignored, as may happen before the model's reset
    // has arrived.
    if (row < 0 || row >= m_columns->rowCount())
        return;
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.row() == row)
        return;
    // The current column is kept, so the cursor moves only up or down.
    const int column = cur.isValid() ? cur.column() : 0;
    selectionModel()->setCurrentIndex(m_columns->index(row, column),
                                      QItemSelectionModel::ClearAndSelect |
                                          QItemSelectionModel::Rows);
    scrollTo(m_columns->index(row, column));
}

void TResultGrid::keyPressEvent(QKeyEvent* event) {
    // Only Ctrl+Delete becomes a request; a plain Delete goes to the table's default handling.
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        emit deleteRequested();
        event->accept();
        return;
    }
    // Return and the keypad Enter both emit the signal and are consumed, so the table never
    // handles them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit enterPressed();
        event->accept();
        return;
    }
    // Only moving: no key edits or inserts a row.
    QTableView::keyPressEvent(event);
}

void TResultGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base handling runs first, then the signal follows every double click on the grid,
    // whether or not it hit a cell.
    QTableView::mouseDoubleClickEvent(event);
    emit doubleClickedAnywhere();
}

} // namespace selection
