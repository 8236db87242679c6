// What vdy-cli writes when the disk refuses it: every file it makes is whole or absent, an
// earlier file of that name survives byte for byte, and a failed write of standard output is a
// failure, never status 0.
#include "metafile/wmfwriter.h"
#include "tests/support/smalldisk.h"

#include <QtTest>

namespace {

const QString kBin = QStringLiteral(VDY_BIN_DIR);

QString cli() {
    return kBin + QStringLiteral("/vdy-cli");
}

QString demo() {
    return kBin + QStringLiteral("/vdy.mdb");
}

struct Run {
    int status = -1;
    QString err;
};

Run run(const QStringList& args, const QString& stdoutFile = {}) {
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(cli(), args);
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

using testsupport::SmallDisk;

QStringList listing(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestCliOutputs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedWrite_data();
    void refusedWrite();
    void standardOutputFull_data();
    void standardOutputFull();

private:
    QTemporaryDir m_tmp;
    QString m_wmf;
    QString m_schedule, m_project;
};

void TestCliOutputs::initTestCase() {
    if (!QFileInfo(cli()).isExecutable() || !QFileInfo::exists(demo()))
        QSKIP("vdy-cli or the demo catalogue is not built (" VDY_BIN_DIR ")");
    QVERIFY(m_tmp.isValid());
    wmf::Writer w(QRect(0, 0, 1000, 500), 1440);
    w.rectangle(10, 10, 900, 400);
    m_wmf = m_tmp.filePath(QStringLiteral("box.wmf"));
    QFile f(m_wmf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(w.finish()) > 0);
    // A schedule of two positions and the project made of it.
    m_schedule = m_tmp.filePath(QStringLiteral("schedule.csv"));
    QFile csv(m_schedule);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    QVERIFY(csv.write("tag;flow;pressure;series\nA;25000;1500;0\nB;10000;600;1\n") > 0);
    csv.close();
    m_project = m_tmp.filePath(QStringLiteral("job.vdyproj"));
    const Run r = run({"project", "import", m_schedule, "--db", demo(), "-o", m_project});
    QVERIFY2(r.status == 0, qPrintable(r.err));
}

void TestCliOutputs::refusedWrite_data() {
    QTest::addColumn<QStringList>("args"); // OUT stands for the file to write
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnly"); // else the disk is full
    const QString db = demo();
    const QStringList duty{"--flow", "25000", "--pressure", "1500"};
    const struct {
        const char* tag;
        QStringList args;
        const char* name;
    } outputs[] = {
        {"datasheet pdf",
         QStringList{"datasheet", "--db", db, "--series", "0", "--number", "24", "-o", "OUT"} +
             duty,
         "old.pdf"},
        {"datasheet png",
         QStringList{"datasheet", "--db", db, "--series", "0", "--number", "24", "-o", "OUT"} +
             duty,
         "old.png"},
        {"chart png",
         QStringList{"chart", "--db", db, "--series", "0", "--number", "24", "--kind", "aero", "-o",
                     "OUT"} +
             duty,
         "old.png"},
        {"wmf-render png", QStringList{"wmf-render", m_wmf, "OUT", "--size", "800x400"}, "old.png"},
        {"offer xls",
         QStringList{"offer", "--db", db, "--series", "0", "--number", "20", "-o", "OUT"},
         "old.xls"},
        {"project import", QStringList{"project", "import", m_schedule, "--db", db, "-o", "OUT"},
         "old.vdyproj"},
        {"project datasheets",
         QStringList{"project", "datasheets", m_project, "--db", db, "-o", "OUT"}, "old.pdf"},
    };
    for (const auto& o : outputs) {
        QTest::addRow("%s, full disk", o.tag) << o.args << o.name << false;
        QTest::addRow("%s, read-only folder", o.tag) << o.args << o.name << true;
    }
}

void TestCliOutputs::refusedWrite() {
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    if (args.front() == QLatin1String("offer") &&
        !QFileInfo(kBin + QStringLiteral("/vdy-office")).isExecutable())
        QSKIP("the office helper is not built (LibreOffice's kit is missing)");
    QTemporaryDir dir;
    SmallDisk disk(dir.path());
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root): full and read-only disks untested");
    const QString target = dir.filePath(name);
    const QByteArray earlier("an earlier file that must survive\n");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(earlier), earlier.size());
    }
    QVERIFY(readOnly ? disk.readOnly() : disk.fill());
    const QStringList before = listing(dir.path());

    args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), target);
    const Run r = run(args);
    QVERIFY2(r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(readOnly ? QStringLiteral("только для чтения")
                                     : QStringLiteral("нет места на диске")),
             qPrintable(r.err));
    QCOMPARE(listing(dir.path()), before);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), earlier);
}

void TestCliOutputs::standardOutputFull_data() {
    QTest::addColumn<QStringList>("args");
    const QString db = demo();
    QTest::newRow("db-dump") << QStringList{"db-dump", db, "VentDY_ZEV", "--password", "PW"};
    QTest::newRow("db-info") << QStringList{"db-info", db};
    QTest::newRow("list") << QStringList{"list", "--db", db, "--series", "0"};
    QTest::newRow("select") << QStringList{"select", "--db",  db,           "--series", "0",
                                           "--flow", "25000", "--pressure", "1700"};
    QTest::newRow("analogs") << QStringList{"analogs", "--db", db};
    QTest::newRow("wmf-info") << QStringList{"wmf-info", m_wmf};
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("help select") << QStringList{"help", "select"};
    QTest::newRow("--version") << QStringList{"--version"};
}

void TestCliOutputs::standardOutputFull() {
    QFETCH(QStringList, args);
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    // The dump needs the catalogue's password, which vdy.ini beside the program holds.
    if (args.contains(QStringLiteral("PW"))) {
        QSettings ini(kBin + QStringLiteral("/vdy.ini"), QSettings::IniFormat);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^PW$")),
                              ini.value(QStringLiteral("Database/Password")).toString());
    }
    const Run r = run(args, QStringLiteral("/dev/full"));
    QVERIFY2(r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(QStringLiteral("нет места на диске")), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "tst_outputs.moc"
