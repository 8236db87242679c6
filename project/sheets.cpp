#include "project/sheets.h"

#include "base/safefile.h"
#include "charts/datasheet.h"
#include "db/dm.h"
#include "project/selector.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

namespace project {

namespace {

QLocale russian() {
    return QLocale(QLocale::Russian, QLocale::Russia);
}

QString numberText(double v) {
    const bool whole = std::abs(v - std::round(v)) < 1e-9;
    return whole ? russian().toString(std::llround(v)) : russian().toString(v, 'f', 1);
}

QString fanText(const Position& p) {
    if (!p.fan)
        return notSelectedText();
    return p.fan->reserve ? p.fan->name + QStringLiteral(" (") + reserveText() + u')' : p.fan->name;
}

QString optionalMoney(const std::optional<double>& v) {
    return v ? moneyText(*v) : QString();
}

double projectTotal(const Project& p) {
    double sum = 0.0;
    for (const Position& pos : p.positions)
        sum += pos.total().value_or(0.0);
    return sum;
}

// The table's columns: title, width in points on the page, right-aligned.
struct Column {
    const char* title;
    double width;
    bool right;
};
constexpr Column kColumns[] = {
    {"Позиция", 58, false}, {"Расход, м³/ч", 56, true}, {"Давление, Па", 62, true},
    {"Серия", 44, false},   {"Вентилятор", 141, false}, {"Кол-во", 32, true},
    {"Цена", 65, true},     {"Сумма", 65, true},
};

QStringList cellsOf(const Position& p) {
    return {p.tag,
            numberText(p.flow),
            numberText(p.pressure),
            seriesName(p.series),
            fanText(p),
            QString::number(p.quantity),
            optionalMoney(p.unitPrice()),
            optionalMoney(p.total())};
}

QByteArray csvCell(const QString& s) {
    if (!s.contains(u';') && !s.contains(u'"') && !s.contains(u'\n') && !s.contains(u','))
        return s.toUtf8();
    QString q = s;
    q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return '"' + q.toUtf8() + '"';
}

} // namespace

QString moneyText(double v) {
    return russian().toString(v, 'f', 2);
}

QByteArray tableText(const Project& p) {
    QList<QStringList> rows;
    QStringList header;
    for (const Column& c : kColumns)
        header << QString::fromUtf8(c.title);
    header << QStringLiteral("Примечание");
    rows << header;
    for (const Position& pos : p.positions) {
        QStringList cells = cellsOf(pos);
        QString note = pos.note;
        if (!pos.fan && !pos.reason.isEmpty())
            note = note.isEmpty() ? pos.reason : note + QStringLiteral("; ") + pos.reason;
        cells << note;
        rows << cells;
    }
    std::vector<qsizetype> widths(size_t(header.size()), 0);
    for (const QStringList& r : rows)
        for (qsizetype i = 0; i < r.size(); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], r[i].size());
    QString out;
    for (const QStringList& r : rows) {
        QString line;
        for (qsizetype i = 0; i < r.size(); ++i) {
            const bool last = i + 1 == r.size();
            const bool right = i < qsizetype(std::size(kColumns)) && kColumns[i].right;
            if (i)
                line += QStringLiteral("  ");
            line += last    ? r[i]
                    : right ? r[i].rightJustified(widths[size_t(i)])
                            : r[i].leftJustified(widths[size_t(i)]);
        }
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    out += QStringLiteral("Итого: %1 поз., сумма %2\n")
               .arg(p.positions.size())
               .arg(moneyText(projectTotal(p)));
    return out.toUtf8();
}

QByteArray tableJson(const Project& p) {
    QJsonArray positions;
    for (const Position& pos : p.positions) {
        QJsonObject o;
        o[QStringLiteral("tag")] = pos.tag;
        o[QStringLiteral("flow")] = pos.flow;
        o[QStringLiteral("pressure")] = pos.pressure;
        o[QStringLiteral("series")] = pos.series;
        o[QStringLiteral("seriesName")] = seriesName(pos.series);
        o[QStringLiteral("criterion")] = pos.criterion;
        o[QStringLiteral("deviation")] = pos.deviation ? QJsonValue(*pos.deviation) : QJsonValue();
        o[QStringLiteral("fan")] = pos.fan ? QJsonValue(pos.fan->name) : QJsonValue();
        o[QStringLiteral("number")] = pos.fan ? QJsonValue(pos.fan->number) : QJsonValue();
        o[QStringLiteral("reserve")] = pos.fan && pos.fan->reserve;
        o[QStringLiteral("reason")] = pos.fan ? QJsonValue() : QJsonValue(pos.reason);
        o[QStringLiteral("quantity")] = pos.quantity;
        o[QStringLiteral("execution")] = pos.execution;
        const auto price = pos.unitPrice();
        o[QStringLiteral("price")] = price ? QJsonValue(*price) : QJsonValue();
        const auto total = pos.total();
        o[QStringLiteral("total")] = total ? QJsonValue(*total) : QJsonValue();
        o[QStringLiteral("note")] = pos.note;
        positions.append(o);
    }
    QJsonObject root;
    root[QStringLiteral("catalogue")] = p.catalogue.fileName;
    root[QStringLiteral("positions")] = positions;
    root[QStringLiteral("total")] = projectTotal(p);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray tableCsv(const Project& p) {
    // Semicolons and decimal commas, as a Russian spreadsheet opens them; the mark of UTF-8
    // so that it does not take the file for Windows-1251.
    QByteArray out = "\xEF\xBB\xBF";
    out += "Позиция;Расход, м3/ч;Давление, Па;Серия;Вентилятор;№;Резерв;Количество;"
           "Исполнение;Цена;Сумма;Примечание\r\n";
    auto plain = [](double v) {
        QString s = QString::number(v, 'f', 2);
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
        return s.replace(u'.', u',');
    };
    for (const Position& pos : p.positions) {
        const auto price = pos.unitPrice();
        const auto total = pos.total();
        const QStringList cells = {pos.tag,
                                   plain(pos.flow),
                                   plain(pos.pressure),
                                   seriesName(pos.series),
                                   pos.fan ? pos.fan->name : notSelectedText(),
                                   pos.fan ? QString::number(pos.fan->number) : QString(),
                                   pos.fan && pos.fan->reserve ? QStringLiteral("1")
                                                               : QStringLiteral("0"),
                                   QString::number(pos.quantity),
                                   QString::number(pos.execution),
                                   price ? plain(*price) : QString(),
                                   total ? plain(*total) : QString(),
                                   pos.fan ? pos.note : pos.reason};
        for (qsizetype i = 0; i < cells.size(); ++i)
            out += (i ? ";" : "") + csvCell(cells[i]);
        out += "\r\n";
    }
    return out;
}

void saveTable(const Project& p, const QString& path) {
    const bool json =
        QFileInfo(path).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
    vdy::writeFileAtomically(path, json ? tableJson(p) : tableCsv(p));
}

namespace {

constexpr double kPageW = 595.0, kPageH = 842.0, kMargin = 36.0;
constexpr double kRowH = 14.0;

QFont tableFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize); // the painter's unit is the point
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

void paintRow(QPainter& p, double y, const QStringList& cells, bool bold) {
    p.setFont(tableFont(7, bold));
    const QFontMetricsF fm(p.font());
    double x = kMargin;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        const Column& c = kColumns[i];
        const QRectF cell(x + 2, y, c.width - 4, kRowH);
        const QString text = fm.elidedText(cells.value(qsizetype(i)), Qt::ElideRight, cell.width());
        p.drawText(cell, (c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text);
        x += c.width;
    }
    p.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 0.5));
    p.drawLine(QPointF(kMargin, y + kRowH), QPointF(kPageW - kMargin, y + kRowH));
    p.setPen(Qt::black);
}

// The table of positions over as many pages as it takes; the painter is on the first.
void paintTable(QPainter& p, QPdfWriter& pdf, const Project& project, const QString& title,
                const QString& catalogue, const std::function<void()>& pageDone) {
    double y = kMargin;
    p.setPen(Qt::black);
    p.setFont(tableFont(16, true));
    p.drawText(QRectF(kMargin, y, kPageW - 2 * kMargin, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Проект: ") + title);
    y += 24;
    p.setFont(tableFont(8));
    p.drawText(QRectF(kMargin, y, kPageW - 2 * kMargin, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Каталог: ") + catalogue);
    y += 18;
    QStringList header;
    for (const Column& c : kColumns)
        header << QString::fromUtf8(c.title);
    paintRow(p, y, header, true);
    y += kRowH;
    for (const Position& pos : project.positions) {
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
    if (y + kRowH > kPageH - kMargin) {
        pageDone();
        pdf.newPage();
        y = kMargin;
    }
    QStringList total(qsizetype(std::size(kColumns)));
    total[0] = QStringLiteral("Итого");
    total.back() = moneyText(projectTotal(project));
    paintRow(p, y, total, true);
}

} // namespace

int saveProjectSheets(const Project& project, db::TDM& dm, const QString& path,
                      const SheetsSettings& settings) {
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
            throw vdy::Error(vdy::writeFailureMessage(path, 0));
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
            in.deviationPercent = pos.deviation.value_or(10);
            in.catalogueFile = settings.catalogueFile;
            in.programText = settings.programText;
            charts::Datasheet sheet = charts::makeDatasheet(dm, in);
            // The page is headed with the position's tag, so the customer finds it by the
            // schedule.
            sheet.fanName = pos.tag + QStringLiteral(" · ") + sheet.fanName;
            if (!pdf.newPage())
                throw vdy::Error(vdy::writeFailureMessage(path, 0, file.device()->errorString()));
            charts::paintDatasheet(p, sheet);
            ++pages;
            ++done;
            if (settings.progress)
                settings.progress(done, sheets);
        }
        if (!p.end())
            throw vdy::Error(vdy::writeFailureMessage(path, 0, file.device()->errorString()));
    }
    file.commit();
    return pages;
}

} // namespace project
