/*
 * Renders a project's positions three ways: an aligned plain-text table, an indented JSON
 * document, and a CSV whose headings the schedule import reads back. The text table takes its
 * headings and alignment from kColumns and its cells from cellsOf, plus a note column, and ends
 * with a total line from projectTotal. Displayed numbers and money use the Russian locale; the CSV
 * builds its decimal commas by hand so that duty points keep every digit. saveTable writes JSON or
 * CSV, chosen by the path's suffix, through writeFileAtomically.
 */
#include "project/sheets.h"
#include "project/sheets_p.h"

#include "base/safefile.h"
#include "project/csvtext.h"
#include "project/selector.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace project {

namespace {

QLocale russian() {
    return QLocale(QLocale::Russian, QLocale::Russia);
}

// Within 1e-9 of a whole number the value is shown as an integer with the locale's group
// separator, else with one decimal: 1500.0 becomes "1 500", 12.34 becomes "12,3".
QString numberText(double v) {
    const bool whole = std::abs(v - std::round(v)) < 1e-9;
    return whole ? russian().toString(std::llround(v)) : russian().toString(v, 'f', 1);
}

// A reserve fan reads as its name followed by " (резерв)".
QString fanText(const Position& p) {
    if (!p.fan)
        return notSelectedText();
    return p.fan->reserve ? p.fan->name + QStringLiteral(" (") + reserveText() + u')' : p.fan->name;
}

// No value gives an empty cell, not "0,00".
QString optionalMoney(const std::optional<double>& v) {
    return v ? moneyText(*v) : QString();
}

} // namespace

// Positions without a total count as 0, so unselected positions do not stop the sum.
double projectTotal(const Project& p) {
    double sum = 0.0;
    for (const Position& pos : p.positions)
        sum += pos.total().value_or(0.0);
    return sum;
}

// The cells must follow kColumns one for one: tableText sizes its widths by a header built from
// kColumns plus the note, and aligns each cell by the kColumns entry of the same index.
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
        // The reason joins the note only for a position without a fan: note "ось 3" and a reason
        // give "ось 3; <reason>".
        if (!pos.fan && !pos.reason.isEmpty())
            note = note.isEmpty() ? pos.reason : note + QStringLiteral("; ") + pos.reason;
        cells << note;
        rows << cells;
    }
    // Each column is as wide as its longest cell over all rows, the header included.
    std::vector<qsizetype> widths(size_t(header.size()), 0);
    for (const QStringList& r : rows)
        for (qsizetype i = 0; i < r.size(); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], r[i].size());
    QString out;
    for (const QStringList& r : rows) {
        QString line;
        for (qsizetype i = 0; i < r.size(); ++i) {
            const bool last = i + 1 == r.size();
            // Columns past kColumns (the note) are left-aligned, and the last cell is never
            // padded.
            const bool right = i < qsizetype(std::size(kColumns)) && kColumns[i].right;
            if (i)
                line += QStringLiteral("  ");
            line += last    ? r[i]
                    : right ? r[i].rightJustified(widths[size_t(i)])
                            : r[i].leftJustified(widths[size_t(i)]);
        }
        // Removes the padding left when the trailing cells are empty.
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
        // Absent values are written as JSON null; the reason is written only when there is no fan.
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
    // so that it does not take the file for Windows-1251. The headings are those the schedule
    // import reads, so the file imports back into the same positions.
    QByteArray out = "\xEF\xBB\xBF";
    out += "Позиция;Расход, м3/ч;Давление, Па;Серия;Вентилятор;№;Резерв;Количество;"
           "Исполнение;Цена;Сумма;Примечание;Причина;Критерий;Отклонение, %\r\n";
    // Two decimals, then trailing zeros and a bare point removed: 1250.50 becomes "1250,5", 100.00
    // becomes "100", and 0 stays "0"; no group separator, so the import reads it back as a number.
    auto money = [](double v) {
        QString s = QString::number(v, 'f', 2);
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
        return s.replace(u'.', u',');
    };
    // The duty point as it was typed, to the last digit (never with an exponent: it is at
    // least 0,001).
    auto duty = [](double v) {
        // The shortest text that reads back as the same double, for example 1234.5 becomes
        // "1234,5".
        return QString::number(v, 'g', QLocale::FloatingPointShortest).replace(u'.', u',');
    };
    for (const Position& pos : p.positions) {
        const auto price = pos.unitPrice();
        const auto total = pos.total();
        // Numbers as numbers; every text through toCsvText(), since a tag, a note or a
        // catalogue's name may begin like a formula.
        const QList<QByteArray> cells = {
            csvField(toCsvText(pos.tag)),
            csvField(duty(pos.flow)),
            csvField(duty(pos.pressure)),
            csvField(toCsvText(seriesName(pos.series))),
            csvField(toCsvText(pos.fan ? pos.fan->name : notSelectedText())),
            pos.fan ? QByteArray::number(pos.fan->number) : QByteArray(),
            pos.fan && pos.fan->reserve ? QByteArray("1") : QByteArray("0"),
            QByteArray::number(pos.quantity),
            QByteArray::number(pos.execution),
            price ? csvField(money(*price)) : QByteArray(),
            total ? csvField(money(*total)) : QByteArray(),
            csvField(toCsvText(pos.note)),
            csvField(toCsvText(pos.fan ? QString() : pos.reason)),
            csvField(criterionName(pos.criterion)),
            pos.deviation ? QByteArray::number(*pos.deviation) : noDeviationText().toUtf8()};
        // Cells are joined with ";" and each row ends with CRLF, as in the header row.
        out += cells.join(';');
        out += "\r\n";
    }
    return out;
}

void saveTable(const Project& p, const QString& path) {
    // The suffix is compared without case, so "out.JSON" gives JSON; every other path, one without
    // a suffix included, gives CSV, never the plain-text table.
    const bool json =
        QFileInfo(path).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
    vdy::writeFileAtomically(path, json ? tableJson(p) : tableCsv(p));
}

} // namespace project
