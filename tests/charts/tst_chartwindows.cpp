// The two chart windows and the main window's requests, headless: placements read off the
// windows' controls, the catalogue cases (no row, unknown GrafType, unreadable pictures, a
// dataset left where it stood), conversion failures, the requests' open/refresh/close rules,
// the system curve kept over repaints, the command-line image, and the demo catalogue.
#include "charts/chartframe.h"
#include "charts/chartrequests.h"
#include "charts/fmgraf.h"
#include "charts/fmgrafpower.h"
#include "db/dm.h"
#include "metafile/wmfwriter.h"
#include "platform/settings.h"
#include "platform/ui/messagebox.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"
#include "tests/support/catalogue.h"
#include "tests/support/pictures.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace charts;

namespace {

const QSize kAeroBox(998, 670);
const QSize kPowerBox(560, 700);
// Where a background, a fan's curve picture and a power chart show (clear of the marker, the
// lines and the curves of the cases below).
const QPoint kBackgroundProbe(990, 660);
const QPoint kCurvesProbe(20, 20);
const QPoint kPowerProbe(10, 690);

struct Background {
    const char* name;
    QRgb color;
};
// In this order in VentDY_Images: a fresh dataset stands on Graf_1.
const Background kBackgrounds[] = {{"Graf_1", 0xFF0000FF},
                                   {"Graf_2", 0xFF00A000},
                                   {"Graf_31", 0xFF00A0A0},
                                   {"Graf_32", 0xFFA000A0}};

struct Fan {
    int series;
    int number;
    int grafType; // -1: no value
    QRgb curves;  // 0: an unreadable Graf
    QRgb power;   // 0: an unreadable Graf_Power
};
const Fan kFans[] = {
    {0, 1, 1, 0xFFC8C800, 0xFF404080},  {0, 2, 2, 0xFF0064C8, 0xFF408040},
    {0, 3, 5, 0xFF643200, 0xFF804040},  {0, 4, 1, 0, 0},
    {0, 5, -1, 0xFF102030, 0xFF302010}, {0, 30, 1, 0xFF323232, 0xFF606060},
    {2, 1, 2, 0xFF0A141E, 0xFF1E140A},  {2, 17, 1, 0xFF1E140A, 0xFF0A141E},
};
const char* const kTables[3] = {"VentDY_ZEV", "VentDY_GENO", "VentDY_TN"};

QString fanName(int series, int number) {
    return QStringLiteral("%1-%2").arg(series == 2 ? "ТН" : "ГЕЛА").arg(number);
}

QByteArray catalogueFile(const QString& password) {
    return fixtures::catalogueOf(password, [](const db::TableSchema& s, jet::TableData& t) {
        auto rowOf = [&](const fixtures::RowValues& f) { fixtures::addRow(t, f); };
        if (s.name == db::imagesTable().name) {
            for (const Background& b : kBackgrounds)
                rowOf([&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QLatin1String("Name"))
                        return QString::fromLatin1(b.name);
                    if (c == QLatin1String("Image"))
                        return fixtures::boxPicture(QColor::fromRgb(b.color),
                                                    QRect({0, 0}, kAeroBox), kAeroBox);
                    return std::nullopt;
                });
        }
        for (int series = 0; series < 3; ++series) {
            if (s.name != QLatin1String(kTables[series]))
                continue;
            for (const Fan& f : kFans) {
                if (f.series != series)
                    continue;
                rowOf([&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QStringLiteral("№"))
                        return int32_t(f.number);
                    if (c == QLatin1String("Name"))
                        return fanName(series, f.number);
                    if (c == QLatin1String("GrafType"))
                        return f.grafType < 0 ? jet::Value(jet::Null{})
                                              : jet::Value(uint8_t(f.grafType));
                    if (c == QLatin1String("Graf"))
                        return f.curves ? fixtures::boxPicture(QColor::fromRgb(f.curves),
                                                               QRect(0, 0, 100, 60), kAeroBox)
                                        : QByteArray("no picture here");
                    if (c == QLatin1String("Graf_Power"))
                        return f.power ? fixtures::boxPicture(QColor::fromRgb(f.power),
                                                              QRect({0, 0}, kPowerBox), kPowerBox)
                                       : QByteArray(2000, '\x9a');
                    return std::nullopt;
                });
            }
        }
    });
}

using fixtures::openCatalogue;

QRect geometryOf(QWidget* window, const char* control) {
    auto* c = window->findChild<TChartImage*>(QString::fromLatin1(control));
    if (!c)
        qFatal("no control %s", control);
    return c->geometry();
}

bool controlVisible(QWidget* window, const char* control) {
    return !window->findChild<TChartImage*>(QString::fromLatin1(control))->isHidden();
}

bool isRed(QRgb c) {
    return (c & 0xFFFFFF) == 0xFF0000;
}

void deliverDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void closeWindows() {
    if (fmGraf())
        fmGraf()->close();
    if (fmGrafPower())
        fmGrafPower()->close();
    deliverDeletes();
}

FixedChartInputs inputs(int series, const QString& number, const QString& flow,
                        const QString& pressure) {
    FixedChartInputs in;
    in.series = series;
    in.number = number;
    in.flow = flow;
    in.pressure = pressure;
    return in;
}

TChartWindow* request(bool power, const ChartInputs& in, bool testNumber = true,
                      bool curve = true) {
    if (power) {
        requestPowerChart(in, testNumber, curve);
        return fmGrafPower();
    }
    requestAeroChart(in, testNumber, curve);
    return fmGraf();
}

QString password() {
    return platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
}

} // namespace

class TestChartWindows : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<db::TDM> m_dm;
    QList<ui::MessageRequest> m_boxes;

private slots:
    void initTestCase() {
        QVERIFY2(!password().isEmpty(), "no shipped vdy.ini in the program folder");
        m_file = m_dir.filePath("charts.mdb");
        QVERIFY(fixtures::writeFile(m_file, catalogueFile(password())));
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            m_boxes << r;
            return QMessageBox::Ok;
        });
    }

    void init() {
        m_boxes.clear();
        resetCurveParams();
        m_dm = openCatalogue(m_file, password());
        db::DM = m_dm.get();
    }

    void cleanup() {
        closeWindows();
        QVERIFY(!fmGraf() && !fmGrafPower());
        db::DM = nullptr;
        m_dm.reset();
    }

    void windowsAtStart() {
        // The controls' start positions, before any GrafPaint.
        const AeroChart aero;
        QCOMPARE(aero.Image2.rect, QRect(247, 581, 10, 10));
        QCOMPARE(aero.Image3.rect, QRect(105, 584, 798, 2));
        QCOMPARE(aero.Image4.rect, QRect(251, 90, 2, 496));
        QVERIFY(aero.Img_Graf.picture && !aero.img_Pict.picture);
        const PowerChart power;
        QCOMPARE(power.Img_point.rect, QRect(63, 654, 10, 10));
        QCOMPARE(power.img_Gor.rect, QRect(67, 658, 479, 3));
        QCOMPARE(power.img_Vert.rect, QRect(544, 16, 3, 645));
        QVERIFY(power.Img_Graf.picture);
        QCOMPARE(power.Img_Graf.fit, wmf::Fit::Stretch);
        QCOMPARE(aero.Img_Graf.fit, wmf::Fit::KeepAspectTopLeft);

        auto* g = request(false, inputs(0, "99", "0", "0"));
        QCOMPARE(g->objectName(), QStringLiteral("fmGraf"));
        QCOMPARE(g->windowTitle(), QStringLiteral("Аэродинамические характеристики"));
        QCOMPARE(g->size(), QSize(998, 669));
        QCOMPARE(g->minimumSize(), g->maximumSize());
        QVERIFY(!g->isModal() && g->isVisible());
        QVERIFY(
            !(g->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(g->modalResult(), kOpenMarker);
        // Bottom to top: Img_Graf, Image2, Image3, Image4, img_Pict, then the curve.
        QStringList order;
        for (QObject* c : g->children())
            if (auto* w = qobject_cast<QWidget*>(c))
                order << w->objectName();
        QCOMPARE(order, QStringList(
                            {"Img_Graf", "Image2", "Image3", "Image4", "img_Pict", "SystemCurve"}));
        QCOMPARE(geometryOf(g, "Img_Graf"), QRect(0, 0, 998, 670));
        QCOMPARE(geometryOf(g, "img_Pict"), QRect(0, 0, 998, 670));
        // Flow and pressure 0 in frame A: the start positions.
        QCOMPARE(geometryOf(g, "Image2"), QRect(247, 580, 10, 10));
        QCOMPARE(geometryOf(g, "Image3"), QRect(105, 584, 798, 2));
        QCOMPARE(geometryOf(g, "Image4"), QRect(251, 90, 2, 496));

        auto* p = request(true, inputs(2, "17", "0", "0"));
        QCOMPARE(p->objectName(), QStringLiteral("fmGrafPower"));
        QCOMPARE(p->windowTitle(), QStringLiteral("Мощностные характеристики"));
        QCOMPARE(p->size(), QSize(560, 700));
        QCOMPARE(p->frameGeometry().topLeft(), QPoint(403, 141));
        QCOMPARE(geometryOf(p, "Img_Graf"), QRect(0, 0, 560, 700));
        QCOMPARE(geometryOf(p, "Img_point"), QRect(63, 653, 10, 10));
        QCOMPARE(geometryOf(p, "img_Gor"), QRect(67, 657, 479, 3));
        QCOMPARE(geometryOf(p, "img_Vert"), QRect(544, 16, 3, 645));
        QVERIFY(m_boxes.isEmpty());
    }

    void placement_data() {
        QTest::addColumn<bool>("power");
        QTest::addColumn<int>("series");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("pressure");
        QTest::addColumn<QRect>("marker");
        QTest::addColumn<QRect>("hLine");
        QTest::addColumn<QRect>("vLine");
        QTest::addColumn<QPoint>("curveOrigin");
        QTest::addColumn<double>("curveK");
        // Frame A: 15000 -> 325.5 -> 576 (half to even); 1700 Pa -> the top of the vertical line.
        QTest::newRow("A 15000/1700")
            << false << 0 << "1"
            << "15000"
            << "1700" << QRect(572, 86, 10, 10) << QRect(105, 90, 798, 2) << QRect(576, 90, 2, 496)
            << QPoint(250, 583) << 493.0 / (326 * 326);
        QTest::newRow("A 30000/0")
            << false << 0 << "1"
            << "30000"
            << "0" << QRect(898, 580, 10, 10) << QRect(105, 584, 798, 2) << QRect(902, 90, 2, 496)
            << QPoint(250, 583) << -1.0 / (652 * 652);
        QTest::newRow("A 40000 unclamped")
            << false << 0 << "1"
            << "40000"
            << "1700" << QRect(1115, 86, 10, 10) << QRect(105, 90, 798, 2)
            << QRect(1119, 90, 2, 496) << QPoint(250, 583) << 493.0 / (869 * 869);
        // GrafType 2: frame C, with its line extents.
        QTest::newRow("C ГЕЛА") << false << 0 << "2"
                                << "50000"
                                << "1500" << QRect(568, 325, 10, 10) << QRect(101, 329, 797, 2)
                                << QRect(572, 108, 2, 444) << QPoint(247, 549)
                                << 220.0 / (325 * 325);
        // ТН-30-45 GrafType 1: frame B (579.5 -> 580, 575.5 -> 576).
        QTest::newRow("B ТН") << false << 2 << "17"
                              << "10000"
                              << "1500" << QRect(576, 325, 10, 10) << QRect(101, 329, 810, 2)
                              << QRect(580, 108, 2, 444) << QPoint(248, 549) << 220.0 / (332 * 332);
        QTest::newRow("C ТН") << false << 2 << "1"
                              << "50000"
                              << "1500" << QRect(568, 325, 10, 10) << QRect(101, 329, 797, 2)
                              << QRect(572, 108, 2, 444) << QPoint(247, 549) << 220.0 / (325 * 325);
        // Power: ГЕЛА № 1 has S = 10000.
        QTest::newRow("power 3000 Pa, flow S")
            << true << 0 << "1"
            << "10000"
            << "3000" << QRect(540, 12, 10, 10) << QRect(67, 16, 479, 3) << QRect(544, 16, 3, 645)
            << QPoint(65, 656) << 640.0 / (479 * 479);
        QTest::newRow("power 0 Pa, flow 0")
            << true << 0 << "1"
            << "0"
            << "0" << QRect(62, 653, 10, 10) << QRect(67, 657, 479, 3) << QRect(66, 16, 3, 645)
            << QPoint(65, 656) << -1.0;
        QTest::newRow("power ГЕЛА 30 at 25000")
            << true << 0 << "30"
            << "25000"
            << "1700" << QRect(301, 290, 10, 10) << QRect(67, 294, 479, 3) << QRect(305, 16, 3, 645)
            << QPoint(65, 656) << 362.0 / (240 * 240);
        // No S for ТН-30-45 № 17: the columns stay, the rows follow the pressure
        // (336.5 -> 336, 332.5 -> 332), and CurveK uses the kept column.
        QTest::newRow("power ТН 17 no S")
            << true << 2 << "17"
            << "25000"
            << "1500" << QRect(63, 332, 10, 10) << QRect(67, 336, 479, 3) << QRect(544, 16, 3, 645)
            << QPoint(65, 656) << 320.0 / (479 * 479);
    }

    void placement() {
        QFETCH(bool, power);
        QFETCH(int, series);
        QFETCH(QString, number);
        QFETCH(QString, flow);
        QFETCH(QString, pressure);
        QFETCH(QRect, marker);
        QFETCH(QRect, hLine);
        QFETCH(QRect, vLine);
        QFETCH(QPoint, curveOrigin);
        QFETCH(double, curveK);
        TChartWindow* w = request(power, inputs(series, number, flow, pressure));
        QVERIFY(w);
        QCOMPARE(geometryOf(w, power ? "Img_point" : "Image2"), marker);
        QCOMPARE(geometryOf(w, power ? "img_Gor" : "Image3"), hLine);
        QCOMPARE(geometryOf(w, power ? "img_Vert" : "Image4"), vLine);
        const CurveParams c = power ? powerCurveParams() : aeroCurveParams();
        QCOMPARE(QPoint(c.CurveX0, c.CurveY0), curveOrigin);
        QCOMPARE(c.CurveK, curveK);
        QVERIFY(w->shownCurve());
        QCOMPARE(w->shownCurve()->CurveK, curveK);
        // The curve leaves the origin and passes the crossing's top-left pixel.
        // With CurveK >= 0 the curve passes the crossing's top-left pixel, drawn red on top.
        const QImage img = w->grabArea();
        const QPoint crossing(vLine.left(), hLine.top());
        const std::vector<QPoint> pixels = curvePixels(c);
        if (curveK >= 0 && img.rect().contains(crossing)) {
            QVERIFY(std::find(pixels.begin(), pixels.end(), crossing) != pixels.end());
            QVERIFY(isRed(img.pixel(crossing)));
        }
        QVERIFY(m_boxes.isEmpty());
    }

    void backgroundsAndPictures_data() {
        QTest::addColumn<int>("series");
        QTest::addColumn<int>("number");
        QTest::addColumn<QRgb>("background");
        QTest::addColumn<QRgb>("curves");
        QTest::newRow("ГЕЛА type 1") << 0 << 1 << kBackgrounds[0].color << kFans[0].curves;
        QTest::newRow("ГЕЛА type 2") << 0 << 2 << kBackgrounds[1].color << kFans[1].curves;
        QTest::newRow("ТН type 1") << 2 << 17 << kBackgrounds[2].color << kFans[7].curves;
        QTest::newRow("ТН type 2") << 2 << 1 << kBackgrounds[3].color << kFans[6].curves;
    }

    void backgroundsAndPictures() {
        QFETCH(int, series);
        QFETCH(int, number);
        QFETCH(QRgb, background);
        QFETCH(QRgb, curves);
        // Start from another background, so that the positioning has to move.
        request(false, inputs(0, "2", "1000", "100"));
        TChartWindow* w = request(false, inputs(series, QString::number(number), "1000", "100"));
        const QImage img = w->grabArea();
        QCOMPARE(img.pixel(kBackgroundProbe), background);
        QCOMPARE(img.pixel(kCurvesProbe), curves);
    }

    // A number without a catalogue row: only the provisional placement in frame A changes.
    void noCatalogueRow() {
        TChartWindow* w = request(false, inputs(0, "2", "50000", "1500"));
        const CurveParams before = aeroCurveParams();
        request(false, inputs(0, "99", "15000", "1700"));
        QCOMPARE(fmGraf(), w);
        QCOMPARE(geometryOf(w, "Image2"), QRect(572, 86, 10, 10));
        QCOMPARE(geometryOf(w, "Image4"), QRect(576, 108, 2, 444)); // frame C's extents stay
        QCOMPARE(geometryOf(w, "Image3"), QRect(101, 90, 797, 2));
        QCOMPARE(aeroCurveParams().CurveK, before.CurveK);
        QCOMPARE(w->shownCurve()->CurveK, before.CurveK); // drawn with the old parameters
        const QImage img = w->grabArea();
        QCOMPARE(img.pixel(kBackgroundProbe), kBackgrounds[1].color);
        QCOMPARE(img.pixel(kCurvesProbe), kFans[1].curves);
        // The number is a bound value: a text that reads as a condition finds no row either.
        request(false, inputs(0, "1 OR 1=1", "15000", "1700"), false, true);
        QCOMPARE(w->grabArea().pixel(kBackgroundProbe), kBackgrounds[1].color);
        QCOMPARE(aeroCurveParams().CurveK, before.CurveK);

        // The power chart updates its duty point and parameters, the picture stays.
        TChartWindow* p = request(true, inputs(0, "2", "10000", "3000"));
        QCOMPARE(p->grabArea().pixel(kPowerProbe), kFans[1].power);
        request(true, inputs(0, "44", "12000", "0"));    // S = 120000, no row
        QCOMPARE(geometryOf(p, "img_Vert").left(), 114); // 12000*478/120000 = 47.8 + 66
        QCOMPARE(geometryOf(p, "img_Gor").top(), 657);
        QCOMPARE(powerCurveParams().CurveK, -1.0 / (49 * 49));
        QCOMPARE(p->grabArea().pixel(kPowerProbe), kFans[1].power);
    }

    // GrafType neither 1 nor 2 (5, or no value): the row where VentDY_Images stands, the fan's
    // curves still read, and the previous curve parameters (0 before any: the top row).
    void otherGrafType_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("GrafType 5") << 3;
        QTest::newRow("no GrafType") << 5;
    }

    void otherGrafType() {
        QFETCH(int, number);
        const Fan& fan = kFans[number == 3 ? 2 : 4];
        TChartWindow* w = request(false, inputs(0, QString::number(number), "15000", "1700"));
        QCOMPARE(aeroCurveParams().CurveK, 0.0);
        QCOMPARE(aeroCurveParams().CurveX0, 0);
        QImage img = w->grabArea();
        for (int x : {0, 1, 500, 997})
            QVERIFY2(isRed(img.pixel(x, 0)), qPrintable(QString::number(x)));
        QVERIFY(!isRed(img.pixel(500, 1)));
        QCOMPARE(img.pixel(kBackgroundProbe), kBackgrounds[0].color); // a fresh dataset's row
        QCOMPARE(img.pixel(kCurvesProbe), fan.curves);
        // The marker and lines keep the provisional placement.
        QCOMPARE(geometryOf(w, "Image4"), QRect(576, 90, 2, 496));

        // After a fan of type 2 the dataset stands on Graf_2 and its parameters stay.
        request(false, inputs(0, "2", "50000", "1500"));
        const CurveParams type2 = aeroCurveParams();
        request(false, inputs(0, QString::number(number), "15000", "1700"));
        img = w->grabArea();
        QCOMPARE(img.pixel(kBackgroundProbe), kBackgrounds[1].color);
        QCOMPARE(aeroCurveParams().CurveK, type2.CurveK);
        QCOMPARE(w->shownCurve()->CurveY0, type2.CurveY0);
    }

    // Unreadable pictures are silent: the background keeps its picture, the curve picture is
    // hidden, the power chart keeps the previous fan's chart.
    void unreadablePictures() {
        TChartWindow* w = request(false, inputs(0, "2", "15000", "1700"));
        QVERIFY(controlVisible(w, "img_Pict"));
        request(false, inputs(0, "4", "15000", "1700"));
        QVERIFY(!controlVisible(w, "img_Pict"));
        QImage img = w->grabArea();
        QCOMPARE(img.pixel(kBackgroundProbe), kBackgrounds[0].color); // Graf_1 for type 1
        QCOMPARE(img.pixel(kCurvesProbe), kBackgrounds[0].color);     // no curves over it
        QVERIFY(m_boxes.isEmpty());

        TChartWindow* p = request(true, inputs(0, "1", "15000", "1700"));
        request(true, inputs(0, "4", "15000", "1700"));
        QCOMPARE(p->grabArea().pixel(kPowerProbe), kFans[0].power);
        QVERIFY(m_boxes.isEmpty());
    }

    // Texts that are not whole numbers: the conversion error in the error box. On creation the
    // window opens with what was placed and the curve is drawn; on a refresh the request ends.
    void conversionError_data() {
        QTest::addColumn<bool>("power");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("pressure");
        QTest::addColumn<QString>("bad");
        QTest::newRow("aero letters") << false << "25x00"
                                      << "1700"
                                      << "25x00";
        QTest::newRow("aero empty pressure") << false << "15000"
                                             << ""
                                             << "";
        QTest::newRow("aero fraction") << false << "1.5"
                                       << "1700"
                                       << "1.5";
        QTest::newRow("power letters") << true << "15000"
                                       << "abc"
                                       << "abc";
        QTest::newRow("power flow") << true << "-"
                                    << "1700"
                                    << "-";
    }

    void conversionError() {
        QFETCH(bool, power);
        QFETCH(QString, flow);
        QFETCH(QString, pressure);
        QFETCH(QString, bad);
        const QString message = QStringLiteral("\"%1\" не является целым числом").arg(bad);
        TChartWindow* w = request(power, inputs(0, "1", flow, pressure));
        QVERIFY(w && w->isVisible());
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, message);
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        QVERIFY(w->shownCurve()); // the creating request still draws the curve

        m_boxes.clear();
        request(power, inputs(0, "1", "15000", "1700"));
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(w->shownCurve());
        request(power, inputs(0, "1", flow, pressure));
        QCOMPARE(power ? static_cast<TChartWindow*>(fmGrafPower()) : fmGraf(), w);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, message);
        QVERIFY(!w->shownCurve()); // a refresh that fails draws no curve
    }

    // What was placed before the failure stays: the flow converts before the pressure.
    void conversionPartial() {
        TChartWindow* w = request(false, inputs(0, "1", "15000", "1700"));
        request(false, inputs(0, "1", "30000", "x"));
        QCOMPARE(geometryOf(w, "Image2"), QRect(898, 86, 10, 10));
        QCOMPARE(geometryOf(w, "Image4").left(), 576);
    }

    void wholeNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "25000" << true << 25000;
        QTest::newRow("leading blanks") << "  17" << true << 17;
        QTest::newRow("signs") << "-5" << true << -5;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("trailing blank") << "17 " << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("fraction") << "1,5" << false << 0;
        QTest::newRow("too large") << "99999999999" << false << 0;
        QTest::newRow("arabic-indic digits") << "١٢" << false << 0;
    }

    void wholeNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        try {
            QCOMPARE(toWholeNumber(text), value);
            QVERIFY(ok);
        } catch (const ChartError& e) {
            QVERIFY(!ok);
            QVERIFY(e.message().contains(text));
        }
    }

    // Open, refresh in place, close (marker 1 at once), and a new window on the next request.
    void openRefreshClose_data() {
        QTest::addColumn<bool>("power");
        QTest::newRow("aero") << false;
        QTest::newRow("power") << true;
    }

    void openRefreshClose() {
        QFETCH(bool, power);
        TChartWindow* first = request(power, inputs(0, "1", "15000", "1700"));
        const QRect placed = first->frameGeometry();
        if (power) {
            QCOMPARE(placed.topLeft(), QPoint(403, 141));
        } else {
            const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
            QVERIFY((first->frameGeometry().center() - centre).manhattanLength() <= 2);
        }
        first->move(placed.topLeft() + QPoint(30, 40));
        QCOMPARE(request(power, inputs(0, "2", "15000", "1700")), first);
        QCOMPARE(first->frameGeometry().topLeft(), placed.topLeft() + QPoint(30, 40));

        QPointer<TChartWindow> old = first;
        first->close();
        QCOMPARE(first->modalResult(), kClosedMarker);
        // Closed but not yet destroyed: the marker says "not open", a new window comes.
        TChartWindow* second = request(power, inputs(0, "1", "15000", "1700"));
        QVERIFY(second != first);
        deliverDeletes();
        QVERIFY(!old);
        QCOMPARE(power ? static_cast<TChartWindow*>(fmGrafPower()) : fmGraf(), second);
        QCOMPARE(second->frameGeometry().topLeft(), placed.topLeft());
    }

    // The curve stays above pictures, marker and lines through repaints, and the window shows
    // exactly what the command-line renderer paints.
    void curveSurvivesRepaint_data() { openRefreshClose_data(); }

    void curveSurvivesRepaint() {
        QFETCH(bool, power);
        TChartWindow* w = request(power, inputs(0, "1", "7000", "900"));
        w->repaint();
        QApplication::processEvents();
        const QImage img = w->grabArea();
        const CurveParams c = power ? powerCurveParams() : aeroCurveParams();
        int checked = 0;
        for (const QPoint& px : curvePixels(c))
            if (img.rect().contains(px)) {
                QVERIFY2(isRed(img.pixel(px)),
                         qPrintable(QStringLiteral("%1,%2").arg(px.x()).arg(px.y())));
                ++checked;
            }
        QVERIFY(checked > 100);
        const QImage rendered =
            power ? renderChart(static_cast<TfmGrafPower*>(w)->chart(), img.size(), c)
                  : renderChart(static_cast<TfmGraf*>(w)->chart(), img.size(), c);
        QCOMPARE(img, rendered);
        // Enter: a refresh without the curve removes it.
        request(power, inputs(0, "1", "7000", "900"), false, false);
        QVERIFY(!w->shownCurve());
        QVERIFY(!isRed(w->grabArea().pixel(curvePixels(c)[2000])));
    }

    void cliChart() {
        const QString out = m_dir.filePath("aero.png");
        QProcess p;
        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"),
                {"chart", "--db", m_file, "--series", "0", "--number", "2", "--flow", "50000",
                 "--pressure", "1500", "--kind", "aero", "-o", out});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QImage img(out);
        QCOMPARE(img.size(), QSize(998, 669));
        TChartWindow* w = request(false, inputs(0, "2", "50000", "1500"));
        QCOMPARE(img.convertToFormat(QImage::Format_RGB32), w->grabArea());

        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"),
                {"chart", "--db", m_file, "--series", "0", "--number", "1", "--flow", "1e4",
                 "--pressure", "1500", "--kind", "power", "-o", out});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("1e4"));
    }

    // Through the main window's seam: a row without №, Enter, and requests that leave an open
    // window alone.
    void fromMainWindow() {
        selection::TfmMain main(m_dm.get());
        main.seams().openChart = [](selection::TfmMain& w, const selection::ChartRequest& r) {
            const InputsOf<selection::TfmMain> in(w);
            if (r.kind == selection::ChartKind::Power)
                requestPowerChart(in, false, r.drawSystemCurve);
            else
                requestAeroChart(in, false, r.drawSystemCurve);
        };
        // A row without №.
        db::Query* q = m_dm->aqHelpDY;
        q->setSql({"INSERT INTO VentDY_Calc (Name) VALUES ('analog')"});
        q->execute();
        main.reReadView(0);
        QVERIFY(main.currentNumber().isEmpty());
        main.btnGrafClick();
        main.dbgAnalogZEVDblClick();
        main.btnPowerClick();
        QVERIFY(!fmGraf() && !fmGrafPower());
        main.dbgAnalogZEVKeyPress(); // opens with number 0: the provisional placement only
        TChartWindow* w = fmGraf();
        QVERIFY(w);
        QVERIFY(!w->shownCurve());
        QCOMPARE(geometryOf(w, "Image4"), QRect(794, 90, 2, 496)); // 793.5 -> 794
        QCOMPARE(geometryOf(w, "Image2"), QRect(790, 86, 10, 10));

        // A listed row: the button draws the curve, Enter refreshes without it.
        main.DY_AllClick();
        QCOMPARE(main.currentNumber(), QStringLiteral("1"));
        main.btnGrafClick();
        QCOMPARE(fmGraf(), w);
        QVERIFY(w->shownCurve());
        main.btnPowerClick();
        TChartWindow* p = fmGrafPower();
        QVERIFY(p && p->shownCurve());
        const QImage aero = w->grabArea(), power = p->grabArea();
        main.dbgAnalogZEVKeyPress();
        QVERIFY(!w->shownCurve());
        main.btnGrafClick();
        const QImage aeroWithCurve = w->grabArea();
        QCOMPARE(aeroWithCurve, aero);

        // Another row, another series, a new listing: the windows stay as they are.
        main.grid()->setCurrentIndex(main.grid()->model()->index(1, 0));
        QCOMPARE(main.currentNumber(), QStringLiteral("2"));
        main.findChild<QComboBox*>("cmbVent")->setCurrentIndex(2);
        main.DY_AllClick();
        QApplication::processEvents();
        QCOMPARE(fmGraf(), w);
        QCOMPARE(fmGrafPower(), p);
        QCOMPARE(w->grabArea(), aero);
        QCOMPARE(p->grabArea(), power);
    }

    // The demo catalogue: each series' fans drawn over their backgrounds, the duty point on the
    // fan's curves and the system curve through the cross-hair.
    void demoCatalogue_data() {
        QTest::addColumn<int>("series");
        QTest::addColumn<int>("number");
        QTest::newRow("ГЕЛА 20") << 0 << 20;
        QTest::newRow("ГЕНО 20") << 1 << 20;
        QTest::newRow("ТН 11") << 2 << 11;
    }

    void demoCatalogue() {
        QFETCH(int, series);
        QFETCH(int, number);
        const QString file = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        if (!QFile::exists(file))
            QSKIP("no demo catalogue in the program folder");
        db::DM = nullptr;
        m_dm = openCatalogue(file, password());
        db::DM = m_dm.get();
        demoCheck(series, number);
    }

private:
    void demoCheck(int series, int number);
};

// The rightmost column with ink (drawn, and darker than the white paper) in rows
// [top, bottom), or -1.
int inkRight(const QImage& img, int top, int bottom) {
    for (int x = img.width() - 1; x >= 0; --x)
        for (int y = std::max(top, 0); y < std::min(bottom, img.height()); ++y) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) > 128 && qGray(p) < 200)
                return x;
        }
    return -1;
}

void TestChartWindows::demoCheck(int series, int number) {
    const QString no = QString::number(number);
    auto* w = static_cast<TfmGraf*>(request(false, inputs(series, no, "0", "0")));
    QVERIFY(controlVisible(w, "img_Pict"));
    // The frame the fan's GrafType chose, by its curve origin.
    const CurveParams origin = aeroCurveParams();
    const ChartFrame* frame = nullptr;
    for (const ChartFrame* f : {&FrameA, &FrameB, &FrameC})
        if (f->CurveX0() == origin.CurveX0 && f->CurveY0() == origin.CurveY0)
            frame = f;
    QVERIFY(frame);
    // The fan's curves alone: a point of them near the middle of the flow axis, topmost.
    QImage curves(998, 670, QImage::Format_ARGB32);
    curves.fill(Qt::transparent);
    {
        QPainter p(&curves);
        w->chart().img_Pict.paint(p);
    }
    QPoint onCurve(-1, -1);
    for (int dx = 0; dx < frame->Wx / 2 && onCurve.x() < 0; ++dx)
        for (int sign : {1, -1}) {
            const int x = frame->xL + frame->Wx / 2 + sign * dx;
            for (int y = frame->vLineTop + 5; y < frame->yL - 5 && onCurve.x() < 0; ++y)
                if (qAlpha(curves.pixel(x, y)) > 0)
                    onCurve = QPoint(x, y);
            if (onCurve.x() >= 0)
                break;
        }
    QVERIFY2(onCurve.x() >= 0, "the fan's picture draws no curve in the plot");
    // The duty point of that pixel, by the frame's scales.
    const int q = qRound(double(onCurve.x() - frame->xL) * frame->Qf / frame->Wx);
    const int pr = qRound(double(frame->yL - onCurve.y()) * frame->Pf / frame->Hy);
    request(false, inputs(series, no, QString::number(q), QString::number(pr)));
    const QRect v = geometryOf(w, "Image4"), h = geometryOf(w, "Image3");
    const QRect m = geometryOf(w, "Image2");
    const QPoint crossing(v.left(), h.top());
    QVERIFY2((crossing - onCurve).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 for %3,%4")
                            .arg(crossing.x())
                            .arg(crossing.y())
                            .arg(onCurve.x())
                            .arg(onCurve.y())));
    QVERIFY((m.center() - crossing).manhattanLength() <= 2); // the marker sits on the crossing
    const QImage img = w->grabArea();
    const std::vector<QPoint> pixels = curvePixels(aeroCurveParams());
    QVERIFY(std::find(pixels.begin(), pixels.end(), crossing) != pixels.end());
    // The system curve is drawn over the fan's curves wherever it runs.
    int overCurves = 0;
    for (const QPoint& px : pixels)
        if (img.rect().contains(px)) {
            QVERIFY(isRed(img.pixel(px)));
            overCurves += qAlpha(curves.pixel(px)) > 0;
        }
    QVERIFY(overCurves > 0);
    // The pictures' titles, axis labels and tick labels end inside the window, and what is
    // written above the plot ends at its right edge.
    QImage pictures(img.size(), QImage::Format_ARGB32);
    pictures.fill(Qt::transparent);
    {
        QPainter p(&pictures);
        w->chart().Img_Graf.paint(p);
        w->chart().img_Pict.paint(p);
    }
    QVERIFY2(inkRight(pictures, 0, pictures.height()) < pictures.width() - 1,
             "a picture runs to the window's edge");
    QVERIFY2(inkRight(pictures, 0, frame->vLineTop - 2) <= frame->xL + frame->Wx + 1,
             qPrintable(QStringLiteral("text above the plot ends at %1, the plot at %2")
                            .arg(inkRight(pictures, 0, frame->vLineTop - 2))
                            .arg(frame->xL + frame->Wx)));

    // The power chart: the curve through the crossing of its cross-hair.
    auto* pw = static_cast<TfmGrafPower*>(request(true, inputs(series, no, "1000", "0")));
    request(true, inputs(series, no, QString::number(q), QString::number(pr)));
    const QRect pv = geometryOf(pw, "img_Vert"), ph = geometryOf(pw, "img_Gor");
    if (const auto s = flowFullScale(series, number))
        QCOMPARE(pv.left(), roundHalfEven(double(q) * 478 / *s + 66));
    const std::vector<QPoint> powerPixels = curvePixels(powerCurveParams());
    QVERIFY(std::find(powerPixels.begin(), powerPixels.end(), QPoint(pv.left(), ph.top())) !=
            powerPixels.end());
    QVERIFY(isRed(pw->grabArea().pixel(pv.left(), ph.top())));
    QImage power(pw->grabArea().size(), QImage::Format_ARGB32);
    power.fill(Qt::transparent);
    {
        QPainter p(&power);
        pw->chart().Img_Graf.paint(p);
    }
    QVERIFY2(inkRight(power, 0, power.height()) < power.width() - 1,
             "the power picture runs to the window's edge");
}

QTEST_MAIN(TestChartWindows)
#include "tst_chartwindows.moc"
