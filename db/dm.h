#pragma once
// The data module DM (class TDM): the single owner of the connection, the table cursors,
// the queries and the result grid's data source, from start-up to the end of the process.
//
// Using it (window code and plain classes alike):
//
//   db::Query* q = db::DM->aqHelpDY;
//   q->clearSql();
//   q->addLine("Select * From VentDY_ZEV");
//   q->addLine("Where № = :n");
//   q->bind(":n", 12);
//   q->open();                       // rows; q->execute() for a statement without rows
//   for (q->first(); !q->eof(); q->next())
//       use(q->asString("name"), q->asDouble("power"), q->asInt("rate"));
//   q->close();
//
//   db::DM->ADODS_Images->locate("Name", "Graf_1");      // false: the row stays
//   QByteArray wmf = db::DM->ADODS_ImagesImage->asBlob();
//   QVariant note = db::DM->atLink->lookup("ID_Analog", id, "Note");
//
// The result grid shows dsVariant->model() (the rows of aqVariant); see db/dataset.h.
// Every failure is a db::DbError whose text is the one to show.
#include "db/connection.h"
#include "db/dataset.h"

#include <QObject>
#include <functional>

namespace db {

// What the opening sequence needs from the windows around it. Tests answer them directly.
struct DmHooks {
    // New progress text for the splash's OpenTable; the splash is repainted at once.
    std::function<void(const QString&)> progress;
    // A failure message (error icon, OK, caption "VDY").
    std::function<void(const QString&)> showError;
    // The database chooser: true when the run is to end.
    std::function<bool()> chooseDataBase;
    // Blocks for the given milliseconds without handling events (default: sleep).
    std::function<void(int)> pause;
};

class TDM : public QObject {
    Q_OBJECT
public:
    // Creates every component, in this order; nothing is connected or open yet.
    explicit TDM(QObject* parent = nullptr);
    ~TDM() override;

    void setHooks(DmHooks hooks) { m_hooks = std::move(hooks); }
    // The program's folder (default: the running program's folder): the current directory
    // during the run and the place of vdy.ini.
    void setProgramDir(const QString& dir) { m_programDir = dir; }
    QString programDir() const;

    // The creation: database location, connection string, current directory, connection,
    // then the eleven opens, each after the pause, with the progress line. Returns false
    // when the run is to end (exit code 0). Throws DbError for a failure it does not
    // handle itself (a stored location that is not a text).
    bool DataModuleCreate();

    // The current database file name (as stored, or as the chooser set it).
    QString DataBaseFile() const { return m_dataBaseFile; }
    void setDataBaseFile(const QString& name) { m_dataBaseFile = name; }
    // The pause before each open, in milliseconds ([Startup] OpenPauseMs of vdy.ini, at
    // most 200; 200 when absent).
    int openPauseMs() const;

    // The components, by the names the other windows use.
    Connection* ADOConnection;
    Query* aqHelpDY;
    TableCursor* atVariant;
    DataSource* dsVariant;
    Query* aqAnalogZEV;
    TableCursor* ADODS_Images;
    TableCursor* ADODS_ZEV;
    TableCursor* atZEV;
    TableCursor* atTN;
    TableCursor* ADODS_TN;
    TableCursor* atGENO;
    TableCursor* ADODS_GENO;
    TableCursor* atLink;
    TableCursor* atAnalog;
    TableCursor* ADODS_Analog;
    Query* aqVariant;

    // The field objects that the picture readers use.
    Field* ADODS_ImagesImage;
    Field* ADODS_ZEVGraf;
    Field* ADODS_GENOGraf;
    Field* ADODS_TNGraf;
    Field* ADODS_ZEVGraf_Power;
    Field* ADODS_GENOGraf_Power;
    Field* ADODS_TNGraf_Power;
    Field* ADODS_AnalogGraf_1;
    Field* ADODS_AnalogGraf_2;

    // The components of a series' catalogue table, found by the table's name; all null for an
    // index outside the series list.
    struct SeriesComponents {
        TableCursor* dataset = nullptr; // ADODS_…
        TableCursor* cursor = nullptr;  // at…
        Field* graf = nullptr;          // the dataset's aerodynamic chart
        Field* grafPower = nullptr;     // the dataset's power chart
    };
    SeriesComponents seriesComponents(int series) const;

    // Every field object by its name ("atVariantName", "ADODS_ZEVDSDesigner"), or nullptr.
    Field* field(const QString& objectName) const;
    // The table cursors and datasets in the order of the opening sequence.
    const QList<TableCursor*>& tables() const { return m_tables; }

    // The text of the failure message for a component.
    static QString integrityMessage(const QString& name);

private:
    TableCursor* addTable(const TableSchema& schema, TableCursor::Kind kind, const char* name);
    bool choose();
    // The pause before an open, with the next table read into memory within it.
    void pause(int ms, const TableCursor* next = nullptr);

    DmHooks m_hooks;
    QString m_programDir;
    QString m_dataBaseFile;
    QList<TableCursor*> m_tables;
};

// The program-wide reference, set by start-up.
extern TDM* DM;

} // namespace db
