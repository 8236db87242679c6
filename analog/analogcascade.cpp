/*
 * Runs the analog lookup's selection cascade: choosing a firm refills the types, choosing a type
 * refills the competitor fans, and choosing a competitor fan finds the series and catalogue table
 * its links point into and refills the linked fans. Each level selects index 0 of the level below,
 * so one click runs down to the first linked fan. Every SQL step reuses the one helper query
 * dm.aqHelpDY, clearing and refilling its text, so each statement replaces the one before. The
 * last series table chosen lives in the process-wide CatalogTable(). Drawing goes through virtual
 * hooks that a subclass fills in.
 */
#include "analog/analogcascade.h"

#include "db/dm.h"
#include "db/series.h"

namespace analog {

namespace {

// A catalogue table for the statements is the table of a series that firms name. Empty
// until a firm has named a series: then there is no table to ask, which ends the step like
// any database failure.
void checkTable(const QString& table) {
    // A table passes only when some series with a non-empty analog key owns it. The table name is
    // spliced into statement text with %1, so only names from the series list get that far. An
    // empty name, as before any firm has set CatalogTable(), throws here.
    for (const db::SeriesInfo& s : db::seriesList())
        if (!s.analogKey.isEmpty() && s.table == table)
            return;
    throw db::DbError(
        QStringLiteral("Таблица каталога не задана: ни одна фирма ещё не указала серию"));
}

// Runs the prepared statement on aqHelpDY and hands back its first column as texts.
QStringList columnValues(db::Query* q, const QString& field) {
    // open() executes the bound statement. Rows are read with first/eof/next, so an empty result
    // gives an empty list.
    q->open();
    QStringList out;
    for (q->first(); !q->eof(); q->next())
        out << q->asString(field);
    return out;
}

} // namespace

// Only the first '-' counts: "A-B-C" gives "A", "A" gives an empty string, and "-A" gives an empty
// string through left(0).
QString makerOf(const QString& firm) {
    const qsizetype dash = firm.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : firm.left(dash);
}

const db::SeriesInfo* seriesOf(const QString& firm) {
    return db::seriesOfFirm(firm);
}

QString tableOf(const db::SeriesInfo* series) {
    return series ? series->table : QString();
}

// A function-local static holds one value for the whole process. It is returned by reference so
// rgAnalogClick can assign through it.
QString& CatalogTable() {
    static QString table;
    return table;
}

// There is no ORDER BY, so the firms come in whatever order the database returns them.
QStringList queryFirms(db::TDM& dm) {
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("SELECT distinct Firm FROM VentDY_Analog"));
    return columnValues(q, QStringLiteral("Firm"));
}

// DISTINCT applies to Type and Order together, and the rows are sorted by Order. Each row becomes
// one FanType.
std::vector<FanType> queryTypes(db::TDM& dm, const QString& firm) {
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("SELECT DISTINCT Type, [Order] FROM VentDY_Analog"));
    q->addLine(QStringLiteral("WHERE Firm = :firm"));
    q->addLine(QStringLiteral("ORDER BY [Order]"));
    q->bind(QStringLiteral(":firm"), firm);
    // The query is opened here rather than through columnValues because two columns are read per
    // row.
    q->open();
    std::vector<FanType> out;
    for (q->first(); !q->eof(); q->next())
        out.push_back({q->asString(QStringLiteral("Type")), q->asInt(QStringLiteral("Order"))});
    return out;
}

// Names are filtered by type alone, so every firm that uses the type contributes fans, in ID
// order. This is why cmbFullNameClick looks up each fan's own firm.
QStringList queryNames(db::TDM& dm, const QString& type) {
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("SELECT Name FROM VentDY_Analog WHERE Type = :type ORDER BY ID"));
    q->bind(QStringLiteral(":type"), type);
    return columnValues(q, QStringLiteral("Name"));
}

// The joins go from catalogue rows c, through links whose ID_ZEV is c.ID, to the competitor row
// with the bound name. Only c.* is selected, so "Name" is the catalogue fan's name. There is one
// row per link, ordered by that name.
QStringList queryLinkedFans(db::TDM& dm, const QString& name, const QString& table) {
    checkTable(table);
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("SELECT c.* FROM (%1 AS c").arg(table));
    q->addLine(QStringLiteral("INNER JOIN VentDY_Link ON c.ID = VentDY_Link.ID_ZEV)"));
    q->addLine(
        QStringLiteral("INNER JOIN VentDY_Analog ON VentDY_Analog.ID = VentDY_Link.ID_Analog"));
    q->addLine(QStringLiteral("WHERE VentDY_Analog.Name = :name"));
    q->addLine(QStringLiteral("ORDER BY c.Name"));
    q->bind(QStringLiteral(":name"), name);
    return columnValues(q, QStringLiteral("Name"));
}

// The scan runs over the in-memory tables rather than SQL. A row found by name whose ID is null is
// treated like no row at all.
QString noteOf(db::TDM& dm, const QString& name) {
    dm.atAnalog->open();
    dm.atLink->open();
    // The first row by name, exactly as written; then the first link of that row.
    QVariant id;
    const int nameCol = dm.atAnalog->fieldIndex(QStringLiteral("Name"));
    const int idCol = dm.atAnalog->fieldIndex(QStringLiteral("ID"));
    for (int r = 0; r < dm.atAnalog->recordCount(); ++r)
        if (db::Dataset::variantToString(dm.atAnalog->valueAt(r, nameCol)) == name) {
            id = dm.atAnalog->valueAt(r, idCol);
            break;
        }
    if (id.isNull())
        return {};
    const QVariant note =
        dm.atLink->lookup(QStringLiteral("ID_Analog"), id, QStringLiteral("Note"));
    return db::Dataset::variantToString(note);
}

// Only the first row with exactly this name decides the firm. The result is null both when no row
// has the name and when its firm names no series.
const db::SeriesInfo* seriesOfCompetitor(db::TDM& dm, const QString& name) {
    dm.atAnalog->open();
    const db::Dataset& a = *dm.atAnalog;
    const int nameCol = a.fieldIndex(QStringLiteral("Name"));
    const int firmCol = a.fieldIndex(QStringLiteral("Firm"));
    for (int r = 0; r < a.recordCount(); ++r)
        if (db::Dataset::variantToString(a.valueAt(r, nameCol)) == name)
            return seriesOf(db::Dataset::variantToString(a.valueAt(r, firmCol)));
    return nullptr;
}

// A missing field throws, since no row could ever match. A missing row only returns false.
bool locateExact(db::Dataset& dataset, const QString& field, const QString& text) {
    const int col = dataset.fieldIndex(field);
    if (col < 0)
        throw db::DbError(
            QStringLiteral("%1: поле \"%2\" не найдено").arg(dataset.objectName(), field));
    for (int r = 0; r < dataset.recordCount(); ++r)
        if (db::Dataset::variantToString(dataset.valueAt(r, col)) == text) {
            // Moving the current row matters because later picture loads read the current row of
            // this dataset.
            dataset.setRecNo(r);
            return true;
        }
    return false;
}

// Opens the two tables that noteOf and seriesOfCompetitor scan. When there is at least one firm,
// it selects the first one, cascading down to its first linked fan.
void AnalogCascade::FormCreate() {
    m_dm.atAnalog->open();
    m_dm.atLink->open();
    firms.clear();
    firmIndex = -1;
    firms = queryFirms(m_dm);
    if (!firms.isEmpty())
        rgAnalogClick(0);
}

void AnalogCascade::rgAnalogClick(int index) {
    // An out-of-range index changes nothing, not even firmIndex.
    if (index < 0 || index >= firms.size())
        return;
    firmIndex = index;
    const QString firm = currentFirm();
    // Only a firm that names a series updates CatalogTable(). A firm without one keeps the last
    // table set, so its fans' tables depend on which firms were chosen before it.
    if (const QString table = tableOf(seriesOf(firm)); !table.isEmpty())
        CatalogTable() = table;
    // Every lower level is reset before querying. A failing queryTypes therefore leaves empty
    // lists, not the previous firm's.
    shortNames.clear();
    shortIndex = -1;
    fullNames.clear();
    fullIndex = -1;
    zevNames.clear();
    zevIndex = -1;
    m_fanSeries = nullptr;
    m_fanTable.clear();
    lblZEV = kZevLabelBlank;
    const std::vector<FanType> types = queryTypes(m_dm, firm);
    // With no types, the step ends with empty lists and lblFirm still showing the previous firm.
    if (types.empty())
        return;
    for (const FanType& t : types)
        shortNames << t.type;
    cmbShortNameChange(0);
    // After the cascade: a failure beneath leaves the heading of the previous firm.
    lblFirm = QStringLiteral("Название вентилятора \"") + makerOf(firm) + QStringLiteral("\":");
}

void AnalogCascade::cmbShortNameChange(int index) {
    // The name list is emptied before the range check, but the linked-fan list is not.
    fullNames.clear();
    fullIndex = -1;
    if (index < 0 || index >= shortNames.size()) {
        // shortIndex -1 tells the window's sync to keep the typed text.
        shortIndex = -1;
        return;
    }
    shortIndex = index;
    const QStringList names = queryNames(m_dm, shortNames[index]);
    if (names.isEmpty())
        return;
    fullNames = names;
    cmbFullNameClick(0);
}

void AnalogCascade::cmbFullNameClick(int index) {
    if (index < 0 || index >= fullNames.size())
        return;
    fullIndex = index;
    // Both curve pictures are hidden first, so a failure below never leaves the previous fan's
    // curves in view.
    hideFanCurves();
    hideAnalogCurves();
    zevNames.clear();
    zevIndex = -1;
    lblZEV = kZevLabel;
    m_fanSeries = nullptr;
    m_fanTable.clear();
    // The fan's own firm decides where its links point; a firm without series leaves it to
    // the table the window works with.
    const db::SeriesInfo* own = seriesOfCompetitor(m_dm, currentFullName());
    // Example: if the fan's firm names a series, that series and its table are used. Otherwise the
    // chosen firm's series is used (null for a firm without one) together with whatever
    // CatalogTable() last held.
    m_fanSeries = own ? own : currentSeries();
    m_fanTable = own ? own->table : CatalogTable();
    const QStringList fans = queryLinkedFans(m_dm, currentFullName(), m_fanTable);
    // With no links, zevIndex stays -1 and the label reads kZevLabelNone.
    if (fans.isEmpty()) {
        lblZEV = kZevLabelNone;
        return;
    }
    zevNames = fans;
    lbZEVClick(0);
}

// Reads the linked fan's row from m_fanTable. Its GrafType chooses both the background and the
// competitor curve frame. GrafType 1 gives backgrounds[0] and ADODS_AnalogGraf_1. GrafType 2 gives
// backgrounds[1] and ADODS_AnalogGraf_2. Any other value, including 0 when no row is found,
// locates no background and uses frame 2.
void AnalogCascade::lbZEVClick(int index) {
    if (index < 0 || index >= zevNames.size())
        return;
    zevIndex = index;
    lblZEV = kZevLabelBlank;
    hideFanCurves();

    // m_fanTable can be empty when neither the fan's firm nor any earlier firm set a table, so it
    // is checked again.
    checkTable(m_fanTable);
    db::Query* q = m_dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("SELECT * FROM %1 WHERE Name = :name ORDER BY Name").arg(m_fanTable));
    q->bind(QStringLiteral(":name"), currentZev());
    q->open();
    q->first();
    // The row count is read after first() and decides whether the statements and fan curves are
    // shown.
    const bool found = !q->isEmpty();
    const int grafType = found ? q->asInt(QStringLiteral("GrafType")) : 0;

    // Background and frame by GrafType and the series the fan is replaced from.
    const db::SeriesInfo* series = m_fanSeries;
    const int frame = grafType == 1 ? 1 : 2;
    if (series && (grafType == 1 || grafType == 2))
        locateExact(*m_dm.ADODS_Images, QStringLiteral("Name"), series->backgrounds[grafType - 1]);
    // Whatever was located, the row where the images stand is read.
    loadBackground(m_dm.ADODS_ImagesImage);

    if (found) {
        // The note is appended after the trailing space of kZevLabelBlank. An empty note leaves
        // only the blank label.
        lblZEV = kZevLabelBlank + noteOf(m_dm, currentFullName());
        const db::TDM::SeriesComponents c =
            series ? m_dm.seriesComponents(series->index) : db::TDM::SeriesComponents{};
        if (c.dataset && c.dataset->isOpen()) {
            locateExact(*c.dataset, QStringLiteral("Name"), currentZev());
            loadFanCurves(c.graf);
        }
    }

    // The second statement reuses q and replaces the first one. It only confirms that the
    // competitor fan exists before its curves are located in ADODS_Analog.
    hideAnalogCurves();
    q->clearSql();
    q->addLine(QStringLiteral("SELECT * FROM VentDY_Analog WHERE Name = :name ORDER BY Name"));
    q->bind(QStringLiteral(":name"), currentFullName());
    q->open();
    if (!q->isEmpty() && m_dm.ADODS_Analog->isOpen()) {
        locateExact(*m_dm.ADODS_Analog, QStringLiteral("Name"), currentFullName());
        loadAnalogCurves(frame == 1 ? m_dm.ADODS_AnalogGraf_1 : m_dm.ADODS_AnalogGraf_2);
    }
}

// Copies Num, Name, Power and Rate of the selected linked fan's catalogue row into VentDY_Calc.
// Num is bound as text and the others keep their types. atVariant is then refreshed so it shows
// the new row.
void AnalogCascade::btnAddClick() {
    const QString name = currentZev();
    const db::SeriesInfo* series = m_fanSeries;
    db::TableCursor* cat = series ? m_dm.seriesComponents(series->index).cursor : nullptr;
    // Nothing chosen, or no row of that name: nothing to add (rather than the row where the
    // cursor happens to stand).
    if (!cat || name.isEmpty())
        return;
    cat->open();
    // The insert reads the cursor's current row, so it must only run after a successful locate.
    if (!locateExact(*cat, QStringLiteral("Name"), name))
        return;
    db::Query* q = m_dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("INSERT INTO VentDY_Calc (Num, Name, Power, Rate)"));
    q->addLine(QStringLiteral("VALUES (:num, :name, :power, :rate)"));
    q->bind(QStringLiteral(":num"), QString::number(cat->asInt(QStringLiteral("Num"))));
    q->bind(QStringLiteral(":name"), cat->asString(QStringLiteral("Name")));
    q->bind(QStringLiteral(":power"), cat->asDouble(QStringLiteral("Power")));
    q->bind(QStringLiteral(":rate"), cat->asInt(QStringLiteral("Rate")));
    q->execute();
    m_dm.atVariant->refresh();
}

// Mirrors the user's clicks level by level. Each level is re-run only when its index differs from
// the current one. After a firm or type change, the lower indexOf searches look in the lists that
// the cascade has just refilled.
void AnalogCascade::chooseCompetitor(const QString& name, const QString& fan) {
    m_dm.atAnalog->open();
    const db::Dataset& a = *m_dm.atAnalog;
    const int nameCol = a.fieldIndex(QStringLiteral("Name"));
    int row = -1;
    // The loop stops at the first row with exactly this name, so duplicate names resolve to the
    // earliest row.
    for (int r = 0; r < a.recordCount() && row < 0; ++r)
        if (db::Dataset::variantToString(a.valueAt(r, nameCol)) == name)
            row = r;
    if (row < 0)
        throw AnalogError(QStringLiteral("Нет вентилятора другого производителя \"%1\"")
                              .arg(vdy::shortForMessage(name)));
    const QString firm =
        db::Dataset::variantToString(a.valueAt(row, a.fieldIndex(QStringLiteral("Firm"))));
    const QString type =
        db::Dataset::variantToString(a.valueAt(row, a.fieldIndex(QStringLiteral("Type"))));

    const int f = int(firms.indexOf(firm));
    if (f < 0)
        throw AnalogError(
            QStringLiteral("Фирма \"%1\" не найдена").arg(vdy::shortForMessage(firm)));
    if (f != firmIndex)
        rgAnalogClick(f);
    const int t = int(shortNames.indexOf(type));
    if (t < 0)
        throw AnalogError(QStringLiteral("Тип \"%1\" не найден").arg(vdy::shortForMessage(type)));
    if (t != shortIndex)
        cmbShortNameChange(t);
    const int n = int(fullNames.indexOf(name));
    if (n < 0)
        throw AnalogError(
            QStringLiteral("Вентилятор \"%1\" не найден").arg(vdy::shortForMessage(name)));
    if (n != fullIndex)
        cmbFullNameClick(n);
    // With no fan given, the linked fan stays as the cascade left it.
    if (fan.isEmpty())
        return;
    const int z = int(zevNames.indexOf(fan));
    if (z < 0)
        throw AnalogError(QStringLiteral("\"%1\" не является аналогом \"%2\"")
                              .arg(vdy::shortForMessage(fan), vdy::shortForMessage(name)));
    if (z != zevIndex)
        lbZEVClick(z);
}

} // namespace analog
