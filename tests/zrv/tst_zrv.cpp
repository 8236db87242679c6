// The fan model and the stand-in selection library libzrvdll.so, loaded as the program loads it.
#include "zrv/fanmodel.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <dlfcn.h>
#include <unistd.h>

using namespace fanmodel;

namespace {

using SelectFn = void (*)(char*, char*, void*, char*, char*);

// Out-of-range inputs for requestErrors and motorChoice: NaN and infinity go through the record
// unchanged, so the library's range checks see them as they are.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// VDY_BIN_DIR is fixed when the tests are built; initTestCase expects the library and its data
// file side by side in that folder.
QString binDir() {
    return QStringLiteral(VDY_BIN_DIR);
}
QString libraryPath() {
    return binDir() + QStringLiteral("/libzrvdll.so");
}
QString dataPath() {
    return binDir() + QStringLiteral("/zrvdata.txt");
}

// Returns an empty array when the file cannot be opened, so a missing data file reads as empty
// text rather than failing here.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// True only when the file opens and every byte is written; a short write counts as a failure.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A loaded copy of the library; unloaded at scope end so every test starts fresh.
class Library {
public:
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // at the first call. After a failed dlopen both members stay null, and tests report error().
    explicit Library(const QString& path) {
        handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle_)
            fn_ = reinterpret_cast<SelectFn>(dlsym(handle_, "Select_Fan"));
    }
    // Closes only a handle that was opened; after a failed load handle_ is null.
    ~Library() {
        if (handle_)
            dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    SelectFn fn() const { return fn_; }
    // dlerror gives the last loader message and clears it, so a second call, or a call with no
    // pending error, yields an empty string.
    QString error() const { return QString::fromLocal8Bit(dlerror()); }

private:
    void* handle_ = nullptr;
    SelectFn fn_ = nullptr;
};

// Defaults give the request the program sends: a 5-byte identification ending in a zero byte, a
// zero-padded 10-byte series, then the six numbers call() packs into the record.
struct Request {
    QByteArray id = QByteArray("ZRV1\0", 5);
    QByteArray series = QByteArray("RHC\0\0\0\0\0\0\0", 10);
    double density = 1.205, flow = 25000, pressure = 1700, criterion = 0, reserve = 10,
           ambient = 20;
};

struct Answer {
    // Bytes 0 and 1 of the error buffer; a library that writes nothing leaves two zero bytes,
    // which never compare equal to "00".
    QByteArray error; // the two digits
    QByteArray text;  // up to the zero byte
    // True when a zero byte lies within the first 5000 answer bytes.
    bool zeroFound = false;
    // Both guard areas still hold only 0xA5, and byte 2 of the error buffer is still zero, so a
    // code longer than two bytes also clears this flag.
    bool canariesIntact = false;
    // Identification, series and request record compare equal to the copies taken before the call.
    bool inputsUntouched = false;
};

// Stores the double's 64 bits least significant byte first whatever the host order; 1.0 (bits
// 0x3FF0000000000000) gives six zero bytes, then 0xF0 and 0x3F.
void putDouble(unsigned char* p, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// 5000 answer bytes and 100 error bytes, each followed by 256 guard bytes of 0xA5.
constexpr int kAnswerBytes = 5000;
constexpr int kErrorBytes = 100;
constexpr int kCanary = 256;
constexpr unsigned char kCanaryByte = 0xA5;

// Calls Select_Fan with buffers of exactly the sizes the program passes (so the sanitizer sees
// any read past them) and, for the written buffers, guard bytes behind them.
Answer call(SelectFn fn, const Request& r) {
    // The identification and series buffers are exactly as long as the Request arrays, normally 5
    // and 10 bytes, with no slack behind them.
    std::vector<char> id(r.id.begin(), r.id.end());
    std::vector<char> series(r.series.begin(), r.series.end());
    // The 168-byte record carries six doubles at offsets 0, 8, 16, 24, 32 and 40; bytes 48 to 167
    // stay zero.
    std::vector<unsigned char> record(168, 0);
    putDouble(&record[0], r.density);
    putDouble(&record[8], r.flow);
    putDouble(&record[16], r.pressure);
    putDouble(&record[24], r.criterion);
    putDouble(&record[32], r.reserve);
    putDouble(&record[40], r.ambient);
    // Copies taken before the call; inputsUntouched compares against them afterwards.
    const auto idCopy = id;
    const auto seriesCopy = series;
    const auto recordCopy = record;
    // Only the 5000 working bytes are zeroed, so an answer the library never writes still has a
    // zero at byte 0: zeroFound holds and text comes back empty.
    std::vector<char> answer(kAnswerBytes + kCanary, static_cast<char>(kCanaryByte));
    std::fill(answer.begin(), answer.begin() + kAnswerBytes, '\0');
    std::vector<char> error(kErrorBytes + kCanary, static_cast<char>(kCanaryByte));
    std::fill(error.begin(), error.begin() + kErrorBytes, '\0');

    fn(id.data(), series.data(), record.data(), answer.data(), error.data());

    Answer a;
    // Both bytes were zeroed before the call, so any code the library leaves must overwrite them.
    a.error = QByteArray(error.data(), 2);
    // The search stops at kAnswerBytes, so a zero in the guard area cannot count. With no zero the
    // text stays empty and zeroFound is false.
    const void* z = std::memchr(answer.data(), 0, kAnswerBytes);
    a.zeroFound = z != nullptr;
    a.text = QByteArray(answer.data(),
                        z ? static_cast<int>(static_cast<const char*>(z) - answer.data()) : 0);
    // Checks that every byte from `from` to the end of the vector still equals kCanaryByte.
    auto intact = [](const std::vector<char>& v, int from) {
        return std::all_of(v.begin() + from, v.end(),
                           [](char c) { return static_cast<unsigned char>(c) == kCanaryByte; });
    };
    a.canariesIntact =
        intact(answer, kAnswerBytes) && intact(error, kErrorBytes) && error[2] == '\0';
    // Vector equality compares size and every byte, so a change anywhere, including past the
    // strings' zero bytes, counts.
    a.inputsUntouched = id == idCopy && series == seriesCopy && record == recordCopy;
    return a;
}

// Splits on '\n' and drops empty pieces, so the answer's final "\r\n" leaves no empty last line;
// every kept line still ends in '\r', which parseLine requires. "A\r\nB\r\n" gives "A\r" and
// "B\r".
QList<QByteArray> lines(const QByteArray& text) {
    QList<QByteArray> out;
    for (const QByteArray& l : text.split('\n'))
        if (!l.isEmpty())
            out << l;
    return out;
}

// One answer line of the library's grammar, taken apart.
struct Line {
    QByteArray wheel;
    int diameter = 0;
    double efficiency = 0;
    int noise = 0;
    double motorPower = 0;
    double shaftPower = 0;
    QByteArray motor;
    int rate = 0;
};

// Eight comma-separated fields ending in '\r': name of 1 to 5 capitals or digits, integer
// diameter, efficiency with one decimal, integer noise, motor power, shaft power with two
// decimals, motor designation of 1 to 10 characters, integer speed. On a mismatch, out is left
// untouched.
bool parseLine(const QByteArray& raw, Line& out) {
    static const QRegularExpression re(QStringLiteral(
        R"(^([A-Z0-9]{1,5}),(\d+),(\d+\.\d),(\d+),(\d+(?:\.\d+)?),(\d+\.\d\d),([^,\r\n]{1,10}),(\d+)\r$)"));
    // fromLatin1 turns each byte into one character, so bytes above 127 cannot merge into
    // multi-byte characters, and the match runs byte for byte.
    const auto m = re.match(QString::fromLatin1(raw));
    if (!m.hasMatch())
        return false;
    out.wheel = m.captured(1).toLatin1();
    out.diameter = m.captured(2).toInt();
    out.efficiency = m.captured(3).toDouble();
    out.noise = m.captured(4).toInt();
    out.motorPower = m.captured(5).toDouble();
    out.shaftPower = m.captured(6).toDouble();
    out.motor = m.captured(7).toLatin1();
    out.rate = m.captured(8).toInt();
    return true;
}

// The shipped data's fixed part (everything but curves and wheels), for generated fixtures.
QByteArray shippedHeader() {
    QByteArray out;
    for (const QByteArray& l : readAll(dataPath()).split('\n')) {
        const QByteArray t = l.trimmed();
        if (t.startsWith("wheel") || t.startsWith("group"))
            continue;
        out += l + '\n';
    }
    return out;
}

// The unchanged file; damaged fixtures are built from it, and dataFileMissingOrDamaged compares
// against it to choose the expected code.
QByteArray shippedData() {
    return readAll(dataPath());
}

// A curve for hand-checked operating points: psi = 0.5 - phi on [0.1, 0.4], eta peak 0.8 at 0.25.
const char* kLinearCurve = "curve LIN axial 0.1 0.4 0.5 -1 0 0.25 0.8 2\n";

// The shipped header, plus curve LIN and a single wheel L1000 on it at speed 1450, the speed
// stallMarginAndStableRange asks for.
Model linearModel() {
    QByteArray text = shippedHeader();
    text += kLinearCurve;
    text += "wheel L1000 LIN 1000 1450\n";
    return Model::parse(text.toStdString());
}

} // namespace

class TestZrv : public QObject {
    Q_OBJECT

private:
    // Loaded once in initTestCase and only read by the model tests afterwards.
    Model shipped_;

private slots:
    void initTestCase();

    // model
    void shippedDataDescribesThreeSeries();
    void fanLawsHoldInTheModel_data();
    void fanLawsHoldInTheModel();
    void operatingPointLiesOnBothCurves();
    void stallMarginAndStableRange_data();
    void stallMarginAndStableRange();
    void motorChoice_data();
    void motorChoice();
    void soundAdditionBands_data();
    void soundAdditionBands();
    void hotSmokeScalesPressureAndPower();
    void characteristicSpansTheStableRange();
    void candidatesOrderedByCriterion_data();
    void candidatesOrderedByCriterion();
    void everyCandidateDeliversTheDuty();
    void defaultDutyFindsFirstSeriesWheels();
    void damagedDataIsRejected_data();
    void damagedDataIsRejected();

    // library
    void exportsTheEntry();
    void defaultRequestAnswersInTheGrammar();
    void answerAgreesWithTheModel_data();
    void answerAgreesWithTheModel();
    void requestErrors_data();
    void requestErrors();
    void dataFileMissingOrDamaged_data();
    void dataFileMissingOrDamaged();
    void identificationComesFromTheDataFile();
    void dataFileFoundBesideTheLibraryNotInCurrentFolder();
    void answerLimit_data();
    void answerLimit();
};

// Stops the whole test case, naming the path, when the library or its data file is absent from the
// build folder.
void TestZrv::initTestCase() {
    QVERIFY2(QFile::exists(libraryPath()), qPrintable(libraryPath() + " not built"));
    QVERIFY2(QFile::exists(dataPath()), qPrintable(dataPath() + " not copied"));
    shipped_ = Model::load(dataPath().toStdString());
}

void TestZrv::shippedDataDescribesThreeSeries() {
    // ZRV1 is also the identification in the default Request, so library calls with it are
    // accepted.
    QCOMPARE(QByteArray::fromStdString(shipped_.identification()), QByteArray("ZRV1"));
    for (const char* group : {"ГЕЛА", "ГЕНО", "ТН-30-45"}) {
        const auto wheels = shipped_.wheelsOfGroup(group);
        QVERIFY2(wheels.size() >= 5, group);
        // Sizes grow along the list, as the catalogue's order numbers do.
        for (std::size_t i = 1; i < wheels.size(); ++i)
            QVERIFY(wheels[i]->diameter > wheels[i - 1]->diameter);
    }
    // Three distinct group-plus-first-character pairs across three groups means all names of a
    // group share one first character.
    std::set<std::string> prefixes;
    for (const auto& w : shipped_.wheels()) {
        QVERIFY(w.name.size() <= 5);
        prefixes.insert(w.group + w.name.substr(0, 1));
    }
    // Each series has its own name prefix, so a candidate can only match its own series.
    QCOMPARE(prefixes.size(), std::size_t(3));
}

// index -1 stands for the group's last wheel. The rows change only speed, only diameter, or both.
void TestZrv::fanLawsHoldInTheModel_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("index1"); // position in the group; -1 the last
    QTest::addColumn<int>("index2");
    QTest::addColumn<double>("n1");
    QTest::addColumn<double>("n2");
    QTest::newRow("speed doubled") << "ГЕЛА" << 4 << 4 << 1450.0 << 2900.0;
    QTest::newRow("speed 2900 to 960") << "ГЕЛА" << 2 << 2 << 2900.0 << 960.0;
    QTest::newRow("smallest to largest") << "ГЕЛА" << 0 << -1 << 1450.0 << 1450.0;
    QTest::newRow("diameter and speed") << "ГЕНО" << 0 << -1 << 2900.0 << 720.0;
}

// A point of one wheel, scaled by the fan laws, must be a point of the other wheel/speed.
void TestZrv::fanLawsHoldInTheModel() {
    QFETCH(QString, group);
    QFETCH(int, index1);
    QFETCH(int, index2);
    QFETCH(double, n1);
    QFETCH(double, n2);
    const auto wheels = shipped_.wheelsOfGroup(group.toStdString());
    QVERIFY(wheels.size() > 4);
    // A negative index is mapped to the last wheel, as the data rows state.
    const WheelType* w1 = wheels[index1 < 0 ? wheels.size() - 1 : std::size_t(index1)];
    const WheelType* w2 = wheels[index2 < 0 ? wheels.size() - 1 : std::size_t(index2)];
    // The fan laws relate only wheels built on one curve, so both wheels must share its phiMax and
    // a0.
    QVERIFY(w1->curve.phiMax == w2->curve.phiMax && w1->curve.a0 == w2->curve.a0);
    const auto [q0, q1] = shipped_.flowRange(*w1, n1);
    // 40 % of the way from q0 to q1, well inside the range, so pointAt has a point there.
    const double q = 0.6 * q0 + 0.4 * q1;
    const auto a = shipped_.pointAt(*w1, n1, q);
    QVERIFY(a);
    const double d1 = w1->diameter, d2 = w2->diameter;
    // The scaled flow for the second wheel and speed; its pressure, power and efficiency must
    // match the laws applied to the first point.
    const double q2 = scaleFlow(q, n1, n2, d1, d2);
    const auto b = shipped_.pointAt(*w2, n2, q2);
    QVERIFY(b);
    QVERIFY(qFuzzyCompare(b->pressure, scalePressure(a->pressure, n1, n2, d1, d2)));
    QVERIFY(qFuzzyCompare(b->shaftPower, scalePower(a->shaftPower, n1, n2, d1, d2)));
    QVERIFY(qFuzzyCompare(b->efficiency, a->efficiency));
    // Sound power is compared in decibels, so the difference of the two base levels must equal the
    // change the laws give, to 1e-9 dB.
    const double lw = soundPowerChange(n1, n2, d1, d2);
    QVERIFY(std::abs(baseSoundPower(b->flow, b->pressure) - baseSoundPower(a->flow, a->pressure) -
                     lw) < 1e-9);
    // The laws themselves, on round numbers.
    QCOMPARE(scaleFlow(100, 1000, 2000, 1, 2), 1600.0);
    // With density going from 1.2 to 0.6: 100 × 2² × 2² × 0.6/1.2 = 800; the flow check above is
    // 100 × 2 × 2³ = 1600.
    QCOMPARE(scalePressure(100, 1000, 2000, 1, 2, 1.2, 0.6), 800.0);
    // Power scales with speed cubed and diameter to the fifth: 1 × 2³ × 2⁵ = 256.
    QCOMPARE(scalePower(1, 1000, 2000, 1, 2), 256.0);
}

void TestZrv::operatingPointLiesOnBothCurves() {
    // Every wheel at every speed it lists.
    for (const auto& w : shipped_.wheels()) {
        for (int n : w.speeds) {
            const auto [q0, q1] = shipped_.flowRange(w, n);
            // A duty point inside the curve's range: the fan must run exactly there.
            const double q = 0.3 * q0 + 0.7 * q1;
            const auto on = shipped_.pointAt(w, n, q);
            QVERIFY(on);
            // Flow 0.8 q and pressure 0.64 p lie on the parabola p = k q² with k = 0.64 p / (0.8
            // q)² = p / q², so the system curve meets the fan curve exactly at (q, p).
            const Duty duty{q * 0.8, on->pressure * 0.64, kStandardDensity};
            const auto op = shipped_.operatingPoint(w, n, duty);
            QVERIFY2(op, w.name.c_str());
            QVERIFY2(std::abs(op->flow / q - 1) < 1e-9, w.name.c_str());
            QVERIFY(std::abs(op->pressure / on->pressure - 1) < 1e-9);
            QVERIFY(std::abs(op->shaftPower / on->shaftPower - 1) < 1e-9);
            QVERIFY(qFuzzyCompare(op->efficiency, on->efficiency));
        }
    }
}

void TestZrv::stallMarginAndStableRange_data() {
    // Each row puts the crossing below 0.11, between 0.11 and 0.4, or beyond 0.4, on either side
    // of the limits of this curve's stable range.
    QTest::addColumn<double>("phi"); // where the system curve crosses psi = 0.5 - phi
    QTest::addColumn<bool>("runs");
    QTest::newRow("inside stall margin") << 0.105 << false;
    QTest::newRow("just past the margin") << 0.115 << true;
    QTest::newRow("near the best point") << 0.25 << true;
    QTest::newRow("at the range end") << 0.399 << true;
    QTest::newRow("beyond the range") << 0.41 << false;
}

void TestZrv::stallMarginAndStableRange() {
    QFETCH(double, phi);
    QFETCH(bool, runs);
    const Model m = linearModel();
    const WheelType& w = m.wheels().front();
    // Choose the duty's system curve psi = c phi^2 through the wanted crossing.
    const double c = (0.5 - phi) / (phi * phi);
    const double k = c * kStandardDensity / (2 * w.area() * w.area()); // Pa / (m3/s)^2
    // 3600 m3/h is 1 m3/s, so the duty's pressure equals k and the duty lies on p = k Q².
    const Duty duty{3600.0, k, kStandardDensity};                      // 1 m3/s
    const auto op = m.operatingPoint(w, 1450, duty);
    QCOMPARE(op.has_value(), runs);
    if (op)
        QVERIFY(std::abs(op->phi - phi) < 1e-12);
}

void TestZrv::motorChoice_data() {
    QTest::addColumn<double>("shaft");
    QTest::addColumn<double>("reserve");
    QTest::addColumn<double>("motor"); // 0: none
    QTest::newRow("reserve crosses a step") << 16.1 << 10.0 << 18.5;
    QTest::newRow("exactly a standard power") << 10.0 << 10.0 << 11.0;
    QTest::newRow("just above a standard power") << 10.01 << 10.0 << 15.0;
    QTest::newRow("without reserve") << 18.5 << 0.0 << 18.5;
    QTest::newRow("tiny load") << 0.0 << 10.0 << 0.37;
    QTest::newRow("largest") << 181.8 << 10.0 << 200.0;
    QTest::newRow("too large") << 182.0 << 10.0 << 0.0;
    QTest::newRow("not a number") << kNaN << 10.0 << 0.0;
}

void TestZrv::motorChoice() {
    QFETCH(double, shaft);
    QFETCH(double, reserve);
    QFETCH(double, motor);
    // The motor is chosen for speed 1450, and a chosen motor must report that speed.
    const auto m = shipped_.chooseMotor(shaft, 1450, reserve);
    QCOMPARE(m.has_value(), motor > 0);
    if (m) {
        QCOMPARE(m->power, motor);
        QCOMPARE(m->speed, 1450);
    }
    // Designations combine the power as printed with a suffix set by the speed, as the three fixed
    // cases pin down.
    QCOMPARE(QByteArray::fromStdString(shipped_.motorDesignation(18.5, 2900)), "M18.5-2");
    QCOMPARE(QByteArray::fromStdString(shipped_.motorDesignation(0.37, 960)), "M0.37-6");
    QCOMPARE(QByteArray::fromStdString(shipped_.motorDesignation(200, 720)), "M200-8");
}

// Rows sit either side of each band edge: 0.90 still adds 0 while 0.899 adds 3, and so on down to
// 0.50, which adds 15.
void TestZrv::soundAdditionBands_data() {
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("addition");
    const double rows[][2] = {{1.0, 0},    {0.90, 0},  {0.899, 3},  {0.85, 3},
                              {0.849, 6},  {0.75, 6},  {0.749, 9},  {0.65, 9},
                              {0.649, 12}, {0.55, 12}, {0.549, 15}, {0.50, 15}};
    for (const auto& r : rows)
        QTest::addRow("%.3f", r[0]) << r[0] << r[1];
}

void TestZrv::soundAdditionBands() {
    QFETCH(double, ratio);
    QFETCH(double, addition);
    QCOMPARE(offPeakAddition(ratio), addition);
    // One fixed reference value of the base level: 3600 m3/h (1 m3/s) at 1000 Pa gives 100.
    QCOMPARE(baseSoundPower(3600, 1000), 100.0);
}

void TestZrv::hotSmokeScalesPressureAndPower() {
    // The factor shrinks as temperature rises: about 0.435 at 400 and 0.336 at 600.
    QVERIFY(std::abs(temperatureFactor(400) - 0.435) < 0.001);
    QVERIFY(std::abs(temperatureFactor(600) - 0.336) < 0.001);
    const WheelType* w = shipped_.wheelsOfGroup("ГЕЛА").back();
    const auto [q0, q1] = shipped_.flowRange(*w, 2900);
    const double q = (q0 + q1) / 2;
    const auto cold = shipped_.pointAt(*w, 2900, q, kStandardDensity);
    // Same volume flow in lighter gas: pressure and shaft power drop by the temperature factor,
    // while efficiency stays.
    const auto hot = shipped_.pointAt(*w, 2900, q, densityAt(400));
    QVERIFY(cold && hot);
    QVERIFY(qFuzzyCompare(hot->pressure, cold->pressure * temperatureFactor(400)));
    QVERIFY(qFuzzyCompare(hot->shaftPower, cold->shaftPower * temperatureFactor(400)));
    QVERIFY(qFuzzyCompare(hot->efficiency, cold->efficiency));
}

void TestZrv::characteristicSpansTheStableRange() {
    const WheelType* w = shipped_.wheelsOfGroup("ГЕНО").back();
    const int n = w->speeds.front();
    // 50 points whose first and last flows are exactly the range ends, so the ends are included.
    const auto pts = shipped_.characteristic(*w, n, 50);
    QCOMPARE(pts.size(), std::size_t(50));
    const auto [q0, q1] = shipped_.flowRange(*w, n);
    QCOMPARE(pts.front().flow, q0);
    QCOMPARE(pts.back().flow, q1);
    for (std::size_t i = 1; i < pts.size(); ++i) {
        QVERIFY(pts[i].flow > pts[i - 1].flow);
        QVERIFY(pts[i].pressure < pts[i - 1].pressure);
        QVERIFY(pts[i].shaftPower > 0);
    }
    // Just outside the range, 1 % either side, pointAt gives no point.
    QVERIFY(!shipped_.pointAt(*w, n, q0 * 0.99));
    QVERIFY(!shipped_.pointAt(*w, n, q1 * 1.01));
    // The non-overloading motor covers the largest power anywhere on the curve.
    const auto motor = shipped_.catalogueMotor(*w, n, 10);
    QVERIFY(motor);
    for (const auto& p : pts)
        QVERIFY(motor->power >= 1.1 * p.shaftPower);
}

void TestZrv::candidatesOrderedByCriterion_data() {
    QTest::addColumn<int>("criterion");
    QTest::addColumn<double>("flow");
    QTest::addColumn<double>("pressure");
    // For each criterion: the default duty, the same system curve at 0.8 flow (1700 × 0.64 =
    // 1088), and a small duty.
    for (int c = 0; c < 3; ++c) {
        QTest::addRow("criterion %d default", c) << c << 25000.0 << 1700.0;
        QTest::addRow("criterion %d reduced", c) << c << 20000.0 << 1088.0;
        QTest::addRow("criterion %d small", c) << c << 6000.0 << 600.0;
    }
}

void TestZrv::candidatesOrderedByCriterion() {
    QFETCH(int, criterion);
    QFETCH(double, flow);
    QFETCH(double, pressure);
    const auto c =
        shipped_.select({flow, pressure, kStandardDensity}, static_cast<Criterion>(criterion), 10);
    // Fewer than three candidates could not show both an order and a strict step.
    QVERIFY2(c.size() >= 3, "too few candidates to show an order");
    // The same set whatever the order.
    const auto bySize = shipped_.select({flow, pressure, kStandardDensity}, Criterion::Size, 10);
    QCOMPARE(c.size(), bySize.size());
    bool strictSomewhere = false;
    for (std::size_t i = 1; i < c.size(); ++i) {
        const Candidate &a = c[i - 1], &b = c[i];
        // Criterion 0 sorts by diameter ascending, 1 by efficiency descending, 2 by noise
        // ascending. Ties are allowed, but strictSomewhere demands at least one strict step, so a
        // list of equal values cannot pass.
        switch (criterion) {
        case 0:
            QVERIFY(a.wheel->diameter <= b.wheel->diameter);
            strictSomewhere |= a.wheel->diameter < b.wheel->diameter;
            break;
        case 1:
            QVERIFY(a.point.efficiency >= b.point.efficiency);
            strictSomewhere |= a.point.efficiency > b.point.efficiency;
            break;
        case 2:
            QVERIFY(a.noise() <= b.noise());
            strictSomewhere |= a.noise() < b.noise();
            break;
        }
    }
    QVERIFY(strictSomewhere);
}

void TestZrv::everyCandidateDeliversTheDuty() {
    const auto& powers = shipped_.motorPowers();
    int seen = 0;
    // 8 flows × 6 pressures give 48 duties; those with no candidate simply add nothing to seen.
    for (double flow : {1500.0, 4000.0, 9000.0, 16000.0, 25000.0, 40000.0, 70000.0, 110000.0}) {
        for (double pressure : {150.0, 400.0, 800.0, 1200.0, 1700.0, 2400.0}) {
            const Duty duty{flow, pressure, kStandardDensity};
            for (const auto& c : shipped_.select(duty, Criterion::Size, 10)) {
                ++seen;
                const WheelType& w = *c.wheel;
                const QByteArray where = QByteArray::fromStdString(w.name) + " at " +
                                         QByteArray::number(flow) + "/" +
                                         QByteArray::number(pressure);
                // Delivers at least the flow, on the duty's system curve, at the motor speed.
                QVERIFY2(c.point.flow >= flow * (1 - 1e-12), where);
                // Oversizing is bounded: at most oversize() times the asked flow, with a relative
                // slack of 1e-12.
                QVERIFY2(c.point.flow <= flow * shipped_.oversize() * (1 + 1e-12), where);
                // The duty's system curve through the asked point; 25000 and 1700 give k = 1700 /
                // 6.25e8 = 2.72e-6.
                const double k = pressure / (flow * flow);
                QVERIFY2(std::abs(c.point.pressure / (k * c.point.flow * c.point.flow) - 1) < 1e-9,
                         where);
                QVERIFY2(c.point.pressure >= pressure * (1 - 1e-12), where);
                const auto onCurve = shipped_.pointAt(w, c.speed, c.point.flow);
                QVERIFY2(onCurve, where);
                QVERIFY2(std::abs(onCurve->pressure / c.point.pressure - 1) < 1e-9, where);
                // The operating point keeps a margin of 1.1 × the stall point.
                QVERIFY2(c.point.phi >= 1.1 * w.curve.phiStall, where);
                QVERIFY2(c.point.efficiency >= shipped_.minEfficiencyRatio() * w.curve.etaOpt,
                         where);
                QVERIFY2(std::find(w.speeds.begin(), w.speeds.end(), c.speed) != w.speeds.end(),
                         where);
                // The motor: the smallest standard power with 10 % over the shaft power.
                const double need = 1.1 * c.point.shaftPower;
                QVERIFY2(c.motor.power >= need * (1 - 1e-12), where);
                const auto it = std::find(powers.begin(), powers.end(), c.motor.power);
                QVERIFY2(it != powers.end(), where);
                // Either the first standard power or one whose predecessor falls short of need, so
                // the motor is the smallest one that fits.
                QVERIFY2(it == powers.begin() || *(it - 1) < need, where);
                // A catalogue row with the wheel's non-overloading motor matches the candidate.
                const auto row = shipped_.catalogueMotor(w, c.speed, 10);
                // The non-overloading motor for the wheel and speed is never smaller than the
                // candidate's motor.
                QVERIFY2(row && row->power >= c.motor.power, where);
            }
        }
    }
    QVERIFY(seen > 20);
}

// The demo world's promise: the default duty point finds wheels of the first series, and the
// 20 % deviation (same system curve) finds further ones.
void TestZrv::defaultDutyFindsFirstSeriesWheels() {
    // Names of the candidates in group ГЕЛА only, sorted by size with 10 % reserve.
    auto firstSeries = [&](double q, double p) {
        std::set<std::string> names;
        for (const auto& c : shipped_.select({q, p, kStandardDensity}, Criterion::Size, 10))
            if (c.wheel->group == "ГЕЛА")
                names.insert(c.wheel->name);
        return names;
    };
    const auto full = firstSeries(25000, 1700);
    // 20000 and 1088 are 0.8 and 0.64 of the default duty, so the same system curve.
    const auto reduced = firstSeries(20000, 1088);
    QVERIFY(full.size() >= 2);
    // At least one ГЕЛА wheel found at the reduced duty is not found at the full one.
    QVERIFY(std::any_of(reduced.begin(), reduced.end(),
                        [&](const std::string& n) { return !full.count(n); }));
}

void TestZrv::damagedDataIsRejected_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray ok = shippedData();
    // Works on a copy, since QByteArray::replace changes its object; a replacement that finds
    // nothing returns the text unchanged.
    auto replaced = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray t = ok;
        return t.replace(from, to);
    };
    QTest::newRow("empty") << QByteArray();
    // Ends just before the first "wheel", leaving the header with no wheels.
    QTest::newRow("cut in half") << ok.left(ok.indexOf("wheel"));
    QTest::newRow("unknown keyword") << ok + "impeller X 1\n";
    // A six-character name, one more than the five allowed.
    QTest::newRow("name too long") << ok + "wheel A06301 AX1 630 2900\n";
    QTest::newRow("comma in name") << ok + "wheel A,1 AX1 630 2900\n";
    // Reuses the name of the first shipped wheel.
    QTest::newRow("repeated name")
        << ok + "wheel " + QByteArray::fromStdString(shipped_.wheels().front().name) +
               " AX1 630 2900\n";
    QTest::newRow("unknown curve") << ok + "wheel Z1 ZZZ 630 2900\n";
    QTest::newRow("speed not a motor speed") << ok + "wheel Z1 AX1 630 3000\n";
    QTest::newRow("diameter not a number") << ok + "wheel Z1 AX1 6x0 2900\n";
    QTest::newRow("rising pressure curve") << ok + "curve UP axial 0.1 0.3 0.2 1 0 0.2 0.7 1\n";
    QTest::newRow("efficiency above 1") << ok + "curve E axial 0.1 0.3 0.5 -1 0 0.2 1.2 1\n";
    QTest::newRow("efficiency zero in range")
        << ok + "curve E axial 0.1 0.3 0.5 -1 0 0.2 0.7 0.2\n";
    // Removes the identification line's content entirely.
    QTest::newRow("no identification") << replaced("identification ZRV1", "");
    QTest::newRow("identification too long")
        << replaced("identification ZRV1", "identification ZRV12");
    QTest::newRow("powers not ascending") << replaced("0.37 0.55", "0.55 0.37");
    QTest::newRow("infinite range") << replaced("density 0.5 1.5", "density 0.5 inf");
    // Puts a zero byte inside the text.
    QTest::newRow("zero byte") << replaced("RHC", QByteArray("RH\0C", 4));
    // 2000 bytes of 0xFF, which form no keyword or number.
    QTest::newRow("binary") << QByteArray(2000, '\xff');
}

void TestZrv::damagedDataIsRejected() {
    QFETCH(QByteArray, text);
    // string_view takes an explicit length, so zero bytes inside the text are passed on rather
    // than cutting it off.
    QVERIFY_THROWS_EXCEPTION(DataError,
                             Model::parse(std::string_view(text.constData(), text.size())));
}

void TestZrv::exportsTheEntry() {
    Library lib(libraryPath());
    // On failure the message is the loader's own.
    QVERIFY2(lib.fn(), qPrintable(lib.error()));
}

// The request the program builds for 25000 m3/h, 1700 Pa and the criterion "size".
void TestZrv::defaultRequestAnswersInTheGrammar() {
    Library lib(libraryPath());
    QVERIFY(lib.fn());
    // The default Request: 25000 m3/h, 1700 Pa, criterion 0, density 1.205, reserve 10, ambient
    // 20.
    const Answer a = call(lib.fn(), Request{});
    QCOMPARE(a.error, QByteArray("00"));
    QVERIFY(a.zeroFound && a.canariesIntact && a.inputsUntouched);
    // The last line must be complete, ending in "\r\n".
    QVERIFY(a.text.endsWith("\r\n"));
    const auto ls = lines(a.text);
    QVERIFY(ls.size() >= 2);
    for (const QByteArray& raw : ls) {
        Line l;
        QVERIFY2(parseLine(raw, l), raw.constData());
        const WheelType* w = shipped_.findWheel(l.wheel.toStdString());
        QVERIFY2(w, raw.constData());
        // The answer prints the diameter as lround(diameter × 1000); 0.63 would print as 630.
        QCOMPARE(l.diameter, int(std::lround(w->diameter * 1000)));
        // The 0.01 slack allows for both powers being rounded when printed.
        QVERIFY(l.motorPower >= 1.1 * l.shaftPower - 0.01);
        QVERIFY(l.efficiency > 0 && l.efficiency <= 100);
    }
}

void TestZrv::answerAgreesWithTheModel_data() {
    QTest::addColumn<double>("flow");
    QTest::addColumn<double>("pressure");
    QTest::addColumn<int>("criterion");
    QTest::addColumn<double>("reserve");
    QTest::newRow("default, size") << 25000.0 << 1700.0 << 0 << 10.0;
    QTest::newRow("reduced, efficiency") << 20000.0 << 1088.0 << 1 << 10.0;
    QTest::newRow("small, noise") << 6000.0 << 600.0 << 2 << 10.0;
    QTest::newRow("large, more reserve") << 70000.0 << 900.0 << 0 << 30.0;
}

// The library is the model: same candidates, same order, same numbers.
void TestZrv::answerAgreesWithTheModel() {
    QFETCH(double, flow);
    QFETCH(double, pressure);
    QFETCH(int, criterion);
    QFETCH(double, reserve);
    Library lib(libraryPath());
    QVERIFY(lib.fn());
    Request r;
    r.flow = flow;
    r.pressure = pressure;
    r.criterion = criterion;
    r.reserve = reserve;
    const Answer a = call(lib.fn(), r);
    QCOMPARE(a.error, QByteArray("00"));
    // Same density as the Request default; the reserve goes to the model as the library received
    // it.
    const auto expected =
        shipped_.select({flow, pressure, 1.205}, static_cast<Criterion>(criterion), reserve);
    const auto ls = lines(a.text);
    // Same number of lines as model candidates, compared in order.
    QCOMPARE(std::size_t(ls.size()), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Line l;
        QVERIFY(parseLine(ls[int(i)], l));
        const Candidate& c = expected[i];
        QCOMPARE(l.wheel.toStdString(), c.wheel->name);
        QCOMPARE(l.rate, c.speed);
        QCOMPARE(l.motorPower, c.motor.power);
        QCOMPARE(l.noise, c.noise());
        // Efficiency is printed with one decimal and shaft power with two, so rounding allows 0.05
        // and 0.005.
        QVERIFY(std::abs(l.efficiency - c.efficiencyPercent()) <= 0.05 + 1e-9);
        QVERIFY(std::abs(l.shaftPower - c.point.shaftPower) <= 0.005 + 1e-9);
        QCOMPARE(l.motor.toStdString(), c.motor.designation);
    }
}

void TestZrv::requestErrors_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("series");
    QTest::addColumn<double>("density");
    QTest::addColumn<double>("flow");
    QTest::addColumn<double>("pressure");
    QTest::addColumn<double>("criterion");
    QTest::addColumn<double>("reserve");
    QTest::addColumn<double>("ambient");
    QTest::addColumn<QByteArray>("code");
    // Each row below changes one field of this valid request.
    const QByteArray id("ZRV1\0", 5);
    const QByteArray rhc("RHC\0\0\0\0\0\0\0", 10);
    // Adds one data row, with the expected two-byte code last.
    auto row = [&](const char* name, const QByteArray& i, const QByteArray& s, double rho, double q,
                   double p, double c, double res, double t, const char* code) {
        QTest::newRow(name) << i << s << rho << q << p << c << res << t << QByteArray(code);
    };
    row("valid", id, rhc, 1.205, 25000, 1700, 0, 10, 20, "00");
    row("criterion noise", id, rhc, 1.205, 25000, 1700, 2, 10, 20, "00");
    row("id unknown", QByteArray("ZRV2\0", 5), rhc, 1.205, 25000, 1700, 0, 10, 20, "01");
    row("id lower case", QByteArray("zrv1\0", 5), rhc, 1.205, 25000, 1700, 0, 10, 20, "01");
    row("id short", QByteArray("ZRV\0\0", 5), rhc, 1.205, 25000, 1700, 0, 10, 20, "02");
    // Five non-zero bytes, leaving no terminating zero within the buffer.
    row("id not ended", QByteArray("ZRV1X", 5), rhc, 1.205, 25000, 1700, 0, 10, 20, "02");
    row("id control byte",
        QByteArray("ZR\x01"
                   "1\0",
                   5),
        rhc, 1.205, 25000, 1700, 0, 10, 20, "02");
    row("id empty", QByteArray(5, '\0'), rhc, 1.205, 25000, 1700, 0, 10, 20, "02");
    row("series unknown", id, QByteArray("RHD\0\0\0\0\0\0\0", 10), 1.205, 25000, 1700, 0, 10, 20,
        "41");
    row("series empty", id, QByteArray(10, '\0'), 1.205, 25000, 1700, 0, 10, 20, "41");
    // Ten non-zero bytes, with no terminating zero in the series buffer.
    row("series not ended", id, QByteArray("RHCRHCRHCR", 10), 1.205, 25000, 1700, 0, 10, 20, "41");
    row("series longer", id, QByteArray("RHCX\0\0\0\0\0\0", 10), 1.205, 25000, 1700, 0, 10, 20,
        "41");
    row("density zero", id, rhc, 0, 25000, 1700, 0, 10, 20, "23");
    row("density negative", id, rhc, -1.205, 25000, 1700, 0, 10, 20, "23");
    row("density huge", id, rhc, 1e300, 25000, 1700, 0, 10, 20, "23");
    row("density nan", id, rhc, kNaN, 25000, 1700, 0, 10, 20, "23");
    row("density inf", id, rhc, kInf, 25000, 1700, 0, 10, 20, "23");
    row("criterion 3", id, rhc, 1.205, 25000, 1700, 3, 10, 20, "43");
    row("criterion -1", id, rhc, 1.205, 25000, 1700, -1, 10, 20, "43");
    // Not a whole number, so it is refused like the out-of-range criteria.
    row("criterion 0.5", id, rhc, 1.205, 25000, 1700, 0.5, 10, 20, "43");
    row("criterion nan", id, rhc, 1.205, 25000, 1700, kNaN, 10, 20, "43");
    row("reserve negative", id, rhc, 1.205, 25000, 1700, 0, -1, 20, "44");
    row("reserve huge", id, rhc, 1.205, 25000, 1700, 0, 1e9, 20, "44");
    row("reserve nan", id, rhc, 1.205, 25000, 1700, 0, kNaN, 20, "44");
    row("ambient too cold", id, rhc, 1.205, 25000, 1700, 0, 10, -300, "45");
    row("ambient too hot", id, rhc, 1.205, 25000, 1700, 0, 10, 400, "45");
    row("ambient -inf", id, rhc, 1.205, 25000, 1700, 0, 10, -kInf, "45");
    row("flow huge", id, rhc, 1.205, 1e9, 1700, 0, 10, 20, "42");
    row("flow zero", id, rhc, 1.205, 0, 1700, 0, 10, 20, "42");
    row("flow negative", id, rhc, 1.205, -25000, 1700, 0, 10, 20, "42");
    row("flow nan", id, rhc, 1.205, kNaN, 1700, 0, 10, 20, "42");
    row("flow inf", id, rhc, 1.205, kInf, 1700, 0, 10, 20, "42");
    // Positive but far below any flow the curves reach.
    row("flow tiny", id, rhc, 1.205, 1e-300, 1700, 0, 10, 20, "42");
    row("pressure zero", id, rhc, 1.205, 25000, 0, 0, 10, 20, "42");
    row("pressure huge", id, rhc, 1.205, 25000, 1e12, 0, 10, 20, "42");
    row("pressure nan", id, rhc, 1.205, 25000, kNaN, 0, 10, 20, "42");
}

void TestZrv::requestErrors() {
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, series);
    QFETCH(double, density);
    QFETCH(double, flow);
    QFETCH(double, pressure);
    QFETCH(double, criterion);
    QFETCH(double, reserve);
    QFETCH(double, ambient);
    QFETCH(QByteArray, code);
    Library lib(libraryPath());
    QVERIFY(lib.fn());
    Request r;
    r.id = id;
    r.series = series;
    r.density = density;
    r.flow = flow;
    r.pressure = pressure;
    r.criterion = criterion;
    r.reserve = reserve;
    r.ambient = ambient;
    const Answer a = call(lib.fn(), r);
    QCOMPARE(a.error, code);
    QVERIFY(a.zeroFound);
    QVERIFY(a.canariesIntact);
    QVERIFY(a.inputsUntouched);
    // Only a "00" answer carries text; with any other code, byte 0 of the answer stays zero.
    if (code == "00")
        QVERIFY(!a.text.isEmpty());
    else
        QVERIFY(a.text.isEmpty());
}

void TestZrv::dataFileMissingOrDamaged_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("data");
    const QByteArray ok = shippedData();
    QTest::newRow("missing") << false << QByteArray();
    QTest::newRow("empty") << true << QByteArray();
    QTest::newRow("cut") << true << ok.left(ok.size() / 3);
    // A decimal comma in place of the point; the expected code depends on whether the text still
    // equals the shipped file.
    QTest::newRow("garbled number") << true << QByteArray(ok).replace("0.428", "0,428");
    QTest::newRow("intact copy") << true << ok;
}

// The library copied alone (or with a bad data file) into a folder of its own.
void TestZrv::dataFileMissingOrDamaged() {
    QFETCH(bool, present);
    QFETCH(QByteArray, data);
    // The folder and the copied library are removed at scope end.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lib = dir.filePath(QStringLiteral("libzrvdll.so"));
    QVERIFY(QFile::copy(libraryPath(), lib));
    if (present)
        QVERIFY(writeFile(dir.filePath(QStringLiteral("zrvdata.txt")), data));
    // The copy is loaded from the temporary folder, so the library finds there whatever data file
    // the row left.
    Library l(lib);
    QVERIFY2(l.fn(), qPrintable(l.error()));
    const Answer a = call(l.fn(), Request{});
    // Only a byte-identical copy is answered with "00"; a missing, empty, cut or changed file
    // gives "11".
    QCOMPARE(a.error, QByteArray(data == shippedData() ? "00" : "11"));
    QVERIFY(a.canariesIntact && a.zeroFound);
}

void TestZrv::identificationComesFromTheDataFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lib = dir.filePath(QStringLiteral("libzrvdll.so"));
    QVERIFY(QFile::copy(libraryPath(), lib));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("zrvdata.txt")),
                      shippedData().replace("identification ZRV1", "identification AB12")));
    Library l(lib);
    QVERIFY(l.fn());
    // The default request still names ZRV1, which the rewritten file no longer accepts.
    QCOMPARE(call(l.fn(), Request{}).error, QByteArray("01"));
    Request r;
    r.id = QByteArray("AB12\0", 5);
    QCOMPARE(call(l.fn(), r).error, QByteArray("00"));
}

void TestZrv::dataFileFoundBesideTheLibraryNotInCurrentFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A damaged file in the current folder; the library itself is loaded from the build folder,
    // next to the intact one.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("zrvdata.txt")), "damaged\n"));
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    Library l(libraryPath());
    // With no entry point, an empty Answer follows, whose empty error fails the comparison below.
    const Answer a = l.fn() ? call(l.fn(), Request{}) : Answer{};
    // The current folder is restored before the comparison, since a failing QCOMPARE returns from
    // the test at once.
    QVERIFY(QDir::setCurrent(old));
    QCOMPARE(a.error, QByteArray("00"));
}

void TestZrv::answerLimit_data() {
    QTest::addColumn<int>("surplus"); // answer length the candidates need, minus 4999
    QTest::newRow("exactly 4999 characters") << 0;
    QTest::newRow("one character too many") << 1;
    QTest::newRow("far too many") << 20000;
}

// Identical wheels make identical candidates, so the answer's length can be set exactly.
void TestZrv::answerLimit() {
    QFETCH(int, surplus);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString libPath = dir.filePath(QStringLiteral("libzrvdll.so"));
    QVERIFY(QFile::copy(libraryPath(), libPath));
    const QString data = dir.filePath(QStringLiteral("zrvdata.txt"));
    const QByteArray header = shippedHeader();
    // Every generated wheel uses curve AX1, diameter 630 and speed 2900, so their lines differ
    // only in the name.
    auto wheel = [](const QByteArray& name) { return "wheel " + name + " AX1 630 2900\n"; };

    // The length of one line with a five-character name.
    QVERIFY(writeFile(data, header + wheel("W0000")));
    // Measured with one wheel of a five-character name.
    int lineLength = 0;
    {
        Library l(libPath);
        QVERIFY(l.fn());
        const Answer one = call(l.fn(), Request{});
        QCOMPARE(one.error, QByteArray("00"));
        QCOMPARE(lines(one.text).size(), 1);
        // Includes the line's "\r\n".
        lineLength = int(one.text.size());
    }
    // a lines with 5-character names and b with 4-character ones: total = 4999 + surplus.
    const int total = 4999 + surplus;
    // count is total / lineLength rounded up, and shorter is the excess; each shorter line drops
    // one byte. With lineLength 40 and total 4999: count 125, shorter 1, and 39 + 124 × 40 = 4999.
    const int count = (total + lineLength - 1) / lineLength;
    const int shorter = count * lineLength - total;
    // count under 10000 keeps every W name at four digits; shorter never exceeds count, so the V
    // names cover it.
    QVERIFY(shorter >= 0 && shorter <= count && count < 10000);
    QByteArray text = header;
    for (int i = 0; i < count; ++i)
        text += wheel(i < shorter ? QByteArray::number(i).rightJustified(3, '0').prepend('V')
                                  : QByteArray::number(i).rightJustified(4, '0').prepend('W'));
    QVERIFY(writeFile(data, text));

    Library l(libPath);
    QVERIFY(l.fn());
    const Answer a = call(l.fn(), Request{});
    QVERIFY(a.canariesIntact && a.zeroFound && a.inputsUntouched);
    // At most 4999 characters, so the terminating zero still fits in the 5000-byte buffer.
    QVERIFY(a.text.size() <= 4999);
    if (surplus == 0) {
        QCOMPARE(a.error, QByteArray("00"));
        QCOMPARE(a.text.size(), qsizetype(4999));
        QCOMPARE(lines(a.text).size(), count);
        return;
    }
    // When not every candidate fits, the code is "91" and the text is cut.
    QCOMPARE(a.error, QByteArray("91"));
    // Complete lines only, as many as fit.
    QVERIFY(a.text.endsWith("\r\n"));
    const auto ls = lines(a.text);
    for (const QByteArray& raw : ls) {
        Line x;
        QVERIFY2(parseLine(raw, x), raw.constData());
    }
    QVERIFY(ls.size() < count);
    // The first `shorter` wheels carry the four-character names; if the answer stopped among them,
    // the next line would be one byte shorter. Either way it must not have fit.
    const int next = ls.size() < shorter ? lineLength - 1 : lineLength;
    QVERIFY(a.text.size() + next > 4999);
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestZrv)
#include "tst_zrv.moc"
