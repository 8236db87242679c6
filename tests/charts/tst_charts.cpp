// Chart core: stored pictures, frames and duty-point placement, the system curve.
#include "charts/chartframe.h"
#include "charts/storedpicture.h"
#include "charts/systemcurve.h"
#include "metafile/wmfwriter.h"

#include <QImage>
#include <QPainter>
#include <QtTest>
#include <cfenv>
#include <cmath>
#include <limits>
#include <set>

using namespace charts;

namespace {

// A small picture whose bounding box identifies it.
QByteArray picture(int width, int height) {
    // The picture is one blue line from corner to corner, so its bounding-box width equals
    // `width`. storedPicture reads that width back through info() to tell which of two pictures
    // was loaded.
    wmf::Writer w(QRect(0, 0, width, height), 1000);
    const int pen = w.createPen(QColor(0, 0, 255));
    w.selectObject(pen);
    w.moveTo(0, 0);
    w.lineTo(width, height);
    return w.finish();
}

const ChartFrame& frameByName(const QString& name) {
    // Built once, on the first call, from powerFrame(0, 30), whose flow scale flowFullScale_data
    // lists as 50000. Any name other than A, B or C falls through to this frame, which is why the
    // power rows use "P".
    static const ChartFrame power50000 = *powerFrame(0, 30);
    if (name == QLatin1String("A"))
        return FrameA;
    if (name == QLatin1String("B"))
        return FrameB;
    if (name == QLatin1String("C"))
        return FrameC;
    return power50000;
}

} // namespace

// Each `_data` slot builds rows for the slot of the same name, and Qt Test runs that slot once per
// row, reading the row's columns with QFETCH.
class TestCharts : public QObject {
    Q_OBJECT
private slots:
    void storedPicture_data();
    void storedPicture();
    void roundHalfEven_data();
    void roundHalfEven();
    void placement_data();
    void placement();
    void hugeFlowDoesNotWrap();
    void flowFullScale_data();
    void flowFullScale();
    void background_data();
    void background();
    void curveK();
    void curveFlat();
    void curveNegativeK();
    void curveBeforeAnyChart();
    void curveThroughCrossing_data();
    void curveThroughCrossing();
    void curveWithoutCoefficient();
    void drawOnSurfaces();
};

void TestCharts::storedPicture_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("key");   // offset found, -1 none
    QTest::addColumn<int>("width"); // bounding box width of the picture read, -1 none

    const QByteArray pic = picture(300, 200);
    const QByteArray other = picture(700, 400);
    QByteArray keyInside;
    {
        wmf::Writer w(QRect(0, 0, 300, 200), 1000);
        w.polyline({QPoint(0, 0), QPoint(-12841, -25914)});
        keyInside = w.finish();
    }
    // Guards the "two keys, first good" row. The polyline's second point must produce the four key
    // bytes again somewhere after offset 0, so that findPictureKey has to keep the first match.
    QVERIFY(keyInside.indexOf(QByteArray("\xD7\xCD\xC6\x9A"), 1) > 0);
    QTest::newRow("bare picture") << pic << 0 << 300;
    // A 1019-byte prefix still leaves the key findable at 1019, while the rows below put it at
    // 1020 to 1023 and 2000 and expect no match. The search therefore stops between 1019 and 1020.
    QTest::newRow("key at 1019") << QByteArray(1019, 'x') + pic << 1019 << 300;
    for (int at = 1020; at <= 1023; ++at)
        QTest::addRow("key at %d", at) << QByteArray(at, 'x') + pic << -1 << -1;
    QTest::newRow("key far out") << QByteArray(2000, 'x') + pic << -1 << -1;
    QTest::newRow("empty field") << QByteArray() << -1 << -1;
    // Overwriting the first four bytes removes the key while leaving the rest of the picture in
    // place.
    QTest::newRow("no key") << QByteArray(4, 'x') + pic.mid(4) << -1 << -1;
    // Only three bytes of the picture follow the prefix, so the key cannot be matched.
    QTest::newRow("key cut by the field's end") << QByteArray(1019, 'x') + pic.left(3) << -1 << -1;
    // The first key counts even when what follows it is no picture.
    QTest::newRow("two keys, first broken")
        << QByteArray(5, 'x') + pic.left(4) + QByteArray(20, 'x') + other << 5 << -1;
    // The second key lies inside the picture's own records (a point -12841, -25914).
    QTest::newRow("two keys, first good") << keyInside << 0 << 300;
    QByteArray badSum = pic;
    // Flipping the low bit of byte 20 leaves the key found at offset 10, but loading must then
    // fail.
    badSum[20] = char(badSum[20] ^ 0x01);
    QTest::newRow("wrong checksum") << QByteArray(10, '\0') + badSum << 10 << -1;
    // Dropping the last six bytes keeps the key at 0 and makes loading fail.
    QTest::newRow("records cut short") << pic.left(pic.size() - 6) << 0 << -1;
}

void TestCharts::storedPicture() {
    QFETCH(QByteArray, field);
    QFETCH(int, key);
    QFETCH(int, width);
    // Key search and loading are checked separately, because a found key does not imply a loaded
    // picture (see the checksum and truncated rows).
    QCOMPARE(findPictureKey(field), key);
    const auto m = LoadStoredPicture(field);
    QCOMPARE(m.has_value(), width >= 0);
    if (m)
        QCOMPARE(m->info().right - m->info().left, width);
}

void TestCharts::roundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    // Exact halves go to the even neighbour (572.5 -> 572, 573.5 -> 574, -2.5 -> -2). Other values
    // go to the nearest integer (-2.6 -> -3).
    QTest::newRow("572.5") << 572.5 << 572;
    QTest::newRow("573.5") << 573.5 << 574;
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("-0.5") << -0.5 << 0;
    QTest::newRow("-1.5") << -1.5 << -2;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("-2.6") << -2.6 << -3;
    // The neighbouring doubles of 2.5 show that only an exact half takes the even rule.
    QTest::newRow("just below a half") << std::nextafter(2.5, 0.0) << 2;
    QTest::newRow("just above a half") << std::nextafter(2.5, 3.0) << 3;
    // Results beyond the pixel range clamp to plus or minus kPixelLimit, and NaN gives 0.
    QTest::newRow("huge") << 1e300 << kPixelLimit;
    QTest::newRow("huge negative") << -1e300 << -kPixelLimit;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0;
}

void TestCharts::roundHalfEven() {
    QFETCH(double, value);
    QFETCH(int, rounded);
    // The current rounding mode of the FPU must not matter.
    const int saved = std::fegetround();
    // The mode is restored before QCOMPARE because a failing QCOMPARE returns from the slot.
    // Without the restore, a changed mode would leak into later tests.
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        const int got = charts::roundHalfEven(value);
        std::fesetround(saved);
        QCOMPARE(got, rounded);
    }
}

void TestCharts::placement_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("q");
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("markerLeft");
    QTest::addColumn<int>("markerTop");
    QTest::addColumn<int>("vLineLeft");
    QTest::addColumn<int>("hLineTop");

    // 15000 * 651 / 30000 = 325.5: 576.5 and 572.5 both go down to the even neighbour.
    QTest::newRow("A 15000/1700") << "A" << 15000 << 1700 << 572 << 86 << 576 << 90;
    // In every row the marker's top-left is 4 pixels left of and above the crossing. Flow and
    // pressure 0 in frame A put the crossing at (251, 584) and the marker at (247, 580).
    QTest::newRow("A zero") << "A" << 0 << 0 << 247 << 580 << 251 << 584;
    QTest::newRow("A full flow") << "A" << 30000 << 0 << 898 << 580 << 902 << 584;
    // Placement is not clamped to the plot: 40000 lands at column 1119 and puts the marker's top
    // at -1.
    QTest::newRow("A beyond, unclamped") << "A" << 40000 << 2000 << 1115 << -1 << 1119 << 3;
    QTest::newRow("A negative flow") << "A" << -1000 << -100 << 225 << 609 << 229 << 613;
    QTest::newRow("B full scales") << "B" << 20000 << 3000 << 906 << 104 << 910 << 108;
    QTest::newRow("C full scales") << "C" << 100000 << 3000 << 893 << 104 << 897 << 108;
    // Power frame of series 0 number 30: S = 50000. 1500 Pa: 320.5 below 657 and 653.
    QTest::newRow("power 25000/3000") << "P" << 25000 << 3000 << 301 << 12 << 305 << 16;
    // Flow equal to S reaches the last column, 544. Pressure 0 gives row 657.
    QTest::newRow("power S/0") << "P" << 50000 << 0 << 540 << 653 << 544 << 657;
    // By the comment above, 1500 Pa gives 657 - 320.5 = 336.5 and 653 - 320.5 = 332.5. Both round
    // to even: 336 and 332.
    QTest::newRow("power half up") << "P" << 0 << 1500 << 62 << 332 << 66 << 336;
}

void TestCharts::placement() {
    QFETCH(QString, frame);
    QFETCH(int, q);
    QFETCH(int, p);
    const DutyPoint d = placeDutyPoint(frameByName(frame), q, p);
    QTEST(d.markerLeft, "markerLeft");
    QTEST(d.markerTop, "markerTop");
    QTEST(d.vLineLeft, "vLineLeft");
    QTEST(d.hLineTop, "hLineTop");
}

// 4,000,000 * 661 = 2,644,000,000 exceeds INT_MAX (2,147,483,647).
void TestCharts::hugeFlowDoesNotWrap() {
    // 4,000,000 * 661 overflows 32 bits; the placement must still lie far to the right.
    const FlowPlacement f = placeFlow(FrameB, 4'000'000);
    QCOMPARE(f.vLineLeft, 132449); // 4e6 * 661 / 20000 + 249
    // INT_MAX as the flow clamps to kPixelLimit instead of wrapping.
    QCOMPARE(placeFlow(FrameB, std::numeric_limits<int>::max()).vLineLeft, kPixelLimit);
    // PowerFrameBase is refused with FrameError rather than given a placement.
    QVERIFY_THROWS_EXCEPTION(charts::FrameError, placeFlow(PowerFrameBase, 1000));
}

void TestCharts::flowFullScale_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("scale"); // -1: none
    // -1 marks pairs without a full scale and matches the value_or(-1) in flowFullScale.
    const int none = -1;
    // Series 0 and 1 share scales for numbers 1 to 45; numbers 0, 46 and -3 of series 0 have none.
    // Series 2 has its own scales from 1 to 30, with 0, 17 and 31 lacking one. Series 3 and -1
    // have none.
    const struct {
        int series, number, scale;
    } rows[] = {
        {0, 0, none},   {0, 1, 10000},  {0, 3, 10000},   {0, 4, 12000},   {0, 11, 16000},
        {0, 12, 25000}, {1, 17, 25000}, {1, 18, 30000},  {0, 26, 40000},  {0, 27, 50000},
        {0, 30, 50000}, {0, 37, 60000}, {0, 41, 80000},  {1, 42, 120000}, {1, 45, 120000},
        {0, 46, none},  {0, -3, none},  {2, 0, none},    {2, 1, 4000},    {2, 2, 5000},
        {2, 4, 6000},   {2, 5, 25000},  {2, 6, 25000},   {2, 7, 12000},   {2, 10, 16000},
        {2, 11, 25000}, {2, 16, 30000}, {2, 17, none},   {2, 18, 40000},  {2, 23, 50000},
        {2, 26, 60000}, {2, 28, 80000}, {2, 30, 120000}, {2, 31, none},   {3, 1, none},
        {-1, 1, none},
    };
    for (const auto& r : rows)
        QTest::addRow("series %d no %d", r.series, r.number) << r.series << r.number << r.scale;
}

void TestCharts::flowFullScale() {
    QFETCH(int, series);
    QFETCH(int, number);
    QFETCH(int, scale);
    QCOMPARE(charts::flowFullScale(series, number).value_or(-1), scale);
    const auto f = powerFrame(series, number);
    // A power frame exists exactly when a full scale does, and its Qf is that scale.
    QCOMPARE(f.has_value(), scale > 0);
    if (f)
        QCOMPARE(f->Qf, scale);
}

void TestCharts::background_data() {
    QTest::addColumn<int>("grafType");
    QTest::addColumn<int>("series");
    QTest::addColumn<QString>("name"); // empty: none
    QTest::addColumn<int>("Qf");       // identifies the frame
    QTest::newRow("1, series 0") << 1 << 0 << "Graf_1" << 30000;
    QTest::newRow("1, series 1") << 1 << 1 << "Graf_1" << 30000;
    QTest::newRow("1, series 2") << 1 << 2 << "Graf_31" << 20000;
    QTest::newRow("2, series 0") << 2 << 0 << "Graf_2" << 100000;
    QTest::newRow("2, series 2") << 2 << 2 << "Graf_32" << 100000;
    // GrafType 0 or 3, or series 3, gives no background. Series 0 and 1 share Graf_1, while series
    // 2 uses Graf_31 and Graf_32.
    QTest::newRow("0") << 0 << 0 << "" << 0;
    QTest::newRow("3") << 3 << 2 << "" << 0;
    QTest::newRow("no series") << 1 << 3 << "" << 0;
}

void TestCharts::background() {
    QFETCH(int, grafType);
    QFETCH(int, series);
    QFETCH(QString, name);
    QFETCH(int, Qf);
    const auto b = backgroundFor(grafType, series);
    // A missing background is compared as an empty name and Qf 0.
    QCOMPARE(b ? QString::fromLatin1(b->name) : QString(), name);
    QCOMPARE(b ? b->frame.Qf : 0, Qf);
}

void TestCharts::curveK() {
    // Frame A at 15000/1700: L = 576, T = 90.
    const CurveParams c = curveParamsFor(FrameA, 576, 90);
    QCOMPARE(c.CurveX0, 250);
    QCOMPARE(c.CurveY0, 583);
    // K is (CurveY0 - T) / (L - CurveX0)². Here 583 - 90 = 493 rows up, over 576 - 250 = 326
    // columns.
    QCOMPARE(c.CurveK, 493.0 / (326.0 * 326.0));
    // Flow 0 puts L at xL: the divisor is 1.
    QCOMPARE(computeCurveK(250, 583, 251, 90), 493.0);
    // A line left of the origin column still has a positive divisor.
    QCOMPARE(computeCurveK(250, 583, 248, 90), 493.0 / 4.0);
    // On the origin column no curve passes through the duty point.
    QVERIFY(std::isnan(computeCurveK(250, 583, 250, 90)));
}

void TestCharts::curveFlat() {
    const CurveParams c{250, 583, 0.0};
    const std::vector<QPoint> px = curvePixels(c);
    // The curve is 10000 samples spread over 1001 columns, so neighbouring samples share columns.
    QCOMPARE(px.size(), size_t(10000));
    std::set<int> columns;
    for (const QPoint& p : px) {
        QCOMPARE(p.y(), 583);
        columns.insert(p.x());
    }
    QCOMPARE(*columns.begin(), 250);
    QCOMPARE(*columns.rbegin(), 1250);
    QCOMPARE(columns.size(), size_t(1001)); // no column left out
}

void TestCharts::curveNegativeK() {
    // The horizontal line 7 rows below the origin row at L = 576 (frame A).
    const CurveParams c = curveParamsFor(FrameA, 576, 590);
    QVERIFY(c.CurveK < 0);
    const std::vector<QPoint> px = curvePixels(c);
    // m = K * 999.9^2 = -65.85..., so the curve starts 66 rows above the origin row and falls
    // back to it at its right end.
    QCOMPARE(px.front(), QPoint(250, 517));
    QCOMPARE(px.back(), QPoint(1250, 583));
    for (const QPoint& p : px)
        QVERIFY(p.y() >= 517 && p.y() <= 583);
}

void TestCharts::curveBeforeAnyChart() {
    QImage img(1100, 4, QImage::Format_RGB32);
    img.fill(Qt::white);
    // Default parameters draw a flat line on row 0 over columns 0 to 1000. These are the 1001
    // columns of curveFlat shifted to origin 0, and the wider image shows where the line stops.
    drawSystemCurve(img, CurveParams{});
    for (int x = 0; x < img.width(); ++x) {
        QCOMPARE(img.pixelColor(x, 0), x <= 1000 ? QColor(255, 0, 0) : QColor(Qt::white));
        QCOMPARE(img.pixelColor(x, 1), QColor(Qt::white));
    }
}

void TestCharts::curveThroughCrossing_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("q");
    QTest::addColumn<int>("p");
    QTest::newRow("A 15000/1700") << "A" << 15000 << 1700;
    QTest::newRow("A 25000/1000") << "A" << 25000 << 1000;
    QTest::newRow("A flow 0") << "A" << 0 << 1700;
    QTest::newRow("C 7000/250") << "C" << 7000 << 250;
    QTest::newRow("power 25000/1700") << "P" << 25000 << 1700;
    QTest::newRow("A 12000/50") << "A" << 12000 << 50;
}

void TestCharts::curveThroughCrossing() {
    QFETCH(QString, frame);
    QFETCH(int, q);
    QFETCH(int, p);
    const ChartFrame& f = frameByName(frame);
    const DutyPoint d = placeDutyPoint(f, q, p);
    const CurveParams c = curveParamsFor(f, d.vLineLeft, d.hLineTop);
    // Every row keeps the duty point above or on the origin row, so K is never negative here.
    QVERIFY(c.CurveK >= 0);
    const std::vector<QPoint> px = curvePixels(c);
    // The first sample is always the frame's own curve origin, whatever the duty point.
    QCOMPARE(px.front(), QPoint(f.CurveX0(), f.CurveY0()));
    QVERIFY(std::find(px.begin(), px.end(), QPoint(d.vLineLeft, d.hLineTop)) != px.end());
}

void TestCharts::curveWithoutCoefficient() {
    for (double k :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        QVERIFY(curvePixels(CurveParams{250, 583, k}).empty());
    // Absurd but finite coefficients and origins stay well defined.
    const auto steep = curvePixels(CurveParams{250, 583, 1e300});
    QCOMPARE(steep.size(), size_t(10000));
    QCOMPARE(steep.front(), QPoint(250, 583));
    QVERIFY(steep.back().y() < -1000000);
    QImage img(50, 50, QImage::Format_RGB32);
    // Extreme origin and coefficient: the test passes if drawing returns.
    drawSystemCurve(
        img, CurveParams{std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), -1e300});
}

void TestCharts::drawOnSurfaces() {
    const DutyPoint d = placeDutyPoint(FrameA, 15000, 1700);
    const CurveParams c = curveParamsFor(FrameA, d.vLineLeft, d.hLineTop);
    // A surface smaller than the curve: what falls outside is dropped.
    QImage direct(998, 400, QImage::Format_ARGB32);
    direct.fill(QColor(10, 20, 30));
    // The copy is taken before drawing, so the image and painter paths start from identical
    // pixels.
    QImage painted = direct;
    drawSystemCurve(direct, c);
    {
        QPainter p(&painted);
        p.setRenderHint(QPainter::Antialiasing, true); // must not blur the pixels
        drawSystemCurve(p, c);
    }
    // Drawing through a QPainter, even with antialiasing on, must give exactly the pixels of
    // direct drawing.
    QCOMPARE(painted, direct);
    int red = 0;
    for (const QPoint& pt : curvePixels(c)) {
        if (direct.rect().contains(pt)) {
            QCOMPARE(direct.pixelColor(pt), QColor(255, 0, 0));
            ++red;
        }
    }
    QVERIFY(red > 0);
    // The crossing of the duty-point lines lies on the curve, so it is red.
    QCOMPARE(direct.pixelColor(d.vLineLeft, d.hLineTop), QColor(255, 0, 0));
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestCharts)
#include "tst_charts.moc"
