#include "db/dm.h"

#include "platform/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

namespace db {

TDM* DM = nullptr;

namespace {
constexpr int kOpenPauseMs = 200;
} // namespace

TDM::TDM(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DM"));
    using K = TableCursor::Kind;
    ADOConnection = new Connection(this);
    ADOConnection->setObjectName(QStringLiteral("ADOConnection"));
    aqHelpDY = new Query(ADOConnection, QStringLiteral("aqHelpDY"), this);
    atVariant = addTable(calcTable(), K::Cursor, "atVariant");
    aqVariant = new Query(ADOConnection, QStringLiteral("aqVariant"), nullptr);
    dsVariant = new DataSource(aqVariant, QStringLiteral("dsVariant"), this);
    aqAnalogZEV = new Query(ADOConnection, QStringLiteral("aqAnalogZEV"), this);
    ADODS_Images = addTable(imagesTable(), K::Dataset, "ADODS_Images");
    ADODS_ZEV = addTable(zevTable(), K::Dataset, "ADODS_ZEV");
    atZEV = addTable(zevTable(), K::Cursor, "atZEV");
    atTN = addTable(tnTable(), K::Cursor, "atTN");
    ADODS_TN = addTable(tnTable(), K::Dataset, "ADODS_TN");
    atGENO = addTable(genoTable(), K::Cursor, "atGENO");
    ADODS_GENO = addTable(genoTable(), K::Dataset, "ADODS_GENO");
    atLink = addTable(linkTable(), K::Cursor, "atLink");
    atAnalog = addTable(analogTable(), K::Cursor, "atAnalog");
    ADODS_Analog = addTable(analogTable(), K::Dataset, "ADODS_Analog");
    // The result view comes last among the components.
    aqVariant->setParent(this);

    ADODS_ImagesImage = field(QStringLiteral("ADODS_ImagesImage"));
    ADODS_ZEVGraf = field(QStringLiteral("ADODS_ZEVGraf"));
    ADODS_GENOGraf = field(QStringLiteral("ADODS_GENOGraf"));
    ADODS_TNGraf = field(QStringLiteral("ADODS_TNGraf"));
    ADODS_ZEVGraf_Power = field(QStringLiteral("ADODS_ZEVGraf_Power"));
    ADODS_GENOGraf_Power = field(QStringLiteral("ADODS_GENOGraf_Power"));
    ADODS_TNGraf_Power = field(QStringLiteral("ADODS_TNGraf_Power"));
    ADODS_AnalogGraf_1 = field(QStringLiteral("ADODS_AnalogGraf_1"));
    ADODS_AnalogGraf_2 = field(QStringLiteral("ADODS_AnalogGraf_2"));
}

TDM::~TDM() {
    if (DM == this)
        DM = nullptr;
    // Datasets hold snapshots only; the in-memory database goes with the connection.
    for (TableCursor* t : m_tables)
        t->close();
    aqHelpDY->close();
    aqAnalogZEV->close();
    aqVariant->close();
    ADOConnection->close();
}

TableCursor* TDM::addTable(const TableSchema& schema, TableCursor::Kind kind, const char* name) {
    auto* t = new TableCursor(ADOConnection, schema, kind, QString::fromLatin1(name), this);
    m_tables << t;
    return t;
}

TDM::SeriesComponents TDM::seriesComponents(int series) const {
    SeriesComponents out;
    const QString table = seriesTable(series);
    if (table.isEmpty())
        return out;
    for (TableCursor* t : m_tables) {
        if (t->schema().name != table)
            continue;
        if (t->kind() == TableCursor::Kind::Dataset) {
            out.dataset = t;
            out.graf = t->field(QStringLiteral("Graf"));
            out.grafPower = t->field(QStringLiteral("Graf_Power"));
        } else {
            out.cursor = t;
        }
    }
    return out;
}

Field* TDM::field(const QString& objectName) const {
    for (TableCursor* t : m_tables)
        for (Field* f : t->fields())
            if (f->objectName() == objectName)
                return f;
    return nullptr;
}

QString TDM::programDir() const {
    return m_programDir.isEmpty() ? platform::programDir() : m_programDir;
}

int TDM::openPauseMs() const {
    const auto text = platform::systemSetting(QStringLiteral("Startup"),
                                              QStringLiteral("OpenPauseMs"), programDir());
    bool ok = false;
    const int ms = text ? text->toInt(&ok) : 0;
    if (!ok)
        return kOpenPauseMs;
    return std::clamp(ms, 0, kOpenPauseMs);
}

QString TDM::integrityMessage(const QString& name) {
    return QStringLiteral("Нарушение целостности базы данных!\r\nНевозможно открыть таблицу "
                          "\"%1\"")
        .arg(name);
}

bool TDM::choose() {
    // Without a chooser the run cannot go on with a broken database.
    return m_hooks.chooseDataBase ? m_hooks.chooseDataBase() : true;
}

void TDM::pause(int ms, const TableCursor* next) {
    QElapsedTimer spent;
    spent.start();
    // The pause is wanted (each line of the splash stays readable), the reading is not: the
    // next table is read into memory within the pause. A failure is left to the open that
    // follows, which reports it in its place in the sequence.
    if (next && ADOConnection->isConnected()) {
        try {
            ADOConnection->prepareTable(next->schema());
        } catch (const std::exception&) {
        }
    }
    if (m_hooks.pause)
        m_hooks.pause(ms);
    else if (const qint64 left = ms - spent.elapsed(); left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
}

bool TDM::DataModuleCreate() {
    const platform::DatabaseLocation location = platform::readDatabaseLocation();
    if (!location.present) {
        m_dataBaseFile = QStringLiteral("vdy.mdb");
    } else if (location.value.typeId() == QMetaType::QString) {
        m_dataBaseFile = location.value.toString();
    } else {
        throw DbError(QStringLiteral("Значение \"Name DataBase\" в реестре не является строкой"));
    }

    // Connection string. A missing password setting leaves nothing to connect with.
    const QString dir = programDir();
    const auto password =
        platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), dir);
    ADOConnection->setConnectionString(password ? buildConnectionString(m_dataBaseFile, *password)
                                                : QString());
    // The windows answer it as any failed connection, with the chooser; whoever started the
    // program from a terminal or reads the session log learns the cause.
    if (!password)
        std::fprintf(stderr, "vdy: %s\n",
                     qPrintable(platform::missingSettingMessage(QStringLiteral("Database"),
                                                                QStringLiteral("Password"), dir)));

    // Current directory: the program's folder, for the rest of the run.
    QDir::setCurrent(dir);

    // A failed connection goes to the chooser without a message of its own.
    bool endFlag = false;
    try {
        ADOConnection->close();
        ADOConnection->open();
    } catch (const DbError&) {
        endFlag = choose();
        if (endFlag)
            return false;
    }

    // The opening sequence.
    const int pauseMs = openPauseMs();
    for (TableCursor* t : m_tables) {
        pause(pauseMs, t);
        if (m_hooks.progress)
            m_hooks.progress(QStringLiteral("Открытие таблицы: ") + t->displayName());
        try {
            t->open();
        } catch (const DbError&) {
            if (m_hooks.showError)
                m_hooks.showError(integrityMessage(t->displayName()));
            endFlag = choose();
        }
    }

    // The most recent answer of the chooser decides.
    return !endFlag;
}

} // namespace db
