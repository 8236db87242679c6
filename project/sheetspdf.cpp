// The PDF of a project: its table of positions first, then a datasheet page for each position
// with a fan. Apart from the tables because it draws: only what draws links the Gui library.
#include "project/sheets.h"
#include "project/sheets_p.h"

#include "base/safefile.h"
#include "charts/datasheet.h"
#include "db/dm.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>

namespace project {

namespace {

// Page size and margin in points; the column widths of kColumns add up to 523, which is kPageW
// less both margins, so a row spans exactly the printable width.
constexpr double kPageW = 595.0, kPageH = 842.0, kMargin = 36.0;
constexpr double kRowH = 14.0;

// Draws one row left to right from the margin: each cell is inset 2 points on each side and its
// text is cut with an ellipsis to fit. A list shorter than kColumns leaves the remaining cells
// blank, because value() gives an empty string past its end.
void paintRow(QPainter& p, double y, const QStringList& cells, bool bold) {
    p.setFont(charts::datasheetFont(7, bold));
    const QFontMetricsF fm(p.font());
    double x = kMargin;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        const Column& c = kColumns[i];
        const QRectF cell(x + 2, y, c.width - 4, kRowH);
        const QString text = fm.elidedText(cells.value(qsizetype(i)), Qt::ElideRight, cell.width());
        p.drawText(cell, (c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text);
        x += c.width;
    }
    // A thin grey rule under the row; the pen goes back to black so the next text is not drawn
    // grey.
    p.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 0.5));
    p.drawLine(QPointF(kMargin, y + kRowH), QPointF(kPageW - kMargin, y + kRowH));
    p.setPen(Qt::black);
}

// The table of positions over as many pages as it takes; the painter is on the first.
void paintTable(QPainter& p, QPdfWriter& pdf, const Project& project, const QString& title,
                const QString& catalogue, const std::function<void()>& pageDone) {
    double y = kMargin;
    p.setPen(Qt::black);
    p.setFont(charts::datasheetFont(16, true));
    p.drawText(QRectF(kMargin, y, kPageW - 2 * kMargin, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Проект: ") + title);
    // The title block takes 24 + 18 = 42 points before the header row.
    y += 24;
    p.setFont(charts::datasheetFont(8));
    p.drawText(QRectF(kMargin, y, kPageW - 2 * kMargin, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Каталог: ") + catalogue);
    y += 18;
    QStringList header;
    for (const Column& c : kColumns)
        header << QString::fromUtf8(c.title);
    paintRow(p, y, header, true);
    y += kRowH;
    for (const Position& pos : project.positions) {
        // A row must end above kPageH - kMargin = 806. Otherwise the page is counted, a new one
        // starts, and the header is repeated at its top.
        if (y + kRowH > kPageH - kMargin) {
            pageDone();
            pdf.newPage();
            y = kMargin;
            paintRow(p, y, header, true);
            y += kRowH;
        }
        paintRow(p, y, cellsOf(pos), false);
        y += kRowH;
    }
    // The total row may need a page of its own; that page gets no header.
    if (y + kRowH > kPageH - kMargin) {
        pageDone();
        pdf.newPage();
        y = kMargin;
    }
    // Eight empty cells: the label goes in the first column and the project's total in the last
    // (Сумма).
    QStringList total(qsizetype(std::size(kColumns)));
    total[0] = QStringLiteral("Итого");
    total.back() = moneyText(projectTotal(project));
    paintRow(p, y, total, true);
}

} // namespace

int saveProjectSheets(const Project& project, db::TDM& dm, const QString& path,
                      const SheetsSettings& settings) {
    // The number of sheets, used only as the total passed to progress.
    int sheets = 0;
    for (const Position& pos : project.positions)
        sheets += pos.fan ? 1 : 0;
    vdy::SaveFile file(path);
    int pages = 0;
    {
        QPdfWriter pdf(file.device());
        QPainter p;
        if (!charts::beginDatasheetPdf(pdf, p, settings.programText,
                                       QStringLiteral("Проект: ") + settings.title))
            file.abandon();
        // Counts each table page left before a page break; the table's last page is counted after
        // paintTable returns.
        const auto pageDone = [&] { ++pages; };
        paintTable(p, pdf, project, settings.title, QFileInfo(settings.catalogueFile).fileName(),
                   pageDone);
        ++pages;
        int done = 0;
        for (const Position& pos : project.positions) {
            if (!pos.fan)
                continue;
            charts::DatasheetInputs in;
            in.series = pos.series;
            // Flow and pressure go onto the sheet as whole numbers: 25000.4 becomes "25000".
            in.flow = QString::number(std::llround(pos.flow));
            in.pressure = QString::number(std::llround(pos.pressure));
            in.row.num = pos.fan->num;
            in.row.name = pos.fan->name;
            in.row.power = pos.fan->power;
            in.row.rate = pos.fan->rate;
            in.row.driveType = pos.fan->driveType;
            in.row.efficiency = pos.fan->efficiency;
            in.row.noise = pos.fan->noise;
            in.row.number = QString::number(pos.fan->number);
            in.row.reserv = pos.fan->reserve;
            // A position without its own deviation uses 10 percent.
            in.deviationPercent = pos.deviation.value_or(10);
            in.catalogueFile = settings.catalogueFile;
            in.programText = settings.programText;
            charts::Datasheet sheet = charts::makeDatasheet(dm, in);
            // The page is headed with the position's tag, so the customer finds it by the
            // schedule.
            sheet.fanName = pos.tag + QStringLiteral(" · ") + sheet.fanName;
            // A new page comes before each sheet, since the page in use still holds the table or
            // the previous sheet.
            if (!pdf.newPage())
                file.abandon();
            charts::paintDatasheet(p, sheet);
            ++pages;
            ++done;
            // Only datasheets are reported: with 3 fans the calls are (1,3), (2,3), (3,3).
            if (settings.progress)
                settings.progress(done, sheets);
        }
        if (!p.end())
            file.abandon();
    }
    file.commit();
    // Table pages plus one page per position with a fan.
    return pages;
}

} // namespace project
