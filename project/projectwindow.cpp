/*
 * Shows and edits one project in a table window. Every change builds a whole new Project and
 * passes it to apply(), which pushes a ProjectCommand onto the undo stack; its redo and undo hand
 * their stored copy to setContent(), which replaces m_project and refills the table. fill()
 * rebuilds every cell from m_project and sets m_filling, so the table's own change signals are
 * ignored meanwhile. The file path, the stack's clean state and the remembered last file decide
 * the title, the Save or Save As choice and the prompt before a project is replaced or the window
 * closes.
 */
#include "project/projectwindow.h"

#include "db/dm.h"
#include "export/offerwindow.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "project/projectoffer.h"
#include "project/schedule.h"
#include "project/selector.h"
#include "project/sheets.h"
#include "selection/resultview.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>
#include <QTableWidget>
#include <QToolBar>
#include <QUndoCommand>
#include <QVBoxLayout>

namespace project {

// One change of the project: the whole list before and after. A project is a few hundred
// positions at most, so a copy is cheaper to get right than an inverse per kind of change.
class ProjectCommand : public QUndoCommand {
public:
    // Keeps both projects by value with the row to select. The window must outlive the command,
    // since undo and redo call back into it.
    ProjectCommand(TfmProject* w, Project before, Project after, const QString& text, int row)
        : QUndoCommand(text), m_w(w), m_before(std::move(before)), m_after(std::move(after)),
          m_row(row) {}
    // Undo and redo select the same row. After undoing a move from 2 to 3, row 3 stays selected,
    // now holding the other position again.
    void undo() override { m_w->setContent(m_before, m_row); }
    void redo() override { m_w->setContent(m_after, m_row); }

private:
    TfmProject* m_w;
    Project m_before, m_after;
    int m_row;
};

namespace {

// Column indexes in table order. They index kTitles and kWidths, which must keep the same nine
// entries in the same order.
enum Column { kTag, kFlow, kPressure, kSeries, kFan, kQuantity, kExecution, kPrice, kNote };
const char* const kTitles[] = {"Позиция", "Расход, м³/ч", "Давление, Па", "Серия",     "Вентилятор",
                               "Кол-во",  "Исп., °C",     "Цена",         "Примечание"};
// Pixel widths per column; the last one, the note, also stretches to the window's edge.
constexpr int kWidths[] = {70, 95, 100, 70, 190, 55, 65, 90, 160};

QString numberText(double v) {
    return QLocale(QLocale::Russian, QLocale::Russia).toString(v, 'f', v == std::floor(v) ? 0 : 1);
}

// Together these form the key "Project/LastFile", written by rememberFile() and read by
// lastProjectFile().
const char* kSettingsGroup = "Project";
const char* kLastKey = "LastFile";

// Stores the absolute path, so the file is still found after a start in another working folder.
void rememberFile(const QString& path) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
    s.setValue(QStringLiteral("%1/%2").arg(QLatin1String(kSettingsGroup), QLatin1String(kLastKey)),
               QFileInfo(path).absoluteFilePath());
}

QString filter() {
    return QStringLiteral("Проект VDY (*.vdyproj)");
}

// An import calculates in the main window's result table, and what it leaves there are the
// rows of the schedule's last line, not of the duty point the main window shows: a row taken
// from them would join one point's fan to another point. Emptied, as at start-up, until the
// next calculation.
void emptyResults(db::TDM& dm) {
    dm.aqVariant->close();
    selection::clearResults(dm);
}

} // namespace

// Empty when no project was ever opened or saved. The stored file may since have been removed, so
// callers check that it exists.
QString TfmProject::lastProjectFile() {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
    return s
        .value(QStringLiteral("%1/%2").arg(QLatin1String(kSettingsGroup), QLatin1String(kLastKey)))
        .toString();
}

TfmProject::TfmProject(db::TDM& dm, QWidget* parent) : QWidget(parent, Qt::Window), m_dm(dm) {
    setObjectName(QStringLiteral("fmProject"));
    // Closing deletes the window. The next showProjectWindow() finds no child and builds a fresh
    // one with the last file.
    setAttribute(Qt::WA_DeleteOnClose);
    build();
    // A new project's imports run without a deviation pass until the project says otherwise.
    m_project.deviation = std::nullopt;
    fill();
    updateTitle();
    // Keeps the asterisk in step when undo or redo returns the stack to, or takes it away from,
    // the saved state.
    connect(&m_undo, &QUndoStack::cleanChanged, this, [this] { updateTitle(); });
}

TfmProject::~TfmProject() = default;

void TfmProject::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("tbProject"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);
    // Makes a toolbar action that calls `run` when triggered. An empty key sequence leaves the
    // action without a shortcut.
    const auto action = [&](const char* name, const QString& text, const QKeySequence& key,
                            const std::function<void()>& run) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty())
            a->setShortcut(key);
        bar->addAction(a);
        connect(a, &QAction::triggered, this, run);
        return a;
    };
    action("actNew", QStringLiteral("Новый"), QKeySequence::New, [this] { newProject(); });
    action("actOpen", QStringLiteral("Открыть…"), QKeySequence::Open, [this] { openProject(); });
    action("actSave", QStringLiteral("Сохранить"), QKeySequence::Save, [this] { save(); });
    action("actSaveAs", QStringLiteral("Сохранить как…"), QKeySequence::SaveAs,
           [this] { saveAs(); });
    bar->addSeparator();
    // Short captions; what would be undone shows in the tooltip.
    QAction* undo = action("actUndo", QStringLiteral("Отменить"), QKeySequence::Undo,
                           [this] { m_undo.undo(); });
    QAction* redo = action("actRedo", QStringLiteral("Повторить"), QKeySequence::Redo,
                           [this] { m_undo.redo(); });
    // The stack only signals changes, so both buttons start disabled to match its empty state.
    undo->setEnabled(false);
    redo->setEnabled(false);
    connect(&m_undo, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    connect(&m_undo, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    // The tooltip carries the command text that the next undo or redo would apply, for example
    // "Удалить позицию".
    connect(&m_undo, &QUndoStack::undoTextChanged, undo, &QAction::setToolTip);
    connect(&m_undo, &QUndoStack::redoTextChanged, redo, &QAction::setToolTip);
    bar->addSeparator();
    action("actUp", QStringLiteral("Вверх"), QKeySequence(Qt::CTRL | Qt::Key_Up),
           [this] { moveSelected(-1); });
    action("actDown", QStringLiteral("Вниз"), QKeySequence(Qt::CTRL | Qt::Key_Down),
           [this] { moveSelected(1); });
    action("actRemove", QStringLiteral("Удалить"), QKeySequence::Delete,
           [this] { removeSelected(); });
    action("actReplace", QStringLiteral("Заменить вентилятор"), QKeySequence(),
           [this] { replaceSelectedFan(); });
    bar->addSeparator();
    action("actImport", QStringLiteral("Импорт…"), QKeySequence(), [this] { importSchedule(); });
    action("actSheets", QStringLiteral("Листы (PDF)…"), QKeySequence(), [this] { saveSheets(); });
    action("actOffer", QStringLiteral("Коммерческое предложение…"), QKeySequence(),
           [this] { saveOffer(); });
    action("actExport", QStringLiteral("Экспорт…"), QKeySequence(), [this] { exportTable(); });

    // The column count comes from kTitles, so a new column needs a title, a width and a Column
    // entry.
    tblPositions = new QTableWidget(0, int(std::size(kTitles)), this);
    tblPositions->setObjectName(QStringLiteral("tblPositions"));
    QStringList titles;
    for (const char* t : kTitles)
        titles << QString::fromUtf8(t);
    tblPositions->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < int(std::size(kWidths)); ++i)
        tblPositions->setColumnWidth(i, kWidths[i]);
    tblPositions->horizontalHeader()->setStretchLastSection(true);
    tblPositions->verticalHeader()->setDefaultSectionSize(20);
    tblPositions->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time: every row command acts on selectedRow(), the current row.
    tblPositions->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing into a cell starts editing too. Only cells that keep ItemIsEditable in fill() accept
    // it.
    tblPositions->setEditTriggers(QAbstractItemView::DoubleClicked |
                                  QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    layout->addWidget(tblPositions, 1);
    lblTotal = new QLabel(this);
    lblTotal->setObjectName(QStringLiteral("lblTotal"));
    layout->addWidget(lblTotal);
    connect(tblPositions, &QTableWidget::cellChanged, this,
            [this](int row, int column) { itemEdited(row, column); });
    // A double click on a cell that is not edited in place recalls the position.
    connect(tblPositions, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        // Must match the editable columns in fill(); a double click on those opens the editor
        // instead of recalling the position.
        const bool edited =
            column == kTag || column == kQuantity || column == kExecution || column == kNote;
        // Nothing happens until setRecall() has been called. A row outside the positions is
        // ignored.
        if (!edited && m_recall && row >= 0 && row < int(m_project.positions.size()))
            m_recall(m_project.positions[size_t(row)]);
    });
    // Only the starting size; placeUnder() may shrink it to fit under the main window.
    resize(1100, 380);
}

void TfmProject::fill() {
    // setItem() emits cellChanged for every cell; itemEdited() ignores those while this flag is
    // set.
    m_filling = true;
    // Rows beyond the new count are dropped, and the remaining cells are replaced by setItem()
    // below.
    tblPositions->setRowCount(int(m_project.positions.size()));
    for (int r = 0; r < int(m_project.positions.size()); ++r) {
        const Position& p = m_project.positions[size_t(r)];
        // A reserve fan, one found only by the deviation pass, is marked after its name in
        // parentheses.
        QString fan = p.fan ? p.fan->name : notSelectedText();
        if (p.fan && p.fan->reserve)
            fan += QStringLiteral(" (") + reserveText() + u')';
        // Empty when the position has no fan or the catalogue gave no price for its execution.
        const auto price = p.unitPrice();
        const QString cells[] = {p.tag,
                                 numberText(p.flow),
                                 numberText(p.pressure),
                                 seriesName(p.series),
                                 fan,
                                 QString::number(p.quantity),
                                 QString::number(p.execution),
                                 price ? moneyText(*price) : QString(),
                                 p.note};
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Tag, quantity, execution and note are edited in place; the rest changes only through
            // commands.
            const bool editable = c == kTag || c == kQuantity || c == kExecution || c == kNote;
            if (!editable)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (c == kFlow || c == kPressure || c == kQuantity || c == kExecution || c == kPrice)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // A position without a fan explains the reason in the fan cell's tooltip.
            if (c == kFan && !p.fan)
                item->setToolTip(p.reason);
            tblPositions->setItem(r, c, item);
        }
    }
    // Only positions with a total are summed. With 2 fans at 1000 and one unpriced position, the
    // label reads "Позиций: 3" and the total is 2000.
    double total = 0;
    int priced = 0;
    for (const Position& p : m_project.positions)
        if (const auto t = p.total()) {
            total += *t;
            ++priced;
        }
    lblTotal->setText(QStringLiteral("Позиций: %1, итого: %2")
                          .arg(m_project.positions.size())
                          .arg(moneyText(total)));
    m_filling = false;
}

void TfmProject::updateTitle() {
    const QString name =
        m_path.isEmpty() ? QStringLiteral("Новый проект") : QFileInfo(m_path).fileName();
    // The asterisk follows isModified(); an unsaved project is called "Новый проект".
    setWindowTitle(QStringLiteral("Проект — %1%2").arg(name, isModified() ? "*" : ""));
}

int TfmProject::selectedRow() const {
    // -1 when nothing is current, or when the table's row has no position behind it.
    const int r = tblPositions->currentRow();
    return r >= 0 && r < int(m_project.positions.size()) ? r : -1;
}

// The only place m_project is replaced. Called from the undo commands and directly for new and
// opened projects.
void TfmProject::setContent(const Project& p, int selectRow) {
    m_project = p;
    fill();
    // Out-of-range rows, such as -1 for an empty project, leave the selection as fill() left it.
    if (selectRow >= 0 && selectRow < tblPositions->rowCount())
        tblPositions->selectRow(selectRow);
    updateTitle();
}

// push() runs the command's redo at once, so the change takes effect here; m_project is still the
// state before it.
void TfmProject::apply(const Project& after, const QString& text, int selectRow) {
    m_undo.push(new ProjectCommand(this, m_project, after, text, selectRow));
}

void TfmProject::addPosition(Position p) {
    Project after = m_project;
    // The catalogue is identified with the first position. A failure leaves the hash empty, and
    // the next addition tries again.
    if (after.catalogue.sha256.isEmpty()) {
        try {
            after.catalogue = identifyCatalogue(m_dm.DataBaseFile());
        } catch (const vdy::Error&) {
            // A catalogue that cannot be read again is noticed when the project is opened.
        }
    }
    // A blank tag gets the next number: with two positions already present, the new one is "ДУ-3".
    if (p.tag.trimmed().isEmpty())
        p.tag = QStringLiteral("ДУ-%1").arg(after.positions.size() + 1);
    after.positions.push_back(std::move(p));
    apply(after, QStringLiteral("Добавить позицию"), int(after.positions.size()) - 1);
}

void TfmProject::itemEdited(int row, int column) {
    // Changes made by fill() itself, and rows without a position, are not edits.
    if (m_filling || row < 0 || row >= int(m_project.positions.size()))
        return;
    Project after = m_project;
    Position& p = after.positions[size_t(row)];
    // Tag, quantity and execution are read trimmed; the note below is kept as typed.
    const QString text = tblPositions->item(row, column)->text().trimmed();
    QString refused;
    switch (column) {
    case kTag:
        p.tag = text;
        break;
    case kNote:
        p.note = tblPositions->item(row, column)->text();
        break;
    case kQuantity: {
        bool ok = false;
        const int q = text.toInt(&ok);
        // Only whole numbers from 1 to kMaxQuantity pass: "0", "1,5" and "abc" are refused.
        if (!ok || q < 1 || q > kMaxQuantity)
            refused = QStringLiteral("Количество: целое число от 1 до %1, не '%2'")
                          .arg(kMaxQuantity)
                          .arg(vdy::shortForMessage(text));
        else
            p.quantity = q;
        break;
    }
    case kExecution:
        // Exactly the text "400" or "600"; "400 °C" or "4e2" is refused.
        if (text == QLatin1String("400") || text == QLatin1String("600"))
            p.execution = text.toInt();
        else
            refused = QStringLiteral("Исполнение: 400 или 600 °C, не '%1'")
                          .arg(vdy::shortForMessage(text));
        break;
    default:
        // No other column is editable, so nothing is recorded for it.
        return;
    }
    if (!refused.isEmpty()) {
        // The refused text is replaced by m_project's value before the message, and no undo entry
        // is made.
        fill();
        ui::showError(refused, this);
        return;
    }
    // QTableWidget is still inside the edit; the table is filled anew after it returns.
    QMetaObject::invokeMethod(
        this, [this, after, row] { apply(after, QStringLiteral("Изменить позицию"), row); },
        Qt::QueuedConnection);
}

// Does nothing when no position is selected.
void TfmProject::removeSelected() {
    const int r = selectedRow();
    if (r < 0)
        return;
    Project after = m_project;
    after.positions.erase(after.positions.begin() + r);
    // Selects the row that took the removed one's place, or the new last row. Removing index 4 of
    // 5 selects 3, and removing the only position gives -1.
    apply(after, QStringLiteral("Удалить позицию"), std::min(r, int(after.positions.size()) - 1));
}

void TfmProject::moveSelected(int by) {
    const int r = selectedRow();
    // by is -1 for up and +1 for down. At either end the move is outside the list and nothing
    // happens.
    const int to = r + by;
    if (r < 0 || to < 0 || to >= int(m_project.positions.size()))
        return;
    Project after = m_project;
    std::swap(after.positions[size_t(r)], after.positions[size_t(to)]);
    // The selection follows the moved position to its new row.
    apply(after, QStringLiteral("Переместить позицию"), to);
}

void TfmProject::replaceSelectedFan() {
    const int r = selectedRow();
    // Needs a selected position and the main window's choice callback set through
    // setCurrentChoice().
    if (r < 0 || !m_choice)
        return;
    std::optional<Position> choice;
    // The main window refuses when its typed point differs from its last calculation; that message
    // is shown as it is.
    try {
        choice = m_choice();
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
        return;
    }
    if (!choice || !choice->fan) {
        ui::showError(QStringLiteral("В таблице подбора не выбран вентилятор"), this);
        return;
    }
    Project after = m_project;
    Position& p = after.positions[size_t(r)];
    // The position keeps what the engineer typed (tag, quantity, execution, note).
    p.flow = choice->flow;
    p.pressure = choice->pressure;
    p.series = choice->series;
    p.criterion = choice->criterion;
    p.deviation = choice->deviation;
    p.fan = choice->fan;
    // The position now has a fan, so the earlier reason why none was chosen no longer applies.
    p.reason.clear();
    apply(after, QStringLiteral("Заменить вентилятор"), r);
}

// True means the caller may go on: nothing is unsaved, the changes were saved, or the user
// discarded them.
bool TfmProject::askToKeepChanges() {
    if (!isModified())
        return true;
    const QString name =
        m_path.isEmpty() ? QStringLiteral("Новый проект") : QFileInfo(m_path).fileName();
    ui::MessageRequest q;
    q.parent = this;
    q.caption = ui::applicationTitle();
    q.text = QStringLiteral("Сохранить изменения в проекте «%1»?").arg(name);
    q.icon = QMessageBox::Question;
    q.buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    switch (ui::showMessage(q)) {
    case QMessageBox::Save:
        // A failed or cancelled save returns false, so the project and the window stay as they
        // are.
        return save();
    case QMessageBox::Discard:
        return true;
    // Cancel, or closing the question without an answer.
    default:
        return false;
    }
}

void TfmProject::newProject() {
    if (!askToKeepChanges())
        return;
    // Cleared first so that undo cannot step back into the previous project's changes.
    m_undo.clear();
    m_path.clear();
    // A default Project: no positions, no catalogue, criterion 0 and no deviation.
    setContent(Project(), -1);
}

void TfmProject::openProject() {
    if (!askToKeepChanges())
        return;
    ui::FileDialogRequest r;
    r.parent = this;
    r.caption = QStringLiteral("Открыть проект");
    r.filter = filter();
    // Starts in the folder of the current file, or else of the last one used.
    r.directory = QFileInfo(m_path.isEmpty() ? lastProjectFile() : m_path).absolutePath();
    r.objectName = QStringLiteral("dlgOpenProject");
    if (const auto path = ui::getOpenFileName(r))
        openFile(*path);
}

// Asks nothing about unsaved changes itself; openProject() asks first, and a freshly built window
// has nothing to lose.
bool TfmProject::openFile(const QString& path) {
    Project opened;
    try {
        opened = loadProject(path);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
        // A file that cannot be loaded leaves the current project, path and undo history
        // untouched.
        return false;
    }
    m_undo.clear();
    m_path = path;
    setContent(opened, opened.positions.empty() ? -1 : 0);
    rememberFile(path);
    // Runs after the table is filled, so the warning appears over the opened project.
    noteCatalogue(opened);
    return true;
}

void TfmProject::noteCatalogue(const Project& opened) {
    // Said, never re-matched: the positions stay as they were chosen.
    try {
        const QString difference =
            catalogueDifference(opened.catalogue, identifyCatalogue(m_dm.DataBaseFile()));
        // The same catalogue content means nothing is said.
        if (difference.isEmpty())
            return;
        QStringList lines{difference + u'.'};
        // Needs the series' tables open; a database error is reported by the catch below.
        const std::vector<Mismatch> m = positionsNotMatching(opened, m_dm);
        if (m.empty())
            lines << QStringLiteral("Все выбранные вентиляторы в каталоге есть.");
        else
            lines << QStringLiteral("Не совпадают с каталогом (оставлены как были):");
        for (const Mismatch& x : m)
            lines << x.text;
        ui::MessageRequest q;
        q.parent = this;
        q.caption = ui::applicationTitle();
        q.text = lines.join(u'\n');
        q.icon = QMessageBox::Warning;
        ui::showMessage(q);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
    }
}

bool TfmProject::saveTo(const QString& path) {
    try {
        saveProject(m_project, path);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
        return false;
    }
    // The path and clean state change only after a write succeeds, so a failed save keeps the
    // project marked as modified.
    m_path = path;
    m_undo.setClean();
    rememberFile(path);
    // Needed even when the stack was already clean, because the file name in the title may have
    // changed.
    updateTitle();
    return true;
}

bool TfmProject::save() {
    // An untitled project goes to Save As.
    if (m_path.isEmpty())
        return saveAs();
    return saveTo(m_path);
}

bool TfmProject::saveAs() {
    ui::FileDialogRequest r;
    r.parent = this;
    r.caption = QStringLiteral("Сохранить проект");
    r.filter = filter();
    r.defaultSuffix = QStringLiteral("vdyproj");
    // Proposes the current file's name, or "Проект.vdyproj" for an untitled project.
    r.fileName = m_path.isEmpty() ? QStringLiteral("Проект.vdyproj") : QFileInfo(m_path).fileName();
    r.directory = ui::proposedSaveFolder(
        QFileInfo(m_path.isEmpty() ? lastProjectFile() : m_path).absolutePath());
    r.objectName = QStringLiteral("dlgSaveProject");
    const auto path = ui::getSaveFileNameInWritableFolder(r);
    // False when the dialog is cancelled or the write fails.
    return path && saveTo(*path);
}

void TfmProject::importSchedule() {
    ui::FileDialogRequest r;
    r.parent = this;
    r.caption = QStringLiteral("Импорт таблицы позиций");
    r.filter = QStringLiteral("Таблица позиций (*.csv *.txt *.xls *.xlsx *.ods)");
    r.directory = QFileInfo(m_path.isEmpty() ? lastProjectFile() : m_path).absolutePath();
    r.objectName = QStringLiteral("dlgImportSchedule");
    const auto path = ui::getOpenFileName(r);
    if (path)
        importScheduleFile(*path);
}

// Reads the schedule, selects a fan for each line through the main window's calculation, appends
// the resulting positions as one undo step and then reports units, cancellation, lines without a
// fan and skipped rows in one message.
void TfmProject::importScheduleFile(const QString& path) {
    try {
        // A workbook is only read: the office needs no window and ends when done.
        offer::OfficeOptions office = m_office;
        // A copy, so the window's own office options stay as they were for offers.
        office.headless = true;
        office.batch = true;
        Schedule s;
        {
            // The office may take a while to start; the window cannot take input meanwhile.
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            try {
                s = readScheduleFile(path, 0, office);
            } catch (...) {
                QGuiApplication::restoreOverrideCursor();
                throw;
            }
            QGuiApplication::restoreOverrideCursor();
        }
        ImportSettings settings;
        // Imported lines take the project's defaults for criterion and deviation.
        settings.criterion = m_project.criterion;
        settings.deviation = m_project.deviation;
        settings.libraryFolder = m_dm.programDir();
        // Shown only when the schedule takes longer than a moment; its button stops the
        // import and keeps what is done.
        QProgressDialog progress(QStringLiteral("Подбор позиций…"), QStringLiteral("Отмена"), 0,
                                 int(s.lines.size()), this);
        progress.setObjectName(QStringLiteral("dlgImportProgress"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        ImportControl control;
        control.progress = [&](int done, int) {
            // processEvents() repaints the dialog and lets its Отмена button be pressed between
            // lines.
            progress.setValue(done);
            QCoreApplication::processEvents();
        };
        // Stops on the dialog's button or on m_cancelImport, which is reset just before the run.
        control.cancelled = [&] { return progress.wasCanceled() || m_cancelImport; };
        m_cancelImport = false;
        ImportResult result;
        try {
            result = project::importSchedule(m_dm, s, settings, control);
        } catch (...) {
            // The main window's results are emptied whether the import ends normally or by an
            // exception.
            emptyResults(m_dm);
            throw;
        }
        emptyResults(m_dm);
        progress.reset();
        // Nothing is recorded when no line gave a position, so a cancelled or empty import adds no
        // undo step.
        if (!result.positions.empty()) {
            Project after = m_project;
            if (after.catalogue.sha256.isEmpty())
                after.catalogue = identifyCatalogue(m_dm.DataBaseFile());
            // The index of the first imported position, which becomes the selected row.
            const int first = int(after.positions.size());
            for (Position& p : result.positions)
                after.positions.push_back(std::move(p));
            apply(after, QStringLiteral("Импорт таблицы"), first);
        }
        QStringList lines;
        // Units other than m³/h and Pa are said, so that a wrong heading is seen at once.
        if (s.flowUnit.factor != 1.0 || s.pressureUnit.factor != 1.0)
            lines << QStringLiteral("Единицы таблицы: %1; пересчитано в м³/ч и Па.")
                         .arg(s.unitsText());
        // Counts the positions made before the stop against all schedule lines, for example 40 of
        // 120.
        if (result.cancelled)
            lines << QStringLiteral("Импорт остановлен: подобрано позиций %1 из %2.")
                         .arg(result.positions.size())
                         .arg(s.lines.size());
        // Lines that gave a position without a fan are counted here; their reason stays in the fan
        // cell's tooltip.
        if (result.notSelected > 0)
            lines << QStringLiteral("Не подобрано позиций: %1.").arg(result.notSelected);
        if (!s.problems.empty()) {
            lines << QStringLiteral("Строки пропущены (%1):").arg(s.problems.size());
            // A screenful; the rest would only hide the buttons.
            constexpr size_t kShown = 20;
            // With 35 skipped rows, the first 20 are listed and followed by "…".
            for (size_t i = 0; i < std::min(kShown, s.problems.size()); ++i)
                lines << s.problems[i].text();
            if (s.problems.size() > kShown)
                lines << QStringLiteral("…");
        }
        if (!lines.isEmpty()) {
            ui::MessageRequest q;
            q.parent = this;
            q.caption = ui::applicationTitle();
            q.text = lines.join(u'\n');
            // A warning only when rows were skipped; units, counts or a stop alone are
            // information.
            q.icon = s.problems.empty() ? QMessageBox::Information : QMessageBox::Warning;
            ui::showMessage(q);
        }
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
    }
}

void TfmProject::saveSheets() {
    ui::FileDialogRequest r;
    r.parent = this;
    r.caption = QStringLiteral("Листы подбора проекта");
    r.filter = QStringLiteral("PDF (*.pdf)");
    r.defaultSuffix = QStringLiteral("pdf");
    const QString base = documentBaseName();
    r.fileName = base + QStringLiteral(".pdf");
    r.directory = ui::proposedSaveFolder(QFileInfo(m_path).absolutePath());
    r.objectName = QStringLiteral("dlgSaveProjectSheets");
    // A cancelled dialog writes nothing.
    const auto path = ui::getSaveFileNameInWritableFolder(r);
    if (!path)
        return;
    try {
        const QString catalogue = QFileInfo(m_dm.DataBaseFile()).absoluteFilePath();
        // A sheet must show the fan that was chosen, never another one under its number.
        const std::vector<Mismatch> m = positionsNotMatching(m_project, m_dm);
        // One mismatching position refuses the whole file, and every mismatch is listed.
        if (!m.empty()) {
            QStringList lines{QStringLiteral("Листы не записаны: позиции не совпадают с "
                                             "каталогом:")};
            for (const Mismatch& x : m)
                lines << x.text;
            ui::showError(lines.join(u'\n'), this);
            return;
        }
        SheetsSettings settings;
        settings.title = base;
        settings.catalogueFile = catalogue;
        // The sheets carry the absolute catalogue path and the program caption.
        settings.programText = selection::mainCaption(selection::programVersionText());
        saveProjectSheets(m_project, m_dm, *path, settings);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
    }
}

// Only the last suffix is dropped: "a.b.vdyproj" gives "a.b". An untitled project gives "Проект".
QString TfmProject::documentBaseName() const {
    return m_path.isEmpty() ? QStringLiteral("Проект") : QFileInfo(m_path).completeBaseName();
}

void TfmProject::saveOffer() {
    // Said before the user picks a name for nothing.
    if (offerLines(m_project).empty()) {
        QString why = noFanText();
        // The shared text starts in lower case and is capitalised for a sentence of its own.
        why[0] = why[0].toUpper();
        ui::showError(offer::notSavedMessage() + u'\n' + why + u'.', this);
        return;
    }
    ui::FileDialogRequest r;
    r.parent = this;
    r.caption = QStringLiteral("Коммерческое предложение");
    r.filter = offer::SaveDialogSettings::filter();
    r.defaultSuffix = QStringLiteral("xls");
    r.fileName = documentBaseName() + QStringLiteral(".xls");
    r.directory = ui::proposedSaveFolder(QFileInfo(m_path).absolutePath());
    r.objectName = QStringLiteral("dlgSaveProjectOffer");
    const auto path = ui::getSaveFileNameInWritableFolder(r);
    if (!path)
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // writeOffer() never throws, so the cursor is always restored on the next line.
    const offer::OfferResult result = writeOffer(m_project, *path, m_dm.programDir(), m_office);
    QGuiApplication::restoreOverrideCursor();
    // Nothing is shown on success.
    if (!result.saved)
        ui::showError(project::notSavedText(result), this);
}

void TfmProject::exportTable() {
    ui::FileDialogRequest r;
    r.parent = this;
    r.caption = QStringLiteral("Экспорт таблицы позиций");
    r.filter = QStringLiteral("Таблица CSV или JSON (*.csv *.json)");
    r.defaultSuffix = QStringLiteral("csv");
    r.fileName = documentBaseName() + QStringLiteral(".csv");
    r.directory = ui::proposedSaveFolder(QFileInfo(m_path).absolutePath());
    r.objectName = QStringLiteral("dlgExportProjectTable");
    // A cancelled dialog writes nothing; a write failure is shown by the catch below.
    const auto path = ui::getSaveFileNameInWritableFolder(r);
    if (!path)
        return;
    try {
        saveTable(m_project, *path);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e), this);
    }
}

void TfmProject::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; accepting it deletes the window through
    // WA_DeleteOnClose.
    if (askToKeepChanges())
        event->accept();
    else
        event->ignore();
}

} // namespace project
