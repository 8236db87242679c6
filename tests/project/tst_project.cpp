// Projects: schedules in every encoding, separator, decimal mark and header language read and
// selected in this process on the demo catalogue, each line's fan the one vdy-cli select gives
// for the same point; the project file's round trip and what it refuses; the save that keeps
// an earlier file on a full or read-only disk; the datasheets PDF read back with poppler; the
// command line's statuses; the window's actions, its export and its refusals without an office.
// (Workbook schedules and the project's offer through a real office: tests/export.)
#include "base/codepages.h"
#include "db/dm.h"
#include "db/series.h"
#include "platform/settings.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "project/csvtext.h"
#include "project/project.h"
#include "project/projectactions.h"
#include "project/projectwindow.h"
#include "project/schedule.h"
#include "project/selector.h"
#include "project/sheets.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"
#include "selection/resultview.h"
#include "tests/support/catalogue.h"
#include "tests/support/smalldisk.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace project;

namespace {

// Checks the project feature end to end against the demo build in VDY_BIN_DIR. schedule() builds
// schedules in memory from kPoints; readSchedule reads them and importSchedule selects fans on the
// shared catalogue m_dm. Each fan is compared with the vdy-cli select answer that initTestCase
// stores in m_expected before any case runs. Other cases run vdy-cli through vdyCli to check exit
// statuses and stderr, and drive TfmProject and the main window with message and file dialogs
// answered by lambdas. Cases that need the demo build skip while m_dm is null; missing tools, root
// or an office skip theirs too.
const QString kBin = QStringLiteral(VDY_BIN_DIR);

// The same catalogue path goes to the in-process selection and to every vdy-cli call, so both
// sides select from one file.
QString demo() {
    return kBin + QStringLiteral("/vdy.mdb");
}

// All three must exist: the catalogue, the library beside it and an executable vdy-cli. When any
// is missing, initTestCase returns early and m_dm stays null, which is what most cases test before
// skipping.
bool demoBuilt() {
    return QFileInfo::exists(demo()) && QFileInfo::exists(kBin + QStringLiteral("/libzrvdll.so")) &&
           QFileInfo(kBin + QStringLiteral("/vdy-cli")).isExecutable();
}

// Outcome of one vdy-cli run; a default-constructed Run (status -1, empty output) stands for a run
// that did not finish in time.
struct Run {
    int status = -1;
    QByteArray out;
    QString err;
};

// Runs vdy-cli with the given arguments and waits up to 120 s. Standard output stays as raw bytes
// because callers parse JSON or compare CSV bytes; standard error is decoded as UTF-8 for the
// message checks.
Run vdyCli(const QStringList& args) {
    QProcess p;
    p.start(kBin + QStringLiteral("/vdy-cli"), args);
    if (!p.waitForFinished(120000))
        return {};
    // The exit code counts only for a normal exit; a crash gives -1, so it can never pass for the
    // statuses 0, 1 or 2 the cases expect.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromUtf8(p.readAllStandardError())};
}

// The points of the schedules: each series, a point whose efficiency order puts a reserve row
// first, one that only the deviation pass meets, and one no fan meets.
struct Point {
    // Written as the schedule's position column and compared with each imported Position's tag.
    const char* tag;
    const char* flow; // with a decimal point
    const char* pressure;
    // An index for db::seriesAt; schedule() writes either that series' name or its index.
    int series;
    int quantity;
};
// The order matters: m_expected is filled in this order, initTestCase requires entry 3 to be a
// reserve and entry 4 to have no fan, and the other cases index positions by it.
constexpr Point kPoints[] = {
    {"ДУ-1", "12000.5", "800", 0, 2}, {"ДУ-2", "10000", "600", 1, 1},
    {"ДУ-3", "20000", "900", 2, 4},   {"ДУ-4", "40000", "2500", 0, 1},
    {"ДУ-5", "90000", "3500", 0, 1},
};
constexpr int kCriterion = 1; // efficiency: reserve rows may come first in the grid
// Passed both to vdy-cli --deviation and to demoSettings, so the process and the library select
// under the same deviation.
constexpr int kDeviation = 20;

// One fan expected for a point, taken from vdy-cli select's JSON.
struct Expected {
    QString name; // empty: no fan
    // True when the name came from a row whose Reserv is 1, that is, no ordinary row was offered.
    bool reserve = false;
};

// What vdy-cli select gives: the first row of the first pass, else the first reserve row.
Expected selectFan(const Point& p) {
    // Same catalogue, criterion and deviation as demoSettings, with JSON output so the rows can be
    // read by field name.
    const Run r =
        vdyCli({"select", "--db", demo(), "--series", QString::number(p.series), "--flow",
                QString::fromLatin1(p.flow), "--pressure", QString::fromLatin1(p.pressure),
                "--criterion", QString::number(kCriterion), "--deviation",
                QString::number(kDeviation), "--format", "json"});
    // A failed run is returned as a name starting with "vdy-cli", which initTestCase looks for to
    // fail with the CLI's own error text.
    if (r.status != 0)
        return {QStringLiteral("vdy-cli select failed: ") + r.err, false};
    // Output that is not a JSON array parses as an empty array, which leads to the empty Expected
    // below.
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    // Two passes over the same rows: first those with Reserv 0, then those with Reserv 1. For rows
    // [reserve R, ordinary A] this returns A, though R is listed first.
    for (int reserv = 0; reserv < 2; ++reserv)
        for (const auto& v : rows)
            if (v[QStringLiteral("Reserv")].toInt() == reserv)
                return {v[QStringLiteral("Name")].toString(), reserv == 1};
    // No row at all: the empty name that means no fan.
    return {};
}

enum class Encoding { Utf8, Utf8Bom, Cp1251 };

// One variant of the schedule text; each importSchedule_data row picks one combination.
struct Format {
    Encoding encoding;
    QChar separator;
    QChar decimal;
    // Chooses the English header words instead of the Russian ones.
    bool english;
    // Writes the series' numeric index instead of its name in the series column.
    bool seriesByIndex;
};

// CSV quoting as far as these schedules need it. A cell is quoted only when it holds the separator
// or a double quote, and inner quotes are doubled: with ';', a"b becomes "a""b". With ',', the
// heading "Расход воздуха, м3/ч" and the flow 12000,5 are quoted too.
QString cell(const QString& s, QChar sep) {
    if (!s.contains(sep) && !s.contains(u'"'))
        return s;
    QString q = s;
    q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// A schedule of the points; bad lines (already written in the format) go after the second.
QByteArray schedule(const Format& f, const QStringList& badLines = {}) {
    // The Russian pressure heading carries a remark in parentheses, and several headings hold
    // commas; the import has to read these as written.
    const QStringList header =
        f.english ? QStringList{"Tag", "Flow, m3/h", "Pressure, Pa", "Series", "Quantity", "Note"}
                  : QStringList{"Позиция", "Расход воздуха, м3/ч", "Давление, Па (при 20°С)",
                                "Серия",   "Количество",           "Примечание"};
    QStringList lines;
    // Quotes every cell for the current separator and joins them into one line.
    auto join = [&](const QStringList& cells) {
        QStringList out;
        for (const QString& c : cells)
            out << cell(c, f.separator);
        return out.join(f.separator);
    };
    lines << join(header);
    // Counts the points; the note "этаж n" uses it and importSchedule checks it as i + 1.
    int n = 0;
    for (const Point& p : kPoints) {
        // Dereferenced without a check, so each kPoints series must be a valid index for
        // db::seriesAt.
        const db::SeriesInfo* s = db::seriesAt(p.series);
        // The flow's decimal point becomes f.decimal, so 12000.5 is written as 12000,5 in the
        // comma-decimal variants.
        lines << join(
            {QString::fromUtf8(p.tag), QString::fromLatin1(p.flow).replace(u'.', f.decimal),
             QString::fromLatin1(p.pressure), f.seriesByIndex ? QString::number(s->index) : s->name,
             QString::number(p.quantity), QStringLiteral("этаж %1").arg(++n)});
        if (n == 2)
            lines << badLines;
    }
    // CRLF line ends, including after the last line.
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    switch (f.encoding) {
    case Encoding::Utf8:
        return text.toUtf8();
    // The UTF-8 BOM bytes go before the text; readSchedule still reports plain "UTF-8" for such a
    // file.
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case Encoding::Cp1251:
        // The only code-page variant, made with the project's own conversion.
        return vdy::toCp1251(text);
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

// The catalogue password from the system settings looked up beside the program in kBin; an empty
// string when it is not set.
QString password() {
    return platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), kBin)
        .value_or(QString());
}

// Import settings that match the vdy-cli select calls: same criterion, same deviation, library
// from kBin.
ImportSettings demoSettings() {
    ImportSettings s;
    s.criterion = kCriterion;
    s.deviation = kDeviation;
    s.libraryFolder = kBin;
    // The identification code comes from the same settings as the password, as Latin-1 bytes;
    // empty when not set.
    s.code = platform::systemSetting(QStringLiteral("Selection"),
                                     QStringLiteral("IdentificationCode"), kBin)
                 .value_or(QString())
                 .toLatin1();
    return s;
}

// Empty when the tool is not on PATH; the PDF and office cases skip on that.
QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Extracts one page (-f and -l equal) with layout kept, written to standard output by "-".
// simplified() collapses runs of whitespace, so contains() checks don't depend on column spacing.
QString pdfPageText(const QString& pdf, int page) {
    QProcess p;
    p.start(tool("pdftotext"),
            {"-f", QString::number(page), "-l", QString::number(page), "-layout", pdf, "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// Reads the page count from pdfinfo's "Pages:" line; -1 when the tool fails or prints no such
// line.
int pdfPages(const QString& pdf) {
    QProcess p;
    p.start(tool("pdfinfo"), {pdf});
    p.waitForFinished(60000);
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A project with every field set, one position without a fan.
Project sampleProject() {
    // Every optional field set so the JSON round trip covers them all; the values are compared
    // only with themselves, never with a real file.
    Project p;
    p.catalogue.fileName = QStringLiteral("vdy.mdb");
    p.catalogue.size = 1007616;
    p.catalogue.modified = QDateTime(QDate(2026, 12, 1), QTime(10, 30, 5), Qt::UTC);
    // A 64-character hash; otherCatalogue uses a different 64-character value to make the
    // catalogues differ.
    p.catalogue.sha256 = QByteArray(64, 'a');
    p.criterion = 2;
    p.deviation = 15;
    Position a;
    // The embedded quotes check that the file escapes and restores them.
    a.tag = QStringLiteral("ДУ-1 \"кровля\"");
    a.flow = 12000.5;
    a.pressure = 800;
    a.series = 1;
    a.criterion = 2;
    a.deviation = 15;
    a.quantity = 3;
    // The line break in the note must survive the JSON file and CSV export.
    a.note = QStringLiteral("секция А\nвторая строка");
    // With execution 600 the unit price is cost600: 110500 per fan, 3 × 110500 = 331500 in total,
    // the figures fileRoundTrip and offerLinesAndPrices expect.
    a.execution = kExecution600;
    ChosenFan f;
    f.number = 12;
    f.num = QStringLiteral("56");
    f.name = QStringLiteral("ГЕНО-056-5,5/1450-П");
    f.power = 5.5;
    f.rate = 1450;
    f.driveType = QStringLiteral("M5.5-4");
    f.efficiency = 62.1;
    f.noise = 109;
    // A reserve fan, so the flag's round trip is covered.
    f.reserve = true;
    f.cost400 = 92200;
    f.cost600 = 110500;
    a.fan = f;
    // The second position has no fan, only a reason, so loading keeps positions without a fan.
    Position b;
    b.tag = QStringLiteral("ДУ-2");
    b.flow = 3000;
    b.pressure = 400;
    b.reason = QStringLiteral("42 - нет подходящего вентиллятора");
    p.positions = {a, b};
    return p;
}

} // namespace

// QtTest runs the private slots in the order they are declared; initTestCase comes first and fills
// m_expected and m_dm for the rest.
class TestProject : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void importSchedule_data();
    void importSchedule();
    void scheduleRefused_data();
    void scheduleRefused();
    void scheduleUnits_data();
    void scheduleUnits();
    void importCancelled();
    void fileRoundTrip();
    void fileRefused_data();
    void fileRefused();
    void otherCatalogue();
    void offerLinesAndPrices();
    void saveKeepsEarlierFile_data();
    void saveKeepsEarlierFile();
    void datasheets();
    void commandLine();
    void csvRoundTrip();
    void csvInOffice();
    void specialFilesBounded_data();
    void specialFilesBounded();
    void window();
    void windowImport();
    void windowOfferAndExport();

private:
    // One entry per kPoints point, in the same order; empty when the demo build is missing.
    std::vector<Expected> m_expected;
    // The demo catalogue opened once and shared by the in-process imports and the windows; null
    // means the demo cases skip.
    std::unique_ptr<db::TDM> m_dm;
    // Holds the files of the cases that don't make their own folder; removed with the test object.
    QTemporaryDir m_tmp;
};

// Asks vdy-cli for every point first, so later cases compare against the command line rather than
// against fixed fan names.
void TestProject::initTestCase() {
    QVERIFY(m_tmp.isValid());
    // Leaving m_dm null is how the later cases learn to skip.
    if (!demoBuilt())
        return; // the cases on the demo catalogue skip with a message
    for (const Point& p : kPoints)
        m_expected.push_back(selectFan(p));
    // A failed CLI run shows as a name starting with "vdy-cli"; its error text becomes the failure
    // message.
    for (const Expected& e : m_expected)
        QVERIFY2(!e.name.startsWith(QStringLiteral("vdy-cli")), qPrintable(e.name));
    // The points are chosen to show each rule: a reserve chosen, and no fan at all.
    QVERIFY(m_expected[3].reserve && !m_expected[3].name.isEmpty());
    // ДУ-5's point is beyond every fan, so the no-fan path is exercised.
    QVERIFY(m_expected[4].name.isEmpty());
    // Opened with the password from the settings, as the application would open it.
    m_dm = fixtures::openCatalogue(demo(), password());
    m_dm->setDataBaseFile(demo()); // as start-up leaves it, for the project window
    m_dm->setProgramDir(kBin);     // the library and vdy.ini beside the program
}

// One row per schedule variant, plus a row with bad lines and the (line, column) each one is
// reported at.
void TestProject::importSchedule_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QList<QPoint>>("problems"); // (line, column)

    const QList<QPoint> none;
    // The expected encoding is the name readSchedule reports, and the separator is compared as
    // text.
    QTest::newRow("UTF-8, semicolon, decimal comma, Russian header")
        << schedule({Encoding::Utf8, u';', u',', false, false}) << "UTF-8"
        << ";" << none;
    // BOM, tab separator and English header together; the series is written by index.
    QTest::newRow("UTF-8 with BOM, tab, decimal point, English header")
        << schedule({Encoding::Utf8Bom, u'\t', u'.', true, true}) << "UTF-8"
        << "\t" << none;
    QTest::newRow("Windows-1251, semicolon, decimal point, series by index")
        << schedule({Encoding::Cp1251, u';', u'.', false, true}) << "Windows-1251"
        << ";" << none;
    // Comma separator with a comma decimal mark, so cell() quotes each flow.
    QTest::newRow("UTF-8, comma, quoted decimal comma, English header")
        << schedule({Encoding::Utf8, u',', u',', true, false}) << "UTF-8"
        << "," << none;
    // Comma separator and the Russian headings that hold commas, so the headings arrive quoted.
    QTest::newRow("Windows-1251, comma, decimal point, Russian header with commas in it")
        << schedule({Encoding::Cp1251, u',', u'.', false, false}) << "Windows-1251"
        << "," << none;
    // Header on line 1, two good lines, then the bad ones on lines 4 to 9.
    QTest::newRow("bad lines skipped, the rest imported")
        << schedule({Encoding::Utf8, u';', u',', false, false},
                    {"ДУ-X;12a00;800;ГЕЛА;1;", "ДУ-Y;5000;;ГЕЛА;1;", "ДУ-Z;1000000000;800;;1;",
                     "ДУ-W;5000;-3;;1;", "ДУ-V;5000;300;ГЕЛА-2;1;", "ДУ-U;5000;300;;0;",
                     "ДУ-T;0;800;;1;", "ДУ-S;5000;0,0;;1;", "ДУ-R;0,0001;800;;1;",
                     "ДУ-Q;5000;300;;2000000;", "ДУ-P;13 5;800;;1;"})
        << "UTF-8"
        << ";" << QList<QPoint>{{4, 2},  {5, 3},  {6, 2},  {7, 3},  {8, 4}, {9, 5},
                                {10, 2}, {11, 3}, {12, 2}, {13, 5}, {14, 2}};
}

void TestProject::importSchedule() {
    // Also reached when initTestCase returned early, since m_dm stays null then.
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QString, separator);
    QFETCH(QList<QPoint>, problems);

    const Schedule s = readSchedule(bytes, 2);
    QCOMPARE(s.encoding, encoding);
    QCOMPARE(QString(s.separator), separator);
    // QPoint's x holds the line and its y the column, so the list compares directly with the data
    // column.
    QList<QPoint> found;
    for (const ScheduleProblem& p : s.problems)
        found << QPoint(p.line, p.column);
    QCOMPARE(found, problems);
    // The messages are checked only for the row with bad lines; the others must report no problem
    // at all.
    if (!problems.isEmpty()) {
        // text() puts "строка N, столбец M: " before the message, which itself starts with the
        // column heading as written in the file.
        QCOMPARE(s.problems[0].text(), QStringLiteral("строка 4, столбец 2: Расход воздуха, м3/ч: "
                                                      "'12a00' не является числом"));
        QCOMPARE(s.problems[1].message, QStringLiteral("Давление, Па (при 20°С): введите число"));
        QCOMPARE(s.problems[2].message, QStringLiteral("Расход воздуха, м3/ч: не больше 1000000"));
        QCOMPARE(s.problems[3].message,
                 QStringLiteral("Давление, Па (при 20°С): число не может быть отрицательным"));
        // Zero is a bad line, as vdy-cli and the service refuse it, not a position "не
        // подобран".
        QCOMPARE(s.problems[6].message,
                 QStringLiteral("Расход воздуха, м3/ч: число должно быть больше нуля"));
        QCOMPARE(s.problems[7].message,
                 QStringLiteral("Давление, Па (при 20°С): число должно быть больше нуля"));
        QCOMPARE(s.problems[8].message,
                 QStringLiteral("Расход воздуха, м3/ч: число должно быть не меньше 0,001"));
        // The quantity 2000000 is checked only for the upper bound named in its message.
        QVERIFY2(s.problems[9].message.contains(QStringLiteral("до 1000000")),
                 qPrintable(s.problems[9].message));
        QCOMPARE(s.problems[10].message,
                 QStringLiteral("Расход воздуха, м3/ч: '13 5' не является числом"));
    }

    // The progress callback must run once per selected position, with done counting 1, 2, … up to
    // total; bad lines are not counted in total.
    int progressCalls = 0;
    ImportControl control;
    control.progress = [&](int done, int total) {
        ++progressCalls;
        QCOMPARE(total, int(std::size(kPoints)));
        QCOMPARE(done, progressCalls);
    };
    // Runs the selection in process on the demo catalogue; the result must match vdy-cli for each
    // point.
    const ImportResult r = project::importSchedule(*m_dm, s, demoSettings(), control);
    QVERIFY(!r.cancelled);
    QCOMPARE(progressCalls, int(std::size(kPoints)));
    QCOMPARE(r.positions.size(), std::size(kPoints));
    // Only ДУ-5 finds no fan.
    QCOMPARE(r.notSelected, 1);
    for (size_t i = 0; i < std::size(kPoints); ++i) {
        const Point& p = kPoints[i];
        const Position& pos = r.positions[i];
        QCOMPARE(pos.tag, QString::fromUtf8(p.tag));
        // The flow is compared as a number, so the decimal mark of the variant makes no
        // difference.
        QCOMPARE(pos.flow, QString::fromLatin1(p.flow).toDouble());
        QCOMPARE(pos.series, p.series);
        QCOMPARE(pos.quantity, p.quantity);
        QCOMPARE(pos.note, QStringLiteral("этаж %1").arg(i + 1));
        QCOMPARE(pos.criterion, kCriterion);
        QCOMPARE(pos.deviation, std::optional<int>(kDeviation));
        const Expected& e = m_expected[i];
        // The fan name must equal vdy-cli's choice, including the reserve chosen for ДУ-4.
        QCOMPARE(pos.fan ? pos.fan->name : QString(), e.name);
        if (pos.fan) {
            QCOMPARE(pos.fan->reserve, e.reserve);
            QVERIFY(pos.reason.isEmpty());
            // Checks that the import takes the price from the catalogue.
            QVERIFY2(pos.fan->cost400 && *pos.fan->cost400 > 0, "the catalogue's price");
        } else {
            QVERIFY2(!pos.reason.isEmpty(), "a position without a fan says why");
        }
    }
}

void TestProject::scheduleRefused_data() {
    // Each row is bytes readSchedule must refuse and a fragment its ProjectError message must
    // contain.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fragment");
    const QString text = QStringLiteral("Позиция;Расход;Давление\nДУ-1;25000;1700\n");
    // The QString's UTF-16 code units copied as raw bytes in host byte order, with no BOM.
    QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QTest::newRow("UTF-16") << utf16 << "неизвестная кодировка";
    // 0x98 is the one byte Windows-1251 leaves unassigned, and it is not UTF-8 either.
    QTest::newRow("neither UTF-8 nor Windows-1251")
        << QByteArray("tag;flow;pressure\n\x98\x98;1;2\n") << "ни UTF-8, ни Windows-1251";
    // Rows of data with no heading line at all.
    QTest::newRow("no header") << QByteArray("ДУ-1;25000;1700\nДУ-2;1000;300\n") << "нет заголовка";
    QTest::newRow("no pressure column")
        << QByteArray("tag;flow;note\nДУ-1;25000;x\n") << "строка 1: нет заголовка";
    // Only blank lines.
    QTest::newRow("empty") << QByteArray("\n\n") << "нет строк";
    QTest::newRow("header below 30 lines")
        << QByteArray(30, '\n').replace("\n", "заголовок\n") + "tag;flow;pressure\nДУ-1;1;2\n"
        << "строка 1: нет заголовка со столбцами расхода и давления в первых 30";
    // A unit the import does not know is refused with the heading, never read as m³/h or Pa.
    const auto unit = [](const char* heading, int column, const char* unknown) {
        // Builds a three-column schedule with the given heading in the flow (2) or pressure (3)
        // column. For "bar" the expected text is "строка 1, столбец 3: заголовок «Давление, бар»:
        // неизвестная единица «бар»".
        return std::pair{QByteArray("Поз.;") + (column == 2 ? heading : "Расход") + ';' +
                             (column == 3 ? heading : "Давление") + "\nДУ-1;25000;1700\n",
                         QStringLiteral("строка 1, столбец %1: заголовок «%2»: %3")
                             .arg(column)
                             .arg(QString::fromUtf8(heading), QString::fromUtf8(unknown))};
    };
    // Each tuple: row name, heading, column it goes in, and the reason expected in the message.
    for (const auto& [name, heading, column, why] :
         {std::tuple{"m³/min", "Расход, м3/мин", 2, "неизвестная единица «м3/мин»"},
          std::tuple{"thousands of m³/h", "Расход, тыс. м3/ч", 2,
                     "неизвестная единица «тыс. м3/ч»"},
          std::tuple{"l/h", "L (л/ч)", 2, "неизвестная единица «л/ч»"},
          std::tuple{"bar", "Давление, бар", 3, "неизвестная единица «бар»"},
          std::tuple{"kgf/m²", "Напор, кгс/м2", 3, "неизвестная единица «кгс/м2»"},
          std::tuple{"two units", "P, кПа (Па)", 3, "две единицы, «кПа» и «Па»"},
          std::tuple{"a pressure unit for the flow", "Расход, Па", 2,
                     "неизвестная единица «Па»"}}) {
        // Splits the pair into the two data columns.
        const auto [bytes, fragment] = unit(heading, column, why);
        QTest::newRow(name) << bytes << fragment;
    }
}

// readSchedule must throw ProjectError; any other exception escapes the case and fails it.
void TestProject::scheduleRefused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fragment);
    try {
        readSchedule(bytes, 0);
        // Reached only when the schedule was read without an exception.
        QFAIL("the schedule was taken");
    } catch (const ProjectError& e) {
        QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
    }
}

// The same three positions written with every heading word and unit the import reads, each
// read and selected as the schedule typed in m³/h and Pa.
void TestProject::scheduleUnits_data() {
    // A UTF-8 schedule of the same three positions with one of the supported headings and units.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("waterColumn"); // the pressures are 50, 120, 30 mm w.c.
    // The description unitsText must give for the file.
    QTest::addColumn<QString>("units");
    // header;flows;pressures, with the same tags, quantities, executions and notes each time.
    const auto table = [](const QString& header, const QStringList& flows,
                          const QStringList& pressures, const QString& above = {},
                          const QStringList& quantities = {"1", "2", "1"},
                          const QStringList& executions = {"400", "600", ""}) {
        // Lines above the header, such as a title block, go first; the import has to find the
        // header beneath them.
        QString text = above + header + QStringLiteral("\r\n");
        const QStringList tags = {"ДУ-1", "ДУ-2", "ДУ-3"};
        const QStringList notes = {"секция А", "кровля", ""};
        // Columns in the order tag, flow, pressure, quantity, execution, note, the same order as
        // the typed reference.
        for (int i = 0; i < 3; ++i)
            text +=
                QStringList{tags[i], flows[i], pressures[i], quantities[i], executions[i], notes[i]}
                    .join(u';') +
                QStringLiteral("\r\n");
        return text.toUtf8();
    };
    // The last three headings shared by the Russian rows.
    const QString rest = QStringLiteral(";Количество;Исполнение;Примечание");
    // The reference values in m³/h and Pa.
    const QStringList m3h = {"13500", "25200", "7200"}, pa = {"500", "1200", "300"};
    // The same flows in l/s (13500 / 3.6 = 3750) and m³/s (13500 / 3600 = 3,75).
    const QStringList ls = {"3750", "7000", "2000"}, m3s = {"3,75", "7", "2"};
    // The pressures in kPa (500 Pa = 0,5) and daPa (500 / 10 = 50); the 0.3 with a point puts both
    // decimal marks in one column. The mm w.c. row reuses the daPa numbers, so its pressures
    // differ.
    const QStringList kpa = {"0,5", "1,2", "0.3"}, dapa = {"50", "120", "30"};
    const QString defaults = QStringLiteral("расход — м³/ч (по умолчанию), давление — Па (по "
                                            "умолчанию)");
    // With no unit in the headings, m³/h and Pa are taken and the text says they are defaults.
    QTest::newRow("no units named")
        << table("Позиция;Расход;Давление" + rest, m3h, pa) << false << defaults;
    QTest::newRow("л/с, Па; Поз.") << table("Поз.;Расход, л/с;Давление, Па" + rest, ls, pa) << false
                                   << "расход — л/с, давление — Па";
    QTest::newRow("м³/с; Обозначение, Полное давление with a remark")
        << table("Обозначение;Расход воздуха, м³/с;Полное давление, Па (при 20°С)" + rest, m3s, pa)
        << false << "расход — м³/с, давление — Па";
    QTest::newRow("L (л/с), P (кПа)") << table("Позиция;L (л/с);P (кПа)" + rest, ls, kpa) << false
                                      << "расход — л/с, давление — кПа";
    QTest::newRow("Q, m3/h; Напор, даПа") << table("Tag;Q, m3/h;Напор, даПа" + rest, m3h, dapa)
                                          << false << "расход — м³/ч, давление — даПа";
    // Flow heading with no comma before the unit, and the pressure in mm of water column.
    QTest::newRow("Производительность м3/ч without a comma; мм вод. ст.")
        << table("Позиция;Производительность м3/ч;Напор, мм вод. ст." + rest, m3h, dapa) << true
        << "расход — м³/ч, давление — мм вод. ст.";
    QTest::newRow("English: Flow, l/s; Pressure, kPa; Qty")
        << table("Tag;Flow, l/s;Pressure, kPa;Qty;Execution;Note", ls, kpa) << false
        << "расход — л/с, давление — кПа";
    // Thousands separated by a space, a no-break space and a narrow no-break space; quantities
    // with "шт" and executions with "°С" and "F"; a three-line title block above the header.
    QTest::newRow("title block, thousands with spaces, pieces, Кол-во, °С")
        << table("Поз.;Расход воздуха, м3/ч;Давление, Па;Кол-во;Исполнение;Примечание",
                 {"13 500", QStringLiteral("25\u00A0200"), QStringLiteral("7\u202F200")}, pa,
                 QStringLiteral("Спецификация оборудования дымоудаления;;;;;\r\n"
                                "Объект: корпус 2, секция \"Б\";;;;;\r\n;;;;;\r\n"),
                 {"1 шт", "2 шт.", "1"}, {"400 °С", "F600", ""})
        << false << "расход — м³/ч, давление — Па";
    // Thousands space in l/s, a kPa column and a one-line caption above.
    QTest::newRow("title block, л/с with a thousands space")
        << table("Позиция;Расход, л/с;Давление, кПа" + rest, {"3 750", "7 000", "2000"}, kpa,
                 QStringLiteral("Таблица 3\r\n"))
        << false << "расход — л/с, давление — кПа";
}

void TestProject::scheduleUnits() {
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    QFETCH(QByteArray, bytes);
    QFETCH(bool, waterColumn);
    QFETCH(QString, units);
    // Typed in m³/h and Pa: 1 mm w.c. is 9.80665 Pa.
    const QByteArray typed =
        QStringLiteral("Позиция;Расход;Давление;Количество;Исполнение;Примечание\n"
                       "ДУ-1;13500;%1;1;400;секция А\nДУ-2;25200;%2;2;600;кровля\n"
                       "ДУ-3;7200;%3;1;;\n")
            .arg(waterColumn ? "490,3325" : "500", waterColumn ? "1176,798" : "1200",
                 waterColumn ? "294,1995" : "300")
            .toUtf8();
    // Both are read the same way; the reference's numbers need no unit conversion.
    const Schedule want = readSchedule(typed, 0);
    const Schedule got = readSchedule(bytes, 0);
    // The units the import reports for the file under test.
    QCOMPARE(got.unitsText(), units);
    QVERIFY2(got.problems.empty(),
             qPrintable(got.problems.empty() ? QString() : got.problems[0].text()));
    // Lines above the header or with thousands spaces must not become extra lines.
    QCOMPARE(got.lines.size(), size_t(3));
    for (size_t i = 0; i < 3; ++i) {
        const ScheduleLine &a = got.lines[i], &b = want.lines[i];
        QCOMPARE(a.tag, b.tag);
        // QCOMPARE compares doubles fuzzily, so converted values such as 3,75 m³/s × 3600 match
        // 13500 despite rounding in the last bits.
        QCOMPARE(a.flow, b.flow);
        QCOMPARE(a.pressure, b.pressure);
        QCOMPARE(a.quantity, b.quantity);
        QCOMPARE(a.execution, b.execution);
        QCOMPARE(a.note, b.note);
    }
    // Both "600" and "F600" in the execution column must give the same execution value.
    QCOMPARE(got.lines[1].execution, kExecution600);
    Project selected, expected;
    // Both schedules are selected, so a conversion difference large enough to change a fan shows
    // in the JSON.
    selected.positions = project::importSchedule(*m_dm, got, demoSettings()).positions;
    expected.positions = project::importSchedule(*m_dm, want, demoSettings()).positions;
    QVERIFY(expected.positions[0].fan); // a fan to compare, not two empty positions
    QCOMPARE(toJson(selected), toJson(expected));
}

// Cancellation is asked after progress reports; once done reaches 2, the import stops and keeps
// the two positions already selected.
void TestProject::importCancelled() {
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    const Schedule s = readSchedule(schedule({Encoding::Utf8, u';', u',', false, false}), 0);
    int done = 0;
    ImportControl control;
    // Records how many positions are done; the cancel check below reads it.
    control.progress = [&](int d, int) { done = d; };
    control.cancelled = [&] { return done == 2; };
    const ImportResult r = project::importSchedule(*m_dm, s, demoSettings(), control);
    QVERIFY(r.cancelled);
    QCOMPARE(r.positions.size(), size_t(2));
    // The positions kept are the first two in schedule order.
    QCOMPARE(r.positions[1].tag, QStringLiteral("ДУ-2"));
}

// Save then load must give the same JSON, and the derived prices must come out the same.
void TestProject::fileRoundTrip() {
    const Project p = sampleProject();
    const QString path = m_tmp.filePath(QStringLiteral("round.vdyproj"));
    saveProject(p, path);
    const Project back = loadProject(path);
    // Compares everything toJson writes, then a few fields one by one so a failure names the
    // field.
    QCOMPARE(toJson(back), toJson(p));
    QCOMPARE(back.positions.size(), size_t(2));
    const Position& a = back.positions[0];
    QCOMPARE(a.tag, p.positions[0].tag);
    QCOMPARE(a.note, p.positions[0].note);
    QCOMPARE(a.flow, 12000.5);
    QCOMPARE(a.deviation, std::optional<int>(15));
    QVERIFY(a.fan && a.fan->reserve);
    QCOMPARE(a.fan->name, p.positions[0].fan->name);
    // Execution 600 picks cost600 from the loaded fan, and the total is 3 × 110500.
    QCOMPARE(a.unitPrice(), std::optional<double>(110500)); // execution 600
    QCOMPARE(a.total(), std::optional<double>(331500));
    QVERIFY(!back.positions[1].fan);
    QCOMPARE(back.positions[1].reason, p.positions[1].reason);
    QCOMPARE(back.catalogue.modified, p.catalogue.modified);
    // The catalogue's identity must load exactly, since otherCatalogue compares it with the file
    // on disk.
    QCOMPARE(back.catalogue.sha256, p.catalogue.sha256);
    // Human-readable: the texts are there as UTF-8, not escaped.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file is indented JSON with a space after each colon, which the replacements in
    // fileRefused_data also depend on.
    QVERIFY(bytes.contains("\"format\": \"vdy-project\""));
    QVERIFY(bytes.contains(QStringLiteral("ГЕНО-056-5,5/1450-П").toUtf8()));
}

// Each row edits a valid project's JSON text and gives the fragment the load error must name. The
// replacements match toJson's exact spacing, and a fragment's "positions[1]" means the first
// position.
void TestProject::fileRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fragment");
    // The quantity 3, series 1, the first fan name and the pressure 800 occur only in the first
    // position, so each replace hits that position.
    const QByteArray good = toJson(sampleProject());
    // Cut inside the second position: the parser stops at the end of the text.
    const QByteArray truncated = good.left(good.indexOf("ДУ-2"));
    // The line the parser reports is the last line of the cut text: its newline count plus one.
    const int lines = int(truncated.count('\n')) + 1;
    QTest::newRow("truncated") << truncated
                               << QStringLiteral("файл повреждён: строка %1, столбец").arg(lines);
    QByteArray newer = good;
    // A format version above the one this program reads.
    newer.replace("\"version\": 1", "\"version\": 7");
    QTest::newRow("newer version") << newer << "более новой версией программы (формат 7";
    QByteArray quantity = good;
    quantity.replace("\"quantity\": 3", "\"quantity\": \"3\"");
    QTest::newRow("quantity as text") << quantity << "positions[1].quantity: ожидается число";
    QByteArray zero = good;
    zero.replace("\"quantity\": 3", "\"quantity\": 0");
    QTest::newRow("quantity 0") << zero << "positions[1].quantity: число 0 вне пределов";
    QByteArray series = good;
    series.replace("\"series\": 1", "\"series\": 9");
    QTest::newRow("unknown series") << series << "positions[1].series";
    QByteArray fan = good;
    // Renames the first fan's name key, which leaves that fan without a name.
    fan.replace("\"name\": \"ГЕНО", "\"nome\": \"ГЕНО");
    QTest::newRow("fan without name") << fan << "positions[1].fan.name: нет значения";
    // The duty points obey the rules of typed ones: no datasheet for a point no command takes.
    QByteArray flow0 = good;
    // Zero flow is refused with the same text a typed schedule line gets.
    flow0.replace("\"flow\": 12000.5", "\"flow\": 0");
    QTest::newRow("flow 0") << flow0
                            << "positions[1].flow: Расход воздуха, м3/ч: число должно быть "
                               "больше нуля";
    QByteArray tiny = good;
    // 1e-22 is below the 0,001 minimum.
    tiny.replace("\"pressure\": 800", "\"pressure\": 1e-22");
    QTest::newRow("pressure 1e-22") << tiny
                                    << "positions[1].pressure: Давление, Па (при 20°С): число "
                                       "должно быть не меньше 0,001";
    QByteArray huge = good;
    // 1e7 is above the 1000000 maximum.
    huge.replace("\"pressure\": 800", "\"pressure\": 1e7");
    QTest::newRow("pressure 10^7") << huge
                                   << "positions[1].pressure: Давление, Па (при 20°С): "
                                      "не больше 1000000";
    // Valid JSON that is not an object.
    QTest::newRow("other JSON") << QByteArray("[1, 2]") << "не является проектом";
    // An object whose format is not the project's.
    QTest::newRow("other format") << QByteArray("{\"format\": \"x\", \"version\": 1}")
                                  << "не является проектом";
}

void TestProject::fileRefused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fragment);
    // Every row writes the same file, which the next row overwrites.
    const QString path = m_tmp.filePath(QStringLiteral("refused.vdyproj"));
    QVERIFY(fixtures::writeFile(path, bytes));
    try {
        loadProject(path);
        QFAIL("the file was taken");
    } catch (const ProjectError& e) {
        // The message must contain both the reason and the file's path.
        QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    // Nothing is written back.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The bytes must be unchanged, so a refused load writes nothing over the file.
    QCOMPARE(f.readAll(), bytes);
}

void TestProject::otherCatalogue() {
    // ГЕЛА № 5 as chosen; ГЕЛА № 6 renamed; no ГЕНО № 7.
    const QString path = m_tmp.filePath(QStringLiteral("other.mdb"));
    // A catalogue whose only fans are rows added to the table of series 0; columns the callback
    // does not name get no value.
    const QByteArray file =
        fixtures::catalogueOf({}, [](const db::TableSchema& s, jet::TableData& t) {
            if (s.name != db::seriesAt(0)->table)
                return;
            // Number 5 keeps the name the project expects; number 6 has another name (ВЕНТ-B2, not
            // ВЕНТ-B).
            for (const auto& fan : {std::pair{5, "ВЕНТ-A"}, std::pair{6, "ВЕНТ-B2"}}) {
                const int number = fan.first;
                const char* const name = fan.second;
                fixtures::addRow(t, [&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QStringLiteral("№"))
                        return int32_t(number);
                    if (c == QLatin1String("Name"))
                        return QString::fromUtf8(name);
                    if (c == QLatin1String("Power"))
                        return 5.5;
                    if (c == QLatin1String("Rate"))
                        return int16_t(1450);
                    if (c == QLatin1String("DriveType"))
                        return QStringLiteral("M5.5-4");
                    return std::nullopt;
                });
            }
        });
    // The catalogue is checked from disk, as a user would open it.
    QVERIFY(fixtures::writeFile(path, file));

    Project p;
    // Identifying the same file twice must give no difference.
    p.catalogue = identifyCatalogue(path);
    QVERIFY(catalogueDifference(p.catalogue, identifyCatalogue(path)).isEmpty());
    // Three positions chosen against a catalogue as it was: one still matches, one was renamed
    // since, one has a fan number series 1 lacks here.
    for (const auto& [tag, series, number, name] :
         {std::tuple{"ДУ-1", 0, 5, "ВЕНТ-A"}, std::tuple{"ДУ-2", 0, 6, "ВЕНТ-B"},
          std::tuple{"ДУ-3", 1, 7, "ВЕНТ-C"}}) {
        Position pos;
        pos.tag = QString::fromUtf8(tag);
        pos.series = series;
        ChosenFan f;
        f.number = number;
        f.name = QString::fromUtf8(name);
        f.power = 5.5;
        f.rate = 1450;
        f.driveType = QStringLiteral("M5.5-4");
        pos.fan = f;
        p.positions.push_back(pos);
    }
    // A position without a fan is never reported as a mismatch.
    Position none;
    none.tag = QStringLiteral("ДУ-4");
    p.positions.push_back(none);
    // The JSON before the checks, to show they change nothing.
    const QByteArray before = toJson(p);

    // Recorded against another file: said in words.
    Project moved = p;
    // Another hash and size give a difference in words that names the size.
    moved.catalogue.sha256 = QByteArray(64, '0');
    moved.catalogue.size += 1;
    const QString difference = catalogueDifference(moved.catalogue, identifyCatalogue(path));
    QVERIFY2(difference.contains(QStringLiteral("другому каталогу")), qPrintable(difference));
    QVERIFY2(difference.contains(QStringLiteral("размер")), qPrintable(difference));

    // The test catalogue has no password.
    auto dm = fixtures::openCatalogue(path, QString());
    // Mismatch indexes count from 0: 1 is ДУ-2 (renamed) and 2 is ДУ-3 (missing).
    const std::vector<Mismatch> m = positionsNotMatching(p, *dm);
    QCOMPARE(m.size(), size_t(2));
    QCOMPARE(m[0].position, 1);
    // The text starts with the tag and gives the name the catalogue has now.
    QVERIFY2(m[0].text.startsWith(QStringLiteral("ДУ-2: ")) && m[0].text.contains("ВЕНТ-B2"),
             qPrintable(m[0].text));
    QCOMPARE(m[1].position, 2);
    QVERIFY2(m[1].text.contains(QStringLiteral("нет вентилятора № 7 серии ГЕНО")),
             qPrintable(m[1].text));
    // The positions stay as they were chosen.
    QCOMPARE(toJson(p), before);
}

// The offer's lines come from the positions with a fan, priced by each position's execution.
void TestProject::offerLinesAndPrices() {
    Project p = sampleProject();
    // A third position whose fan has only cost600 and no execution set, so the offer gives it no
    // price.
    Position plain;
    plain.tag = QStringLiteral("ДУ-3");
    plain.quantity = 2;
    ChosenFan f;
    f.name = QStringLiteral("ГЕЛА-050");
    f.cost600 = 5000; // no price for 400 °C
    plain.fan = f;
    p.positions.push_back(plain);
    // Builds the offer's lines from the three positions.
    const std::vector<OfferLine> lines = offerLines(p);
    // The position without a fan is left out; prices by each position's execution.
    QCOMPARE(lines.size(), size_t(2));
    // The sample's first position, priced at cost600 because of its execution 600.
    QCOMPARE(lines[0].fanName, QStringLiteral("ГЕНО-056-5,5/1450-П"));
    QCOMPARE(lines[0].quantity, 3);
    QCOMPARE(lines[0].price, std::optional<double>(110500));
    QCOMPARE(lines[1].fanName, QStringLiteral("ГЕЛА-050"));
    QCOMPARE(lines[1].quantity, 2);
    // No 400 price, so the price stays empty instead of 0.
    QCOMPARE(lines[1].price, std::nullopt);
    // The table's total covers the lines with a price.
    const QJsonObject table = QJsonDocument::fromJson(tableJson(p)).object();
    // The total counts only lines with a price: 3 × 110500 from the first position; the unpriced
    // line adds nothing.
    QCOMPARE(table[QStringLiteral("total")].toDouble(), 331500.0);
    // The table keeps the unpriced position with a null price.
    QVERIFY(table[QStringLiteral("positions")][2][QStringLiteral("price")].isNull());
    // The table still lists the position without a fan, with its reason, though the offer leaves
    // it out.
    QCOMPARE(table[QStringLiteral("positions")][1][QStringLiteral("reason")].toString(),
             p.positions[1].reason);
}

// Both ways a save can fail on the disk: read-only or full.
void TestProject::saveKeepsEarlierFile_data() {
    QTest::addColumn<bool>("readOnly"); // else the disk is full
    QTest::newRow("read-only folder") << true;
    QTest::newRow("full disk") << false;
}

// A save that fails must leave the earlier file as it was and no other file beside it.
void TestProject::saveKeepsEarlierFile() {
    QFETCH(bool, readOnly);
    QTemporaryDir dir;
    // Mounts a small file system on the folder; without root this fails and the case skips.
    testsupport::SmallDisk disk(dir.path());
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root): full and read-only disks untested");
    const QString path = dir.filePath(QStringLiteral("job.vdyproj"));
    const Project earlier = sampleProject();
    // The earlier file is written while the disk still has room and allows writing.
    saveProject(earlier, path);
    QVERIFY(readOnly ? disk.readOnly() : disk.fill());
    // Larger than what is left, so a full disk fails in the middle of the write.
    Project larger = earlier;
    // 3000 copies of the first position make the file larger than the room left.
    for (int i = 0; i < 3000; ++i)
        larger.positions.push_back(earlier.positions[0]);
    try {
        saveProject(larger, path);
        QFAIL("the save reported success");
    } catch (const vdy::Error& e) {
        QVERIFY2(e.message().contains(readOnly ? QStringLiteral("только для чтения")
                                               : QStringLiteral("нет места на диске")),
                 qPrintable(e.message()));
    }
    // The earlier file still loads to the same JSON.
    QCOMPARE(toJson(loadProject(path)), toJson(earlier));
    // Hidden files are listed too, so nothing the save left behind can hide by name; a file named
    // "filler" is not counted.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("filler"));
    QCOMPARE(left, QStringList{QStringLiteral("job.vdyproj")});
}

// Renders the datasheets for an imported schedule and reads the PDF back with poppler's tools.
void TestProject::datasheets() {
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    if (tool("pdftotext").isEmpty() || tool("pdfinfo").isEmpty())
        QSKIP("pdftotext and pdfinfo (poppler-utils) are not installed: the PDF is not read back");
    const Schedule s = readSchedule(schedule({Encoding::Utf8, u';', u',', false, false}), 0);
    Project p;
    p.catalogue = identifyCatalogue(demo());
    // Positions selected in process on the demo catalogue, including ДУ-5 without a fan.
    p.positions = project::importSchedule(*m_dm, s, demoSettings()).positions;
    const QString pdf = m_tmp.filePath(QStringLiteral("sheets.pdf"));
    SheetsSettings settings;
    settings.title = QStringLiteral("Корпус 2");
    settings.catalogueFile = demo();
    settings.programText = QStringLiteral("test");
    int progressed = 0;
    // Keeps the last done count reported.
    settings.progress = [&](int done, int) { progressed = done; };
    // The return value is the number of pages written.
    const int pages = saveProjectSheets(p, *m_dm, pdf, settings);
    // The table, then a sheet for each of the four positions with a fan.
    QCOMPARE(pages, 5);
    // Progress runs over the four sheets, not over the table page.
    QCOMPARE(progressed, 4);
    QCOMPARE(pdfPages(pdf), 5);
    const QString table = pdfPageText(pdf, 1);
    QVERIFY2(table.contains(QStringLiteral("Проект: Корпус 2")), qPrintable(table));
    for (size_t i = 0; i < std::size(kPoints); ++i)
        QVERIFY2(table.contains(QString::fromUtf8(kPoints[i].tag)), qPrintable(table));
    QVERIFY2(table.contains(QStringLiteral("не подобран")), qPrintable(table));
    QVERIFY2(table.contains(QStringLiteral("Итого")), qPrintable(table));
    // The sheets follow the table in position order, skipping positions without a fan.
    int page = 2;
    for (const Position& pos : p.positions) {
        if (!pos.fan)
            continue;
        const QString text = pdfPageText(pdf, page++);
        // Each sheet's heading joins the tag and the fan name with " · ".
        QVERIFY2(text.contains(pos.tag + QStringLiteral(" · ") + pos.fan->name), qPrintable(text));
    }
}

// vdy-cli project import, show and datasheets: statuses, stderr text and the files they may or may
// not write.
void TestProject::commandLine() {
    if (!demoBuilt())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    const QString csv = m_tmp.filePath(QStringLiteral("schedule.csv"));
    // A Windows-1251 schedule with one bad line; the import still succeeds and reports the line.
    QVERIFY(fixtures::writeFile(
        csv, schedule({Encoding::Cp1251, u';', u',', false, false}, {"ДУ-X;12a00;800;ГЕЛА;1;"})));
    const QString job = m_tmp.filePath(QStringLiteral("cli.vdyproj"));
    Run r = vdyCli({"project", "import", csv, "--db", demo(), "-o", job, "--criterion",
                    QString::number(kCriterion), "--deviation", QString::number(kDeviation)});
    // Status 0 despite the bad line; the problem and the units go to standard error.
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("строка 4, столбец 2")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("единицы таблицы: расход — м³/ч, давление — Па")),
             qPrintable(r.err));
    // The positions in JSON must carry the same fans vdy-cli select chose.
    r = vdyCli({"project", "show", job, "--format", "json"});
    QCOMPARE(r.status, 0);
    const QJsonArray positions =
        QJsonDocument::fromJson(r.out).object()[QStringLiteral("positions")].toArray();
    QCOMPARE(positions.size(), qsizetype(std::size(kPoints)));
    for (qsizetype i = 0; i < positions.size(); ++i)
        QCOMPARE(positions[i][QStringLiteral("fan")].toString(), m_expected[size_t(i)].name);
    r = vdyCli({"project", "show", job, "--format", "csv"});
    QCOMPARE(r.status, 0);
    // Header plus one line per point: six CRLFs show that no value spans lines.
    QCOMPARE(r.out.count("\r\n"), qsizetype(std::size(kPoints)) + 1);

    // Wrong calls.
    for (const QStringList& args : {QStringList{"project"}, QStringList{"project", "merge", job},
                                    QStringList{"project", "import", csv, "--db", demo()},
                                    QStringList{"project", "show", job, "--format", "xml"},
                                    QStringList{"project", "show", job, job}}) {
        r = vdyCli(args);
        QVERIFY2(r.status == 2, qPrintable(args.join(u' ') + QStringLiteral(": ") + r.err));
    }
    // Failures: nothing usable in the schedule, a damaged project; nothing written.
    const QString bad = m_tmp.filePath(QStringLiteral("bad.csv"));
    // A schedule whose only line has a non-numeric flow: nothing to select, status 1 and no output
    // file.
    QVERIFY(fixtures::writeFile(bad, "tag;flow;pressure\nДУ-1;x;1\n"));
    const QString none = m_tmp.filePath(QStringLiteral("none.vdyproj"));
    r = vdyCli({"project", "import", bad, "--db", demo(), "-o", none});
    QCOMPARE(r.status, 1);
    QVERIFY(!QFileInfo::exists(none));
    // A project cut off inside its first line.
    QVERIFY(fixtures::writeFile(none, "{\"format\": \"vdy-project\","));
    r = vdyCli({"project", "show", none});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QStringLiteral("файл повреждён: строка 1")), qPrintable(r.err));

    // Datasheets against another catalogue: the positions that no longer match are named and
    // no PDF is written.
    const QString other = m_tmp.filePath(QStringLiteral("other-cli.mdb"));
    // A catalogue other than the demo, opened with an empty password.
    QVERIFY(fixtures::writeFile(other, fixtures::catalogue()));
    const QString pdf = m_tmp.filePath(QStringLiteral("cli.pdf"));
    // Status 1, the differing catalogue and the first mismatching position named, and no PDF.
    r = vdyCli({"project", "datasheets", job, "--db", other, "--password", "", "-o", pdf});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QStringLiteral("другому каталогу")) &&
                 r.err.contains(QStringLiteral("ДУ-1: ")),
             qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(pdf));
}

namespace {

// What a user writes that a CSV file or an office could change: formulas (a link, a command),
// a carriage return, separators and quotes, blanks at the ends, an apostrophe of their own.
const QStringList kTrickyNotes = {
    "=1+1",
    "@SUM(1)",
    "перед\rпосле",
    "секция \"Б\"; кровля",
    "\tс табуляцией",
    "+7 (495) 000-00-00",
    "-5",
    "'=1+1 как текст",
    "'кровля'",
    " пробелы по краям ",
    "конец строки\r",
    "две\nстроки",
    "=HYPERLINK(\"http://example.com/\"&A1;\"открыть\")",
    "=cmd|' /C calc'!A0",
};
// Tags for the first five positions, four of them starting with a formula character; later
// positions get ДУ-n.
const QStringList kTrickyTags = {"ДУ-1", "=A1", "+ДУ-3", "-ДУ-4", "@ДУ-5"};

// A project of the tricky notes, selected on the demo catalogue: every series, a position
// without a fan, and each line with its own criterion, deviation and execution.
Project trickyProject(db::TDM& dm, const ImportSettings& settings) {
    // One schedule line split in two: the duty point and the position's own settings.
    struct Line {
        const char* point; // flow;pressure;series
        const char* own;   // execution;criterion;deviation
    };
    // The five lines repeat for the 14 notes, so positions 2, 7 and 12 carry the point no fan
    // meets; the criterion is given as a name or a number and the deviation as a number or "нет".
    const Line lines[] = {{"13500;500;ГЕЛА", "600;эффективность;10"},
                          {"25200;1200;ГЕЛА", "400;0;нет"},
                          {"90000;3500;ГЕЛА", ";;"}, // no fan
                          {"10000;600;ГЕНО", ";звуковой шум;20"},
                          {"20000;900;ТН-30-45", "600;;"}};
    // The schedule has its own criterion and deviation columns, read back per position.
    QByteArray csv = "Позиция;Расход;Давление;Серия;Исполнение;Критерий;Отклонение\n";
    for (qsizetype i = 0; i < kTrickyNotes.size(); ++i) {
        const Line& l = lines[i % qsizetype(std::size(lines))];
        // Each line starts with the tag x; the real tags are set after the import.
        csv += "x;" + QByteArray(l.point) + ';' + l.own + '\n';
    }
    Project p;
    p.catalogue = identifyCatalogue(demo());
    p.criterion = settings.criterion;
    p.deviation = settings.deviation;
    // Selection on the demo catalogue with the settings given; the notes are set afterwards.
    p.positions = project::importSchedule(dm, readSchedule(csv, 0), settings).positions;
    for (qsizetype i = 0; i < kTrickyNotes.size(); ++i) {
        Position& pos = p.positions[size_t(i)];
        // The notes and tags are set after selection, so they never pass through readSchedule and
        // reach the export exactly as written.
        pos.note = kTrickyNotes[i];
        pos.tag = i < kTrickyTags.size() ? kTrickyTags[i] : QStringLiteral("ДУ-%1").arg(i + 1);
    }
    return p;
}

// The cells of a flat office document's first sheet, row by row.
struct OfficeCell {
    QString text; // the paragraphs joined by line breaks
    QString type; // office:value-type: "string", "float"
    bool formula = false;
};
// Reads an office flat XML document and returns one list of cells per table:table-row, in document
// order. An empty list comes back when the file cannot be opened.
QList<QList<OfficeCell>> officeCells(const QString& fods) {
    QList<QList<OfficeCell>> rows;
    QFile f(fods);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    QXmlStreamReader x(&f);
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.qualifiedName() == u"table:table-row") {
            rows.append(QList<OfficeCell>());
        } else if (x.qualifiedName() == u"table:table-cell" && !rows.isEmpty()) {
            OfficeCell c;
            c.formula = x.attributes().hasAttribute(QStringLiteral("table:formula"));
            c.type = x.attributes().value(QStringLiteral("office:value-type")).toString();
            // A missing repeat attribute reads as 0 and is raised to 1; a long run of repeated
            // trailing cells is cut to 64.
            const int repeated = std::clamp(
                x.attributes().value(QStringLiteral("table:number-columns-repeated")).toInt(), 1,
                64);
            QStringList paragraphs;
            // Walks the cell's children: text:p paragraphs are collected with their nested
            // elements' text, and anything else is skipped.
            while (x.readNextStartElement())
                if (x.qualifiedName() == u"text:p")
                    paragraphs << x.readElementText(QXmlStreamReader::IncludeChildElements);
                else
                    x.skipCurrentElement();
            c.text = paragraphs.join(u'\n');
            // Each repeated cell is added that many times, so list indexes match the sheet's
            // columns.
            for (int i = 0; i < repeated; ++i)
                rows.last().append(c);
        }
    }
    return rows;
}

} // namespace

// The CSV table imports back into the same project: the note and the reason in their own
// columns, the execution, criterion and deviation read back, every text as it was written.
void TestProject::csvRoundTrip() {
    // Needs the demo catalogue to select the tricky project.
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    const ImportSettings settings = demoSettings();
    const Project original = trickyProject(*m_dm, settings);
    // Position 2 has no fan and does have a reason, so the export's reason column has something to
    // carry.
    QVERIFY(!original.positions[2].fan && !original.positions[2].reason.isEmpty());
    QVERIFY(original.positions[0].fan);
    const QString job = m_tmp.filePath(QStringLiteral("tricky.vdyproj"));
    // Saved so vdy-cli can show it, since the export goes through the command line.
    saveProject(original, job);

    Run r = vdyCli({"project", "show", job, "--format", "csv"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QByteArray csv = r.out;
    // The last header columns: note, reason, criterion and deviation.
    QVERIFY(csv.contains("Примечание;Причина;Критерий;Отклонение, %\r\n"));
    // Formulas behind an apostrophe, line breaks and tabs quoted; the no-fan position keeps its
    // note beside the library's reason.
    QVERIFY(csv.contains(";'=1+1;"));
    // The tag =A1 opens its line, so no separator comes before it.
    QVERIFY(csv.contains("'=A1;"));
    // The field is quoted because it holds ';', and its inner quotes are doubled.
    QVERIFY(csv.contains(";\"'=HYPERLINK(\"\"http://example.com/\"\"&A1;"));
    // A leading tab also gets the apostrophe, and the field is quoted.
    QVERIFY(csv.contains("\"'\tс табуляцией\""));
    // A note that already starts with an apostrophe before = gets one more.
    QVERIFY(csv.contains(";''=1+1 как текст;"));
    // A note that starts with an apostrophe but no formula character is written unchanged.
    QVERIFY(csv.contains(";'кровля';"));
    QVERIFY(csv.contains(";\"секция \"\"Б\"\"; кровля\";"));
    // The carriage return stays inside a quoted field, and the reason beside it is encoded by the
    // same helpers the export uses.
    QVERIFY(csv.contains(";\"перед\rпосле\";" + csvField(toCsvText(original.positions[2].reason)) +
                         ';'));
    // One CRLF per line, header included: the lone carriage returns in values don't end lines.
    QCOMPARE(csv.count("\r\n"), qsizetype(original.positions.size()) + 1);

    const QString exported = m_tmp.filePath(QStringLiteral("tricky.csv"));
    QVERIFY(fixtures::writeFile(exported, csv));
    const QString back = m_tmp.filePath(QStringLiteral("tricky-back.vdyproj"));
    // Imported back with the project's own criterion and deviation as defaults for lines that
    // leave them empty.
    r = vdyCli({"project", "import", exported, "--db", demo(), "-o", back, "--criterion",
                QString::number(settings.criterion), "--deviation",
                QString::number(*settings.deviation)});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // No line skipped, and the units read as the defaults, since the export writes m³/h and Pa.
    QVERIFY2(r.err.contains(QStringLiteral("строк пропущено: 0; единицы таблицы: расход — м³/ч, "
                                           "давление — Па")),
             qPrintable(r.err));
    const Run before = vdyCli({"project", "show", job, "--format", "json"});
    const Run after = vdyCli({"project", "show", back, "--format", "json"});
    QCOMPARE(before.status, 0);
    QCOMPARE(after.status, 0);
    // vdy-cli shows both projects identically.
    QCOMPARE(QString::fromUtf8(after.out), QString::fromUtf8(before.out));
    // The whole file too: the fans as chosen, their prices, the catalogue.
    QCOMPARE(QString::fromUtf8(toJson(loadProject(back))), QString::fromUtf8(toJson(original)));
}

// The exported table opened by an office: every text stays text, the numbers stay numbers; the
// same file without the apostrophes is evaluated, so the office here does evaluate formulas.
void TestProject::csvInOffice() {
    // Skips when no office is installed.
    const QString office = tool("soffice");
    if (office.isEmpty())
        QSKIP("soffice (LibreOffice) is not installed: the exported table is not opened");
    // No selection needed: positions with flows, a shared pressure and a reason written as a
    // formula.
    Project p;
    for (qsizetype i = 0; i < kTrickyNotes.size(); ++i) {
        Position pos;
        pos.tag = i < kTrickyTags.size() ? kTrickyTags[i] : QStringLiteral("ДУ-%1").arg(i + 1);
        // A different flow per line: 10000, 10500, 11000 and so on.
        pos.flow = 10000 + 500 * double(i);
        pos.pressure = 600;
        pos.note = kTrickyNotes[i];
        pos.reason = QStringLiteral("=2+2");
        p.positions.push_back(pos);
    }
    const QString dir = m_tmp.filePath(QStringLiteral("office-csv"));
    QVERIFY(QDir().mkpath(dir));
    const QString marked = dir + QStringLiteral("/marked.csv");
    const QString raw = dir + QStringLiteral("/raw.csv");
    // The table in the exact bytes the window and vdy-cli export.
    const QByteArray csv = tableCsv(p);
    QVERIFY(fixtures::writeFile(marked, csv));
    QByteArray unmarked = csv;
    // Removes the apostrophe before =, @, + and -, giving the same table unprotected.
    for (const char* start : {"'=", "'@", "'+", "'-"})
        unmarked.replace(start, start + 1);
    QVERIFY(fixtures::writeFile(raw, unmarked));

    // As a Russian user opens it: semicolons, quotes, UTF-8, from the first line, Russian
    // numbers; the office's own profile in the test's folder.
    QProcess soffice;
    // Both files converted in one run, with a profile in the test folder so nothing from the
    // user's office setup changes the result.
    soffice.start(office, {"--headless", "--norestore",
                           "-env:UserInstallation=" +
                               QUrl::fromLocalFile(dir + QStringLiteral("/profile")).toString(),
                           "--convert-to", "fods", "--infilter=CSV:59,34,76,1,,1049", "--outdir",
                           dir + QStringLiteral("/out"), marked, raw});
    // On timeout the office is killed and given time to exit before the failure.
    if (!soffice.waitForFinished(180000)) {
        soffice.kill();
        soffice.waitForFinished(10000);
        QFAIL("the office did not convert the table within three minutes");
    }
    const QList<QList<OfficeCell>> rows = officeCells(dir + QStringLiteral("/out/marked.fods"));
    const QList<QList<OfficeCell>> control = officeCells(dir + QStringLiteral("/out/raw.fods"));
    // Empty rows mean the conversion failed; its standard error becomes the failure message.
    QVERIFY2(!rows.isEmpty() && !control.isEmpty(), soffice.readAllStandardError().constData());
    // No line split by a carriage return inside a value.
    QCOMPARE(rows.size(), qsizetype(p.positions.size()) + 1);
    // Column indexes counted from 0 in the exported table.
    const qsizetype note = 11, reason = 12, flow = 1;
    // The header checks that the note column index is right.
    QCOMPARE(rows[0].value(note).text, QStringLiteral("Примечание"));
    // No cell of the protected table may hold a formula, and a failure names its row and column.
    for (qsizetype i = 0; i < rows.size(); ++i)
        for (qsizetype c = 0; c < rows[i].size(); ++c)
            QVERIFY2(!rows[i][c].formula, qPrintable(QStringLiteral("row %1, column %2: %3")
                                                         .arg(i + 1)
                                                         .arg(c + 1)
                                                         .arg(rows[i][c].text)));
    for (qsizetype i = 0; i < qsizetype(p.positions.size()); ++i) {
        const QList<OfficeCell>& row = rows[i + 1];
        const QString& n = kTrickyNotes[i];
        // Numbers stay numbers: the flow cell is a float.
        QCOMPARE(row.value(flow).type, QStringLiteral("float"));
        QCOMPARE(row.value(note).type, QStringLiteral("string"));
        // The reason "=2+2" shows as text with its apostrophe.
        QCOMPARE(row.value(reason).text, QStringLiteral("'=2+2"));
        // Notes starting with a formula character show the apostrophe followed by the note as
        // written.
        if (n.startsWith(u'=') || n.startsWith(u'@') || n.startsWith(u'+') || n.startsWith(u'-'))
            QCOMPARE(row.value(note).text, u'\'' + n);
    }
    QCOMPARE(rows[1].value(0).text, QStringLiteral("ДУ-1"));
    QCOMPARE(rows[2].value(0).text, QStringLiteral("'=A1"));
    // Without the apostrophe the office computes the note and the tag.
    QVERIFY(control.size() > 2);
    QVERIFY(control[1].value(note).formula);
    QCOMPARE(control[1].value(note).text, QStringLiteral("2"));
    QVERIFY(control[2].value(0).formula);
}

// A schedule, project or catalogue that never ends (a character device of zeros, a FIFO fed
// without end) is read up to its cap and refused with the cap named; the special file stays
// what it was and nothing is written.
void TestProject::specialFilesBounded_data() {
    QTest::addColumn<bool>("fifo");       // else a character device like /dev/zero
    QTest::addColumn<QString>("role");    // which input it is: project, schedule, catalogue
    QTest::addColumn<QString>("message"); // %1: the special file
    // Two kinds of special file, each in three roles: six rows.
    for (const bool fifo : {false, true}) {
        const char* kind = fifo ? "FIFO" : "device";
        QTest::addRow("%s as the project (show)", kind)
            << fifo << "project"
            << "Проект %1: больше 64 МБ — проект столько не занимает";
        QTest::addRow("%s as the schedule (import)", kind)
            << fifo << "schedule"
            << "Таблица %1: больше 64 МБ — таблица позиций столько не занимает";
        QTest::addRow("%s as the catalogue (import)", kind)
            << fifo << "catalogue"
            << "Не удалось прочитать каталог %1: это не обычный файл";
    }
}

// vdy-cli must stop at a special input and write nothing.
void TestProject::specialFilesBounded() {
    QFETCH(bool, fifo);
    QFETCH(QString, role);
    QFETCH(QString, message);
    if (!QFileInfo(kBin + QStringLiteral("/vdy-cli")).isExecutable())
        QSKIP("vdy-cli is not built");
    // Its own folder, so the special file never lands in the shared temporary folder.
    QTemporaryDir dir;
    const QString special = dir.filePath(QStringLiteral("special"));
    // The file-system encoding of the path for the POSIX calls.
    const QByteArray native = QFile::encodeName(special);
    if (fifo) {
        // A FIFO can be made without root.
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    } else {
        // mknod for a character device needs root.
        if (::geteuid() != 0)
            QSKIP("making a character device needs root: inputs from a device untested");
        // 1, 5: the endless zeros of /dev/zero, made here so that /dev is never touched.
        if (::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
            QSKIP("mknod refused here: inputs from a device untested");
        // A nodev mount lets the node be created but refuses to open it.
        QFile probe(special);
        if (!probe.open(QIODevice::ReadOnly))
            QSKIP("the temporary folder's file system does not open devices (nodev)");
    }
    const QString out = dir.filePath(QStringLiteral("out.vdyproj"));
    const QString schedule = dir.filePath(QStringLiteral("schedule.csv"));
    // A valid schedule for the catalogue role, so only the special catalogue can make the import
    // fail.
    QVERIFY(fixtures::writeFile(schedule, "Позиция;Расход;Давление\nДУ-1;25000;1700\n"));
    QStringList args;
    // The special file takes the place of the project, the schedule or the catalogue.
    if (role == QLatin1String("project"))
        args = {"project", "show", special};
    else if (role == QLatin1String("schedule"))
        args = {"project", "import", special, "--db", demo(), "-o", out};
    else
        args = {"project", "import", schedule, "--db", special, "-o", out};
    QProcess cli;
    cli.start(kBin + QStringLiteral("/vdy-cli"), args);
    // The CLI is started before the writer, ready to read.
    QVERIFY(cli.waitForStarted());
    // The FIFO's writer sends zeros, a line each, until the reader goes (then SIGPIPE ends it); a
    // catalogue is refused before it is opened, so nobody writes there.
    QProcess writer;
    // A device gives zeros with no writer, and a special catalogue is never opened, so only these
    // FIFO roles need one.
    if (fifo && role != QLatin1String("catalogue")) {
        // The path is passed as $1, not pasted into the script; opening the FIFO for writing waits
        // until vdy-cli opens it to read.
        writer.start(QStringLiteral("sh"), {"-c", "exec yes 0 > \"$1\"", "sh", special});
        QVERIFY(writer.waitForStarted());
    }
    // 120 s to reach the cap; past that the CLI is killed.
    const bool ended = cli.waitForFinished(120000);
    if (!ended)
        cli.kill();
    // The writer is waited for and killed if needed before the checks, so no process outlives the
    // case.
    if (writer.state() != QProcess::NotRunning && !writer.waitForFinished(30000)) {
        writer.kill();
        writer.waitForFinished(10000);
    }
    // Checked only after both processes are gone.
    QVERIFY2(ended, "vdy-cli did not stop at the cap");
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == 1, qPrintable(err));
    // The message names the special file's path.
    QVERIFY2(err.contains(message.arg(special)), qPrintable(err));
    // lstat inspects the node itself, which must still be a FIFO or a character device.
    struct stat st {};
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QVERIFY(fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    // No project file written.
    QVERIFY(!QFileInfo::exists(out));
}

// The project window driven through its actions beside a main window on the demo catalogue:
// add from the grid, edit in place (and a refused edit), undo and redo, reorder, save, the
// duty point put back, closing with unsaved changes, reopening.
void TestProject::window() {
    // Needs the demo catalogue for the main window's calculation.
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    // The destructor resets both handlers on any exit from the case, a failed check included.
    struct Restore {
        ~Restore() {
            ui::setFileDialogHandler({});
            ui::setMessageHandler({});
        }
    } restore;
    // Every message box's text is recorded and answered with answer, which the case changes before
    // closing.
    QStringList boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        boxes << r.text;
        return answer;
    });
    const QString saved = m_tmp.filePath(QStringLiteral("window.vdyproj"));
    // With no last project remembered, the first add starts a new project.
    fixtures::clearUserSettings(); // no last project yet
    const QString sheets = m_tmp.filePath(QStringLiteral("window.pdf"));
    // Every file dialog is answered: a PDF dialog with sheets, any other with saved.
    ui::setFileDialogHandler([&](const ui::FileDialogRequest& r) {
        return std::optional(r.defaultSuffix == QLatin1String("pdf") ? sheets : saved);
    });

    // The main window works on the shared demo catalogue.
    selection::TfmMain w(m_dm.get());
    const ImportSettings settings = demoSettings();
    // The calculation uses the same library folder and identification code as the in-process
    // imports.
    w.seams().calculate = [&](selection::TfmMain& win) {
        selection::Calculation calc(win.dm());
        calc.setLibraryFolder(settings.libraryFolder);
        calc.setIdentificationCode(*settings.code);
        selection::calculateInWindow(win, calc);
    };
    // Adds the project actions to the main window's grid.
    installProjectActions(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* add = w.grid()->findChild<QAction*>(QStringLiteral("actAddToProject"));
    QVERIFY(add);
    QCOMPARE(add->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    // Disabled until a calculation gives rows.
    QVERIFY(!add->isEnabled()); // no rows yet

    w.setSeriesIndex(0);
    w.setFlowRateText(QStringLiteral("25000"));
    w.setPressureText(QStringLiteral("1700"));
    w.btnCalculateClick();
    QVERIFY(add->isEnabled());
    QVERIFY(w.grid()->model()->rowCount() > 1);
    // Row 1 is chosen so the added fan is not simply the first row.
    w.grid()->setCurrentIndex(w.grid()->model()->index(1, 0));
    // The fan name of that row, read from the result set behind the grid.
    const QString second =
        w.dm().aqVariant->valueAt(1, w.dm().aqVariant->fieldIndex("Name")).toString();
    // Ctrl+D on the grid adds the row and opens the project window.
    QTest::keyClick(w.grid(), Qt::Key_D, Qt::ControlModifier);
    auto* pw = w.findChild<TfmProject*>();
    QVERIFY(pw && pw->isVisible());
    QCOMPARE(pw->project().positions.size(), size_t(1));
    QCOMPARE(pw->project().positions[0].fan->name, second);
    // A new position gets ДУ-1 and the duty point from the main window.
    QCOMPARE(pw->project().positions[0].tag, QStringLiteral("ДУ-1"));
    QCOMPARE(pw->project().positions[0].flow, 25000.0);
    QVERIFY(pw->project().positions[0].fan->cost400);
    QCOMPARE(pw->project().catalogue.fileName, QStringLiteral("vdy.mdb"));
    // A new project is unsaved, shown by the asterisk.
    QCOMPARE(pw->windowTitle(), QStringLiteral("Проект — Новый проект*"));
    // A point typed after the calculation is not joined to a row of the old one.
    w.setFlowRateText(QStringLiteral("26000"));
    // Adding and replacing are both refused while the typed point differs from the calculated one.
    add->trigger();
    pw->table()->setCurrentCell(0, 0);
    pw->findChild<QAction*>(QStringLiteral("actReplace"))->trigger();
    QCOMPARE(pw->project().positions.size(), size_t(1));
    QCOMPARE(pw->project().positions[0].flow, 25000.0);
    // One box for each refusal, with the same text.
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes[0].contains(QStringLiteral("нажмите «Рассчитать»")), qPrintable(boxes[0]));
    QCOMPARE(boxes[1], boxes[0]);
    boxes.clear();
    // The typed flow is put back so it matches the calculation again.
    w.setFlowRateText(QStringLiteral("25000"));

    w.setSeriesIndex(1);
    w.setFlowRateText(QStringLiteral("10000"));
    w.setPressureText(QStringLiteral("600"));
    w.btnCalculateClick();
    // Series 1's first row becomes the second position.
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
    add->trigger();
    QCOMPARE(pw->project().positions.size(), size_t(2));
    QCOMPARE(pw->project().positions[1].series, 1);

    // In place: the quantity, then a quantity refused with a box and the old value kept.
    QTableWidget* table = pw->table();
    // Column 5 is the quantity; QTRY waits until the project shows the edit.
    table->item(0, 5)->setText(QStringLiteral("3"));
    QTRY_COMPARE(pw->project().positions[0].quantity, 3);
    // Column 6 is the execution; 600 switches the unit price to cost600.
    table->item(1, 6)->setText(QStringLiteral("600"));
    QTRY_COMPARE(pw->project().positions[1].execution, 600);
    QCOMPARE(pw->project().positions[1].unitPrice(), pw->project().positions[1].fan->cost600);
    // Quantity 0 is refused: one box, and the cell and the project keep 3.
    table->item(0, 5)->setText(QStringLiteral("0"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QStringLiteral("Количество")), qPrintable(boxes[0]));
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("3"));
    QCOMPARE(pw->project().positions[0].quantity, 3);

    // The refused edit left no undo step, so two undos take back the execution and then the
    // quantity.
    pw->undoStack().undo();
    pw->undoStack().undo();
    QCOMPARE(pw->project().positions[0].quantity, 1);
    QCOMPARE(pw->project().positions[1].execution, 400);
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("1"));
    // Redo reapplies only the quantity; the execution stays 400.
    pw->undoStack().redo();
    QCOMPARE(pw->project().positions[0].quantity, 3);

    // Moving row 1 up puts ДУ-2 first, and the current row follows it.
    table->setCurrentCell(1, 0);
    pw->findChild<QAction*>(QStringLiteral("actUp"))->trigger();
    QCOMPARE(pw->project().positions[0].tag, QStringLiteral("ДУ-2"));
    QCOMPARE(table->currentRow(), 0);

    // The save writes to the dialog's answer, drops the asterisk and remembers the file as the
    // last project.
    pw->findChild<QAction*>(QStringLiteral("actSave"))->trigger();
    QVERIFY(QFileInfo::exists(saved));
    QCOMPARE(pw->windowTitle(), QStringLiteral("Проект — window.vdyproj"));
    QCOMPARE(TfmProject::lastProjectFile(), QFileInfo(saved).absoluteFilePath());
    const QByteArray json = toJson(pw->project());
    QCOMPARE(toJson(loadProject(saved)), json);

    // Writing the datasheets adds no box; the file must start with the PDF signature.
    pw->findChild<QAction*>(QStringLiteral("actSheets"))->trigger();
    QVERIFY2(boxes.size() == 1, qPrintable(boxes.join(u'\n'))); // only the refused quantity
    QFile pdf(sheets);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QCOMPARE(pdf.read(5), QByteArray("%PDF-"));

    // The first position's duty point back in the main window, recalculated there.
    recallPosition(w, pw->project().positions[1]);
    QCOMPARE(w.seriesIndex(), 0);
    QCOMPARE(w.flowRateText(), QStringLiteral("25000"));
    QVERIFY(w.grid()->model()->rowCount() > 1);
    // Another row chosen there replaces the position's fan; what was typed stays.
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
    // Row 0's fan differs from the one the position has.
    const QString first =
        w.dm().aqVariant->valueAt(0, w.dm().aqVariant->fieldIndex("Name")).toString();
    QVERIFY(first != second);
    // Replace acts on the project's current row, 1.
    table->setCurrentCell(1, 1);
    pw->findChild<QAction*>(QStringLiteral("actReplace"))->trigger();
    // The fan is replaced while the tag and quantity stay.
    QCOMPARE(pw->project().positions[1].fan->name, first);
    QCOMPARE(pw->project().positions[1].tag, QStringLiteral("ДУ-1"));
    QCOMPARE(pw->project().positions[1].quantity, 3);
    // The replacement is one undo step.
    pw->undoStack().undo();
    QCOMPARE(pw->project().positions[1].fan->name, second);

    // Unsaved changes: Cancel keeps the window, Discard closes it.
    table->item(0, 8)->setText(QStringLiteral("кровля"));
    QTRY_COMPARE(pw->project().positions[0].note, QStringLiteral("кровля"));
    QVERIFY(pw->windowTitle().endsWith(u'*'));
    // An optional screenshot, saved only when the environment variable names a file.
    if (!qEnvironmentVariableIsEmpty("VDY_PROJECT_SCREENSHOT"))
        pw->grab().save(qEnvironmentVariable("VDY_PROJECT_SCREENSHOT"));
    boxes.clear();
    answer = QMessageBox::Cancel;
    // Cancel keeps the window open, and the box names the file.
    QVERIFY(!pw->close());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QStringLiteral("«window.vdyproj»")), qPrintable(boxes[0]));
    answer = QMessageBox::Discard;
    // The window deletes itself after closing; QPointer turns null once it is gone.
    QPointer<TfmProject> gone(pw);
    QVERIFY(pw->close());
    QTRY_VERIFY(!gone);

    // Opened again: the user's last project, as saved.
    boxes.clear();
    // Opens the last project from the user settings.
    auto* show = w.grid()->findChild<QAction*>(QStringLiteral("actShowProject"));
    QVERIFY(show && show->isEnabled());
    QCOMPARE(show->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    show->trigger();
    auto* again = w.findChild<TfmProject*>();
    QVERIFY(again && again->isVisible());
    QCOMPARE(toJson(again->project()), json);
    // The project's catalogue matches the open one, so no box.
    QVERIFY(boxes.isEmpty()); // the same catalogue: nothing to say
    QCOMPARE(again->windowTitle(), QStringLiteral("Проект — window.vdyproj"));
}

// A schedule imported in the window: its positions appended as one undoable step, the lines
// left out said in one box.
void TestProject::windowImport() {
    // Needs the demo catalogue for the import's selection.
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    QStringList boxes;
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        boxes << r.text;
        return QMessageBox::Ok;
    });
    struct Restore {
        ~Restore() { ui::setMessageHandler({}); }
    } restore;
    const QString csv = m_tmp.filePath(QStringLiteral("window-schedule.csv"));
    QVERIFY(fixtures::writeFile(
        csv, schedule({Encoding::Utf8, u';', u',', false, false}, {"ДУ-X;12a00;800;ГЕЛА;1;"})));
    // A project window on its own, without a main window.
    TfmProject pw(*m_dm);
    // One empty position first, so the imported ones are appended at indexes 1 to 5.
    pw.addPosition(Position());
    // Fills the result set so the check below can see the import close it.
    selection::listAllFans(*m_dm, 0);
    QVERIFY(m_dm->aqVariant->isOpen() && !m_dm->aqVariant->isEmpty());
    // Reads, selects and appends the schedule, including its bad line.
    pw.importScheduleFile(csv);
    // The main window's grid does not show the last line's rows under its own duty point.
    QVERIFY(!m_dm->aqVariant->isOpen());
    // The empty position plus one per point.
    QCOMPARE(pw.project().positions.size(), std::size(kPoints) + 1);
    QCOMPARE(pw.project().positions[1].tag, QStringLiteral("ДУ-1"));
    QVERIFY(pw.project().positions[1].fan);
    QCOMPARE(pw.table()->rowCount(), int(std::size(kPoints)) + 1);
    // The bad line and the not-selected count come in a single box.
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QStringLiteral("строка 4, столбец 2")), qPrintable(boxes[0]));
    // The project's own criterion and no deviation: ДУ-4, met only by a reserve, stays empty too.
    QVERIFY2(boxes[0].contains(QStringLiteral("Не подобрано позиций: 2")), qPrintable(boxes[0]));
    // Index 4 is ДУ-4.
    QVERIFY(!pw.project().positions[4].fan);
    // One undo removes every imported position.
    pw.undoStack().undo();
    QCOMPARE(pw.project().positions.size(), size_t(1));
}

// The window's offer and export: the table written as CSV or JSON by the name given, the same
// bytes as vdy-cli project show; an offer of a project without a fan refused before any
// dialog; and where no office can be run, the offer and a workbook schedule refused with the
// reason and what still works, nothing written and nothing added.
void TestProject::windowOfferAndExport() {
    // Needs the demo catalogue for the project window.
    if (!m_dm)
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    QStringList boxes;
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        boxes << r.text;
        return QMessageBox::Ok;
    });
    QList<ui::FileDialogRequest> dialogs;
    // Every file dialog answers with this path, set before each action.
    QString answer;
    ui::setFileDialogHandler([&](const ui::FileDialogRequest& r) {
        dialogs << r;
        return std::optional(answer);
    });
    struct Restore {
        ~Restore() {
            ui::setFileDialogHandler({});
            ui::setMessageHandler({});
        }
    } restore;
    const QString dir = m_tmp.filePath(QStringLiteral("window-offer"));
    QVERIFY(QDir().mkpath(dir));
    TfmProject pw(*m_dm);
    // A helper path that does not exist, so every office task fails to start.
    offer::OfficeOptions noOffice;
    noOffice.helper = dir + QStringLiteral("/no-such-helper");
    pw.setOfficeOptions(noOffice);

    // No fan yet: said at once.
    pw.addPosition(Position());
    pw.findChild<QAction*>(QStringLiteral("actOffer"))->trigger();
    QVERIFY(dialogs.isEmpty());
    QCOMPARE(boxes, QStringList{QStringLiteral("Файл не сохранен!\nВ проекте нет позиций с "
                                               "подобранным вентилятором.")});

    // The sample's positions, one with a fan, are appended to the window's project.
    Project sample = sampleProject();
    for (Position& p : sample.positions)
        pw.addPosition(p);
    // The format follows the file name's suffix, and the bytes equal tableJson or tableCsv of the
    // same project.
    for (const char* format : {"csv", "json"}) {
        answer = dir + QStringLiteral("/table.") + QLatin1String(format);
        pw.findChild<QAction*>(QStringLiteral("actExport"))->trigger();
        QCOMPARE(dialogs.last().objectName, QStringLiteral("dlgExportProjectTable"));
        QFile f(answer);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QLatin1String(format) == QLatin1String("json")
                                  ? tableJson(pw.project())
                                  : tableCsv(pw.project()));
    }

    boxes.clear();
    // The save dialog appears, then the missing office is reported and no file is written.
    answer = dir + QStringLiteral("/offer.xls");
    pw.findChild<QAction*>(QStringLiteral("actOffer"))->trigger();
    QCOMPARE(dialogs.last().objectName, QStringLiteral("dlgSaveProjectOffer"));
    QCOMPARE(dialogs.last().defaultSuffix, QStringLiteral("xls"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("Файл не сохранен!\nНе установлен LibreOffice")) &&
                 boxes[0].contains(QStringLiteral("импорт CSV работают")),
             qPrintable(boxes[0]));
    QVERIFY(!QFileInfo::exists(answer));

    boxes.clear();
    const size_t before = pw.project().positions.size();
    const QString workbook = dir + QStringLiteral("/schedule.ods");
    // A file with only a ZIP signature, named as a workbook.
    QVERIFY(fixtures::writeFile(workbook, "PK\x03\x04"));
    pw.importScheduleFile(workbook);
    // Refused with a box that names the missing office and what still works.
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QStringLiteral("Не установлен LibreOffice Calc")) &&
                 boxes[0].contains(QStringLiteral("Импорт CSV и листы PDF работают")),
             qPrintable(boxes[0]));
    // No positions added.
    QCOMPARE(pw.project().positions.size(), before);
}

// Builds the application and runs the test object's slots in order.
QTEST_MAIN(TestProject)
#include "tst_project.moc"
