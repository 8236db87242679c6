// The calculation behind "Рассчитать": candidates from the scripted library matched against a
// small written catalogue, the result rows, the deviation pass, failures and the library's
// release; end to end through vdy-cli with the stand-in library and the demo catalogue.
#include "db/dm.h"
#include "platform/settings.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"
#include "selection/resultview.h"
#include "tests/support/catalogue.h"
#include "tests/support/library.h"
#include "tests/support/zrvscript.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

using namespace selection;

namespace {

using testsupport::isResident;
using testsupport::scriptLibraryPath;

// One answer line: the eight fields with the ones the program reads.
QByteArray line(const QByteArray& wheel, const QByteArray& eff, const QByteArray& noise,
                const QByteArray& power, const QByteArray& rate) {
    // Eight comma-separated fields ending in CRLF. For example, line("A1234", "70", "80", "5.5",
    // "1450") gives "A1234,x,70,80,5.5,4.7,y,1450\r\n"; the fixed "x", "4.7" and "y" fill the
    // places the program does not read.
    return wheel + ",x," + eff + ',' + noise + ',' + power + ",4.7,y," + rate + "\r\n";
}

// One ZEV row as catalogueFile writes it: №, name, wheel type, and the fan's power and rate.
struct CatRow {
    int no;
    QString name;
    QString wheel;
    double power;
    int rate;
};

// The catalogue of the tests: two fans of wheel A1234, one of B2000, one of a Cyrillic type.
const QList<CatRow> kCatalogue = {
    {1, QStringLiteral("ГЕЛА-1"), QStringLiteral("A1234"), 5.5, 1450},
    {2, QStringLiteral("ГЕЛА-2"), QStringLiteral("A1234"), 7.5, 1450},
    {3, QStringLiteral("ГЕЛА-3"), QStringLiteral("B2000"), 11.0, 2900},
    {4, QStringLiteral("ГЕЛА-4"), QStringLiteral("ВЕНТ1"), 3.0, 960},
};

// Builds catalogue file bytes without a password, filling only the ZEV table from rows. Every
// other table stays empty.
QByteArray catalogueFile(const QList<CatRow>& rows) {
    return fixtures::catalogueOf({}, [&](const db::TableSchema& s, jet::TableData& t) {
        if (s.name != db::zevTable().name)
            return;
        for (const CatRow& r : rows)
            fixtures::addRow(
                t,
                [&](const QString& n) -> std::optional<jet::Value> {
                    // Num is ten times №, and DriveType is "M-" followed by the №. Columns not
                    // named here are left null by Fill::Null.
                    if (n == QStringLiteral("№"))
                        return int32_t(r.no);
                    if (n == QLatin1String("Num"))
                        return int32_t(r.no * 10);
                    if (n == QLatin1String("Name"))
                        return r.name;
                    if (n == QLatin1String("WheelType"))
                        return r.wheel;
                    if (n == QLatin1String("DriveType"))
                        return QStringLiteral("M-%1").arg(r.no);
                    if (n == QLatin1String("Power"))
                        return r.power;
                    if (n == QLatin1String("Rate"))
                        return int16_t(r.rate);
                    return std::nullopt;
                },
                fixtures::Fill::Null);
    });
}

// Reads the double at offset in a request that the scripted library recorded. The tests read flow
// at 8, pressure at 16 and the criterion at 24, and also look at offsets 0, 32 and 40.
double requestDouble(const QByteArray& record, int offset) {
    double v = 0;
    std::memcpy(&v, record.constData() + offset, sizeof v); // the test host is little-endian
    return v;
}

// The view's rows as "№:Reserv:Eficiency" in its order.
QString viewRows(db::TDM& dm) {
    // Each row gives №, the red marker (0 for the first pass, 1 for the deviation pass) and
    // efficiency. "1:0:70;2:1:60" is fan 1 from the first pass, then fan 2 from the deviation
    // pass.
    db::Query* v = dm.aqVariant;
    if (!v->isOpen())
        return QStringLiteral("<closed>");
    QStringList out;
    for (v->first(); !v->eof(); v->next())
        out << QStringLiteral("%1:%2:%3")
                   .arg(v->asString(QStringLiteral("№")), v->asString(QStringLiteral("Reserv")),
                        v->asString(QStringLiteral("Eficiency")));
    return out.join(QLatin1Char(';'));
}

// Counts the rows of the result table itself through the helper query, whether or not the view was
// re-read.
int calcRows(db::TDM& dm) {
    db::Query* q = dm.aqHelpDY;
    // Clears whatever SQL the helper held before.
    q->clearSql();
    q->addLine(QStringLiteral("Select * From VentDY_Calc"));
    q->open();
    const int n = q->recordCount();
    // Closed again so the helper is left as it was found.
    q->close();
    return n;
}

} // namespace

class TestCalculation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passes_data();
    void passes();
    void deviationSendsReducedPoint();
    void deviationTakesEachNameOnce();
    void decimalSeparators_data();
    void decimalSeparators();
    void notANumberStopsAfterEmptying();
    void unusableDutyPoint_data();
    void unusableDutyPoint();
    void zeroFlowWithDeviation_data();
    void zeroFlowWithDeviation();
    void libraryMissingOrWithoutExport_data();
    void libraryMissingOrWithoutExport();
    void invalidErrorCodeReleases();
    void windowAdapter();
    void mainWindowButton();
    void numbersPastByte();
    void numbersPastByteCli();
    void cliStatus_data();
    void cliStatus();
    void cliList();
    void endToEnd_data();
    void endToEnd();

private:
    // Every scripted run uses the scripted library's folder and the code "ABCD".
    CalculationOutcome runScripted(const CalculationInputs& in);

    // Holds cat.mdb and the catalogues that individual tests write.
    QTemporaryDir m_dir;
    // Recreated in init and dropped in cleanup, so a test that opens another catalogue in it
    // affects only itself.
    std::unique_ptr<db::TDM> m_dm;
};

void TestCalculation::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The shared catalogue is written once for all tests.
    QVERIFY(
        fixtures::writeFile(m_dir.filePath(QStringLiteral("cat.mdb")), catalogueFile(kCatalogue)));
}

void TestCalculation::init() {
    m_dm = std::make_unique<db::TDM>();
    m_dm->ADOConnection->setConnectionString(
        db::buildConnectionString(m_dir.filePath(QStringLiteral("cat.mdb")), QString()));
    m_dm->ADOConnection->open();
    m_dm->atVariant->open();
    m_dm->atZEV->open();
    // Each test starts with the scripted library unloaded. A test that leaves it loaded fails the
    // next one here.
    QVERIFY(!isResident(scriptLibraryPath()));
}

void TestCalculation::cleanup() {
    m_dm.reset();
}

CalculationOutcome TestCalculation::runScripted(const CalculationInputs& in) {
    Calculation calc(*m_dm);
    calc.setLibraryFolder(QStringLiteral(ZRVSCRIPT_DIR));
    calc.setIdentificationCode("ABCD");
    return calc.run(in);
}

// As the rows below expect, a candidate admits a catalogue fan of its wheel type when the fan's
// power is at least the answered power and its rate at least the answered rate, with a limit of 0
// admitting any. So a55 (5.5, 1450) admits fans 1 and 2, and a75 (7.5, 1000) admits only fan 2.
void TestCalculation::passes_data() {
    QTest::addColumn<QByteArray>("firstError");
    QTest::addColumn<QByteArray>("firstAnswer");
    QTest::addColumn<QString>("reserv"); // empty: the deviation box unchecked
    QTest::addColumn<QByteArray>("secondError");
    QTest::addColumn<QByteArray>("secondAnswer");
    QTest::addColumn<int>("criterion");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("status"); // "old": the earlier text stays
    QTest::addColumn<QString>("reservText");

    const QByteArray a55 = line("A1234", "70", "80", "5.5", "1450");
    const QByteArray a75 = line("A1234", "72", "81", "7.5", "1000");
    const QByteArray b11 = line("B2000", "60", "90", "11", "2900");
    const QByteArray b20 = line("B2000", "60", "90", "20", "2900");
    // The status expected when a call answers 42.
    const QString e42 = QStringLiteral("Ошибка: 42 - нет подходящего вентиллятора");

    // a55 lists fans 1 and 2 at efficiency 70, then a75 lists fan 2 again at 72, in № order.
    QTest::newRow("one wheel type, two candidates: listed twice, none red")
        << QByteArray("00") << a55 + a75 << QString() << QByteArray("00") << QByteArray() << 0
        << "1:0:70;2:0:70;2:0:72"
        << "old" << QString();
    // By efficiency the rows ascend: fan 3 at 60, then 1 and 2 at 70, then 2 at 72.
    QTest::newRow("by efficiency, lowest first")
        << QByteArray("00") << a75 + b11 + a55 << QString() << QByteArray("00") << QByteArray() << 1
        << "3:0:60;1:0:70;2:0:70;2:0:72"
        << "old" << QString();
    // The first line admits fan 2 (power 7.5, noise 95) and the second admits fan 3 (only the
    // wheel limits it, noise 85). Sorted by noise, 3 comes before 2.
    QTest::newRow("by noise") << QByteArray("00")
                              << line("A1234", "70", "95", "7.5", "0") +
                                     line("B2000", "71", "85", "0", "0")
                              << QString() << QByteArray("00") << QByteArray() << 2
                              << "3:0:71;2:0:70"
                              << "old" << QString();
    // The first pass's power 20 exceeds fan 3's 11, so it finds nothing. The reduced point's two
    // b11 lines admit fan 3, but it is added once, red.
    QTest::newRow("only at the reduced point: once, red")
        << QByteArray("00") << b20 << QStringLiteral("20") << QByteArray("00") << b11 + b11 << 0
        << "3:1:60"
        << "old"
        << "20";
    // Fans 1 and 2 are already present by name, so the deviation pass adds only fan 3.
    QTest::newRow("found by both: first-pass rows only")
        << QByteArray("00") << a55 << QStringLiteral("10") << QByteArray("00") << a55 + b11 << 0
        << "1:0:70;2:0:70;3:1:60"
        << "old"
        << "10";
    // The first call's error 42 adds nothing and sets the status. The deviation pass then adds
    // fans 1 and 2, red.
    QTest::newRow("first call error, deviation call success: all red")
        << QByteArray("42") << QByteArray() << QStringLiteral("10") << QByteArray("00") << a55 << 0
        << "1:1:70;2:1:70" << e42 << "10";
    // The second call's error code sets a status with no text after the code, and the first pass's
    // rows stay.
    QTest::newRow("deviation call error keeps first rows")
        << QByteArray("00") << a55 << QStringLiteral("10") << QByteArray("03") << QByteArray() << 0
        << "1:0:70;2:0:70" << QStringLiteral("Ошибка: 03") << "10";
    // Deviation 0 sends the same point again. Its fans are already present by name, so nothing is
    // added.
    QTest::newRow("deviation 0 repeats the point, adds nothing")
        << QByteArray("00") << a55 << QStringLiteral("0") << QByteArray("00") << a55 << 0
        << "1:0:70;2:0:70"
        << "old"
        << "0";
    // An unreadable deviation falls back to 10, and the edit is rewritten to 10.
    QTest::newRow("deviation x: 10 used and shown")
        << QByteArray("00") << QByteArray() << QStringLiteral("x") << QByteArray("00")
        << QByteArray() << 0 << ""
        << "old"
        << "10";
    // 45 is capped at 30, and the edit shows 30.
    QTest::newRow("deviation above 30 kept at 30")
        << QByteArray("00") << QByteArray() << QStringLiteral("45") << QByteArray("00")
        << QByteArray() << 0 << ""
        << "old"
        << "30";
    // "abc" and "1450.5" do not parse as power and rate, so both act as 0 and admit fans 1 and 2.
    QTest::newRow("power and rate not numbers: limits 0")
        << QByteArray("00") << line("A1234", "70", "80", "abc", "1450.5") << QString()
        << QByteArray("00") << QByteArray() << 0 << "1:0:70;2:0:70"
        << "old" << QString();
    // A wheel type absent from the catalogue adds no rows and leaves the status alone.
    QTest::newRow("no match: empty grid, old status stays")
        << QByteArray("00") << line("Z9999", "70", "80", "1", "1") << QString() << QByteArray("00")
        << QByteArray() << 0 << ""
        << "old" << QString();
    // Fan 4's wheel type is matched ignoring letter case in Cyrillic, with the answer's bytes in
    // Windows-1251.
    QTest::newRow("Cyrillic wheel type in other letter case")
        << QByteArray("00")
        << line("\xE2\xE5\xED\xF2"
                "1",
                "65", "70", "3", "960") /* вент1 in Windows-1251 */
        << QString() << QByteArray("00") << QByteArray() << 0 << "4:0:65"
        << "old" << QString();
    // Power 7.6 exceeds the A1234 fans' 5.5 and 7.5, and rate 1451 exceeds their 1450, so neither
    // line admits a fan.
    QTest::newRow("limits above every fan")
        << QByteArray("00")
        << line("A1234", "70", "80", "7.6", "0") + line("A1234", "70", "80", "0", "1451")
        << QString() << QByteArray("00") << QByteArray() << 0 << ""
        << "old" << QString();
}

void TestCalculation::passes() {
    QFETCH(QByteArray, firstError);
    QFETCH(QByteArray, firstAnswer);
    QFETCH(QString, reserv);
    QFETCH(QByteArray, secondError);
    QFETCH(QByteArray, secondAnswer);
    QFETCH(int, criterion);
    QFETCH(QString, rows);
    QFETCH(QString, status);
    QFETCH(QString, reservText);

    // Rows of an earlier listing must go.
    listAllFans(*m_dm, 0);
    // Answers are queued in push order, one per library call.
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    script.push(firstError, firstAnswer);
    // The second answer is queued only when a deviation is given, which is also the only case with
    // a second call.
    if (!reserv.isEmpty())
        script.push(secondError, secondAnswer);

    // Flow 25000 and pressure 1700 on series 0 in every row. The deviation box is checked exactly
    // when a deviation text is given.
    CalculationInputs in{
        QStringLiteral("25000"), QStringLiteral("1700"), reserv, !reserv.isEmpty(), 0, criterion};
    const CalculationOutcome out = runScripted(in);
    QVERIFY2(!out.error, qPrintable(out.error.value_or(QString())));
    QCOMPARE(viewRows(*m_dm), rows);
    // An unset status means the calculation left the status as it was, shown here as "old".
    QCOMPARE(out.statusText.value_or(QStringLiteral("old")), status);
    QCOMPARE(out.reservText.value_or(QString()), reservText);
    // In every row, library errors included, the focus goes to the grid.
    QVERIFY(out.focusGrid);
    QCOMPARE(script.calls(), reserv.isEmpty() ? 1 : 2);
    // Each call carries the criterion as a double at offset 24.
    for (int call = 0; call < script.calls(); ++call)
        QCOMPARE(requestDouble(script.request(call), 24), double(criterion));
    if (reserv == QLatin1String("0")) {
        // The same point again, up to the rounding of P / (Q * Q) * Q * Q.
        QCOMPARE(requestDouble(script.request(1), 8), 25000.0);
        QVERIFY(std::abs(requestDouble(script.request(1), 16) - 1700.0) < 1e-9);
    }
    // 10 percent below 25000 is 22500.
    if (reserv == QLatin1String("x"))
        QCOMPARE(requestDouble(script.request(1), 8), 22500.0);
    // Unloads the scripted library. The next check confirms it is no longer resident.
    script.release();
    QVERIFY(!isResident(scriptLibraryPath()));
}

void TestCalculation::deviationSendsReducedPoint() {
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    // Empty answers, because only the requests matter here.
    script.push("00", "");
    script.push("00", "");
    const CalculationOutcome out = runScripted(
        {QStringLiteral("25000"), QStringLiteral("1700"), QStringLiteral("20"), true, 0, 1});
    QVERIFY(!out.error);
    QCOMPARE(script.calls(), 2);
    const QByteArray first = script.request(0), second = script.request(1);
    // The first request carries the duty point as entered.
    QCOMPARE(requestDouble(first, 8), 25000.0);
    QCOMPARE(requestDouble(first, 16), 1700.0);
    QCOMPARE(requestDouble(second, 0), 1.205);
    // 20 percent below 25000 gives 20000.
    QCOMPARE(requestDouble(second, 8), 20000.0);
    // The pressure is scaled by the square of the flow: 1700 / 25000² × 20000² = 1700 × 0.64 =
    // 1088. It is compared within 1e-9 because of the rounding of that computation.
    QVERIFY(std::abs(requestDouble(second, 16) - 1088.0) < 1e-9);
    QCOMPARE(requestDouble(second, 24), 1.0);
    QCOMPARE(requestDouble(second, 32), 10.0);
    QCOMPARE(requestDouble(second, 40), 20.0);
    // The code "ABCD" arrives with a terminating NUL, five bytes in all.
    QCOMPARE(script.identification(1), QByteArray("ABCD\0", 5));
}

// The deviation pass adds a fan only under a name not in the result table yet, names equal
// whatever their letter case (Cyrillic too); of two catalogue rows of one name that the same
// candidate admits, only the first in the table's order.
void TestCalculation::deviationTakesEachNameOnce() {
    // A catalogue of its own: six fans of one wheel, with names repeating in other letter cases.
    const QString file = m_dir.filePath(QStringLiteral("names.mdb"));
    const QString wheel = QStringLiteral("C3000");
    QVERIFY(fixtures::writeFile(file, catalogueFile({
                                          {5, QStringLiteral("Дубль"), wheel, 4.0, 1450},
                                          {6, QStringLiteral("ДУБЛЬ"), wheel, 5.0, 1450},
                                          {7, QStringLiteral("Ёж-1"), wheel, 4.0, 1450},
                                          {8, QStringLiteral("ёЖ-1"), wheel, 4.5, 1450},
                                          {9, QStringLiteral("Другой"), wheel, 4.0, 1450},
                                          {10, QStringLiteral("Слабый"), wheel, 2.0, 1450},
                                      })));
    // Replaces the connection opened by init. cleanup drops it as usual.
    m_dm = std::make_unique<db::TDM>();
    m_dm->ADOConnection->setConnectionString(db::buildConnectionString(file, QString()));
    m_dm->ADOConnection->open();
    m_dm->atVariant->open();
    m_dm->atZEV->open();
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    // First pass: power 4.8 admits only fan 6 (5.0). Deviation pass: power 3 admits fans 5 to 9
    // but not 10 (2.0). Fan 5 matches ДУБЛЬ, fan 6 is already present, and fan 8 matches the Ёж-1
    // just added, which leaves 7 and 9.
    script.push("00", line("C3000", "70", "80", "4.8", "1450"));
    script.push("00", line("C3000", "60", "80", "3", "1450"));
    const CalculationOutcome out = runScripted(
        {QStringLiteral("25000"), QStringLiteral("1700"), QStringLiteral("10"), true, 0, 0});
    QVERIFY2(!out.error, qPrintable(out.error.value_or(QString())));
    // One first-pass row plus two deviation rows.
    QCOMPARE(out.rowsAdded, 3);
    QCOMPARE(viewRows(*m_dm), QStringLiteral("6:0:70;7:1:60;9:1:60"));
}

void TestCalculation::decimalSeparators_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<double>("sent");
    QTest::newRow("comma") << QStringLiteral("12,5") << 12.5;
    QTest::newRow("point") << QStringLiteral("12.5") << 12.5;
    // Blanks around the number are dropped.
    QTest::newRow("blanks around") << QStringLiteral(" 25000 ") << 25000.0;
    QTest::newRow("whole") << QStringLiteral("25000") << 25000.0;
}

void TestCalculation::decimalSeparators() {
    QFETCH(QString, flow);
    QFETCH(double, sent);
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    script.push("00", "");
    // Every row sends the pressure with a decimal comma: 1700,25 must arrive as 1700.25.
    const CalculationOutcome out =
        runScripted({flow, QStringLiteral("1700,25"), QString(), false, 0, 0});
    QVERIFY2(!out.error, qPrintable(out.error.value_or(QString())));
    QCOMPARE(requestDouble(script.request(0), 8), sent);
    QCOMPARE(requestDouble(script.request(0), 16), 1700.25);
}

void TestCalculation::notANumberStopsAfterEmptying() {
    // An empty field is named instead (unusableDutyPoint).
    const QStringList bad = {QStringLiteral("abc"), QStringLiteral("1,2.5"), QStringLiteral("1e5"),
                             QStringLiteral("inf")};
    // Letters, mixed separators, an exponent and an infinity: none is accepted as a number.
    for (const QString& text : bad) {
        // A full listing first, so the check afterwards shows that the table was emptied.
        listAllFans(*m_dm, 0);
        // The listing puts all four catalogue fans into the result table.
        QCOMPARE(calcRows(*m_dm), kCatalogue.size());
        {
            ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
            script.push("00", line("A1234", "70", "80", "0", "0"));
            const CalculationOutcome out =
                runScripted({QStringLiteral("25000"), text, QString(), false, 0, 0});
            // The message quotes the rejected text in apostrophes.
            QVERIFY2(out.error && out.error->contains(QLatin1Char('\'') + text + QLatin1Char('\'')),
                     qPrintable(text));
            QVERIFY(!out.focusGrid);
            // The refusal comes before any library call.
            QCOMPARE(script.calls(), 0);
        }
        // The library is not resident once the script is gone, although it was never called.
        QVERIFY(!isResident(scriptLibraryPath()));
        // The result table is emptied before the value is refused, and the view stays open on the
        // empty table.
        QCOMPARE(calcRows(*m_dm), 0);
        QVERIFY(m_dm->aqVariant->isOpen());
        QCOMPARE(m_dm->aqVariant->recordCount(), 0);
    }
}

void TestCalculation::unusableDutyPoint_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::addColumn<QString>("message"); // empty: the duty point is used
    const QString flow = QStringLiteral("Расход воздуха, м3/ч");
    const QString pressure = QStringLiteral("Давление, Па (при 20°С)");
    const QString empty = QStringLiteral(": введите число");
    const QString negative = QStringLiteral(": число не может быть отрицательным");
    // Flow is checked before pressure, so with both empty only the flow is named.
    QTest::newRow("empty flow") << ""
                                << "1700" << flow + empty;
    QTest::newRow("blank flow") << "   "
                                << "1700" << flow + empty;
    QTest::newRow("empty pressure") << "25000"
                                    << "" << pressure + empty;
    QTest::newRow("both empty: the flow first") << ""
                                                << "" << flow + empty;
    QTest::newRow("negative flow") << "-100"
                                   << "1700" << flow + negative;
    QTest::newRow("negative pressure") << "25000"
                                       << "-1" << pressure + negative;
    // A negative decimal with a comma is read as a number and refused as negative, not as a
    // non-number.
    QTest::newRow("negative fraction") << "25000"
                                       << "-0,5" << pressure + negative;
    QTest::newRow("letters") << "abc"
                             << "1700" << flow + QStringLiteral(": 'abc' не является числом");
    // A sign without digits is not a number.
    QTest::newRow("a sign alone") << "25000"
                                  << "-" << pressure + QStringLiteral(": '-' не является числом");
    QTest::newRow("usable") << "25000"
                            << "1700"
                            << "";
    // Zero is usable, unlike a negative value.
    QTest::newRow("zero and decimals") << "0"
                                       << "1,5"
                                       << "";
}

// The message names the field, the same for "Рассчитать" (which calls no library then) as
// for the chart buttons and vdy-cli, which ask the same function.
void TestCalculation::unusableDutyPoint() {
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QFETCH(QString, message);
    // The function alone gives the same message that the calculation reports.
    QCOMPARE(dutyPointError(flow, pressure).value_or(QString()), message);
    ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
    script.push("00", line("A1234", "70", "80", "0", "0"));
    const CalculationOutcome out = runScripted({flow, pressure, QString(), false, 0, 0});
    QCOMPARE(out.error.value_or(QString()), message);
    // The library is called only when the point is usable, and then once.
    QCOMPARE(script.calls(), message.isEmpty() ? 1 : 0);
}

void TestCalculation::zeroFlowWithDeviation_data() {
    QTest::addColumn<QString>("flow");
    QTest::newRow("zero") << QStringLiteral("0");
    // Its square underflows to 0: the reduced pressure would be infinite.
    QTest::newRow("square underflows")
        << QStringLiteral("0,") + QString(200, u'0') + QStringLiteral("1");
}

void TestCalculation::zeroFlowWithDeviation() {
    QFETCH(QString, flow);
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        script.push("00", line("A1234", "70", "80", "0", "0"));
        script.push("00", line("B2000", "70", "80", "0", "0"));
        // The first pass runs and finds fans 1 and 2. The reduced pressure divides by the square
        // of the flow, which is 0 here, so the run stops before the second call.
        const CalculationOutcome out =
            runScripted({flow, QStringLiteral("1700"), QStringLiteral("10"), true, 0, 0});
        QVERIFY(out.error);
        QVERIFY(out.error->startsWith(QStringLiteral("Деление на ноль")));
        QVERIFY(!out.focusGrid);
        // Only the first pass called the library. The second answer stays queued.
        QCOMPARE(script.calls(), 1);
        // The outcome still carries the deviation text 10.
        QCOMPARE(out.reservText.value_or(QString()), QStringLiteral("10"));
    }
    QVERIFY(!isResident(scriptLibraryPath()));
    // The first pass's rows are in the table; the view shows them only when re-read.
    QCOMPARE(calcRows(*m_dm), 2);
    // Fans 1 and 2 are in the table while the view still shows no rows.
    QCOMPARE(m_dm->aqVariant->recordCount(), 0);
}

void TestCalculation::libraryMissingOrWithoutExport_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    // An empty folder has no library file, and the message names the native library.
    QTest::newRow("missing") << QString() << QStringLiteral("Не найден файл \"libzrvdll.so\"!");
    // A library that lacks the export gives the call failure.
    QTest::newRow("no export") << QStringLiteral(ZRVNOEXPORT_DIR)
                               << QStringLiteral("Ошибка вызова процедуры подбора!");
}

void TestCalculation::libraryMissingOrWithoutExport() {
    QFETCH(QString, folder);
    QFETCH(QString, message);
    // Lives until the end of the test, so the library folder stays empty while the calculation
    // runs.
    QTemporaryDir empty;
    // A listing first, to show below that a failed load touches neither the table nor the view.
    listAllFans(*m_dm, 0);
    const QString before = viewRows(*m_dm);
    Calculation calc(*m_dm);
    calc.setLibraryFolder(folder.isEmpty() ? empty.path() : folder);
    calc.setIdentificationCode("ABCD");
    // Deviation 10 and criterion 2 are given, but nothing runs past the load.
    const CalculationOutcome out = calc.run(
        {QStringLiteral("25000"), QStringLiteral("1700"), QStringLiteral("10"), true, 0, 2});
    QCOMPARE(out.error.value_or(QString()), message);
    // Every window effect of the outcome stays unset: no status, no deviation text, no re-read and
    // no focus.
    QVERIFY(!out.statusText && !out.reservText && !out.viewReRead && !out.focusGrid);
    // Nothing changed: the listing's rows are in the table and in the view, in its order.
    QCOMPARE(calcRows(*m_dm), kCatalogue.size());
    QCOMPARE(viewRows(*m_dm), before);
}

void TestCalculation::invalidErrorCodeReleases() {
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        // "4x" is not a two-digit error code. The answer is refused with an error instead of being
        // shown as a status.
        script.push("4x", line("A1234", "70", "80", "0", "0"));
        const CalculationOutcome out =
            runScripted({QStringLiteral("25000"), QStringLiteral("1700"), QString(), false, 0, 0});
        QVERIFY(out.error);
        QVERIFY(!out.statusText);
        QVERIFY(!out.focusGrid);
    }
    // The library is released after the refusal too.
    QVERIFY(!isResident(scriptLibraryPath()));
    // The result table is left empty.
    QCOMPARE(calcRows(*m_dm), 0);
}

// A window with the accessors the main window has.
struct FakeGrid {
    // Counts calls to setFocus.
    int focused = 0;
    void setFocus() { ++focused; }
};
struct FakeWindow {
    db::TDM* m_dm = nullptr;
    // calculateInWindow is called on this and on TfmMain alike. The defaults give 25000 at 1700
    // with the deviation box checked on the unreadable text x, and an old status.
    QString flow = QStringLiteral("25000"), pressure = QStringLiteral("1700"),
            reserv = QStringLiteral("x"), status = QStringLiteral("old");
    bool checked = true;
    FakeGrid g;
    QString flowRateText() const { return flow; }
    QString pressureText() const { return pressure; }
    QString reservText() const { return reserv; }
    bool reservChecked() const { return checked; }
    int seriesIndex() const { return 0; }
    int criterionIndex() const { return 0; }
    void setStatusText(const QString& t) { status = t; }
    void setReservText(const QString& t) { reserv = t; }
    FakeGrid* grid() { return &g; }
    db::TDM& dm() const { return *m_dm; }
};

void TestCalculation::windowAdapter() {
    FakeWindow w;
    w.m_dm = m_dm.get();
    Calculation calc(*m_dm);
    calc.setLibraryFolder(QStringLiteral(ZRVSCRIPT_DIR));
    calc.setIdentificationCode("ABCD");
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        // The first call answers 42. The deviation x falls back to 10, and the second call, at
        // 22500, finds fans 1 and 2, red.
        script.push("42", "");
        script.push("00", line("A1234", "70", "80", "0", "0"));
        calculateInWindow(w, calc);
        QCOMPARE(w.status, QStringLiteral("Ошибка: 42 - нет подходящего вентиллятора"));
        QCOMPARE(w.reserv, QStringLiteral("10"));
        QCOMPARE(w.g.focused, 1);
        QCOMPARE(viewRows(*m_dm), QStringLiteral("1:1:70;2:1:70"));
    }
    // A failure is thrown for the standard error box after the status and edit are set, and
    // the grid does not get the focus.
    w.flow = QStringLiteral("0");
    w.reserv = QStringLiteral("50");
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        script.push("36", "");
        QVERIFY_THROWS_EXCEPTION(SelectionError, calculateInWindow(w, calc));
    }
    QCOMPARE(w.status, QStringLiteral("Ошибка: 36 - Слишком низкая мощность мотора"));
    // The edit shows the capped 30.
    QCOMPARE(w.reserv, QStringLiteral("30"));
    // The focus count stays at 1 from the first run.
    QCOMPARE(w.g.focused, 1);
}

// "Рассчитать" on the main window itself, wired as the program wires it.
void TestCalculation::mainWindowButton() {
    TfmMain w(m_dm.get());
    // Replaces the calculate seam as the program wires it, but with the scripted library.
    w.seams().calculate = [](TfmMain& win) {
        Calculation calc(win.dm());
        calc.setLibraryFolder(QStringLiteral(ZRVSCRIPT_DIR));
        calc.setIdentificationCode("ABCD");
        calculateInWindow(win, calc);
    };
    auto* flow = w.findChild<QLineEdit*>(QStringLiteral("edtFlowRate"));
    auto* reserv = w.findChild<QLineEdit*>(QStringLiteral("edtReserv"));
    auto* box = w.findChild<QCheckBox*>(QStringLiteral("chbReserv"));
    auto* button = w.findChild<QPushButton*>(QStringLiteral("btnCalculate"));
    QVERIFY(flow && reserv && box && button);
    // A decimal comma in the flow edit.
    flow->setText(QStringLiteral("25000,0"));
    box->setChecked(true);
    reserv->setText(QStringLiteral("x"));
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        // The first call answers error 42. The reduced point at 22500 then finds fan 3.
        script.push("42", "");
        script.push("00", line("B2000", "60", "90", "11", "2900"));
        button->click();
        QCOMPARE(script.calls(), 2);
        QCOMPARE(requestDouble(script.request(1), 8), 22500.0);
    }
    QCOMPARE(w.statusText(), QStringLiteral("Ошибка: 42 - нет подходящего вентиллятора"));
    QCOMPARE(reserv->text(), QStringLiteral("10"));
    // Only fan 3, red, which becomes the current row.
    QCOMPARE(w.grid()->model()->rowCount(), 1);
    QCOMPARE(w.currentNumber(), QStringLiteral("3"));

    // A later calculation without a library error leaves the status text alone.
    box->setChecked(false);
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        script.push("00", line("A1234", "70", "80", "0", "0"));
        button->click();
    }
    // The earlier error text stays because an answer of 00 sets no status.
    QCOMPARE(w.statusText(), QStringLiteral("Ошибка: 42 - нет подходящего вентиллятора"));
    QCOMPARE(w.grid()->model()->rowCount(), 2);
}

namespace {
// Runs vdy-cli from the program folder; false when it, the stand-in or the catalogue is absent.
bool haveDemo() {
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    // All three must exist: the program, the catalogue and the native library it loads.
    return QFileInfo::exists(bin + QStringLiteral("/vdy-cli")) &&
           QFileInfo::exists(bin + QStringLiteral("/vdy.mdb")) &&
           QFileInfo::exists(bin + QStringLiteral("/libzrvdll.so"));
}
struct CliRun {
    // status stays -1 after a timeout or a crash.
    int status = -1;
    QByteArray out, err;
};
CliRun runCli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(VDY_BIN_DIR) + QStringLiteral("/vdy-cli"), args);
    CliRun r;
    // On timeout the empty result with status -1 is returned.
    if (!p.waitForFinished(60000))
        return r;
    // A process ended by a signal gives -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
QString demoDb() {
    return QStringLiteral(VDY_BIN_DIR) + QStringLiteral("/vdy.mdb");
}
} // namespace

// A catalogue numbered past 255, the byte of the file's result table: its rows are selected
// by both passes, listed by "Все" and are the window's current row by their own №.
void TestCalculation::numbersPastByte() {
    QList<CatRow> rows;
    // 253 fillers of a wheel that no answer names, numbered 1 to 253, then fans 256, 300 and 4000:
    // 256 rows in all.
    for (int n = 1; n <= 253; ++n)
        rows << CatRow{n, QStringLiteral("Ф-%1").arg(n), QStringLiteral("Z9999"), 1.0, 960};
    rows << CatRow{256, QStringLiteral("ГЕЛА-256"), QStringLiteral("A1234"), 5.5, 1450}
         << CatRow{300, QStringLiteral("ГЕЛА-300"), QStringLiteral("A1234"), 7.5, 1450}
         << CatRow{4000, QStringLiteral("ГЕЛА-4000"), QStringLiteral("B2000"), 11.0, 2900};
    const QString file = m_dir.filePath(QStringLiteral("numbers.mdb"));
    QVERIFY(fixtures::writeFile(file, catalogueFile(rows)));
    // Opens the new catalogue in place of init's.
    m_dm = fixtures::openCatalogue(file, QString());
    TfmMain w(m_dm.get());
    w.seams().calculate = [](TfmMain& win) {
        Calculation calc(win.dm());
        calc.setLibraryFolder(QStringLiteral(ZRVSCRIPT_DIR));
        calc.setIdentificationCode("ABCD");
        calculateInWindow(win, calc);
    };
    w.findChild<QCheckBox*>(QStringLiteral("chbReserv"))->setChecked(true);
    {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        // First pass: power 5 and rate 1000 admit fans 256 (5.5) and 300 (7.5). The deviation
        // pass's B2000 line admits fan 4000, red.
        script.push("00", line("A1234", "70", "80", "5", "1000"));
        script.push("00", line("B2000", "60", "90", "11", "2900"));
        w.findChild<QPushButton*>(QStringLiteral("btnCalculate"))->click();
        QCOMPARE(script.calls(), 2);
    }
    // There is no library error, so the status stays empty.
    QVERIFY(w.statusText().isEmpty());
    QCOMPARE(viewRows(*m_dm), QStringLiteral("256:0:70;300:0:70;4000:1:60"));
    QCOMPARE(w.grid()->model()->rowCount(), 3);
    // The charts ask for the current row's own №.
    m_dm->aqVariant->first();
    QCOMPARE(w.currentNumber(), QStringLiteral("256"));
    m_dm->aqVariant->last();
    QCOMPARE(w.currentNumber(), QStringLiteral("4000"));

    // The full listing returns its row count, 256.
    QCOMPARE(listAllFans(*m_dm, 0), int(rows.size()));
    db::Query* v = m_dm->aqVariant;
    v->last();
    // The last listed fan keeps its № of 4000.
    QCOMPARE(v->asInt(QStringLiteral("№")), 4000);
    QCOMPARE(v->asString(QStringLiteral("Name")), QStringLiteral("ГЕЛА-4000"));
}

// The same end to end: the demo catalogue's ГЕЛА numbered from 256, after 255 rows of a wheel
// no one proposes, is selected and listed by vdy-cli as the demo catalogue is, with its own
// numbers.
void TestCalculation::numbersPastByteCli() {
    if (!haveDemo())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    // The demo catalogue's password, also used for the rewritten copy.
    const QString password =
        platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
    std::vector<fixtures::CopiedRow> demoRows;
    {
        // The demo catalogue is opened only inside this block, to copy its ZEV rows.
        auto demo = fixtures::openCatalogue(demoDb(), password);
        demoRows = fixtures::copyRows(*demo, db::zevTable());
    }
    QVERIFY(!demoRows.empty());
    // 255 filler rows push the demo's first № past 255.
    constexpr int kShift = 255;
    const QByteArray bytes =
        fixtures::catalogueOf(password, [&](const db::TableSchema& s, jet::TableData& t) {
            if (s.name != db::zevTable().name)
                return;
            // Fillers carry a №, a name and the wheel Z9999. Everything else is null.
            for (int n = 1; n <= kShift; ++n)
                fixtures::addRow(
                    t,
                    [&](const QString& c) -> std::optional<jet::Value> {
                        if (c == QStringLiteral("№"))
                            return int32_t(n);
                        if (c == QLatin1String("Name"))
                            return QStringLiteral("Ф-%1").arg(n);
                        if (c == QLatin1String("WheelType"))
                            return QStringLiteral("Z9999");
                        return std::nullopt;
                    },
                    fixtures::Fill::Null);
            // Each row is copied by value, so the changes below leave demoRows as it was read.
            for (fixtures::CopiedRow row : demoRows) {
                // ID is dropped, and only the other columns are written.
                row.erase(QStringLiteral("ID"));
                jet::Value& no = row[QStringLiteral("№")];
                // The demo's № 1 becomes 256, its № 2 becomes 257, and so on.
                no = int32_t(std::get<int32_t>(no) + kShift);
                fixtures::addRow(
                    t,
                    [&](const QString& c) -> std::optional<jet::Value> {
                        const auto it = row.find(c);
                        return it == row.end() ? std::nullopt : std::optional(it->second);
                    },
                    fixtures::Fill::Null);
            }
        });
    const QString file = m_dir.filePath(QStringLiteral("numbers-demo.mdb"));
    QVERIFY(fixtures::writeFile(file, bytes));

    // Series 0 at 25000 and 1700 with deviation 20, output as JSON.
    const QStringList point{QStringLiteral("--series"),    QStringLiteral("0"),
                            QStringLiteral("--flow"),      QStringLiteral("25000"),
                            QStringLiteral("--pressure"),  QStringLiteral("1700"),
                            QStringLiteral("--deviation"), QStringLiteral("20"),
                            QStringLiteral("--format"),    QStringLiteral("json")};
    const CliRun demo =
        runCli(QStringList{QStringLiteral("select"), QStringLiteral("--db"), demoDb()} + point);
    const CliRun shifted =
        runCli(QStringList{QStringLiteral("select"), QStringLiteral("--db"), file} + point);
    QCOMPARE(demo.status, 0);
    QVERIFY2(shifted.status == 0, shifted.err.constData());
    const QJsonArray before = QJsonDocument::fromJson(demo.out).array();
    const QJsonArray after = QJsonDocument::fromJson(shifted.out).array();
    QVERIFY(!before.isEmpty());
    QCOMPARE(after.size(), before.size());
    // Each shifted row must equal the demo row in the same place, with only its № raised by 255.
    for (int i = 0; i < before.size(); ++i) {
        QJsonObject expected = before[i].toObject();
        expected[QStringLiteral("№")] = expected[QStringLiteral("№")].toInt() + kShift;
        QCOMPARE(after[i].toObject(), expected);
    }

    const CliRun list =
        runCli({QStringLiteral("list"), QStringLiteral("--db"), file, QStringLiteral("--series"),
                QStringLiteral("0"), QStringLiteral("--format"), QStringLiteral("json")});
    QVERIFY2(list.status == 0, list.err.constData());
    const QJsonArray all = QJsonDocument::fromJson(list.out).array();
    // The listing holds the 255 fillers plus every demo row.
    QCOMPARE(all.size(), kShift + int(demoRows.size()));
    // Numbers must run 1, 2, 3 … through the fillers and on into the shifted demo rows.
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all[i].toObject().value(QStringLiteral("№")).toInt(), i + 1);
}

void TestCalculation::cliStatus_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrHas");
    const QString db = demoDb();
    const QStringList base{QStringLiteral("select"), QStringLiteral("--db"), db,
                           QStringLiteral("--series"), QStringLiteral("0")};
    // An error code from the library prints its message to standard error, but the exit status is
    // 0.
    QTest::newRow("library error code: not a failure")
        << base + QStringList{QStringLiteral("--flow"), QStringLiteral("99999"),
                              QStringLiteral("--pressure"), QStringLiteral("9999")}
        << 0 << QStringLiteral("Ошибка: 42 - нет подходящего вентиллятора");
    // Both a decimal comma and a decimal point are accepted.
    QTest::newRow("decimal comma accepted")
        << base + QStringList{QStringLiteral("--flow"), QStringLiteral("25000,5"),
                              QStringLiteral("--pressure"), QStringLiteral("1700.5")}
        << 0 << QString();
    // A value the main window would refuse is a failure named by its field, not a bad call.
    QTest::newRow("flow not a number")
        << base + QStringList{QStringLiteral("--flow"), QStringLiteral("abc"),
                              QStringLiteral("--pressure"), QStringLiteral("1700")}
        << 1 << QStringLiteral("Расход воздуха, м3/ч");
    // Series 3 is refused as an argument error with status 2, and the message names the option.
    QTest::newRow("series out of range") << QStringList{QStringLiteral("select"),
                                                        QStringLiteral("--db"),
                                                        db,
                                                        QStringLiteral("--series"),
                                                        QStringLiteral("3"),
                                                        QStringLiteral("--flow"),
                                                        QStringLiteral("1"),
                                                        QStringLiteral("--pressure"),
                                                        QStringLiteral("1")}
                                         << 2 << QStringLiteral("--series");
    // A missing pressure prints usage and exits with status 2.
    QTest::newRow("pressure missing")
        << base + QStringList{QStringLiteral("--flow"), QStringLiteral("1")} << 2
        << QStringLiteral("usage");
    // A missing database file exits with status 1 and its message.
    QTest::newRow("database missing")
        << QStringList{QStringLiteral("list"), QStringLiteral("--db"),
                       QStringLiteral("/nonexistent/vdy.mdb"), QStringLiteral("--series"),
                       QStringLiteral("0")}
        << 1 << QStringLiteral("Файл базы данных не найден");
}

void TestCalculation::cliStatus() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, stderrHas);
    if (!haveDemo())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    const CliRun r = runCli(args);
    QVERIFY2(r.status == status, r.err.constData());
    // Checked by containment, so an empty expected text matches any output.
    QVERIFY2(QString::fromUtf8(r.err).contains(stderrHas), r.err.constData());
}

void TestCalculation::cliList() {
    if (!haveDemo())
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    // Series 1, listed as JSON.
    const CliRun r = runCli({QStringLiteral("list"), QStringLiteral("--db"), demoDb(),
                             QStringLiteral("--series"), QStringLiteral("1"),
                             QStringLiteral("--format"), QStringLiteral("json")});
    QCOMPARE(r.status, 0);
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    QVERIFY(rows.size() > 1);
    int last = 0;
    for (const QJsonValue v : rows) {
        const QJsonObject o = v.toObject();
        QVERIFY(o.value(QStringLiteral("Name")).toString().startsWith(QStringLiteral("ГЕНО")));
        // № rises strictly through the listing.
        QVERIFY(o.value(QStringLiteral("№")).toInt() > last);
        last = o.value(QStringLiteral("№")).toInt();
        // A listing carries no selection values: efficiency and noise are 0 and there is no red
        // marker.
        QCOMPARE(o.value(QStringLiteral("Eficiency")).toDouble(), 0.0);
        QCOMPARE(o.value(QStringLiteral("Noise")).toInt(), 0);
        QVERIFY(o.value(QStringLiteral("Reserv")).isNull());
    }
}

void TestCalculation::endToEnd_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("orderedBy"); // the field the rows must ascend by
    QTest::addColumn<bool>("red");
    QTest::newRow("default duty point, by size") << QStringList() << QStringLiteral("№") << false;
    QTest::newRow("by efficiency")
        << QStringList{QStringLiteral("--criterion"), QStringLiteral("1")}
        << QStringLiteral("Eficiency") << false;
    QTest::newRow("by noise") << QStringList{QStringLiteral("--criterion"), QStringLiteral("2")}
                              << QStringLiteral("Noise") << false;
    // Deviation 20 must add at least one red row. The other rows must add none.
    QTest::newRow("deviation 20") << QStringList{QStringLiteral("--deviation"),
                                                 QStringLiteral("20")}
                                  << QStringLiteral("№") << true;
}

void TestCalculation::endToEnd() {
    QFETCH(QStringList, extra);
    QFETCH(QString, orderedBy);
    QFETCH(bool, red);
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    const QString cli = bin + QStringLiteral("/vdy-cli");
    const QString mdb = bin + QStringLiteral("/vdy.mdb");
    if (!QFileInfo::exists(cli) || !QFileInfo::exists(mdb) ||
        !QFileInfo::exists(bin + QStringLiteral("/libzrvdll.so")))
        QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
    QProcess p;
    p.start(cli, QStringList{QStringLiteral("select"), QStringLiteral("--db"), mdb,
                             QStringLiteral("--series"), QStringLiteral("0"),
                             QStringLiteral("--flow"), QStringLiteral("25000"),
                             QStringLiteral("--pressure"), QStringLiteral("1700"),
                             QStringLiteral("--format"), QStringLiteral("json")} +
                     extra);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    // On an empty result, vdy-cli's standard error is printed.
    QVERIFY2(!rows.isEmpty(), p.readAllStandardError().constData());
    QSet<QString> firstPass;
    int reds = 0;
    // Starts below any value so that the first row passes.
    double last = -1e300;
    for (const QJsonValue v : rows) {
        const QJsonObject r = v.toObject();
        QVERIFY(r.value(QStringLiteral("Name")).toString().startsWith(QStringLiteral("ГЕЛА")));
        const double key = r.value(orderedBy).toDouble();
        // Each row's key is at least the previous row's key.
        QVERIFY2(key >= last, qPrintable(orderedBy));
        last = key;
        // Names from the first pass, for checking the red rows against.
        if (r.value(QStringLiteral("Reserv")).toInt() == 0)
            firstPass.insert(r.value(QStringLiteral("Name")).toString());
    }
    QSet<QString> redNames;
    for (const QJsonValue v : rows) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("Reserv")).toInt() != 1)
            continue;
        const QString name = r.value(QStringLiteral("Name")).toString();
        // A red fan never repeats a first-pass name, nor another red name.
        QVERIFY2(!firstPass.contains(name), qPrintable(name));
        QVERIFY2(!redNames.contains(name), qPrintable(name));
        redNames.insert(name);
        ++reds;
    }
    // Red rows appear exactly when the row asks for a deviation.
    QCOMPARE(reds > 0, red);
    QVERIFY(!firstPass.isEmpty());
}

// QTEST_MAIN makes the application object that the window tests need.
QTEST_MAIN(TestCalculation)
#include "tst_calculation.moc"
