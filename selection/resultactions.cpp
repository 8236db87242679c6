/*
 * Builds the result grid's context-menu commands and the clipboard data behind them.
 * copyResultRows walks the requested rows of the result dataset in the grid's column order and
 * builds a tab-separated text and an HTML table in the same pass. resultRowsMimeData wraps both
 * forms, and copySelectedResults and copyAllResults pick the rows and put that data on the
 * clipboard. saveDatasheetOfCurrentRow asks for a path, gathers the window's inputs and the
 * current row, saves the sheet and remembers its folder. installResultActions attaches the three
 * actions to the grid and enables them only while its model has rows.
 */
#include "selection/resultactions.h"

#include "charts/datasheet.h"
#include "db/dm.h"
#include "platform/settings.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"
#include "selection/resultview.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMimeData>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace selection {

namespace {

// The dialog opens in the folder the user last saved a sheet in, with the fan's name alone in
// the name field.
QString askPath(QWidget* parent, const QString& proposedName) {
    ui::FileDialogRequest request;
    request.parent = parent;
    request.caption = QStringLiteral("Лист подбора (PDF)");
    // The last folder comes from the user settings; when none is stored, an empty string is passed
    // on and proposedSaveFolder chooses from it.
    request.directory = ui::proposedSaveFolder(
        platform::readUserValue(QString::fromLatin1(platform::kDatasheetFolderKey))
            .value_or(QString()));
    request.fileName = proposedName;
    request.filter = QStringLiteral("PDF (*.pdf)");
    request.objectName = QStringLiteral("DatasheetDialog");
    // A cancelled dialog gives an empty string, which the caller reads as doing nothing.
    return ui::getSaveFileNameInWritableFolder(request).value_or(QString());
}

// A cell as a spreadsheet reads it in a Russian locale.
QString cellText(const QVariant& v) {
    // Invalid and null values give an empty cell, and so do NaN and infinities below.
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return {};
        QLocale l(QLocale::Russian, QLocale::Russia);
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        // Shortest form means the fewest digits that read back as the same double: 0.1 gives "0,1"
        // and 1234.5 gives "1234,5", with no space between thousands.
        return l.toString(d, 'g', QLocale::FloatingPointShortest);
    }
    // Other types keep QVariant's own text, so integers and strings stay as stored.
    return v.toString();
}

// Tabs and line breaks inside a cell would split it.
QString plainCell(QString s) {
    // Each such character becomes one space, so every text line keeps exactly one cell per title;
    // the HTML form escapes the unflattened text instead.
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

} // namespace

CopiedRows copyResultRows(const db::Dataset& view, const std::vector<int>& rows, bool markReserve) {
    const auto& columns = resultGridColumns();
    QStringList titles;
    QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n<tr>");
    for (const GridColumn& c : columns) {
        titles << c.title;
        html += QStringLiteral("<th>") + c.title.toHtmlEscaped() + QStringLiteral("</th>");
    }
    const QString reserveTitle = QStringLiteral("Отклонение");
    const QString reserveMark = QStringLiteral("резерв");
    if (markReserve) {
        titles << reserveTitle;
        html += QStringLiteral("<th>") + reserveTitle + QStringLiteral("</th>");
    }
    html += QStringLiteral("</tr>\n");
    // The text starts with the title line, so the result is never empty even without rows.
    QString text = titles.join(QLatin1Char('\t')) + QLatin1Char('\n');
    // The Reserv field is looked up once; when the view lacks it, no row is coloured or marked.
    const int reservColumn = view.fieldIndex(QStringLiteral("Reserv"));
    for (int r : rows) {
        // Out-of-range indices are skipped, so a stale row number adds nothing.
        if (r < 0 || r >= view.recordCount())
            continue;
        // A Reserv value of 1 marks the row; 0 or null leaves it plain.
        const bool reserv = reservColumn >= 0 && view.valueAt(r, reservColumn).toInt() != 0;
        QStringList cells;
        html += reserv ? QStringLiteral("<tr style=\"background-color:#ff0000\">")
                       : QStringLiteral("<tr>");
        for (const GridColumn& c : columns) {
            const int f = view.fieldIndex(c.field);
            // A column whose field the view lacks still gets an empty cell, so the columns stay
            // aligned with the titles.
            const QString s = f >= 0 ? cellText(view.valueAt(r, f)) : QString();
            cells << plainCell(s);
            html += QStringLiteral("<td>") + s.toHtmlEscaped() + QStringLiteral("</td>");
        }
        if (markReserve) {
            const QString mark = reserv ? reserveMark : QString();
            cells << mark;
            html += QStringLiteral("<td>") + mark + QStringLiteral("</td>");
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n");
    return {text, html};
}

QMimeData* resultRowsMimeData(const db::Dataset& view, const std::vector<int>& rows,
                              bool markReserve) {
    const CopiedRows c = copyResultRows(view, rows, markReserve);
    // The object is unparented; QClipboard::setMimeData takes ownership of it.
    auto* mime = new QMimeData;
    mime->setText(c.text);
    mime->setHtml(c.html);
    return mime;
}

void copySelectedResults(TfmMain& w) {
    const db::Dataset& view = *w.dm().aqVariant;
    TResultGrid* grid = w.grid();
    // Nothing happens without a grid, an open view and a selection model.
    if (!grid || !view.isOpen() || !grid->selectionModel())
        return;
    std::vector<int> rows;
    for (const QModelIndex& i : grid->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // With no selected row, the dataset's current record is copied instead.
    if (rows.empty() && view.recNo() >= 0)
        rows.push_back(view.recNo());
    if (rows.empty())
        return;
    // Sorting keeps the copy in the view's order rather than the order of selection.
    std::sort(rows.begin(), rows.end());
    QGuiApplication::clipboard()->setMimeData(resultRowsMimeData(view, rows));
}

void copyAllResults(TfmMain& w) {
    const db::Dataset& view = *w.dm().aqVariant;
    if (!view.isOpen() || view.recordCount() <= 0)
        return;
    // The rows are 0 to count−1; three records give {0, 1, 2}.
    std::vector<int> rows(size_t(view.recordCount()));
    std::iota(rows.begin(), rows.end(), 0);
    QGuiApplication::clipboard()->setMimeData(resultRowsMimeData(view, rows, true));
}

void saveDatasheetOfCurrentRow(TfmMain& w) {
    const db::Dataset& view = *w.dm().aqVariant;
    if (!view.isOpen())
        return;
    const auto row = charts::resultRowAt(view, view.recNo());
    if (!row)
        return;
    QString path = askPath(&w, charts::proposedDatasheetName(row->name));
    if (path.isEmpty())
        return;
    // A name without a .pdf or .png ending gets ".pdf" appended: "fan" becomes "fan.pdf", while
    // "fan.PNG" stays as chosen.
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) &&
        !path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    try {
        charts::DatasheetInputs in;
        in.series = w.seriesIndex();
        in.flow = w.flowRateText();
        in.pressure = w.pressureText();
        in.row = *row;
        in.deviationPercent = deviationPercent(w.reservText());
        in.company = charts::companyFromSettings();
        // The catalogue file name is resolved against the current working directory.
        in.catalogueFile = QDir::current().absoluteFilePath(w.dm().DataBaseFile());
        in.programText = mainCaption(programVersionText());
        charts::saveDatasheet(charts::makeDatasheet(w.dm(), in), path);
        // The folder is remembered only after a successful save, since an exception skips this
        // line.
        platform::writeUserValue(QString::fromLatin1(platform::kDatasheetFolderKey),
                                 QFileInfo(path).absolutePath());
    } catch (const std::exception& e) {
        // Any std::exception from gathering or saving ends in an error box instead of leaving the
        // action's slot.
        ui::showError(vdy::messageOf(e), &w);
    }
}

void installResultActions(TfmMain& w) {
    TResultGrid* grid = w.grid();
    // The actions are parented to the grid and live as long as it.
    auto* sheet = new QAction(QStringLiteral("Лист подбора (PDF)…"), grid);
    sheet->setObjectName(QStringLiteral("actDatasheet"));
    auto* copy = new QAction(QStringLiteral("Копировать"), grid);
    copy->setObjectName(QStringLiteral("actCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // A widget shortcut fires only while the grid has the focus, so Ctrl+C in the window's line
    // edits is left to them.
    copy->setShortcutContext(Qt::WidgetShortcut);
    auto* copyAll = new QAction(QStringLiteral("Копировать всё"), grid);
    copyAll->setObjectName(QStringLiteral("actCopyAll"));
    grid->addAction(sheet);
    grid->addAction(copy);
    grid->addAction(copyAll);
    // The right-click menu lists the grid's actions in the order they were added.
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Each needs a row; the grid's model resets whenever the view is re-read.
    const auto follow = [grid, sheet, copy, copyAll] {
        const bool rows = grid->model() && grid->model()->rowCount() > 0;
        sheet->setEnabled(rows);
        copy->setEnabled(rows);
        copyAll->setEnabled(rows);
    };
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, grid, follow);
    QObject::connect(grid->model(), &QAbstractItemModel::rowsRemoved, grid, follow);
    // One call at once sets the initial state before any reset arrives.
    follow();
    // Connecting with the window as context ends these connections when it is destroyed, so the
    // captured reference is only used while it lives.
    QObject::connect(sheet, &QAction::triggered, &w, [&w] { saveDatasheetOfCurrentRow(w); });
    QObject::connect(copy, &QAction::triggered, &w, [&w] { copySelectedResults(w); });
    QObject::connect(copyAll, &QAction::triggered, &w, [&w] { copyAllResults(w); });
}

} // namespace selection
