// The two programs behind vdy-cli: the data commands run in a process that never loads the
// Gui library, the drawing ones are handed over to vdy-cli-draw beside it. And a catalogue is
// opened with only what the command reads: pictures that cannot be read do not stop a listing
// or a selection.
#include "db/schema.h"
#include "tests/support/catalogue.h"

#include <QtTest>

namespace {

const QString kCli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
const QString kDemo = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");

// The demo catalogue's password, from the settings beside the program.
QString demoPassword() {
    return QSettings(QStringLiteral(VDY_BIN_DIR "/vdy.ini"), QSettings::IniFormat)
        .value(QStringLiteral("Database/Password"))
        .toString();
}

struct Result {
    int status = -1;
    QByteArray out, err;
};

Result run(const QString& program, const QStringList& args, const QStringList& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    p.setProcessEnvironment(e);
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The libraries the dynamic loader loaded for a run (its LD_DEBUG=files report).
QStringList loadedLibraries(const QByteArray& err) {
    QStringList out;
    for (const QByteArray& line : err.split('\n')) {
        const qsizetype at = line.indexOf("file=");
        if (at >= 0)
            out << QString::fromUtf8(line.mid(at + 5).split(' ').front());
    }
    return out;
}

bool mentionsGui(const QStringList& libraries) {
    for (const QString& l : libraries)
        if (l.contains(QLatin1String("libQt6Gui")) || l.contains(QLatin1String("libQt6Widgets")))
            return true;
    return false;
}

// A picture large enough to be kept on a page of its own, and easy to find in the file.
QByteArray bigPicture() {
    return QByteArray(3000, '\xA5');
}

// The demo-like catalogue: one series of `rows` fans whose pictures are `picture`.
QByteArray catalogueWithPictures(const QByteArray& picture, int rows = 20) {
    return fixtures::catalogueOf(QString(), [&](const db::TableSchema& s, jet::TableData& t) {
        if (s.name == db::calcTable().name)
            return;
        if (s.name != db::seriesTable(0)) {
            t = fixtures::tableFor(s, {});
            return;
        }
        for (int r = 1; r <= rows; ++r)
            fixtures::addRow(t, [&](const QString& c) -> std::optional<jet::Value> {
                if (c == QLatin1String("Graf") || c == QLatin1String("Graf_Power"))
                    return picture;
                if (c == QStringLiteral("№"))
                    return int32_t(r);
                if (c == QLatin1String("Name"))
                    return QStringLiteral("ГЕЛА-%1").arg(r);
                return std::nullopt;
            });
    });
}

// Breaks every page that holds a picture: its row table is overwritten, so the reader
// refuses the page. Returns the number of pages broken.
int breakPicturePages(QByteArray& file) {
    constexpr int kPage = 4096;
    const QByteArray mark = bigPicture().left(64);
    int broken = 0;
    for (qsizetype page = 0; page + kPage <= file.size(); page += kPage) {
        if (!file.mid(page, kPage).contains(mark))
            continue;
        for (qsizetype i = page + 12; i < page + 64; ++i)
            file[i] = '\xFF';
        ++broken;
    }
    return broken;
}

} // namespace

class TestCliPrograms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dataCommandsWithoutGui_data();
    void dataCommandsWithoutGui();
    void drawingHandedOver();
    void drawingProgramMissing();
    void unreadablePictures_data();
    void unreadablePictures();

private:
    QTemporaryDir m_tmp;
};

void TestCliPrograms::initTestCase() {
    QVERIFY(m_tmp.isValid());
    if (!QFile::exists(kDemo))
        QSKIP("the demo catalogue is not built");
    QFile schedule(m_tmp.filePath(QStringLiteral("schedule.csv")));
    QVERIFY(schedule.open(QIODevice::WriteOnly));
    schedule.write("tag;flow;pressure\nП1;25000;1700\nП2;20000;800\n");
}

void TestCliPrograms::dataCommandsWithoutGui_data() {
    QTest::addColumn<QStringList>("args");
    const QString project = m_tmp.filePath(QStringLiteral("job.vdyproj"));
    const QString password = demoPassword();
    QTest::newRow("db-info") << QStringList{"db-info", kDemo, "--password", password};
    QTest::newRow("db-dump") << QStringList{"db-dump", kDemo, db::seriesTable(0), "--password",
                                            password};
    QTest::newRow("list") << QStringList{"list", "--db", kDemo, "--series", "0"};
    QTest::newRow("select") << QStringList{"select", "--db",  kDemo,        "--series", "0",
                                           "--flow", "25000", "--pressure", "1700"};
    QTest::newRow("explain") << QStringList{"explain", "--db",  kDemo,        "--series", "0",
                                            "--flow",  "90000", "--pressure", "1700"};
    QTest::newRow("analogs") << QStringList{"analogs", "--db", kDemo};
    QTest::newRow("project import") << QStringList{
        "project", "import", m_tmp.filePath(QStringLiteral("schedule.csv")), "--db", kDemo,
        "-o",      project};
    QTest::newRow("project show") << QStringList{"project", "show", project};
}

void TestCliPrograms::dataCommandsWithoutGui() {
    QFETCH(QStringList, args);
    const Result r = run(kCli, args, {QStringLiteral("LD_DEBUG=files")});
    QVERIFY2(r.status == 0, r.err.right(2000).constData());
    const QStringList libraries = loadedLibraries(r.err);
    QVERIFY2(std::any_of(libraries.begin(), libraries.end(),
                         [](const QString& l) { return l.contains(QLatin1String("libQt6Core")); }),
             "the loader's report was not read");
    QVERIFY2(!mentionsGui(libraries), qPrintable(libraries.join(u' ')));
}

// A drawing command is made by the drawing program, which loads the Gui library; the caller
// sees one vdy-cli with its status and messages.
void TestCliPrograms::drawingHandedOver() {
    const QString png = m_tmp.filePath(QStringLiteral("chart.png"));
    const Result r = run(kCli,
                         {"chart", "--db", kDemo, "--series", "0", "--number", "1", "--flow",
                          "25000", "--pressure", "1700", "--kind", "aero", "-o", png},
                         {QStringLiteral("LD_DEBUG=files")});
    QVERIFY2(r.status == 0, r.err.right(2000).constData());
    QVERIFY(mentionsGui(loadedLibraries(r.err)));
    QImage image(png);
    QVERIFY(!image.isNull());

    const Result bad = run(kCli, {"chart", "--db", kDemo, "--kind", "sideways", "-o", png});
    QCOMPARE(bad.status, 2);
    QVERIFY2(bad.err.contains("vdy-cli: --kind takes"), bad.err.constData());
}

// Without the drawing program beside it, vdy-cli says what is missing and fails; its data
// commands still work.
void TestCliPrograms::drawingProgramMissing() {
    const QString folder = m_tmp.filePath(QStringLiteral("alone"));
    QVERIFY(QDir().mkpath(folder));
    const QString cli = folder + QStringLiteral("/vdy-cli");
    QVERIFY(QFile::copy(kCli, cli));
    QVERIFY(
        QFile::copy(QStringLiteral(VDY_BIN_DIR "/vdy.ini"), folder + QStringLiteral("/vdy.ini")));
    const Result r = run(cli, {"wmf-info", m_tmp.filePath(QStringLiteral("none.wmf"))});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("cannot start " + cli.toUtf8() + "-draw"), r.err.constData());
    QCOMPARE(run(cli, {"db-info", kDemo, "--password", demoPassword()}).status, 0);
}

void TestCliPrograms::unreadablePictures_data() {
    QTest::addColumn<bool>("damagedPages");
    QTest::newRow("pictures that are not pictures") << false;
    QTest::newRow("damaged picture pages") << true;
}

// A listing and a selection never read a picture, so pictures that cannot be read change
// nothing for them; the rows are those of the intact catalogue.
void TestCliPrograms::unreadablePictures() {
    QFETCH(bool, damagedPages);
    const QString intact = m_tmp.filePath(QStringLiteral("intact.mdb"));
    const QString bad = m_tmp.filePath(QStringLiteral("bad.mdb"));
    QVERIFY(fixtures::writeFile(intact, catalogueWithPictures(bigPicture())));
    QByteArray file = catalogueWithPictures(damagedPages ? bigPicture() : QByteArray("garbage"));
    if (damagedPages) {
        QVERIFY(breakPicturePages(file) > 0);
    }
    QVERIFY(fixtures::writeFile(bad, file));
    if (damagedPages) {
        // The damage is real: whatever reads the pictures fails.
        const Result dump = run(kCli, {"db-dump", bad, db::seriesTable(0)});
        QCOMPARE(dump.status, 1);
    }
    for (const QStringList& args :
         {QStringList{"list", "--series", "0"},
          QStringList{"select", "--series", "0", "--flow", "25000", "--pressure", "1700"}}) {
        const Result good = run(kCli, args + QStringList{"--db", intact});
        const Result r = run(kCli, args + QStringList{"--db", bad});
        QVERIFY2(good.status == 0, good.err.constData());
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(r.out, good.out);
    }
    // The chart says what it said when the whole table was read first: a picture that is not
    // a picture is left out of the chart; a damaged page of the file is a failure, and no
    // image is written.
    const QString png = m_tmp.filePath(damagedPages ? QStringLiteral("damaged.png")
                                                    : QStringLiteral("garbage.png"));
    const Result chart =
        run(kCli, {"chart", "--db", bad, "--series", "0", "--number", "1", "--flow", "25000",
                   "--pressure", "1700", "--kind", "aero", "-o", png});
    if (damagedPages) {
        QCOMPARE(chart.status, 1);
        QVERIFY2(chart.err.contains("vdy-cli: damaged Jet file: "), chart.err.constData());
        QVERIFY(!QFile::exists(png));
    } else {
        QCOMPARE(chart.status, 0);
        QVERIFY2(!chart.err.contains("vdy-cli:"), chart.err.constData());
        QVERIFY(!QImage(png).isNull());
    }
}

QTEST_GUILESS_MAIN(TestCliPrograms)
#include "tst_programs.moc"
