/*
 * Builds and runs the statements on the result table VentDY_Calc and its view aqVariant, and
 * writes the view's rows as CSV or JSON. listAllFans calls clearResults, fills the table from a
 * catalogue select begun by beginCatalogueQuery and turned into an INSERT, then calls
 * reReadResultView, which reopens aqVariant with the ORDER BY from orderLine. resultRowsText reads
 * any open query field by field through kColumns, so the order of its output is that list's order,
 * not the view's.
 */
#include "selection/resultview.h"

#include "base/quoting.h"
#include "db/dm.h"
#include "db/series.h"
#include "vdy_version.h"

#include <charconv>
#include <cmath>

namespace selection {

QString seriesTable(int series) {
    return db::seriesTable(series);
}

int seriesCount() {
    return db::seriesCount();
}

// The table name is checked before the query is touched, so an unknown series throws while q still
// holds its previous statement and open state.
db::Query* beginCatalogueQuery(db::Query* q, int series, const QString& columns) {
    const QString table = seriesTable(series);
    if (table.isEmpty())
        throw db::DbError(QStringLiteral("Неизвестная серия вентиляторов: %1").arg(series));
    q->close();
    q->clearSql();
    q->addLine(QStringLiteral("Select %1 From %2").arg(columns, table));
    return q;
}

QString orderLine(int criterion) {
    switch (criterion) {
    case 0:
        return QStringLiteral("ORDER BY №");
    case 1:
        return QStringLiteral("ORDER BY Eficiency");
    case 2:
        return QStringLiteral("ORDER BY Noise");
    default:
        return {};
    }
}

void clearResults(db::TDM& dm) {
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("DELETE * From VentDY_Calc"));
    q->execute();
}

// The view is closed before its text changes. The order line is added only when the criterion has
// one, so criterion 3 gives the bare select in the table's own order.
void reReadResultView(db::TDM& dm, int criterion) {
    db::Query* v = dm.aqVariant;
    v->close();
    v->clearSql();
    v->addLine(QStringLiteral("Select * from VentDY_Calc"));
    const QString order = orderLine(criterion);
    if (!order.isEmpty())
        v->addLine(order);
    v->open();
}

int listAllFans(db::TDM& dm, int series) {
    clearResults(dm);
    // One statement copies every row in the order of №, as a row-by-row copy through a
    // snapshot would write them, without a snapshot of whole rows: a large catalogue costs
    // that more than the listing itself. Num is written as its text ("" for none), as the
    // data module reads it.
    db::Query* ins = beginCatalogueQuery(
        dm.aqHelpDY, series,
        QStringLiteral("№, coalesce(cast(Num as text), ''), Name, Power, Rate, DriveType, 0.0, 0"));
    // The INSERT line goes in front of the select text that beginCatalogueQuery left in the query,
    // and the ORDER line goes after it, giving INSERT INTO … Select … From <table> Order by №.
    ins->setSql(QStringList{QStringLiteral("INSERT INTO VentDY_Calc (№, Num, Name, Power, Rate, "
                                           "DriveType, Eficiency, Noise)")} +
                ins->sql() + QStringList{QStringLiteral("Order by №")});
    // The caller gets the value that execute returns for the INSERT, taken before the view is
    // re-read.
    const int written = ins->execute();
    reReadResultView(dm, 0);
    return written;
}

// The "0" is literal: minor 10 and build 2 give "10.02", and build 12 gives "10.012".
QString versionText(int minor, int build) {
    return QStringLiteral("%1.0%2").arg(minor).arg(build);
}

QString programVersionText() {
    return versionText(VDY_VERSION_MINOR, VDY_VERSION_BUILD);
}

QString mainCaption(const QString& version) {
    return QStringLiteral("Подбор вентилятора дымоудаления ZEV™ ") + version;
}

namespace {

// Null values and doubles that are not finite give null in JSON and nothing in CSV. A finite
// double goes through std::to_chars, which gives the shortest text that reads back as the same
// double, with a point as the separator (0.5 gives "0.5"). Any other value that converts to a
// whole number, numeric text included, is written as that integer. Anything left is quoted for the
// format.
QByteArray number(const QVariant& v, bool json) {
    if (v.isNull())
        return json ? "null" : "";
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return json ? "null" : "";
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        return QByteArray(buf, int(r.ptr - buf));
    }
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return QByteArray::number(n);
    return json ? vdy::jsonString(v.toString()) : vdy::csvString(v.toString());
}

// text marks a column written as quoted text when its value is not null. The order of kColumns is
// both the CSV header and the field order of each JSON object.
struct Column {
    const char* name;
    bool text;
    // Kept as text in the result table, a whole number in the catalogue: JSON gives it as
    // the catalogue's number ("" is none), so that it has one type wherever it appears.
    bool numberInJson = false;
};
constexpr Column kColumns[] = {{"Num", true, true}, {"Name", true},      {"Power", false},
                               {"Rate", false},     {"DriveType", true}, {"Eficiency", false},
                               {"Noise", false},    {"№", false},        {"Reserv", false}};

// Num's text is trimmed and read as a whole number: " 12 " gives 12, while "" or "12a" gives null.
QByteArray wholeOrNull(const QVariant& v) {
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    return ok ? QByteArray::number(n) : QByteArray("null");
}

} // namespace

// A field the view lacks is read as a null value, so its column is still written: empty in CSV,
// null in JSON.
QByteArray resultRowsText(const db::Query& view, bool json) {
    QByteArray out;
    if (!json) {
        for (size_t i = 0; i < std::size(kColumns); ++i)
            out += (i ? "," : "") + QByteArray(kColumns[i].name);
        out += '\n';
    } else {
        out += "[";
    }
    for (int row = 0; row < view.recordCount(); ++row) {
        // Each JSON object starts on a new line after a comma; with no rows the output is
        // "[\n]\n".
        if (json)
            out += row ? ",\n{" : "\n{";
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            const QString name = QString::fromUtf8(kColumns[i].name);
            const int col = view.fieldIndex(name);
            const QVariant v = col >= 0 ? view.valueAt(row, col) : QVariant();
            if (i)
                out += ',';
            if (json)
                out += vdy::jsonString(name) + ':';
            // The Num check comes first, so Num is never quoted in JSON. A text column with a null
            // value falls through to number(), which gives null or nothing.
            if (json && kColumns[i].numberInJson)
                out += wholeOrNull(v);
            else if (kColumns[i].text && !v.isNull())
                out += json ? vdy::jsonString(v.toString()) : vdy::csvString(v.toString());
            else
                out += number(v, json);
        }
        out += json ? "}" : "\n";
    }
    if (json)
        out += "\n]\n";
    return out;
}

} // namespace selection
