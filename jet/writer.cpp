/*
 * Builds a complete Jet 4 database image in memory from table definitions and rows, and can save
 * it through QSaveFile. Writer::build checks the password, the creation date and every schema,
 * then reserves the header, map and catalogue-definition pages. Each user table gets its
 * definition pages next, and its rows are streamed through a TableWriter, which packs rows onto
 * data pages and moves large memo and OLE values to LVAL pages. The MSysObjects catalogue rows
 * follow, then the usage-map rows for every table. Only after that are the table definitions
 * filled in, since they record row counts, last auto numbers and map pointers gathered earlier.
 * All pages live in one growing PageFile buffer shared by every step, and the header page is
 * written last.
 */
#include "jet/writer.h"

#include "jet/format.h"

#include <QDateTime>
#include <QSaveFile>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace jet {

namespace {

using namespace format;

constexpr int kDataHeader = 14; // data and LVAL page header, up to the row offsets
// The cap also keeps a row's index below 256, so it fits the low 8 bits of a row pointer (page <<
// 8 | row) that putRow returns.
constexpr int kMaxRowsPerPage = 255;
// placeLongValues moves long values out of a row until it fits this size. A row that is still
// larger makes the build fail.
constexpr int kMaxRowSize = 4060;
constexpr int kMaxInlineLong = 64;           // longer values go to LVAL pages
constexpr int kMaxLvalRow = 4076;            // one LVAL row, leaving room for header and offset
constexpr int kLongHeader = 12;              // length+flags, pointer, stamp
constexpr uint32_t kMaxLongValue = 0xFFFFFF; // longer chained values are misread by libmdb
constexpr int kMaxMemoCompressChars = 1024;
constexpr int kTdefHeader = 63;
constexpr int kColumnBlock = 25;
constexpr int kMapRowSize = 69; // type byte + 4 + 64 bitmap bytes (or 17 page pointers)
constexpr int kInlineMapPages = (kMapRowSize - 5) * 8;        // 512
constexpr int kMapPagePointers = (kMapRowSize - 1) / 4;       // 17
// With 4-byte page headers this is (4096 - 4) * 8 = 32736 pages per map page.
constexpr int kMapPageBits = (kPageSize - 4) * 8;             // pages covered by one 0x05 page
// 2 << 30 bytes is 2^31, so the cap is 524288 pages. PageFile::alloc refuses to go past it.
constexpr int64_t kMaxPages = (int64_t(2) << 30) / kPageSize; // 2 GB, the format's limit
constexpr uint16_t kGeneralSortOrder = 0x0409;
constexpr uint16_t kCodePage1252 = 1252;
// Written into the definition header at offset 12 and into every column block at offset 1.
constexpr uint32_t kTableMagic = 1625;
// Id and ParentId values of the catalogue's container rows. Tables and Databases hang under the
// root, and every table row (MSysObjects included) has Tables as its parent.
constexpr int32_t kTablesContainer = 0x0F000001;
constexpr int32_t kDatabasesContainer = 0x0F000002;
constexpr int32_t kRootContainer = 0x0F000000;
// Given only to the catalogue's own MSysObjects row. User table rows get 0.
constexpr int32_t kSystemObjectFlags = int32_t(0x80000002u);
constexpr int kMaxNameChars = 64;

// Every error path ends here. build returns bytes only after all steps succeed, so a failure never
// yields a partial image.
[[noreturn]] void fail(const QString& message) {
    throw Error(message.toStdString());
}

// Text, Memo, Ole and Binary go to the variable part of a row. Every other type, including those
// validate rejects, counts as fixed.
bool isFixed(ColumnType t) {
    switch (t) {
    case ColumnType::Text:
    case ColumnType::Memo:
    case ColumnType::Ole:
    case ColumnType::Binary:
        return false;
    default:
        return true;
    }
}

// Bytes a fixed column takes in a row (a Yes/No value lives in the null mask).
int fixedBytes(ColumnType t) {
    // Any negative size reported by fixedTypeSize is clamped to zero, so such a column adds no
    // bytes to the fixed part.
    return std::max(0, fixedTypeSize(t));
}

// The column length written into the table definition.
int declaredLength(const Column& c) {
    // A Yes/No column declares 1 even though it takes no row bytes. Text and Binary declare their
    // byte size, and Memo and Ole declare 0.
    switch (c.type) {
    case ColumnType::Bool:
        return 1;
    case ColumnType::Text:
    case ColumnType::Binary:
        return c.size;
    case ColumnType::Memo:
    case ColumnType::Ole:
        return 0;
    default:
        return fixedBytes(c.type);
    }
}

// QString::size counts UTF-16 units, so the 64 limit applies to units, not to user-perceived
// characters. Only a leading space is rejected; trailing spaces pass.
void checkName(const QString& name, const QString& what) {
    if (name.isEmpty())
        fail(QStringLiteral("%1 has an empty name").arg(what));
    if (name.size() > kMaxNameChars)
        fail(QStringLiteral("%1 \"%2\": name longer than %3 characters")
                 .arg(what, name)
                 .arg(kMaxNameChars));
    if (name.front() == QLatin1Char(' '))
        fail(QStringLiteral("%1 \"%2\": name starts with a space").arg(what, name));
    for (QChar ch : name) {
        const char16_t u = ch.unicode();
        // Control characters below U+0020 and the five listed punctuation marks are refused
        // anywhere in the name.
        if (u < 0x20 || u == u'.' || u == u'!' || u == u'`' || u == u'[' || u == u']')
            fail(QStringLiteral("%1 \"%2\": name holds a character a name may not hold")
                     .arg(what, name));
    }
}

// ---- text ---------------------------------------------------------------------------

void appendUcs2(QByteArray& out, char16_t u) {
    // Low byte first, so each character becomes two bytes in little-endian order.
    out.append(char(u & 0xFF));
    out.append(char(u >> 8));
}

// Text as stored: plain UCS-2LE, or the compressed form (FF FE, one byte per character
// whose high byte is zero, a 00 byte switching between one- and two-byte characters)
// when that is shorter. Readers take a 00 low byte as a switch in either mode, so a
// character with a zero low byte cannot appear in compressed text at all.
QByteArray encodeText(const QString& s, bool mayCompress) {
    // An empty text yields zero bytes in either mode, with no FF FE marker.
    const qsizetype n = s.size();
    QByteArray out;
    if (n == 0)
        return out;
    const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
    // Such a text cannot be stored plain. It is forced into the compressed form below even when
    // mayCompress is false, or rejected if that form is impossible.
    const bool startsLikeCompressed = u[0] == 0xFEFF; // plain bytes would read FF FE ...
    bool compressible = true; // U+0000 and e.g. U+0400 would read as mode switches
    // One character with a zero low byte rules out compression for the whole text.
    for (qsizetype i = 0; i < n && compressible; ++i)
        if ((u[i] & 0xFF) == 0)
            compressible = false;

    // A dynamic program over two modes. cost0 and cost1 are the fewest bytes needed to emit
    // characters 0..i and end in one-byte or two-byte mode. A mode switch costs one 00 byte, and
    // from0/from1 remember the previous mode for backtracking.
    if (compressible && (mayCompress || startsLikeCompressed)) {
        // Cheapest sequence of modes: state 0 = one byte per character, 1 = two bytes.
        constexpr int64_t kInf = std::numeric_limits<int64_t>::max() / 4;
        std::vector<uint8_t> from0(size_t(n), 0), from1(size_t(n), 0);
        // The FF FE marker costs 2. Two-byte mode is unreachable before the first character, since
        // the stream begins in one-byte mode.
        int64_t cost0 = 2, cost1 = kInf; // after FF FE the mode is one byte per character
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = u[i];
            int64_t next0 = kInf, next1 = kInf;
            // One-byte mode is only open to characters up to U+00FF. For any other character next0
            // stays infinite.
            if (c <= 0xFF) {
                const int64_t stay = cost0, sw = cost1 + 1;
                from0[size_t(i)] = stay <= sw ? 0 : 1;
                next0 = std::min(stay, sw) + 1;
            }
            {
                const int64_t stay = cost1, sw = cost0 + 1;
                from1[size_t(i)] = stay <= sw ? 1 : 0;
                next1 = std::min(stay, sw) + 2;
            }
            cost0 = next0;
            cost1 = next1;
        }
        const int64_t best = std::min(cost0, cost1);
        // Compression is kept only when strictly shorter than plain UCS-2. For "AB", best = 4
        // equals 2 * 2, so the text stays plain. For "ABC", best = 5 < 6, giving FF FE 41 42 43.
        if (best < 2 * int64_t(n) || startsLikeCompressed) {
            std::vector<uint8_t> mode(static_cast<size_t>(n));
            // Backtracks from the cheaper final state, and a tie picks one-byte mode. Walking
            // backwards, mode[i] is the mode in force for character i, and from*[i] gives the mode
            // before it.
            int m = cost0 <= cost1 ? 0 : 1;
            for (qsizetype i = n - 1; i >= 0; --i) {
                mode[size_t(i)] = uint8_t(m);
                m = m == 0 ? from0[size_t(i)] : from1[size_t(i)];
            }
            // best already counts the marker and every switch byte, so the reservation is exact.
            out.reserve(best);
            out.append(char(0xFF));
            out.append(char(0xFE));
            int cur = 0;
            for (qsizetype i = 0; i < n; ++i) {
                if (mode[size_t(i)] != cur) {
                    out.append('\0');
                    cur = mode[size_t(i)];
                }
                // Only characters up to U+00FF reach one-byte mode, so dropping the high byte
                // loses nothing.
                if (cur == 0)
                    out.append(char(u[i]));
                else
                    appendUcs2(out, u[i]);
            }
            return out;
        }
    }
    // Reached only when the text starts with U+FEFF but holds a zero-low-byte character.
    // Compressed form is then impossible and plain form would be misread.
    if (startsLikeCompressed)
        fail(QStringLiteral("a text that starts with U+FEFF and holds a character with a zero "
                            "low byte cannot be stored"));
    out.reserve(2 * n);
    for (qsizetype i = 0; i < n; ++i)
        appendUcs2(out, u[i]);
    return out;
}

// ---- pages --------------------------------------------------------------------------

class PageFile {
public:
    // Appends one zeroed page and returns its number, counting from 0. Capacity grows by at least
    // half each time, which keeps repeated appends amortised. Growth can move the buffer, so every
    // caller fetches page() again after allocating.
    int alloc() {
        if (m_count >= kMaxPages)
            fail(QStringLiteral("the database would be larger than 2 GB"));
        if (m_bytes.capacity() < qsizetype(m_count + 1) * kPageSize)
            m_bytes.reserve(std::max<qsizetype>(qsizetype(m_count + 1) * kPageSize,
                                                m_bytes.capacity() + m_bytes.capacity() / 2));
        m_bytes.append(kPageSize, '\0');
        return m_count++;
    }
    // No range check: n must be a page already returned by alloc().
    uint8_t* page(int n) {
        return reinterpret_cast<uint8_t*>(m_bytes.data()) + qsizetype(n) * kPageSize;
    }
    int count() const { return m_count; }
    // Moves the bytes out; build calls it once, as its last step.
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
    int m_count = 0;
};

// A page that holds rows from its end downwards: data, LVAL and usage-map holder pages.
struct RowPage {
    // -1 means no page yet, so fits() is false and the first row starts a page.
    int page = -1;
    int rows = 0;
    // Lowest byte used by row data. Rows are stored downwards from the page end, while offsets
    // grow upwards after the header.
    int top = kPageSize;

    bool fits(int len) const {
        // The 14-byte header, one 2-byte offset per row including the new one, and the row bytes
        // must all fit below top. On an empty page a 4060-byte row needs 14 + 2 + 4060 = 4076
        // bytes, so it fits.
        return page >= 0 && rows < kMaxRowsPerPage && kDataHeader + 2 * (rows + 1) + len <= top;
    }
};

// Resets rp before allocating, so the RowPage always describes a fresh, empty page. Bytes 4-7 hold
// the owning table definition's first page, or the LVAL tag for long-value pages.
void startRowPage(PageFile& f, RowPage& rp, uint32_t owner, bool lval) {
    rp = RowPage{};
    rp.page = f.alloc();
    uint8_t* p = f.page(rp.page);
    p[0] = kPageData;
    p[1] = 0x01;
    put16(p + 2, uint16_t(kPageSize - kDataHeader));
    if (lval)
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a page tag, not a string
        std::memcpy(p + 4, "LVAL", 4);
    else
        put32(p + 4, owner);
}

// Returns the row's pointer: page << 8 | row.
uint32_t putRow(PageFile& f, RowPage& rp, const uint8_t* data, int len) {
    // The caller must have checked fits(len); putRow itself does not. It stores the data just
    // below top and appends its offset. It then updates the row count at byte 12 and the free
    // space at byte 2, which is top minus header and offsets. The third row on page 5 returns
    // 0x502.
    uint8_t* p = f.page(rp.page);
    rp.top -= len;
    if (len > 0)
        std::memcpy(p + rp.top, data, size_t(len));
    put16(p + kDataHeader + 2 * ptrdiff_t(rp.rows), uint16_t(rp.top));
    ++rp.rows;
    put16(p + 12, uint16_t(rp.rows));
    put16(p + 2, uint16_t(rp.top - (kDataHeader + 2 * rp.rows)));
    return (uint32_t(rp.page) << 8) | uint32_t(rp.rows - 1);
}

// ---- tables -------------------------------------------------------------------------

struct Layout {
    std::vector<int> fixedOffset; // per column; 0 for variable columns
    std::vector<int> varIndex;    // per column; variable columns before it, for fixed ones
    int fixedSize = 0;
    int varCount = 0;
};

// A fixed column's varIndex is the number of variable columns before it, and a variable column's
// is its own rank. Columns (Text, Long, Memo) give varIndex 0, 1, 1 and varCount 2. A Yes/No
// column gets offset 0 and adds no bytes, because its value lives in the null mask.
Layout layoutOf(const TableDef& def) {
    Layout l;
    for (const Column& c : def.columns) {
        if (isFixed(c.type)) {
            l.fixedOffset.push_back(c.type == ColumnType::Bool ? 0 : l.fixedSize);
            l.varIndex.push_back(l.varCount);
            l.fixedSize += fixedBytes(c.type);
        } else {
            l.fixedOffset.push_back(0);
            l.varIndex.push_back(l.varCount++);
        }
    }
    return l;
}

// Only user tables pass through here; the catalogue definition is never validated. Column names
// are compared after case folding, so "Id" and "ID" clash.
void validate(const TableDef& def) {
    checkName(def.name, QStringLiteral("table"));
    if (def.name.compare(QLatin1String("MSysObjects"), Qt::CaseInsensitive) == 0)
        fail(QStringLiteral("table \"%1\": the name is taken by the catalogue").arg(def.name));
    if (def.columns.empty() || def.columns.size() > 255)
        fail(QStringLiteral("table \"%1\": a table has 1 to 255 columns").arg(def.name));
    QSet<QString> names;
    for (const Column& c : def.columns) {
        const QString what = QStringLiteral("table \"%1\", column").arg(def.name);
        checkName(c.name, what);
        const QString key = c.name.toCaseFolded();
        if (names.contains(key))
            fail(QStringLiteral("table \"%1\": two columns named \"%2\"").arg(def.name, c.name));
        names.insert(key);
        const QString col = QStringLiteral("table \"%1\", column \"%2\"").arg(def.name, c.name);
        switch (c.type) {
        case ColumnType::Bool:
        case ColumnType::Byte:
        case ColumnType::Int:
        case ColumnType::Long:
        case ColumnType::Money:
        case ColumnType::Float:
        case ColumnType::Double:
        case ColumnType::DateTime:
        case ColumnType::Guid:
        case ColumnType::Memo:
        case ColumnType::Ole:
            break;
        case ColumnType::Text:
            // Text sizes are in bytes at two per character, so 510 bytes allows 255 characters.
            if (c.size < 2 || c.size > 510 || c.size % 2 != 0)
                fail(col + QStringLiteral(": a text size is 2 to 510 bytes, two per character"));
            break;
        case ColumnType::Binary:
            if (c.size < 1 || c.size > 510)
                fail(col + QStringLiteral(": a binary size is 1 to 510 bytes"));
            break;
        default:
            fail(col + QStringLiteral(": the writer does not support the column type %1")
                           .arg(int(c.type)));
        }
        if (c.autoNumber && c.type != ColumnType::Long)
            fail(col + QStringLiteral(": only a long column can be an auto number"));
    }
}

// Accepts only the 8-, 16- and 32-bit integer alternatives. Yes/No, real and other values give
// nothing, so callers report a type mismatch.
std::optional<int64_t> integerOf(const Value& v) {
    if (const auto* b = std::get_if<uint8_t>(&v))
        return *b;
    if (const auto* s = std::get_if<int16_t>(&v))
        return *s;
    if (const auto* l = std::get_if<int32_t>(&v))
        return *l;
    return std::nullopt;
}

// Integers are also accepted as reals, so a Long value can fill a Double or Float column.
std::optional<double> realOf(const Value& v) {
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* f = std::get_if<float>(&v))
        return double(*f);
    if (auto i = integerOf(v))
        return double(*i);
    return std::nullopt;
}

struct TableOut {
    // The first definition page. It is the owner written into every data page and the Id of the
    // table's catalogue row, so it must be set before any row is written.
    int tdefFirst = 0;
    std::vector<int> tdefPages;
    std::vector<int> dataPages;
    // Row pointers of the map rows. They are set only after all rows are written and must be in
    // place before the final tdefBytes call.
    uint32_t usedMap = 0; // row | page << 8
    uint32_t freeMap = 0;
    int64_t rowCount = 0;
    int64_t lastAutoNumber = 0;
};

// Everything needed to lay out one table's rows.
class TableWriter {
public:
    // The catalogue (system) keeps its text uncompressed. Auto numbers start at 1 in every column.
    TableWriter(PageFile& f, const TableDef& def, bool system, TableOut& out)
        : m_f(f), m_def(def), m_compressText(!system), m_out(out), m_layout(layoutOf(def)),
          m_next(def.columns.size(), 1) {}

    // rowNo is 0-based; messages show it plus one. Steps: check the value count, fill auto
    // numbers, encode each value into the parts, place long values, assemble the bytes, and put
    // them on the open data page or a new one.
    void writeRow(const Row& row, int64_t rowNo) {
        const size_t ncols = m_def.columns.size();
        if (row.size() != ncols)
            fail(QStringLiteral("table \"%1\", row %2: %3 values for %4 columns")
                     .arg(m_def.name)
                     .arg(rowNo + 1)
                     .arg(row.size())
                     .arg(ncols));
        RowParts parts(ncols, m_layout);
        for (size_t i = 0; i < ncols; ++i) {
            const Column& c = m_def.columns[i];
            const Value v = withAutoNumber(i, row[i], rowNo);
            if (std::holds_alternative<Null>(v)) {
                if (c.type == ColumnType::Bool)
                    fail(where(c, rowNo) + QStringLiteral(": a Yes/No value cannot be Null"));
                if (!c.nullable)
                    fail(where(c, rowNo) +
                         QStringLiteral(": Null in a column that requires a value"));
                continue; // mask bit stays 0; a variable column gets zero bytes
            }
            const bool present =
                isFixed(c.type)
                    ? encodeFixed(c, v, parts.fixed.data() + m_layout.fixedOffset[i], rowNo)
                    : encodeVariable(c, v, m_layout.varIndex[i], parts, rowNo);
            // For a Yes/No column this bit is the value itself, so false leaves it 0 just as a
            // Null would elsewhere.
            if (present)
                parts.mask[i / 8] |= uint8_t(1u << (i % 8));
        }
        placeLongValues(parts, rowNo);
        const std::vector<uint8_t> bytes = assemble(parts);
        const int size = int(bytes.size());
        if (!m_data.fits(size)) {
            // Data pages are owned by the table's first definition page. Each new one is recorded
            // in dataPages for the usage map built later.
            startRowPage(m_f, m_data, uint32_t(m_out.tdefFirst), false);
            m_out.dataPages.push_back(m_data.page);
        }
        putRow(m_f, m_data, bytes.data(), size);
        ++m_out.rowCount;
    }

private:
    struct LongVal {
        int varIdx;
        QByteArray data;
        bool inlined;
    };

    // One row on its way to the page: null mask, fixed part, variable part, long values.
    struct RowParts {
        // One mask bit per column, rounded up to whole bytes: 9 columns need 2 bytes. var holds
        // one slot per variable column, empty until filled, so a Null variable column stores zero
        // bytes.
        RowParts(size_t ncols, const Layout& l)
            : mask((ncols + 7) / 8, 0), fixed(size_t(l.fixedSize), 0), var(size_t(l.varCount)) {}
        std::vector<uint8_t> mask;
        std::vector<uint8_t> fixed;
        std::vector<QByteArray> var;
        std::vector<LongVal> longs;
    };

    QString where(const Column& c, int64_t rowNo) const {
        return QStringLiteral("table \"%1\", row %2, column \"%3\"")
            .arg(m_def.name)
            .arg(rowNo + 1)
            .arg(c.name);
    }

    [[noreturn]] void wrong(const Column& c, int64_t rowNo, const char* expected) const {
        fail(where(c, rowNo) + QStringLiteral(": expected %1").arg(QLatin1String(expected)));
    }

    // A Null in an auto-number column takes the next number; a given number moves it on.
    Value withAutoNumber(size_t i, const Value& given, int64_t rowNo) {
        const Column& c = m_def.columns[i];
        if (!c.autoNumber)
            return given;
        Value v = given;
        if (std::holds_alternative<Null>(v)) {
            // The counter is 64-bit, so running past the Long range is detected here rather than
            // wrapping.
            if (m_next[i] > std::numeric_limits<int32_t>::max())
                fail(where(c, rowNo) + QStringLiteral(": the auto number ran out"));
            v = int32_t(m_next[i]++);
        } else if (auto n = integerOf(v)) {
            m_next[i] = std::max(m_next[i], *n + 1);
        }
        if (auto n = integerOf(v))
            m_out.lastAutoNumber = std::max(m_out.lastAutoNumber, *n);
        return v;
    }

    // Writes a fixed-size value at fx; returns the value's null-mask bit (for Yes/No
    // columns the value itself).
    bool encodeFixed(const Column& c, const Value& v, uint8_t* fx, int64_t rowNo) const {
        switch (c.type) {
        case ColumnType::Bool: {
            const auto* b = std::get_if<bool>(&v);
            if (!b)
                wrong(c, rowNo, "a Yes/No value");
            return *b;
        }
        case ColumnType::Byte:
        case ColumnType::Int:
        case ColumnType::Long: {
            const auto n = integerOf(v);
            if (!n)
                wrong(c, rowNo, "a whole number");
            // Byte is 0..255, Int -32768..32767, and Long the full 32-bit range. An out-of-range
            // value fails instead of being truncated.
            const int64_t lo = c.type == ColumnType::Byte  ? 0
                               : c.type == ColumnType::Int ? -32768
                                                           : std::numeric_limits<int32_t>::min();
            const int64_t hi = c.type == ColumnType::Byte  ? 255
                               : c.type == ColumnType::Int ? 32767
                                                           : std::numeric_limits<int32_t>::max();
            if (*n < lo || *n > hi)
                fail(where(c, rowNo) +
                     QStringLiteral(": %1 is outside %2..%3").arg(*n).arg(lo).arg(hi));
            if (c.type == ColumnType::Byte)
                fx[0] = uint8_t(*n);
            else if (c.type == ColumnType::Int)
                put16(fx, uint16_t(int16_t(*n)));
            else
                put32(fx, uint32_t(int32_t(*n)));
            return true;
        }
        case ColumnType::Money: {
            const auto* m = std::get_if<Money>(&v);
            if (!m)
                wrong(c, rowNo, "a currency value");
            // The 64-bit scaled value is split into its low word, then its high word.
            put32(fx, uint32_t(uint64_t(m->scaled)));
            put32(fx + 4, uint32_t(uint64_t(m->scaled) >> 32));
            return true;
        }
        case ColumnType::Float: {
            const auto d = realOf(v);
            if (!d)
                wrong(c, rowNo, "a number");
            // Only finite values beyond the single range fail. Infinities and NaN are stored as
            // they convert to float.
            if (std::isfinite(*d) && std::fabs(*d) > double(std::numeric_limits<float>::max()))
                fail(where(c, rowNo) + QStringLiteral(": %1 does not fit a single").arg(*d));
            const float fv = float(*d);
            uint32_t bits;
            std::memcpy(&bits, &fv, 4);
            put32(fx, bits);
            return true;
        }
        case ColumnType::Double: {
            const auto d = realOf(v);
            if (!d)
                wrong(c, rowNo, "a number");
            putDouble(fx, *d);
            return true;
        }
        case ColumnType::DateTime: {
            const auto* d = std::get_if<DateTime>(&v);
            if (!d)
                wrong(c, rowNo, "a date");
            putDouble(fx, d->days);
            return true;
        }
        case ColumnType::Guid: {
            const auto* g = std::get_if<Guid>(&v);
            // QUuid::fromString gives a null id for unparsable text. That is why the nil GUID
            // text, with or without braces, has to be accepted explicitly below.
            const QUuid id = g ? QUuid::fromString(g->text) : QUuid();
            const QString nil = QStringLiteral("00000000-0000-0000-0000-000000000000");
            if (!g || (id.isNull() && g->text != nil &&
                       g->text != QLatin1Char('{') + nil + QLatin1Char('}')))
                wrong(c, rowNo, "a GUID text");
            // The first three fields are written through put32/put16 from the numeric fields. The
            // last eight bytes are copied in the order toRfc4122 gives them.
            const QByteArray raw = id.toRfc4122(); // big-endian fields
            put32(fx, id.data1);
            put16(fx + 4, id.data2);
            put16(fx + 6, id.data3);
            std::memcpy(fx + 8, raw.constData() + 8, 8);
            return true;
        }
        default:
            wrong(c, rowNo, "a supported type");
        }
    }

    // Text and binary values go to the variable part; memo and OLE values become long
    // values, placed once the whole row is known.
    bool encodeVariable(const Column& c, const Value& v, int varIdx, RowParts& parts,
                        int64_t rowNo) const {
        switch (c.type) {
        case ColumnType::Text: {
            const auto* s = std::get_if<QString>(&v);
            if (!s)
                wrong(c, rowNo, "a text");
            // The limit is counted in UTF-16 units before encoding, so compression never lets a
            // longer text in.
            if (s->size() > c.size / 2)
                fail(where(c, rowNo) + QStringLiteral(": %1 characters, the column holds %2")
                                           .arg(s->size())
                                           .arg(c.size / 2));
            parts.var[size_t(varIdx)] = encodeText(*s, m_compressText);
            return true;
        }
        case ColumnType::Binary: {
            const auto* b = std::get_if<QByteArray>(&v);
            if (!b)
                wrong(c, rowNo, "bytes");
            if (b->size() > c.size)
                fail(where(c, rowNo) +
                     QStringLiteral(": %1 bytes, the column holds %2").arg(b->size()).arg(c.size));
            parts.var[size_t(varIdx)] = *b;
            return true;
        }
        case ColumnType::Memo:
        case ColumnType::Ole: {
            QByteArray data;
            if (c.type == ColumnType::Memo) {
                const auto* s = std::get_if<QString>(&v);
                if (!s)
                    wrong(c, rowNo, "a text");
                // Memos longer than kMaxMemoCompressChars are always stored as plain UCS-2, unless
                // the text starts with U+FEFF.
                data = encodeText(*s, m_compressText && s->size() <= kMaxMemoCompressChars);
            } else {
                const auto* b = std::get_if<QByteArray>(&v);
                if (!b)
                    wrong(c, rowNo, "bytes");
                data = *b;
            }
            if (uint64_t(data.size()) > kMaxLongValue)
                fail(where(c, rowNo) + QStringLiteral(": %1 bytes, a long value holds at most %2")
                                           .arg(data.size())
                                           .arg(kMaxLongValue));
            // Values up to 64 bytes start inline. placeLongValues may later move them out when the
            // row is too big.
            const bool inlined = data.size() <= kMaxInlineLong;
            parts.longs.push_back({varIdx, std::move(data), inlined});
            return true;
        }
        default:
            wrong(c, rowNo, "a supported type");
        }
    }

    // Bytes of the row with the long values as they are placed now.
    int64_t rowSize(const RowParts& parts) const {
        // Two bytes of column count, the fixed part and the null mask. With variable columns, add
        // 2 for end-of-data, 2 per offset and 2 for the variable count. Then come the variable
        // bytes and, per long value, a 12-byte header plus its data if still inline.
        int64_t size = 2 + m_layout.fixedSize + int64_t(parts.mask.size());
        if (m_layout.varCount > 0)
            size += 2 + 2 * m_layout.varCount + 2;
        for (const QByteArray& b : parts.var)
            size += b.size();
        for (const LongVal& l : parts.longs)
            size += kLongHeader + (l.inlined ? l.data.size() : 0);
        return size;
    }

    // Moves the biggest inline long values out until the row fits, then writes each long
    // value's field: inline, one LVAL row, or a chain of them.
    void placeLongValues(RowParts& parts, int64_t rowNo) {
        // Always evicts the largest remaining inline value. With inline memos of 50 and 60 bytes
        // in an oversize row, the 60-byte one goes out first. The row fails once nothing inline is
        // left to move.
        while (rowSize(parts) > kMaxRowSize) {
            LongVal* biggest = nullptr;
            for (LongVal& l : parts.longs)
                if (l.inlined && (!biggest || l.data.size() > biggest->data.size()))
                    biggest = &l;
            if (!biggest)
                fail(QStringLiteral("table \"%1\", row %2: the row needs %3 bytes, at most %4 fit")
                         .arg(m_def.name)
                         .arg(rowNo + 1)
                         .arg(rowSize(parts))
                         .arg(kMaxRowSize));
            biggest->inlined = false;
        }
        for (LongVal& l : parts.longs) {
            QByteArray field(kLongHeader, '\0');
            auto* h = reinterpret_cast<uint8_t*>(field.data());
            const auto len = uint32_t(l.data.size());
            if (l.inlined) {
                // The flag in the length's high bits tells the three placements apart. 0x80000000
                // means the data follows inline.
                put32(h, len | 0x80000000u);
                field.append(l.data);
            } else if (len <= uint32_t(kMaxLvalRow)) {
                // 0x40000000 marks a value held whole in one LVAL row, whose pointer follows.
                put32(h, len | 0x40000000u);
                put32(h + 4,
                      putLval(reinterpret_cast<const uint8_t*>(l.data.constData()), int(len)));
            } else {
                // No flag means a chain. The pointer names the first chunk's row.
                put32(h, len);
                put32(h + 4, putChain(l.data));
            }
            // The finished field replaces the empty variable slot, so assemble copies it like any
            // other variable value.
            parts.var[size_t(l.varIdx)] = field;
        }
    }

    // The row as stored: column count, fixed part, variable data, end of data, offsets
    // (last column first), variable count, null mask.
    std::vector<uint8_t> assemble(const RowParts& parts) const {
        const int64_t size = rowSize(parts);
        const int maskBytes = int(parts.mask.size());
        std::vector<uint8_t> out(size_t(size), 0);
        uint8_t* p = out.data();
        // The layout, from the start: column count at 0, the fixed part from 2, and variable data
        // from 2 + fixedSize. From the end: the mask last, the variable count before it, then the
        // offsets walking backwards. With two variable columns and a 1-byte mask in S bytes, the
        // count sits at S-3, offset 0 at S-5, offset 1 at S-7 and end-of-data at S-9.
        put16(p, uint16_t(m_def.columns.size()));
        if (!parts.fixed.empty())
            std::memcpy(p + 2, parts.fixed.data(), parts.fixed.size());
        int pos = 2 + m_layout.fixedSize;
        if (m_layout.varCount > 0) {
            std::vector<int> offsets;
            for (const QByteArray& b : parts.var) {
                offsets.push_back(pos);
                std::memcpy(p + pos, b.constData(), size_t(b.size()));
                pos += int(b.size());
            }
            const int tail = int(size) - maskBytes; // var count sits just before the mask
            put16(p + tail - 2, uint16_t(m_layout.varCount));
            for (int k = 0; k < m_layout.varCount; ++k)
                put16(p + tail - 4 - 2 * ptrdiff_t(k), uint16_t(offsets[size_t(k)]));
            put16(p + tail - 4 - 2 * ptrdiff_t(m_layout.varCount), uint16_t(pos));
        }
        std::memcpy(p + size - maskBytes, parts.mask.data(), parts.mask.size());
        return out;
    }

    // Rows of this table's long values share one open LVAL page until it is full.
    uint32_t putLval(const uint8_t* data, int len) {
        if (!m_lval.fits(len))
            startRowPage(m_f, m_lval, 0, true);
        return putRow(m_f, m_lval, data, len);
    }

    // A chain of LVAL rows, each led by the pointer to the next one (0 ends it).
    uint32_t putChain(const QByteArray& data) {
        // Four bytes of each chunk hold the next pointer, leaving 4072 data bytes. 10000 bytes
        // give n = 3 chunks, the last of 10000 - 2 * 4072 = 1856 bytes. Each full chunk fills a
        // fresh page as its row 0, so its pointer is just page << 8.
        constexpr int kChunk = kMaxLvalRow - 4;
        const qsizetype n = (data.size() + kChunk - 1) / kChunk;
        const int lastLen = int(data.size() - (n - 1) * kChunk);
        // Full chunks take a page each; the last one may share the open LVAL page.
        std::vector<RowPage> pages(size_t(n - 1));
        for (RowPage& rp : pages)
            startRowPage(m_f, rp, 0, true);
        if (!m_lval.fits(4 + lastLen))
            startRowPage(m_f, m_lval, 0, true);
        // The pointer is taken before that row exists: its index will be the page's current row
        // count. Earlier chunks can therefore point to it.
        const uint32_t lastPtr = (uint32_t(m_lval.page) << 8) | uint32_t(m_lval.rows);
        std::vector<uint8_t> buf(static_cast<size_t>(kMaxLvalRow));
        for (qsizetype k = 0; k < n; ++k) {
            const bool last = k == n - 1;
            const int len = last ? lastLen : kChunk;
            const uint32_t next = last             ? 0
                                  : k + 1 == n - 1 ? lastPtr
                                                   : (uint32_t(pages[size_t(k + 1)].page) << 8);
            put32(buf.data(), next);
            std::memcpy(buf.data() + 4, data.constData() + k * kChunk, size_t(len));
            putRow(m_f, last ? m_lval : pages[size_t(k)], buf.data(), 4 + len);
        }
        // The caller stores this pointer. A single-chunk chain starts and ends in the shared LVAL
        // row.
        return n == 1 ? lastPtr : (uint32_t(pages[0].page) << 8);
    }

    PageFile& m_f;
    const TableDef& m_def;
    // m_def and m_out are references, so the TableDef and TableOut must outlive the writer.
    bool m_compressText; // the catalogue keeps its names plain
    TableOut& m_out;
    Layout m_layout;
    std::vector<int64_t> m_next; // next auto number per column
    RowPage m_data;
    RowPage m_lval;
};

// The table definition as one byte stream, page header included; split over pages later.
std::vector<uint8_t> tdefBytes(const TableDef& def, bool system, const TableOut& out) {
    const Layout l = layoutOf(def);
    std::vector<uint8_t> b(size_t(kTdefHeader), 0);
    uint8_t* h = b.data();
    h[0] = kPageTdef;
    h[1] = 0x01;
    put32(h + 12, kTableMagic);
    // Row count and last auto number are stored as 32-bit values.
    put32(h + 16, uint32_t(out.rowCount));
    put32(h + 20, uint32_t(out.lastAutoNumber));
    h[24] = 0x01;
    h[40] = system ? 0x53 : 0x4E;
    put16(h + 41, uint16_t(def.columns.size()));
    put16(h + 43, uint16_t(l.varCount));
    put16(h + 45, uint16_t(def.columns.size()));
    put32(h + 55, out.usedMap);
    put32(h + 59, out.freeMap);
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        uint8_t blk[kColumnBlock] = {};
        blk[0] = uint8_t(c.type);
        put32(blk + 1, kTableMagic);
        put16(blk + 5, uint16_t(i));
        put16(blk + 7, uint16_t(l.varIndex[i]));
        put16(blk + 9, uint16_t(i));
        put16(blk + 11, kGeneralSortOrder);
        uint8_t flags = 0;
        if (isFixed(c.type))
            flags |= 0x01;
        if (system) {
            flags |= 0x12; // kept by the engine, hidden
        } else {
            if (c.nullable)
                flags |= 0x02;
            if (c.autoNumber)
                flags |= 0x04;
        }
        blk[15] = flags;
        if (!system && (c.type == ColumnType::Text || c.type == ColumnType::Memo))
            blk[16] = 0x01; // compressed text
        // Both values are 16-bit fields; offsets and declared lengths stay well below that range.
        put16(blk + 21, uint16_t(l.fixedOffset[i]));
        put16(blk + 23, uint16_t(declaredLength(c)));
        b.insert(b.end(), blk, blk + kColumnBlock);
    }
    for (const Column& c : def.columns) {
        uint8_t len[2];
        put16(len, uint16_t(2 * c.name.size()));
        b.insert(b.end(), len, len + 2);
        for (QChar ch : c.name) {
            b.push_back(uint8_t(ch.unicode() & 0xFF));
            b.push_back(uint8_t(ch.unicode() >> 8));
        }
    }
    // The stream length minus its first 8 bytes. writeTdef overwrites bytes 0-7 on each page but
    // leaves this field.
    put32(b.data() + 8, uint32_t(b.size() - 8));
    return b;
}

int tdefPageCount(size_t bytes) {
    if (bytes <= size_t(kPageSize))
        return 1;
    const size_t rest = bytes - kPageSize;
    // A rounded-up division over 4088-byte continuation pages. 10000 bytes leave 5904, and (5904 +
    // 4087) / 4088 = 2, so 3 pages. 4096 bytes or less need one page.
    return 1 + int((rest + kPageSize - 9) / (kPageSize - 8));
}

// The first page takes the stream's first 4096 bytes (its own header included); each
// further page has an 8-byte header and carries the next 4088 bytes.
void writeTdef(PageFile& f, const std::vector<uint8_t>& b, const std::vector<int>& pages) {
    // Precondition: pages has tdefPageCount(b.size()) entries. Each page gets its type, its free
    // byte count at 2, and the next page at 4 (0 on the last).
    size_t pos = 0;
    for (size_t k = 0; k < pages.size(); ++k) {
        uint8_t* p = f.page(pages[k]);
        const size_t head = k == 0 ? 0 : 8;
        const size_t n = std::min(b.size() - pos, size_t(kPageSize) - head);
        std::memcpy(p + head, b.data() + pos, n);
        pos += n;
        p[0] = kPageTdef;
        p[1] = 0x01;
        put16(p + 2, uint16_t(kPageSize - head - n));
        put32(p + 4, k + 1 < pages.size() ? uint32_t(pages[k + 1]) : 0);
    }
}

// A usage map row: type 0 (bitmap inline) when the pages fit one 512-page window,
// otherwise type 1 (pointers to 0x05 pages that each map 32736 pages).
QByteArray usageMapRow(PageFile& f, const std::vector<int>& pages) {
    // A table with no data pages gets an all-zero type 0 row.
    QByteArray row(kMapRowSize, '\0');
    auto* r = reinterpret_cast<uint8_t*>(row.data());
    if (pages.empty())
        return row;
    const auto [lo, hi] = std::minmax_element(pages.begin(), pages.end());
    // Type 0 example: pages 40, 45 and 300 give start page 40 and set bits 0, 5 and 260 of the
    // bitmap from byte 5.
    if (*hi - *lo < kInlineMapPages) {
        put32(r + 1, uint32_t(*lo));
        for (int pg : pages)
            r[5 + (pg - *lo) / 8] |= uint8_t(1u << ((pg - *lo) % 8));
        return row;
    }
    r[0] = 0x01;
    // Blocks are counted from page 0, not from the lowest page. Pointer slot blk covers pages blk
    // * 32736 to (blk + 1) * 32736 - 1.
    const int blocks = *hi / kMapPageBits + 1;
    if (blocks > kMapPagePointers)
        fail(QStringLiteral("a table spans more pages than a usage map can hold"));
    std::vector<int> mapPage(size_t(blocks), 0);
    for (int pg : pages) {
        const int blk = pg / kMapPageBits;
        if (mapPage[size_t(blk)] == 0) {
            // Map pages are created only for blocks that hold pages. Their bitmap starts after a
            // 4-byte header.
            const int mp = f.alloc();
            uint8_t* p = f.page(mp);
            p[0] = kPageUsageMap;
            p[1] = 0x01;
            mapPage[size_t(blk)] = mp;
            put32(r + 1 + 4 * ptrdiff_t(blk), uint32_t(mp));
        }
        const int bit = pg % kMapPageBits;
        f.page(mapPage[size_t(blk)])[4 + bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return row;
}

// The column order must match the 17 slots catalogRow fills.
TableDef catalogDef() {
    TableDef d;
    d.name = QStringLiteral("MSysObjects");
    auto add = [&](const char* name, ColumnType t, int size = 0) {
        Column c;
        c.name = QLatin1String(name);
        c.type = t;
        c.size = size;
        d.columns.push_back(c);
    };
    add("Id", ColumnType::Long);
    add("ParentId", ColumnType::Long);
    add("Name", ColumnType::Text, 510);
    add("Type", ColumnType::Int);
    add("DateCreate", ColumnType::DateTime);
    add("DateUpdate", ColumnType::DateTime);
    add("Owner", ColumnType::Binary, 510);
    add("Flags", ColumnType::Long);
    add("Database", ColumnType::Memo);
    add("Connect", ColumnType::Memo);
    add("ForeignName", ColumnType::Text, 510);
    add("RmtInfoShort", ColumnType::Binary, 510);
    add("RmtInfoLong", ColumnType::Ole);
    add("Lv", ColumnType::Ole);
    add("LvProp", ColumnType::Ole);
    add("LvModule", ColumnType::Ole);
    add("LvExtra", ColumnType::Ole);
    return d;
}

// Only Id, ParentId, Name, Type, both dates and Flags get values; every other column is Null.
Row catalogRow(int32_t id, int32_t parent, const QString& name, int16_t type, int32_t flags,
               double date) {
    Row r(17, Null{});
    r[0] = id;
    r[1] = parent;
    r[2] = name;
    r[3] = type;
    r[4] = DateTime{date};
    r[5] = DateTime{date};
    r[7] = flags;
    return r;
}

double nowAsOleDate() {
    // Days since midnight of 1899-12-30 UTC, with the fraction as time of day. Noon on 1900-01-01
    // gives 2.5.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return double(epoch.msecsTo(QDateTime::currentDateTimeUtc())) / 86400000.0;
}

void writeHeader(uint8_t* p, const QString& password, double created) {
    p[0] = kPageHeader;
    p[1] = 0x01;
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the signature has no terminator
    std::memcpy(p + 4, "Standard Jet DB", 15);
    p[kVersionOffset] = kVersionJet4;
    put16(p + kCodePageOffset, kCodePage1252);
    put32(p + kDbKeyOffset, 0); // pages are not encrypted
    // The mask depends on the creation date, so setCreationDate changes how the password bytes are
    // stored.
    const auto mask = passwordMask(created);
    for (int i = 0; i < kPasswordBytes; ++i) {
        const int ch = i / 2;
        // Each character fills two bytes, low then high. Slots past the password's end stay 0
        // before masking.
        const char16_t u = ch < password.size() ? password[ch].unicode() : 0;
        const uint8_t plain = uint8_t(i % 2 == 0 ? (u & 0xFF) : (u >> 8));
        p[kPasswordOffset + i] = plain ^ mask[size_t(i % 4)];
    }
    put16(p + kSortOrderOffset, kGeneralSortOrder);
    putDouble(p + kCreationDateOffset, created);
    // Runs last, after every field above is in place.
    rc4(kHeaderKey.data(), kHeaderKey.size(), p + kScrambledOffset, kScrambledLength);
}

} // namespace

// The creation date defaults to the current time and is checked only when build runs.
Writer::Writer(QString password)
    : m_password(std::move(password)), m_creationDate(nowAsOleDate()) {}

void Writer::setCreationDate(double oleDate) {
    m_creationDate = oleDate;
}

// No checking happens here; build validates every table and rejects duplicate names.
void Writer::addTable(TableData table) {
    m_tables.push_back(std::move(table));
}

QByteArray Writer::build() const {
    // Two header bytes per character, so the limit is half the password area.
    if (m_password.size() > kPasswordBytes / 2)
        fail(QStringLiteral("a database password has at most %1 characters")
                 .arg(kPasswordBytes / 2));
    // Unused slots are zero, so a U+0000 could not be told apart from the padding.
    if (m_password.contains(QChar(0)))
        fail(QStringLiteral("a database password cannot hold U+0000"));
    if (!std::isfinite(m_creationDate) || std::fabs(m_creationDate) > 2.0e6)
        fail(QStringLiteral("the creation date is not a valid date"));
    QSet<QString> names;
    for (const TableData& t : m_tables) {
        validate(t.def);
        const QString key = t.def.name.toCaseFolded();
        if (names.contains(key))
            fail(QStringLiteral("two tables named \"%1\"").arg(t.def.name));
        names.insert(key);
    }

    PageFile f;
    // Pages 0-2 are reserved first so their numbers are fixed before any table claims pages.
    f.alloc(); // 0: header
    f.alloc(); // 1: global usage map and the tables' maps
    f.alloc(); // 2: MSysObjects definition

    const TableDef catalog = catalogDef();
    std::vector<TableOut> outs(m_tables.size() + 1);
    outs[0].tdefPages = {kMsysObjectsTdefPage};
    outs[0].tdefFirst = kMsysObjectsTdefPage;

    for (size_t t = 0; t < m_tables.size(); ++t) {
        const TableData& td = m_tables[t];
        TableOut& out = outs[t + 1];
        // Definition pages are reserved before the rows, so tdefFirst is known as the data-page
        // owner and as the catalogue Id.
        const int n = tdefPageCount(tdefBytes(td.def, false, out).size());
        for (int k = 0; k < n; ++k)
            out.tdefPages.push_back(f.alloc());
        out.tdefFirst = out.tdefPages.front();
        TableWriter w(f, td.def, false, out);
        for (size_t r = 0; r < td.rows.size(); ++r)
            w.writeRow(td.rows[r], int64_t(r));
    }

    {
        // Written after all user tables, since each table's catalogue row carries its first
        // definition page as Id.
        std::vector<Row> rows;
        rows.push_back(catalogRow(kTablesContainer, kRootContainer, QStringLiteral("Tables"), 3, 0,
                                  m_creationDate));
        rows.push_back(catalogRow(kDatabasesContainer, kRootContainer, QStringLiteral("Databases"),
                                  3, 0, m_creationDate));
        rows.push_back(catalogRow(kMsysObjectsTdefPage, kTablesContainer,
                                  QStringLiteral("MSysObjects"), 1, kSystemObjectFlags,
                                  m_creationDate));
        for (size_t t = 0; t < m_tables.size(); ++t)
            rows.push_back(catalogRow(outs[t + 1].tdefFirst, kTablesContainer, m_tables[t].def.name,
                                      1, 0, m_creationDate));
        TableWriter w(f, catalog, true, outs[0]);
        for (size_t r = 0; r < rows.size(); ++r)
            w.writeRow(rows[r], int64_t(r));
    }

    // Usage maps: page 1 row 0 is the global map (no free pages); then two rows per table.
    RowPage holder;
    // Page 1 was allocated empty, so its header is set here by hand before the first putRow.
    holder.page = 1;
    {
        uint8_t* p = f.page(1);
        p[0] = kPageData;
        p[1] = 0x01;
        put32(p + 4, 1);
        const QByteArray global(kMapRowSize, '\0');
        putRow(f, holder, reinterpret_cast<const uint8_t*>(global.constData()), kMapRowSize);
    }
    // outs[0], the catalogue, comes first. Maps are built only now, when every data page exists;
    // usageMapRow may still allocate map pages. The free map is an empty bitmap anchored at the
    // lowest data page.
    for (TableOut& out : outs) {
        const QByteArray used = usageMapRow(f, out.dataPages);
        QByteArray freeMap(kMapRowSize, '\0');
        if (!out.dataPages.empty())
            put32(reinterpret_cast<uint8_t*>(freeMap.data()) + 1,
                  uint32_t(*std::min_element(out.dataPages.begin(), out.dataPages.end())));
        // Checking room for both rows keeps a table's used and free maps on the same holder page.
        if (!holder.fits(2 * kMapRowSize + 2))
            startRowPage(f, holder, 0, false);
        out.usedMap =
            putRow(f, holder, reinterpret_cast<const uint8_t*>(used.constData()), kMapRowSize);
        out.freeMap =
            putRow(f, holder, reinterpret_cast<const uint8_t*>(freeMap.constData()), kMapRowSize);
    }

    // Definitions are written last because they hold the row counts, auto numbers and map pointers
    // gathered above.
    writeTdef(f, tdefBytes(catalog, true, outs[0]), outs[0].tdefPages);
    for (size_t t = 0; t < m_tables.size(); ++t)
        writeTdef(f, tdefBytes(m_tables[t].def, false, outs[t + 1]), outs[t + 1].tdefPages);

    writeHeader(f.page(0), m_password, m_creationDate);
    return f.take();
}

void Writer::save(const QString& path) const {
    // The whole image is built before the file is opened, so a build error never touches the
    // target path.
    const QByteArray bytes = build();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // QSaveFile writes to a temporary file, and commit replaces the target only when everything
    // was written.
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace jet
