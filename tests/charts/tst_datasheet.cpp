// The fan datasheet: the page vdy-cli writes for the demo catalogue read back with the poppler
// tools (text, page size, the duty-point marker where the chart window puts it), the sheet of
// fans whose catalogue rows lack something, and the result grid's copy and context menu.
#include "charts/chartframe.h"
#include "charts/datasheet.h"
#include "db/dm.h"
#include "jet/reader.h"
#include "platform/settings.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultactions.h"
#include "selection/resultgrid.h"
#include "tests/support/catalogue.h"
#include "tests/support/pictures.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLocale>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace charts;

namespace {

// Checks the datasheet from several sides: a small Jet catalogue is built in memory, written to a
// temporary directory and opened once, then makeDatasheet, saveDatasheet and renderDatasheet
// produce sheets whose text, page geometry and red pixels are compared with values worked out in
// the test. The helpers above the class run external poppler programs found on PATH, build the
// fixture rows and measure a rendered page. All slots share one temporary directory and the data
// module that initTestCase opens, so it must run first. Tests that need the built demo catalogue
// or the tools skip instead of failing. VDY_BIN_DIR is a build-time macro naming the folder that
// holds vdy.mdb and vdy-cli.
const QString kBin = QStringLiteral(VDY_BIN_DIR);

// QStandardPaths::findExecutable searches PATH and returns an empty string when nothing is found;
// the skip checks and havePoppler test for exactly that.
QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs a program; its standard output, or nothing when it fails.
std::optional<QByteArray> run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // A start failure, a timeout after 60 s, a crash and a nonzero exit code all end up as
    // nullopt, with the program's standard error logged so the failing run can be read in the test
    // output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(program), p.readAllStandardError().constData());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

QString pdfText(const QString& pdf) {
    // The output file "-" makes pdftotext write to standard output, which run returns. A failed
    // run gives an empty string, so every later contains() check fails and prints the empty text.
    const auto out = run(tool("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Labels and values stay on their lines; the tests look for fragments, not for spacing.
    return out ? QString::fromUtf8(*out).simplified() : QString();
}

// One fixture fan: the series index passed to db::seriesTable, its catalogue number, the GrafType
// stored in the row, and whether each picture column gets a decodable picture or junk bytes.
struct Fan {
    int series;
    int number;
    int grafType;
    bool curves; // a readable Graf
    bool power;  // a readable Graf_Power
};
// ГЕЛА 1 whole, 4 with both pictures damaged, 3 with GrafType 5; ТН 17 has no flow scale.
const Fan kFans[] = {
    {0, 1, 1, true, true}, {0, 3, 5, true, true}, {0, 4, 1, false, false}, {2, 17, 1, true, true}};

// The fixture callback runs once per table schema. The images table gets four named background
// pictures, and each series table gets the kFans entries of its series. Columns the inner lambda
// does not name get no value from it. The aero and power canvas sizes are the same window sizes
// the tests later use to scale chart coordinates onto the page.
QByteArray catalogueFile() {
    const QSize aero(998, 670), power(560, 700);
    return fixtures::catalogueOf({}, [&](const db::TableSchema& s, jet::TableData& t) {
        auto rowOf = [&](const fixtures::RowValues& f) { fixtures::addRow(t, f); };
        if (s.name == db::imagesTable().name) {
            // Four background picture rows, each a blue box on a canvas of the aero window's size.
            for (const char* name : {"Graf_1", "Graf_2", "Graf_31", "Graf_32"})
                rowOf([&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QLatin1String("Name"))
                        return QString::fromLatin1(name);
                    if (c == QLatin1String("Image"))
                        return fixtures::boxPicture(Qt::blue, QRect(0, 0, 50, 50), aero);
                    return std::nullopt;
                });
        }
        for (const Fan& f : kFans) {
            if (s.name != db::seriesTable(f.series))
                continue;
            // Every fan gets the same values except number, name, type, pictures, article and
            // weight, so the tests can predict the printed price.
            rowOf([&](const QString& c) -> std::optional<jet::Value> {
                if (c == QStringLiteral("№"))
                    return int32_t(f.number);
                if (c == QLatin1String("Name"))
                    return QStringLiteral("ВЕНТ-%1-%2").arg(f.series).arg(f.number);
                if (c == QLatin1String("GrafType"))
                    return uint8_t(f.grafType);
                if (c == QLatin1String("Graf"))
                    return f.curves ? fixtures::boxPicture(Qt::green, QRect(0, 0, 100, 60), aero)
                                    : QByteArray("no picture here");
                if (c == QLatin1String("Graf_Power"))
                    return f.power
                               ? fixtures::boxPicture(Qt::darkGreen, QRect(0, 0, 560, 700), power)
                               : QByteArray(2000, '\x9a');
                if (c == QLatin1String("Art"))
                    return QStringLiteral("АРТ-%1").arg(f.number);
                // 194200 at 400 °C, which missingParts expects printed with thousands grouping as
                // "194 200 руб.".
                if (c == QLatin1String("Cost_400"))
                    return int32_t(194200);
                if (c == QLatin1String("Weight")) // a text with its unit in the third series
                    return f.series == 2 ? jet::Value(QStringLiteral("28 кг"))
                                         : jet::Value(int32_t(172));
                return std::nullopt;
            });
        }
    });
}

// A strong red with little green or blue. The tests take the duty-point marker and lines to be the
// only such pixels, so the blue and green fixture boxes and grey text never count.
bool isRed(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
}

// The page as poppler draws it, on white.
QImage pdfPage(const QString& pdf, int dpi) {
    // With -singlefile, pdftoppm writes base + ".png" with no page-number suffix. A failed run
    // returns a null QImage, which the callers check.
    const QString base = pdf + QStringLiteral("-page");
    if (!run(tool("pdftoppm"), {"-r", QString::number(dpi), "-png", "-singlefile", pdf, base}))
        return {};
    return QImage(base + QStringLiteral(".png"));
}

// The white at the foot of the page, in millimetres: from the lowest mark to the edge.
double bottomMarginMm(const QImage& page, int dpi) {
    // Scans upward from the last row, so the first pixel darker than grey 245 is the lowest mark.
    // The rows below it are converted at 25.4 mm per inch. At 144 dpi, 85 blank rows give 85 ×
    // 25.4 / 144 = 14.99 mm, and 86 rows are needed to reach 15 mm.
    for (int y = page.height() - 1; y >= 0; --y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 245)
                return (page.height() - 1 - y) * 25.4 / dpi;
    // A page with no mark at all counts as one whole margin.
    return page.height() * 25.4 / dpi;
}

// Only pdftotext and pdftoppm are required here; pdfimages is optional and is checked where it is
// used.
bool havePoppler() {
    return !tool("pdftotext").isEmpty() && !tool("pdftoppm").isEmpty();
}

} // namespace

// Each private slot is one QtTest case. m_tmp lives as long as the test object, so every
// catalogue, PDF, fake home and config folder written by the slots is removed with it. m_file and
// m_dm are the fixture catalogue and the data module over it, shared by most slots.
class TestDatasheet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void demoCatalogueSheet();
    void commandLine_data();
    void commandLine();
    void missingParts_data();
    void missingParts();
    void rowKinds_data();
    void rowKinds();
    void linesStayInThePlot_data();
    void linesStayInThePlot();
    void companyBlock_data();
    void companyBlock();
    void saveDialog_data();
    void saveDialog();
    void leavesTheChartWindowsAlone();
    void copyAndContextMenu();

private:
    QTemporaryDir m_tmp;
    QString m_file;
    std::unique_ptr<db::TDM> m_dm;
};

// Runs before every other slot: it writes the fixture catalogue into the temporary directory and
// opens it with an empty password. Without it, m_dm stays null for the slots that dereference it.
void TestDatasheet::initTestCase() {
    QVERIFY(m_tmp.isValid());
    m_file = m_tmp.filePath(QStringLiteral("fixture.mdb"));
    QVERIFY(fixtures::writeFile(m_file, catalogueFile()));
    m_dm = fixtures::openCatalogue(m_file, QString());
}

// The whole road: the calculation picks the row, the sheet is written as PDF, and what a
// reader of the PDF sees is checked against the catalogue read with the Jet reader.
void TestDatasheet::demoCatalogueSheet() {
    const QString mdb = kBin + QStringLiteral("/vdy.mdb");
    // This slot works on the real demo catalogue and program in the build folder, not on the
    // fixture.
    if (!QFileInfo::exists(mdb) || !QFileInfo(kBin + QStringLiteral("/vdy-cli")).isExecutable())
        QSKIP("the demo catalogue or vdy-cli is not built");
    if (tool("pdftotext").isEmpty() || tool("pdfinfo").isEmpty() || tool("pdftoppm").isEmpty())
        QSKIP("poppler-utils (pdftotext, pdfinfo, pdftoppm) are not installed");
    const QString pdf = m_tmp.filePath(QStringLiteral("sheet.pdf"));
    // Series 0, catalogue number 24, duty 25000 m³/h at 1500 Pa; the same values are given to the
    // in-process layout below so that its chart areas match the page the program wrote.
    QVERIFY(run(kBin + QStringLiteral("/vdy-cli"),
                {"datasheet", "--db", mdb, "--series", "0", "--number", "24", "--flow", "25000",
                 "--pressure", "1500", "-o", pdf}));

    const QString info = QString::fromUtf8(run(tool("pdfinfo"), {pdf}).value_or(""));
    // The trailing \n after the count stops a page count such as 10 or 12 from passing as 1.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
    // The charts are played as vectors: the page holds no bitmap at all.
    if (!tool("pdfimages").isEmpty()) {
        const QString images =
            QString::fromUtf8(run(tool("pdfimages"), {QStringLiteral("-list"), pdf}).value_or(""));
        QVERIFY2(images.count(QLatin1Char('\n')) == 2, qPrintable(images)); // the two title lines
    }

    // The catalogue row, read without the program's data module.
    const auto password =
        platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), kBin);
    // The catalogue password is read from the settings beside the built program; without it the
    // Jet file cannot be opened, so the test fails.
    QVERIFY(password);
    const jet::Database db = jet::Database::open(mdb, *password);
    const jet::TableDef def = db.tableDef(QStringLiteral("VentDY_ZEV"));
    QMap<QString, QString> row;
    int grafType = 0;
    // The callback returns true for rows it passes over and false once row 24 has been captured,
    // which ends the walk.
    db.forEachRow(QStringLiteral("VentDY_ZEV"), [&](const jet::Row& r) {
        QMap<QString, QString> m;
        // Only text, 32-bit integer and byte values are turned into strings; any other type, such
        // as a picture, is stored as an empty string.
        for (size_t i = 0; i < r.size(); ++i) {
            QString s;
            if (const auto* t = std::get_if<QString>(&r[i]))
                s = *t;
            else if (const auto* n = std::get_if<int32_t>(&r[i]))
                s = QString::number(*n);
            else if (const auto* b = std::get_if<uint8_t>(&r[i]))
                s = QString::number(*b);
            m[def.columns[i].name] = s;
        }
        // The number is compared as text, so a row stored as "024" would not match.
        if (m.value(QStringLiteral("№")) != QLatin1String("24"))
            return true;
        row = m;
        grafType = m.value(QStringLiteral("GrafType")).toInt();
        return false;
    });
    QVERIFY(!row.isEmpty());

    const QString text = pdfText(pdf);
    // Grouped by thousands, the currency after.
    auto money = [](const QString& v) {
        // The Russian locale groups thousands with a non-breaking space. simplified() turns it
        // into a plain space, the same way pdfText does, so 194200 becomes "194 200 руб." on both
        // sides.
        return QLocale(QLocale::Russian, QLocale::Russia).toString(v.toLongLong()).simplified() +
               QStringLiteral(" руб.");
    };
    // Each entry must appear as written in the collapsed page text. Catalogue-dependent entries
    // are taken from the row itself, so the test follows the demo catalogue. The date entry uses
    // today's date, and only the first ten characters of the note are required.
    const QStringList expected{
        row[QStringLiteral("Name")],
        QStringLiteral("Серия ГЕЛА · ") +
            QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
        QStringLiteral("Каталог: vdy.mdb, изменён ") +
            QFileInfo(mdb).lastModified().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
        QStringLiteral("Подбор вентилятора дымоудаления"),
        QStringLiteral("Расход воздуха, м³/ч 25000"),
        QStringLiteral("Давление при 20 °C, Па 1500"),
        // 1500 x 293 / 673 = 653.05; 1500 x 293 / 873 = 503.44; 1.2 x 293 / 673 = 0.5224
        QStringLiteral("400 °C, Па 653 (ρ = 0,522 кг/м³)"),
        QStringLiteral("600 °C, Па 503 (ρ = 0,403 кг/м³)"),
        QStringLiteral("Мощность двигателя, кВт 22"),
        QStringLiteral("Частота вращения, об/мин 2900"),
        QStringLiteral("Двигатель M22-2"),
        QStringLiteral("Эффективность, % 76"),
        QStringLiteral("Шум, дБ 114"),
        QStringLiteral("Подбор основной"),
        QStringLiteral("Артикул ") + row[QStringLiteral("Art")],
        QStringLiteral("400 °C ") + money(row[QStringLiteral("Cost_400")]),
        QStringLiteral("600 °C ") + money(row[QStringLiteral("Cost_600")]),
        QStringLiteral("№ в таблице "),
        QStringLiteral("Масса, кг ") + row[QStringLiteral("Weight")],
        QStringLiteral("Габариты, мм D %1 × H %2")
            .arg(row[QStringLiteral("D")], row[QStringLiteral("H")]),
        QStringLiteral("Примечание ") + row[QStringLiteral("Note")].left(10),
        QStringLiteral("Аэродинамическая характеристика"),
        QStringLiteral("Мощностная характеристика"),
    };
    for (const QString& e : expected)
        QVERIFY2(text.contains(e), qPrintable(e + QStringLiteral("\n---\n") + text));
    // The notes heading is printed only when the sheet lists missing parts; missingParts checks
    // the same rule in both directions.
    QVERIFY2(!text.contains(QStringLiteral("Примечания")), "nothing is missing for this fan");

    // The marker where the chart windows put it, scaled into the chart areas of the page.
    constexpr int kDpi = 144;
    // The page is rendered at 144 dpi into page.png in the temporary directory, giving two pixels
    // per PDF point.
    QVERIFY(run(tool("pdftoppm"), {"-r", QString::number(kDpi), "-png", "-singlefile", pdf,
                                   m_tmp.filePath(QStringLiteral("page"))}));
    const QImage page(m_tmp.filePath(QStringLiteral("page.png")));
    QVERIFY(!page.isNull());
    // The aero frame comes from the background chosen by the row's GrafType, and the power frame
    // from series 0 number 24. placeDutyPoint puts the duty point in window pixels, the same way
    // the chart windows place the marker.
    const auto bg = backgroundFor(grafType, 0);
    QVERIFY(bg);
    const DutyPoint aero = placeDutyPoint(bg->frame, 25000, 1500);
    const auto frame = powerFrame(0, 24);
    QVERIFY(frame);
    const DutyPoint power = placeDutyPoint(*frame, 25000, 1500);
    // The page as the command made it, for where its charts lie: the same catalogue row and
    // result values, so the same tables and notes.
    const auto demo = fixtures::openCatalogue(mdb, *password);
    DatasheetInputs in;
    in.flow = QStringLiteral("25000");
    in.pressure = QStringLiteral("1500");
    in.row.name = row[QStringLiteral("Name")];
    in.row.number = QStringLiteral("24");
    in.row.power = 22.0;
    in.row.rate = 2900;
    in.row.driveType = QStringLiteral("M22-2");
    in.row.efficiency = 76.0;
    in.row.noise = 114;
    in.catalogueFile = mdb;
    // The layout's chart areas are in PDF points, hence the kDpi / 72 factor below.
    const DatasheetLayout l = datasheetLayout(makeDatasheet(*demo, in));
    struct Probe {
        QRectF area;
        QSize window;
        DutyPoint at;
    };
    for (const Probe& p :
         {Probe{l.aeroArea, {998, 670}, aero}, Probe{l.powerArea, {560, 700}, power}}) {
        // sx and sy are page points per window pixel. For example, an area 399.2 points wide for
        // the 998-pixel aero window gives sx = 0.4.
        const double sx = p.area.width() / p.window.width(),
                     sy = p.area.height() / p.window.height();
        const double k = kDpi / 72.0;
        // The marker's middle, and a point well beside it that must not be red.
        const QPoint mid(int((p.area.left() + (p.at.markerLeft + 5) * sx) * k),
                         int((p.area.top() + (p.at.markerTop + 5) * sy) * k));
        QVERIFY2(isRed(page.pixel(mid)),
                 qPrintable(QStringLiteral("no marker at %1,%2").arg(mid.x()).arg(mid.y())));
        // A point 30 window pixels away diagonally must not be red, so a page painted red all over
        // does not pass.
        QVERIFY(!isRed(page.pixel(mid + QPoint(int(30 * sx * k), int(30 * sy * k)))));
    }
    const double margin = bottomMarginMm(page, kDpi);
    // The footer must leave at least 15 mm of white above the page's bottom edge.
    QVERIFY2(margin >= 15.0, qPrintable(QString::number(margin)));
}

void TestDatasheet::commandLine_data() {
    // The command runs as "vdy-cli datasheet --db <demo> -o <pdf>" followed by these arguments.
    // Fragments are looked for in the page on success and in standard error otherwise.
    QTest::addColumn<QStringList>("args"); // after --db and -o
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("fragments"); // of the page's text, or of standard error
    const QStringList duty{"--flow", "25000", "--pressure", "1500"};
    // 25000 less 20 % is 20000; on the same system curve 1500 x 0.8² = 960 Pa.
    QTest::newRow("a row of the deviation pass")
        << QStringList{"--series", "0", "--number", "20", "--deviation-row", "--deviation", "20"} +
               duty
        << 0
        << QStringList{"Расход воздуха, м³/ч 25000", "Давление при 20 °C, Па 1500",
                       "Резерв, расход −20 %, м³/ч 20000",
                       "Резерв, давление на той же сети, Па 960",
                       "Подбор резерв, для 20000 м³/ч и 960 Па"};
    // Exit status 1 when the fan is not among the main pass's picks, and 2 with the usage text
    // when the duty is missing.
    QTest::newRow("a fan the calculation does not pick")
        << QStringList{"--series", "0", "--number", "20"} + duty << 1
        << QStringList{"вентилятор № 20 не подобран основным подбором"};
    QTest::newRow("flow missing") << QStringList{"--series", "0", "--number", "20"} << 2
                                  << QStringList{"usage: vdy-cli datasheet"};
}

void TestDatasheet::commandLine() {
    const QString mdb = kBin + QStringLiteral("/vdy.mdb");
    if (!QFileInfo::exists(mdb) || !QFileInfo(kBin + QStringLiteral("/vdy-cli")).isExecutable())
        QSKIP("the demo catalogue or vdy-cli is not built");
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, fragments);
    const QString pdf = m_tmp.filePath(QStringLiteral("cli.pdf"));
    // Removing the PDF from an earlier row first makes the existence check below reflect this run
    // only.
    QFile::remove(pdf);
    QProcess p;
    p.start(kBin + QStringLiteral("/vdy-cli"),
            QStringList{"datasheet", "--db", mdb, "-o", pdf} + args);
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == status, qPrintable(err));
    // A PDF is written exactly when the command succeeds.
    QCOMPARE(QFileInfo::exists(pdf), status == 0);
    // On failure only standard error is checked, and the test ends there, since no page exists.
    if (status != 0) {
        for (const QString& fragment : fragments)
            QVERIFY2(err.contains(fragment), qPrintable(err));
        return;
    }
    if (tool("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed: the page's text is not read back");
    const QString text = pdfText(pdf);
    for (const QString& fragment : fragments)
        QVERIFY2(text.contains(fragment), qPrintable(fragment + QStringLiteral("\n---\n") + text));
}

void TestDatasheet::missingParts_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("reserv");
    // The notes are compared with the sheet's missing list index by index, so their order in each
    // row matters.
    QTest::addColumn<QStringList>("notes"); // fragments of the page's notes; none: no notes
    QTest::addColumn<bool>("aeroShown");
    QTest::addColumn<bool>("powerShown");
    QTest::newRow("whole") << 0 << "1" << false << QStringList() << true << true;
    QTest::newRow("deviation row") << 0 << "1" << true << QStringList() << true << true;
    QTest::newRow("damaged pictures")
        << 0 << "4" << false
        << QStringList{"Рисунок аэродинамической характеристики вентилятора не читается",
                       "Рисунок мощностной характеристики вентилятора не читается"}
        << true << false;
    // ТН 17 is series 2, number 17 in the fixture.
    QTest::newRow("no flow scale")
        << 2 << "17" << false << QStringList{"нет шкалы расхода мощностной характеристики"} << true
        << true;
    // Fan 3 carries GrafType 5, and only types 1 and 2 have a background, so the aero chart is not
    // shown while the power chart still is.
    QTest::newRow("no background for its graph type")
        << 0 << "3" << false << QStringList{"нет типа графика 1 или 2 (указан 5)"} << false << true;
    // No fixture row has number 99, so neither chart is shown and the only note names the row.
    QTest::newRow("no catalogue row")
        << 0 << "99" << false << QStringList{"нет строки № 99"} << false << false;
}

void TestDatasheet::missingParts() {
    QFETCH(int, series);
    QFETCH(QString, number);
    QFETCH(bool, reserv);
    QFETCH(QStringList, notes);
    QFETCH(bool, aeroShown);
    QFETCH(bool, powerShown);
    DatasheetInputs in;
    in.series = series;
    in.flow = QStringLiteral("12000");
    in.pressure = QStringLiteral("900");
    in.row.name = QStringLiteral("ВЕНТ-%1-%2").arg(series).arg(number);
    in.row.number = number;
    in.row.power = 5.5;
    in.row.efficiency = 70.0;
    in.row.noise = 100;
    in.row.reserv = reserv;
    in.catalogueFile = m_file;
    // The fixture catalogue is used here, so the result depends only on kFans and the images
    // table.
    const Datasheet s = makeDatasheet(*m_dm, in);
    QCOMPARE(s.missing.size(), notes.size());
    for (int i = 0; i < notes.size(); ++i)
        QVERIFY2(s.missing[i].contains(notes[i]), qPrintable(s.missing[i]));
    QCOMPARE(s.aeroShown, aeroShown);
    QCOMPARE(s.powerShown, powerShown);
    if (series == 2 && number == QLatin1String("17")) // the column is unknown: no marker, no curve
        QVERIFY(!s.power.Img_point.visible && !s.powerCurve && s.power.img_Gor.visible);

    const QString pdf = m_tmp.filePath(QStringLiteral("missing.pdf"));
    // The sheet is saved even when the row is missing; a non-empty file is the only check made
    // without poppler.
    saveDatasheet(s, pdf);
    QVERIFY(QFileInfo(pdf).size() > 0);
    if (tool("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed: the page's text is not read back");
    const QString text = pdfText(pdf);
    // 5.5 kW is printed with the decimal comma.
    QVERIFY2(text.contains(QStringLiteral("Мощность двигателя, кВт 5,5")), qPrintable(text));
    if (number != QLatin1String("99")) { // units once, money grouped with its currency
        // Series 2 stores its weight as "28 кг". The page must print the bare number after a label
        // that already carries the unit, and the text with the unit must not appear anywhere.
        QVERIFY2(text.contains(series == 2 ? QStringLiteral("Масса, кг 28")
                                           : QStringLiteral("Масса, кг 172")),
                 qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("28 кг")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Цена, исполнение 400 °C 194 200 руб.")),
                 qPrintable(text));
    }
    QVERIFY2(
        text.contains(reserv ? QStringLiteral("Подбор резерв") : QStringLiteral("Подбор основной")),
        qPrintable(text));
    // The notes heading is present exactly when notes are expected.
    QCOMPARE(text.contains(QStringLiteral("Примечания")), !notes.isEmpty());
    for (const QString& n : notes)
        QVERIFY2(text.contains(n), qPrintable(n + QStringLiteral("\n---\n") + text));
}

void TestDatasheet::rowKinds_data() {
    QTest::addColumn<bool>("reserv");
    // QVariant lets a row give zero, a number or no value at all; zero and no value are both
    // expected to print as a dash.
    QTest::addColumn<QVariant>("efficiency");
    QTest::addColumn<QVariant>("noise");
    QTest::addColumn<QPoint>("chartDuty"); // where the charts put the duty point: flow, pressure
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // The main pass puts the duty point at the requested flow and pressure and mentions no
    // reserve.
    QTest::newRow("main pass") << false << QVariant(76.0) << QVariant(114) << QPoint(12000, 900)
                               << QStringList{"Эффективность, % 76", "Шум, дБ 114",
                                              "Подбор основной"}
                               << QStringList{"Резерв", "из каталога"};
    // 12000 less 20 % is 9600; 900 x 0.8² = 576 on the same system curve.
    QTest::newRow("deviation pass") << true << QVariant(71.5) << QVariant(110) << QPoint(9600, 576)
                                    << QStringList{"Расход воздуха, м³/ч 12000",
                                                   "Давление при 20 °C, Па 900",
                                                   "Резерв, расход −20 %, м³/ч 9600",
                                                   "Резерв, давление на той же сети, Па 576",
                                                   "Подбор резерв, для 9600 м³/ч и 576 Па",
                                                   "Эффективность, % 71,5",
                                                   "точка с отклонением"}
                                    << QStringList{"основной", "из каталога"};
    // A row listed by Все with zero efficiency and noise prints dashes, never "% 0".
    QTest::newRow("listed by Все")
        << false << QVariant(0.0) << QVariant(0) << QPoint(12000, 900)
        << QStringList{"Эффективность, % —", "Шум, дБ —", "Подбор из каталога"}
        << QStringList{"основной", "Резерв", "% 0"};
    QTest::newRow("listed, values missing")
        << false << QVariant() << QVariant() << QPoint(12000, 900)
        << QStringList{"Эффективность, % —", "Подбор из каталога"}
        << QStringList{"Эффективность, % нет данных", "Шум, дБ нет данных"};
}

// What kind of row the sheet is made for decides what it says and where the charts put the
// duty point.
void TestDatasheet::rowKinds() {
    QFETCH(bool, reserv);
    QFETCH(QVariant, efficiency);
    QFETCH(QVariant, noise);
    QFETCH(QPoint, chartDuty);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    DatasheetInputs in;
    in.flow = QStringLiteral("12000");
    in.pressure = QStringLiteral("900");
    in.row.name = QStringLiteral("ВЕНТ-0-1");
    in.row.number = QStringLiteral("1");
    // num is the row's place in the result table; it is expected at the foot as "№ в таблице 3".
    in.row.num = QStringLiteral("3");
    in.row.power = 5.5;
    in.row.efficiency = efficiency;
    in.row.noise = noise;
    in.row.reserv = reserv;
    // Set for every row, but it only changes what the sheet shows for the reserve row, as the
    // main-pass rows show.
    in.deviationPercent = 20;
    in.catalogueFile = m_file;
    const Datasheet s = makeDatasheet(*m_dm, in);
    if (reserv) { // the same reduced point the calculation asks the library for
        // reducedDutyPoint(12000, 900, 20) gives 9600 m³/h and 900 × 0.8² = 576 Pa; rounded, it
        // must equal the data row's point, so the sheet and the calculation agree.
        const selection::DutyPoint d = selection::reducedDutyPoint(12000, 900, 20);
        QCOMPARE(QPoint(int(std::lround(d.flowRate)), int(std::lround(d.pressure))), chartDuty);
    }
    // The sheet's marker rectangles must start exactly where placeDutyPoint puts the marker for
    // that point, in window pixels on both charts.
    const DutyPoint aero = placeDutyPoint(FrameA, chartDuty.x(), chartDuty.y());
    QCOMPARE(s.aero.Image2.rect.topLeft(), QPoint(aero.markerLeft, aero.markerTop));
    const DutyPoint power = placeDutyPoint(*powerFrame(0, 1), chartDuty.x(), chartDuty.y());
    QCOMPARE(s.power.Img_point.rect.topLeft(), QPoint(power.markerLeft, power.markerTop));

    if (!havePoppler())
        QSKIP("poppler-utils are not installed: the page's text is not read back");
    const QString pdf = m_tmp.filePath(QStringLiteral("kind.pdf"));
    saveDatasheet(s, pdf);
    const QString text = pdfText(pdf);
    for (const QString& p : present)
        QVERIFY2(text.contains(p), qPrintable(p + QStringLiteral("\n---\n") + text));
    for (const QString& a : absent)
        QVERIFY2(!text.contains(a), qPrintable(a + QStringLiteral("\n---\n") + text));
    // The catalogue's file and the row's place in the result table are small print at the
    // foot, after everything else.
    const qsizetype foot = text.indexOf(QStringLiteral("Каталог: "));
    QVERIFY2(foot > text.indexOf(QStringLiteral("Аэродинамическая характеристика")),
             qPrintable(text));
    QVERIFY2(text.indexOf(QStringLiteral("№ в таблице 3")) > foot, qPrintable(text));
}

void TestDatasheet::linesStayInThePlot_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::newRow("inside") << "12000"
                            << "900";
    // 40000 m³/h and 3200 Pa lie beyond both chart scales, and zero lies on the origin; the lines
    // must still be clipped to the plots.
    QTest::newRow("beyond both scales") << "40000"
                                        << "3200";
    QTest::newRow("zero") << "0"
                          << "0";
}

// The duty point's lines and the system curve are drawn only inside each chart's plot: not
// over the scales, the titles or the margin of the chart's area.
void TestDatasheet::linesStayInThePlot() {
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    DatasheetInputs in;
    in.flow = flow;
    in.pressure = pressure;
    in.row.name = QStringLiteral("ВЕНТ-0-1");
    in.row.number = QStringLiteral("1");
    in.catalogueFile = m_file;
    const Datasheet s = makeDatasheet(*m_dm, in);
    // Both curves must be built in every case, including the zero duty.
    QVERIFY(s.aeroCurve && s.powerCurve);
    constexpr int kDpi = 144;
    // renderDatasheet draws the page in process, so this test needs no poppler.
    const QImage page = renderDatasheet(s, kDpi);
    const DatasheetLayout l = datasheetLayout(s);
    struct Chart {
        QRectF area;
        QSize window;
        QRectF plot;
    };
    int inside = 0;
    for (const Chart& c :
         {Chart{l.aeroArea, {998, 670}, s.aeroPlot}, Chart{l.powerArea, {560, 700}, s.powerPlot}}) {
        QVERIFY(!c.plot.isEmpty());
        const double k = kDpi / 72.0;
        // sx and sy go straight from window pixels to device pixels, combining the area's scale
        // with kDpi / 72.
        const double sx = c.area.width() / c.window.width() * k,
                     sy = c.area.height() / c.window.height() * k;
        // The plot rectangle is given in window pixels; this maps it onto the page image in the
        // same way as the area.
        const QRectF plot(c.area.left() * k + c.plot.left() * sx,
                          c.area.top() * k + c.plot.top() * sy, c.plot.width() * sx,
                          c.plot.height() * sy);
        // The whole chart area in page pixels, rounded outward, is scanned so that red in its
        // margins, scales or titles is caught.
        const QRect area = QRectF(c.area.topLeft() * k, c.area.size() * k).toAlignedRect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                if (!isRed(page.pixel(x, y)))
                    continue;
                // Each pixel's centre is tested against the plot grown by one pixel, which allows
                // for antialiased edges on the plot's border.
                const bool in = plot.adjusted(-1, -1, 1, 1).contains(x + 0.5, y + 0.5);
                QVERIFY2(in,
                         qPrintable(QStringLiteral("red at %1,%2 outside the plot").arg(x).arg(y)));
                ++inside;
            }
    }
    // Without this, a page with no red at all would pass the loop unchecked.
    QVERIFY(inside > 0); // the curve at least
}

void TestDatasheet::companyBlock_data() {
    QTest::addColumn<QString>("userIni");    // the user's settings file; empty: none
    QTest::addColumn<QString>("programIni"); // vdy.ini beside the program
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // Expected bitmaps beyond the two header lines that pdfimages -list prints.
    QTest::addColumn<int>("images"); // bitmaps on the page
    const QString company = QStringLiteral("[Company]\nName=ООО «Вентиляция»\nAddress=Москва, "
                                           "ул. Садовая, 1\nPhone=+7 495 000-00-00\n"
                                           "Email=sales@example.ru\n");
    // The program's file has no Company section here, so no company block is made and
    // companyFromSettings returns nothing.
    QTest::newRow("none") << QString() << QStringLiteral("[Database]\nPassword=x\n")
                          << QStringList() << QStringList{"Вентиляция", "Тел."} << 0;
    QTest::newRow("program's file")
        << QString() << company
        << QStringList{"ООО «Вентиляция»", "Москва, ул. Садовая, 1", "Тел. +7 495 000-00-00",
                       "E-mail: sales@example.ru"}
        << QStringList{"Логотип"} << 0;
    // The expected text shows the user's Name and Logo replacing the program's, while the Address
    // missing from the user's file still comes from the program's file.
    QTest::newRow("the user's file first")
        << QStringLiteral("[Company]\nName=ИП Петров\nLogo=logo.png\n") << company
        << QStringList{"ИП Петров", "Москва, ул. Садовая, 1"} << QStringList{"«Вентиляция»"} << 1;
    // An unreadable logo is reported in the company block by name, and no bitmap is placed.
    QTest::newRow("a logo that does not read")
        << QStringLiteral("[Company]\nLogo=broken.png\n") << company
        << QStringList{"ООО «Вентиляция»", "Логотип", "broken.png", "не читается"} << QStringList()
        << 0;
}

// The company block from the settings, at the top of the page; the page keeps its bottom
// margin with the block and notes on it.
void TestDatasheet::companyBlock() {
    QFETCH(QString, userIni);
    QFETCH(QString, programIni);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(int, images);
    // The user's settings of the test's own.
    const QString config = m_tmp.filePath(QStringLiteral("config-") + QTest::currentDataTag());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    // The destructor puts the old value back even when a QVERIFY returns early.
    struct Restore {
        QByteArray config;
        ~Restore() { qputenv("XDG_CONFIG_HOME", config); }
    } restore{oldConfig};
    const QString userFile = platform::userSystemSettingsPath();
    // The user's settings path must follow XDG_CONFIG_HOME, or the files written below would not
    // be the ones read.
    QVERIFY(userFile.startsWith(config));
    const QDir userDir = QFileInfo(userFile).dir();
    QVERIFY(QDir().mkpath(userDir.path()));
    auto write = [](const QString& path, const QString& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
    };
    if (!userIni.isEmpty())
        QVERIFY(write(userFile, userIni));
    // logo.png and broken.png are written beside the user's settings file on every row; they are
    // only used when that file's Logo names them by a relative path.
    QImage logo(120, 48, QImage::Format_RGB32);
    logo.fill(QColor(0, 90, 160));
    QVERIFY(logo.save(userDir.filePath(QStringLiteral("logo.png"))));
    QVERIFY(write(userDir.filePath(QStringLiteral("broken.png")), QStringLiteral("not a png")));
    // companyFromSettings reads vdy.ini from the folder it is given.
    const QString programDir = m_tmp.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(programDir));
    QVERIFY(write(programDir + QStringLiteral("/vdy.ini"), programIni));

    DatasheetInputs in;
    in.flow = QStringLiteral("12000");
    in.pressure = QStringLiteral("900");
    in.row.name = QStringLiteral("ВЕНТ-0-4"); // both pictures damaged: notes under the chart
    in.row.number = QStringLiteral("4");
    in.catalogueFile = m_file;
    in.company = companyFromSettings(programDir);
    // A company block exists exactly when some of its text is expected.
    QCOMPARE(in.company.has_value(), !present.isEmpty());
    const Datasheet s = makeDatasheet(*m_dm, in);
    if (!havePoppler())
        QSKIP("poppler-utils are not installed: the page is not read back");
    const QString pdf = m_tmp.filePath(QStringLiteral("company.pdf"));
    saveDatasheet(s, pdf);
    const QString text = pdfText(pdf);
    for (const QString& p : present)
        QVERIFY2(text.contains(p), qPrintable(p + QStringLiteral("\n---\n") + text));
    for (const QString& a : absent)
        QVERIFY2(!text.contains(a), qPrintable(a + QStringLiteral("\n---\n") + text));
    if (!tool("pdfimages").isEmpty()) {
        const QString list =
            QString::fromUtf8(run(tool("pdfimages"), {QStringLiteral("-list"), pdf}).value_or(""));
        // Two header lines plus one line per expected bitmap.
        QVERIFY2(list.count(QLatin1Char('\n')) == 2 + images, qPrintable(list));
    }
    constexpr int kDpi = 144;
    const QImage page = pdfPage(pdf, kDpi);
    QVERIFY(!page.isNull());
    const double margin = bottomMarginMm(page, kDpi);
    // The bottom margin must still reach 15 mm with the company block at the top and the notes
    // under the charts.
    QVERIFY2(margin >= 15.0, qPrintable(QString::number(margin)));
}

void TestDatasheet::saveDialog_data() {
    QTest::addColumn<bool>("documents");      // the home folder has a documents folder
    QTest::addColumn<QString>("remembered");  // the folder remembered, under home; none: empty
    QTest::addColumn<QString>("proposed");    // the folder the dialog opens in, under home
    QTest::addColumn<QString>("firstAnswer"); // the first file confirmed, under home
    QTest::addColumn<QString>("message");     // the box's text then; empty: none
    // Paths are relative to the test's home folder, with "." for home itself. Without Documents
    // and without a remembered folder, the dialog opens in home.
    QTest::newRow("fresh account") << false << QString() << "."
                                   << "ВЕНТ-0-1.pdf" << QString();
    QTest::newRow("documents folder") << true << QString() << "Documents"
                                      << "Documents/ВЕНТ-0-1.pdf" << QString();
    QTest::newRow("folder of the last sheet") << true << "sheets"
                                              << "sheets"
                                              << "sheets/ВЕНТ-0-1.pdf" << QString();
    // A remembered folder that no longer exists is passed over, so without Documents the dialog
    // opens in home.
    QTest::newRow("last folder gone") << false << "gone"
                                      << "."
                                      << "ВЕНТ-0-1.pdf" << QString();
    // A typed path in a folder that does not exist gives one message box and a second dialog in
    // the same folder, whose answer saves into sheets.
    QTest::newRow("missing folder typed") << false << QString() << "."
                                          << "nowhere/mine.pdf"
                                          << "/nowhere не существует.";
    // file.txt is created as an empty file in home, so a path through it names no folder.
    QTest::newRow("a file in the folder's place") << false << QString() << "."
                                                  << "file.txt/mine.pdf"
                                                  << "file.txt — не папка.";
}

// The datasheet's save dialog, answered through the file-dialog seam with a home folder of
// the test's own: where it opens, what name it proposes, and what happens when the folder
// answered cannot take the file.
void TestDatasheet::saveDialog() {
    QFETCH(bool, documents);
    QFETCH(QString, remembered);
    QFETCH(QString, proposed);
    QFETCH(QString, firstAnswer);
    QFETCH(QString, message);
    // A home folder per data row keeps Documents and the remembered folder of one row out of the
    // next.
    const QString home = m_tmp.filePath(QStringLiteral("home-") + QTest::currentDataTag());
    QVERIFY(QDir().mkpath(home));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    // Restores HOME and clears both seams even when a check fails, so later slots get the real
    // dialogs and message boxes.
    struct Restore {
        QByteArray home;
        ~Restore() {
            qputenv("HOME", home);
            ui::setFileDialogHandler({});
            ui::setMessageHandler({});
        }
    } restore{oldHome};
    // QDir::homePath must follow HOME here, or the proposed folders below would be compared with
    // the wrong home.
    QCOMPARE(QDir::homePath(), home);
    if (documents)
        QVERIFY(QDir(home).mkpath(QStringLiteral("Documents")));
    // sheets is created on every row because the second dialog answer always saves there.
    QVERIFY(QDir(home).mkpath(QStringLiteral("sheets")));
    QFile file(home + QStringLiteral("/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    platform::writeUserValue(QString::fromLatin1(platform::kDatasheetFolderKey),
                             remembered.isEmpty() ? QString() : home + u'/' + remembered);

    // A main window over the fixture, listing every row; the first row, ВЕНТ-0-1, is made current,
    // which sets the proposed file name.
    selection::TfmMain w(m_dm.get());
    w.DY_AllClick();
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
    QList<ui::FileDialogRequest> asked;
    // The first request gets the data row's answer, the second saves into sheets under the name
    // the dialog proposes, and any further one is cancelled.
    ui::setFileDialogHandler([&](const ui::FileDialogRequest& r) -> std::optional<QString> {
        asked << r;
        if (asked.size() == 1)
            return home + u'/' + firstAnswer;
        if (asked.size() == 2)
            return home + QStringLiteral("/sheets/") + r.fileName;
        return std::nullopt;
    });
    QStringList boxes;
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        boxes << r.text;
        return QMessageBox::Ok;
    });
    selection::saveDatasheetOfCurrentRow(w);

    QVERIFY(!asked.isEmpty());
    // Absolute paths are compared so that "." and a path ending in a separator match the same
    // folder.
    QCOMPARE(QDir(asked[0].directory).absolutePath(), QDir(home + u'/' + proposed).absolutePath());
    QCOMPARE(asked[0].fileName, QStringLiteral("ВЕНТ-0-1.pdf"));
    QString saved = home + u'/' + firstAnswer;
    if (message.isEmpty()) {
        QCOMPARE(asked.size(), 1);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
    } else {
        // Said as such, and the dialog again in the same folder with the typed name.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(message), qPrintable(boxes[0]));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[1].directory, asked[0].directory);
        QCOMPARE(asked[1].fileName, QStringLiteral("mine.pdf"));
        // After the message, the second answer saves the typed name "mine.pdf" into sheets.
        saved = home + QStringLiteral("/sheets/mine.pdf");
    }
    QFile pdf(saved);
    QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(saved));
    // "%PDF-" is the header every PDF file starts with.
    QVERIFY(pdf.read(5) == "%PDF-");
    // The folder is remembered for the next sheet.
    QCOMPARE(platform::readUserValue(QString::fromLatin1(platform::kDatasheetFolderKey)),
             std::optional<QString>(QFileInfo(saved).absolutePath()));
}

// Making a sheet runs the charts' GrafPaint; the chart windows' curve parameters and the rows
// the image datasets stand on must be as they were, or an open window would draw another fan.
void TestDatasheet::leavesTheChartWindowsAlone() {
    // Values that no default would have, so any change made by makeDatasheet shows up below.
    aeroCurveParams() = {1, 2, 0.5};
    powerCurveParams() = {3, 4, 0.25};
    // Record positions on the images and series datasets that makeDatasheet must leave unchanged.
    m_dm->ADODS_Images->setRecNo(3);
    m_dm->ADODS_ZEV->setRecNo(2);
    DatasheetInputs in;
    in.flow = QStringLiteral("12000");
    in.pressure = QStringLiteral("900");
    in.row.number = QStringLiteral("1");
    const Datasheet s = makeDatasheet(*m_dm, in);
    QVERIFY(s.aeroCurve && s.powerCurve);
    QCOMPARE(aeroCurveParams().CurveK, 0.5);
    QCOMPARE(aeroCurveParams().CurveX0, 1);
    QCOMPARE(powerCurveParams().CurveK, 0.25);
    QCOMPARE(m_dm->ADODS_Images->recNo(), 3);
    QCOMPARE(m_dm->ADODS_ZEV->recNo(), 2);
    // Puts the shared curve parameters back so later slots do not start from the values set here.
    resetCurveParams();
}

void TestDatasheet::copyAndContextMenu() {
    selection::TfmMain w(m_dm.get());
    // The window is shown and exposed so the grid can take focus and receive the key press below.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    selection::TResultGrid* grid = w.grid();
    auto* sheetAction = grid->findChild<QAction*>(QStringLiteral("actDatasheet"));
    auto* copyAction = grid->findChild<QAction*>(QStringLiteral("actCopy"));
    QVERIFY(sheetAction && copyAction);
    // Both actions are disabled while the grid has no rows.
    QVERIFY(!sheetAction->isEnabled() && !copyAction->isEnabled()); // no rows yet
    w.DY_AllClick(); // ВЕНТ-0-1, -3, -4 with powers 1.5, 3, 4.5 (fixture rows 1..3)
    QVERIFY(sheetAction->isEnabled() && copyAction->isEnabled());
    QCOMPARE(grid->model()->rowCount(), 3);

    QStringList texts;
    for (QAction* a : grid->actions())
        texts << a->text();
    // The grid's actions in this order form its context menu, since the policy below is
    // ActionsContextMenu.
    QCOMPARE(texts, (QStringList{"Лист подбора (PDF)…", "Копировать", "Копировать всё",
                                 "Почему не подобран?"}));
    QCOMPARE(grid->contextMenuPolicy(), Qt::ActionsContextMenu);

    QGuiApplication::clipboard()->clear();
    // Rows 0 and 2 are selected with row 1 left out, so the copy must take only the selected rows.
    grid->selectionModel()->select(grid->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->selectionModel()->select(grid->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The window must be active and the grid focused for the Ctrl+C key press to reach the grid.
    QApplication::setActiveWindow(&w);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime && mime->hasText() && mime->hasHtml());
    // Empty lines are dropped, so a trailing newline does not count; the header and the two
    // selected rows make three lines.
    const QStringList lines = mime->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("№\tТип вентилятора\tN, кВт\tn, об/мин\tДвигатель\tЭф-ть, "
                                      "%\tШум, дБ"));
    const QStringList first = lines[1].split(QLatin1Char('\t'));
    const QStringList third = lines[2].split(QLatin1Char('\t'));
    QCOMPARE(first.size(), 7);
    QCOMPARE(first[1], QStringLiteral("ВЕНТ-0-1"));
    QCOMPARE(third[1], QStringLiteral("ВЕНТ-0-4"));
    QCOMPARE(first[2], QStringLiteral("1,5")); // the decimal comma
    // The copy carries an HTML table as well as tab-separated text, with the same rows and the
    // same decimal comma.
    const QString html = mime->html();
    QVERIFY(html.contains(QStringLiteral("<th>Тип вентилятора</th>")));
    QVERIFY(html.contains(QStringLiteral("<td>ВЕНТ-0-1</td>")));
    QVERIFY(html.contains(QStringLiteral("<td>ВЕНТ-0-4</td>")));
    QVERIFY(!html.contains(QStringLiteral("ВЕНТ-0-3")));
    QVERIFY(html.contains(QStringLiteral("<td>1,5</td>")));

    // The datasheet of the current row, through the save dialog's seam.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QString proposed;
    const QString target = m_tmp.filePath(QStringLiteral("from-window"));
    // The handler returns the path without an extension; the file is expected at that path with
    // ".pdf" added.
    ui::setFileDialogHandler([&](const ui::FileDialogRequest& r) -> std::optional<QString> {
        proposed = r.fileName;
        return target;
    });
    QStringList errors;
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        errors << r.text;
        return QMessageBox::Ok;
    });
    sheetAction->trigger();
    // Both seams are cleared right after the trigger, so the checks below run without them.
    ui::setFileDialogHandler({});
    ui::setMessageHandler({});
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    QCOMPARE(proposed, QStringLiteral("ВЕНТ-0-1.pdf"));
    QFile f(target + QStringLiteral(".pdf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.read(5) == "%PDF-");
}

// QTEST_MAIN creates the application object the widget slots need and runs the slots in their
// declared order.
QTEST_MAIN(TestDatasheet)
#include "tst_datasheet.moc"
