// The data module: connection string, settings, schema check at opening, the opening
// sequence with its failures, the in-memory copy (collation, result table limits) and the
// operations the windows use.
#include "db/dm.h"
#include "platform/settings.h"
#include "tests/support/catalogue.h"

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using db::TDM;

namespace {

// Reads the Database/Password value from the build's program folder, or an empty string when it is
// absent. Catalogues written with it carry the same password as the vdy.ini that ProgramDir
// copies.
QString shippedPassword() {
    return platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
}

using fixtures::clearUserSettings;

// A program folder: vdy.ini (shipped text, pause as given) and optionally vdy.mdb.
struct ProgramDir {
    // Removed with everything in it when the ProgramDir goes out of scope, so each test, and each
    // data row, starts from a fresh folder.
    QTemporaryDir dir;
    // Copies the shipped vdy.ini and rewrites only the literal text "OpenPauseMs=200". With
    // pauseMs 0 the module then reports "pause 0" before each table, as tableMissing expects.
    explicit ProgramDir(int pauseMs = 0, bool withPassword = true) {
        QFile in(QStringLiteral(VDY_BIN_DIR "/vdy.ini"));
        // Every test that opens the module depends on this file, so a missing copy aborts the
        // whole run rather than one test.
        if (!in.open(QIODevice::ReadOnly))
            qFatal("no shipped vdy.ini in the program folder");
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QStringLiteral("OpenPauseMs=200"),
                     QStringLiteral("OpenPauseMs=%1").arg(pauseMs));
        // Blanks every Password= line up to its newline. The "no password setting" row of
        // connectionFails uses this to leave the module without a password.
        if (!withPassword)
            text.replace(QRegularExpression(QStringLiteral("Password=[^\n]*")), QString());
        fixtures::writeFile(path("vdy.ini"), text.toUtf8());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Everything the data module tells the windows, in order.
struct Recorder {
    // Each hook appends exactly one line, so comparing the whole list checks both which calls
    // happened and their order.
    QStringList events;  // "pause 200", "progress …", "error …", "choose"
    // Consumed from the front, one per chooser call. Once empty, every further call answers true,
    // and in these tests true ends the run.
    QList<bool> answers; // the chooser's answers in turn (then true)
    // The lambdas capture this. Every test declares its Recorder before the module, so the module
    // and its hooks are destroyed first.
    db::DmHooks hooks() {
        db::DmHooks h;
        h.progress = [this](const QString& t) { events << "progress " + t; };
        h.showError = [this](const QString& t) { events << "error " + t; };
        h.chooseDataBase = [this] {
            events << "choose";
            return answers.isEmpty() ? true : answers.takeFirst();
        };
        h.pause = [this](int ms) { events << QStringLiteral("pause %1").arg(ms); };
        return h;
    }
    // Keeps the events that start with the prefix, in their original order. For example, "error"
    // selects the error lines and "choose" selects the chooser calls.
    QStringList only(const QString& prefix) const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(prefix))
                out << e;
        return out;
    }
};

// The module's opening sequence, one entry per table component; there are eleven.
// everyOpenSucceeds and tableMissing build their expected event lists in this order, and
// connectionFailsAndRunGoesOn expects one error per entry.
const QStringList kOpenNames = {"VentDY_Calc", "ADODS_Images",  "ADODS_ZEV",   "VentDY_ZEV",
                                "VentDY_TN",   "ADODS_TN",      "VentDY_GENO", "ADODS_GENO",
                                "VentDY_Link", "VentDY_Analog", "ADODS_Analog"};

// The exact progress event the module sends just before it opens the named component.
QString progressOf(const QString& name) {
    return "progress Открытие таблицы: " + name;
}

} // namespace

// Each private slot is one test, and data slots feed rows to the slot of the same name. The helper
// openModule writes a fixture catalogue into a ProgramDir and wires a Recorder to the module.
class TestDb : public QObject {
    Q_OBJECT

    // Opens a data module on a fixture catalogue (all tables by default).
    std::unique_ptr<TDM> openModule(ProgramDir& pd, Recorder& rec,
                                    const fixtures::Options& o = {}) {
        fixtures::Options opts = o;
        // Any password in the caller's options is replaced by the shipped one, so the catalogue
        // opens with the password in the copied vdy.ini. Only the file and hooks are set up here;
        // each test calls DataModuleCreate itself, and the Recorder must outlive the returned
        // module because the hooks point into it.
        opts.password = shippedPassword();
        fixtures::writeFile(pd.path("vdy.mdb"), fixtures::catalogue(opts));
        auto dm = std::make_unique<TDM>();
        dm->setProgramDir(pd.dir.path());
        dm->setHooks(rec.hooks());
        return dm;
    }

private slots:
    // Runs before every test. It clears the user settings so that a stored database location
    // written by one test cannot steer the next.
    void init() { clearUserSettings(); }

    void connectionStringHasItsNineteenEntries() {
        // The password contains characters that are special in connection strings. It must appear
        // verbatim in entry 8 and come back unchanged after parsing.
        const QString s = db::buildConnectionString("C:\\data\\vdy.mdb", "pw#&!");
        // Splitting on ';' works only because no value here contains a semicolon. Nineteen parts
        // means exactly nineteen entries.
        const QStringList parts = s.split(';');
        QCOMPARE(parts.size(), 19);
        QCOMPARE(parts.first(), QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0"));
        QCOMPARE(parts[2], QStringLiteral("Data Source=C:\\data\\vdy.mdb"));
        QCOMPARE(parts[4], QStringLiteral("Extended Properties=\"\""));
        QCOMPARE(parts[8], QStringLiteral("Jet OLEDB:Database Password=pw#&!"));
        QCOMPARE(parts[9], QStringLiteral("Jet OLEDB:Engine Type=5"));
        QCOMPARE(parts.last(), QStringLiteral("Jet OLEDB:SFP=False"));
        const auto back = db::parseConnectionString(s);
        QVERIFY(back);
        QCOMPARE(back->dataSource, QStringLiteral("C:\\data\\vdy.mdb"));
        QCOMPARE(back->password, QStringLiteral("pw#&!"));
    }

    // Each file name contains a semicolon. Inserted into the string, it would split into extra
    // entries: a second password, or a path cut short.
    void outsideTextCannotAddEntries_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("second password") << "a.mdb;Jet OLEDB:Database Password=x";
        QTest::newRow("semicolon") << "dir;x/vdy.mdb";
    }
    void outsideTextCannotAddEntries() {
        QFETCH(QString, file);
        // The builder inserts the name as given, so the parser must reject the result instead of
        // returning either reading.
        QVERIFY(!db::parseConnectionString(db::buildConnectionString(file, "p")));
    }

    // Only a real DELETE * FROM statement is rewritten, with keyword case and whitespace
    // normalised. The same words inside quotes or brackets, and a SELECT *, pass through
    // unchanged.
    void jetStatementsAreTranslated_data() {
        QTest::addColumn<QString>("jet");
        QTest::addColumn<QString>("sqlite");
        QTest::newRow("delete star") << "DELETE * From VentDY_Calc"
                                     << "DELETE FROM VentDY_Calc";
        QTest::newRow("lower, spaces") << "delete   *\nfrom t"
                                       << "DELETE FROM t";
        QTest::newRow("inside text") << "SELECT 'DELETE * FROM x' AS a"
                                     << "SELECT 'DELETE * FROM x' AS a";
        QTest::newRow("bracketed") << "SELECT [DELETE * FROM] FROM t"
                                   << "SELECT [DELETE * FROM] FROM t";
        QTest::newRow("select star") << "Select * From VentDY_ZEV\nOrder by №"
                                     << "Select * From VentDY_ZEV\nOrder by №";
    }
    void jetStatementsAreTranslated() {
        QFETCH(QString, jet);
        QFETCH(QString, sqlite);
        QCOMPARE(db::translateStatement(jet), sqlite);
    }

    // Section and key match without case. The value is trimmed of surrounding spaces but keeps # ;
    // & ! = and quotes, and CRLF line ends are handled. The later [Other] Password is never taken.
    // A missing key and a missing file both give an empty optional.
    void iniValuesComeBackExactly() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("x.ini");
        fixtures::writeFile(ini, "; comment\r\n[Database]\r\nPassword = a#b;c&d!e=f\"g \r\n"
                                 "[Other]\nPassword=no\n");
        QCOMPARE(platform::readIniValue(ini, "database", "PASSWORD"),
                 std::optional<QString>(QStringLiteral("a#b;c&d!e=f\"g")));
        QVERIFY(!platform::readIniValue(ini, "Database", "Missing"));
        QVERIFY(!platform::readIniValue(dir.filePath("none.ini"), "Database", "Password"));
        // The shipped file: the build copies it unchanged, and its password has 19 characters.
        const auto shipped = platform::systemSetting("Database", "Password", VDY_BIN_DIR);
        // The copy in the build folder must match the one beside the platform sources. Its length
        // is checked at 19 characters.
        QVERIFY(shipped);
        QCOMPARE(shipped->size(), 19);
        QCOMPARE(shipped,
                 platform::systemSetting("Database", "Password", VDY_SOURCE_DIR "/platform"));
        // The shipped pause is 200, the value ProgramDir looks for when it rewrites OpenPauseMs.
        QCOMPARE(platform::systemSetting("Startup", "OpenPauseMs", VDY_BIN_DIR),
                 std::optional<QString>("200"));
    }

    void schemaCheck_data() {
        QTest::addColumn<QString>("field");
        // Type 0 marks a rename row that uses renameTo. Any other value is the column type the
        // field is changed to.
        QTest::addColumn<int>("type"); // jet::ColumnType, or 0: renamed
        QTest::addColumn<QString>("renameTo");
        QTest::addColumn<bool>("opens");
        using T = jet::ColumnType;
        // A changed name fails, but a change of case only opens. Among retyped fields, the rows
        // that cross between text and numbers, double to long, or blob to text fail; the listed
        // narrowing or related changes open.
        QTest::newRow("renamed") << "WheelType" << 0 << "WheelKind" << false;
        QTest::newRow("renamed numero") << QStringLiteral("№") << 0 << "No" << false;
        QTest::newRow("other case") << "GrafType" << 0 << "GRAFTYPE" << true;
        QTest::newRow("text as long") << "Name" << int(T::Long) << "" << false;
        QTest::newRow("long as text") << "Num" << int(T::Text) << "" << false;
        QTest::newRow("double as long") << "Power" << int(T::Long) << "" << false;
        QTest::newRow("blob as text") << "Graf" << int(T::Text) << "" << false;
        QTest::newRow("short as long") << "Rate" << int(T::Long) << "" << true;
        QTest::newRow("long as byte") << "Num" << int(T::Byte) << "" << true;
        QTest::newRow("double as single") << "Power" << int(T::Float) << "" << true;
        QTest::newRow("blob as memo") << "Graf" << int(T::Memo) << "" << true;
    }
    void schemaCheck() {
        QFETCH(QString, field);
        QFETCH(int, type);
        QFETCH(QString, renameTo);
        QFETCH(bool, opens);
        fixtures::Options o;
        o.table = "VentDY_TN";
        // Exactly one kind of change is applied, and only to VentDY_TN.
        if (type == 0) {
            o.renameField = field;
            o.renameTo = renameTo;
        } else {
            o.retypeField = field;
            o.retypeTo = jet::ColumnType(type);
        }
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec, o);
        // When the table should open, the whole opening must succeed. When it should not, the
        // result is left unchecked because it depends on the chooser.
        QVERIFY(dm->DataModuleCreate() || !opens);
        QCOMPARE(dm->atTN->isOpen(), opens);
        QCOMPARE(dm->ADODS_TN->isOpen(), opens);
        // A failed check on VentDY_TN closes only its two components. The opening still goes on to
        // VentDY_ZEV.
        QVERIFY(dm->atZEV->isOpen());
        // A failing table yields exactly two error events, and a passing one yields none.
        QCOMPARE(rec.only("error").size(), opens ? 0 : 2);
    }

    void textWidthIsNotCompared_data() {
        QTest::addColumn<int>("chars");
        QTest::newRow("narrower") << 3;
        QTest::newRow("wider") << 255;
    }
    // The width of the Name text column is not part of the check. Both 3 and 255 characters open
    // with no errors.
    void textWidthIsNotCompared() {
        QFETCH(int, chars);
        fixtures::Options o;
        o.table = "VentDY_ZEV";
        o.resizeField = "Name";
        o.resizeChars = chars;
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec, o);
        QVERIFY(dm->DataModuleCreate());
        QVERIFY(rec.only("error").isEmpty());
        QVERIFY(dm->atZEV->isOpen());
    }

    void everyOpenSucceeds() {
        // The module is given the shipped 200 ms pause, so each entry in the expected list is
        // "pause 200" followed by its progress line.
        ProgramDir pd(200); // the shipped pause
        Recorder rec;
        auto dm = openModule(pd, rec);
        // Moves the working folder elsewhere first, so the later check proves that opening sets it
        // to the program folder.
        QDir::setCurrent(QDir::tempPath());
        QVERIFY(dm->DataModuleCreate());
        QStringList expected;
        for (const QString& n : kOpenNames)
            expected << "pause 200" << progressOf(n);
        // A full list comparison: no error and no chooser call may appear anywhere.
        QCOMPARE(rec.events, expected);
        for (db::TableCursor* t : dm->tables())
            QVERIFY2(t->isOpen(), qPrintable(t->objectName()));
        // With nothing stored, the module uses the relative name vdy.mdb, which resolves against
        // the working folder set above.
        QCOMPARE(dm->DataBaseFile(), QStringLiteral("vdy.mdb"));
        // canonicalPath is compared because the current path comes back resolved, while the
        // temporary folder's path may pass through a link.
        QCOMPARE(QDir::currentPath(), QDir(pd.dir.path()).canonicalPath());
        // A first run leaves the settings container behind, without the value.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
        QVERIFY(QFile::exists(s.fileName()));
        // The default location is not written back as a setting.
        QVERIFY(!s.contains("DataBase/Name DataBase"));
        // Each table was copied once, not once per component.
        QSqlQuery q(dm->ADOConnection->database());
        QVERIFY(q.exec("SELECT count(*) FROM VentDY_ZEV") && q.next());
        QCOMPARE(q.value(0).toInt(), 3);
    }

    void demoCatalogueOpens() {
        const QString demo = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        // Runs only when the build has produced the demo catalogue. Otherwise the test is skipped,
        // not failed.
        if (!QFile::exists(demo))
            QSKIP("the demo catalogue has not been built (target catalog-mdb)");
        ProgramDir pd;
        QVERIFY(QFile::copy(demo, pd.path("vdy.mdb")));
        Recorder rec;
        TDM dm;
        dm.setProgramDir(pd.dir.path());
        dm.setHooks(rec.hooks());
        QVERIFY(dm.DataModuleCreate());
        // The demo file must open with no error and without the chooser.
        QVERIFY2(rec.only("error").isEmpty(), qPrintable(rec.only("error").join('|')));
        QVERIFY(rec.only("choose").isEmpty());
        for (const char* name : {"Graf_1", "Graf_2", "Graf_31", "Graf_32"})
            QVERIFY2(dm.ADODS_Images->locate("Name", QString::fromLatin1(name)), name);
        QVERIFY(!dm.ADODS_ImagesImage->asBlob().isEmpty());
        db::Query* q = dm.aqAnalogZEV;
        q->setSql({"Select * From VentDY_ZEV", "Order by №"});
        q->open();
        QVERIFY(q->recordCount() > 0);
        // Starting at -1 lets the first row pass. Using >= allows equal № values in a row.
        int previous = -1;
        for (q->first(); !q->eof(); q->next()) {
            QVERIFY(q->asInt(QStringLiteral("№")) >= previous);
            previous = q->asInt(QStringLiteral("№"));
        }
    }

    void tableMissing_data() {
        // One answer per chooser call. A false answer goes on and a true answer ends.
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<bool>("goesOn");
        // Two chooser calls happen in every row, since both VentDY_GENO and ADODS_GENO fail. The
        // expected events always contain both calls, so a true first answer does not stop the
        // sequence, and the result follows the second answer.
        QTest::newRow("go on, go on") << QList<bool>{false, false} << true;
        QTest::newRow("end, go on") << QList<bool>{true, false} << true;
        QTest::newRow("go on, end") << QList<bool>{false, true} << false;
    }
    void tableMissing() {
        QFETCH(QList<bool>, answers);
        QFETCH(bool, goesOn);
        fixtures::Options o;
        // With the table missing from the file, both components over it fail. Every other entry
        // still opens in order.
        o.dropTable = "VentDY_GENO";
        ProgramDir pd;
        Recorder rec;
        rec.answers = answers;
        auto dm = openModule(pd, rec, o);
        QCOMPARE(dm->DataModuleCreate(), goesOn);
        QStringList expected;
        for (const QString& n : kOpenNames) {
            // Pause 0 comes from ProgramDir's default. The error and the chooser call follow the
            // progress line of the failing component.
            expected << "pause 0" << progressOf(n);
            if (n.endsWith("GENO"))
                expected << "error " + TDM::integrityMessage(n) << "choose";
        }
        QCOMPARE(rec.events, expected);
        // The message is two lines joined by CRLF, with the table name in double quotes.
        QCOMPARE(TDM::integrityMessage("VentDY_GENO"),
                 QStringLiteral("Нарушение целостности базы данных!\r\nНевозможно открыть "
                                "таблицу \"VentDY_GENO\""));
        QVERIFY(!dm->atGENO->isOpen());
        QVERIFY(!dm->ADODS_GENO->isOpen());
        QVERIFY(dm->ADODS_Analog->isOpen());
    }

    void connectionFails_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("not access") << "text";
        QTest::newRow("wrong password") << "password";
        QTest::newRow("no password setting") << "nosetting";
        QTest::newRow("jet 3") << "jet3";
        QTest::newRow("ace") << "ace";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("damaged header") << "damaged";
        QTest::newRow("empty registry value") << "emptyvalue";
        QTest::newRow("folder") << "folder";
    }
    void connectionFails() {
        QFETCH(QString, kind);
        // Only the "no password setting" row writes vdy.ini without a password.
        ProgramDir pd(0, kind != "nosetting");
        fixtures::Options o;
        // A catalogue written with another password fails because the module uses the shipped one.
        o.password = kind == "password" ? QStringLiteral("other") : shippedPassword();
        QByteArray bytes = fixtures::catalogue(o);
        // Each kind damages the same valid catalogue differently. "text" writes 18 × 400 = 7200
        // bytes of plain lines, "truncated" keeps the first 3000 bytes, and "damaged" overwrites
        // 15 bytes from offset 4.
        if (kind == "empty")
            bytes.clear();
        else if (kind == "text")
            bytes = QByteArray("Provider=nothing\r\n").repeated(400);
        else if (kind == "jet3")
            bytes[0x14] = 0;
        else if (kind == "ace")
            bytes[0x14] = 2;
        else if (kind == "truncated")
            bytes.truncate(3000);
        else if (kind == "damaged")
            bytes.replace(4, 15, QByteArray(15, 'x'));
        // The missing-file row writes nothing, so no vdy.mdb exists.
        if (kind != "missing")
            fixtures::writeFile(pd.path("vdy.mdb"), bytes);
        // These rows store a location in the user settings: an empty string, or the program folder
        // itself instead of a file.
        if (kind == "emptyvalue" || kind == "folder") {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
            s.setValue("DataBase/Name DataBase", kind == "folder" ? pd.dir.path() : QString());
        }
        Recorder rec;
        auto dm = std::make_unique<TDM>();
        dm->setProgramDir(pd.dir.path());
        dm->setHooks(rec.hooks());
        // With no answers queued, the chooser answers true and the opening returns false.
        QVERIFY(!dm->DataModuleCreate()); // the chooser ends the run
        // A connection failure produces one chooser call and nothing else: no pause, no progress
        // and no error.
        QCOMPARE(rec.events, QStringList{"choose"});
        QVERIFY(!dm->ADOConnection->isConnected());
        if (kind == "emptyvalue")
            QCOMPARE(dm->DataBaseFile(), QString());
    }

    void connectionFailsAndRunGoesOn() {
        // The chooser could not restart: every table reports its failure.
        ProgramDir pd;
        Recorder rec;
        // Twelve false answers cover every call: one for the connection and one for each of the
        // eleven components.
        rec.answers = QList<bool>(12, false);
        auto dm = std::make_unique<TDM>();
        dm->setProgramDir(pd.dir.path());
        dm->setHooks(rec.hooks());
        QVERIFY(dm->DataModuleCreate());
        // Each component reports its failure once, 11 in all. The connection failure itself sends
        // no error, only the twelfth chooser call.
        QCOMPARE(rec.only("error").size(), 11);
        QCOMPARE(rec.only("choose").size(), 12);
    }

    void damagedPagesNeverCrash() {
        // Bytes overwritten across the file, page by page: every outcome is a connection
        // failure, a table that fails to open, or a table that opens; never a crash or hang.
        fixtures::Options o;
        o.password = shippedPassword();
        // Forty rows per table spread the data over more of the file, so more offsets land inside
        // table data.
        o.rows = 40;
        const QByteArray good = fixtures::catalogue(o);
        int tableFailures = 0, connectFailures = 0;
        // The step is 4096 + 517, so each hit starts 517 bytes further into a 4096-byte block than
        // the last. For example: 4096, 8709 (offset 517), 13322 (offset 1034). The bound keeps all
        // 64 overwritten bytes inside the file.
        for (qsizetype at = 4096; at + 64 <= good.size(); at += 4096 + 517) {
            QByteArray bad = good;
            // A fixed pattern, identical on every run, so the counts printed below repeat from run
            // to run.
            for (int i = 0; i < 64; ++i)
                bad[at + i] = char(0xA5 ^ (i * 37));
            ProgramDir pd;
            fixtures::writeFile(pd.path("vdy.mdb"), bad);
            Recorder rec;
            // Twenty false answers exceed the twelve chooser calls a fully failed opening makes,
            // so no run is ended by the chooser.
            rec.answers = QList<bool>(20, false);
            TDM dm;
            dm.setProgramDir(pd.dir.path());
            dm.setHooks(rec.hooks());
            // Every damaged file must still complete the opening and return true.
            QVERIFY(dm.DataModuleCreate());
            if (!dm.ADOConnection->isConnected())
                ++connectFailures;
            for (const QString& e : rec.only("error")) {
                // Any error must be the integrity message; no other failure text is allowed.
                QVERIFY(e.startsWith("error Нарушение целостности базы данных!\r\n"));
                ++tableFailures;
            }
        }
        qInfo("damaged files: %d connection failures, %d table failures", connectFailures,
              tableFailures);
        // Connection failures are only counted and logged. The test requires damage to be reported
        // per table at least once.
        QVERIFY(tableFailures > 0); // damage inside a table's pages is reported per table
    }

    void storedLocationMustBeText() {
        ProgramDir pd;
        {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
            // A list where a path is expected must raise DbError before any hook is called.
            s.setValue("DataBase/Name DataBase", QStringList{"a.mdb", "b.mdb"});
        }
        Recorder rec;
        TDM dm;
        dm.setProgramDir(pd.dir.path());
        dm.setHooks(rec.hooks());
        QVERIFY_THROWS_EXCEPTION(db::DbError, dm.DataModuleCreate());
        QVERIFY(rec.events.isEmpty());
    }

    void storedLocationIsUsed() {
        ProgramDir pd;
        QTemporaryDir other;
        fixtures::Options o;
        o.password = shippedPassword();
        // The catalogue lies outside the program folder. Only the stored setting can lead the
        // module to it.
        fixtures::writeFile(other.filePath("cat.mdb"), fixtures::catalogue(o));
        {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
            s.setValue("DataBase/Name DataBase", other.filePath("cat.mdb"));
        }
        Recorder rec;
        TDM dm;
        dm.setProgramDir(pd.dir.path());
        dm.setHooks(rec.hooks());
        QVERIFY(dm.DataModuleCreate());
        QVERIFY(rec.only("error").isEmpty());
        // A stored location comes back as the full path that was stored.
        QCOMPARE(dm.DataBaseFile(), other.filePath("cat.mdb"));
    }

    void textsCompareWithoutCase() {
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec);
        QVERIFY(dm->DataModuleCreate());
        db::Query* q = dm->aqHelpDY;
        q->clearSql();
        // The bound lower-case value matches the stored upper-case "ГЕЛА 2", and field names also
        // match without case.
        q->addLine("Select * From VentDY_ZEV Where Name = :n");
        q->bind(":n", QStringLiteral("гела 2"));
        q->open();
        QCOMPARE(q->recordCount(), 1);
        QCOMPARE(q->asString("name"), QStringLiteral("ГЕЛА 2"));
        q->clearSql();
        // The JETTEXT collation treats upper and lower case of the same letters as equal, but
        // keeps 'Ё' and 'е' distinct.
        q->addLine(
            "SELECT 'ГЕЛА' = 'гела' COLLATE JETTEXT AS same, 'Ё' = 'е' COLLATE JETTEXT AS other");
        q->open();
        QCOMPARE(q->asInt("same"), 1);
        QCOMPARE(q->asInt("other"), 0);
        // Locate and lookup compare the same way, on whole values.
        QVERIFY(dm->ADODS_ZEV->locate("NAME", QStringLiteral("гела 3")));
        QVERIFY(!dm->ADODS_ZEV->locate("Name", QStringLiteral("ГЕЛА")));
        QCOMPARE(dm->ADODS_ZEV->asString("Name"), QStringLiteral("ГЕЛА 3"));
    }

    void resultTableLimits_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        // Num takes text of at most 5 characters, so 12345 passes and 123456 fails. A number
        // passes as well.
        QTest::newRow("Num 5") << "Num" << QVariant("12345") << true;
        QTest::newRow("Num 6") << "Num" << QVariant("123456") << false;
        QTest::newRow("Num from a number") << "Num" << QVariant(42) << true;
        // Fifty copies of a Cyrillic letter pass, while 51 Latin characters fail. The limit counts
        // characters, not encoded bytes.
        QTest::newRow("Name 50 cyrillic") << "Name" << QVariant(QString(50, QChar(0x0416))) << true;
        QTest::newRow("Name 51") << "Name" << QVariant(QString(51, 'x')) << false;
        QTest::newRow("DriveType 51") << "DriveType" << QVariant(QString(51, 'x')) << false;
        // "№" holds the catalogue row's №, a long there: not the file's byte.
        QTest::newRow("№ 255") << QStringLiteral("№") << QVariant(255) << true;
        QTest::newRow("№ 256") << QStringLiteral("№") << QVariant(256) << true;
        QTest::newRow("№ -1") << QStringLiteral("№") << QVariant(-1) << true;
        // № accepts the full signed 32-bit range, up to 2147483647. 1 << 31 = 2147483648 is one
        // past it and is rejected.
        QTest::newRow("№ largest long") << QStringLiteral("№") << QVariant(2147483647) << true;
        QTest::newRow("№ past a long")
            << QStringLiteral("№") << QVariant(qlonglong(1) << 31) << false;
        QTest::newRow("№ text") << QStringLiteral("№") << QVariant("x") << false;
        // Reserv rejects 256 and text. Rate rejects 1 << 40, which is beyond its range.
        QTest::newRow("Reserv 256") << "Reserv" << QVariant(256) << false;
        QTest::newRow("Reserv text") << "Reserv" << QVariant("x") << false;
        QTest::newRow("Rate too big") << "Rate" << QVariant(qlonglong(1) << 40) << false;
        QTest::newRow("Power") << "Power" << QVariant(1.25) << true;
    }
    void resultTableLimits() {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec);
        QVERIFY(dm->DataModuleCreate());
        db::Query* q = dm->aqHelpDY;
        // The column name is placed into the statement text, while the value is bound.
        q->setSql({QStringLiteral("INSERT INTO VentDY_Calc (%1) VALUES (?)").arg(column)});
        q->bind(0, value);
        bool ok = true;
        try {
            // A rejected value raises DbError from execute.
            q->execute();
        } catch (const db::DbError&) {
            ok = false;
        }
        QCOMPARE(ok, accepted);
        q->setSql({"Select * from VentDY_Calc"});
        q->open();
        // A rejected insert must leave VentDY_Calc empty, not half written.
        QCOMPARE(q->recordCount(), accepted ? 1 : 0);
    }

    void resultRowsWriteReadOrderDelete() {
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec);
        QVERIFY(dm->DataModuleCreate());
        // The grid's model keeps Qt's model contract through every open, delete and refresh
        // below.
        QAbstractItemModelTester modelCheck(dm->dsVariant->model(),
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        db::Query* cat = dm->aqAnalogZEV;
        cat->clearSql();
        cat->addLine("Select * From VentDY_ZEV");
        cat->addLine("Order by №");
        cat->open();
        QCOMPARE(cat->recordCount(), 3);
        db::Query* h = dm->aqHelpDY;
        QList<int> numbers;
        // Copies each catalogue row into VentDY_Calc with Eficiency = 90 − №. № 1, 2 and 3 give
        // 89, 88 and 87, so ordering by Eficiency puts № 3 first.
        for (cat->first(); !cat->eof(); cat->next()) {
            numbers << cat->asInt(QStringLiteral("№"));
            h->setSql({"INSERT INTO VentDY_Calc (№, Num, Name, Power, Rate, DriveType, "
                       "Eficiency, Noise)",
                       "VALUES (:no, :num, :name, :power, :rate, :drive, :eff, 0)"});
            h->bind(":no", cat->asInt(QStringLiteral("№")));
            h->bind(":num", cat->asInt("num"));
            h->bind(":name", cat->asString("name"));
            h->bind(":power", cat->asDouble("power"));
            h->bind(":rate", cat->asInt("rate"));
            h->bind(":drive", cat->value("drivetype"));
            h->bind(":eff", 90.0 - cat->asInt(QStringLiteral("№")));
            h->execute();
        }
        QCOMPARE(numbers, (QList<int>{1, 2, 3}));
        // After the loop, recNo stays on the last row (index 2) while eof is true.
        QCOMPARE(cat->recNo(), 2);
        QVERIFY(cat->eof());

        db::Query* v = dm->aqVariant;
        v->setSql({"Select * from VentDY_Calc", "ORDER BY Eficiency"});
        v->open();
        QCOMPARE(v->asInt(QStringLiteral("№")), 3);
        QCOMPARE(v->asString("Num"), QStringLiteral("10")); // stored as text
        QCOMPARE(v->asString("reserv"), QString());         // NULL
        // A NULL reads as an empty string and as 0.
        QCOMPARE(v->asInt("reserv"), 0);
        QVERIFY(v->asInt("Id") > 0);
        QCOMPARE(dm->dsVariant->model()->rowCount(), 3);
        // Column lookup ignores case, and Name is column 2 of the model.
        QCOMPARE(dm->dsVariant->model()->columnOf("NAME"), 2);

        // The grid deletes its current row by Id.
        dm->dsVariant->setCurrentRow(1);
        const QString gone = v->asString("Name");
        // Deletes by the row's Id. The model drops to two rows and the position stays at index 1.
        QVERIFY(v->deleteCurrent("VentDY_Calc", "Id"));
        QCOMPARE(dm->dsVariant->model()->rowCount(), 2);
        QCOMPARE(v->recNo(), 1);
        h->setSql({"Select * From VentDY_Calc where Name = ?"});
        h->bind(0, gone);
        h->open();
        QVERIFY(h->isEmpty());

        // Jet's DELETE * form is translated before it runs. execute returns the number of rows
        // removed, here 2.
        h->setSql({"DELETE * From VentDY_Calc"});
        QCOMPARE(h->execute(), 2);
        // atVariant is its own cursor, so it is refreshed before its count is read.
        dm->atVariant->refresh();
        QCOMPARE(dm->atVariant->recordCount(), 0);
    }

    void fieldsLocateLookupBlob() {
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec);
        QVERIFY(dm->DataModuleCreate());
        // Fields are named by component name plus field name, and are reachable both as child
        // objects and through field().
        QVERIFY(dm->findChild<db::Field*>("atVariantDSDesigner"));
        QVERIFY(dm->field("ADODS_ZEVDSDesigner"));
        QVERIFY(dm->field("atVariantId")->isReadOnly());
        QVERIFY(dm->field("atLinkNote")->isMemo());
        db::TableCursor* images = dm->ADODS_Images;
        // A cursor opens on row 0. Locating Graf_2 moves it to row 1.
        QCOMPARE(images->recNo(), 0);
        QVERIFY(images->locate("Name", "Graf_2"));
        QCOMPARE(dm->ADODS_ImagesImage->asBlob(), QByteArray("blob-2"));
        // A failed locate, including a prefix-only match, leaves the cursor on row 1.
        QVERIFY(!images->locate("Name", "Graf_9"));
        QVERIFY(!images->locate("Name", "Graf_")); // no partial match
        QCOMPARE(images->recNo(), 1);              // stays where it was
        // Lookup matches without case and returns another column's value without moving the
        // cursor. No match gives a null value.
        QCOMPARE(images->lookup("Name", "graf_3", "Image").toByteArray(), QByteArray("blob-3"));
        QVERIFY(images->lookup("Name", "none", "Image").isNull());
        QCOMPARE(images->recNo(), 1);
        // A second cursor over the same table moves on its own.
        QVERIFY(dm->atZEV->locate(QStringLiteral("№"), 1));
        QCOMPARE(dm->ADODS_ZEV->recNo(), 0);
        QCOMPARE(dm->atZEV->asString("name"), QStringLiteral("ГЕЛА 3"));
        QCOMPARE(dm->ADODS_ZEVGraf_Power->asBlob(), QByteArray("blob-1"));
        // Reading an unknown field or a closed dataset is an error, not a crash.
        QVERIFY_THROWS_EXCEPTION(db::DbError, dm->atZEV->asString("nope"));
        dm->atZEV->close();
        QVERIFY_THROWS_EXCEPTION(db::DbError, dm->atZEV->asString("name"));
        dm->atZEV->open();
        QVERIFY(dm->atZEV->isOpen());
    }

    // Pictures left out of the copy: a statement sees none, a table cursor reads each from the
    // file with its row (wherever its row lies), and a picture that cannot be read fails only
    // the read of that picture.
    void picturesReadByRow_data() {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("readable") << false;
        QTest::newRow("one picture's page damaged") << true;
    }
    void picturesReadByRow() {
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        // Sixty rows spread the pictures over many pages, so row 40 and row 42 lie away from row
        // 1.
        constexpr int kRows = 60; // rows over several data pages
        // Large enough for a page of its own each; the 41st is marked so it can be broken.
        auto picture = [](int r) { return QByteArray(3000, char(r == 41 ? 0xA5 : r)); };
        QByteArray file =
            fixtures::catalogueOf({}, [&](const db::TableSchema& s, jet::TableData& t) {
                if (s.name != db::zevTable().name)
                    return;
                for (int r = 1; r <= kRows; ++r)
                    fixtures::addRow(t, [&](const QString& c) -> std::optional<jet::Value> {
                        if (c == QLatin1String("Graf"))
                            return picture(r);
                        // Graf_Power is NULL on odd rows and "p" on even ones, so the null check
                        // below alternates.
                        if (c == QLatin1String("Graf_Power"))
                            return r % 2 ? jet::Value(jet::Null{}) : jet::Value(QByteArray("p"));
                        if (c == QStringLiteral("№"))
                            return int32_t(r);
                        return std::nullopt;
                    });
            });
        if (damaged) {
            const qsizetype at = file.indexOf(picture(41));
            QVERIFY(at > 0);
            // Rounds down to the start of the 4096-byte block. For example, at = 10000 gives page
            // 8192, and bytes 8204 to 8255 are overwritten.
            const qsizetype page = at / 4096 * 4096;
            for (qsizetype i = page + 12; i < page + 64; ++i)
                file[i] = '\xFF';
        }
        const QString path = dir.filePath("pictures.mdb");
        QVERIFY(fixtures::writeFile(path, file));

        TDM dm;
        // Opens the connection directly with an empty password, without DataModuleCreate. The
        // picture choice is set before open.
        dm.ADOConnection->setConnectionString(db::buildConnectionString(path, {}));
        dm.ADOConnection->setPicturesByRow(true);
        dm.ADOConnection->open();
        dm.ADODS_ZEV->open();
        QCOMPARE(dm.ADODS_ZEV->recordCount(), kRows);
        // Both blob columns of the table are left out of the copy.
        QCOMPARE(dm.ADOConnection->picturesLeftOut("VentDY_ZEV"),
                 (QStringList{"Graf", "Graf_Power"}));
        QSqlQuery q(dm.ADOConnection->database());
        // Statements run on the copy, so they see no pictures at all.
        QVERIFY(q.exec("SELECT count(*) FROM VentDY_ZEV WHERE Graf IS NOT NULL"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        for (int r : {1, 2, 40, 42, kRows}) {
            // setRecNo is zero-based: row r is index r − 1.
            dm.ADODS_ZEV->setRecNo(r - 1);
            QCOMPARE(dm.ADODS_ZEVGraf->asBlob(), picture(r));
            QCOMPARE(dm.ADODS_ZEVGraf_Power->isNull(), r % 2 == 1);
        }
        // Index 40 is row 41, the one whose picture block may be damaged.
        dm.ADODS_ZEV->setRecNo(40);
        if (damaged)
            QVERIFY_THROWS_EXCEPTION(db::DbError, dm.ADODS_ZEVGraf->asBlob());
        else
            QCOMPARE(dm.ADODS_ZEVGraf->asBlob(), picture(41));
        // The rest of the row is there either way.
        QCOMPARE(dm.ADODS_ZEV->asInt(QStringLiteral("№")), 41);

        // Without the choice, a table is copied whole, and a damaged picture stops the copy.
        TDM whole;
        whole.ADOConnection->setConnectionString(db::buildConnectionString(path, {}));
        whole.ADOConnection->open();
        if (damaged) {
            QVERIFY_THROWS_EXCEPTION(db::DbError, whole.ADODS_ZEV->open());
        } else {
            whole.ADODS_ZEV->open();
            QVERIFY(whole.ADOConnection->picturesLeftOut("VentDY_ZEV").isEmpty());
            whole.ADODS_ZEV->setRecNo(40);
            QCOMPARE(whole.ADODS_ZEVGraf->asBlob(), picture(41));
        }
    }

    void badStatementsAreErrors() {
        ProgramDir pd;
        Recorder rec;
        auto dm = openModule(pd, rec);
        QVERIFY(dm->DataModuleCreate());
        db::Query* q = dm->aqHelpDY;
        q->clearSql();
        // An empty statement is an error. The failing statement also leaves the query closed.
        QVERIFY_THROWS_EXCEPTION(db::DbError, q->open());
        q->addLine("Select * From NoSuchTable");
        QVERIFY_THROWS_EXCEPTION(db::DbError, q->open());
        QVERIFY(!q->isOpen());
        // A bound value is a value, never statement text.
        q->setSql({"Select * From VentDY_ZEV Where Name = ?"});
        // The quoted text is compared as a plain value and matches no Name.
        q->bind(0, QStringLiteral("x' OR '1'='1"));
        q->open();
        QVERIFY(q->isEmpty());
    }
};

// Runs all slots of TestDb with a core application only, no GUI.
QTEST_GUILESS_MAIN(TestDb)
#include "tst_db.moc"
