// vdy-cli on bad command lines: every command answers an unknown option, an option without its
// value, a refused value and missing arguments the same way, with status 2, the reason and the
// command's usage, before it opens any file.
#include <QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void flagsAndRepeats();
};

void TestCommandLine::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    const QString db = QStringLiteral("/nonexistent/vdy.mdb");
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
    for (const char* command : {"chart", "datasheet", "offer", "select", "list"})
        QTest::addRow("%s, series out of range", command)
            << QStringList{QString::fromLatin1(command), "--db", db, "--series", "3"}
            << "--series takes 0, 1 or 2, not '3'";
    QTest::newRow("chart, kind") << QStringList{"chart", "--db", db, "--kind", "pie"}
                                 << "--kind takes aero, power or analog, not 'pie'";
    QTest::newRow("analogs, format") << QStringList{"analogs", "--db", db, "--format", "xml"}
                                     << "--format takes json or text, not 'xml'";
    QTest::newRow("list, format") << QStringList{"list", "--db", db, "--format", "xml"}
                                  << "--format takes csv or json, not 'xml'";
    QTest::newRow("select, criterion")
        << QStringList{"select", "--db", db, "--series", "0", "--criterion", "-1"}
        << "--criterion takes 0, 1 or 2, not '-1'";
    QTest::newRow("offer, number")
        << QStringList{"offer", "--db", db, "--series", "0", "--number", "x", "-o", "a.xls"}
        << "--number takes a whole number, not 'x'";
    QTest::newRow("offer, both number and name")
        << QStringList{"offer", "--db",   db,  "--series", "0",    "--number",
                       "1",     "--name", "N", "-o",       "a.xls"}
        << "missing arguments";
    QTest::newRow("db-info, no file") << QStringList{"db-info"} << "give one file";
    QTest::newRow("db-info, a flag of db-dump")
        << QStringList{"db-info", db, "--blobs"} << "unknown option '--blobs'";
    QTest::newRow("db-dump, no value")
        << QStringList{"db-dump", db, "T", "--password"} << "option '--password' needs a value";
    QTest::newRow("db-dump, format") << QStringList{"db-dump", db, "T", "--format", "xml"}
                                     << "--format takes csv or json, not 'xml'";
    QTest::newRow("wmf-info, two files") << QStringList{"wmf-info", "a", "b"} << "give one file";
    QTest::newRow("wmf-render, no size")
        << QStringList{"wmf-render", "a", "b"} << "missing arguments";
    QTest::newRow("wmf-render, size") << QStringList{"wmf-render", "a", "b", "--size", "0x10"}
                                      << "--size takes WxH from 1x1 to 16384x16384, not '0x10'";
}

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
    QCOMPARE(lines.value(0), QStringLiteral("vdy-cli: ") + reason);
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("usage: vdy-cli ") + args.front() + ' '),
             qPrintable(err));
}

// Flags take no value, an option given twice keeps its last value, and positional arguments
// go where the command takes them: a good command line goes past the parsing to the file.
void TestCommandLine::flagsAndRepeats() {
    const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
    if (!QFileInfo(cli).isExecutable())
        QSKIP("vdy-cli is not built (" VDY_BIN_DIR ")");
    QTemporaryDir tmp;
    const QString missing = tmp.filePath(QStringLiteral("none.wmf"));
    QProcess p;
    p.start(cli, {"wmf-render", "--stretch", missing, "--size", "0x0", "--size", "20x10",
                  tmp.filePath(QStringLiteral("out.png"))});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1); // past the command line: the file is missing
    QVERIFY2(err.contains(missing) && !err.contains(QStringLiteral("usage")), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
