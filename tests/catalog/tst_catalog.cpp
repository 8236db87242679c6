// The demo catalogue vdy.mdb in the program folder, read back with our own reader and drawn
// with our own player, checked against the selection library, the fan model and the pixel
// frames of the chart windows.
#include "catalog/catalogue.h"
#include "catalog/pictures.h"
#include "db/schema.h"
#include "jet/reader.h"
#include "metafile/wmf.h"
#include "platform/settings.h"
#include "selection/candidates.h"
#include "selection/selectionlibrary.h"
#include "zrv/fanmodel.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>

namespace {

// The program folder the build fills. The catalogue, the selection library and vdy-cli are looked
// for there.
const QString kBin = QStringLiteral(VDY_BIN_DIR);
const QString kCatalogue = kBin + QStringLiteral("/vdy.mdb");

// Reads the vdy.ini of the source tree, not the program folder's copy. A missing key yields an
// empty string.
QString setting(const char* section, const char* key) {
    return platform::readIniValue(QStringLiteral(VDY_SOURCE_DIR "/platform/vdy.ini"),
                                  QLatin1String(section), QLatin1String(key))
        .value_or(QString());
}

// Numeric alternatives are converted to double. Text, bytes and null give NaN, so every >=
// comparison with them fails, as in matches() for a null Power.
double asDouble(const jet::Value& v) {
    return std::visit(
        [](const auto& x) -> double {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_arithmetic_v<X>)
                return double(x);
            else
                return std::nan("");
        },
        v);
}
// Any other alternative, null included, gives an empty string.
QString asText(const jet::Value& v) {
    const QString* s = std::get_if<QString>(&v);
    return s ? *s : QString();
}
// Any non-byte alternative, null included, gives an empty array, which loadStored refuses.
QByteArray asBytes(const jet::Value& v) {
    const QByteArray* b = std::get_if<QByteArray>(&v);
    return b ? *b : QByteArray();
}

// A table read once, fields by name.
struct Table {
    jet::TableDef def;
    std::vector<jet::Row> rows;
    // Linear search by exact name, returning -1 when the field is absent.
    int col(const char* name) const {
        for (size_t i = 0; i < def.columns.size(); ++i)
            if (def.columns[i].name == QString::fromUtf8(name))
                return int(i);
        return -1;
    }
    // An unknown field ends the whole test run through qFatal. The row index is not checked.
    const jet::Value& at(size_t row, const char* name) const {
        const int c = col(name);
        if (c < 0)
            qFatal("no field %s in %s", name, qPrintable(def.name));
        return rows[row][size_t(c)];
    }
};

// A stored picture as the windows read it: the metafile key within the first 1020 bytes.
std::optional<wmf::Metafile> loadStored(const QByteArray& field) {
    // The key is searched only within the first 1024 bytes, and a match at 1020..1023 is still
    // refused by the bound below.
    static const QByteArray key("\xD7\xCD\xC6\x9A", 4);
    const int at = field.left(1024).indexOf(key);
    if (at < 0 || at > 1019)
        return std::nullopt;
    try {
        // Parsing starts at the key and is strict. Any wmf::Error yields nullopt, so callers treat
        // damaged and absent pictures alike.
        return wmf::Metafile::parse(field.mid(at), wmf::Strictness::Strict);
    } catch (const wmf::Error&) {
        return std::nullopt;
    }
}

// Opaque enough and every channel below 80. Used for axis lines.
bool dark(QRgb c) {
    return qAlpha(c) > 200 && qRed(c) < 80 && qGreen(c) < 80 && qBlue(c) < 80;
}
// Alpha above 128 and each channel within 44 of the wanted one. For (0, 124, 195), the pixel (30,
// 150, 180) passes: the differences are 30, 26 and 15.
bool nearColour(QRgb c, QColor want) {
    return qAlpha(c) > 128 && std::abs(qRed(c) - want.red()) < 45 &&
           std::abs(qGreen(c) - want.green()) < 45 && std::abs(qBlue(c) - want.blue()) < 45;
}
// Scans the (2·radius+1)² square around the floored point, 25 pixels for the default radius 2.
// Pixels outside the image are skipped. Returns true on the first match.
bool colourNear(const QImage& img, double x, double y, QColor want, int radius = 2) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
            if (img.rect().contains(px, py) && nearColour(img.pixel(px, py), want))
                return true;
        }
    return false;
}

// The chart windows' frames, as those windows place a duty point.
struct Frame {
    // A point is placed at x = xL + 1 + q·wx/qFull and y = yL + 1 − p·hy/pFull. So qFull and pFull
    // are the full-scale flow and pressure, wx and hy their lengths in pixels, and xL and yL the
    // zero axes. vTop and hLeft are also sampled in backgrounds().
    int qFull, wx, pFull, hy, xL, yL, hLeft, hWidth, vTop, vHeight;
};
// With kA, 15 000 m3/h and 850 Pa land at x = 252 + 15000·651/30000 = 577.5 and y = 585 −
// 850·494/1700 = 338.
const Frame kA{30000, 651, 1700, 494, 251, 584, 105, 798, 90, 496};
const Frame kB{20000, 661, 3000, 442, 249, 550, 101, 810, 108, 444};
const Frame kC{100000, 649, 3000, 442, 248, 550, 101, 797, 108, 444};

// The power chart's flow full scale by series and order number; 0 for none.
int fullScale(bool third, int n) {
    // Each row is {first order number, last order number, full scale}, with inclusive ranges. For
    // example, first-series fan 20 gets 30 000 and third-series fan 12 gets 25 000. A number in no
    // range gives 0.
    static const int first[][3] = {
        {1, 3, 10000},   {4, 7, 12000},   {8, 11, 16000},  {12, 17, 25000}, {18, 21, 30000},
        {22, 26, 40000}, {27, 31, 50000}, {32, 37, 60000}, {38, 41, 80000}, {42, 45, 120000}};
    static const int tn[][3] = {{1, 1, 4000},    {2, 2, 5000},    {3, 4, 6000},    {5, 6, 25000},
                                {7, 8, 12000},   {9, 10, 16000},  {11, 14, 25000}, {15, 16, 30000},
                                {18, 20, 40000}, {21, 23, 50000}, {24, 26, 60000}, {27, 28, 80000},
                                {29, 30, 120000}};
    if (third) {
        for (const auto& s : tn)
            if (n >= s[0] && n <= s[1])
                return s[2];
    } else {
        for (const auto& s : first)
            if (n >= s[0] && n <= s[1])
                return s[2];
    }
    return 0;
}

// The fan-curve green, the same colour the built-in legend shows at (50, 39).
const QColor kGreen(132, 194, 37);
// The index is the series number used by the tests. Index 2 uses frame B and the second scale
// table of fullScale.
const char* const kSeriesTables[] = {"VentDY_ZEV", "VentDY_GENO", "VentDY_TN"};

} // namespace

class TestCatalog : public QObject {
    Q_OBJECT

    std::optional<jet::Database> m_db;
    // Every table of the catalogue, read once in initTestCase and shared by all the tests.
    std::map<QString, Table> m_tables;
    std::optional<fanmodel::Model> m_model;

    // std::map::at throws for a table that does not exist.
    const Table& table(const char* name) { return m_tables.at(QString::fromUtf8(name)); }

    // Catalogue rows of a series that match a candidate, as the calculation matches them:
    // same wheel type (letter case not significant), at least its power and its speed.
    std::vector<size_t> matches(const Table& t, const selection::FanCandidate& c) {
        // A row with a null Power or Rate never matches, because its NaN fails the comparison.
        std::vector<size_t> out;
        for (size_t r = 0; r < t.rows.size(); ++r)
            if (asText(t.at(r, "WheelType")).compare(c.WheelType, Qt::CaseInsensitive) == 0 &&
                asDouble(t.at(r, "Power")) >= c.Power && asDouble(t.at(r, "Rate")) >= c.Rate)
                out.push_back(r);
        return out;
    }

    // Returns an empty list on any library error. Names come only from the first series, each
    // once, in the order first found.
    QStringList selectNames(selection::SelectionLibrary& lib, double q, double p) {
        const auto res = lib.Select(q, p, 0);
        if (res.ErrorCode != 0)
            return {};
        QStringList names;
        const Table& zev = table("VentDY_ZEV");
        for (const auto& c : selection::ParseCandidates(res.Answer))
            for (size_t r : matches(zev, c))
                if (!names.contains(asText(zev.at(r, "Name"))))
                    names << asText(zev.at(r, "Name"));
        return names;
    }

private slots:
    // Runs once before the tests. Every test reads the database, the tables and the model loaded
    // here.
    void initTestCase() {
        QVERIFY2(QFile::exists(kCatalogue), "the build leaves vdy.mdb in the program folder");
        const QString password = setting("Database", "Password");
        // The catalogue is password protected, so an empty setting would make the open below fail.
        QVERIFY(!password.isEmpty());
        m_db = jet::Database::open(kCatalogue, password);
        for (const QString& name : m_db->tableNames())
            m_tables[name] = Table{m_db->tableDef(name), m_db->readAll(name)};
        m_model = fanmodel::Model::load(VDY_SOURCE_DIR "/zrv/zrvdata.txt");
    }

    void passwordProtects() {
        QVERIFY(m_db->header().hasPassword);
        // Opening with a wrong password must throw jet::Error, not return a database.
        QVERIFY_THROWS_EXCEPTION(jet::Error,
                                 jet::Database::open(kCatalogue, QStringLiteral("wrong")));
    }

    void schema_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("fields");
        // Entries have the form name:type. An autonumbered Long is listed as "auto", and text
        // columns carry their size.
        const QStringList common = {
            "ID:auto",       "Num:Long",      "Name:Text50",     "Art:Text20",
            "Cost_400:Long", "Cost_600:Long", "WheelType:Text5", "DriveType:Text10",
            "Power:Double",  "Rate:Int",      "Qmin:Int",        "Qmax:Long",
            "Pmin:Int",      "Pmax:Int",      "GrafType:Byte",   "Graf:OLE",
            "Vol:Double",    "Note:Text150",  "№:Long",          "Graf_Power:OLE"};
        QTest::newRow("ZEV") << "VentDY_ZEV"
                             << common + QStringList{"Weight:Long", "D:Long", "H:Long"};
        QTest::newRow("GENO") << "VentDY_GENO"
                              << common + QStringList{"Weight:Long", "B:Long", "H:Long"};
        QTest::newRow("TN") << "VentDY_TN"
                            << common + QStringList{"Weight:Text50", "L:Long", "C:Long", "H:Long"};
        QTest::newRow("Calc") << "VentDY_Calc"
                              << QStringList{"Id:auto",      "Num:Text5",        "Name:Text50",
                                             "Power:Double", "Rate:Long",        "Eficiency:Double",
                                             "Noise:Long",   "DriveType:Text50", "№:Byte",
                                             "Reserv:Byte"};
        QTest::newRow("Analog") << "VentDY_Analog"
                                << QStringList{"ID:auto",      "Firm:Text100", "Order:Long",
                                               "Type:Text20",  "Name:Text50",  "Rasxod:Long",
                                               "Pressure:Int", "Power:Double", "Graf_1:OLE",
                                               "Graf_2:OLE",   "Note:Memo"};
        QTest::newRow("Link") << "VentDY_Link"
                              << QStringList{"ID:auto", "ID_Analog:Long", "ID_ZEV:Long",
                                             "Note:Memo"};
        QTest::newRow("Images") << "VentDY_Images"
                                << QStringList{"ID:auto", "Name:Text50", "Image:OLE"};
    }
    void schema() {
        QFETCH(QString, table);
        QFETCH(QStringList, fields);
        QVERIFY2(m_tables.count(table), qPrintable(table));
        const jet::TableDef& def = m_tables[table].def;
        QStringList got;
        for (const jet::Column& c : def.columns) {
            QString t;
            if (c.autoNumber && c.type == jet::ColumnType::Long)
                t = QStringLiteral("auto");
            else if (c.type == jet::ColumnType::Text)
                t = QStringLiteral("Text") + QString::number(c.size / 2);
            else
                t = QString::fromLatin1(jet::columnTypeName(c.type));
            got << c.name + QLatin1Char(':') + t;
        }
        // Compares lists, so column order matters as well as names and types.
        QCOMPARE(got, fields);
    }

    // The program's own check at opening accepts every table it declares.
    void programOpensEveryTable() {
        for (const db::TableSchema* decl : db::allTables()) {
            QVERIFY2(m_tables.count(decl->name), qPrintable(decl->name));
            // checkTable returns an empty string when the table is acceptable, otherwise a
            // description of the mismatch.
            const QString fault = db::checkTable(*decl, m_tables[decl->name].def);
            QVERIFY2(fault.isEmpty(), qPrintable(decl->name + QStringLiteral(": ") + fault));
        }
    }

    void tablesAndOrderNumbers() {
        // Exactly the seven tables of schema_data. The calculation table exists but holds no rows.
        QCOMPARE(m_tables.size(), size_t(7));
        QVERIFY(table("VentDY_Calc").rows.empty());
        const std::pair<const char*, int> counts[] = {
            {"VentDY_ZEV", 45}, {"VentDY_GENO", 45}, {"VentDY_TN", 30}};
        for (const auto& [name, n] : counts) {
            const Table& t = table(name);
            QCOMPARE(int(t.rows.size()), n);
            QSet<QString> names;
            for (size_t r = 0; r < t.rows.size(); ++r) {
                // № from 1, so every row of the power chart's scale table has its fans.
                QCOMPARE(asDouble(t.at(r, "№")), double(r + 1));
                // ID and № both run 1..n in row order. competitorsAndLinks relies on this when it
                // uses ID − 1 as a row index.
                QCOMPARE(asDouble(t.at(r, "ID")), double(r + 1));
                // 1 or 2 from the curve; graftype.txt gives one fan a value without background.
                const int g = int(asDouble(t.at(r, "GrafType")));
                const bool byHand =
                    asText(t.at(r, "Name")) == QStringLiteral("ГЕЛА-056-11/2900-02");
                // Exactly one named fan must have GrafType 0. Every other fan must have 1 or 2.
                QVERIFY2(byHand ? g == 0 : g == 1 || g == 2, qPrintable(asText(t.at(r, "Name"))));
                QVERIFY(asText(t.at(r, "DriveType")).size() <= 10);
                names.insert(asText(t.at(r, "Name")));
            }
            // A set as large as the row count means no two fans share a name.
            QCOMPARE(names.size(), n);
        }
    }

    // Every candidate the library proposes names a wheel type of the catalogue, and every
    // catalogue fan that a candidate admits really meets the duty point in the model.
    void candidatesAgreeWithCatalogue() {
        // The library is built with the identification code from vdy.ini and the program folder.
        selection::SelectionLibrary lib(setting("Selection", "IdentificationCode").toLatin1(),
                                        kBin);
        QSet<QString> wheels;
        for (const char* name : kSeriesTables)
            for (size_t r = 0; r < table(name).rows.size(); ++r)
                wheels.insert(asText(table(name).at(r, "WheelType")).toUpper());
        int candidates = 0, admitted = 0;
        // An 11 × 8 grid, 88 duty points in all.
        for (double q : {1000.0, 3000.0, 6000.0, 10000.0, 15000.0, 20000.0, 25000.0, 35000.0,
                         50000.0, 70000.0, 90000.0}) {
            for (double p : {100.0, 250.0, 500.0, 800.0, 1200.0, 1700.0, 2200.0, 2800.0}) {
                const auto res = lib.Select(q, p, 0);
                // Points with code 42 are skipped. Any other nonzero code fails the test.
                if (res.ErrorCode == 42)
                    continue;
                QCOMPARE(res.ErrorCode, 0);
                // Each admitted fan is checked against the model at standard density.
                const fanmodel::Duty duty{q, p, fanmodel::kStandardDensity};
                for (const auto& c : selection::ParseCandidates(res.Answer)) {
                    ++candidates;
                    QVERIFY2(wheels.contains(c.WheelType.toUpper()), qPrintable(c.WheelType));
                    for (const char* name : kSeriesTables) {
                        const Table& t = table(name);
                        for (size_t r : matches(t, c)) {
                            ++admitted;
                            const auto* w = m_model->findWheel(
                                asText(t.at(r, "WheelType")).toUpper().toStdString());
                            QVERIFY(w);
                            const int rate = int(asDouble(t.at(r, "Rate")));
                            const auto op = m_model->operatingPoint(*w, rate, duty);
                            const QByteArray what = asText(t.at(r, "Name")).toUtf8() + " at " +
                                                    QByteArray::number(q) + " m3/h " +
                                                    QByteArray::number(p) + " Pa";
                            QVERIFY2(op, what.constData());
                            // The 1e-9 factor allows for floating-point rounding. The fan must
                            // deliver at least the asked flow.
                            QVERIFY2(op->flow >= q * (1 - 1e-9), what.constData());
                            // The stored power must exceed the shaft power by 10 %. A shaft power
                            // of 2.0 kW, for example, needs at least 2.2 kW stored.
                            QVERIFY2(asDouble(t.at(r, "Power")) >=
                                         op->shaftPower * (1 + 10.0 / 100) * (1 - 1e-9),
                                     what.constData());
                        }
                    }
                }
            }
        }
        // Guards against a pass in which almost nothing was checked.
        QVERIFY(candidates > 20);
        QVERIFY(admitted > 20);
    }

    // The program's default duty point finds several fans of the first series, and the
    // deviation pass (20 % less flow on the same system curve) adds further ones.
    void defaultDutyPoint() {
        selection::SelectionLibrary lib(setting("Selection", "IdentificationCode").toLatin1(),
                                        kBin);
        const QStringList first = selectNames(lib, 25000, 1700);
        const double q2 = 25000 - 25000 * (20 / 100.0);
        // The point stays on the system curve p ∝ q²: q2 = 20 000 and p2 = 1700 · (20000/25000)² =
        // 1088 Pa.
        const QStringList second = selectNames(lib, q2, 1700.0 / (25000.0 * 25000.0) * q2 * q2);
        QStringList added;
        for (const QString& n : second)
            if (!first.contains(n))
                added << n;
        // Prints both lists for inspection. The checks below need only their sizes.
        qInfo("first pass: %s", qPrintable(first.join(QStringLiteral(", "))));
        qInfo("deviation adds: %s", qPrintable(added.join(QStringLiteral(", "))));
        QVERIFY(first.size() >= 3);
        QVERIFY(added.size() >= 1);
    }

    void competitorsAndLinks() {
        const Table& a = table("VentDY_Analog");
        const Table& l = table("VentDY_Link");
        QSet<QString> firms;
        std::map<QString, QSet<QString>> firmsOfType;
        for (size_t r = 0; r < a.rows.size(); ++r) {
            firms.insert(asText(a.at(r, "Firm")));
            firmsOfType[asText(a.at(r, "Type"))].insert(asText(a.at(r, "Firm")));
            // Both pictures of every competitor must load, which the curve check below relies on
            // when it dereferences them.
            QVERIFY(loadStored(asBytes(a.at(r, "Graf_1"))));
            QVERIFY(loadStored(asBytes(a.at(r, "Graf_2"))));
        }
        int tn = 0, gela = 0, none = 0;
        for (const QString& f : firms) {
            QVERIFY(f.size() <= 100);
            // Classifies each firm by substring into three groups, each of which must be present.
            if (f.contains(QStringLiteral("ТН")))
                ++tn;
            else if (f.contains(QStringLiteral("ГЕЛА")))
                ++gela;
            else
                ++none;
        }
        QVERIFY(tn >= 1 && gela >= 1 && none >= 1);
        // At least one type is offered by two or more firms.
        QVERIFY(std::any_of(firmsOfType.begin(), firmsOfType.end(),
                            [](const auto& kv) { return kv.second.size() >= 2; }));
        QSet<int> linked;
        bool emptyNote = false;
        for (size_t r = 0; r < l.rows.size(); ++r) {
            const int ida = int(asDouble(l.at(r, "ID_Analog")));
            const int idz = int(asDouble(l.at(r, "ID_ZEV")));
            // ID_Analog is turned into a row index as ID − 1. This assumes competitor IDs run 1..n
            // in row order.
            QVERIFY(ida >= 1 && ida <= int(a.rows.size()));
            linked.insert(ida);
            const QString firm = asText(a.at(size_t(ida - 1), "Firm"));
            // A firm whose name contains ТН links into the third-series table. All others link
            // into the first series.
            const Table& cat =
                table(firm.contains(QStringLiteral("ТН")) ? "VentDY_TN" : "VentDY_ZEV");
            QVERIFY(idz >= 1 && idz <= int(cat.rows.size()));
            // At least one link must have a null Note.
            emptyNote |= std::holds_alternative<jet::Null>(l.at(r, "Note"));
        }
        QVERIFY(emptyNote);
        // Each competitor curve passes through the point stored with the fan, in both frames.
        for (size_t r = 0; r < a.rows.size(); ++r) {
            const double q = asDouble(a.at(r, "Rasxod")), p = asDouble(a.at(r, "Pressure"));
            const bool third = asText(a.at(r, "Firm")).contains(QStringLiteral("ТН"));
            // Graf_1 uses frame B for ТН firms and frame A otherwise. Graf_2 always uses frame C.
            const std::pair<const char*, Frame> pics[] = {{"Graf_1", third ? kB : kA},
                                                          {"Graf_2", kC}};
            for (const auto& [field, f] : pics) {
                // Points beyond full scale lie off the chart and are not checked.
                if (q > f.qFull || p > f.pFull)
                    continue;
                const QImage img = loadStored(asBytes(a.at(r, field)))->render(QSize(998, 670));
                QVERIFY2(
                    colourNear(img, f.xL + 1 + q * f.wx / f.qFull, f.yL + 1 - p * f.hy / f.pFull,
                               QColor(0, 124, 195)),
                    qPrintable(asText(a.at(r, "Name")) + QLatin1Char(' ') + QLatin1String(field)));
            }
        }
        // Fewer linked IDs than competitor rows means at least one competitor has no link.
        QVERIFY(int(linked.size()) < int(a.rows.size())); // a competitor fan without links
    }

    // Backgrounds fitted into 998 x 670: the axes lie where the window's cross-hair lies for
    // zero and full flow and pressure.
    void backgrounds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frame");
        // The second column is the frame index: 0 for A, 1 for B, 2 for C.
        QTest::newRow("Graf_1") << "Graf_1" << 0;
        QTest::newRow("Graf_31") << "Graf_31" << 1;
        QTest::newRow("Graf_2") << "Graf_2" << 2;
        QTest::newRow("Graf_32") << "Graf_32" << 2;
    }
    void backgrounds() {
        QFETCH(QString, name);
        QFETCH(int, frame);
        const Frame f = (frame == 0 ? kA : frame == 1 ? kB : kC);
        const Table& t = table("VentDY_Images");
        std::optional<wmf::Metafile> m;
        for (size_t r = 0; r < t.rows.size(); ++r)
            if (asText(t.at(r, "Name")) == name)
                m = loadStored(asBytes(t.at(r, "Image")));
        QVERIFY(m);
        // The picture must span 6791 × 4562 logical units at 1000 units per inch.
        QCOMPARE(m->info().right - m->info().left, 6791);
        QCOMPARE(m->info().bottom - m->info().top, 4562);
        QCOMPARE(m->info().unitsPerInch, 1000);
        const QImage img = m->render(QSize(998, 670));
        // The full-flow and full-pressure lines. For kA, xEnd = 251 + 651 = 902 and yTop = 584 −
        // 494 = 90.
        const int xEnd = f.xL + f.wx, yTop = f.yL - f.hy;
        // Three rows near the top, in the middle and near the bottom. At each, both axis lines
        // must be exactly two pixels wide, dark at their first two columns and light on either
        // side.
        for (int y : {f.vTop + 3, (f.vTop + f.yL) / 2 + 7, f.yL - 3}) {
            QVERIFY2(dark(img.pixel(f.xL, y)) && dark(img.pixel(f.xL + 1, y)), "zero flow");
            QVERIFY2(!dark(img.pixel(f.xL + 2, y)), "zero flow is two pixels wide");
            QVERIFY2(dark(img.pixel(xEnd, y)) && dark(img.pixel(xEnd + 1, y)), "full flow");
            QVERIFY(!dark(img.pixel(xEnd - 1, y)) && !dark(img.pixel(xEnd + 2, y)));
        }
        // Three columns sampled 9 pixels in from the ends and the middle. Both horizontal lines
        // must be exactly two pixels thick.
        for (int x : {f.xL + 9, (f.xL + xEnd) / 2 + 9, xEnd - 9}) {
            QVERIFY2(dark(img.pixel(x, f.yL)) && dark(img.pixel(x, f.yL + 1)), "zero pressure");
            QVERIFY(!dark(img.pixel(x, f.yL - 1)) && !dark(img.pixel(x, f.yL + 2)));
            QVERIFY2(dark(img.pixel(x, yTop)) && dark(img.pixel(x, yTop + 1)), "full pressure");
            QVERIFY(!dark(img.pixel(x, yTop - 1)) && !dark(img.pixel(x, yTop + 2)));
        }
        // The zero-pressure line runs under the hot scales to the horizontal line's left end,
        // where the 600 C scale stands.
        QVERIFY(dark(img.pixel(f.hLeft, f.yL)) && dark(img.pixel(f.hLeft, f.yL + 1)));
        // The left end of the horizontal line must be dark both at zero pressure and halfway up,
        // where the 600 C scale stands.
        QVERIFY(dark(img.pixel(f.hLeft, (f.vTop + f.yL) / 2)));
        QVERIFY(dark(img.pixel(f.hLeft + 1, (f.vTop + f.yL) / 2)));
        // A background covers its whole area: nothing beneath it shows through.
        QCOMPARE(qAlpha(img.pixel(3, 3)), 255);
        // Opaque corners show the background is painted over its whole area.
        QCOMPARE(qAlpha(img.pixel(990, 660)), 255);
    }

    // Fans' curves over their frames: each sampled point of the model's characteristic at the
    // fan's speed lands on green pixels; the rest of the picture stays transparent.
    void fanCurves_data() {
        QTest::addColumn<int>("series");
        QTest::addColumn<int>("grafType");
        // Three series times two graph types gives six rows.
        for (int s = 0; s < 3; ++s)
            for (int g = 1; g <= 2; ++g)
                QTest::addRow("%s type %d", kSeriesTables[s], g) << s << g;
    }
    void fanCurves() {
        QFETCH(int, series);
        QFETCH(int, grafType);
        const Table& t = table(kSeriesTables[series]);
        int checkedRows = 0;
        // At most three fans are checked for each combination. checkedRows counts only pictures
        // that load.
        for (size_t r = 0; r < t.rows.size() && checkedRows < 3; ++r) {
            if (int(asDouble(t.at(r, "GrafType"))) != grafType)
                continue;
            const auto m = loadStored(asBytes(t.at(r, "Graf")));
            if (!m)
                continue; // the one damaged picture
            ++checkedRows;
            // Type 2 always uses frame C, otherwise the third series uses B and the rest A, as for
            // competitors.
            const Frame f = grafType == 2 ? kC : series == 2 ? kB : kA;
            const QImage img = m->render(QSize(998, 670));
            // Curve pictures must be transparent away from the curve, here at a corner and just
            // above the middle of the zero-pressure axis, so they can be laid over a background.
            QCOMPARE(qAlpha(img.pixel(3, 3)), 0);
            QCOMPARE(qAlpha(img.pixel(f.xL + 1 + f.wx / 2, f.yL - 2)), 0);
            const auto* w = m_model->findWheel(asText(t.at(r, "WheelType")).toStdString());
            const int rate = int(asDouble(t.at(r, "Rate")));
            int samples = 0;
            // Nine points of the model's characteristic at the fan's speed. Points beyond full
            // scale are dropped.
            for (const auto& pt : m_model->characteristic(*w, rate, 9)) {
                if (pt.flow > f.qFull || pt.pressure > f.pFull)
                    continue;
                const double x = f.xL + 1 + pt.flow * f.wx / f.qFull;
                const double y = f.yL + 1 - pt.pressure * f.hy / f.pFull;
                QVERIFY2(colourNear(img, x, y, kGreen),
                         qPrintable(asText(t.at(r, "Name")) + QStringLiteral(" at ") +
                                    QString::number(pt.flow)));
                ++samples;
            }
            // At least three points must lie on the chart, so the check cannot pass empty.
            QVERIFY(samples >= 3);
        }
        QVERIFY(checkedRows >= 1);
    }

    // Power charts stretched to 560 x 700: flow axis from column 66 to 544 (S), pressure axis
    // from row 657 (0 Pa) to 16 (3000 Pa), and the fan's curve on those scales.
    void powerCharts() {
        for (int s = 0; s < 3; ++s) {
            const Table& t = table(kSeriesTables[s]);
            // Every fourth fan: rows 0, 4, 8 and so on.
            for (size_t r = 0; r < t.rows.size(); r += 4) {
                const auto m = loadStored(asBytes(t.at(r, "Graf_Power")));
                const QString name = asText(t.at(r, "Name"));
                QVERIFY2(m, qPrintable(name));
                // Power charts span 2914 × 3638 logical units.
                QCOMPARE(m->info().right - m->info().left, 2914);
                QCOMPARE(m->info().bottom - m->info().top, 3638);
                // Stretched, not fitted, so both axes reach the fixed pixel columns and rows
                // below.
                const QImage img = m->render(QSize(560, 700), wmf::Fit::Stretch);
                // Dark at columns 66..68 and 544..546 in three rows, which places both vertical
                // axes.
                for (int y : {30, 333, 640})
                    for (int x : {66, 67, 68, 544, 545, 546})
                        QVERIFY2(dark(img.pixel(x, y)), qPrintable(name));
                // Dark at rows 16..18 and 657..659 in three columns, which places both horizontal
                // axes.
                for (int x : {80, 300, 530})
                    for (int y : {16, 17, 18, 657, 658, 659})
                        QVERIFY2(dark(img.pixel(x, y)), qPrintable(name));
                // The order number is r + 1, as checked in tablesAndOrderNumbers. A fan in no
                // scale range gets 0 and only its axes are checked.
                const int S = fullScale(s == 2, int(r + 1));
                if (!S)
                    continue;
                const auto* w = m_model->findWheel(asText(t.at(r, "WheelType")).toStdString());
                for (const auto& pt :
                     m_model->characteristic(*w, int(asDouble(t.at(r, "Rate"))), 7)) {
                    // 478 and 641 are the pixel spans 544 − 66 and 657 − 16. With S = 30 000, a
                    // point of 15 000 m3/h and 1500 Pa is sought at x = 67.5 + 239 = 306.5 and y =
                    // 658.5 − 320.5 = 338.
                    const double x = 66 + 1.5 + pt.flow * 478 / S;
                    const double y = 657 + 1.5 - pt.pressure * 641 / 3000;
                    QVERIFY2(colourNear(img, x, y, kGreen),
                             qPrintable(name + QStringLiteral(" at ") + QString::number(pt.flow)));
                }
            }
        }
    }

    // Every label inside a demo power chart lies clear of the curves, the motor's power line
    // and the other labels; the boxes the builder placed them by are where the player draws
    // their ink.
    void powerChartLabelsClearOfLines() {
        const auto charts =
            catalog::demoPowerCharts(*m_model, QStringLiteral(VDY_SOURCE_DIR "/catalog/data"));
        // Guards against a pass in which almost no chart was built.
        QVERIFY(charts.size() > 50);
        // A line touches a box when a point along it lies inside (steps of a tenth of a pixel).
        auto touches = [](const catalog::PlotLine& l, const QRectF& box) {
            // The box is grown by half the stroke width, so the edge of a thick line counts as
            // touching.
            const double m = l.widthPx / 2.0;
            const QRectF grown = box.adjusted(-m, -m, m, m);
            for (int i = 0; i + 1 < l.points.size(); ++i) {
                const QPointF a = l.points[i], b = l.points[i + 1];
                // Steps = 1 + floor(10 · length). A 2.35-pixel segment gets 24 steps, a sample
                // about every 0.1 pixel, including both ends.
                const int steps = 1 + int(QLineF(a, b).length() * 10);
                for (int k = 0; k <= steps; ++k)
                    if (grown.contains(a + (b - a) * (double(k) / steps)))
                        return true;
            }
            return false;
        };
        // Speed-label ink is matched within 12 per channel and only at alpha 200 or more.
        const QColor speedInk(90, 130, 20);
        bool sawTheStruckLabel = false;
        for (const catalog::PowerChart& pc : charts) {
            const catalog::PowerPlot plot = catalog::powerPlot(pc);
            QVERIFY2(plot.labels.size() >= 2, qPrintable(pc.title));
            for (size_t i = 0; i < plot.labels.size(); ++i) {
                const catalog::PlotLabel& label = plot.labels[i];
                const QString where = pc.title + QStringLiteral(": ") + label.text;
                // Each label lies wholly inside the plot area.
                QVERIFY2(plot.plot.contains(label.box), qPrintable(where));
                for (const catalog::PlotLine& line : plot.lines)
                    QVERIFY2(!touches(line, label.box), qPrintable(where));
                // Each label is compared only with earlier ones, so each pair is tested once.
                for (size_t j = 0; j < i; ++j)
                    QVERIFY2(!plot.labels[j].box.intersects(label.box),
                             qPrintable(where + QStringLiteral(" / ") + plot.labels[j].text));
                // This chart's speed label must appear among the labels checked.
                if (pc.title == QStringLiteral("ГЕНО-076-22/1450-П") &&
                    label.text == QStringLiteral("P, n = 1450 об/мин"))
                    sawTheStruckLabel = true;
            }
            // The speed labels' ink (a colour nothing else in the plot has) lies in their boxes.
            const QImage img = wmf::Metafile::parse(catalog::powerChart(pc))
                                   .render(QSize(560, 700), wmf::Fit::Stretch);
            // The plot is shrunk by 5 pixels on each side, so frame pixels at its edge are not
            // scanned.
            const QRect inside = plot.plot.adjusted(5, 5, -5, -5).toAlignedRect();
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    const QRgb c = img.pixel(x, y);
                    if (qAlpha(c) < 200 || std::abs(qRed(c) - speedInk.red()) > 12 ||
                        std::abs(qGreen(c) - speedInk.green()) > 12 ||
                        std::abs(qBlue(c) - speedInk.blue()) > 12)
                        continue;
                    bool boxed = false;
                    for (const catalog::PlotLabel& label : plot.labels)
                        boxed =
                            boxed || label.box.adjusted(-1, -1, 1, 1).contains(x + 0.5, y + 0.5);
                    QVERIFY2(boxed, qPrintable(QStringLiteral("%1: label ink at %2,%3 outside "
                                                              "every label's box")
                                                   .arg(pc.title)
                                                   .arg(x)
                                                   .arg(y)));
                }
        }
        QVERIFY(sawTheStruckLabel);
    }

    // A title in a demo picture reads as one word: the glyph after "/" follows it as closely
    // as the other glyphs follow each other. Measured on the stored picture as the power
    // window draws it, four times enlarged.
    void noGapAfterSlash() {
        const Table& t = table("VentDY_ZEV");
        // Drawn four times enlarged, so a one-pixel excess at normal size becomes four columns.
        constexpr int kScale = 4;
        // The first fan and the middle one are checked.
        for (size_t r : {size_t(0), t.rows.size() / 2}) {
            const QString name = asText(t.at(r, "Name"));
            QVERIFY(name.contains(QLatin1Char('/')));
            const auto m = loadStored(asBytes(t.at(r, "Graf_Power")));
            QVERIFY2(m, qPrintable(name));
            QImage img(560 * kScale, 700 * kScale, QImage::Format_ARGB32_Premultiplied);
            // A white background lets a grey value below 160 mark ink.
            img.fill(Qt::white);
            {
                QPainter p(&img);
                // The painter goes out of scope before the pixels are read, so drawing is
                // finished.
                m->play(p, QRectF(img.rect()), wmf::Fit::Stretch);
            }
            // The title is centred over the plot in the top rows, between "P, Па" and "N, кВт".
            const QRect crop(100 * kScale, 0, 360 * kScale, 16 * kScale);
            std::vector<bool> ink;
            for (int x = crop.left(); x <= crop.right(); ++x) {
                bool any = false;
                for (int y = crop.top(); y <= crop.bottom() && !any; ++y)
                    any = qGray(img.pixel(x, y)) < 160;
                ink.push_back(any);
            }
            // Runs of ink (glyphs) and the blank runs between them.
            std::vector<std::pair<int, int>> glyphs;
            for (int x = 0; x < int(ink.size()); ++x) {
                if (!ink[size_t(x)])
                    continue;
                // A new run starts when the previous one did not end at x − 1.
                if (glyphs.empty() || glyphs.back().second != x - 1)
                    glyphs.emplace_back(x, x);
                else
                    glyphs.back().second = x;
            }
            QVERIFY2(glyphs.size() >= 10, qPrintable(name));
            std::vector<int> gaps;
            for (size_t i = 1; i < glyphs.size(); ++i)
                gaps.push_back(glyphs[i].first - glyphs[i - 1].second - 1);
            // The slash is the glyph whose ink leans: its run is the one that covers the
            // slash's place in the title as laid out in the face.
            QFont f(QStringLiteral("Liberation Sans"));
            f.setPixelSize(12 * kScale);
            f.setBold(true);
            const QFontMetricsF fm(f);
            const double width = fm.horizontalAdvance(name);
            // The title is assumed centred on its ink. Its left edge is the ink's midpoint minus
            // half the laid-out width.
            const double left = (glyphs.front().first + glyphs.back().second) / 2.0 - width / 2;
            const double slashMid =
                left + fm.horizontalAdvance(name.left(name.indexOf(QLatin1Char('/')))) +
                fm.horizontalAdvance(QLatin1Char('/')) / 2;
            size_t slash = 0;
            // The run whose centre lies nearest the slash's estimated midpoint is taken as the
            // slash. Ties keep the earlier run.
            for (size_t i = 0; i < glyphs.size(); ++i)
                if (std::abs((glyphs[i].first + glyphs[i].second) / 2.0 - slashMid) <
                    std::abs((glyphs[slash].first + glyphs[slash].second) / 2.0 - slashMid))
                    slash = i;
            // The slash must not be the last run, so that a gap follows it.
            QVERIFY2(slash + 1 < glyphs.size(), qPrintable(name));
            std::vector<int> others = gaps;
            others.erase(others.begin() + long(slash));
            std::sort(others.begin(), others.end());
            // The median of the other gaps. The gap after the slash may exceed it by at most
            // kScale columns.
            const int typical = others[others.size() / 2];
            const int after = gaps[slash];
            QVERIFY2(after <= typical + kScale,
                     qPrintable(QStringLiteral("%1: %2 blank columns after \"/\", %3 between "
                                               "the other glyphs (at %4 x)")
                                    .arg(name)
                                    .arg(after)
                                    .arg(typical)
                                    .arg(kScale)));
        }
    }

    // Some pictures sit behind an object header as the database stores embedded objects; one
    // is damaged and must be refused.
    void storedPictureWrappers() {
        int wrapped = 0, damaged = 0, nearLimit = 0;
        const std::pair<const char*, std::vector<const char*>> fields[] = {
            {"VentDY_ZEV", {"Graf", "Graf_Power"}},
            {"VentDY_GENO", {"Graf", "Graf_Power"}},
            {"VentDY_TN", {"Graf", "Graf_Power"}},
            {"VentDY_Analog", {"Graf_1", "Graf_2"}},
            {"VentDY_Images", {"Image"}}};
        for (const auto& [name, names] : fields) {
            const Table& t = table(name);
            for (size_t r = 0; r < t.rows.size(); ++r)
                for (const char* field : names) {
                    const QByteArray b = asBytes(t.at(r, field));
                    // A picture starting with this prefix counts as wrapped.
                    if (b.startsWith(QByteArray("\x15\x1C", 2))) {
                        ++wrapped;
                        const int at = b.indexOf(QByteArray("\xD7\xCD\xC6\x9A", 4));
                        // In wrapped pictures the key lies after more than 64 bytes of header and
                        // within the 1019-byte limit loadStored applies.
                        QVERIFY(at > 64 && at <= 1019);
                        // At least one wrapped picture must have its key beyond byte 900, close to
                        // the limit.
                        nearLimit += at > 900;
                    }
                    if (!loadStored(b))
                        ++damaged;
                }
        }
        QVERIFY(wrapped >= 5);
        QVERIFY(nearLimit >= 1);
        // Exactly one stored picture in all these fields fails to load.
        QCOMPARE(damaged, 1);
        // The damaged one is refused for its checksum alone: with the right checksum it plays.
        QByteArray bad =
            asBytes(table("VentDY_TN").rows.back()[size_t(table("VentDY_TN").col("Graf"))]);
        const int at = bad.indexOf(QByteArray("\xD7\xCD\xC6\x9A", 4));
        QVERIFY(at >= 0 && !loadStored(bad));
        uint16_t sum = 0;
        // XORs the ten 16-bit little-endian words in the 20 bytes from the key. The result is
        // written back little-endian at bytes 20 and 21 after the key.
        for (int i = 0; i < 20; i += 2)
            sum ^= uint16_t(uint8_t(bad[at + i]) | (uint8_t(bad[at + i + 1]) << 8));
        bad[at + 20] = char(sum & 0xFF);
        bad[at + 21] = char(sum >> 8);
        QVERIFY(loadStored(bad));
    }

    // The builder refuses sources that do not fit the model or each other, naming the fault.
    void badSourcesAreRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        // Each row gives a source file, the text to find, its replacement, and a fragment the
        // error message must contain.
        QTest::newRow("field count") << "zev.txt"
                                     << "\n1 ; 41 ;"
                                     << "\n1 ; 41 ; 0 ;"
                                     << "fields, the header has";
        QTest::newRow("order numbers") << "zev.txt"
                                       << "\n2 ; 41 ;"
                                       << "\n7 ; 41 ;"
                                       << "№ must run";
        QTest::newRow("unknown wheel") << "geno.txt"
                                       << "; C0420 ;"
                                       << "; C0999 ;"
                                       << "no wheel type C0999";
        QTest::newRow("wheel of another series") << "tn.txt"
                                                 << "; T0290 ;"
                                                 << "; A0410 ;"
                                                 << "belongs to another series";
        QTest::newRow("speed not offered") << "zev.txt"
                                           << "; A0410 ; 1450 ;"
                                           << "; A0410 ; 960 ;"
                                           << "does not offer A0410 at 960";
        QTest::newRow("motor too small") << "zev.txt"
                                         << "; 2900 ; 2.2 ; M2.2-2 ;"
                                         << "; 2900 ; 1.5 ; M1.5-2 ;"
                                         << "at least 2.2 kW";
        QTest::newRow("drive type") << "zev.txt"
                                    << "; M2.2-2 ;"
                                    << "; M2.2-4 ;"
                                    << "DriveType should be M2.2-2";
        QTest::newRow("name too long")
            << "zev.txt"
            << "ГЕЛА-041-0,37/1450-01" << QString(51, QLatin1Char('x')) << "longer than 50";
        QTest::newRow("link to no fan") << "links.txt"
                                        << "; ГЕЛА-056-11/2900-01 ;"
                                        << "; ГЕЛА-999 ;"
                                        << "no fan ГЕЛА-999";
        QTest::newRow("link that cannot replace") << "links.txt"
                                                  << "; ГЕЛА-056-11/2900-01 ;"
                                                  << "; ГЕЛА-041-2,2/2900-01 ;"
                                                  << "does not meet the point";
        // An empty text to find means the file is deleted instead.
        QTest::newRow("missing file") << "analog.txt"
                                      << ""
                                      << ""
                                      << "cannot be read";
    }
    void badSourcesAreRefused() {
        QFETCH(QString, file);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString src = QStringLiteral(VDY_SOURCE_DIR "/catalog/data/");
        // Every source is copied to a temporary folder, so the edit never touches the source tree.
        for (const QString& f : QDir(src).entryList({QStringLiteral("*.txt")}))
            QVERIFY(QFile::copy(src + f, dir.filePath(f)));
        QFile f(dir.filePath(file));
        if (from.isEmpty()) {
            QVERIFY(f.remove());
        } else {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(f.readAll());
            f.close();
            const int at = text.indexOf(from);
            QVERIFY2(at >= 0, qPrintable(from));
            // Only the first occurrence is replaced.
            text.replace(at, from.size(), to);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text.toUtf8());
            f.close();
        }
        try {
            // buildTables must throw catalog::Error. Returning normally fails the test.
            catalog::buildTables(*m_model, dir.path());
            QFAIL("built from a faulty source");
        } catch (const catalog::Error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    void builtInPictures() {
        // init() is called before any of the picture paths is opened.
        catalog::pictures::init();
        for (const char* path :
             {catalog::pictures::kAeroBackground, catalog::pictures::kPowerSample,
              catalog::pictures::kAnalogBackground}) {
            QFile f(QString::fromLatin1(path));
            QVERIFY2(f.open(QIODevice::ReadOnly), path);
            const wmf::Metafile m = wmf::Metafile::parse(f.readAll(), wmf::Strictness::Strict);
            QCOMPARE(m.info().unitsPerInch, 1000);
        }
        QImage legend(QString::fromLatin1(catalog::pictures::kAnalogLegend));
        QCOMPARE(legend.size(), QSize(813, 52));
        // Either a 24-bit image or RGB32 is accepted.
        QCOMPARE(legend.depth() == 24 || legend.format() == QImage::Format_RGB32, true);
        QCOMPARE(legend.pixel(400, 2), qRgb(255, 255, 255));
        // The blue and green that competitorsAndLinks and fanCurves look for in drawn curves.
        QCOMPARE(legend.pixel(50, 13), qRgb(0, 124, 195));
        QCOMPARE(legend.pixel(50, 39), qRgb(132, 194, 37));
        // The aerodynamic window's built-in chart is frame A.
        QFile f(QString::fromLatin1(catalog::pictures::kAeroBackground));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QImage img = wmf::Metafile::parse(f.readAll()).render(QSize(998, 670));
        // kA's zero-flow axis at columns 251 and 252, its full-flow line at 902 (251 + 651), and
        // its full-pressure row at 90 (584 − 494).
        QVERIFY(dark(img.pixel(251, 300)) && dark(img.pixel(252, 300)));
        QVERIFY(dark(img.pixel(902, 300)) && dark(img.pixel(600, 90)));
    }

    void otherReadersReadIt() {
        const QString cli = kBin + QStringLiteral("/vdy-cli");
        // A missing vdy-cli only warns. A missing mdb-export skips the rest of the test.
        if (QFile::exists(cli)) {
            QProcess p;
            p.start(cli, {QStringLiteral("db-info"), kCatalogue, QStringLiteral("--password"),
                          setting("Database", "Password")});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 0);
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            QVERIFY(out.contains(QStringLiteral("password: matches")));
            // The output must name every table with the row count our reader found.
            for (const auto& [name, t] : m_tables)
                QVERIFY2(out.contains(QStringLiteral("table ") + name + QStringLiteral(" (") +
                                      QString::number(t.rows.size()) + QStringLiteral(" rows)")),
                         qPrintable(name));
        } else {
            qWarning("vdy-cli is not built; its reading is not checked");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
            QSKIP("mdb-export is not installed");
        QProcess p;
        p.start(QStringLiteral("mdb-export"), {kCatalogue, QStringLiteral("VentDY_Link")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // mdb-export prints a header line first, hence one line more than the link rows.
        QCOMPARE(lines.size(), int(table("VentDY_Link").rows.size()) + 1);
        QProcess q;
        q.start(QStringLiteral("mdb-export"), {kCatalogue, QStringLiteral("VentDY_Analog")});
        QVERIFY(q.waitForFinished(60000));
        QCOMPARE(q.exitCode(), 0);
        QVERIFY(
            QString::fromUtf8(q.readAllStandardOutput()).contains(QStringLiteral("Аэрокон-КРОВ")));
    }
};

QTEST_MAIN(TestCatalog)
#include "tst_catalog.moc"
