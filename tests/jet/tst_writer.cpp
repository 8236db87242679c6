// Files made by our writer must read back the same through every reader we have:
// mdb-export (libmdb), mdb-reader (node) and, once it exists, our own reader.
#include "jet/format.h"
#include "jet/reader.h"
#include "jet/writer.h"
#include "tests/support/jetcolumns.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace jet;

namespace {

using fixtures::column;
using fixtures::pattern;

// Appends whole copies of unit until the text reaches chars, then cuts it to exactly chars, so the
// last copy may be partial: repeatTo("abc", 31) builds 33 characters (eleven copies) and keeps 31.
// A chars of zero or less gives an empty string.
QString repeatTo(const QString& unit, int chars) {
    QString s;
    while (s.size() < chars)
        s += unit;
    return s.left(chars);
}

// 2024-03-05 06:07:08 and 1899-12-30 00:00:00 as OLE dates (whole seconds).
const double kDate1 = 45356.0 + (6 * 3600 + 7 * 60 + 8) / 86400.0;

// The catalogue-like table: every type, NULLs, empty values, limits, Cyrillic, and long
// values on each storage path (inline, one LVAL row, chained rows).
TableData mixedTable() {
    // Each value is chosen to hit a limit of its type or a storage path, so every reader test
    // below fails on this table first when an encoding is off.
    TableData t;
    t.def.name = QStringLiteral("Смесь");
    // The first column is the one auto-numbered column here: rows pass Null to let the writer
    // number them, or an explicit int32 to set the number.
    t.def.columns = {column("ID", ColumnType::Long, 0, false, true),
                     column("Name", ColumnType::Text, 100),
                     column(QStringLiteral("№"), ColumnType::Long),
                     column(QStringLiteral("Примечание"), ColumnType::Memo),
                     column("Graf", ColumnType::Ole),
                     column("B", ColumnType::Byte),
                     column("I", ColumnType::Int),
                     column("L", ColumnType::Long),
                     column("F", ColumnType::Float),
                     column("D", ColumnType::Double),
                     column("T", ColumnType::DateTime),
                     column("Y", ColumnType::Bool, 0, false),
                     column("Bin", ColumnType::Binary, 16)};
    // Takes the values in column order so each row below reads like the column list. y is a plain
    // bool because the Bool column is not given Null in any row.
    auto row = [](const Value& id, const Value& name, const Value& no, const Value& memo,
                  const Value& ole, const Value& b, const Value& i, const Value& l, const Value& f,
                  const Value& d, const Value& dt, bool y, const Value& bin) {
        return Row{id, name, no, memo, ole, b, i, l, f, d, dt, y, bin};
    };
    // One Null is reused for every missing value. Row three is Null in every column except the
    // Bool, which gets false.
    const Null n;
    // expectedOf gives the Null IDs 1 to 7 for the first seven rows. The eighth row sets 100, so
    // the ninth row gets 101 rather than 9.
    t.rows = {
        row(n, QStringLiteral("ГЕЛА-100"), int32_t(1), QStringLiteral("короткий"), pattern(40, 1),
            uint8_t(0), int16_t(-32768), std::numeric_limits<int32_t>::min(), 1.5f, 0.1,
            DateTime{kDate1}, true, pattern(16, 2)),
        row(n, QString(), int32_t(2), QString(), QByteArray(), uint8_t(255), int16_t(32767),
            std::numeric_limits<int32_t>::max(), -2.25f, -1e300, DateTime{0}, false, QByteArray()),
        row(n, n, n, n, n, n, n, n, n, n, n, false, n),
        // Inline limits: 64 bytes of OLE stay in the row; a memo of 31 ASCII chars
        // compresses to 33 bytes.
        row(n, QStringLiteral("ТН-30-45 abc"), int32_t(4), repeatTo("abc", 31), pattern(64, 3),
            uint8_t(7), int16_t(7), int32_t(7), 0.0f, 2.5, DateTime{1.75}, true, pattern(1, 4)),
        // One LVAL row: 65 bytes (first size past inline), 4000 bytes of Cyrillic memo.
        row(n, QStringLiteral("Ѐ с нулевым младшим байтом"), int32_t(5),
            repeatTo(QStringLiteral("Вентилятор дымоудаления "), 2000), pattern(65, 5), uint8_t(1),
            int16_t(-1), int32_t(-1), 3.0e38f, 1.0 / 3.0, DateTime{kDate1 + 1}, false, n),
        // The largest single LVAL row (4076 bytes) and the smallest chain (4077 bytes).
        row(n, QString(QChar(0xFEFF)) + QStringLiteral("abc"), int32_t(6),
            repeatTo(QStringLiteral("Ж"), 2038), pattern(4077, 6), uint8_t(2), int16_t(2),
            int32_t(2), -0.0f, 123456789.125, DateTime{kDate1}, true, n),
        // Chains over many pages: 30000 chars (uncompressed, past the 1024 limit) and 50 KB.
        row(n, QStringLiteral("Mixed ГЕЛА and Latin"), int32_t(7),
            repeatTo(QStringLiteral("Строка\nline № "), 30000), pattern(50000, 7), uint8_t(3),
            int16_t(3), int32_t(3), 1.0f, 6.02214076e23, DateTime{kDate1}, false, pattern(16, 8)),
        // An explicit auto number; the next Null continues after it. Compressible memo.
        row(int32_t(100), QStringLiteral("explicit id"), int32_t(8),
            repeatTo(QStringLiteral("plain ascii "), 1000), pattern(4076, 9), uint8_t(4),
            int16_t(4), int32_t(4), 2.0f, -0.5, DateTime{kDate1}, true, n),
        row(n, repeatTo(QStringLiteral("Я"), 50), int32_t(9), repeatTo("x", 1025), n, uint8_t(5),
            int16_t(5), int32_t(5), 4.0f, 1e-300, DateTime{kDate1}, false, n),
    };
    // The table's name and several column names are Cyrillic or contain "№", so names are checked
    // along with the data.
    return t;
}

// More columns than one definition page holds.
TableData wideTable() {
    // The columns cycle Long, Text of width 20 and Double, named with a zero-padded index: column
    // 7 is "Поле_007".
    TableData t;
    t.def.name = QStringLiteral("Wide");
    // There are 150 columns. The only multi-page definition that fixtureCoversStoragePaths counts
    // comes from this table.
    for (int i = 0; i < 150; ++i) {
        const QString name = QStringLiteral("Поле_%1").arg(i, 3, 10, QLatin1Char('0'));
        const ColumnType type = i % 3 == 0   ? ColumnType::Long
                                : i % 3 == 1 ? ColumnType::Text
                                             : ColumnType::Double;
        t.def.columns.push_back(column(name, type, type == ColumnType::Text ? 20 : 0));
    }
    for (int r = 0; r < 3; ++r) {
        Row row;
        for (int i = 0; i < 150; ++i) {
            // (i + r) % 7 moves the Null cells by one column in each row. Row 0 has Nulls at
            // columns 0, 7, 14 and so on; row 1 has them at 6, 13, 20.
            if ((i + r) % 7 == 0)
                row.push_back(Null{});
            else if (i % 3 == 0)
                row.push_back(int32_t(r * 1000 + i));
            else if (i % 3 == 1)
                row.push_back(QStringLiteral("т%1-%2").arg(r).arg(i));
            else
                row.push_back(r + i / 8.0);
        }
        t.rows.push_back(row);
    }
    return t;
}

// One row per page and more than 512 pages: needs a usage map of the second kind.
TableData bigTable() {
    // The first column is an auto number that each row leaves Null. The seven text columns of
    // width 510 each get 255 characters per row.
    TableData t;
    t.def.name = QStringLiteral("Big");
    t.def.columns.push_back(column("N", ColumnType::Long, 0, false, true));
    for (int i = 1; i <= 7; ++i)
        t.def.columns.push_back(column(QStringLiteral("T%1").arg(i), ColumnType::Text, 510));
    const QString letters = QStringLiteral("АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЭЮЯ");
    // There are 600 rows. The test expects exactly one usage map of the second kind, and it comes
    // from this table.
    for (int r = 0; r < 600; ++r) {
        Row row{Null{}};
        for (int i = 1; i <= 7; ++i)
            row.push_back(
                repeatTo(letters.mid((r + i) % letters.size(), 3) + QString::number(r), 255));
        t.rows.push_back(row);
    }
    return t;
}

// No variable columns at all: rows end after the fixed data and the null mask.
TableData fixedTable() {
    // Every column has a fixed size. The second row is Null everywhere except the Bool, which is
    // given false instead.
    TableData t;
    t.def.name = QStringLiteral("Fixed");
    t.def.columns = {column("A", ColumnType::Long),   column("Y", ColumnType::Bool, 0, false),
                     column("D", ColumnType::Double), column("S", ColumnType::Int),
                     column("M", ColumnType::Money),  column("G", ColumnType::Guid)};
    // Money is scaled by 10000, so canon prints 123456789 as "12345.6789" and -50000 as "-5.0000".
    t.rows = {{int32_t(1), true, 0.25, int16_t(-5), Money{123456789},
               Guid{QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")}},
              {Null{}, false, Null{}, Null{}, Null{}, Null{}},
              {int32_t(-7), true, -8.5, int16_t(300), Money{-50000},
               Guid{QStringLiteral("{00000000-0000-0000-0000-000000000001}")}}};
    return t;
}

// This table has a definition and no rows. Every reader must report zero rows and, for mdb-export,
// still print the header.
TableData emptyTable() {
    TableData t;
    t.def.name = QStringLiteral("Empty");
    t.def.columns = {column("Only", ColumnType::Text, 10)};
    return t;
}

// The order matters: the table-listing tests compare each reader's table names against this
// sequence as a list.
std::vector<TableData> fixtureTables() {
    return {mixedTable(), wideTable(), bigTable(), fixedTable(), emptyTable()};
}

// Converts an OLE day count to ISO text in UTC with whole seconds. It chops the trailing "Z" that
// Qt adds for UTC, which matches the -T format given to mdb-export.
QString isoOf(double days) {
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // OLE dates before 1899-12-30 count the day backwards and the time forwards.
    const double whole = std::trunc(days);
    // The fraction is taken as an absolute value, so -1.25 becomes -1 day plus 6 hours (-86400000
    // + 21600000 ms). A signed fraction would give minus 6 hours.
    const double frac = std::fabs(days - whole);
    // The time is rounded to the millisecond, so a fraction that is a hair off a whole second
    // still lands on it. For example, 1.75 is 1 day plus 64800000 ms, which is 18:00:00 on the
    // following day.
    const qint64 ms = qint64(whole) * 86400000 + qint64(std::llround(frac * 86400000.0));
    return epoch.addMSecs(ms).toString(Qt::ISODate).chopped(1);
}

// One canonical text per value, shared by every reader's output.
QString canon(const Value& v, ColumnType type) {
    // Maps each Value alternative to text. Comparing text means the writer's values, the readers'
    // outputs and the fixtures can all be matched with plain string equality.
    return std::visit(
        [&](const auto& x) -> QString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>)
                return QStringLiteral("NULL");
            else if constexpr (std::is_same_v<T, bool>)
                return x ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
                               std::is_same_v<T, int32_t>)
                return QString::number(x);
            else if constexpr (std::is_same_v<T, float>)
                return QString::number(double(x), 'g', 9);
            else if constexpr (std::is_same_v<T, double>)
                return type == ColumnType::Float ? QString::number(double(float(x)), 'g', 9)
                                                 : QString::number(x, 'g', 17);
            else if constexpr (std::is_same_v<T, DateTime>)
                return isoOf(x.days);
            else if constexpr (std::is_same_v<T, QString>)
                return x;
            else if constexpr (std::is_same_v<T, QByteArray>)
                return QStringLiteral("hex:") + QString::fromLatin1(x.toHex());
            else if constexpr (std::is_same_v<T, Money>)
                return QStringLiteral("%1%2.%3")
                    .arg(x.scaled < 0 ? QStringLiteral("-") : QString())
                    .arg(std::abs(x.scaled) / 10000)
                    .arg(std::abs(x.scaled) % 10000, 4, 10, QLatin1Char('0'));
            else if constexpr (std::is_same_v<T, Guid>)
                return x.text.toUpper();
            else
                return QStringLiteral("?");
        },
        v);
}

using Table = std::vector<QStringList>;

// Builds the canonical rows a reader should return. It fills in auto numbers the way the test
// expects the writer to assign them.
Table expectedOf(const TableData& t) {
    Table out;
    // Auto numbers start at 1. A Null takes the next number. An explicit value raises the counter
    // to value + 1 only if that is higher, so an explicit 100 makes the next Null 101.
    int32_t next = 1;
    for (const Row& r : t.rows) {
        QStringList line;
        for (size_t i = 0; i < r.size(); ++i) {
            Value v = r[i];
            if (t.def.columns[i].autoNumber) {
                if (std::holds_alternative<Null>(v))
                    v = next++;
                else
                    next = std::max(next, std::get<int32_t>(v) + 1);
            }
            line << canon(v, t.def.columns[i].type);
        }
        out.push_back(line);
    }
    return out;
}

// Returns an empty string when the program is not on PATH. Tests use that to skip rather than
// fail.
QString tool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

QString oracleDir() {
    // VDY_SOURCE_DIR is a string literal from the build, joined at compile time into the oracle
    // directory path.
    return QStringLiteral(VDY_SOURCE_DIR "/tests/oracle");
}

bool haveNodeOracle() {
    // Both node and the installed mdb-reader package are needed, since dump.js loads it from
    // tests/oracle/node_modules.
    return !tool("node").isEmpty() &&
           QFileInfo::exists(oracleDir() + QStringLiteral("/node_modules/mdb-reader"));
}

// status stays -1 when the program did not start or did not exit normally, so a crash never looks
// like exit code 0.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Run r;
    // Gives the program 10 seconds to start. On failure it returns status -1 with empty output.
    if (!p.waitForStarted(10000))
        return r;
    // Closes stdin so a child that reads from it sees end of input instead of waiting.
    p.closeWriteChannel();
    p.waitForFinished(300000);
    // The exit code is only meaningful after a normal exit. A crash or kill is reported as -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// mdb-export with separators that no fixture text holds and a visible NULL.
Table viaMdbExport(const QString& file, const QString& table, QStringList* header) {
    // Fields are separated by 0x1f, records by 0x1e, and NULL is printed as 0x1d. Binary is
    // printed as hex and dates use the same format as isoOf, with no quoting. The first record is
    // the header.
    const Run r =
        run(tool("mdb-export"),
            {"-Q", "-d", QStringLiteral("\x1f"), "-R", QStringLiteral("\x1e"), "-0",
             QStringLiteral("\x1d"), "-b", "hex", "-T", "%Y-%m-%dT%H:%M:%S", "-B", file, table});
    // Throws rather than using QCOMPARE, so the error text from mdb-export reaches the test log.
    if (r.status != 0)
        throw std::runtime_error("mdb-export failed: " + r.err.toStdString());
    QStringList records = QString::fromUtf8(r.out).split(QChar(0x1e));
    // The output ends with a record separator, which leaves an empty last piece after split. It is
    // dropped so it is not counted as a row.
    if (!records.isEmpty() && records.last().isEmpty())
        records.removeLast();
    Table out;
    for (int k = 0; k < records.size(); ++k) {
        const QStringList fields = records[k].split(QChar(0x1f));
        if (k == 0) {
            *header = fields;
            continue;
        }
        out.push_back(fields);
    }
    return out;
}

// libmdb reports an empty text, memo or binary value as NULL (an empty OLE value stays
// empty), so those cannot be told apart through mdb-export.
Table emptyAsNullForLibmdb(const TableData& td, Table t) {
    for (QStringList& line : t)
        for (int i = 0; i < line.size(); ++i)
            if (td.def.columns[size_t(i)].type != ColumnType::Ole &&
                (line[i].isEmpty() || line[i] == QLatin1String("hex:")))
                line[i] = QStringLiteral("NULL");
    return t;
}

// mdb-reader decodes UCS-2 with a decoder that drops a leading byte-order mark.
Table withoutLeadingBom(Table t) {
    for (QStringList& line : t)
        for (QString& s : line)
            if (s.startsWith(QChar(0xFEFF)))
                s.remove(0, 1);
    return t;
}

// What mdb-export prints for a value, as the canonical text.
Table mdbExportCanon(const TableData& t, const Table& printed) {
    Table out;
    for (const QStringList& line : printed) {
        QStringList c;
        for (int i = 0; i < line.size(); ++i) {
            const QString& s = line[i];
            const ColumnType type =
                i < int(t.def.columns.size()) ? t.def.columns[size_t(i)].type : ColumnType::Text;
            if (s == QChar(0x1d)) {
                c << QStringLiteral("NULL");
                continue;
            }
            switch (type) {
            case ColumnType::Bool:
                // Any text other than "TRUE" counts as false, so a Bool never prints as NULL here
                // unless it is the 0x1d marker.
                c << (s == QLatin1String("TRUE") ? QStringLiteral("true")
                                                 : QStringLiteral("false"));
                break;
            case ColumnType::Float:
                // Parsing the printed number and reprinting it with canon's precision removes
                // formatting differences between the two outputs.
                c << QString::number(double(s.toFloat()), 'g', 9);
                break;
            case ColumnType::Double:
                c << QString::number(s.toDouble(), 'g', 17);
                break;
            case ColumnType::Ole:
            case ColumnType::Binary:
                // Lower-cased so it matches QByteArray::toHex, which canon uses for the expected
                // bytes.
                c << QStringLiteral("hex:") + s.toLower();
                break;
            case ColumnType::Guid: {
                // Printed as the hex of its text in binary mode hex, and libmdb leaves out
                // the dash before the last group.
                QString g = QString::fromLatin1(QByteArray::fromHex(s.toLatin1())).toUpper();
                g.remove(QLatin1Char('-')).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
                c << QStringLiteral("{%1-%2-%3-%4-%5}")
                         .arg(g.mid(0, 8), g.mid(8, 4), g.mid(12, 4), g.mid(16, 4), g.mid(20));
                break;
            }
            default:
                c << s;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Runs tests/oracle/dump.js and returns its JSON. An empty table name asks for the file as a whole
// (tables and password) instead of one table. A null password is not passed at all.
QJsonObject viaMdbReader(const QString& file, const QString& table, const QString& password,
                         QByteArray* error = nullptr) {
    QStringList args{oracleDir() + QStringLiteral("/dump.js"), file};
    if (!table.isEmpty())
        args << table;
    if (!password.isNull())
        args << QStringLiteral("--password") << password;
    const Run r = run(tool("node"), args);
    if (error)
        *error = r.err;
    // Returns an empty object on failure. Callers test isEmpty and show the stderr text from
    // error.
    if (r.status != 0)
        return {};
    return QJsonDocument::fromJson(r.out).object();
}

// Turns dump.js's JSON cells into canon's form. The order of checks matters: a GUID comes as a
// string without braces, so it must be caught before the generic string case.
Table mdbReaderCanon(const TableData& t, const QJsonArray& rows) {
    Table out;
    for (const QJsonValue rv : rows) {
        QStringList c;
        const QJsonArray a = rv.toArray();
        for (int i = 0; i < a.size(); ++i) {
            const QJsonValue v = a[i];
            const ColumnType type = t.def.columns[size_t(i)].type;
            if (v.isNull())
                c << QStringLiteral("NULL");
            else if (v.isBool())
                c << (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            else if (type == ColumnType::Guid)
                c << QLatin1Char('{') + v.toString().toUpper() + QLatin1Char('}');
            else if (v.isString())
                c << v.toString();
            else if (v.isObject() && v.toObject().contains(QLatin1String("hex")))
                c << QStringLiteral("hex:") + v.toObject().value(QLatin1String("hex")).toString();
            else if (v.isObject())
                c << v.toObject().value(QLatin1String("date")).toString().chopped(5);
            else if (type == ColumnType::Float)
                c << QString::number(v.toDouble(), 'g', 9);
            else if (type == ColumnType::Double)
                c << QString::number(v.toDouble(), 'g', 17);
            else
                c << QString::number(qint64(v.toDouble()));
        }
        out.push_back(c);
    }
    return out;
}

// QCOMPARE and QFAIL return only from this helper, so the calling test goes on after a mismatch.
// Only the first differing cell is reported, with both values cut to 80 characters.
void compareTables(const Table& got, const Table& want) {
    QCOMPARE(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
        QCOMPARE(got[r].size(), want[r].size());
        for (int c = 0; c < want[r].size(); ++c) {
            if (got[r][c] != want[r][c]) {
                const QString msg = QStringLiteral("row %1 column %2: got \"%3\", want \"%4\"")
                                        .arg(r)
                                        .arg(c)
                                        .arg(got[r][c].left(80), want[r][c].left(80));
                QFAIL(qPrintable(msg));
            }
        }
    }
}

// Holds a reference to the file bytes, which must outlive the view. page(n) does no bounds check,
// so n must be below size / kPageSize.
struct PageView {
    const QByteArray& bytes;
    const uint8_t* page(uint32_t n) const {
        return reinterpret_cast<const uint8_t*>(bytes.constData()) +
               qsizetype(n) * format::kPageSize;
    }
};

} // namespace

// initTestCase writes all fixture tables into one file. Every test then reads that shared file,
// either through m_file on disk or m_bytes in memory.
class TestJetWriter : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_bytes;
    std::vector<TableData> m_tables;

    // qFatal ends the whole test run on an unknown name, which only a typo in the _data rows could
    // cause.
    const TableData& fixture(const QString& name) const {
        for (const TableData& t : m_tables)
            if (t.def.name == name)
                return t;
        qFatal("no fixture table");
    }

private slots:
    // Fixes the creation date so the file bytes do not depend on the clock.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_tables = fixtureTables();
        Writer w;
        w.setCreationDate(kDate1);
        for (const TableData& t : m_tables)
            w.addTable(t);
        m_file = m_dir.filePath(QStringLiteral("fixture.mdb"));
        w.save(m_file);
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_bytes = f.readAll();
    }

    // The fixture really takes the paths it is meant to test.
    void fixtureCoversStoragePaths() {
        QCOMPARE(m_bytes.size() % format::kPageSize, 0);
        const PageView v{m_bytes};
        const int pages = int(m_bytes.size() / format::kPageSize);
        int multiPageTdefs = 0, typeOneMaps = 0, lvalPages = 0;
        // Pages 0 to 2 are skipped. The counts below assume only table data comes after them.
        for (int p = 3; p < pages; ++p) {
            const uint8_t* pg = v.page(uint32_t(p));
            if (pg[0] == format::kPageData && std::memcmp(pg + 4, "LVAL", 4) == 0)
                ++lvalPages;
            if (pg[0] != format::kPageTdef || pg[40] != 0x4E)
                continue;
            // A nonzero 32-bit value at offset 4 of a definition page counts it as spanning more
            // than one page.
            if (format::le32(pg + 4) != 0)
                ++multiPageTdefs;
            // The 32-bit reference holds a page number in its upper 24 bits and a row index in its
            // low 8. For example, 0x00000501 means page 5, row 1, whose offset entry sits at byte
            // 16. The entry's low 13 bits give the row start.
            const uint32_t map = format::le32(pg + 55);
            const uint8_t* holder = v.page(map >> 8);
            const int start = format::le16(holder + 14 + 2 * size_t(map & 0xFF)) & 0x1FFF;
            if (holder[start] == 1)
                ++typeOneMaps;
        }
        QCOMPARE(multiPageTdefs, 1); // Wide
        QCOMPARE(typeOneMaps, 1);    // Big
        QVERIFY(lvalPages > 10);

        // Where each boundary-sized OLE value of the mixed table landed.
        const auto placement = [&](const QByteArray& value) -> QString {
            // Finds the first copy of the value's bytes in the file. A value stored in pieces on
            // several pages has no unbroken copy, so it reports "split".
            const qsizetype at = m_bytes.indexOf(value);
            if (at < 0)
                return QStringLiteral("split");
            const uint8_t* pg = v.page(uint32_t(at / format::kPageSize));
            return std::memcmp(pg + 4, "LVAL", 4) == 0 ? QStringLiteral("lval")
                                                       : QStringLiteral("row");
        };
        // 64 bytes stay in the row, 65 and 4076 bytes go to one LVAL row, and 4077 bytes are
        // chained. These match the sizes the mixed table comments give.
        QCOMPARE(placement(pattern(64, 3)), QStringLiteral("row"));
        QCOMPARE(placement(pattern(65, 5)), QStringLiteral("lval"));
        QCOMPARE(placement(pattern(4076, 9)), QStringLiteral("lval"));
        QCOMPARE(placement(pattern(4077, 6)), QStringLiteral("split"));
    }

    // -1 prints one table name per line, in the order compared against m_tables.
    void mdbToolsListsTables() {
        if (tool("mdb-tables").isEmpty())
            QSKIP("mdb-tables is not installed (Debian package mdbtools)");
        const Run r = run(tool("mdb-tables"), {"-1", m_file});
        QCOMPARE(r.status, 0);
        QStringList names = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList want;
        for (const TableData& t : m_tables)
            want << t.def.name;
        QCOMPARE(names, want);
        const Run schema = run(tool("mdb-schema"), {m_file});
        QCOMPARE(schema.status, 0);
        // A bracketed "№" in the schema shows the non-ASCII column name survived the round trip.
        QVERIFY(QString::fromUtf8(schema.out).contains(QStringLiteral("[№]")));
    }

    void mdbExportReadsTable_data() {
        QTest::addColumn<QString>("table");
        // Uses a fresh fixtureTables() because _data runs before the table's test function, and
        // only the names are needed.
        for (const TableData& t : fixtureTables())
            QTest::newRow(qPrintable(t.def.name)) << t.def.name;
    }
    void mdbExportReadsTable() {
        if (tool("mdb-export").isEmpty())
            QSKIP("mdb-export is not installed (Debian package mdbtools)");
        QFETCH(QString, table);
        const TableData& t = fixture(table);
        QStringList header;
        const Table printed = viaMdbExport(m_file, table, &header);
        QStringList names;
        for (const Column& c : t.def.columns)
            names << c.name;
        QCOMPARE(header, names);
        // Checks both the header names and every cell. Empty values are mapped to NULL on the
        // expected side to match what libmdb prints.
        compareTables(mdbExportCanon(t, printed), emptyAsNullForLibmdb(t, expectedOf(t)));
    }

    void mdbReaderReadsTable_data() { mdbExportReadsTable_data(); }
    void mdbReaderReadsTable() {
        if (!haveNodeOracle())
            QSKIP("node or tests/oracle/node_modules is missing (run npm ci in tests/oracle)");
        QFETCH(QString, table);
        const TableData& t = fixture(table);
        QByteArray err;
        const QJsonObject o = viaMdbReader(m_file, table, QString(), &err);
        QVERIFY2(!o.isEmpty(), err.constData());
        const QJsonArray cols = o.value(QLatin1String("columns")).toArray();
        // Compares the column count, then names for every column, and the declared size only for
        // Text columns.
        QCOMPARE(cols.size(), qsizetype(t.def.columns.size()));
        for (int i = 0; i < cols.size(); ++i) {
            const QJsonObject c = cols[i].toObject();
            QCOMPARE(c.value(QLatin1String("name")).toString(), t.def.columns[size_t(i)].name);
            if (t.def.columns[size_t(i)].type == ColumnType::Text)
                QCOMPARE(c.value(QLatin1String("size")).toInt(), t.def.columns[size_t(i)].size);
        }
        QCOMPARE(o.value(QLatin1String("rowCount")).toInt(), int(t.rows.size()));
        // The expected side drops the leading byte-order mark to match mdb-reader's decoding.
        compareTables(mdbReaderCanon(t, o.value(QLatin1String("rows")).toArray()),
                      withoutLeadingBom(expectedOf(t)));
    }

    void mdbReaderListsTables() {
        if (!haveNodeOracle())
            QSKIP("node or tests/oracle/node_modules is missing (run npm ci in tests/oracle)");
        const QJsonObject o = viaMdbReader(m_file, QString(), QString());
        QStringList want;
        for (const TableData& t : m_tables)
            want << t.def.name;
        // The table list must match fixtureTables order exactly.
        QCOMPARE(o.value(QLatin1String("tables")).toVariant().toStringList(), want);
    }

    void ourReaderReadsTable_data() { mdbExportReadsTable_data(); }
    void ourReaderReadsTable() {
        QFETCH(QString, table);
        const TableData& t = fixture(table);
        // Reads from m_bytes in memory, so this test does not depend on the saved file or on any
        // outside tool.
        const Database db = Database::fromBytes(m_bytes);
        QStringList want;
        for (const TableData& f : m_tables)
            want << f.def.name;
        QCOMPARE(db.tableNames(), want);
        const TableDef def = db.tableDef(table);
        QCOMPARE(def.columns.size(), t.def.columns.size());
        for (size_t i = 0; i < def.columns.size(); ++i) {
            const Column& got = def.columns[i];
            const Column& exp = t.def.columns[i];
            QCOMPARE(got.name, exp.name);
            QCOMPARE(got.type, exp.type);
            QCOMPARE(got.nullable, exp.nullable);
            QCOMPARE(got.autoNumber, exp.autoNumber);
            // Only Text and Binary columns carry a declared size here, so other types are not
            // checked for size.
            if (exp.type == ColumnType::Text || exp.type == ColumnType::Binary)
                QCOMPARE(got.size, exp.size);
        }
        QCOMPARE(db.rowCount(table), int64_t(t.rows.size()));
        Table got;
        // Each value is turned into text with the fixture's column type, so a Double read for a
        // Float column is narrowed just as the expected value is.
        for (const Row& r : db.readAll(table)) {
            QStringList line;
            for (size_t i = 0; i < r.size(); ++i)
                line << canon(r[i], t.def.columns[i].type);
            got.push_back(line);
        }
        compareTables(got, expectedOf(t));
    }

    // A null given password is refused when one is stored. When none is stored, any given password
    // is accepted. Matching is case-sensitive, and 20 characters, even Cyrillic, are allowed.
    void ourReaderChecksPassword_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << QStringLiteral("&7391TaRpOvLu#5286!")
                               << QStringLiteral("&7391TaRpOvLu#5286!") << true;
        QTest::newRow("case differs")
            << QStringLiteral("Secret") << QStringLiteral("secret") << false;
        QTest::newRow("one character more")
            << QStringLiteral("Secret") << QStringLiteral("Secret1") << false;
        QTest::newRow("cyrillic, 20 chars") << QStringLiteral("Пароль№1234567890абв")
                                            << QStringLiteral("Пароль№1234567890абв") << true;
        QTest::newRow("none given") << QStringLiteral("abc") << QString() << false;
        QTest::newRow("none stored") << QString() << QStringLiteral("anything") << true;
    }
    void ourReaderChecksPassword() {
        QFETCH(QString, stored);
        QFETCH(QString, given);
        QFETCH(bool, accepted);
        Writer w(stored);
        w.addTable(fixedTable());
        // Builds in memory. An accepted password must read back all three rows of Fixed, and a
        // refused one must make fromBytes throw jet::Error.
        const QByteArray bytes = w.build();
        if (accepted) {
            const Database db = Database::fromBytes(bytes, given);
            QCOMPARE(db.readAll(QStringLiteral("Fixed")).size(), size_t(3));
        } else {
            QVERIFY_THROWS_EXCEPTION(jet::Error, Database::fromBytes(bytes, given));
        }
    }

    // Enough tables that the catalogue and the usage-map rows spill over several pages.
    void manyTables() {
        Writer w;
        QStringList names;
        for (int i = 0; i < 60; ++i) {
            TableData t;
            t.def.name =
                QStringLiteral("Таблица с длинным именем номер %1").arg(i, 3, 10, QLatin1Char('0'));
            t.def.columns = {column("ID", ColumnType::Long, 0, false, true)};
            t.rows = {{Null{}}, {Null{}}};
            names << t.def.name;
            w.addTable(t);
        }
        const QString file = m_dir.filePath(QStringLiteral("many.mdb"));
        w.save(file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Database db = Database::fromBytes(f.readAll());
        QCOMPARE(db.tableNames(), names);
        for (const QString& n : names)
            QCOMPARE(canon(db.readAll(n).back()[0], ColumnType::Long), QStringLiteral("2"));
        // The outside readers are checked only when installed, and the test does not skip without
        // them.
        if (!tool("mdb-tables").isEmpty()) {
            const Run r = run(tool("mdb-tables"), {"-1", file});
            QCOMPARE(QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), names);
            QStringList header;
            QCOMPARE(viaMdbExport(file, names.last(), &header).size(), size_t(2));
        }
        if (haveNodeOracle()) {
            const QJsonObject o = viaMdbReader(file, names.last(), QString());
            QCOMPARE(o.value(QLatin1String("rows")).toArray().size(), 2);
        }
    }

    // mdb-reader does not check passwords, but it decodes the stored one.
    void passwordStored_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("shipped form") << QStringLiteral("&7391TaRpOvLu#5286!");
        QTest::newRow("cyrillic, 20 chars") << QStringLiteral("Пароль№1234567890абв");
        QTest::newRow("one char") << QStringLiteral("Q");
        QTest::newRow("none") << QString();
    }
    void passwordStored() {
        if (!haveNodeOracle())
            QSKIP("node or tests/oracle/node_modules is missing (run npm ci in tests/oracle)");
        QFETCH(QString, password);
        for (double created : {kDate1, 38143.546523784724, 1.0}) {
            Writer w(password);
            w.setCreationDate(created);
            w.addTable(fixedTable());
            // Each iteration overwrites the same pw.mdb, so the files do not pile up in the
            // temporary directory.
            const QString file = m_dir.filePath(QStringLiteral("pw.mdb"));
            w.save(file);
            QByteArray err;
            const QJsonObject o = viaMdbReader(file, QString(), QString(), &err);
            QVERIFY2(!o.isEmpty(), err.constData());
            const QJsonValue got = o.value(QLatin1String("password"));
            if (password.isEmpty())
                QVERIFY(got.isNull());
            else
                QCOMPARE(got.toString(), password);
        }
    }

    void badInputRejected_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("text longer than its width") << 0;
        QTest::newRow("byte 256") << 1;
        QTest::newRow("byte -1") << 2;
        QTest::newRow("int 32768") << 3;
        QTest::newRow("null in a required column") << 4;
        QTest::newRow("null yes/no") << 5;
        QTest::newRow("text in a long column") << 6;
        QTest::newRow("too few values") << 7;
        QTest::newRow("two tables of one name") << 8;
        QTest::newRow("two columns of one name") << 9;
        QTest::newRow("empty column name") << 10;
        QTest::newRow("odd text size") << 11;
        QTest::newRow("auto number on text") << 12;
        QTest::newRow("password of 21 characters") << 13;
        QTest::newRow("row longer than 4060 bytes") << 14;
        QTest::newRow("binary longer than its width") << 15;
        QTest::newRow("table named like the catalogue") << 16;
        QTest::newRow("float out of range") << 17;
    }
    // The first row is always valid, so the exception must come from the second row or from the
    // definition, name or password change made for the chosen case.
    void badInputRejected() {
        QFETCH(int, kind);
        TableData t;
        t.def.name = QStringLiteral("T");
        t.def.columns = {column("A", ColumnType::Text, 10),
                         column("B", ColumnType::Byte),
                         column("C", ColumnType::Int),
                         column("D", ColumnType::Long, 0, false),
                         column("E", ColumnType::Bool, 0, false),
                         column("G", ColumnType::Binary, 4),
                         column("H", ColumnType::Float)};
        Row ok{QStringLiteral("12345"), uint8_t(1), int16_t(1), int32_t(1), true,
               QByteArray("ab"),        1.0f};
        Row r = ok;
        QString password;
        std::vector<TableData> extra;
        switch (kind) {
        case 0:
            r[0] = QStringLiteral("123456");
            break;
        case 1:
            r[1] = int32_t(256);
            break;
        case 2:
            r[1] = int32_t(-1);
            break;
        case 3:
            r[2] = int32_t(32768);
            break;
        case 4:
            r[3] = Null{};
            break;
        case 5:
            r[4] = Null{};
            break;
        case 6:
            r[3] = QStringLiteral("1");
            break;
        case 7:
            r.pop_back();
            break;
        case 8:
            extra.push_back(t);
            // The test expects the second table named "t" to clash with "T", that is, names are
            // compared without regard to case. Case 9 relies on the same for column names.
            extra.back().def.name = QStringLiteral("t");
            break;
        case 9:
            t.def.columns[1].name = QStringLiteral("a");
            break;
        case 10:
            t.def.columns[1].name.clear();
            break;
        case 11:
            t.def.columns[0].size = 9;
            break;
        case 12:
            t.def.columns[0].autoNumber = true;
            break;
        case 13:
            password = QString(21, QLatin1Char('x'));
            break;
        case 14:
            // Adds nine Text columns of width 510, each filled with 255 copies of U+0416, to push
            // the row past the limit named in this case.
            for (int i = 0; i < 9; ++i) {
                t.def.columns.push_back(
                    column(QStringLiteral("W%1").arg(i), ColumnType::Text, 510));
                r.push_back(QString(255, QChar(0x0416)));
            }
            break;
        case 15:
            r[5] = QByteArray("abcde");
            break;
        case 16:
            t.def.name = QStringLiteral("msysobjects");
            break;
        case 17:
            // 1e39 is a double beyond the largest float (about 3.4e38), given for the Float
            // column.
            r[6] = 1e39;
            break;
        }
        t.rows = {ok, r};
        Writer w(password);
        w.addTable(t);
        for (TableData& e : extra)
            w.addTable(e);
        QVERIFY_THROWS_EXCEPTION(jet::Error, w.build());
    }

    // Text is stored compressed exactly when that is shorter, switching modes mid-text.
    void textCompressedWhereShorter_data() {
        // Each row pairs a text with the bytes it must appear as in the file after the first three
        // pages.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("latin") << QStringLiteral("plain ascii text")
                               << QByteArray("\xFF\xFE"
                                             "plain ascii text");
        QTest::newRow("mixed") << QStringLiteral("Mixed ГЕЛА and Latin")
                               << QByteArray("\xFF\xFE"
                                             "Mixed \x00\x13\x04\x15\x04\x1B\x04\x10\x04"
                                             "\x00 and Latin",
                                             2 + 6 + 1 + 8 + 1 + 10);
        QTest::newRow("cyrillic") << QStringLiteral("ГЕЛА")
                                  << QByteArray("\x13\x04\x15\x04\x1B\x04\x10\x04", 8);
        QTest::newRow("one char") << QStringLiteral("A") << QByteArray("A\x00", 2);
        QTest::newRow("zero low byte") << QStringLiteral("\u0400 ab")
                                       << QByteArray("\x00\x04 \x00"
                                                     "a\x00"
                                                     "b\x00",
                                                     8);
    }
    void textCompressedWhereShorter() {
        QFETCH(QString, text);
        QFETCH(QByteArray, stored);
        TableData t;
        t.def.name = QStringLiteral("T");
        t.def.columns = {column("A", ColumnType::Text, 100)};
        t.rows = {{text}};
        Writer w;
        w.setCreationDate(kDate1);
        w.addTable(t);
        // Skips the first three pages, where other content could hold the same bytes.
        const QByteArray data = w.build().mid(3 * qsizetype(format::kPageSize));
        QVERIFY(data.contains(stored));
        // When the expected form has no FF FE marker, no marker may appear anywhere after the
        // first three pages, so the text must not also be stored compressed.
        if (!stored.startsWith("\xFF\xFE"))
            QVERIFY(!data.contains("\xFF\xFE"));
    }

    // Two writers given the same table and creation date must produce byte-identical output.
    void buildIsReproducible() {
        Writer a, b;
        a.setCreationDate(kDate1);
        b.setCreationDate(kDate1);
        a.addTable(mixedTable());
        b.addTable(mixedTable());
        QCOMPARE(a.build(), b.build());
    }

    void saveReplacesOrFailsCleanly() {
        Writer w;
        w.addTable(fixedTable());
        const QString file = m_dir.filePath(QStringLiteral("replace.mdb"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Fills the target with 100000 bytes first, so the saved file's size shows the old
            // content was replaced, not overwritten in part.
            f.write(QByteArray(100000, 'x'));
        }
        w.save(file);
        QCOMPARE(QFileInfo(file).size(), w.build().size());
        const QString missing = m_dir.filePath(QStringLiteral("no/such/dir/x.mdb"));
        // Saving into a missing directory must throw and must leave no file behind.
        QVERIFY_THROWS_EXCEPTION(jet::Error, w.save(missing));
        QVERIFY(!QFileInfo::exists(missing));
    }
};

// Runs the tests without a GUI application. The moc include below is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestJetWriter)
#include "tst_writer.moc"
