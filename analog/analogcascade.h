#pragma once
// The analog lookup's data without its window and without its pictures: the firm entries, the
// program-wide catalogue table, and the cascade firm -> type -> competitor fan -> linked
// catalogue fan with its statements. What `vdy-cli analogs` prints and the service answers
// needs nothing more, so it links Qt Core only; AnalogLookup adds the chart area's pictures.
#include "base/error.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace db {
struct SeriesInfo;
class TDM;
class Dataset;
class Field;
} // namespace db

namespace analog {

class AnalogError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// The maker's name: everything before the first '-' (empty without a '-').
QString makerOf(const QString& firm);
// The catalogue series a firm entry names ("ТН" anywhere wins over "ГЕЛА"); null for none.
const db::SeriesInfo* seriesOf(const QString& firm);
// The series' catalogue table, or empty for no series.
QString tableOf(const db::SeriesInfo* series);

// The catalogue table of the last firm that named a series: empty when the program starts,
// kept across openings of the window, never taken from the user.
QString& CatalogTable();

// Texts of the window.
inline const QString kZevLabel = QStringLiteral("Аналог ZEV™ :");
inline const QString kZevLabelBlank = QStringLiteral("Аналог ZEV™ : ");
inline const QString kZevLabelNone = QStringLiteral("Аналог ZEV™ : -  не подобран!");
inline const QString kFirmLabel = QStringLiteral("Название вентилятора :");

// The statements, each with bound values; a catalogue table name is one of the series list's,
// never the user's. Throws db::DbError on a database failure.
QStringList queryFirms(db::TDM& dm);
struct FanType {
    QString type;
    int order = 0;
};
std::vector<FanType> queryTypes(db::TDM& dm, const QString& firm);
QStringList queryNames(db::TDM& dm, const QString& type);
// The linked catalogue fans of a competitor fan in the catalogue table `table`, by catalogue
// name, one per link.
QStringList queryLinkedFans(db::TDM& dm, const QString& name, const QString& table);
// The series whose catalogue a competitor fan's links point into: that of the fan's own firm
// (its first row by name, exactly as written); null when that firm names none. A type two
// firms share lists the other firm's fans too, and their links are in their own firm's table.
const db::SeriesInfo* seriesOfCompetitor(db::TDM& dm, const QString& name);
// The note the window shows for a competitor fan: that of its first link in the link table's
// order; empty when the note or the link is missing.
QString noteOf(db::TDM& dm, const QString& name);

// Moves the dataset to the first row whose field equals the text exactly (case counts).
// False, and the current row stays, when no row does.
bool locateExact(db::Dataset& dataset, const QString& field, const QString& text);

// The cascade. Indexes are -1 when nothing is selected. Where the window shows pictures, a
// step calls the hooks below; here they do nothing.
class AnalogCascade {
public:
    explicit AnalogCascade(db::TDM& dm) : m_dm(dm) {}
    virtual ~AnalogCascade() = default;

    db::TDM& dm() const { return m_dm; }

    QStringList firms;
    int firmIndex = -1;
    QString lblFirm = kFirmLabel;
    QStringList shortNames;
    int shortIndex = -1;
    QStringList fullNames;
    int fullIndex = -1;
    QStringList zevNames;
    int zevIndex = -1;
    QString lblZEV = kZevLabel;

    QString currentFirm() const { return firms.value(firmIndex); }
    // The series and catalogue table the chosen competitor fan's links are read in: its own
    // firm's, or for a firm without series the chosen firm's and then CatalogTable(). Empty
    // before a competitor fan is chosen.
    const db::SeriesInfo* fanSeries() const { return m_fanSeries; }
    QString fanTable() const { return m_fanTable; }
    QString currentFullName() const { return fullNames.value(fullIndex); }
    QString currentZev() const { return zevNames.value(zevIndex); }

    // The steps; each throws db::DbError (or AnalogError) and leaves what it did so far.
    void FormCreate();
    void rgAnalogClick(int index);
    // index -1: typed text that names no entry; the name list is emptied, nothing else.
    void cmbShortNameChange(int index);
    void cmbFullNameClick(int index);
    void lbZEVClick(int index);
    // Adds the selected linked fan to the result table (the hidden button's action).
    void btnAddClick();

    // What a user does to reach a competitor fan and one of its linked fans (the first when
    // `fan` is empty): its firm, its type, its name. Throws AnalogError when there is no such
    // competitor fan or linked fan.
    void chooseCompetitor(const QString& name, const QString& fan = {});

protected:
    // The pictures of the chart area, in the order the steps reach them: the catalogue fan's
    // and the competitor fan's curves hidden, the background read from the images' current
    // row, the curves read from the current rows of the series' and the competitors' tables.
    virtual void hideFanCurves() {}
    virtual void hideAnalogCurves() {}
    virtual void loadBackground(const db::Field* /*picture*/) {}
    virtual void loadFanCurves(const db::Field* /*picture*/) {}
    virtual void loadAnalogCurves(const db::Field* /*picture*/) {}

private:
    const db::SeriesInfo* currentSeries() const { return seriesOf(currentFirm()); }

    db::TDM& m_dm;
    const db::SeriesInfo* m_fanSeries = nullptr;
    QString m_fanTable;
};

} // namespace analog
