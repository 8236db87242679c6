// What vdy-cli writes when the disk refuses it: every file it makes is whole or absent, an
// earlier file of that name survives byte for byte, and a failed write of standard output is a
// failure, never status 0. Special targets are written, never replaced: a device or a FIFO
// stays what it was and gets the output, "-" is standard output, and an output that is one of
// the command's inputs is refused before anything is written.
#include "base/safefile.h"
#include "metafile/wmfwriter.h"
#include "tests/support/smalldisk.h"

#include <QtTest>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

namespace {

const QString kBin = QStringLiteral(VDY_BIN_DIR);

QString cli() {
    return kBin + QStringLiteral("/vdy-cli");
}

QString demo() {
    return kBin + QStringLiteral("/vdy.mdb");
}

bool haveOfficeHelper() {
    return QFileInfo(kBin + QStringLiteral("/vdy-office")).isExecutable();
}

struct Run {
    int status = -1;
    QString err;
    QByteArray out;
};

// stdoutFile: where standard output goes (appended to), else it is kept in Run::out.
Run run(const QStringList& args, const QString& stdoutFile = {}) {
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile, QIODevice::Append);
    p.start(cli(), args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, QStringLiteral("timed out"), {}};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError()), p.readAllStandardOutput()};
}

using testsupport::SmallDisk;

QStringList listing(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Whether `bytes` are a whole output of the kind the name's suffix says.
bool wholeOutput(const QByteArray& bytes, const QString& name) {
    if (name.endsWith(QLatin1String(".pdf")))
        return bytes.startsWith("%PDF-") && bytes.right(32).contains("%%EOF");
    if (name.endsWith(QLatin1String(".png")))
        return !QImage::fromData(bytes, "PNG").isNull();
    if (name.endsWith(QLatin1String(".xls")))
        return bytes.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")) && bytes.size() > 4096;
    if (name.endsWith(QLatin1String(".vdyproj")))
        return QJsonDocument::fromJson(bytes).object().value("format").toString() ==
               QLatin1String("vdy-project");
    return false;
}

// Every file vdy-cli writes: the arguments (OUT stands for the file to write), the file's
// name, and whether it is the office that writes it.
struct Output {
    const char* tag;
    QStringList args;
    QString name;
    bool office = false;
};

enum class Disk { Full, OneBlockFree, AllButTheEnd, ReadOnly };

} // namespace

class TestCliOutputs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedWrite_data();
    void refusedWrite();
    void standardOutputFull_data();
    void standardOutputFull();
    void specialTarget_data();
    void specialTarget();
    void standardOutput_data();
    void standardOutput();
    void outputIsAnInput_data();
    void outputIsAnInput();
    void writeModes_data();
    void writeModes();

private:
    std::vector<Output> outputs() const;
    void addOutputRows();
    qint64 sizeOf(const QStringList& args, const QString& name);

    QTemporaryDir m_tmp;
    QString m_wmf;
    QString m_schedule, m_project;
    QHash<QString, qint64> m_sizes; // an output's size on a disk with room, by its arguments
};

void TestCliOutputs::initTestCase() {
    if (!QFileInfo(cli()).isExecutable() || !QFileInfo::exists(demo()))
        QSKIP("vdy-cli or the demo catalogue is not built (" VDY_BIN_DIR ")");
    QVERIFY(m_tmp.isValid());
    wmf::Writer w(QRect(0, 0, 1000, 500), 1440);
    w.rectangle(10, 10, 900, 400);
    m_wmf = m_tmp.filePath(QStringLiteral("box.wmf"));
    QVERIFY(writeFile(m_wmf, w.finish()));
    // A schedule and the project made of it, each output larger than a few blocks of the disk,
    // so that a disk with some room left takes the beginning of every output but not its end.
    m_schedule = m_tmp.filePath(QStringLiteral("schedule.csv"));
    QByteArray csv("tag;flow;pressure;series\n");
    for (int i = 0; i < 24; ++i)
        csv += QByteArray("ДУ-") + QByteArray::number(i + 1) + ';' +
               QByteArray::number(10000 + 1000 * i) + ';' + QByteArray::number(600 + 40 * i) + ';' +
               QByteArray::number(i % 2) + '\n';
    QVERIFY(writeFile(m_schedule, csv));
    m_project = m_tmp.filePath(QStringLiteral("job.vdyproj"));
    const Run r = run({"project", "import", m_schedule, "--db", demo(), "-o", m_project});
    QVERIFY2(r.status == 0, qPrintable(r.err));
}

std::vector<Output> TestCliOutputs::outputs() const {
    const QString db = demo();
    const QStringList duty{"--flow", "25000", "--pressure", "1500"};
    const QStringList sheet =
        QStringList{"datasheet", "--db", db, "--series", "0", "--number", "24", "-o", "OUT"} + duty;
    return {
        {"datasheet pdf", sheet, "old.pdf"},
        {"datasheet png", sheet, "old.png"},
        {"chart png",
         QStringList{"chart", "--db", db, "--series", "0", "--number", "24", "--kind", "aero", "-o",
                     "OUT"} +
             duty,
         "old.png"},
        {"wmf-render png", {"wmf-render", m_wmf, "OUT", "--size", "800x400"}, "old.png"},
        {"offer xls",
         {"offer", "--db", db, "--series", "0", "--number", "20", "-o", "OUT"},
         "old.xls",
         true},
        {"project import",
         {"project", "import", m_schedule, "--db", db, "-o", "OUT"},
         "old.vdyproj"},
        {"project datasheets",
         {"project", "datasheets", m_project, "--db", db, "-o", "OUT"},
         "old.pdf"},
        {"project offer", {"project", "offer", m_project, "-o", "OUT"}, "old.xls", true},
    };
}

qint64 TestCliOutputs::sizeOf(const QStringList& args, const QString& name) {
    const QString key = args.join(QLatin1Char('\n')) + name;
    if (const auto it = m_sizes.constFind(key); it != m_sizes.constEnd())
        return *it;
    QTemporaryDir dir;
    const QString target = dir.filePath(name);
    QStringList a = args;
    a.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), target);
    const Run r = run(a);
    const qint64 size = r.status == 0 ? QFileInfo(target).size() : -1;
    if (r.status != 0)
        qWarning("%s", qPrintable(r.err));
    m_sizes.insert(key, size);
    return size;
}

void TestCliOutputs::refusedWrite_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("office");
    QTest::addColumn<int>("diskState"); // a Disk
    const struct {
        const char* tag;
        Disk disk;
    } disks[] = {
        {"full disk", Disk::Full},
        {"one block free", Disk::OneBlockFree},
        {"all but the end free", Disk::AllButTheEnd},
        {"read-only folder", Disk::ReadOnly},
    };
    for (const Output& o : outputs())
        for (const auto& d : disks)
            QTest::addRow("%s, %s", o.tag, d.tag) << o.args << o.name << o.office << int(d.disk);
}

// A disk that refuses the output (at its first byte, after its first block, before its last
// block, or a read-only one) over an earlier file of the name: status 1 with the reason, the
// earlier file as it was, nothing else left in the folder.
void TestCliOutputs::refusedWrite() {
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QFETCH(bool, office);
    QFETCH(int, diskState);
    const auto disk = Disk(diskState);
    if (office && !haveOfficeHelper())
        QSKIP("the office helper is not built (LibreOffice's kit is missing)");
    if (::geteuid() != 0)
        QSKIP("cannot mount a small tmpfs here (needs root): full and read-only disks untested");
    // The room left: less than the output, so that it fails part of its way.
    qint64 room = 0;
    if (disk == Disk::OneBlockFree || disk == Disk::AllButTheEnd) {
        const qint64 size = sizeOf(args, name);
        QVERIFY2(size > 0, "the output could not be made on a disk with room");
        // A margin for what differs between two runs (the PDF's date, the office's ids).
        constexpr qint64 kMargin = 512;
        room = disk == Disk::OneBlockFree
                   ? SmallDisk::kBlock
                   : (size - kMargin) / SmallDisk::kBlock * SmallDisk::kBlock;
        if (room <= SmallDisk::kBlock && disk == Disk::AllButTheEnd)
            QSKIP("the output fits in two blocks: the one-block case covers it");
        QVERIFY2(room < size - kMargin, qPrintable(QStringLiteral("output of %1 bytes").arg(size)));
    }
    QTemporaryDir dir;
    SmallDisk small(dir.path(), std::max<qint64>(qint64(512) * 1024, room + qint64(128) * 1024));
    QVERIFY(small.mounted());
    const QString target = dir.filePath(name);
    const QByteArray earlier("an earlier file that must survive\n");
    QVERIFY(writeFile(target, earlier));
    switch (disk) {
    case Disk::Full:
        QVERIFY(small.fill());
        break;
    case Disk::ReadOnly:
        QVERIFY(small.readOnly());
        break;
    default:
        QVERIFY2(small.leaveFree(room), qPrintable(QString::number(small.available())));
    }
    const QStringList before = listing(dir.path());

    args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), target);
    const Run r = run(args);
    QVERIFY2(r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(disk == Disk::ReadOnly ? QStringLiteral("только для чтения")
                                                   : QStringLiteral("нет места на диске")),
             qPrintable(r.err));
    QCOMPARE(listing(dir.path()), before);
    QCOMPARE(contentOf(target), earlier);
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
    // A file written to "-" is standard output, checked as the rest.
    QTest::newRow("chart -o -") << QStringList{
        "chart", "--db", db,  "--series", "0",     "--number",   "24",  "--kind",
        "aero",  "-o",   "-", "--flow",   "25000", "--pressure", "1500"};
    QTest::newRow("project import -o -")
        << QStringList{"project", "import", m_schedule, "--db", db, "-o", "-"};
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

void TestCliOutputs::addOutputRows() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("office");
}

void TestCliOutputs::specialTarget_data() {
    addOutputRows();
    QTest::addColumn<QString>("kind");
    for (const Output& o : outputs())
        for (const char* kind : {"null device", "full device", "fifo"})
            QTest::addRow("%s, %s", o.tag, kind) << o.args << o.name << o.office << kind;
}

// A character device or a FIFO as the output is opened and written, never replaced: it is the
// same device or FIFO afterwards, with nothing beside it; the FIFO's reader gets the whole
// output, and a device that takes nothing (a full device) fails the command.
void TestCliOutputs::specialTarget() {
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QFETCH(bool, office);
    QFETCH(QString, kind);
    if (office && !haveOfficeHelper())
        QSKIP("the office helper is not built (LibreOffice's kit is missing)");
    const bool fifo = kind == QLatin1String("fifo");
    const bool full = kind == QLatin1String("full device");
    if (!fifo && ::geteuid() != 0)
        QSKIP("making a device needs root");
    QTemporaryDir dir, received;
    const QString target = dir.filePath(name);
    // The system's null (1, 3) and full (1, 7) devices, made here: never one under /dev.
    const dev_t device = makedev(1, full ? 7 : 3);
    if (fifo)
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
    else
        QVERIFY(::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, device) == 0);
    const QStringList before = listing(dir.path());

    QProcess reader;
    const QString got = received.filePath(QStringLiteral("got"));
    if (fifo) {
        reader.setStandardOutputFile(got);
        reader.start(QStringLiteral("cat"), {target});
        QVERIFY(reader.waitForStarted());
    }
    args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), target);
    const Run r = run(args);
    if (fifo && !reader.waitForFinished(30000)) {
        reader.kill();
        reader.waitForFinished();
    }
    QVERIFY2(r.status == (full ? 1 : 0),
             qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    if (full)
        QVERIFY2(r.err.contains(QStringLiteral("нет места на диске")), qPrintable(r.err));
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(target).constData(), &st) == 0);
    if (fifo) {
        QVERIFY(S_ISFIFO(st.st_mode));
        const QByteArray bytes = contentOf(got);
        QVERIFY2(wholeOutput(bytes, name), qPrintable(QString::number(bytes.size())));
    } else {
        QVERIFY(S_ISCHR(st.st_mode));
        QCOMPARE(st.st_rdev, device);
    }
    QCOMPARE(listing(dir.path()), before);
}

void TestCliOutputs::standardOutput_data() {
    addOutputRows();
    QTest::addColumn<QString>("as");
    for (const Output& o : outputs())
        QTest::addRow("%s, -", o.tag) << o.args << o.name << o.office << QStringLiteral("-");
    // This process's own descriptor by name, as /dev/stdout links to it.
    const Output chart = outputs()[2];
    QTest::addRow("%s, /proc/self/fd/1", chart.tag)
        << chart.args << chart.name << false << QStringLiteral("/proc/self/fd/1");
}

// "-o -" writes the whole output to standard output and nothing else there; its kind is the
// command's own (a datasheet without a name to tell is a PDF).
void TestCliOutputs::standardOutput() {
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QFETCH(bool, office);
    QFETCH(QString, as);
    if (office && !haveOfficeHelper())
        QSKIP("the office helper is not built (LibreOffice's kit is missing)");
    if (args.front() == QLatin1String("datasheet"))
        name = QStringLiteral("sheet.pdf");
    args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), as);
    const QString cwd = QDir::currentPath();
    const QStringList before = listing(cwd);
    const Run r = run(args);
    QVERIFY2(r.status == 0, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(wholeOutput(r.out, name), qPrintable(QString::number(r.out.size())));
    QCOMPARE(listing(cwd), before);
}

void TestCliOutputs::outputIsAnInput_data() {
    QTest::addColumn<QStringList>("args"); // IN: the input (a copy), OUT: the output's name
    QTest::addColumn<QString>("input");    // the input's file name
    QTest::addColumn<QString>("output");   // how the output names it
    QTest::addColumn<bool>("office");
    const QStringList duty{"--flow", "25000", "--pressure", "1500"};
    const QStringList fan{"--series", "0", "--number", "24"};
    QTest::newRow("project datasheets, the project")
        << QStringList{"project", "datasheets", "IN", "--db", demo(), "-o", "OUT"} << "same.vdyproj"
        << "same.vdyproj" << false;
    QTest::newRow("project import, the schedule")
        << QStringList{"project", "import", "IN", "--db", demo(), "-o", "OUT"} << "s.csv"
        << "s.csv" << false;
    QTest::newRow("project import, a hard link to the schedule")
        << QStringList{"project", "import", "IN", "--db", demo(), "-o", "OUT"} << "s.csv"
        << "hard link" << false;
    QTest::newRow("project import, the catalogue by a symbolic link")
        << QStringList{"project", "import", m_schedule, "--db", "IN", "-o", "OUT"} << "vdy.mdb"
        << "symbolic link" << false;
    QTest::newRow("project import, standard output into the schedule")
        << QStringList{"project", "import", "IN", "--db", demo(), "-o", "OUT"} << "s.csv"
        << "-" << false;
    QTest::newRow("project offer, the project")
        << QStringList{"project", "offer", "IN", "-o", "OUT"} << "same.vdyproj"
        << "same.vdyproj" << true;
    QTest::newRow("chart, the catalogue")
        << QStringList{"chart", "--db", "IN", "--kind", "aero", "-o", "OUT"} + fan + duty
        << "vdy.mdb"
        << "vdy.mdb" << false;
    QTest::newRow("datasheet, the catalogue by another path")
        << QStringList{"datasheet", "--db", "IN", "-o", "OUT"} + fan + duty << "vdy.mdb"
        << "other path" << false;
    QTest::newRow("offer, the catalogue")
        << QStringList{"offer", "--db", "IN", "--series", "0", "--number", "20", "-o", "OUT"}
        << "vdy.mdb"
        << "vdy.mdb" << true;
    QTest::newRow("wmf-render, the metafile")
        << QStringList{"wmf-render", "IN", "OUT", "--size", "80x40"} << "box.wmf"
        << "box.wmf" << false;
}

// An output that is one of the command's inputs, under its own name or another (a link, a
// path through another folder, standard output appended to it), is refused before anything is
// written: status 1, the input as it was, nothing new beside it.
void TestCliOutputs::outputIsAnInput() {
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(bool, office);
    if (office && !haveOfficeHelper())
        QSKIP("the office helper is not built (LibreOffice's kit is missing)");
    QTemporaryDir dir;
    const QString in = dir.filePath(input);
    const QString source = input.endsWith(QLatin1String(".vdyproj")) ? m_project
                           : input.endsWith(QLatin1String(".csv"))   ? m_schedule
                           : input.endsWith(QLatin1String(".wmf"))   ? m_wmf
                                                                     : demo();
    QVERIFY(QFile::copy(source, in));
    QString out = in;
    QString stdoutFile;
    if (output == QLatin1String("hard link")) {
        out = dir.filePath(QStringLiteral("link.vdyproj"));
        QVERIFY(::link(QFile::encodeName(in).constData(), QFile::encodeName(out).constData()) == 0);
    } else if (output == QLatin1String("symbolic link")) {
        out = dir.filePath(QStringLiteral("link.vdyproj"));
        QVERIFY(QFile::link(in, out));
    } else if (output == QLatin1String("other path")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        out = dir.filePath(QStringLiteral("sub/../") + input);
    } else if (output == QLatin1String("-")) {
        out = QStringLiteral("-");
        stdoutFile = in;
    }
    const QByteArray original = contentOf(in);
    const QStringList before = listing(dir.path());
    args.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), in);
    args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), out);
    const Run r = run(args, stdoutFile);
    QVERIFY2(r.status == 1, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
    QVERIFY2(r.err.contains(QStringLiteral("входной файл")), qPrintable(r.err));
    QVERIFY(contentOf(in) == original);
    QCOMPARE(listing(dir.path()), before);
}

void TestCliOutputs::writeModes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode"); // a vdy::WriteMode
    const int replace = int(vdy::WriteMode::Replace);
    const int inPlace = int(vdy::WriteMode::InPlace);
    const int descriptor = int(vdy::WriteMode::Descriptor);
    QTest::newRow("-") << QStringLiteral("-") << descriptor;
    QTest::newRow("/dev/stdout") << QStringLiteral("/dev/stdout") << descriptor;
    QTest::newRow("/dev/fd/1") << QStringLiteral("/dev/fd/1") << descriptor;
    QTest::newRow("/proc/self/fd/2") << QStringLiteral("/proc/self/fd/2") << descriptor;
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << inPlace;
    QTest::newRow("a file") << m_schedule << replace;
    QTest::newRow("a new name") << m_tmp.filePath(QStringLiteral("new.pdf")) << replace;
    QTest::newRow("a new name in a missing folder")
        << m_tmp.filePath(QStringLiteral("none/new.pdf")) << replace;
    QTest::newRow("./-") << QStringLiteral("./-") << replace;
}

// How a name is written, decided without writing anything: the names of this process's
// descriptors are written through them, a device in place, anything else replaced.
void TestCliOutputs::writeModes() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    if (path.startsWith(QLatin1String("/dev/")) && !QFileInfo::exists(path))
        QSKIP("no such name on this system");
    QCOMPARE(int(vdy::writeModeOf(path)), mode);
}

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "tst_outputs.moc"
