// "Почему не подобран?": why each candidate finds no catalogue row, the series' reach found by
// bisection on the library's yes/no (its precision, its call budget, its stop on an error),
// the bad inputs, vdy-cli explain on the demo catalogue checked with separate select calls,
// and the window driven once from the main window's grid menu.
#include "db/dm.h"
#include "platform/settings.h"
#include "selection/explainwindow.h"
#include "selection/explanation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"
#include "tests/support/catalogue.h"
#include "tests/support/library.h"
#include "tests/support/zrvscript.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using namespace selection;

namespace {

using testsupport::isResident;
using testsupport::scriptLibraryPath;

// Builds one answer line of the library: comma-separated fields ending in CRLF, with the wheel
// type first, the motor power fifth and the rate eighth, and fixed fillers in between. For
// example, line("A1234", "5", "1000") gives "A1234,x,70.5,88,5,4.7,y,1000\r\n".
QByteArray line(const QByteArray& wheel, const QByteArray& power, const QByteArray& rate) {
    return wheel + ",x,70.5,88," + power + ",4.7,y," + rate + "\r\n";
}

// One fan row of the test catalogue. The power is optional so that a row can be written with a
// null motor power rather than a zero one.
struct CatRow {
    int no;
    QString name;
    QString wheel;
    std::optional<double> power;
    int rate;
};

// Two fans of wheel A1234, one of B2000 without a motor power, one of a Cyrillic type.
const QList<CatRow> kCatalogue = {
    {1, QStringLiteral("ГЕЛА-1"), QStringLiteral("A1234"), 5.5, 1450},
    {2, QStringLiteral("ГЕЛА-2"), QStringLiteral("A1234"), 7.5, 1450},
    {3, QStringLiteral("ГЕЛА-3"), QStringLiteral("B2000"), std::nullopt, 2900},
    {4, QStringLiteral("ГЕЛА-4"), QStringLiteral("ВЕНТ1"), 3.0, 960},
};

// The rows in ГЕЛА, and ГЕЛА-1 once more in ГЕНО (another series that meets A1234 points).
QByteArray catalogueFile() {
    // The callback runs once per table of the schema. Returning early leaves that table without
    // rows, so only the zev and geno tables get fans; every other series' table stays empty.
    return fixtures::catalogueOf({}, [&](const db::TableSchema& s, jet::TableData& t) {
        // zev decides two things: whether all four rows are copied, and which name each copy
        // carries.
        const bool zev = s.name == db::zevTable().name;
        if (!zev && s.name != db::genoTable().name)
            return;
        for (const CatRow& r : kCatalogue) {
            // In the geno table only row 1 is copied, so ГЕНО holds exactly one fan of wheel A1234
            // at 5.5 kW and 1450 rpm.
            if (!zev && r.no != 1)
                continue;
            // addRow asks the lambda for each column by name; a column it answers with nullopt is
            // left to the Fill::Null policy.
            fixtures::addRow(
                t,
                [&](const QString& n) -> std::optional<jet::Value> {
                    if (n == QStringLiteral("№"))
                        return int32_t(r.no);
                    if (n == QLatin1String("Num"))
                        return int32_t(r.no * 10);
                    if (n == QLatin1String("Name"))
                        return zev ? r.name : QStringLiteral("ГЕНО-1");
                    if (n == QLatin1String("WheelType"))
                        return r.wheel;
                    if (n == QLatin1String("Power"))
                        return r.power ? jet::Value(*r.power) : jet::Value(jet::Null{});
                    if (n == QLatin1String("Rate"))
                        return int16_t(r.rate);
                    return std::nullopt;
                },
                fixtures::Fill::Null);
        }
    });
}

// A library whose series meets the band of duty points between two lines, q/qLow + p/pLow >= 1
// and q/qHigh + p/pHigh <= 1: the answer proposes A1234 at a power ГЕЛА-1 has inside it,
// error 42 outside. Counts its calls.
class BandLibrary : public CandidateSource {
public:
    // The two lines of the band. All four must be set before the first Select, because meets
    // divides by each of them; every test sets them right after construction.
    double qLow = 0, pLow = 0, qHigh = 0, pHigh = 0;
    // Counts every Select, so the tests can compare it with the explanation's libraryCalls.
    int calls = 0;
    // The third argument is ignored; the answer depends only on whether the point lies in the
    // band.
    SelectResult Select(double flow, double pressure, int) override {
        ++calls;
        SelectResult r;
        // Inside the band the answer proposes A1234 at 5 kW and 1000 rpm, which fits ГЕЛА-1 and
        // ГЕЛА-2. Outside it there is no answer line, only error 42.
        if (meets(flow, pressure))
            r.Answer = line("A1234", "5", "1000");
        else
            r.ErrorCode = 42;
        return r;
    }
    // Met when the point is on or above the low line and on or below the high line. With the band
    // {4000, 100, 122468, 4208}, the point 25000/1700 gives 6.25 + 17 ≥ 1 and 0.204 + 0.404 =
    // 0.608 ≤ 1, so it is met. The point 90000/3500 gives 0.735 + 0.832 = 1.567 > 1, so it is not.
    bool meets(double flow, double pressure) const {
        return flow / qLow + pressure / pLow >= 1 && flow / qHigh + pressure / pHigh <= 1;
    }
};

// A library whose series meets the points whose flow lies in one of the flow stretches and
// whose pressure lies in one of the pressure stretches. Counts its calls.
class StretchLibrary : public CandidateSource {
public:
    // Closed stretches as (from, to) pairs. A point is met only when its flow lies in any flow
    // stretch and its pressure lies in any pressure stretch.
    QList<QPair<double, double>> flows, pressures;
    int calls = 0;
    // Answers exactly like BandLibrary: A1234 at 5 kW when met, error 42 otherwise, and the rate
    // argument is ignored.
    SelectResult Select(double flow, double pressure, int) override {
        ++calls;
        SelectResult r;
        if (meets(flow, pressure))
            r.Answer = line("A1234", "5", "1000");
        else
            r.ErrorCode = 42;
        return r;
    }
    // Both ends count as inside. An empty list matches nothing, so a library without any pressure
    // stretch would reject every point.
    static bool within(const QList<QPair<double, double>>& stretches, double x) {
        for (const auto& s : stretches)
            if (x >= s.first && x <= s.second)
                return true;
        return false;
    }
    bool meets(double flow, double pressure) const {
        return within(flows, flow) && within(pressures, pressure);
    }
};

// Builds the calculation inputs as the edits would hold them, as text. The reserve is "10" but
// reservChecked keeps its default, so only deviationAndNearMisses, which turns it on, gets a
// second pass.
ExplanationInputs inputs(const QString& flow, const QString& pressure, int series = 0) {
    ExplanationInputs in;
    in.calc.flowRate = flow;
    in.calc.pressure = pressure;
    in.calc.reserv = QStringLiteral("10");
    in.calc.series = series;
    return in;
}

// The tests that use the demo catalogue and the command line skip themselves unless all three
// built files are present in VDY_BIN_DIR.
bool haveDemo() {
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    return QFileInfo::exists(bin + QStringLiteral("/vdy-cli")) &&
           QFileInfo::exists(bin + QStringLiteral("/vdy.mdb")) &&
           QFileInfo::exists(bin + QStringLiteral("/libzrvdll.so"));
}

// Waits up to 120 s. On a timeout it returns empty output and leaves status and err untouched, so
// a caller's initial -1 status then fails its comparison.
QByteArray runCli(const QStringList& args, int* status = nullptr, QByteArray* err = nullptr) {
    QProcess p;
    p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"), args);
    if (!p.waitForFinished(120000))
        return {};
    if (status)
        *status = p.exitCode();
    if (err)
        *err = p.readAllStandardError();
    return p.readAllStandardOutput();
}

// The fans `vdy-cli select` lists for a point (first pass only).
int selectRows(int series, double flow, double pressure) {
    // Flow and pressure are formatted without decimals, so 7400.4 is asked as 7400. The result is
    // the size of the JSON array; output that is not a JSON array counts as 0 fans.
    const QByteArray out = runCli(
        {QStringLiteral("select"), QStringLiteral("--db"), QStringLiteral(VDY_BIN_DIR "/vdy.mdb"),
         QStringLiteral("--series"), QString::number(series), QStringLiteral("--flow"),
         QString::number(flow, 'f', 0), QStringLiteral("--pressure"),
         QString::number(pressure, 'f', 0), QStringLiteral("--format"), QStringLiteral("json")});
    return int(QJsonDocument::fromJson(out).array().size());
}

// Flow and pressure are passed on exactly as written. A nonzero exit gives an empty object, which
// callers reject with isEmpty.
QJsonObject explainCli(int series, const QString& flow, const QString& pressure) {
    int status = -1;
    const QByteArray out = runCli({QStringLiteral("explain"), QStringLiteral("--db"),
                                   QStringLiteral(VDY_BIN_DIR "/vdy.mdb"),
                                   QStringLiteral("--series"), QString::number(series),
                                   QStringLiteral("--flow"), flow, QStringLiteral("--pressure"),
                                   pressure, QStringLiteral("--format"), QStringLiteral("json")},
                                  &status);
    if (status != 0)
        return {};
    return QJsonDocument::fromJson(out).object();
}

} // namespace

// QtTest runs the slots in the order they are declared, with init before each test and cleanup
// after it. Each test therefore gets its own freshly opened copy of the fixture catalogue.
class TestExplanation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void candidateReasons_data();
    void candidateReasons();
    void bisection_data();
    void bisection();
    void stretches_data();
    void stretches();
    void deviationAndNearMisses();
    void probingWithinBudget_data();
    void probingWithinBudget();
    void probingStopsOnErrorCode();
    void badInput_data();
    void badInput();
    void demoPoints_data();
    void demoPoints();
    void demoStretches_data();
    void demoStretches();
    void cliRefuses_data();
    void cliRefuses();
    void demoCatalogueGaps_data();
    void demoCatalogueGaps();
    void window();

private:
    // Runs the explainer with the scripted library loaded from ZRVSCRIPT_DIR, rather than with an
    // in-process CandidateSource.
    Explanation scripted(const ExplanationInputs& in);

    // Holds cat.mdb for the whole run, and also gap.mdb written by demoCatalogueGaps.
    QTemporaryDir m_dir;
    // Opened anew in init and released in cleanup, so no test sees another test's connection.
    std::unique_ptr<db::TDM> m_dm;
};

// The catalogue file is written once; the tests only open and read it.
void TestExplanation::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(fixtures::writeFile(m_dir.filePath(QStringLiteral("cat.mdb")), catalogueFile()));
}

void TestExplanation::init() {
    m_dm = fixtures::openCatalogue(m_dir.filePath(QStringLiteral("cat.mdb")), QString());
    // No test may start with the scripted library still loaded in the process, or its answers
    // could carry over from the previous test.
    QVERIFY(!isResident(scriptLibraryPath()));
}

void TestExplanation::cleanup() {
    // Closes the catalogue before the next init opens it again.
    m_dm.reset();
}

Explanation TestExplanation::scripted(const ExplanationInputs& in) {
    // Uses the one-argument run, which loads the library from the folder set here. The tests with
    // BandLibrary or StretchLibrary pass the source directly instead.
    Explainer ex(*m_dm);
    ex.setLibraryFolder(QStringLiteral(ZRVSCRIPT_DIR));
    ex.setIdentificationCode("ABCD");
    return ex.run(in);
}

void TestExplanation::candidateReasons_data() {
    // Each row gives the library's first answer, the expected reason, the matched ГЕЛА rows, a
    // text the reason must contain and the number of ГЕНО fans.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("named"); // what the reason must name
    QTest::addColumn<int>("otherFans"); // ГЕНО's fans for the same answer
    // The answer's "a1234" matches the stored A1234 regardless of case. Power 6 rules out ГЕЛА-1
    // (5.5 kW) and leaves ГЕЛА-2 (7.5 kW), and rate 1000 is under its 1450.
    QTest::newRow("matched, letter case not significant")
        << line("a1234", "6", "1000") << int(MatchReason::Matched)
        << QStringList{QStringLiteral("ГЕЛА-2")} << QStringLiteral("ГЕЛА-2") << 0;
    QTest::newRow("no row of the wheel type")
        << line("C9999", "1", "100") << int(MatchReason::NoWheelType) << QStringList()
        << QStringLiteral("C9999") << 0;
    // 9 kW is more than 7.5 kW, the largest power of A1234, so the reason names that largest power
    // in the Russian form with a decimal comma.
    QTest::newRow("all rows of the type with less power: the largest named")
        << line("A1234", "9", "1000") << int(MatchReason::PowerTooLow) << QStringList()
        << QStringLiteral("7,5 кВт") << 0;
    // 5 kW fits both A1234 rows, but 2900 rpm is above their 1450, so the reason becomes
    // RateTooLow and names the fastest rate.
    QTest::newRow("enough power, too slow: the fastest named")
        << line("A1234", "5", "2900") << int(MatchReason::RateTooLow) << QStringList()
        << russianNumber(1450) + QStringLiteral(" об/мин") << 0;
    // B2000's only row has no motor power: it never matches, as in the calculation.
    QTest::newRow("the row without a motor power")
        << line("B2000", "1", "100") << int(MatchReason::PowerTooLow) << QStringList()
        << QStringLiteral("B2000") << 0;
    // 5 kW and 1000 rpm fit both ГЕЛА rows. ГЕНО holds only its copy of row 1 (5.5 kW), so one fan
    // there.
    QTest::newRow("another series meets it")
        << line("A1234", "5", "1000") << int(MatchReason::Matched)
        << QStringList{QStringLiteral("ГЕЛА-1"), QStringLiteral("ГЕЛА-2")}
        << QStringLiteral("ГЕЛА-1") << 1;
}

void TestExplanation::candidateReasons() {
    QFETCH(QByteArray, answer);
    QFETCH(int, reason);
    QFETCH(QStringList, rows);
    QFETCH(QString, named);
    QFETCH(int, otherFans);
    // Declared outside the block so that the script is destroyed before the residency check at the
    // end of the test.
    Explanation e;
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        // The first call answers 00 with the line. The pushed 42 then answers every later call,
        // which are the reach probes.
        script.push("00", answer);
        script.push("42", ""); // every probe: no fan
        e = scripted(inputs(QStringLiteral("25000"), QStringLiteral("1700")));
        // Every call the script saw must be one the explanation counted.
        QCOMPARE(script.calls(), e.libraryCalls);
    }
    QVERIFY2(!e.error, qPrintable(e.error.value_or(QString())));
    // No deviation is requested, so the first pass is the only one.
    QCOMPARE(e.passes.size(), size_t(1));
    QCOMPARE(e.passes[0].candidates.size(), size_t(1));
    const CandidateMatch& m = e.passes[0].candidates[0];
    QCOMPARE(int(m.reason), reason);
    QCOMPARE(m.rows, rows);
    QVERIFY2(m.reasonText.contains(named), qPrintable(m.reasonText));
    // The point counts as met exactly when the candidate found at least one row.
    QCOMPARE(e.met, !rows.isEmpty());
    // The two other series come in a fixed order. ГЕНО is first; the second has an empty table, so
    // it never has a fan.
    QCOMPARE(e.otherSeries.size(), size_t(2));
    QCOMPARE(e.otherSeries[0].name, QStringLiteral("ГЕНО"));
    QCOMPARE(e.otherSeries[0].fans, otherFans);
    QCOMPARE(e.otherSeries[1].fans, 0);
    // The JSON carries the same under its stable names.
    const QJsonObject j = explanationJson(e);
    const QJsonObject c =
        j[QStringLiteral("passes")][0][QStringLiteral("candidates")][0].toObject();
    QCOMPARE(c[QStringLiteral("wheelType")].toString(), m.candidate.WheelType);
    QCOMPARE(c[QStringLiteral("rows")].toArray().size(), rows.size());
    QCOMPARE(c[QStringLiteral("reason")].toString(), m.reasonText);
    QCOMPARE(j[QStringLiteral("otherSeries")][0][QStringLiteral("fans")].toInt(), otherFans);
    // Once the script and the explainer are gone, the library must be unloaded again.
    QVERIFY(!isResident(scriptLibraryPath()));
}

void TestExplanation::bisection_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::addColumn<QList<double>>("band"); // qLow, pLow, qHigh, pHigh
    QTest::addColumn<QString>("flowDirection");
    QTest::addColumn<QString>("pressureDirection");
    // At pressure 5000, 5000/4208 alone already exceeds the high line at flow 0, and more flow
    // only raises the sum. So no flow meets that pressure, and the flow direction is empty.
    const QList<double> band{4000, 100, 122468, 4208};
    QTest::newRow("above every fan") << QStringLiteral("90000") << QStringLiteral("3500") << band
                                     << QStringLiteral("down") << QStringLiteral("down");
    // 300/4000 + 40/100 = 0.475 < 1, under the low line, so the search goes up on both axes.
    QTest::newRow("below the range") << QStringLiteral("300") << QStringLiteral("40") << band
                                     << QStringLiteral("up") << QStringLiteral("up");
    QTest::newRow("met: how far it goes") << QStringLiteral("25000") << QStringLiteral("1700")
                                          << band << QStringLiteral("up") << QStringLiteral("up");
    QTest::newRow("no flow meets the pressure") << QStringLiteral("25000") << QStringLiteral("5000")
                                                << band << QString() << QStringLiteral("down");
}

void TestExplanation::bisection() {
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QFETCH(QList<double>, band);
    QFETCH(QString, flowDirection);
    QFETCH(QString, pressureDirection);
    BandLibrary lib;
    lib.qLow = band[0];
    lib.pLow = band[1];
    lib.qHigh = band[2];
    lib.pHigh = band[3];
    // The two-argument run asks lib directly, so no library is loaded and lib.calls counts every
    // question.
    const Explanation e = Explainer(*m_dm).run(inputs(flow, pressure), lib);
    QVERIFY2(!e.error, qPrintable(e.error.value_or(QString())));
    QCOMPARE(e.libraryCalls, lib.calls);
    const double q = flow.toDouble(), p = pressure.toDouble();
    // Checks one axis. r must stay within the call budget and be complete, and its direction must
    // match the expected one.
    const auto check = [&](const Reach& r, const QString& direction, bool alongFlow) {
        QVERIFY(r.calls <= kReachCallBudget);
        QVERIFY(r.complete);
        QCOMPARE(r.direction, direction);
        // An empty direction means no value on this axis can be met; the reason then says "ни при
        // каком".
        if (direction.isEmpty()) {
            QVERIFY(!r.value);
            QVERIFY2(r.reason.contains(QStringLiteral("ни при каком")), qPrintable(r.reason));
            return;
        }
        // Moves along one axis while holding the other coordinate of the point fixed.
        const auto meets = [&](double x) { return alongFlow ? lib.meets(x, p) : lib.meets(q, x); };
        const double step = alongFlow ? kFlowStep : kPressureStep;
        const double bottom = alongFlow ? kMinFlow : kMinPressure;
        const double top = alongFlow ? kMaxFlow : kMaxPressure;
        // One stretch: both ends met, the values asked beyond them not, within 1 % or the
        // step; no unmet value beyond an end at the axis' bound.
        QCOMPARE(r.ranges.size(), size_t(1));
        const ReachRange& g = r.ranges[0];
        QVERIFY(meets(g.from) && meets(g.to));
        // Each end either has an unmet value found beyond it, or sits at the axis' own bound: from
        // at the bottom, to at the top. A found unmet value must lie within max(1 % of the end,
        // one step) of it; at an end of 20000 that allows 200 whenever the step is smaller.
        for (const auto& [end, unmet] : {std::pair{g.from, g.unmetBelow}, {g.to, g.unmetAbove}}) {
            QVERIFY2(unmet || end == (end == g.from ? bottom : top),
                     qPrintable(QString::number(end)));
            if (!unmet)
                continue;
            QVERIFY(!meets(*unmet));
            QVERIFY2(std::abs(end - *unmet) <= std::max(0.01 * end, step),
                     qPrintable(QStringLiteral("%1 / %2").arg(end).arg(*unmet)));
        }
        // The largest end is the stretch's.
        QCOMPARE(r.value, std::optional(g.to));
        QCOMPARE(r.notMet, g.unmetAbove);
    };
    check(e.flowReach, flowDirection, true);
    check(e.pressureReach, pressureDirection, false);
    // One first selection plus each axis' probes; no deviation or near-miss pass runs here.
    QCOMPARE(e.libraryCalls, 1 + e.flowReach.calls + e.pressureReach.calls);
    const QJsonObject reach = explanationJson(e)[QStringLiteral("reach")].toObject();
    // The JSON gives the total of both axes' probes, without the first selection.
    QCOMPARE(reach[QStringLiteral("calls")].toInt(), e.flowReach.calls + e.pressureReach.calls);
    // maxFlowAtPressure is null exactly when the flow axis found no value.
    QCOMPARE(reach[QStringLiteral("maxFlowAtPressure")].isNull(), !e.flowReach.value);
}

void TestExplanation::stretches_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QList<double>>("flows"); // from, to, from, to, …
    // A value of 0 means the test expects no met flow on that side.
    QTest::addColumn<double>("below");        // the nearest met flow below, 0: none
    QTest::addColumn<double>("above");
    // At 2 200 Pa, which every stretch of flow meets.
    const QList<double> two{3200, 7400, 12800, 47950};
    QTest::newRow("in the gap: both neighbours")
        << QStringLiteral("10000") << two << 7400.0 << 12800.0;
    // A met point is its own nearest met flow on both sides.
    QTest::newRow("met in the second stretch")
        << QStringLiteral("20000") << two << 20000.0 << 20000.0;
    QTest::newRow("above every stretch: only below")
        << QStringLiteral("60000") << two << 47950.0 << 0.0;
    QTest::newRow("below every stretch: only above")
        << QStringLiteral("1000") << two << 0.0 << 3200.0;
    // The middle stretch is 1100 wide, about 6 % of 18000; it must be found, not stepped over,
    // between the wide ones.
    QTest::newRow("a stretch of 6 % between two wider ones")
        << QStringLiteral("30000") << QList<double>{2000, 9000, 18000, 19100, 40000, 99999}
        << 19100.0 << 40000.0;
}

// Every stretch the series meets along the flow, not only the first beside the point; the
// nearest met flows on both sides; the words, the JSON and the window's suggestions.
void TestExplanation::stretches() {
    QFETCH(QString, flow);
    QFETCH(QList<double>, flows);
    QFETCH(double, below);
    QFETCH(double, above);
    StretchLibrary lib;
    // Reads the flat list in pairs; a trailing odd value would be ignored.
    for (int i = 0; i + 1 < flows.size(); i += 2)
        lib.flows << qMakePair(flows[i], flows[i + 1]);
    lib.pressures << qMakePair(10.0, 3000.0);
    const Explanation e = Explainer(*m_dm).run(inputs(flow, QStringLiteral("2200")), lib);
    QVERIFY2(!e.error, qPrintable(e.error.value_or(QString())));
    const Reach& r = e.flowReach;
    QVERIFY(r.complete);
    QVERIFY(r.calls <= kReachCallBudget && e.pressureReach.calls <= kReachCallBudget);
    QCOMPARE(e.libraryCalls, lib.calls);
    // Each stretch found, each end within 1 % or a step of the true one, on the met side.
    QCOMPARE(int(r.ranges.size()), int(lib.flows.size()));
    // The same tolerance as the bisection test: 1 % of the true end or one flow step, whichever is
    // larger.
    const auto near = [](double found, double truth) {
        return std::abs(found - truth) <= std::max(0.01 * truth, kFlowStep);
    };
    for (int i = 0; i < lib.flows.size(); ++i) {
        const ReachRange& g = r.ranges[size_t(i)];
        QVERIFY2(near(g.from, lib.flows[i].first) && near(g.to, lib.flows[i].second),
                 qPrintable(QStringLiteral("%1–%2").arg(g.from).arg(g.to)));
        QVERIFY(lib.meets(g.from, 2200) && lib.meets(g.to, 2200));
        // Unmet neighbours must lie strictly outside the stretch, on their own side of it.
        if (g.unmetBelow)
            QVERIFY(!lib.meets(*g.unmetBelow, 2200) && *g.unmetBelow < g.from);
        if (g.unmetAbove)
            QVERIFY(!lib.meets(*g.unmetAbove, 2200) && *g.unmetAbove > g.to);
    }
    // A truth of 0 expects no value; otherwise the found value must be near the truth.
    const auto same = [&](const std::optional<double>& found, double truth) {
        return truth == 0 ? !found : found && near(*found, truth);
    };
    QVERIFY(same(r.nearestBelow, below));
    QVERIFY(same(r.nearestAbove, above));
    // The reach value is the top of the last stretch, which is the largest met flow.
    QCOMPARE(r.value, std::optional(r.ranges.back().to));

    const QJsonObject reach = explanationJson(e)[QStringLiteral("reach")].toObject();
    const QJsonArray ranges = reach[QStringLiteral("flowRanges")].toArray();
    QCOMPARE(ranges.size(), lib.flows.size());
    for (int i = 0; i < ranges.size(); ++i) {
        QCOMPARE(ranges[i].toArray()[0].toDouble(), r.ranges[size_t(i)].from);
        QCOMPARE(ranges[i].toArray()[1].toDouble(), r.ranges[size_t(i)].to);
    }
    const QJsonObject nearest = reach[QStringLiteral("nearestFlow")].toObject();
    QCOMPARE(nearest[QStringLiteral("below")].isNull(), below == 0);
    QCOMPARE(nearest[QStringLiteral("above")].isNull(), above == 0);
    QCOMPARE(reach[QStringLiteral("maxFlowAtPressure")].toDouble(), *r.value);
    // Along the pressure: the one stretch where the flow is met, none elsewhere.
    QCOMPARE(reach[QStringLiteral("pressureRanges")].toArray().size(), e.met ? 1 : 0);

    // The words name every stretch, and the neighbours of a point that is not met.
    const QString text = explanationSentences(e).join(QLatin1Char(' '));
    for (const ReachRange& g : r.ranges)
        QVERIFY2(
            text.contains(
                QStringLiteral("от %1 до %2 м³/ч").arg(russianNumber(g.from), russianNumber(g.to))),
            qPrintable(text));
    // The nearest-neighbour phrase appears only for a point that is not met.
    QCOMPARE(text.contains(QStringLiteral("ближайший к ")), !e.met);
    // The window offers the neighbours, the nearer first, and nothing along the flow for a
    // point that is met.
    QList<double> offered;
    for (const Suggestion& s : suggestionsOf(e))
        if (s.flow)
            offered << *s.flow;
    QList<double> expected;
    // A met point expects no flow suggestion at all. An unmet one expects each neighbour that
    // exists, ordered by ratio to the point.
    if (!e.met) {
        for (const std::optional<double>& v : {r.nearestBelow, r.nearestAbove})
            if (v)
                expected << *v;
        const double q = flow.toDouble();
        // The product below/q × above/q < 1 means below is relatively farther from q than above
        // is. Example: 7400/10000 × 12800/10000 = 0.947, and 12800/10000 = 1.28 is nearer 1 than
        // 10000/7400 ≈ 1.35, so 12800 goes first.
        if (expected.size() == 2 && expected[0] / q * expected[1] / q < 1) // 7 400 ↔ 12 800
            std::swap(expected[0], expected[1]);
    }
    QCOMPARE(offered, expected);
}

// The deviation pass as "Рассчитать" makes it (the edit's text read the same way), and the near
// misses only on request, each with only the fans the point itself does not find.
void TestExplanation::deviationAndNearMisses() {
    BandLibrary lib;
    lib.qLow = 4000;
    lib.pLow = 100;
    // The high line is 28000/10000 here: 25000/28000 + 1700/10000 = 1.063 > 1, so the point itself
    // is not met.
    lib.qHigh = 28000;
    lib.pHigh = 10000;
    ExplanationInputs in = inputs(QStringLiteral("25000"), QStringLiteral("1700"));
    in.calc.reservChecked = true;
    // The reserve text "x" is not a number, yet the deviation pass still runs at 10 %, as the
    // assertions below require.
    in.calc.reserv = QStringLiteral("x");
    Explanation e = Explainer(*m_dm).run(in, lib);
    QVERIFY(!e.met);
    QCOMPARE(e.passes.size(), size_t(2));
    QCOMPARE(e.passes[1].pass, QStringLiteral("deviation"));
    QCOMPARE(e.passes[1].percent, 10);
    // 22500 is 25000 × 0.9, and 1377 is 1700 × 0.9 × 0.9. That deviated point gives 0.804 + 0.138
    // = 0.942 ≤ 1, so both ГЕЛА fans are found.
    QCOMPARE(e.passes[1].flow, 22500.0);
    QCOMPARE(e.passes[1].pressure, 1377.0);
    QCOMPARE(e.passes[1].fans, (QStringList{QStringLiteral("ГЕЛА-1"), QStringLiteral("ГЕЛА-2")}));
    // Near misses are only computed when inputs.nearMisses is set.
    QVERIFY(e.nearMisses.empty());

    in.calc.reservChecked = false;
    in.nearMisses = true;
    // lib.calls is reset so that it counts only the second run.
    lib.calls = 0;
    e = Explainer(*m_dm).run(in, lib);
    QCOMPARE(e.nearMisses.size(), std::size(kNearMissPercents));
    // The + 3 are the near-miss selections, one for each entry of kNearMissPercents.
    QCOMPARE(e.libraryCalls, 1 + e.flowReach.calls + e.pressureReach.calls + 3);
    QCOMPARE(e.libraryCalls, lib.calls);
    for (size_t i = 0; i < e.nearMisses.size(); ++i) {
        const PassExplanation& n = e.nearMisses[i];
        QCOMPARE(n.percent, kNearMissPercents[i]);
        // Each near miss lowers the flow by its percent; 10 % gives 22500.
        QCOMPARE(n.flow, 25000.0 * (100 - n.percent) / 100);
        // 25000 at 1700 is outside the band; 5 % less is not yet, 10 and 20 % are.
        QCOMPARE(n.fans.size(), lib.meets(n.flow, n.pressure) ? 2 : 0);
    }
    QVERIFY(explanationJson(e).contains(QStringLiteral("nearMisses")));
}

void TestExplanation::probingWithinBudget_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::newRow("large point") << QStringLiteral("90000") << QStringLiteral("3500");
    QTest::newRow("small point") << QStringLiteral("300") << QStringLiteral("20");
    // The largest values the edits accept for flow and pressure.
    QTest::newRow("the edits' largest") << QStringLiteral("99999") << QStringLiteral("9999");
}

void TestExplanation::probingWithinBudget() {
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    script.push("42", ""); // and so on every call: the buffers are not cleared between calls
    const Explanation e = scripted(inputs(flow, pressure));
    QVERIFY2(!e.error, qPrintable(e.error.value_or(QString())));
    // Every call reached the same scripted library, as counted by the script.
    QCOMPARE(script.calls(), e.libraryCalls);
    QVERIFY(e.flowReach.calls > 0 && e.flowReach.calls <= kReachCallBudget);
    QVERIFY(e.pressureReach.calls > 0 && e.pressureReach.calls <= kReachCallBudget);
    QCOMPARE(e.libraryCalls, 1 + e.flowReach.calls + e.pressureReach.calls);
    // 42 is answered every time, so neither axis can find a value, and each must say why in its
    // reason.
    QVERIFY(!e.flowReach.value && !e.pressureReach.value);
    QVERIFY(!e.flowReach.reason.isEmpty() && !e.pressureReach.reason.isEmpty());
    // The first pass turns code 42 into the library's message text.
    QCOMPARE(e.passes[0].errorText, QStringLiteral("42 - нет подходящего вентиллятора"));
    // Loaded once: every call went to the same library, which is gone afterwards.
    script.release();
    QVERIFY(!isResident(scriptLibraryPath()));
}

// Call 1 proposes A1234 at 9 kW, which no row has (7.5 kW is the most), so the point is not met.
// Calls 2 and 3 are flow probes answered 42. Call 4 answers 11, and the whole search stops there,
// so the fifth entry is never used.
void TestExplanation::probingStopsOnErrorCode() {
    Explanation e;
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        script.push("00", line("A1234", "9", "1000")); // no row: not met
        script.push("42", "");
        script.push("42", "");
        script.push("11", ""); // the library's data is gone: it would say so every time
        script.push("42", "");
        e = scripted(inputs(QStringLiteral("25000"), QStringLiteral("1700")));
        QCOMPARE(script.calls(), 4);
    }
    QVERIFY(!e.error);
    QCOMPARE(e.libraryCalls, 4);
    // The flow axis spent calls 2 to 4, and the pressure axis never started.
    QCOMPARE(e.flowReach.calls, 3);
    QVERIFY(!e.flowReach.complete);
    QVERIFY(!e.flowReach.value);
    QVERIFY2(e.flowReach.reason.contains(QStringLiteral("11 - База данных zrv.mdb")),
             qPrintable(e.flowReach.reason));
    QCOMPARE(e.pressureReach.calls, 0);
    QVERIFY(!e.pressureReach.complete);
    // What was known before the failure stays: the candidates and their reasons.
    QCOMPARE(e.passes[0].candidates.size(), size_t(1));
    QCOMPARE(e.passes[0].candidates[0].reason, MatchReason::PowerTooLow);
    const QString text = explanationSentences(e).join(QLatin1Char(' '));
    QVERIFY2(text.contains(QStringLiteral("Поиск прерван")), qPrintable(text));
    // The error is quoted once in the sentences, not once per axis.
    QCOMPARE(text.count(QStringLiteral("11 - База данных")), 1);
}

void TestExplanation::badInput_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<bool>("deviation");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    // "25 000" contains a space and is not read as a number.
    QTest::newRow("flow not a number")
        << QStringLiteral("25 000") << false << QStringLiteral(ZRVSCRIPT_DIR)
        << QStringLiteral("'25 000' не является числом");
    // A zero flow with the deviation turned on must stop with the division message.
    QTest::newRow("zero flow with deviation")
        << QStringLiteral("0") << true << QStringLiteral(ZRVSCRIPT_DIR)
        << QStringLiteral("Деление на ноль");
    // The temporary folder has no library file at all.
    QTest::newRow("library missing") << QStringLiteral("25000") << false << m_dir.path()
                                     << QStringLiteral("Не найден файл \"libzrvdll.so\"!");
    // The library in ZRVNOEXPORT_DIR loads but lacks the selection entry point.
    QTest::newRow("library without the export")
        << QStringLiteral("25000") << false << QStringLiteral(ZRVNOEXPORT_DIR)
        << QStringLiteral("Ошибка вызова процедуры подбора!");
}

void TestExplanation::badInput() {
    QFETCH(QString, flow);
    QFETCH(bool, deviation);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    // Held only where it is the library asked for: a loaded library of the same name would
    // answer the system's search of the other folders.
    std::optional<ZrvScript> script;
    // Only the folder that really holds the scripted library gets a script object.
    if (folder == QLatin1String(ZRVSCRIPT_DIR)) {
        script.emplace(folder);
        script->push("42", "");
    }
    ExplanationInputs in = inputs(flow, QStringLiteral("1700"));
    in.calc.reservChecked = deviation;
    Explainer ex(*m_dm);
    ex.setLibraryFolder(folder);
    ex.setIdentificationCode("ABCD");
    const Explanation e = ex.run(in);
    QVERIFY(e.error);
    QVERIFY2(e.error->contains(message), qPrintable(*e.error));
    // On an error the sentences consist of the error alone.
    QCOMPARE(explanationSentences(e), QStringList{*e.error});
    // The zero flow reaches the library once, as "Рассчитать" calls it before the deviation.
    QVERIFY(!script || script->calls() <= 1);
}

void TestExplanation::demoPoints_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::addColumn<bool>("met");
    QTest::addColumn<QString>("flowDirection"); // empty: no flow meets the pressure
    QTest::addColumn<QString>("pressureDirection");
    // Ordered as the otherSeries array; a value above 0 means that series has fans for the point.
    QTest::addColumn<QList<int>>("otherFans"); // > 0: the other series meet it, in order
    QTest::newRow("above every fan of ГЕЛА")
        << 0 << QStringLiteral("60000") << QStringLiteral("2500") << false << QStringLiteral("down")
        << QStringLiteral("down") << QList<int>{0, 0};
    QTest::newRow("no ГЕЛА at that pressure at all")
        << 0 << QStringLiteral("90000") << QStringLiteral("3500") << false << QString()
        << QStringLiteral("down") << QList<int>{0, 0};
    QTest::newRow("the default point")
        << 0 << QStringLiteral("25000") << QStringLiteral("1700") << true << QStringLiteral("up")
        << QStringLiteral("up") << QList<int>{1, 1};
    QTest::newRow("below the range of ТН-30-45")
        << 2 << QStringLiteral("100") << QStringLiteral("150") << false << QStringLiteral("up")
        << QString() << QList<int>{0, 0};
    // Series 0 proposes candidates that have no ГЕЛА rows, while ГЕНО finds one fan; the window
    // test relies on this point.
    QTest::newRow("candidates without rows in ГЕЛА, ГЕНО only")
        << 0 << QStringLiteral("90000") << QStringLiteral("1700") << false << QStringLiteral("down")
        << QStringLiteral("down") << QList<int>{1, 0};
    QTest::newRow("met by ГЕНО only")
        << 1 << QStringLiteral("90000") << QStringLiteral("1700") << true << QStringLiteral("up")
        << QStringLiteral("up") << QList<int>{0, 0};
}

void TestExplanation::demoPoints() {
    QFETCH(int, series);
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QFETCH(bool, met);
    QFETCH(QString, flowDirection);
    QFETCH(QString, pressureDirection);
    QFETCH(QList<int>, otherFans);
    if (!haveDemo())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    // The explanation as JSON from the command line; an empty object means vdy-cli failed.
    const QJsonObject e = explainCli(series, flow, pressure);
    QVERIFY(!e.isEmpty());
    const double q = flow.toDouble(), p = pressure.toDouble();
    QCOMPARE(e[QStringLiteral("met")].toBool(), met);
    // Whether the point is met is checked independently with a separate select call.
    QCOMPARE(selectRows(series, q, p) > 0, met);
    const QJsonObject first = e[QStringLiteral("passes")][0].toObject();
    // The first pass carries an error exactly when the library proposed no candidates.
    QCOMPARE(first[QStringLiteral("error")].isNull(),
             !first[QStringLiteral("candidates")].toArray().isEmpty());
    const QJsonObject reach = e[QStringLiteral("reach")].toObject();
    // Each axis has its own budget, so at most two budgets together.
    QVERIFY(reach[QStringLiteral("calls")].toInt() <= 2 * kReachCallBudget);
    // Only the first selection and the reach probes count; no deviation or near miss is requested.
    QCOMPARE(e[QStringLiteral("libraryCalls")].toInt(), 1 + reach[QStringLiteral("calls")].toInt());
    // The stated limits are met and the next steps are not, by separate selections.
    const auto check = [&](const char* axis, const char* stable, const QString& direction) {
        const QJsonObject r = reach[QLatin1String(axis)].toObject();
        // The flow axis varies the flow at the point's pressure; the pressure axis varies the
        // pressure at the point's flow.
        const bool alongFlow = qstrcmp(axis, "flow") == 0;
        const auto rows = [&](double x) {
            return alongFlow ? selectRows(series, x, p) : selectRows(series, q, x);
        };
        QVERIFY(r[QStringLiteral("complete")].toBool());
        // With no direction, the stable top-level key must be null, and the reason says "ни при".
        if (direction.isEmpty()) {
            QVERIFY(reach[QLatin1String(stable)].isNull());
            QVERIFY(r[QStringLiteral("reason")].toString().contains(QStringLiteral("ни при")));
            return;
        }
        QCOMPARE(r[QStringLiteral("direction")].toString(), direction);
        const double value = reach[QLatin1String(stable)].toDouble();
        QCOMPARE(r[QStringLiteral("value")].toDouble(), value);
        QVERIFY2(rows(value) > 0, axis);
        if (!r[QStringLiteral("notMet")].isNull())
            QVERIFY2(rows(r[QStringLiteral("notMet")].toDouble()) == 0, axis);
    };
    check("flow", "maxFlowAtPressure", flowDirection);
    check("pressure", "maxPressureAtFlow", pressureDirection);
    // The other series, each checked by its own selection.
    const QJsonArray others = e[QStringLiteral("otherSeries")].toArray();
    QCOMPARE(others.size(), otherFans.size());
    for (int i = 0; i < others.size(); ++i) {
        const QJsonObject o = others[i].toObject();
        QCOMPARE(o[QStringLiteral("fans")].toInt() > 0, otherFans[i] > 0);
        QCOMPARE(selectRows(o[QStringLiteral("series")].toInt(), q, p) > 0, otherFans[i] > 0);
    }
    // The text form says the same in words.
    int status = -1;
    // Without --format the command line prints sentences; they must name the pressure and the same
    // call count as the JSON.
    const QString text = QString::fromUtf8(runCli(
        {QStringLiteral("explain"), QStringLiteral("--db"), QStringLiteral(VDY_BIN_DIR "/vdy.mdb"),
         QStringLiteral("--series"), QString::number(series), QStringLiteral("--flow"), flow,
         QStringLiteral("--pressure"), pressure},
        &status));
    QCOMPARE(status, 0);
    // russianNumber gives the same digit grouping as the sentences, for example at 1700 Pa.
    QVERIFY2(text.contains(QStringLiteral("При %1 Па").arg(russianNumber(p))), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Вызовов библиотеки: %1")
                               .arg(e[QStringLiteral("libraryCalls")].toInt())),
             qPrintable(text));
}

void TestExplanation::demoStretches_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::addColumn<QList<double>>("stretches"); // from, to, … as separate selections find them
    QTest::addColumn<double>("below");            // the nearest met flow, 0: none
    QTest::addColumn<double>("above");
    QTest::newRow("ГЕНО at 2 200 Pa, a point in the gap")
        << 1 << QStringLiteral("10000") << QStringLiteral("2200")
        << QList<double>{3200, 7400, 12800, 47950} << 7400.0 << 12800.0;
    // 5000 lies inside the first of four stretches, so both nearest met flows are the point
    // itself.
    QTest::newRow("ГЕЛА at 150 Pa, a point in the first of four")
        << 0 << QStringLiteral("5000") << QStringLiteral("150")
        << QList<double>{1550, 14200, 15250, 16450, 22050, 29700, 31550, 35650} << 5000.0 << 5000.0;
}

// Every stretch of flow the demo catalogue meets at the pressure, each end checked by separate
// selections: met at the end, not met at the value asked beyond it, which lies within 1 % or a
// step; the nearest met flows around a point in a gap.
void TestExplanation::demoStretches() {
    QFETCH(int, series);
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QFETCH(QList<double>, stretches);
    QFETCH(double, below);
    QFETCH(double, above);
    if (!haveDemo())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    const QJsonObject e = explainCli(series, flow, pressure);
    QVERIFY(!e.isEmpty());
    const double p = pressure.toDouble();
    const QJsonObject reach = e[QStringLiteral("reach")].toObject();
    const QJsonObject axis = reach[QStringLiteral("flow")].toObject();
    QVERIFY(axis[QStringLiteral("complete")].toBool());
    QVERIFY(axis[QStringLiteral("calls")].toInt() <= kReachCallBudget);
    const QJsonArray ranges = reach[QStringLiteral("flowRanges")].toArray();
    const QJsonArray detail = axis[QStringLiteral("ranges")].toArray();
    // flowRanges holds (from, to) pairs, while the data lists their ends flat.
    QCOMPARE(ranges.size() * 2, stretches.size());
    const auto close = [](double found, double truth) {
        return std::abs(found - truth) <= std::max(0.01 * truth, kFlowStep);
    };
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const double from = ranges[i][0].toDouble(), to = ranges[i][1].toDouble();
        QVERIFY2(close(from, stretches[2 * i]) && close(to, stretches[2 * i + 1]),
                 qPrintable(QStringLiteral("%1–%2").arg(from).arg(to)));
        const QJsonObject d = detail[i].toObject();
        QCOMPARE(d[QStringLiteral("from")].toDouble(), from);
        QCOMPARE(d[QStringLiteral("to")].toDouble(), to);
        // Both ends must be met by real selections, beyond what the explainer itself reports.
        QVERIFY2(selectRows(series, from, p) > 0, qPrintable(QString::number(from)));
        QVERIFY2(selectRows(series, to, p) > 0, qPrintable(QString::number(to)));
        // Unlike the bisection test, every end here must have an unmet neighbour, so no demo
        // stretch may end at an axis bound.
        for (const auto& [end, key] : {std::pair{from, "unmetBelow"}, {to, "unmetAbove"}}) {
            const QJsonValue beyond = d[QLatin1String(key)];
            QVERIFY2(!beyond.isNull(), key);
            QVERIFY2(selectRows(series, beyond.toDouble(), p) == 0,
                     qPrintable(QString::number(beyond.toDouble())));
            QVERIFY(std::abs(beyond.toDouble() - end) <= std::max(0.01 * end, kFlowStep));
        }
    }
    // The largest met flow is the top of the last stretch.
    QCOMPARE(reach[QStringLiteral("maxFlowAtPressure")].toDouble(), ranges.last()[1].toDouble());
    const QJsonObject nearest = reach[QStringLiteral("nearestFlow")].toObject();
    QVERIFY(close(nearest[QStringLiteral("below")].toDouble(), below));
    QVERIFY(close(nearest[QStringLiteral("above")].toDouble(), above));
    // The words name the stretches and, for a point in a gap, its neighbours.
    const QString text =
        e[QStringLiteral("sentences")].toVariant().toStringList().join(QLatin1Char(' '));
    QVERIFY2(text.contains(QStringLiteral("При %1 Па — расход от").arg(russianNumber(p))),
             qPrintable(text));
    // The neighbours' phrase is only checked for a point that is not met; the second row's point
    // is met.
    if (!e[QStringLiteral("met")].toBool())
        QVERIFY2(
            text.contains(QStringLiteral("ближайший к %1 м³/ч: %2 м³/ч ниже, %3 м³/ч выше")
                              .arg(russianNumber(flow.toDouble()),
                                   russianNumber(nearest[QStringLiteral("below")].toDouble()),
                                   russianNumber(nearest[QStringLiteral("above")].toDouble()))),
            qPrintable(text));
}

void TestExplanation::cliRefuses_data() {
    QTest::addColumn<QStringList>("args");
    // Exit status 1 is for rejected values and a missing database, and 2 for wrong usage of the
    // arguments.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrHas");
    const QStringList base{QStringLiteral("explain"), QStringLiteral("--db"),
                           QStringLiteral(VDY_BIN_DIR "/vdy.mdb"), QStringLiteral("--series"),
                           QStringLiteral("0")};
    const QStringList point{QStringLiteral("--flow"), QStringLiteral("25000"),
                            QStringLiteral("--pressure"), QStringLiteral("1700")};
    QTest::newRow("flow not a number")
        << base + QStringList{QStringLiteral("--flow"), QStringLiteral("abc"),
                              QStringLiteral("--pressure"), QStringLiteral("1700")}
        << 1 << QStringLiteral("Расход воздуха, м3/ч");
    QTest::newRow("pressure missing")
        << base + QStringList{QStringLiteral("--flow"), QStringLiteral("1")} << 2
        << QStringLiteral("usage");
    QTest::newRow("unknown form") << base + point +
                                         QStringList{QStringLiteral("--format"),
                                                     QStringLiteral("csv")}
                                  << 2 << QStringLiteral("--format");
    // Series 3 is refused with the --series option named on stderr.
    QTest::newRow("series out of range")
        << QStringList{QStringLiteral("explain"), QStringLiteral("--db"),
                       QStringLiteral(VDY_BIN_DIR "/vdy.mdb"), QStringLiteral("--series"),
                       QStringLiteral("3")} +
               point
        << 2 << QStringLiteral("--series");
    // Refused before the calculation, in the field's words, as the service refuses it.
    QTest::newRow("zero flow with deviation")
        << base + QStringList{QStringLiteral("--flow"),      QStringLiteral("0"),
                              QStringLiteral("--pressure"),  QStringLiteral("1700"),
                              QStringLiteral("--deviation"), QStringLiteral("10")}
        << 1 << QStringLiteral("Расход воздуха, м3/ч: число должно быть больше нуля");
    // A database path that does not exist is refused before any selection.
    QTest::newRow("database missing")
        << QStringList{QStringLiteral("explain"), QStringLiteral("--db"),
                       QStringLiteral("/nonexistent/vdy.mdb"), QStringLiteral("--series"),
                       QStringLiteral("0")} +
               point
        << 1 << QStringLiteral("Файл базы данных не найден");
}

void TestExplanation::cliRefuses() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, stderrHas);
    if (!haveDemo())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    int got = -1;
    QByteArray err;
    // Both the exit status and stderr are collected so that each refusal can be told apart.
    const QByteArray out = runCli(args, &got, &err);
    QVERIFY2(got == status, err.constData());
    QVERIFY2(QString::fromUtf8(err).contains(stderrHas), err.constData());
    // A refusal prints nothing on stdout, so no partial JSON or text is left for readers to parse.
    QVERIFY(out.isEmpty());
}

void TestExplanation::demoCatalogueGaps_data() {
    // "wheel" drops every row of the candidate's wheel type; "power" keeps them but leaves every
    // motor too weak.
    QTest::addColumn<QString>("gap"); // "wheel": rows of one wheel type left out; "power": less
    QTest::addColumn<int>("reason");
    QTest::newRow("a wheel type missing")
        << QStringLiteral("wheel") << int(MatchReason::NoWheelType);
    QTest::newRow("a motor power missing")
        << QStringLiteral("power") << int(MatchReason::PowerTooLow);
}

// The demo catalogue's ГЕЛА with a gap where the stand-in's first candidate for the default
// point would match: the reason names the wheel type or the largest power left.
void TestExplanation::demoCatalogueGaps() {
    QFETCH(QString, gap);
    QFETCH(int, reason);
    if (!haveDemo())
        QSKIP("the stand-in library or the demo catalogue is not built");
    // The demo catalogue's password comes from the system settings, or none if the setting is
    // absent.
    const QString password =
        platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
    auto demo = fixtures::openCatalogue(QStringLiteral(VDY_BIN_DIR "/vdy.mdb"), password);
    Explainer full(*demo);
    full.setLibraryFolder(QStringLiteral(VDY_BIN_DIR));
    full.setIdentificationCode(
        platform::systemSetting("Selection", "IdentificationCode", VDY_BIN_DIR)
            .value_or(QString())
            .toLatin1());
    // The default point must be met with rows, so that its first candidate has rows for the gap to
    // take away.
    const Explanation before = full.run(inputs(QStringLiteral("25000"), QStringLiteral("1700")));
    QVERIFY(before.met);
    QVERIFY(!before.passes[0].candidates.empty());
    const FanCandidate first = before.passes[0].candidates[0].candidate;
    QVERIFY(!before.passes[0].candidates[0].rows.isEmpty());

    // The same rows, written again with the gap.
    db::Query* q = demo->aqHelpDY;
    // Reads every row of VentDY_ZEV as a map from field name to value, to be written again into a
    // new file.
    q->setSql({QStringLiteral("Select * From VentDY_ZEV")});
    q->open();
    QList<QMap<QString, QVariant>> rows;
    for (q->first(); !q->eof(); q->next()) {
        QMap<QString, QVariant> r;
        for (const QString& f : q->fieldNames())
            r[f] = q->value(f);
        rows << r;
    }
    q->close();
    // The largest power kept among rows of the candidate's type; it stays 0 when the whole type is
    // dropped.
    double largestLeft = 0;
    const QByteArray file =
        fixtures::catalogueOf({}, [&](const db::TableSchema& s, jet::TableData& t) {
            if (s.name != db::zevTable().name)
                return;
            for (const auto& r : rows) {
                // The type is compared without regard to case, the same way matching treats it in
                // candidateReasons.
                const bool ofType = r.value(QStringLiteral("WheelType"))
                                        .toString()
                                        .compare(first.WheelType, Qt::CaseInsensitive) == 0;
                if (ofType && gap == QLatin1String("wheel"))
                    continue;
                double power = r.value(QStringLiteral("Power")).toDouble();
                // Rows of the type at or above the candidate's power are halved; a 5 kW candidate
                // turns them into 2.5 kW rows. Rows already below keep their power, so no row of
                // the type fits.
                if (ofType && power >= first.Power)
                    power = first.Power / 2; // every motor of the type too small
                if (ofType)
                    largestLeft = std::max(largestLeft, power);
                fixtures::addRow(
                    t,
                    [&](const QString& n) -> std::optional<jet::Value> {
                        const QVariant v = r.value(n);
                        // Power is always written from the value computed above, never from the
                        // source row.
                        if (n == QLatin1String("Power"))
                            return jet::Value(power);
                        // Id and null values are left out; the Fill::Null policy then handles
                        // those columns.
                        if (v.isNull() || n == QLatin1String("Id"))
                            return std::nullopt;
                        // The counter and rate columns get the same integer widths as in
                        // catalogueFile.
                        if (n == QStringLiteral("№") || n == QLatin1String("Num"))
                            return int32_t(v.toInt());
                        if (n == QLatin1String("Rate"))
                            return int16_t(v.toInt());
                        // Other doubles and strings are copied as they are; values of any other
                        // type are dropped.
                        if (v.typeId() == QMetaType::Double)
                            return jet::Value(v.toDouble());
                        if (v.typeId() == QMetaType::QString)
                            return jet::Value(v.toString());
                        return std::nullopt;
                    },
                    fixtures::Fill::Null);
            }
        });
    const QString path = m_dir.filePath(QStringLiteral("gap.mdb"));
    QVERIFY(fixtures::writeFile(path, file));
    auto gapped = fixtures::openCatalogue(path, QString());
    // Same library folder and identification code as before; only the catalogue differs.
    Explainer ex(*gapped);
    ex.setLibraryFolder(QStringLiteral(VDY_BIN_DIR));
    ex.setIdentificationCode(platform::systemSetting("Selection", "IdentificationCode", VDY_BIN_DIR)
                                 .value_or(QString())
                                 .toLatin1());
    const Explanation e = ex.run(inputs(QStringLiteral("25000"), QStringLiteral("1700")));
    QVERIFY2(!e.error, qPrintable(e.error.value_or(QString())));
    const CandidateMatch& m = e.passes[0].candidates[0];
    // The library proposes the same first candidate, so only the gap changes the reason.
    QCOMPARE(m.candidate, first);
    QCOMPARE(int(m.reason), reason);
    QVERIFY(m.rows.isEmpty());
    QVERIFY2(m.reasonText.contains(first.WheelType), qPrintable(m.reasonText));
    if (m.reason == MatchReason::PowerTooLow) {
        // The reason must report the largest power left of the type, both as a field and in the
        // text.
        QCOMPARE(m.largestPower, largestLeft);
        QVERIFY2(m.reasonText.contains(russianNumber(largestLeft) + QStringLiteral(" кВт")),
                 qPrintable(m.reasonText));
    }
}

void TestExplanation::window() {
    if (!haveDemo())
        QSKIP("the stand-in library or the demo catalogue is not built");
    const QString password =
        platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
    auto demo = fixtures::openCatalogue(QStringLiteral(VDY_BIN_DIR "/vdy.mdb"), password);
    // The main window reads its identification code from the program directory.
    demo->setProgramDir(QStringLiteral(VDY_BIN_DIR)); // vdy.ini's identification code
    TfmMain w(demo.get());
    // The seam is applied to each explainer the window builds, giving it the demo library folder.
    w.seams().configureExplainer = [](TfmMain&, Explainer& ex) {
        ex.setLibraryFolder(QStringLiteral(VDY_BIN_DIR));
    };
    // At 90000/1700 series 0 is not met while ГЕНО has a fan, as the demoPoints data shows.
    w.setFlowRateText(QStringLiteral("90000"));
    w.setPressureText(QStringLiteral("1700"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Enabled on an empty grid.
    auto* act = w.grid()->findChild<QAction*>(QStringLiteral("actExplain"));
    QVERIFY(act);
    QVERIFY(w.grid()->actions().contains(act));
    QCOMPARE(w.grid()->model()->rowCount(), 0);
    // It must be enabled before any selection has filled the grid.
    QVERIFY(act->isEnabled());
    act->trigger();
    auto* win = w.findChild<TfmExplain*>(QStringLiteral("fmExplain"));
    QVERIFY(win);
    QVERIFY(win->isVisible());
    QVERIFY(!win->isModal());
    // The window runs the explanation at once, using the main window's edits.
    QVERIFY(!win->explanation().met);
    QCOMPARE(win->explanation().flow, 90000.0);
    auto* text = win->findChild<QLabel*>(QStringLiteral("lblExplanation"));
    QVERIFY2(
        text->text().contains(QStringLiteral("При %1 Па — расход от").arg(russianNumber(1700))),
        qPrintable(text->text()));
    auto* table = win->findChild<QTableWidget*>(QStringLiteral("tblCandidates"));
    QCOMPARE(table->rowCount(), int(win->explanation().passes[0].candidates.size()));
    QVERIFY(table->rowCount() > 0);
    QVERIFY(table->isVisible());
    // For a look under a window manager: the whole screen, frames included.
    if (const QString dir = qEnvironmentVariable("VDY_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QVERIFY(QTest::qWaitForWindowExposed(win));
        QTest::qWait(700);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/explain.png"));
    }

    // The first suggestion is the nearest met flow at the same pressure; applied, it is met.
    auto* list = win->findChild<QListWidget*>(QStringLiteral("lbSuggestions"));
    // The flow below, the pressure below, and the other series ГЕНО, in that order.
    QCOMPARE(list->count(), 3); // the flow below, the pressure below, ГЕНО
    QVERIFY(list->item(0)->text().contains(QStringLiteral("ближайший ниже")));
    QVERIFY(list->item(2)->text().contains(QStringLiteral("ГЕНО")));
    QCOMPARE(list->currentRow(), 0);
    // Present because the flow axis goes down at this point; the first suggestion offers it.
    const double reach = *win->explanation().flowReach.nearestBelow;
    QTest::mouseClick(win->findChild<QPushButton*>(QStringLiteral("btnApply")), Qt::LeftButton);
    // Applying writes the flow back without decimals and keeps the pressure. The explanation is
    // then run again and is met.
    QCOMPARE(w.flowRateText(), QString::number(reach, 'f', 0));
    QCOMPARE(w.pressureText(), QStringLiteral("1700"));
    QVERIFY(win->explanation().met);
    // The main window's own state is untouched: no rows, no status text.
    QCOMPARE(w.grid()->model()->rowCount(), 0);
    QVERIFY(w.statusText().isEmpty());
    // A second opening reuses the window.
    act->trigger();
    QCOMPARE(w.findChildren<TfmExplain*>().size(), 1);
}

// Creates the application and runs every private slot of TestExplanation.
QTEST_MAIN(TestExplanation)
#include "tst_explanation.moc"
