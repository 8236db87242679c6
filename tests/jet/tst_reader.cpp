// The Jet 4 reader against real files written by other programs, against the mdbtools
// command-line export of the same files, and against damaged copies of them.
#include "jet/format.h"
#include "jet/reader.h"
#include "jet/writer.h"
#include "tests/support/jetcolumns.h"

#include <QtTest>
#include <cmath>
#include <functional>

using namespace jet;

namespace {

// Folder of shared Jet files; VDY_SHARED_DATA is a string literal joined at compile time. Every
// test that needs these files skips through haveData when the folder is absent.
const QString kMdbDir = QStringLiteral(VDY_SHARED_DATA "/mdb");
// Absolute paths to the mdbtools programs; matchesMdbExport skips when either one is not
// executable.
const QString kMdbExport = QStringLiteral("/usr/bin/mdb-export");
const QString kMdbTables = QStringLiteral("/usr/bin/mdb-tables");

// Returns an empty array when the file cannot be opened, so a missing file looks like zero bytes
// to the caller.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Format byte of a file, read without our reader.
int versionByte(const QString& path) {
    const QByteArray b = readFile(path);
    // The byte is read as unsigned, 0 to 255; a file too short to hold it, or one that cannot be
    // read, gives -1, which matches no format constant.
    return b.size() > format::kVersionOffset ? uint8_t(b[format::kVersionOffset]) : -1;
}

// Yields standard output only for a normal exit with status 0 within 120 seconds. A timeout, crash
// or error status yields an empty array, which matchesMdbExport then reports as an empty export or
// as a table list that does not match.
QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// quoted is what lets compareCell tell an empty text, written as two quotes, from a NULL, written
// as nothing.
struct Cell {
    QString text;
    bool quoted = false;
};
using CsvRow = QList<Cell>;

// CSV as mdb-export writes it: "," between cells, "\n" between rows, text quoted with
// doubled quotes inside, nothing at all for NULL.
QList<CsvRow> parseCsv(const QByteArray& bytes) {
    // A one-pass state machine over the decoded text. Inside quotes, a comma or a newline is text,
    // and only a quote can end the quoted part.
    const QString s = QString::fromUtf8(bytes);
    QList<CsvRow> rows;
    CsvRow row;
    Cell cell;
    bool inQuotes = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (inQuotes) {
            if (c == u'"') {
                // A doubled quote inside quotes becomes one quote and skips the second one: "a""b"
                // gives a"b.
                if (i + 1 < s.size() && s[i + 1] == u'"') {
                    cell.text += u'"';
                    ++i;
                } else {
                    // Any text after the closing quote is still added to the same cell, in the
                    // unquoted branch below.
                    inQuotes = false;
                }
            } else {
                cell.text += c;
            }
        } else if (c == u'"') {
            // A quote outside quotes opens quoting even in the middle of a cell, and marks the
            // whole cell as quoted.
            inQuotes = true;
            cell.quoted = true;
        } else if (c == u',') {
            row << cell;
            cell = {};
        } else if (c == u'\n') {
            row << cell;
            rows << row;
            row = {};
            cell = {};
        } else {
            cell.text += c;
        }
    }
    // Keeps a last row that has no newline after it. When the input ends with a newline, row and
    // cell are both empty here, so no extra row is added.
    if (!row.isEmpty() || !cell.text.isEmpty())
        rows << (row << cell);
    return rows;
}

// Formats an OLE day number as mdb-export prints it. The whole part counts days from 1899-12-30,
// and the absolute value of the fraction gives the time of day, rounded to milliseconds. For
// example, 1.5 gives 1899-12-31 12:00:00, and -1.25 gives 1899-12-29 06:00:00, because the
// fraction adds time even on negative days.
QString oleDateText(double days) {
    const double whole = std::trunc(days);
    const qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    const QDateTime t =
        QDateTime(QDate(1899, 12, 30).addDays(qint64(whole)), QTime(0, 0), Qt::UTC).addMSecs(ms);
    // The format has no milliseconds, so a fraction of a second is cut off, not rounded.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// True when the oracle's number text names our value at the precision it prints.
bool sameNumber(double ours, const QString& theirs) {
    // Text that does not parse as a number never matches.
    bool ok = false;
    const double t = theirs.toDouble(&ok);
    if (!ok)
        return false;
    // An exact match needs no rounding.
    if (t == ours)
        return true;
    int digits = 0; // significant ones: leading zeros do not count
    // Only the mantissa counts: text from a case-insensitive e onward is ignored, so 1.5e+300 has
    // two digits.
    for (QChar c : theirs.section(u'e', 0, 0, QString::SectionCaseInsensitiveSeps))
        digits += c.isDigit() && (digits > 0 || c != u'0');
    // Our value is rounded to as many significant digits as theirs shows, then compared. For 1/3
    // against 0.3333333, 'g' with 7 digits gives 0.3333333, which is equal. At least one digit is
    // used, so text such as 0 still rounds to one digit.
    return QString::number(ours, 'g', std::max(digits, 1)).toDouble() == t;
}

// Why a cell differs from the oracle's, or an empty text when it agrees.
QString compareCell(const Column& col, const Value& v, const Cell& c) {
    // Checks the variant's alternatives one at a time, and the first that holds the value decides.
    // A NULL other than OLE agrees only with a cell that is empty and unquoted.
    if (std::holds_alternative<Null>(v)) {
        // mdb-export repeats the previous row's bytes for a NULL OLE value; it gets every
        // other NULL right, as an unquoted empty cell.
        if (col.type == ColumnType::Ole)
            return {};
        return c.text.isEmpty() && !c.quoted ? QString() : QStringLiteral("NULL vs ") + c.text;
    }
    // Text must come quoted. The only exception is an empty memo, which falls through to the check
    // just below.
    if (const auto* s = std::get_if<QString>(&v)) {
        if (!c.quoted && !(col.type == ColumnType::Memo && s->isEmpty()))
            return QStringLiteral("text \"%1\" vs unquoted \"%2\"").arg(*s, c.text);
        // mdb-export prints an empty memo like a NULL, without quotes.
        if (col.type == ColumnType::Memo && s->isEmpty() && c.text.isEmpty())
            return {};
        // mdb-export cuts memo values at its bind size; what it prints must still start ours.
        if (col.type == ColumnType::Memo && c.text.size() >= 4000 && s->startsWith(c.text))
            return {};
        // Otherwise the text must match exactly, including case and any quotes that were doubled
        // in the CSV.
        return *s == c.text ? QString() : QStringLiteral("\"%1\" vs \"%2\"").arg(*s, c.text);
    }
    // With -b hex, binary comes as upper-case hex digits, two per byte: bytes 0A FF print as 0AFF.
    // The mismatch message gives counts, not the contents.
    if (const auto* b = std::get_if<QByteArray>(&v))
        return b->toHex().toUpper() == c.text.toLatin1()
                   ? QString()
                   : QStringLiteral("%1 bytes vs %2 hex digits").arg(b->size()).arg(c.text.size());
    // Booleans print as 1 or 0; the integer kinds below are compared as plain decimal text.
    if (const auto* x = std::get_if<bool>(&v))
        return c.text == QLatin1String(*x ? "1" : "0") ? QString()
                                                       : QStringLiteral("bool vs ") + c.text;
    if (const auto* x = std::get_if<uint8_t>(&v))
        return c.text == QString::number(*x) ? QString() : QStringLiteral("byte vs ") + c.text;
    if (const auto* x = std::get_if<int16_t>(&v))
        return c.text == QString::number(*x) ? QString() : QStringLiteral("short vs ") + c.text;
    if (const auto* x = std::get_if<int32_t>(&v))
        return c.text == QString::number(*x) ? QString() : QStringLiteral("long vs ") + c.text;
    // Doubles go through sameNumber. The message shows ours with 17 significant digits, so a
    // rounding difference is visible in it.
    if (const auto* x = std::get_if<double>(&v))
        return sameNumber(*x, c.text) ? QString()
                                      : QStringLiteral("%1 vs %2").arg(*x, 0, 'g', 17).arg(c.text);
    if (const auto* x = std::get_if<float>(&v))
        return sameNumber(double(*x), c.text) ? QString()
                                              : QStringLiteral("%1 vs %2").arg(*x).arg(c.text);
    // Matches only while the -D and -T formats passed to mdb-export give the same layout as
    // oleDateText.
    if (const auto* x = std::get_if<DateTime>(&v))
        return oleDateText(x->days) == c.text
                   ? QString()
                   : QStringLiteral("%1 vs %2").arg(oleDateText(x->days), c.text);
    // Money holds the amount times 10000: a scaled value of 123456784 is compared as 12345.6784.
    if (const auto* x = std::get_if<Money>(&v))
        return sameNumber(double(x->scaled) / 10000.0, c.text)
                   ? QString()
                   : QStringLiteral("money vs ") + c.text;
    // Decimal values keep their text, and it must match character for character.
    if (const auto* x = std::get_if<Decimal>(&v))
        return x->text == c.text ? QString() : QStringLiteral("%1 vs %2").arg(x->text, c.text);
    if (const auto* x = std::get_if<Guid>(&v)) {
        // With -b hex, mdb-export prints a GUID's text as hex digits, and that text lacks
        // the hyphen before the last group; compare the digits.
        const QByteArray raw = QByteArray::fromHex(c.text.toLatin1());
        const QString theirs = QString::fromLatin1(raw.isEmpty() ? c.text.toLatin1() : raw);
        // Only hyphens are removed, so braces and the case of the letters must still agree on both
        // sides.
        auto digits = [](QString g) { return g.remove(u'-'); };
        return digits(x->text) == digits(theirs) ? QString()
                                                 : QStringLiteral("%1 vs %2").arg(x->text, theirs);
    }
    // Any other alternative of Value counts as a difference.
    return QStringLiteral("unexpected value kind");
}

// Shared .mdb files sorted by name whose version byte marks Jet 4. The other versions are covered
// by rejectsOtherFormats_data.
QStringList jet4Files() {
    QStringList out;
    for (const QString& f :
         QDir(kMdbDir).entryList({QStringLiteral("*.mdb")}, QDir::Files, QDir::Name))
        if (versionByte(kMdbDir + u'/' + f) == format::kVersionJet4)
            out << f;
    return out;
}

// Passwords of the two protected shared files; every other file gets an empty one. passwords also
// uses this to tell which files should report a password.
QString passwordOf(const QString& file) {
    if (file == QLatin1String("mdbreader_V2000_with-password.mdb"))
        return QStringLiteral("password");
    if (file == QLatin1String("ucanaccess_password.mdb"))
        return QStringLiteral("ucanaccess");
    return {};
}

// Opens bytes and reads every value of every table, as a user of the reader would.
void readEverything(const QByteArray& bytes, const QString& password = {}) {
    // Only the exceptions matter here: the results are thrown away, and any jet::Error from
    // opening or from any table reaches the caller.
    const Database db = Database::fromBytes(bytes, password);
    for (const QString& t : db.tableNames()) {
        db.tableDef(t);
        db.forEachRow(t, [](const Row&) { return true; });
    }
}

// ---- byte surgery on a real file, for the damaged-file cases --------------------------

constexpr int kPage = format::kPageSize;

// A record's place: its page, its row index and its byte range [start, end) in the whole file. The
// -1 defaults mean no row was found.
struct RowPos {
    int page = -1;
    int row = -1;
    int start = 0; // byte offset in the file
    int end = 0;
};

// Reads the row offset table, which starts at byte 14 of the page with two bytes per row. The low
// 13 bits give where the row starts in the page, and the high bits carry the flags that setFlag
// sets. A row ends where the row before it starts, and row 0 ends at the page end. For example, if
// row 1 starts at 3000 and row 0 at 3500, row 1 spans [3000, 3500) of its page.
RowPos rowPos(const QByteArray& b, int page, int row) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + qsizetype(page) * kPage;
    const int start = format::le16(p + 14 + 2 * qsizetype(row)) & 0x1FFF;
    const int end = row == 0 ? kPage : (format::le16(p + 14 + 2 * qsizetype(row - 1)) & 0x1FFF);
    return {page, row, page * kPage + start, page * kPage + end};
}

// The data row holding the long-value header of `length` bytes stored as a chain.
struct LongValueSite {
    // The data row that contains the header.
    RowPos holder;
    int header = -1; // file offset of the 12-byte header
};

// Scans every page from 3 on that is a data page but not tagged LVAL at byte 4, and slides a
// 12-byte window over each of its rows. It looks for a three-byte little-endian length equal to
// `length` followed by a zero byte. The first hit is returned. Bytes 4 to 7 of that header are
// then used as a pointer: page in the upper 24 bits, row in the low 8.
LongValueSite findChainedLongValue(const QByteArray& b, uint32_t length) {
    const auto* u = reinterpret_cast<const uint8_t*>(b.constData());
    for (int pg = 3; pg < b.size() / kPage; ++pg) {
        const uint8_t* p = u + qsizetype(pg) * kPage;
        if (p[0] != format::kPageData || std::memcmp(p + 4, "LVAL", 4) == 0)
            continue;
        // Bytes 12 and 13 of a data page hold its row count.
        const int rows = format::le16(p + 12);
        for (int r = 0; r < rows; ++r) {
            const RowPos pos = rowPos(b, pg, r);
            // The window stops so that the whole 12-byte header lies inside the row.
            for (int o = pos.start; o + 12 <= pos.end; ++o)
                if (format::le24(u + o) == length && u[o + 3] == 0x00)
                    return {pos, o};
        }
    }
    // Nothing found: header stays -1, and each mutation then returns false.
    return {};
}

// Little-endian reads and writes at a byte offset in the whole file, done through the format
// helpers.
void put32(QByteArray& b, int offset, uint32_t v) {
    format::put32(reinterpret_cast<uint8_t*>(b.data()) + offset, v);
}
void put16(QByteArray& b, int offset, uint16_t v) {
    format::put16(reinterpret_cast<uint8_t*>(b.data()) + offset, v);
}
uint32_t get32(const QByteArray& b, int offset) {
    return format::le32(reinterpret_cast<const uint8_t*>(b.constData()) + offset);
}

} // namespace

// Each private slot is one QtTest case; a slot ending in _data supplies the rows of the slot with
// the same name. Cases that need the shared folder skip when it is absent. Cases that need files
// written here rely on initTestCase, which QtTest runs first.
class TestJetReader : public QObject {
    Q_OBJECT

private:
    bool haveData() const { return QDir(kMdbDir).exists(); }

private slots:
    void initTestCase();
    void matchesMdbExport_data();
    void matchesMdbExport();
    void oleValueIsByteExact();
    void passwords_data();
    void passwords();
    void rejectsOtherFormats_data();
    void rejectsOtherFormats();
    void missingTableAndFile();
    void damagedFiles_data();
    void damagedFiles();
    void movedAndDeletedRows_data();
    void movedAndDeletedRows();
    void selectedColumns();
    void commandLine_data();
    void commandLine();

private:
    // Holds the files written by initTestCase and the truncated copy made by commandLine; it is
    // removed together with the test object.
    QTemporaryDir m_tmp;
    // Filled by initTestCase and read by matchesMdbExport_data, which QtTest calls after
    // initTestCase.
    std::vector<std::pair<QString, QString>> m_written; // file name, password
};

using fixtures::column;

// Writes two files that the shared folder lacks: one table with every column kind and long values
// of several sizes, and a password-protected table that spans many pages.
void TestJetReader::initTestCase() {
    QVERIFY(m_tmp.isValid());
    {
        Writer w;
        w.setCreationDate(45000.5);
        TableData t;
        t.def.name = QStringLiteral("Kinds");
        t.def.columns = {column("ID", ColumnType::Long, 4, false, true),
                         column("B", ColumnType::Bool, 1),
                         column("Y", ColumnType::Byte, 1),
                         column("S", ColumnType::Int, 2),
                         column("M", ColumnType::Money, 8),
                         column("F", ColumnType::Float, 4),
                         column("D", ColumnType::Double, 8),
                         column("T", ColumnType::DateTime, 8),
                         column("G", ColumnType::Guid, 16),
                         column("Name", ColumnType::Text, 100),
                         column("Note", ColumnType::Memo, 0),
                         column("Pic", ColumnType::Ole, 0)};
        // Long values inline, on one page and chained; NULL and empty ones.
        const int sizes[] = {10, 1500, 6000, 0, 0, 30000};
        // Row i gets values that step with i. Row 5 takes the extremes: a short of -32768, a byte
        // of 5 * 51 = 255, a double of 1e300 and money scaled to 617283940. Memo and OLE take
        // sizes[i] letters and sizes[i] + 7 bytes. Odd rows hold Cyrillic text with embedded
        // quotes and even rows hold text with a comma, so both CSV escapes get tested.
        for (int i = 0; i < 6; ++i) {
            t.rows.push_back(
                {Null{}, bool(i & 1), uint8_t(i * 51), int16_t(i == 5 ? -32768 : i * 6553),
                 Money{int64_t(i) * 123456789 - 5}, float(i) / 3.f, i == 5 ? 1e300 : i / 7.0 - 0.5,
                 DateTime{40000.25 + i * 1.5},
                 Guid{QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}")},
                 i == 2 ? Value(Null{})
                        : Value(QString::fromUtf8(i % 2 ? "ГЕЛА \"вент\"" : "plain, text")),
                 i == 4 ? Value(Null{}) : Value(QString(sizes[i], QChar(u'а' + i))),
                 i == 3 ? Value(Null{}) : Value(QByteArray(sizes[i] + 7, char(i * 37)))});
        }
        w.addTable(std::move(t));
        // The entry in m_written is how matchesMdbExport_data finds this file.
        w.save(m_tmp.filePath(QStringLiteral("kinds.mdb")));
        m_written.emplace_back(QStringLiteral("kinds.mdb"), QString());
    }
    {
        // A non-ASCII password, so reading must handle characters beyond Latin-1.
        Writer w(QStringLiteral("пароль"));
        w.setCreationDate(44000.75);
        TableData t;
        t.def.name = QStringLiteral("Wide");
        // Six text columns of size 510, each filled with 255 characters.
        for (int c = 0; c < 6; ++c)
            t.def.columns.push_back(
                column(qPrintable(QStringLiteral("Text_%1").arg(c)), ColumnType::Text, 510));
        // About one row per page: the table spans more than 512 pages.
        for (int i = 0; i < 700; ++i) {
            Row r;
            for (int c = 0; c < 6; ++c)
                r.push_back(QString(255, QChar(0x0410 + (i + c) % 32)));
            t.rows.push_back(std::move(r));
        }
        w.addTable(std::move(t));
        w.save(m_tmp.filePath(QStringLiteral("many-pages.mdb")));
        m_written.emplace_back(QStringLiteral("many-pages.mdb"), QStringLiteral("пароль"));
    }
}

// One row per Jet 4 shared file, when the folder exists, plus one per written file. Each row
// carries the path and the password to open it with.
void TestJetReader::matchesMdbExport_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    if (haveData())
        for (const QString& f : jet4Files())
            QTest::newRow(qPrintable(f)) << kMdbDir + u'/' + f << passwordOf(f);
    // Files of our own writer add the kinds the shared files lack (money, float, GUID,
    // long values of every size, a table over more than 512 pages).
    for (const auto& [name, password] : m_written)
        QTest::newRow(qPrintable(QStringLiteral("written ") + name))
            << m_tmp.filePath(name) << password;
}

// Compares the reader with mdb-export on the same file: the table lists, each table's column
// names, the row counts, and every cell through compareCell.
void TestJetReader::matchesMdbExport() {
    if (!QFileInfo(kMdbExport).isExecutable() || !QFileInfo(kMdbTables).isExecutable())
        QSKIP("mdbtools (mdb-export, mdb-tables) is not installed");
    QFETCH(QString, path);
    QFETCH(QString, password);
    const Database db = Database::open(path, password);

    // Same user tables.
    QStringList theirTables = QString::fromUtf8(run(kMdbTables, {QStringLiteral("-1"), path}))
                                  .split(u'\n', Qt::SkipEmptyParts);
    QStringList ourTables = db.tableNames();
    // Both lists are sorted, because the two tools need not list tables in the same order.
    theirTables.sort();
    ourTables.sort();
    QCOMPARE(ourTables, theirTables);

    for (const QString& table : db.tableNames()) {
        // -b hex makes binary print as hex digits, which compareCell expects. -T and -D give dates
        // the layout of oleDateText.
        const QByteArray csv =
            run(kMdbExport, {QStringLiteral("-b"), QStringLiteral("hex"), QStringLiteral("-T"),
                             QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-D"),
                             QStringLiteral("%Y-%m-%d %H:%M:%S"), path, table});
        QList<CsvRow> theirs = parseCsv(csv);
        QVERIFY2(!theirs.isEmpty(),
                 qPrintable(QStringLiteral("mdb-export gave nothing for ") + table));
        const TableDef def = db.tableDef(table);
        // The first CSV line holds the column names; taking it out leaves only data rows to count.
        const CsvRow header = theirs.takeFirst();
        QStringList theirNames, ourNames;
        for (const Cell& c : header)
            theirNames << c.text;
        for (const Column& c : def.columns)
            ourNames << c.name;
        QCOMPARE(ourNames, theirNames);

        const std::vector<Row> ours = db.readAll(table);
        // All three counts must agree: the CSV rows, readAll and rowCount.
        QCOMPARE(qsizetype(ours.size()), theirs.size());
        QCOMPARE(int64_t(ours.size()), db.rowCount(table));
        // Rows pair up in any order; each of theirs must match one of ours exactly.
        std::vector<bool> used(ours.size(), false);
        for (const CsvRow& t : theirs) {
            // Every CSV row must have exactly one cell per column.
            QCOMPARE(qsizetype(def.columns.size()), t.size());
            QString firstDiff;
            bool found = false;
            for (size_t i = 0; i < ours.size() && !found; ++i) {
                if (used[i])
                    continue;
                QString diff;
                // Stops at the first column that differs and prefixes the reason with the column's
                // name.
                for (size_t c = 0; c < def.columns.size() && diff.isEmpty(); ++c) {
                    diff = compareCell(def.columns[c], ours[i][c], t[qsizetype(c)]);
                    if (!diff.isEmpty())
                        diff = def.columns[c].name + QStringLiteral(": ") + diff;
                }
                if (diff.isEmpty())
                    used[i] = found = true;
                else if (firstDiff.isEmpty())
                    firstDiff = diff;
            }
            QVERIFY2(found, qPrintable(table + QStringLiteral(": no matching row; ") + firstDiff));
        }
    }
}

// The .dat file holds the exact bytes expected in RESERVED_BINARY_DATA of the single row of
// MSP_PROJECTS.
void TestJetReader::oleValueIsByteExact() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    const QByteArray expected = readFile(kMdbDir + QStringLiteral("/jackcess_test2BinData.dat"));
    // The size is checked first, so a wrong or missing reference file fails here and not in the
    // byte comparison.
    QCOMPARE(expected.size(), 22970);
    const Database db = Database::open(kMdbDir + QStringLiteral("/jackcess_test2V2000.mdb"));
    const TableDef def = db.tableDef(QStringLiteral("msp_projects")); // any case, like Jet
    int col = -1;
    for (size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].name == QLatin1String("RESERVED_BINARY_DATA"))
            col = int(i);
    QVERIFY(col >= 0);
    QCOMPARE(def.columns[size_t(col)].type, ColumnType::Ole);
    const auto rows = db.readAll(QStringLiteral("MSP_PROJECTS"));
    QCOMPARE(rows.size(), size_t(1));
    // A null pointer here means the value came back as some other kind, for example Null.
    const auto* bytes = std::get_if<QByteArray>(&rows[0][size_t(col)]);
    QVERIFY(bytes);
    QVERIFY(*bytes == expected);
    // NULL stays distinct from an empty value: PROJ_PROP_CATEGORY is NULL in this row.
    for (size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].name == QLatin1String("PROJ_PROP_CATEGORY"))
            QVERIFY(std::holds_alternative<Null>(rows[0][i]));
}

// Passwords must match exactly: case, length and trailing spaces all count, and one file's
// password does not open the other.
void TestJetReader::passwords_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    const QString a = QStringLiteral("mdbreader_V2000_with-password.mdb");
    const QString b = QStringLiteral("ucanaccess_password.mdb");
    const QString none = QStringLiteral("mdbreader_V2000_no-password.mdb");
    QTest::newRow("right") << a << "password" << true;
    QTest::newRow("capitalised") << a << "Password" << false;
    QTest::newRow("upper case") << a << "PASSWORD" << false;
    QTest::newRow("trailing space") << a << "password " << false;
    QTest::newRow("prefix") << a << "pass" << false;
    QTest::newRow("empty") << a << "" << false;
    QTest::newRow("other file's") << a << "ucanaccess" << false;
    QTest::newRow("ucanaccess right") << b << "ucanaccess" << true;
    QTest::newRow("ucanaccess upper") << b << "UCANACCESS" << false;
    QTest::newRow("ucanaccess empty") << b << "" << false;
    // A file without a password opens whatever is supplied, as Jet itself does.
    QTest::newRow("no password, none given") << none << "" << true;
    QTest::newRow("no password, one given") << none << "anything" << true;
}

// Checks three things for each row: passwordMatches on the raw bytes, probe's hasPassword against
// passwordOf, and whether open succeeds or throws.
void TestJetReader::passwords() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    const QString path = kMdbDir + u'/' + file;
    QCOMPARE(Database::passwordMatches(readFile(path), password), accepted);
    // hasPassword must be true exactly for the two files that passwordOf knows.
    QCOMPARE(Database::probe(readFile(path)).hasPassword, !passwordOf(file).isEmpty());
    try {
        const Database db = Database::open(path, password);
        QVERIFY2(accepted, "a wrong password was accepted");
    } catch (const Error& e) {
        QVERIFY2(!accepted, e.what());
        // The expected message depends only on whether a password was given: the empty row expects
        // the "none was given" text.
        QCOMPARE(QString::fromUtf8(e.what()),
                 password.isEmpty()
                     ? QStringLiteral("the database is protected by a password; none was given")
                     : QStringLiteral("wrong database password"));
    }
}

// A shared file whose version byte marks Jet 3 expects "Jet 3" in the message. Any other byte of 2
// or more expects "ACE". A file whose byte is below 2, or that cannot be read (-1), gets no row.
// Without the folder there are no rows at all.
void TestJetReader::rejectsOtherFormats_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    if (!haveData())
        return;
    for (const QString& f : QDir(kMdbDir).entryList(
             {QStringLiteral("*.mdb"), QStringLiteral("*.accdb")}, QDir::Files, QDir::Name)) {
        const int v = versionByte(kMdbDir + u'/' + f);
        if (v == format::kVersionJet3)
            QTest::newRow(qPrintable(f)) << readFile(kMdbDir + u'/' + f) << "Jet 3";
        else if (v >= 2)
            QTest::newRow(qPrintable(f)) << readFile(kMdbDir + u'/' + f) << "ACE";
    }
    // An empty kind is found in any message, so these two rows check only the "not a Jet 4
    // database" prefix.
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("text") << QByteArray(8192, 'x') << "";
}

void TestJetReader::rejectsOtherFormats() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    // probe must already refuse to call these bytes Jet 4 before fromBytes is tried.
    QVERIFY(Database::probe(bytes).format != FileFormat::Jet4);
    try {
        Database::fromBytes(bytes, QStringLiteral("password"));
        QFAIL("opened a file that is not Jet 4");
    } catch (const Error& e) {
        const QString m = QString::fromUtf8(e.what());
        QVERIFY2(m.startsWith(u"not a Jet 4 database"), qPrintable(m));
        QVERIFY2(m.contains(kind), qPrintable(m));
    }
}

// The missing-file check runs before the data check, so it runs even without the shared folder.
void TestJetReader::missingTableAndFile() {
    QVERIFY_THROWS_EXCEPTION(Error, Database::open(QStringLiteral("/nonexistent/x.mdb")));
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    const Database db = Database::open(kMdbDir + QStringLiteral("/jackcess_delColTestV2000.mdb"));
    QVERIFY(db.hasTable(QStringLiteral("TABLE1")));
    // Only user tables are listed, so MSysObjects is absent even though the catalogue is read from
    // it.
    QVERIFY(!db.hasTable(QStringLiteral("MSysObjects"))); // system tables are not listed
    try {
        db.readAll(QStringLiteral("NoSuchTable"));
        QFAIL("read a missing table");
    } catch (const Error& e) {
        // The error must name the table that was asked for.
        QVERIFY2(QString::fromUtf8(e.what()).contains(u"NoSuchTable"), e.what());
    }
}

using Mutation = std::function<bool(QByteArray&)>; // false: the fixture lacks what it needs
// Registers the lambda type so a QtTest column can hold it; QFETCH needs that too.
Q_DECLARE_METATYPE(Mutation)

void TestJetReader::damagedFiles_data() {
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<QString>("expected"); // a fragment of the message

    // The same 22970 bytes that oleValueIsByteExact checks. findChainedLongValue uses this length
    // to find the value's header.
    constexpr uint32_t kOleLength = 22970; // RESERVED_BINARY_DATA, stored as a chain
    QTest::newRow("truncated") << Mutation([](QByteArray& b) {
        // Keeps the first 60%: a 1,000,000-byte file drops to 600,000.
        b.truncate(b.size() * 6 / 10);
        return true;
    }) << "the file has";
    QTest::newRow("truncated to the header") << Mutation([](QByteArray& b) {
        // Keeps the first page and 100 bytes of the next one.
        b.truncate(kPage + 100);
        return true;
    }) << "truncated";
    QTest::newRow("catalogue usage map beyond the file") << Mutation([](QByteArray& b) {
        // The MSysObjects definition (page 2) names its usage-map page at offset 56.
        b[2 * kPage + 56] = char(0xFF);
        // Little-endian FF FF 7F makes the three bytes name page 0x7FFFFF.
        b[2 * kPage + 57] = char(0xFF);
        b[2 * kPage + 58] = char(0x7F);
        return true;
    }) << "the file has";
    QTest::newRow("long value pointer beyond the file") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        // Page 0xFFFFF0, row 1, with the page in the upper 24 bits and the row in the low 8.
        put32(b, site.header + 4, (0xFFFFF0u << 8) | 1);
        return true;
    }) << "the file has";
    QTest::newRow("long value chain loops") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        const uint32_t first = get32(b, site.header + 4);
        // The first segment is found from the header pointer: 0x00012A03 would mean page 0x12A,
        // row 3.
        const RowPos seg = rowPos(b, int(first >> 8), int(first & 0xFF));
        put32(b, seg.start, first); // the first segment names itself as the next
        return true;
    }) << "loops";
    QTest::newRow("long value longer than the file") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        // Sets all three length bytes to FF, a length of 16,777,215 bytes.
        b[site.header] = char(0xFF);
        b[site.header + 1] = char(0xFF);
        b[site.header + 2] = char(0xFF);
        return true;
    }) << "more than the whole file";
    QTest::newRow("long value chain cut short") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        const uint32_t first = get32(b, site.header + 4);
        const RowPos seg = rowPos(b, int(first >> 8), int(first & 0xFF));
        // A next pointer of 0 ends the chain after the first segment, long before 22970 bytes have
        // been read.
        put32(b, seg.start, 0);
        return true;
    }) << "ends after";
    QTest::newRow("zero-length record") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        const RowPos h = site.holder;
        // The record ends where it starts.
        put16(b, h.page * kPage + 14 + 2 * h.row, uint16_t(h.end - h.page * kPage));
        return true;
    }) << "bounds";
    QTest::newRow("row count beyond the page") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        // Sets the page's row count field to 65535.
        put16(b, site.holder.page * kPage + 12, 0xFFFF);
        return true;
    }) << "rows";
    QTest::newRow("record claims too many variable columns") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        const RowPos h = site.holder;
        // The record starts with its two-byte column count. At its end sits a null bitmap of one
        // bit per column, and two bytes before that bitmap hold the count of variable columns.
        // With 20 columns, the bitmap is 3 bytes and the count sits at end - 5.
        const int numCols = format::le16(reinterpret_cast<const uint8_t*>(b.constData()) + h.start);
        put16(b, h.end - (numCols + 7) / 8 - 2, 0xFFF0);
        return true;
    }) << "variable columns";
    QTest::newRow("table definition continues in a loop") << Mutation([](QByteArray& b) {
        const auto site = findChainedLongValue(b, kOleLength);
        if (site.header < 0)
            return false;
        // Bytes 4 to 7 of a data page name the page of its table definition. The next line makes
        // bytes 4 to 7 of that definition page name the page itself.
        const uint32_t tdef = get32(b, site.holder.page * kPage + 4);
        put32(b, int(tdef) * kPage + 4, tdef);
        return true;
    }) << "loop";
    QTest::newRow("encrypted pages") << Mutation([](QByteArray& b) {
        // A non-zero page key in the scrambled header block means RC4-encrypted pages.
        auto* block = reinterpret_cast<uint8_t*>(b.data()) + format::kScrambledOffset;
        // RC4 is its own inverse, so the first pass decrypts the block and the second pass
        // encrypts it again after the key is patched.
        format::rc4(format::kHeaderKey.data(), format::kHeaderKey.size(), block,
                    format::kScrambledLength);
        format::put32(block + (format::kDbKeyOffset - format::kScrambledOffset), 0x12345678);
        format::rc4(format::kHeaderKey.data(), format::kHeaderKey.size(), block,
                    format::kScrambledLength);
        return true;
    }) << "encrypted";
    QTest::newRow("unknown usage map kind") << Mutation([](QByteArray& b) {
        const auto* u = reinterpret_cast<const uint8_t*>(b.constData());
        // Page and row of MSysObjects' usage map, as the catalogue definition stores them: row at
        // byte 55, page in bytes 56 to 58.
        const RowPos m =
            rowPos(b, int(format::le24(u + 2 * qsizetype(kPage) + 56)), u[2 * kPage + 55]);
        // The first byte of a usage map gives its kind, and 7 is not one the reader knows.
        b[m.start] = char(7);
        return true;
    }) << "unknown type";
    QTest::newRow("usage map row beyond its page") << Mutation([](QByteArray& b) {
        // Row 200 of the map's page; the expected message names both the table and the row.
        b[2 * kPage + 55] = char(200);
        return true;
    }) << "usage map of table \"MSysObjects\" points to row 200 of page";
}

// Reads the undamaged file first, so a failure there cannot be blamed on the mutation. A mutation
// that returns false means the fixture lacks the structure that case needs.
void TestJetReader::damagedFiles() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    QFETCH(Mutation, mutate);
    QFETCH(QString, expected);
    QByteArray bytes = readFile(kMdbDir + QStringLiteral("/jackcess_test2V2000.mdb"));
    readEverything(bytes); // the undamaged file reads
    QVERIFY2(mutate(bytes), "the fixture file lacks the structure this case damages");
    try {
        readEverything(bytes);
        QFAIL("a damaged file read without an error");
    } catch (const Error& e) {
        const QString m = QString::fromUtf8(e.what());
        QVERIFY2(m.contains(expected), qPrintable(m));
    }
}

// Rows of Table1 in jackcess_delColTestV2000.mdb, rearranged on their data page: a deleted
// row is skipped, a moved row is read once at its new place, a pointer loop is an error.
using RowSurgery = std::function<void(QByteArray&, int page)>;
// Needed, like Mutation's, so a QtTest column can hold the surgery.
Q_DECLARE_METATYPE(RowSurgery)

namespace {
// The page that holds both rows of Table1 (its texts are stored compressed or not).
int table1Page(const QByteArray& b) {
    // Returns the first data page holding exactly two rows where "foo2" appears either as one-byte
    // text or as UTF-16LE; returns -1 when there is none.
    for (int pg = 3; pg < b.size() / kPage; ++pg) {
        const QByteArray page = b.mid(qsizetype(pg) * kPage, kPage);
        if (page[0] == char(format::kPageData) &&
            format::le16(reinterpret_cast<const uint8_t*>(page.constData()) + 12) == 2 &&
            (page.contains("foo2") || page.contains(QByteArray("f\0o\0o\0"
                                                               "2\0",
                                                               8))))
            return pg;
    }
    return -1;
}
// ORs flag bits into a row's offset entry, above the 13 bits that rowPos reads. These tests use
// 0x8000 for a deleted row and 0x4000 for a moved one.
void setFlag(QByteArray& b, int page, int row, uint16_t flag) {
    const int at = page * kPage + 14 + 2 * row;
    put16(b, at,
          uint16_t(format::le16(reinterpret_cast<const uint8_t*>(b.constData()) + at) | flag));
}
} // namespace

// kept lists, in order, which of the original rows must still be read. An empty error means no
// exception is expected.
void TestJetReader::movedAndDeletedRows_data() {
    QTest::addColumn<RowSurgery>("surgery");
    QTest::addColumn<QList<int>>("kept"); // indexes of the undamaged rows still read
    QTest::addColumn<QString>("error");
    QTest::newRow("untouched") << RowSurgery([](QByteArray&, int) {}) << QList<int>{0, 1} << "";
    QTest::newRow("first deleted")
        << RowSurgery([](QByteArray& b, int pg) { setFlag(b, pg, 0, 0x8000); }) << QList<int>{1}
        << "";
    QTest::newRow("second deleted")
        << RowSurgery([](QByteArray& b, int pg) { setFlag(b, pg, 1, 0x8000); }) << QList<int>{0}
        << "";
    QTest::newRow("first moved to the second's place") << RowSurgery([](QByteArray& b, int pg) {
        // The new place is hidden from the scan; the old place points to it.
        setFlag(b, pg, 1, 0x8000);
        setFlag(b, pg, 0, 0x4000);
        // Row 0's first four bytes now point to page pg, row 1. Reading through row 0 gives the
        // content of original row 1, and row 1 itself is skipped as deleted.
        put32(b, rowPos(b, pg, 0).start, (uint32_t(pg) << 8) | 1);
    }) << QList<int>{1} << "";
    QTest::newRow("moved row points to itself") << RowSurgery([](QByteArray& b, int pg) {
        setFlag(b, pg, 0, 0x4000);
        // Points row 0 at page pg, row 0, which is itself.
        put32(b, rowPos(b, pg, 0).start, uint32_t(pg) << 8);
    }) << QList<int>{} << "moved more than";
    QTest::newRow("moved row points beyond the file") << RowSurgery([](QByteArray& b, int pg) {
        setFlag(b, pg, 0, 0x4000);
        // Page 0xFFFFFF, row 0.
        put32(b, rowPos(b, pg, 0).start, 0xFFFFFF00u);
    }) << QList<int>{} << "the file has";
}

// Reads Table1 from the untouched bytes, applies one surgery to its data page, then reads again.
// The result must either equal the kept original rows in order, or throw an error whose message
// holds the expected fragment.
void TestJetReader::movedAndDeletedRows() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    QFETCH(RowSurgery, surgery);
    QFETCH(QList<int>, kept);
    QFETCH(QString, error);
    QByteArray bytes = readFile(kMdbDir + QStringLiteral("/jackcess_delColTestV2000.mdb"));
    const QString table = QStringLiteral("Table1");
    const std::vector<Row> original = Database::fromBytes(bytes).readAll(table);
    QCOMPARE(original.size(), size_t(2));
    // The two rows must differ so that kept indexes can be told apart.
    QVERIFY(original[0] != original[1]);
    const int pg = table1Page(bytes);
    QVERIFY2(pg > 0, "Table1's data page not found");
    surgery(bytes, pg);
    try {
        const std::vector<Row> rows = Database::fromBytes(bytes).readAll(table);
        QVERIFY2(error.isEmpty(), "a damaged row read without an error");
        QCOMPARE(rows.size(), size_t(kept.size()));
        for (qsizetype i = 0; i < kept.size(); ++i)
            QVERIFY(rows[size_t(i)] == original[size_t(kept[i])]);
    } catch (const Error& e) {
        // An exception counts as a pass only when an error was expected and the message contains
        // it.
        QVERIFY2(!error.isEmpty() && QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

// forEachRow with column names returns just those columns, in the order asked: DATA2 is column 3
// and id is column 0. A callback that returns false stops the walk, and an unknown name throws.
void TestJetReader::selectedColumns() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    const Database db = Database::open(kMdbDir + QStringLiteral("/jackcess_delColTestV2000.mdb"));
    const TableDef def = db.tableDef(QStringLiteral("Table1"));
    QCOMPARE(def.columns.size(), size_t(4));
    const auto all = db.readAll(QStringLiteral("Table1"));
    std::vector<Row> picked;
    db.forEachRow(QStringLiteral("Table1"), {QStringLiteral("DATA2"), QStringLiteral("id")},
                  [&](const Row& r) {
                      picked.push_back(r);
                      return true;
                  });
    QCOMPARE(picked.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        QCOMPARE(picked[i].size(), size_t(2));
        QVERIFY(picked[i][0] == all[i][3]);
        QVERIFY(picked[i][1] == all[i][0]);
    }
    // Stopping early.
    int seen = 0;
    // ++seen < 1 is false on the first row, so the walk stops after exactly one call.
    db.forEachRow(QStringLiteral("Table1"), [&](const Row&) { return ++seen < 1; });
    QCOMPARE(seen, 1);
    QVERIFY_THROWS_EXCEPTION(Error,
                             db.forEachRow(QStringLiteral("Table1"), {QStringLiteral("nope")},
                                           [](const Row&) { return true; }));
}

// An empty fragment matches any output. Exit status 2 marks a usage error, and 1 marks any other
// failure.
void TestJetReader::commandLine_data() {
    QTest::addColumn<QStringList>("args"); // %D: the shared folder, %T: a truncated copy
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a fragment of standard output
    QTest::addColumn<QString>("err"); // a fragment of standard error
    const QString pw = QStringLiteral("%D/mdbreader_V2000_with-password.mdb");
    QTest::newRow("info") << QStringList{"db-info", pw, "--password", "password"} << 0
                          << "password: matches\ntables: 1\n\ntable Table1 (3 rows)\n  ID\tLong\t4"
                          << "";
    QTest::newRow("info, wrong password")
        << QStringList{"db-info", pw, "--password", "Password"} << 1 << "password: does not match"
        << "wrong database password";
    QTest::newRow("info json")
        << QStringList{"db-info", "%D/jackcess_delColTestV2000.mdb", "--json"} << 0
        << "\"tables\":[{\"name\":\"Table1\",\"rows\":2,\"columns\":[{\"name\":\"id\","
           "\"type\":\"Long\",\"size\":4"
        << "";
    QTest::newRow("dump csv") << QStringList{"db-dump", pw, "table1", "--password", "password"} << 0
                              << "\"ID\",\"Data\"\n1,\"One\"\n2,\"Two\"\n3,\"Three\"\n"
                              << "";
    // The expected length, hash and start of base64 belong to the same value whose bytes
    // oleValueIsByteExact checks.
    QTest::newRow("dump json with blobs")
        << QStringList{"db-dump", "%D/jackcess_test2V2000.mdb", "MSP_PROJECTS", "--format", "json",
                       "--blobs"}
        << 0
        << "\"RESERVED_BINARY_DATA\":{\"length\":22970,\"sha256\":"
           "\"4444aa8e05096187493aef56724710e8841de604196e58089d48ab801338ceb0\",\"base64\":\"FRwt"
        << "";
    QTest::newRow("dump, wrong password")
        << QStringList{"db-dump", pw, "Table1", "--password", "PASSWORD"} << 1 << ""
        << "wrong database password";
    QTest::newRow("missing file") << QStringList{"db-info", "%D/no-such-file.mdb"} << 1 << ""
                                  << "no such file";
    QTest::newRow("Jet 3") << QStringList{"db-dump", "%D/mdbreader_V1997_no-password.mdb", "Table1"}
                           << 1 << ""
                           << "not a Jet 4 database";
    QTest::newRow("ACE") << QStringList{"db-info", "%D/jackcess_test2V2007.accdb"} << 1
                         << "format: ACE"
                         << "not a Jet 4 database";
    QTest::newRow("damaged") << QStringList{"db-dump", "%T", "MSP_PROJECTS"} << 1 << ""
                             << "damaged Jet file";
    QTest::newRow("missing table")
        << QStringList{"db-dump", "%D/mdbreader_V2000_no-password.mdb", "Nope"} << 1 << ""
        << "no table \"Nope\"";
    QTest::newRow("no table given")
        << QStringList{"db-dump", "%D/mdbreader_V2000_no-password.mdb"} << 2 << ""
        << "usage";
}

// Runs the built vdy-cli with one row's arguments and checks its exit status and the two output
// fragments.
void TestJetReader::commandLine() {
    if (!haveData())
        QSKIP("shared Access files are absent (" VDY_SHARED_DATA "/mdb)");
    const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
    if (!QFileInfo(cli).isExecutable())
        QSKIP("vdy-cli is not built (" VDY_BIN_DIR ")");
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QVERIFY(m_tmp.isValid());
    // The truncated copy, the first 100000 bytes of a shared file, is written once; later rows
    // find it already in m_tmp.
    const QString truncated = m_tmp.filePath(QStringLiteral("truncated.mdb"));
    if (!QFile::exists(truncated)) {
        QFile f(truncated);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(readFile(kMdbDir + QStringLiteral("/jackcess_test2V2000.mdb")).left(100000));
    }
    // Placeholders are replaced in place in every argument.
    for (QString& a : args)
        a.replace(QLatin1String("%D"), kMdbDir).replace(QLatin1String("%T"), truncated);
    QProcess p;
    p.start(cli, args);
    QVERIFY(p.waitForFinished(60000));
    const QString o = QString::fromUtf8(p.readAllStandardOutput());
    const QString e = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(e));
    QVERIFY2(p.exitCode() == status,
             qPrintable(QStringLiteral("status %1: %2").arg(p.exitCode()).arg(e)));
    // On failure, shows at most the first 2000 characters of standard output.
    QVERIFY2(o.contains(out), qPrintable(o.left(2000)));
    QVERIFY2(e.contains(err), qPrintable(e));
}

// Runs the tests under a QCoreApplication, with no gui.
QTEST_GUILESS_MAIN(TestJetReader)
#include "tst_reader.moc"
