/*
 * Builds the catalogue's tables from UTF-8 text tables in the data folder and checks each row
 * against the fan model. readTextTable parses a semicolon-separated file with a header line, and
 * RowReader reads fields by name with range checks, failing with the file and line. buildTables
 * fills the series tables first and keeps what each row built. Then come the empty result table,
 * the competitor table from analog.txt, the link table, which needs both the built rows and the
 * competitors, and the named backgrounds. Pictures are metafiles from the chart functions; some
 * get an object header of varying length, and one has a byte altered.
 */
#include "catalog/catalogue.h"
#include "base/codepages.h"
#include "db/series.h"
#include "metafile/wmfwriter.h"
#include "zrv/fanmodel.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>

namespace catalog {
namespace {

// Limits on a source file: 4 MiB of text and 10000 data rows.
constexpr int kMaxSourceBytes = 4 << 20;
constexpr int kMaxRows = 10000;

[[noreturn]] void fail(const QString& msg) {
    throw Error(msg.toStdString());
}

// The line kept for each row is its 1-based file line, so a message points where an editor shows
// it.
QString where(const TextTable& t, size_t row) {
    return t.file + QLatin1Char(':') + QString::number(t.lines[row]);
}

// Reads the fields of one source row by name.
class RowReader {
public:
    RowReader(const TextTable& t, size_t row) : m_table(t), m_row(row) {}
    // A missing column fails naming only the file, since the header is at fault; an empty or
    // over-long value fails at the row's line. maxChars below 0 means no limit.
    QString text(const QString& name, int maxChars = -1, bool required = true) const {
        const int c = m_table.column(name);
        if (c < 0)
            fail(m_table.file + QStringLiteral(": no field ") + name);
        QString v = m_table.rows[m_row][c];
        if (required && v.isEmpty())
            fail(where(m_table, m_row) + QStringLiteral(": ") + name + QStringLiteral(" is empty"));
        if (maxChars >= 0 && v.size() > maxChars)
            fail(where(m_table, m_row) + QStringLiteral(": ") + name +
                 QStringLiteral(" is longer than ") + QString::number(maxChars) +
                 QStringLiteral(" characters"));
        return v;
    }
    // The value is parsed as 64-bit before the range test. So 99999999999 fails with the range
    // instead of wrapping to 32 bits, and an empty field fails as empty through text().
    int32_t integer(const QString& name, int64_t lo, int64_t hi) const {
        bool ok = false;
        const qlonglong v = text(name).toLongLong(&ok);
        if (!ok || v < lo || v > hi)
            fail(where(m_table, m_row) + QStringLiteral(": ") + name +
                 QStringLiteral(" is not a whole number in ") + QString::number(lo) +
                 QStringLiteral("..") + QString::number(hi));
        return int32_t(v);
    }
    double real(const QString& name) const {
        bool ok = false;
        const double v = text(name).toDouble(&ok);
        // Text such as "inf" or "nan" parses but is refused.
        if (!ok || !std::isfinite(v))
            fail(where(m_table, m_row) + QStringLiteral(": ") + name +
                 QStringLiteral(" is not a number"));
        return v;
    }
    QString at() const { return where(m_table, m_row); }

private:
    const TextTable& m_table;
    size_t m_row;
};

// Sizes are in bytes: a text column takes two per character, so Name of 50 characters is 100, and
// a type without a fixed size gets 0. An autonumber column is the one kind marked not nullable.
jet::Column col(const QString& name, jet::ColumnType type, int chars = 0, bool autoNumber = false) {
    jet::Column c;
    c.name = name;
    c.type = type;
    switch (type) {
    case jet::ColumnType::Text:
        c.size = chars * 2;
        break;
    case jet::ColumnType::Byte:
        c.size = 1;
        break;
    case jet::ColumnType::Int:
        c.size = 2;
        break;
    case jet::ColumnType::Long:
        c.size = 4;
        break;
    case jet::ColumnType::Double:
        c.size = 8;
        break;
    default:
        c.size = 0;
        break;
    }
    c.autoNumber = autoNumber;
    c.nullable = !autoNumber;
    return c;
}

using T = jet::ColumnType;

std::vector<jet::Column> catalogueColumns(const db::SeriesInfo& s) {
    // catalogueRow pushes its values in exactly this order, and the series' own fields follow in
    // both, so a column added here needs its value at the same place there.
    std::vector<jet::Column> c = {
        col(QStringLiteral("ID"), T::Long, 0, true),
        col(QStringLiteral("Num"), T::Long),
        col(QStringLiteral("Name"), T::Text, 50),
        col(QStringLiteral("Art"), T::Text, 20),
        col(QStringLiteral("Cost_400"), T::Long),
        col(QStringLiteral("Cost_600"), T::Long),
        col(QStringLiteral("WheelType"), T::Text, 5),
        col(QStringLiteral("DriveType"), T::Text, 10),
        col(QStringLiteral("Power"), T::Double),
        col(QStringLiteral("Rate"), T::Int),
        col(QStringLiteral("Qmin"), T::Int),
        col(QStringLiteral("Qmax"), T::Long),
        col(QStringLiteral("Pmin"), T::Int),
        col(QStringLiteral("Pmax"), T::Int),
        col(QStringLiteral("GrafType"), T::Byte),
        col(QStringLiteral("Graf"), T::Ole),
        col(QStringLiteral("Vol"), T::Double),
        col(QStringLiteral("Note"), T::Text, 150),
        col(QStringLiteral("№"), T::Long),
        col(QStringLiteral("Graf_Power"), T::Ole),
    };
    // The series' own fields: weight and dimensions, whole numbers or text.
    for (const db::FieldSchema& f : s.extraFields)
        c.push_back(f.kind == db::FieldKind::Text ? col(f.name, T::Text, f.width)
                                                  : col(f.name, T::Long));
    return c;
}

jet::Value orNull(const QString& s) {
    // An empty text is stored as no value rather than as an empty string.
    if (s.isEmpty())
        return jet::Null{};
    return s;
}

double maxPressure(const std::vector<fanmodel::CurvePoint>& pts) {
    double m = 0;
    for (const auto& p : pts)
        m = std::max(m, p.pressure);
    return m;
}

// Which stored pictures carry an object header, and how long it is: a spread of lengths up to
// near the end of the window a reader searches (1020 bytes).
int wrapPrefix(int order, int salt) {
    // Of the twelve values of order*7+salt, 0 gives a prefix of 180..479 bytes and 5 gives
    // 600..979; the others leave the picture bare. For example, order 6 with salt 6 gives 48 % 12
    // = 0, so 180 + 318 % 300 = 198.
    const int v = (order * 7 + salt) % 12;
    if (v == 0)
        return 180 + (order * 53) % 300;
    if (v == 5)
        return 600 + (order * 31) % 380;
    return 0;
}

// What a finished row leaves for the link check: its ID, name, wheel and speed. The wheel is held
// by the pointer findWheel returned.
struct Built {
    int id = 0;
    QString name;
    const fanmodel::WheelType* wheel = nullptr;
    int rate = 0;
};

} // namespace

int TextTable::column(const QString& name) const {
    // Linear search; -1 when the header lacks the name.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return i;
    return -1;
}

TextTable readTextTable(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(path + QStringLiteral(": cannot be read: ") + f.errorString());
    // The size is checked before readAll(), so an oversized regular file is not read at all.
    if (f.size() > kMaxSourceBytes)
        fail(path + QStringLiteral(": too large"));
    const QByteArray bytes = f.readAll();
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 turns invalid bytes into U+FFFD, so any replacement character is taken to mean the
    // file is not UTF-8; a literal U+FFFD in the text is refused too.
    if (text.contains(QChar::ReplacementCharacter))
        fail(path + QStringLiteral(": not UTF-8 text"));
    TextTable t;
    t.file = path;
    // Lines are split on \n with a trailing \r dropped, so both line endings read alike; i+1 is
    // the file line kept for messages.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blank lines and lines whose first non-space character is # are skipped and never become
        // the header.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        QStringList fields = line.split(QLatin1Char(';'));
        for (QString& s : fields)
            s = s.trimmed();
        // The first remaining line becomes the header. Duplicate names are refused, since column()
        // would only ever find the first.
        if (t.columns.isEmpty()) {
            t.columns = fields;
            if (QSet<QString>(fields.begin(), fields.end()).size() != fields.size())
                fail(path + QStringLiteral(": a field is named twice"));
            continue;
        }
        // Each data line must have exactly the header's number of fields; nothing escapes ';', so
        // a value cannot contain one.
        if (fields.size() != t.columns.size())
            fail(path + QLatin1Char(':') + QString::number(i + 1) + QStringLiteral(": ") +
                 QString::number(fields.size()) + QStringLiteral(" fields, the header has ") +
                 QString::number(t.columns.size()));
        // Checked before appending: kMaxRows rows are kept, and one more fails.
        if (t.rows.size() >= kMaxRows)
            fail(path + QStringLiteral(": too many rows"));
        t.rows.push_back(fields);
        t.lines.push_back(i + 1);
    }
    // A file of only comments and blank lines has no header and fails; a header with no rows is
    // accepted.
    if (t.columns.isEmpty())
        fail(path + QStringLiteral(": no header line"));
    return t;
}

std::vector<SpeedCurve> wheelCurves(const fanmodel::Model& model, const fanmodel::WheelType& wheel,
                                    int speed, double maxFlow, double maxPressure) {
    std::vector<SpeedCurve> out;
    // The row's speed is added if the wheel lacks it. Each speed gets 81 points of the model's
    // characteristic. The main curve is always kept; any other is dropped when its flow range or
    // highest pressure passes the given full scales.
    std::vector<int> speeds = wheel.speeds;
    if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end())
        speeds.push_back(speed);
    for (int n : speeds) {
        const auto pts = model.characteristic(wheel, n, 81);
        SpeedCurve c;
        c.speed = n;
        c.main = n == speed;
        for (const auto& p : pts) {
            c.flow.push_back(p.flow);
            c.pressure.push_back(p.pressure);
            c.power.push_back(p.shaftPower);
        }
        if (!c.main && (model.flowRange(wheel, n).second > maxFlow ||
                        ::catalog::maxPressure(pts) > maxPressure))
            continue;
        out.push_back(std::move(c));
    }
    // The stable sort puts the main curve first and keeps the others in the wheel's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const SpeedCurve& a, const SpeedCurve& b) { return a.main > b.main; });
    return out;
}

QByteArray wrapAsObject(const QByteArray& metafile, int prefix) {
    // The name is stored in code page 1251 and, like the class, ends with a zero byte, as the
    // header counts it.
    const QByteArray name = vdy::toCp1251(QStringLiteral("Рисунок")) + '\0';
    const QByteArray cls = QByteArrayLiteral("Picture.Metafile") + '\0';
    QByteArray h;
    // Values are written little-endian, 16 and 32 bits.
    auto put16 = [&](int v) {
        h.append(char(v & 0xFF));
        h.append(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](uint32_t v) {
        put16(int(v & 0xFFFF));
        put16(int(v >> 16));
    };
    // Object header: signature, its own length, kind, name and class with their offsets.
    h.append(char(0x15));
    h.append(char(0x1C));
    // The length counts the fixed 20 bytes of this header plus both strings; the name's offset is
    // 20 and the class follows the name.
    put16(20 + int(name.size() + cls.size()));
    put32(2);
    put16(int(name.size()));
    put16(int(cls.size()));
    put16(20);
    put16(20 + int(name.size()));
    put32(0xFFFFFFFFu);
    h.append(name);
    h.append(cls);
    // Embedded-object stream: version, format, class, topic, item, size of the native data.
    put32(0x0501);
    put32(2);
    put32(uint32_t(cls.size()));
    h.append(cls);
    put32(0);
    put32(0);
    // The padding brings the metafile's start to exactly `prefix` bytes: the bytes so far, the
    // size field and the 8-byte description are subtracted. A prefix smaller than the fixed part
    // gives no padding and a longer header.
    const int pad = std::max(0, prefix - int(h.size()) - 4 - 8);
    // The native size covers the 8-byte description, the padding and the metafile.
    put32(uint32_t(8 + pad + metafile.size()));
    // Picture description (mapping mode, extent in hundredths of a millimetre), then padding.
    put16(8);
    put16(17249);
    put16(11587);
    put16(0);
    h.append(QByteArray(pad, '\0'));
    return h + metafile;
}

QByteArray withWrongChecksum(QByteArray m) {
    // Flips the bits of the byte at offset 20 with 0x5A; a picture shorter than 22 bytes is
    // returned unchanged.
    if (m.size() >= 22)
        m[20] = char(m[20] ^ 0x5A);
    return m;
}

BuiltinPictures builtinPictures() {
    // Pictures made without any source file: two forms of the frame A background, a sample power
    // chart with fixed values and the analogue legend.
    BuiltinPictures b;
    b.aeroBackground = aeroBackground(kFrameA);
    PowerChart sample;
    sample.fullScale = 45000;
    sample.powerFull = 60;
    b.powerSample = powerChart(sample);
    b.analogBackground = aeroBackground(kFrameA, true);
    b.analogLegend = analogLegendBitmap();
    return b;
}

namespace {

// GrafType given by hand instead of the one the curve picks (optional file graftype.txt): a
// value for which the windows know no background. (table, name) -> GrafType.
using GrafTypes = std::map<std::pair<QString, QString>, int>;

GrafTypes readGrafTypesByHand(const QString& dataDir) {
    // Without graftype.txt there are no overrides. A present file needs Table, Name and GrafType
    // columns with GrafType in 0..255, and a later row for the same pair replaces an earlier one.
    GrafTypes out;
    const QString path = dataDir + QStringLiteral("/graftype.txt");
    if (!QFile::exists(path))
        return out;
    const TextTable g = readTextTable(path);
    for (size_t r = 0; r < g.rows.size(); ++r) {
        const RowReader in(g, r);
        out[{in.text(QStringLiteral("Table")), in.text(QStringLiteral("Name"))}] =
            in.integer(QStringLiteral("GrafType"), 0, 255);
    }
    return out;
}

// The wheel of a source row, offered by the model at the row's speed in this series.
const fanmodel::WheelType& checkedWheel(const fanmodel::Model& model, const db::SeriesInfo& s,
                                        const RowReader& in, const QString& wheelName, int rate) {
    // Three checks in turn, each failing at the row's line: the model knows the wheel, the wheel's
    // group is this series, and the row's speed is one the wheel offers.
    const fanmodel::WheelType* wheel = model.findWheel(wheelName.toStdString());
    if (!wheel)
        fail(in.at() + QStringLiteral(": the model has no wheel type ") + wheelName);
    if (QString::fromStdString(wheel->group) != s.name)
        fail(in.at() + QStringLiteral(": wheel type ") + wheelName +
             QStringLiteral(" belongs to another series"));
    if (std::find(wheel->speeds.begin(), wheel->speeds.end(), rate) == wheel->speeds.end())
        fail(in.at() + QStringLiteral(": the model does not offer ") + wheelName +
             QStringLiteral(" at ") + QString::number(rate) + QStringLiteral(" rpm"));
    return *wheel;
}

// The row's motor: a standard power at least what the model asks for, named as the model names
// it.
void checkMotor(const fanmodel::Model& model, const fanmodel::WheelType& wheel, const RowReader& in,
                double power, int rate, const QString& drive) {
    // The model's own motor choice with kMotorReserve sets the floor. Power must be one of the
    // model's standard powers and at least that floor, and DriveType must equal the model's
    // designation for that power and speed.
    const auto motor = model.catalogueMotor(wheel, rate, kMotorReserve);
    if (!motor)
        fail(in.at() + QStringLiteral(": the model has no motor for this wheel and speed"));
    const auto& powers = model.motorPowers();
    if (std::find(powers.begin(), powers.end(), power) == powers.end() || power < motor->power)
        fail(in.at() + QStringLiteral(": Power ") + QString::number(power) +
             QStringLiteral(" kW is not a standard motor of at least ") +
             QString::number(motor->power) + QStringLiteral(" kW"));
    const QString expected = QString::fromStdString(model.motorDesignation(power, rate));
    if (drive != expected)
        fail(in.at() + QStringLiteral(": DriveType should be ") + expected);
}

// The power chart's flow scale: the table's S, or for a number without one the smallest S of
// the table that holds the curve.
int powerScaleFor(const db::SeriesInfo& s, const RowReader& in, int order, double maxFlow) {
    // An order that has its own scale uses it. Otherwise orders 1..255 are tried, and the smallest
    // scale at least the curve's largest flow wins; with scales 20000 and 45000 and a curve
    // reaching 30000, that is 45000.
    std::optional<int> scale = powerFullScale(s.ownFrames, order);
    if (!scale) {
        for (int n = 1; n <= 255; ++n) {
            const auto cand = powerFullScale(s.ownFrames, n);
            if (cand && *cand >= maxFlow && (!scale || *cand < *scale))
                scale = cand;
        }
    }
    // A scale that exists still fails if the curve runs past it, and so does finding none.
    if (!scale || maxFlow > *scale)
        fail(in.at() + QStringLiteral(": the curve does not fit the power chart's flow scale"));
    return *scale;
}

// The complete power chart of a source row's fan.
PowerChart fanPowerChart(const fanmodel::Model& model, const db::SeriesInfo& s, const RowReader& in,
                         int order) {
    // Wheel and speed are read and checked here again, so demoPowerCharts can call this without
    // building a catalogue row.
    const QString wheelName = in.text(QStringLiteral("WheelType"), 5);
    const int rate = in.integer(QStringLiteral("Rate"), 1, 32767);
    const fanmodel::WheelType& wheel = checkedWheel(model, s, in, wheelName, rate);
    PowerChart pc;
    // The flow scale is fixed first; the curves are then cut to it and to the power frame's
    // pressure.
    pc.fullScale = powerScaleFor(s, in, order, model.flowRange(wheel, rate).second);
    pc.title = in.text(QStringLiteral("Name"), 50);
    pc.curves = wheelCurves(model, wheel, rate, pc.fullScale, kPowerFrame.pFull);
    pc.motorPower = in.real(QStringLiteral("Power"));
    return pc;
}

// One source row of a series, checked against the model, as a catalogue row with its pictures.
jet::Row catalogueRow(const fanmodel::Model& model, const db::SeriesInfo& s, const RowReader& in,
                      int row, int rowCount, const GrafTypes& grafTypes, Built& built) {
    const int order = in.integer(QStringLiteral("№"), 1, 255);
    // № must equal the row's 1-based position in the file, so rows cannot be skipped or reordered.
    if (order != row)
        fail(in.at() + QStringLiteral(": № must run 1, 2, 3 ... in file order"));
    const QString name = in.text(QStringLiteral("Name"), 50);
    const QString wheelName = in.text(QStringLiteral("WheelType"), 5);
    const int rate = in.integer(QStringLiteral("Rate"), 1, 32767);
    const fanmodel::WheelType& wheel = checkedWheel(model, s, in, wheelName, rate);
    const double power = in.real(QStringLiteral("Power"));
    const QString drive = in.text(QStringLiteral("DriveType"), 10);
    checkMotor(model, wheel, in, power, rate, drive);

    const auto range = model.flowRange(wheel, rate);
    const auto pts = model.characteristic(wheel, rate, 201);
    const double pMax = maxPressure(pts);
    // Pmin is the pressure of the characteristic's last point, or 0 when it has none.
    const double pMin = pts.empty() ? 0 : pts.back().pressure;
    const AeroFrame& small = s.ownFrames ? kFrameB : kFrameA;
    // The largest fans run past the large background's 100000 m3/h: their curves are cut at its
    // edge, as on a printed chart.
    int grafType = range.second <= small.qFull && pMax <= small.pFull ? 1 : 2;
    // An entry in graftype.txt for this table and name overrides the choice; any value other than
    // 1 then draws over the large frame C.
    if (const auto it = grafTypes.find({s.table, name}); it != grafTypes.end())
        grafType = it->second;
    const AeroFrame& frame = grafType == 1 ? small : kFrameC;

    const PowerChart pc = fanPowerChart(model, s, in, order);
    // Graf is the model's curves over the chosen frame in the catalogue colour; Graf_Power is the
    // power chart built just above.
    QByteArray graf = aeroCurves(frame, wheelCurves(model, wheel, rate, frame.qFull, frame.pFull),
                                 kCatalogueGreen);
    QByteArray grafPower = powerChart(pc);
    // One picture is damaged on purpose: a reader must refuse it without a word.
    if (s.ownFrames && order == rowCount)
        graf = withWrongChecksum(graf);
    // The row's two pictures take salts five apart, so a row may have one, both or neither
    // wrapped; the table name's length shifts the pattern between series.
    if (const int p = wrapPrefix(order, int(s.table.size())))
        graf = wrapAsObject(graf, p);
    if (const int p = wrapPrefix(order, int(s.table.size()) + 5))
        grafPower = wrapAsObject(grafPower, p);

    const int qmin = int(std::lround(range.first));
    jet::Row out;
    out.push_back(int32_t(row));
    out.push_back(in.integer(QStringLiteral("Num"), 0, 99999));
    out.push_back(name);
    out.push_back(orNull(in.text(QStringLiteral("Art"), 20, false)));
    out.push_back(in.integer(QStringLiteral("Cost_400"), 0, INT32_MAX));
    out.push_back(in.integer(QStringLiteral("Cost_600"), 0, INT32_MAX));
    out.push_back(wheelName);
    out.push_back(drive);
    out.push_back(power);
    out.push_back(int16_t(rate));
    // A stable range that starts beyond the field's 16 bits is left without a value.
    out.push_back(qmin <= 32767 ? jet::Value(int16_t(qmin)) : jet::Value(jet::Null{}));
    out.push_back(int32_t(std::lround(range.second)));
    out.push_back(int16_t(std::lround(pMin)));
    out.push_back(int16_t(std::lround(pMax)));
    out.push_back(uint8_t(grafType));
    out.push_back(graf);
    out.push_back(in.real(QStringLiteral("Vol")));
    out.push_back(orNull(in.text(QStringLiteral("Note"), 150, false)));
    out.push_back(int32_t(order));
    out.push_back(grafPower);
    for (const db::FieldSchema& f : s.extraFields)
        out.push_back(f.kind == db::FieldKind::Text ? orNull(in.text(f.name, f.width, false))
                                                    : jet::Value(in.integer(f.name, 0, INT32_MAX)));
    // built is set only once the whole row has passed, since every failed check throws before
    // this.
    built = Built{row, name, &wheel, rate};
    return out;
}

jet::TableData seriesTable(const fanmodel::Model& model, const db::SeriesInfo& s,
                           const QString& dataDir, const GrafTypes& grafTypes,
                           std::vector<Built>& built) {
    // Each series reads its own demo file, and row IDs start again at 1 in every series table.
    const TextTable src = readTextTable(dataDir + QLatin1Char('/') + s.demoFile);
    jet::TableData t;
    t.def.name = s.table;
    t.def.columns = catalogueColumns(s);
    QSet<QString> names;
    for (size_t r = 0; r < src.rows.size(); ++r) {
        const RowReader in(src, r);
        const QString name = in.text(QStringLiteral("Name"), 50);
        // Names must be unique within a series, because linkTable finds a fan by name in its
        // table.
        if (names.contains(name))
            fail(in.at() + QStringLiteral(": the name ") + name + QStringLiteral(" is used twice"));
        names.insert(name);
        Built b;
        t.rows.push_back(
            catalogueRow(model, s, in, int(r) + 1, int(src.rows.size()), grafTypes, b));
        built.push_back(b);
    }
    return t;
}

// The result table, empty.
jet::TableData calcTable() {
    jet::TableData t;
    t.def.name = QStringLiteral("VentDY_Calc");
    t.def.columns = {
        col(QStringLiteral("Id"), T::Long, 0, true), col(QStringLiteral("Num"), T::Text, 5),
        col(QStringLiteral("Name"), T::Text, 50),    col(QStringLiteral("Power"), T::Double),
        col(QStringLiteral("Rate"), T::Long),        col(QStringLiteral("Eficiency"), T::Double),
        col(QStringLiteral("Noise"), T::Long),       col(QStringLiteral("DriveType"), T::Text, 50),
        col(QStringLiteral("№"), T::Byte),           col(QStringLiteral("Reserv"), T::Byte)};
    return t;
}

// A competitor fan as the links check it: its best efficiency point.
struct Analog {
    int id;
    QString firm;
    fanmodel::WheelType wheel;
    int rate;
    fanmodel::Duty best;
};

// A competitor's wheel: a model curve at another diameter and one speed.
fanmodel::WheelType competitorWheel(const fanmodel::Model& model, const RowReader& in, int rate) {
    // Copies the first model wheel whose curve bears the given name, then takes the row's D
    // (100..3000, divided by 1000) as the diameter and the row's one speed.
    const QString curveName = in.text(QStringLiteral("Curve"));
    const fanmodel::WheelType* like = nullptr;
    for (const auto& w : model.wheels())
        if (QString::fromStdString(w.curve.name) == curveName) {
            like = &w;
            break;
        }
    if (!like)
        fail(in.at() + QStringLiteral(": the model has no curve ") + curveName);
    fanmodel::WheelType wheel = *like;
    // Assigned by count: GCC 12 warns falsely (-Wrestrict) on a short literal here.
    wheel.name.assign(1, 'X');
    wheel.diameter = in.integer(QStringLiteral("D"), 100, 3000) / 1000.0;
    wheel.speeds = {rate};
    return wheel;
}

jet::TableData analogTable(const fanmodel::Model& model, const TextTable& src,
                           std::vector<Analog>& analogs) {
    jet::TableData t;
    t.def.name = QStringLiteral("VentDY_Analog");
    t.def.columns = {
        col(QStringLiteral("ID"), T::Long, 0, true), col(QStringLiteral("Firm"), T::Text, 100),
        col(QStringLiteral("Order"), T::Long),       col(QStringLiteral("Type"), T::Text, 20),
        col(QStringLiteral("Name"), T::Text, 50),    col(QStringLiteral("Rasxod"), T::Long),
        col(QStringLiteral("Pressure"), T::Int),     col(QStringLiteral("Power"), T::Double),
        col(QStringLiteral("Graf_1"), T::Ole),       col(QStringLiteral("Graf_2"), T::Ole),
        col(QStringLiteral("Note"), T::Memo)};
    QSet<QString> names;
    for (size_t r = 0; r < src.rows.size(); ++r) {
        const RowReader in(src, r);
        // A row may leave its firm or its type empty (stored as no value).
        const QString firm = in.text(QStringLiteral("Firm"), 100, false);
        const QString name = in.text(QStringLiteral("Name"), 50);
        if (names.contains(name))
            fail(in.at() + QStringLiteral(": the name ") + name + QStringLiteral(" is used twice"));
        names.insert(name);
        const int rate = in.integer(QStringLiteral("Rate"), 100, 10000);
        const fanmodel::WheelType wheel = competitorWheel(model, in, rate);
        // The best point's flow is the curve's phiOpt times the wheel's area and tip speed, times
        // 3600; the model then gives the pressure and power at that flow.
        const double q = wheel.curve.phiOpt * wheel.area() * wheel.tipSpeed(rate) * 3600.0;
        const auto best = model.pointAt(wheel, rate, q);
        // A flow where the model has no point fails the row.
        if (!best)
            fail(in.at() + QStringLiteral(": no best efficiency point"));
        // Graf_1 lies over the small background of the firm's series, Graf_2 over the large.
        const db::SeriesInfo* series = db::seriesOfFirm(firm);
        // A firm with no series uses the small frame A.
        const bool third = series && series->ownFrames;
        const AeroFrame& f1 = third ? kFrameB : kFrameA;
        const auto curves1 = wheelCurves(model, wheel, rate, f1.qFull, f1.pFull);
        const auto curves2 = wheelCurves(model, wheel, rate, kFrameC.qFull, kFrameC.pFull);
        QByteArray g1 = aeroCurves(f1, curves1, kCompetitorBlue);
        QByteArray g2 = aeroCurves(kFrameC, curves2, kCompetitorBlue);
        // The large picture of every second row is wrapped, with a header 60 bytes longer each
        // row: row index 1 gets 310 and index 3 gets 430.
        if (r % 2 == 1)
            g2 = wrapAsObject(g2, 250 + int(r) * 60);
        jet::Row row;
        row.push_back(int32_t(r + 1));
        row.push_back(orNull(firm));
        row.push_back(in.integer(QStringLiteral("Order"), 0, INT32_MAX));
        row.push_back(orNull(in.text(QStringLiteral("Type"), 20, false)));
        row.push_back(name);
        row.push_back(int32_t(std::lround(q)));
        // Pressure is capped at 32767 before rounding so it fits the 16-bit column; power is
        // rounded to two decimals.
        row.push_back(int16_t(std::lround(std::min(best->pressure, 32767.0))));
        row.push_back(std::round(best->shaftPower * 100) / 100);
        row.push_back(g1);
        row.push_back(g2);
        row.push_back(orNull(in.text(QStringLiteral("Note"), -1, false)));
        t.rows.push_back(std::move(row));
        // analogs is filled in source order, so its index is the source row's index, which
        // linkTable relies on.
        analogs.push_back(Analog{int(r + 1), firm, wheel, rate,
                                 fanmodel::Duty{q, best->pressure, fanmodel::kStandardDensity}});
    }
    return t;
}

// Links, checked against the model: the catalogue fan meets the competitor's point.
jet::TableData linkTable(const fanmodel::Model& model, const QString& dataDir,
                         const TextTable& analogSource, const std::vector<Analog>& analogs,
                         const std::map<QString, std::vector<Built>>& bySeries) {
    // links.txt is required: readTextTable fails when it cannot be opened.
    const TextTable links = readTextTable(dataDir + QStringLiteral("/links.txt"));
    jet::TableData l;
    l.def.name = QStringLiteral("VentDY_Link");
    l.def.columns = {col(QStringLiteral("ID"), T::Long, 0, true),
                     col(QStringLiteral("ID_Analog"), T::Long),
                     col(QStringLiteral("ID_ZEV"), T::Long), col(QStringLiteral("Note"), T::Memo)};
    const int nameColumn = analogSource.column(QStringLiteral("Name"));
    for (size_t r = 0; r < links.rows.size(); ++r) {
        const RowReader in(links, r);
        const QString an = in.text(QStringLiteral("Analog"));
        const QString fan = in.text(QStringLiteral("Fan"));
        const Analog* a = nullptr;
        // Competitor names are unique, so at most one row matches, and its index picks the Analog.
        for (size_t i = 0; i < analogSource.rows.size(); ++i)
            if (analogSource.rows[i][nameColumn] == an)
                a = &analogs[i];
        if (!a)
            fail(in.at() + QStringLiteral(": no competitor fan ") + an);
        // The catalogue fan is looked for in the series table of the competitor's firm, by name.
        const db::SeriesInfo* series = db::seriesOfFirm(a->firm);
        if (!series)
            fail(in.at() + QStringLiteral(": the firm of ") + an +
                 QStringLiteral(" has no series"));
        const QString table = series->table;
        const Built* b = nullptr;
        if (const auto it = bySeries.find(table); it != bySeries.end())
            for (const Built& x : it->second)
                if (x.name == fan)
                    b = &x;
        if (!b)
            fail(in.at() + QStringLiteral(": no fan ") + fan + QStringLiteral(" in ") + table);
        // The link holds only when the catalogue fan, at its catalogue speed, has an operating
        // point at the competitor's best duty with at least that flow; the 1e-9 lets an equal flow
        // that differs by rounding pass.
        const auto op = model.operatingPoint(*b->wheel, b->rate, a->best);
        if (!op || op->flow < a->best.flow * (1 - 1e-9))
            fail(in.at() + QStringLiteral(": ") + fan +
                 QStringLiteral(" does not meet the point of ") + an);
        jet::Row row;
        row.push_back(int32_t(r + 1));
        row.push_back(int32_t(a->id));
        row.push_back(int32_t(b->id));
        row.push_back(orNull(in.text(QStringLiteral("Note"), -1, false)));
        l.rows.push_back(std::move(row));
    }
    return l;
}

// Named background charts.
jet::TableData imagesTable() {
    jet::TableData t;
    t.def.name = QStringLiteral("VentDY_Images");
    t.def.columns = {col(QStringLiteral("ID"), T::Long, 0, true),
                     col(QStringLiteral("Name"), T::Text, 50),
                     col(QStringLiteral("Image"), T::Ole)};
    // Each background is drawn anew; Graf_2 and Graf_32 get headers of 312 and 987 bytes, and the
    // others stay bare.
    const struct {
        const char* name;
        const AeroFrame* frame;
        int prefix;
    } images[] = {{"Graf_1", &kFrameA, 0},
                  {"Graf_2", &kFrameC, 312},
                  {"Graf_31", &kFrameB, 0},
                  {"Graf_32", &kFrameC, 987}};
    int id = 0;
    for (const auto& im : images) {
        QByteArray pic = aeroBackground(*im.frame);
        if (im.prefix)
            pic = wrapAsObject(pic, im.prefix);
        t.rows.push_back({int32_t(++id), QString::fromLatin1(im.name), pic});
    }
    return t;
}

} // namespace

std::vector<PowerChart> demoPowerCharts(const fanmodel::Model& model, const QString& dataDir) {
    // The same power charts the catalogue rows carry, in series order and file order, without the
    // checks of motor, name and №.
    std::vector<PowerChart> out;
    for (const db::SeriesInfo& s : db::seriesList()) {
        const TextTable src = readTextTable(dataDir + QLatin1Char('/') + s.demoFile);
        for (size_t r = 0; r < src.rows.size(); ++r)
            out.push_back(fanPowerChart(model, s, RowReader(src, r), int(r) + 1));
    }
    return out;
}

std::vector<jet::TableData> buildTables(const fanmodel::Model& model, const QString& dataDir) {
    std::vector<jet::TableData> out;
    std::map<QString, std::vector<Built>> bySeries; // table -> rows
    const GrafTypes grafTypes = readGrafTypesByHand(dataDir);
    // Series tables come first, so bySeries is complete before linkTable reads it;
    // bySeries[s.table] creates each series' list as it is filled.
    for (const db::SeriesInfo& s : db::seriesList())
        out.push_back(seriesTable(model, s, dataDir, grafTypes, bySeries[s.table]));
    out.push_back(calcTable());
    // The parsed analog.txt is kept after the competitor table is built, because linkTable finds a
    // competitor by its row in it.
    const TextTable analogSource = readTextTable(dataDir + QStringLiteral("/analog.txt"));
    std::vector<Analog> analogs;
    out.push_back(analogTable(model, analogSource, analogs));
    out.push_back(linkTable(model, dataDir, analogSource, analogs, bySeries));
    out.push_back(imagesTable());
    return out;
}

} // namespace catalog
