// vdy-cli on bad command lines: every command answers an unknown option, an option without its
// value, a refused value and missing arguments the same way, with status 2, the reason and the
// command's usage, before it opens any file.
#include "db/series.h"

#include <QtTest>

// Each private slot is a Qt Test function, and a slot ending in _data fills the table that the
// slot of the same name without the suffix then runs once per row, reading each column by name
// with QFETCH.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void flagsAndRepeats();
    void dutyPoint_data();
    void dutyPoint();
    void sheetFlowRoundsToZero_data();
    void sheetFlowRoundsToZero();
    void fanNotFound_data();
    void fanNotFound();
    void everySeriesReachesItsUsers_data();
    void everySeriesReachesItsUsers();
};

namespace {

// Both paths are joined to VDY_BIN_DIR at compile time by string literal concatenation; the tests
// that need a real catalogue skip when kDemo is absent.
const QString kCli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
const QString kDemo = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");

// The defaults, status -1 and an empty err, are what runCli returns for a run that timed out or
// did not exit normally, so any check that expects status 0 or 1 fails on them.
struct Finished {
    int status = -1;
    QString err;
};

// Waits up to 120000 ms, two minutes, and returns the exit code with standard error decoded as
// UTF-8; standard output is never read here.
Finished runCli(const QStringList& args) {
    QProcess p;
    p.start(kCli, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// Each row's reason is the exact text that must follow "vdy-cli: " on the first line of standard
// error. The database path does not exist, so a command line that got past parsing would fail on
// the file instead and would not give that reason.
void TestCommandLine::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    const QString db = QStringLiteral("/nonexistent/vdy.mdb");
    // Four rows for each of the six commands, 24 in all: an unknown option, --db left last so it
    // has no value, a positional word that none of these commands takes, and the command alone.
    for (const char* command : {"chart", "datasheet", "analogs", "offer", "select", "list"}) {
        const QString c = QString::fromLatin1(command);
        QTest::addRow("%s, unknown option", command)
            << QStringList{c, "--db", db, "--bogus", "1"} << "unknown option '--bogus'";
        QTest::addRow("%s, no value", command)
            << QStringList{c, "--db"} << "option '--db' needs a value";
        QTest::addRow("%s, a stray word", command)
            << QStringList{c, "stray", "--db", db} << "unknown option 'stray'";
        QTest::addRow("%s, nothing", command) << QStringList{c} << "missing arguments";
    }
    // The series check covers these five commands, with 3 as the first number past the accepted 0,
    // 1 and 2.
    for (const char* command : {"chart", "datasheet", "offer", "select", "list"})
        QTest::addRow("%s, series out of range", command)
            << QStringList{QString::fromLatin1(command), "--db", db, "--series", "3"}
            << "--series takes 0, 1, 2 or a series name, not '3'";
    QTest::newRow("chart, kind") << QStringList{"chart", "--db", db, "--kind", "pie"}
                                 << "--kind takes aero, power or analog, not 'pie'";
    QTest::newRow("analogs, format") << QStringList{"analogs", "--db", db, "--format", "xml"}
                                     << "--format takes json or text, not 'xml'";
    QTest::newRow("list, format") << QStringList{"list", "--db", db, "--format", "xml"}
                                  << "--format takes csv or json, not 'xml'";
    QTest::newRow("select, criterion")
        << QStringList{"select", "--db", db, "--series", "0", "--criterion", "-1"}
        << "--criterion takes 0, 1 or 2, not '-1'";
    // Deviations are refused, never replaced by a default or clamped.
    for (const char* command : {"select", "datasheet", "explain"})
        for (const char* d : {"abc", "NaN", "inf", "1e308", "150", "-1", "10.5"})
            QTest::addRow("%s, deviation %s", command, d)
                << QStringList{QString::fromLatin1(command),
                               "--db",
                               db,
                               "--series",
                               "0",
                               "--deviation",
                               QString::fromLatin1(d)}
                << QStringLiteral("--deviation takes a whole percentage from 0 to 30, not '%1'")
                       .arg(QString::fromLatin1(d));
    // A fan's number is a whole number from 1; anything else never reaches the catalogue.
    for (const char* command : {"chart", "datasheet", "offer"})
        for (const char* n : {"x", "-5", "0", "20' OR '1'='1"})
            QTest::addRow("%s, number %s", command, n)
                << QStringList{QString::fromLatin1(command),
                               "--db",
                               db,
                               "--series",
                               "0",
                               "--number",
                               QString::fromUtf8(n)}
                << QStringLiteral("--number takes a fan's number (a whole number from 1), not '%1'")
                       .arg(QString::fromUtf8(n));
    // Only the first 60 of the 5000 characters are quoted, followed by an ellipsis, so the message
    // stays short however long the value is.
    QTest::newRow("a long value is cut in the message")
        << QStringList{"select", "--db", db, "--series", "0", "--deviation", QString(5000, 'x')}
        << QStringLiteral("--deviation takes a whole percentage from 0 to 30, not '%1…'")
               .arg(QString(60, 'x'));
    // Giving both --number and --name is reported with the general "missing arguments" reason, not
    // with words of its own.
    QTest::newRow("offer, both number and name")
        << QStringList{"offer", "--db",   db,  "--series", "0",    "--number",
                       "1",     "--name", "N", "-o",       "a.xls"}
        << "missing arguments";
    // db-info and db-dump take the file as a positional argument instead of --db, and --blobs, an
    // option of db-dump, counts as unknown to db-info.
    QTest::newRow("db-info, no file") << QStringList{"db-info"} << "give one file";
    QTest::newRow("db-info, a flag of db-dump")
        << QStringList{"db-info", db, "--blobs"} << "unknown option '--blobs'";
    QTest::newRow("db-dump, no value")
        << QStringList{"db-dump", db, "T", "--password"} << "option '--password' needs a value";
    QTest::newRow("db-dump, format") << QStringList{"db-dump", db, "T", "--format", "xml"}
                                     << "--format takes csv or json, not 'xml'";
    // wmf-info takes exactly one file: two are refused with the same words as none.
    QTest::newRow("wmf-info, two files") << QStringList{"wmf-info", "a", "b"} << "give one file";
    // wmf-render with both positional files but no --size still lacks a required argument.
    QTest::newRow("wmf-render, no size")
        << QStringList{"wmf-render", "a", "b"} << "missing arguments";
    // A width of 0 is below the 1x1 minimum.
    QTest::newRow("wmf-render, size") << QStringList{"wmf-render", "a", "b", "--size", "0x10"}
                                      << "--size takes WxH from 1x1 to 16384x16384, not '0x10'";
}

// Runs one table row and skips it when the binary is absent. It requires a normal exit with code 2
// and prints the whole of standard error on failure.
void TestCommandLine::refused() {
    const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
    if (!QFileInfo(cli).isExecutable())
        QSKIP("vdy-cli is not built (" VDY_BIN_DIR ")");
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QProcess p;
    p.start(cli, args);
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 2, qPrintable(err));
    const QStringList lines = err.split(QLatin1Char('\n'));
    // lines.value returns an empty string for a missing line, so output that is too short fails
    // the comparison instead of going out of range.
    QCOMPARE(lines.value(0), QStringLiteral("vdy-cli: ") + reason);
    // args.front() is the command, so the usage line must belong to the command that was given;
    // the trailing space stops one command name from matching a longer one.
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("usage: vdy-cli ") + args.front() + ' '),
             qPrintable(err));
}

// Flags take no value, an option given twice keeps its last value, and positional arguments
// go where the command takes them: a good command line goes past the parsing to the file.
void TestCommandLine::flagsAndRepeats() {
    const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
    if (!QFileInfo(cli).isExecutable())
        QSKIP("vdy-cli is not built (" VDY_BIN_DIR ")");
    // The temporary directory is new, so none.wmf is certain not to exist.
    QTemporaryDir tmp;
    const QString missing = tmp.filePath(QStringLiteral("none.wmf"));
    QProcess p;
    // --stretch comes before the input path: if it took a value it would swallow the path. The
    // first --size of 0x0 would be refused with status 2, so status 1 shows that the second --size
    // replaced it.
    p.start(cli, {"wmf-render", "--stretch", missing, "--size", "0x0", "--size", "20x10",
                  tmp.filePath(QStringLiteral("out.png"))});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1); // past the command line: the file is missing
    // The failure has to name the missing file and carry no usage line, which shows the parser
    // accepted the line.
    QVERIFY2(err.contains(missing) && !err.contains(QStringLiteral("usage")), qPrintable(err));
}

// Flow and pressure are read the same way by every command that takes them: a refused value
// ends with status 1 and the main window's words for that field, before any file is opened.
void TestCommandLine::dutyPoint_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    // Each row is tried on four commands by dutyPoint.
    QTest::addColumn<QString>("refusal"); // empty: accepted, the command goes on to the file
    // These are the field labels "Air flow, m3/h: " and "Pressure, Pa (at 20°C): "; each refusal
    // is the label followed by its reason.
    const QString flowField = QStringLiteral("Расход воздуха, м3/ч: ");
    const QString pressureField = QStringLiteral("Давление, Па (при 20°С): ");
    // Spaces around a number are accepted.
    QTest::newRow("spaces around") << " 25000 "
                                   << " 1700 "
                                   << "";
    QTest::newRow("decimal comma and point") << "25000,5"
                                             << "1700.5"
                                             << "";
    // Zero is refused as the service refuses it (the window keeps its own rule: it asks the
    // library), and so is what no field could hold.
    QTest::newRow("flow 0") << "0"
                            << "1700" << flowField + "число должно быть больше нуля";
    QTest::newRow("pressure 0,0") << "25000"
                                  << "0,0" << pressureField + "число должно быть больше нуля";
    // 0,0004 is positive but below the smallest value taken, so it gets the minimum reason and not
    // the zero one.
    QTest::newRow("below a thousandth")
        << "0,0004"
        << "1700" << flowField + "число должно быть не меньше 0,001";
    // The 0,001 minimum is inclusive, written with a comma for flow and a point for pressure.
    QTest::newRow("a thousandth") << "0,001"
                                  << "0.001"
                                  << "";
    QTest::newRow("negative flow") << "-100"
                                   << "1700" << flowField + "число не может быть отрицательным";
    QTest::newRow("empty flow") << ""
                                << "1700" << flowField + "введите число";
    // The letter O stands in place of zeros.
    QTest::newRow("letters in the pressure")
        << "25000"
        << "17OO" << pressureField + "'17OO' не является числом";
    // Exponent notation is refused as not a number.
    QTest::newRow("exponent") << "1e308"
                              << "1700" << flowField + "'1e308' не является числом";
    // 2000000 is above the 1000000 limit that the refusal names.
    QTest::newRow("far too large") << "2000000"
                                   << "1700" << flowField + "не больше 1000000";
}

// The database does not exist, so every run ends with status 1: refused rows through the refusal,
// accepted rows through the file. A refusal must be the whole of standard error once trimmed.
void TestCommandLine::dutyPoint() {
    if (!QFileInfo(kCli).isExecutable())
        QSKIP("vdy-cli is not built (" VDY_BIN_DIR ")");
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QFETCH(QString, refusal);
    const QString db = QStringLiteral("/nonexistent/vdy.mdb");
    const QStringList duty{"--flow", flow, "--pressure", pressure};
    const QList<QStringList> commands{
        QStringList{"select", "--db", db, "--series", "0"} + duty,
        QStringList{"explain", "--db", db, "--series", "0"} + duty,
        QStringList{"chart", "--db", db, "--series", "0", "--number", "1", "--kind", "aero", "-o",
                    "x.png"} +
            duty,
        QStringList{"datasheet", "--db", db, "--series", "0", "--number", "1", "-o", "x.pdf"} +
            duty};
    for (const QStringList& args : commands) {
        const Finished r = runCli(args);
        // Status 1 alone cannot tell a refusal from a file error; the branches below tell them
        // apart by the words.
        QVERIFY2(r.status == 1, qPrintable(args.front() + ": " + r.err));
        // A sheet takes whole m³/h: the smallest flow the others take rounds to 0 there.
        if (refusal.isEmpty() && args.front() == QLatin1String("datasheet") &&
            flow == QLatin1String("0,001"))
            QCOMPARE(r.err.trimmed(),
                     QStringLiteral("vdy-cli: Расход воздуха, м3/ч: число, округлённое до целого, "
                                    "должно быть больше нуля"));
        else if (refusal.isEmpty())
            QVERIFY2(!r.err.contains(QStringLiteral("Расход")) &&
                         !r.err.contains(QStringLiteral("Давление")),
                     qPrintable(args.front() + ": " + r.err));
        else
            QCOMPARE(r.err.trimmed(), QStringLiteral("vdy-cli: ") + refusal);
    }
}

// Whole m³/h means rounding half up in these rows: 0,4 and 0.49 give 0 and are refused, while 0,5
// gives 1 and passes.
void TestCommandLine::sheetFlowRoundsToZero_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<bool>("refused");
    QTest::newRow("0,4") << "0,4" << true;
    QTest::newRow("0.49") << "0.49" << true;
    QTest::newRow("0,5 is 1") << "0,5" << false;
}

// A sheet takes the duty point in whole m³/h: a flow that rounds to 0 is refused as 0, with
// status 1 and the field's words, where its calculation would divide by it.
void TestCommandLine::sheetFlowRoundsToZero() {
    // The flow check happens with a real catalogue and fan 24, so this test needs the demo file.
    if (!QFileInfo(kCli).isExecutable() || !QFileInfo::exists(kDemo))
        QSKIP("vdy-cli or the demo catalogue is not built (" VDY_BIN_DIR ")");
    QFETCH(QString, flow);
    QFETCH(bool, refused);
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("x.pdf"));
    const Finished r =
        runCli({"datasheet", "--db", kDemo, "--series", "0", "--number", "24", "--flow", flow,
                "--pressure", "100", "--deviation", "10", "--deviation-row", "-o", out});
    // Every row ends with status 1. For 0,5 the test only requires that the failure is neither the
    // rounding refusal nor a division by zero ("Деление на ноль").
    QCOMPARE(r.status, 1);
    const QString refusal = QStringLiteral(
        "vdy-cli: Расход воздуха, м3/ч: число, округлённое до целого, должно быть больше нуля");
    if (refused)
        QCOMPARE(r.err.trimmed(), refusal);
    else
        QVERIFY2(!r.err.contains(refusal) && !r.err.contains(QStringLiteral("Деление на ноль")),
                 qPrintable(r.err));
    // No sheet is written in any row.
    QVERIFY(!QFileInfo::exists(out));
}

// A well-formed number or name the catalogue does not hold is "not found" in every command that
// names a fan, never an empty chart or a sheet without a fan.
void TestCommandLine::fanNotFound_data() {
    // key is text that standard error must contain along with "not found". The number 99999 is
    // well formed but absent from the catalogue.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("key");
    const QString db = kDemo;
    const QStringList duty{"--flow", "25000", "--pressure", "1500"};
    QTest::newRow("chart") << QStringList{"chart", "--db",   db,     "--series", "0",    "--number",
                                          "99999", "--kind", "aero", "-o",       "x.png"} +
                                  duty
                           << "№ 99999";
    QTest::newRow("datasheet") << QStringList{"datasheet", "--db",  db,   "--series", "0",
                                              "--number",  "99999", "-o", "x.pdf"} +
                                      duty
                               << "№ 99999";
    QTest::newRow("offer by number")
        << QStringList{"offer", "--db", db, "--series", "1", "--number", "99999", "-o", "x.xls"}
        << "№ 99999";
    // Like the 99 row, the 50000-character name is quoted as its first 60 characters and an
    // ellipsis.
    QTest::newRow("offer by a long name")
        << QStringList{"offer", "--db", db, "--series", "0", "--name", QString(50000, u'Ж'),
                       "-o",    "x.xls"}
        << QString(60, u'Ж') + "…";
}

// Every row carries -o followed by a value. That value is rewritten into a fresh temporary
// directory, so the check that no file was written looks where nothing existed before.
void TestCommandLine::fanNotFound() {
    if (!QFileInfo(kCli).isExecutable() || !QFileInfo::exists(kDemo))
        QSKIP("vdy-cli or the demo catalogue is not built (" VDY_BIN_DIR ")");
    QFETCH(QStringList, args);
    QFETCH(QString, key);
    QTemporaryDir tmp;
    const QString out = tmp.filePath(args[args.indexOf(QStringLiteral("-o")) + 1]);
    args[args.indexOf(QStringLiteral("-o")) + 1] = out;
    const Finished r = runCli(args);
    QVERIFY2(r.status == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(key) && r.err.contains(QStringLiteral("not found")), qPrintable(r.err));
    // Under 300 characters proves the long name was cut in the message.
    QVERIFY2(r.err.size() < 300, qPrintable(r.err.left(300)));
    QVERIFY(!QFileInfo::exists(out));
}

// A series is one row of the series table: that row alone reaches the declared tables, the
// analog window's firm key, the help text and the listing by index or by name.
void TestCommandLine::everySeriesReachesItsUsers_data() {
    // One row per entry of seriesList, named after its table. The test slot also uses index as a
    // position in that list, so a series whose index differs from its position fails the seriesAt
    // comparison.
    QTest::addColumn<int>("index");
    for (const db::SeriesInfo& s : db::seriesList())
        QTest::addRow("%s", qPrintable(s.table)) << s.index;
}

void TestCommandLine::everySeriesReachesItsUsers() {
    QFETCH(int, index);
    const db::SeriesInfo& s = db::seriesList().at(size_t(index));
    QCOMPARE(db::seriesAt(index), &s);
    // The index as text, the name, the lowercased name and the table name must all lead to this
    // very entry, compared by address.
    for (const QString& key : {QString::number(index), s.name, s.name.toLower(), s.table})
        QCOMPARE(db::findSeries(key), &s);

    // The series table must be one of the declared schemas, and each extra field of the series
    // must be a field of that schema, matched by name.
    const auto& tables = db::allTables();
    const auto table = std::find_if(tables.begin(), tables.end(),
                                    [&](const db::TableSchema* t) { return t->name == s.table; });
    QVERIFY(table != tables.end());
    for (const db::FieldSchema& f : s.extraFields)
        QVERIFY2(std::any_of((*table)->fields.begin(), (*table)->fields.end(),
                             [&](const db::FieldSchema& g) { return g.name == f.name; }),
                 qPrintable(f.name));
    // A firm name built from the analog key must map back to this series; series with an empty key
    // skip this check.
    if (!s.analogKey.isEmpty())
        QCOMPARE(db::seriesOfFirm(QStringLiteral("Фирма-") + s.analogKey + QStringLiteral("-01")),
                 &s);

    // The checks above run without the binary; only the process checks that follow are skipped.
    if (!QFileInfo(kCli).isExecutable() || !QFileInfo::exists(kDemo))
        QSKIP("vdy-cli or the demo catalogue is not built (" VDY_BIN_DIR ")");
    QProcess help;
    help.start(kCli, {"help", "select"});
    QVERIFY(help.waitForFinished(60000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    // The help text for select lists the series as its index and name separated by a space.
    QVERIFY2(text.contains(QStringLiteral("%1 %2").arg(index).arg(s.name)), qPrintable(text));

    // Entry 0 is listed by number and entry 1 by name. Both runs must exit 0 and give
    // byte-identical output.
    QByteArray listed[2];
    for (int i = 0; i < 2; ++i) {
        QProcess list;
        list.start(kCli, {"list", "--db", kDemo, "--series", i ? s.name : QString::number(index)});
        QVERIFY(list.waitForFinished(60000));
        QCOMPARE(list.exitCode(), 0);
        listed[i] = list.readAllStandardOutput();
    }
    QVERIFY(listed[0].count('\n') > 1); // the header and at least one fan
    QCOMPARE(listed[1], listed[0]);
}

// Runs the tests under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
