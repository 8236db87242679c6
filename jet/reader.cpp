/*
 * Reads Jet 4 databases held in a mapped file, a heap copy of the file or an owned byte array, and
 * hands tables out as rows of Value. Opening probes and descrambles the header, checks the
 * password and key, then builds the catalogue by walking the MSysObjects table. Table definitions
 * are parsed on first use and cached by definition page in Impl::tables. Each table's data pages
 * are found once, from its usage map. Every row access goes through walk, which follows moved-row
 * pointers and hands each row to decodeRow, and from there Memo and OLE fields to longValue.
 * Damage is reported by throwing Error with the page and row involved.
 */
#include "jet/reader.h"

#include "jet/format.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_set>

namespace jet {

using namespace jet::format;

namespace {

// The row count is the 16-bit value at offset 12. The row offset table starts right after this
// header, so entry i is at 14 + 2i.
constexpr int kDataPageHeader = 14; // type, 01, free space, tdef page, 4 unknown, row count
// The column list starts after this header and numRealIdx index blocks of kRealIndexBlock bytes.
// Each column then takes kColumnBlock bytes.
constexpr int kTdefHeader = 63;
constexpr int kRealIndexBlock = 12;
constexpr int kColumnBlock = 25;
// Each row offset entry keeps the row start in its low 13 bits, enough for any offset below 4096,
// and these two flags in its top bits.
constexpr uint16_t kRowDeleted = 0x8000;
constexpr uint16_t kRowOverflow = 0x4000;
constexpr uint16_t kRowOffsetMask = 0x1FFF;
// A row pointer to a row that was moved is followed at most this often.
constexpr int kMaxOverflowHops = 8;

// Declared noreturn so lambdas and functions that end in fail need no dummy return value.
[[noreturn]] void fail(const QString& what) {
    throw Error(what.toStdString());
}

// A non-owning view; it stays valid only while the buffer behind base, or the QByteArray it points
// into, is alive.
struct Bytes {
    const uint8_t* p = nullptr;
    size_t n = 0;
};

// Text in UCS-2LE, or in the compressed form that starts with FF FE: one byte per
// character while compressed, a zero byte toggles between one and two bytes per character.
QString decodeText(const uint8_t* p, size_t n) {
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        QString out;
        out.reserve(qsizetype(n));
        bool compressed = true;
        size_t i = 2;
        while (i < n) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out.append(QChar(char16_t(p[i])));
                ++i;
            } else if (i + 1 < n) {
                out.append(QChar(char16_t(le16(p + i))));
                i += 2;
            } else {
                break;
            }
        }
        return out;
    }
    // Plain UCS-2LE. An odd trailing byte is ignored, so n = 5 yields two characters.
    QString out(qsizetype(n / 2), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (size_t i = 0; i < n / 2; ++i)
        d[i] = char16_t(le16(p + 2 * i));
    return out;
}

// Jet stores a decimal as a sign byte and a 128-bit magnitude in four little-endian
// 32-bit words, most significant word first.
QString decodeNumeric(const uint8_t* p, int scale) {
    // Shifts in one 32-bit word at a time, most significant first; words 0, 0, 0, 12345 give
    // 12345.
    unsigned __int128 v = 0;
    for (int w = 0; w < 4; ++w)
        v = (v << 32) | le32(p + 1 + 4 * ptrdiff_t(w));
    std::string digits;
    // Digits come out least significant first. A zero magnitude leaves the string empty until the
    // padding below.
    while (v != 0) {
        digits.push_back(char('0' + int(v % 10)));
        v /= 10;
    }
    // The scale byte is clamped to 0..38, the most decimal digits a 128-bit magnitude can need, so
    // the padding stays bounded.
    if (scale < 0)
        scale = 0;
    if (scale > 38)
        scale = 38;
    // Pads so at least one digit stands before the point. Magnitude 5 with scale 2 gives "500"
    // reversed, "005" forward, then "0.05".
    while (int(digits.size()) <= scale)
        digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    if (scale > 0)
        digits.insert(digits.size() - size_t(scale), 1, '.');
    // A set sign bit is ignored when every digit is zero, so a negative zero prints without a
    // minus.
    const bool negative = (p[0] & 0x80) != 0 && digits.find_first_not_of("0.") != std::string::npos;
    return QString::fromLatin1((negative ? "-" : "") + digits);
}

// The first three groups are little-endian fields of 4, 2 and 2 bytes. The last eight bytes print
// in stored order with a dash after the second of them. The result is upper-cased in braces.
QString decodeGuid(const uint8_t* p) {
    auto hx = [](uint32_t v, int w) { return QString::number(v, 16).rightJustified(w, u'0'); };
    QString s =
        u'{' + hx(le32(p), 8) + u'-' + hx(le16(p + 4), 4) + u'-' + hx(le16(p + 6), 4) + u'-';
    for (int i = 8; i < 16; ++i) {
        if (i == 10)
            s += u'-';
        s += hx(p[i], 2);
    }
    return (s + u'}').toUpper();
}

// Types without a fixed width, such as Text or Binary, use the size the column declares.
int fixedSizeOf(ColumnType t, int declared) {
    const int size = fixedTypeSize(t);
    return size < 0 ? declared : size;
}

// Layout facts copied out of Column so decodeRow works from a compact array. scale matters only
// for Numeric.
struct ColInfo {
    int number = 0;
    int varIndex = 0;
    int fixedOffset = 0;
    int fixedSize = 0;
    bool fixed = false;
    ColumnType type = ColumnType::Long;
    int scale = 0;
};

// One table's parsed state: built by Impl::table, with dataPages filled later by loadPages.
struct Table {
    QString name;
    uint32_t tdefPage = 0;
    TableDef def;
    std::vector<ColInfo> cols; // parallel to def.columns
    // Indices 0..n-1, in column-number order, for reads of every column.
    std::vector<size_t> all;   // every column, for whole rows
    int64_t rowCount = 0;
    int varColumns = 0;
    // usedRow and usedPage locate the row holding the table's usage map.
    uint8_t usedRow = 0;
    uint32_t usedPage = 0;
    std::vector<uint32_t> dataPages;
    bool pagesKnown = false;
};

struct CatalogEntry {
    QString name;
    uint32_t tdefPage = 0;
};

} // namespace

// base points into exactly one store: the QFile mapping, read, or owned. That store lives as long
// as the Database, so every Bytes view into it stays valid.
struct Database::Impl {
    QFile file;
    QByteArray owned;
    std::unique_ptr<uint8_t[]> read; // the file's bytes where it could not be mapped
    bool mapped = false;
    const uint8_t* base = nullptr;
    size_t size = 0;
    uint32_t pageCount = 0;
    HeaderInfo header;
    std::vector<CatalogEntry> catalog;
    // Mutable so const lookups can cache. Entries are never erased and each Table lives behind its
    // own pointer, so references returned by table() stay valid.
    mutable std::map<uint32_t, std::unique_ptr<Table>> tables; // by TDEF page

    const uint8_t* page(uint32_t n, const char* what) const {
        if (n >= pageCount)
            fail(QStringLiteral("damaged Jet file: %1 points to page %2, but the file has %3 pages")
                     .arg(QString::fromUtf8(what))
                     .arg(n)
                     .arg(pageCount));
        // pageCount comes from size / kPageSize, so a page below it lies wholly inside the buffer.
        return base + size_t(n) * kPageSize;
    }

    // Bytes of row `row` on a data page, with the flags of its offset.
    Bytes rowBytes(uint32_t pageNo, uint32_t row, uint16_t* flags, const char* what) const {
        const uint8_t* pg = page(pageNo, what);
        if (pg[0] != kPageData)
            fail(QStringLiteral("damaged Jet file: %1 points to page %2, which is not a data page")
                     .arg(QString::fromUtf8(what))
                     .arg(pageNo));
        // The second test keeps the offset table inside the page. With 4096-byte pages at most
        // 2041 rows fit.
        const uint32_t count = le16(pg + 12);
        if (row >= count || kDataPageHeader + 2 * count > uint32_t(kPageSize))
            fail(QStringLiteral(
                     "damaged Jet file: %1 points to row %2 of page %3, which has %4 rows")
                     .arg(QString::fromUtf8(what))
                     .arg(row)
                     .arg(pageNo)
                     .arg(count));
        return rowOnPage(pg, pageNo, row, count, flags);
    }

    // Rows are packed downward from the page end. Row 0 ends at the page end, and each later row
    // ends where the previous one starts. Offsets 4000 and 3900 give row 0 = 4000..4096 and row 1
    // = 3900..4000.
    static Bytes rowOnPage(const uint8_t* pg, uint32_t pageNo, uint32_t row, uint32_t count,
                           uint16_t* flags) {
        const uint16_t raw = le16(pg + kDataPageHeader + 2 * size_t(row));
        const uint32_t start = raw & kRowOffsetMask;
        const uint32_t end =
            row == 0 ? uint32_t(kPageSize)
                     : (le16(pg + kDataPageHeader + 2 * size_t(row - 1)) & kRowOffsetMask);
        if (flags)
            *flags = raw & (kRowDeleted | kRowOverflow);
        // Rejects a row that starts inside the offset table or whose bounds are empty or reversed.
        if (start < kDataPageHeader + 2 * count || end > uint32_t(kPageSize) || start >= end)
            fail(QStringLiteral("damaged Jet file: row %1 of page %2 has bounds %3..%4")
                     .arg(row)
                     .arg(pageNo)
                     .arg(start)
                     .arg(end));
        return {pg + start, end - start};
    }

    void init(const QString& password);
    void parseCatalog();
    Table& table(uint32_t tdefPage, const QString& name) const;
    void loadPages(Table& t) const;
    std::vector<uint32_t> usageMap(uint8_t row, uint32_t pageNo, const QString& table) const;
    void decodeRow(const Table& t, const std::vector<size_t>& sel, Bytes r, uint32_t pageNo,
                   uint32_t rowNo, Row& out) const;
    Value longValue(const Column& c, Bytes v, uint32_t pageNo, uint32_t rowNo) const;
    // Lets the system take back the pages of the file read so far (they are read again when
    // needed). Touching one page of a mapping brings in its neighbours too, which for a table
    // whose rows lie between its pictures is the whole file; a walk over the rows keeps only
    // the page it reads.
    void releasePages() const {
        if (mapped)
            madvise(const_cast<uint8_t*>(base), size, MADV_DONTNEED);
    }
    // Calls onRow for every row; with `only` set, for the row of that ordinal alone.
    void walk(const Table& t, const std::vector<size_t>& sel,
              const std::function<bool(const Row&)>& onRow, int64_t only = -1) const;
    std::vector<size_t> selection(const Table& t, const QStringList& columns) const;
    const CatalogEntry& entry(const QString& name) const;
};

namespace {

// Returns NotJet unless the buffer holds the whole scrambled block and one of the two signature
// texts at offset 4.
HeaderInfo probeBytes(const uint8_t* p, size_t n, std::array<uint8_t, kScrambledLength>* plain) {
    HeaderInfo h;
    if (n < size_t(kScrambledOffset) + kScrambledLength)
        return h;
    static const char kJet[] = "Standard Jet DB";
    static const char kAce[] = "Standard ACE DB";
    const bool jetText = std::memcmp(p + 4, kJet, 15) == 0;
    const bool aceText = std::memcmp(p + 4, kAce, 15) == 0;
    if (!jetText && !aceText)
        return h;
    const uint8_t v = p[kVersionOffset];
    // ACE text or a version byte of 2 or more means ACE; otherwise 0 is Jet 3 and anything else
    // Jet 4.
    h.format = aceText || v >= 0x02 ? FileFormat::Ace
               : v == kVersionJet3  ? FileFormat::Jet3
                                    : FileFormat::Jet4;
    // Descrambles a copy and leaves the input untouched. at() turns a page offset into a buffer
    // index: kCodePageOffset 0x3C lands at buf[0x24].
    std::array<uint8_t, kScrambledLength> buf;
    std::memcpy(buf.data(), p + kScrambledOffset, kScrambledLength);
    rc4(kHeaderKey.data(), kHeaderKey.size(), buf.data(), buf.size());
    auto at = [&](int pageOffset) { return buf.data() + (pageOffset - kScrambledOffset); };
    h.codePage = le16(at(kCodePageOffset));
    h.dbKey = le32(at(kDbKeyOffset));
    h.creationDate = leDouble(at(kCreationDateOffset));
    bool any = false;
    for (int i = 0; i < kPasswordBytes; ++i)
        any |= at(kPasswordOffset)[i] != 0;
    // Only Jet 4 keeps the password this way; for the others the field means nothing here.
    h.hasPassword = false;
    // Each password byte is XORed with the mask byte at i % 4. A date that is not finite or lies
    // outside the int32 range is replaced by 0 first, since the conversion in passwordMask would
    // be undefined for it.
    if (h.format == FileFormat::Jet4) {
        const double d = h.creationDate;
        const bool maskable = std::isfinite(d) && d > -2147483648.0 && d < 2147483648.0;
        const auto mask = passwordMask(maskable ? d : 0.0);
        for (int i = 0; i < kPasswordBytes; ++i)
            at(kPasswordOffset)[i] ^= mask[size_t(i % 4)];
        any = false;
        for (int i = 0; i < kPasswordBytes; ++i)
            any |= at(kPasswordOffset)[i] != 0;
        // A password counts as set when any unmasked byte is nonzero.
        h.hasPassword = any;
    }
    if (plain)
        *plain = buf;
    return h;
}

// Reads up to 20 UCS-2 characters and stops at the first zero character. plain must already be
// unmasked, as probeBytes leaves it for Jet 4.
QString storedPassword(const std::array<uint8_t, kScrambledLength>& plain) {
    const uint8_t* p = plain.data() + (kPasswordOffset - kScrambledOffset);
    QString s;
    for (int i = 0; i + 1 < kPasswordBytes; i += 2) {
        const char16_t c = char16_t(le16(p + i));
        if (c == 0)
            break;
        s.append(QChar(c));
    }
    return s;
}

const char* formatName(FileFormat f) {
    switch (f) {
    case FileFormat::Jet3:
        return "Jet 3 file";
    case FileFormat::Ace:
        return "ACE file";
    case FileFormat::Jet4:
        return "Jet 4 file";
    case FileFormat::NotJet:
        break;
    }
    return "no Jet header";
}

} // namespace

// Reads the header only; no password or key check is made.
HeaderInfo Database::probe(const QByteArray& bytes) {
    return probeBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                      nullptr);
}

// Anything but a Jet 4 header is false. A Jet 4 file with no stored password matches any text, the
// empty one included.
bool Database::passwordMatches(const QByteArray& bytes, const QString& password) {
    std::array<uint8_t, kScrambledLength> plain{};
    const HeaderInfo h = probeBytes(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                    size_t(bytes.size()), &plain);
    if (h.format != FileFormat::Jet4)
        return false;
    if (!h.hasPassword)
        return true;
    return storedPassword(plain) == password;
}

// Checks run in order: format, password, database key, size. The catalogue scan comes last,
// because it reads pages through page(), which needs pageCount.
void Database::Impl::init(const QString& password) {
    Impl* d = this;
    std::array<uint8_t, kScrambledLength> plain{};
    d->header = probeBytes(d->base, d->size, &plain);
    if (d->header.format != FileFormat::Jet4)
        fail(QStringLiteral("not a Jet 4 database (%1)")
                 .arg(QLatin1String(formatName(d->header.format))));
    // A file without a password opens with any supplied text, as Jet itself does.
    if (d->header.hasPassword && storedPassword(plain) != password)
        fail(password.isEmpty() ? QStringLiteral("the database is protected by a password; "
                                                 "none was given")
                                : QStringLiteral("wrong database password"));
    if (d->header.dbKey != 0)
        fail(QStringLiteral("encrypted Jet 4 databases are not supported"));
    // Page numbers in row pointers are 24 bits (ptr >> 8), hence the cap. A trailing partial page
    // is not counted.
    d->pageCount = uint32_t(std::min<size_t>(d->size / kPageSize, 0xFFFFFFu));
    // MSysObjects' definition is read from kMsysObjectsTdefPage, so that page must exist.
    if (d->pageCount <= uint32_t(kMsysObjectsTdefPage))
        fail(QStringLiteral("damaged Jet file: the file is truncated (%1 bytes)").arg(d->size));
    d->parseCatalog();
}

Database Database::open(const QString& path, const QString& password) {
    auto d = std::make_unique<Impl>();
    const QFileInfo info(path);
    if (info.isDir())
        fail(QStringLiteral("cannot open %1: it is a folder, not a database file").arg(path));
    if (!info.exists())
        fail(QStringLiteral("cannot open %1: no such file").arg(path));
    if (!info.isFile())
        fail(QStringLiteral("cannot open %1: not a regular file").arg(path));
    d->file.setFileName(path);
    if (!d->file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open %1: %2").arg(path, d->file.errorString()));
    const qint64 n = d->file.size();
    // An empty file leaves base null and size 0. init then fails, because probeBytes finds no
    // header.
    if (n > 0) {
        if (uchar* m = d->file.map(0, n)) {
            // Rows are read page by page, wherever the table's pages lie: reading ahead or
            // mapping the neighbours of a page would bring in the pictures between them.
            madvise(m, size_t(n), MADV_RANDOM);
            d->mapped = true;
            d->base = m;
            d->size = size_t(n);
        } else {
            // Some file systems cannot map; a file too big for the address space cannot be
            // read whole either, and says so instead of failing an allocation.
            d->read.reset(new (std::nothrow) uint8_t[size_t(n)]);
            if (!d->read)
                fail(QStringLiteral("cannot open %1: the file (%2 MiB) does not fit in memory")
                         .arg(path)
                         .arg(n >> 20));
            // QFile::read may return fewer bytes than asked, so reading repeats until the whole
            // file is in.
            qint64 got = 0;
            while (got < n) {
                const qint64 k =
                    d->file.read(reinterpret_cast<char*>(d->read.get()) + got, n - got);
                if (k <= 0)
                    fail(QStringLiteral("cannot open %1: %2")
                             .arg(path, k < 0 ? d->file.errorString()
                                              : QStringLiteral("the file ended early")));
                got += k;
            }
            d->base = d->read.get();
            d->size = size_t(n);
        }
    }
    d->init(password);
    return Database(std::move(d));
}

// The array is moved into the Impl, so base stays valid for the Database's life.
Database Database::fromBytes(QByteArray bytes, const QString& password) {
    auto d = std::make_unique<Impl>();
    d->owned = std::move(bytes);
    d->base = reinterpret_cast<const uint8_t*>(d->owned.constData());
    d->size = size_t(d->owned.size());
    d->init(password);
    return Database(std::move(d));
}

// Move-only through the unique_ptr. These are defined here because Impl is complete only in this
// file.
Database::Database(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

const HeaderInfo& Database::header() const {
    return d->header;
}

// ---- table definitions ------------------------------------------------------------------

Table& Database::Impl::table(uint32_t tdefPage, const QString& name) const {
    auto it = tables.find(tdefPage);
    if (it != tables.end())
        return *it->second;
    auto t = std::make_unique<Table>();
    t->name = name;
    t->tdefPage = tdefPage;
    t->def.name = name;

    // Gather the definition, which may continue over further pages.
    std::vector<uint8_t> buf;
    // Marks each definition page visited, so a continuation chain that returns to a page is
    // caught.
    std::vector<bool> seen(pageCount, false);
    uint32_t pg = tdefPage;
    const QString whose = QStringLiteral("table definition of \"%1\"").arg(name);
    const QByteArray whoseUtf8 = whose.toUtf8();
    while (true) {
        const uint8_t* p = page(pg, whoseUtf8.constData());
        if (p[0] != kPageTdef)
            fail(QStringLiteral("damaged Jet file: %1 points to page %2, which is not a table "
                                "definition page")
                     .arg(whose)
                     .arg(pg));
        seen[pg] = true;
        // The first page is kept whole so header offsets count from the page start. Each
        // continuation page drops its 8-byte header and is appended after it.
        if (buf.empty())
            buf.assign(p, p + kPageSize);
        else
            buf.insert(buf.end(), p + 8, p + kPageSize);
        const uint32_t next = le32(p + 4);
        if (next == 0)
            break;
        if (next >= pageCount)
            fail(QStringLiteral("damaged Jet file: %1 continues on page %2, but the file has %3 "
                                "pages")
                     .arg(whose)
                     .arg(next)
                     .arg(pageCount));
        if (seen[next])
            fail(QStringLiteral("damaged Jet file: %1 continues in a loop (page %2 again)")
                     .arg(whose)
                     .arg(next));
        pg = next;
    }
    const uint8_t* b = buf.data();
    const uint64_t n = buf.size();
    auto need = [&](uint64_t end, const char* part) {
        if (end > n)
            fail(QStringLiteral("damaged Jet file: %1 is cut short in its %2")
                     .arg(whose, QLatin1String(part)));
    };
    // rowCount is the stored count, not one found by scanning. varColumns decides whether rows
    // carry a variable-length trailer.
    t->rowCount = le32(b + 16);
    t->varColumns = le16(b + 43);
    const uint32_t numCols = le16(b + 45);
    const uint32_t numRealIdx = le32(b + 51);
    if (numCols == 0)
        fail(QStringLiteral("damaged Jet file: %1 has no columns").arg(whose));
    // The cap keeps the offset arithmetic below in range before need() checks it against the
    // buffer.
    if (numRealIdx > 1000)
        fail(QStringLiteral("damaged Jet file: %1 claims %2 indexes").arg(whose).arg(numRealIdx));
    // With 2 real indexes the column list starts at 63 + 2 × 12 = 87.
    uint64_t off = kTdefHeader + uint64_t(numRealIdx) * kRealIndexBlock;
    need(off + uint64_t(numCols) * kColumnBlock, "column list");
    std::vector<Column> cols(numCols);
    std::vector<ColInfo> infos(numCols);
    for (uint32_t i = 0; i < numCols; ++i) {
        const uint8_t* c = b + off + size_t(i) * kColumnBlock;
        Column& col = cols[i];
        ColInfo& ci = infos[i];
        // The cast keeps any byte value, including codes outside the enumerators.
        col.type = ColumnType(c[0]);
        col.number = le16(c + 5);
        col.varIndex = le16(c + 7);
        const uint8_t flags = c[15];
        col.fixed = (flags & 0x01) != 0;
        col.nullable = (flags & 0x02) != 0;
        col.autoNumber = (flags & 0x04) != 0;
        col.compressedText = (c[16] & 0x01) != 0;
        col.fixedOffset = le16(c + 21);
        col.size = le16(c + 23);
        ci.number = col.number;
        ci.varIndex = col.varIndex;
        ci.fixedOffset = col.fixedOffset;
        ci.fixed = col.fixed;
        ci.type = col.type;
        ci.fixedSize = fixedSizeOf(col.type, col.size);
        // The Numeric scale is byte 12 of the column block.
        ci.scale = c[12];
    }
    off += uint64_t(numCols) * kColumnBlock;
    // The names follow the column blocks in the same order, each as a 16-bit byte length and then
    // its text.
    for (uint32_t i = 0; i < numCols; ++i) {
        need(off + 2, "column names");
        const uint32_t len = le16(b + off);
        off += 2;
        need(off + len, "column names");
        cols[i].name = decodeText(b + off, len);
        off += len;
    }
    // Columns in column-number order, as rows store them.
    std::vector<size_t> order(numCols);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so columns with equal numbers keep their order in the definition.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t c) { return cols[a].number < cols[c].number; });
    for (size_t i : order) {
        t->def.columns.push_back(std::move(cols[i]));
        t->cols.push_back(infos[i]);
    }
    for (size_t i = 0; i < t->cols.size(); ++i)
        t->all.push_back(i);
    // The usage map lives in row b[55] of the page whose 24-bit number is at offset 56.
    t->usedRow = b[55];
    t->usedPage = le24(b + 56);
    Table& ref = *t;
    tables.emplace(tdefPage, std::move(t));
    return ref;
}

// ---- usage maps and data pages ----------------------------------------------------------

std::vector<uint32_t> Database::Impl::usageMap(uint8_t row, uint32_t pageNo,
                                               const QString& table) const {
    uint16_t flags = 0;
    const QByteArray whose = QStringLiteral("usage map of table \"%1\"").arg(table).toUtf8();
    const Bytes r = rowBytes(pageNo, row, &flags, whose.constData());
    auto bad = [&](const QString& what) {
        fail(QStringLiteral("damaged Jet file: usage map of table \"%1\" (page %2, row %3) %4")
                 .arg(table)
                 .arg(pageNo)
                 .arg(row)
                 .arg(what));
    };
    if (r.n < 1)
        bad(QStringLiteral("is empty"));
    std::vector<uint32_t> pages;
    auto addBits = [&](const uint8_t* bits, size_t nbytes, uint64_t first) {
        for (size_t i = 0; i < nbytes; ++i) {
            if (bits[i] == 0)
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                if (!(bits[i] & (1u << bit)))
                    continue;
                // Bit 3 of byte 2 with first page 100 gives page 100 + 16 + 3 = 119.
                const uint64_t pg = first + i * 8 + uint64_t(bit);
                if (pg >= pageCount)
                    bad(QStringLiteral("lists page %1, but the file has %2 pages")
                            .arg(pg)
                            .arg(pageCount));
                pages.push_back(uint32_t(pg));
            }
        }
    };
    // Type 0 holds the bitmap inline after a 32-bit first page number. Type 1 lists 32-bit map
    // page numbers, each covering 4092 × 8 = 32736 pages. Page number 0 in that list is skipped.
    switch (r.p[0]) {
    case 0:
        if (r.n < 5)
            bad(QStringLiteral("is too short"));
        addBits(r.p + 5, r.n - 5, le32(r.p + 1));
        break;
    case 1: {
        // Each map page holds a bitmap over the next (page size - 4) * 8 pages.
        constexpr uint64_t perPage = uint64_t(kPageSize - 4) * 8;
        for (size_t k = 0; 1 + 4 * k + 4 <= r.n; ++k) {
            const uint32_t mp = le32(r.p + 1 + 4 * k);
            if (mp == 0)
                continue;
            // Map page k covers pages from k × 32736 up, so a k beyond the file is damage.
            if (k * perPage >= pageCount)
                bad(QStringLiteral("has a map page for pages beyond the file"));
            const uint8_t* m = page(mp, whose.constData());
            if (m[0] != kPageUsageMap)
                bad(QStringLiteral("points to page %1, which is not a usage map page").arg(mp));
            addBits(m + 4, kPageSize - 4, k * perPage);
        }
        break;
    }
    default:
        bad(QStringLiteral("has unknown type %1").arg(r.p[0]));
    }
    return pages;
}

// Runs once per table. It keeps only the pages that are data pages and name this table's
// definition page at offset 4.
void Database::Impl::loadPages(Table& t) const {
    if (t.pagesKnown)
        return;
    const std::vector<uint32_t> all = usageMap(t.usedRow, t.usedPage, t.name);
    t.dataPages.clear();
    t.dataPages.reserve(all.size());
    // The map also lists the table's long-value and index pages. Their headers are read from
    // the file rather than through the mapping: a long value's page is not touched until its
    // value is read, so a table's pictures cost no memory while only its rows are read.
    const int fd = file.isOpen() && !read ? file.handle() : -1;
    for (uint32_t pg : all) {
        uint8_t head[8];
        const off_t at = off_t(pg) * kPageSize;
        // A missing descriptor or a short pread also falls back to the in-memory copy. Page
        // numbers were already checked against pageCount.
        if (fd < 0 || pread(fd, head, sizeof head, at) != ssize_t(sizeof head))
            std::memcpy(head, base + size_t(at), sizeof head);
        if (head[0] == kPageData && le32(head + 4) == t.tdefPage)
            t.dataPages.push_back(pg);
    }
    t.pagesKnown = true;
}

// ---- rows -------------------------------------------------------------------------------

Value Database::Impl::longValue(const Column& c, Bytes v, uint32_t pageNo, uint32_t rowNo) const {
    const bool text = c.type == ColumnType::Memo;
    // An empty field gives an empty value, which is not Null.
    if (v.n == 0)
        return text ? Value(QStringLiteral("")) : Value(QByteArray(""));
    auto bad = [&](const QString& what) {
        fail(QStringLiteral("damaged Jet file: long value of column \"%1\" in row %2 of page %3 %4")
                 .arg(c.name)
                 .arg(rowNo)
                 .arg(pageNo)
                 .arg(what));
    };
    if (v.n < 12)
        bad(QStringLiteral("has a header of only %1 bytes").arg(v.n));
    const uint32_t len = le24(v.p);
    const uint8_t kind = v.p[3];
    // Bounding the length by the file size stops a damaged header from driving a huge resize
    // below.
    if (len > size)
        bad(QStringLiteral("claims %1 bytes, more than the whole file").arg(len));
    const uint32_t ptr = le32(v.p + 4);
    Bytes view;
    QByteArray chained;
    if (kind == 0x80) {
        if (12 + size_t(len) > v.n)
            bad(QStringLiteral("claims %1 bytes inline, but the field holds %2")
                    .arg(len)
                    .arg(v.n - 12));
        view = {v.p + 12, len};
    } else if (kind == 0x40) {
        const Bytes r = rowBytes(ptr >> 8, ptr & 0xFF, nullptr, "long value");
        if (len > r.n)
            bad(QStringLiteral("claims %1 bytes, but its record holds %2").arg(len).arg(r.n));
        view = {r.p, len};
    } else if (kind == 0x00) {
        chained.resize(qsizetype(len));
        uint8_t* out = reinterpret_cast<uint8_t*>(chained.data());
        size_t pos = 0;
        uint32_t at = ptr;
        // For the first 32 hops a linear scan of recent finds repeats. At hop 32 the set is seeded
        // with those entries and takes over, so long chains stay cheap to check.
        std::array<uint32_t, 32> recent{};
        size_t hops = 0;
        std::unordered_set<uint32_t> seen;
        while (pos < len) {
            if (at == 0)
                bad(QStringLiteral("ends after %1 of %2 bytes").arg(pos).arg(len));
            const bool looped =
                hops < recent.size()
                    ? std::find(recent.begin(), recent.begin() + hops, at) != recent.begin() + hops
                    : !seen.insert(at).second;
            if (looped)
                bad(QStringLiteral("has a chain that loops (page %1, row %2 again)")
                        .arg(at >> 8)
                        .arg(at & 0xFF));
            if (hops < recent.size()) {
                recent[hops] = at;
                if (hops + 1 == recent.size())
                    seen.insert(recent.begin(), recent.end());
            }
            ++hops;
            const Bytes r = rowBytes(at >> 8, at & 0xFF, nullptr, "long value chain");
            if (r.n < 4)
                bad(QStringLiteral("has a chain record of %1 bytes").arg(r.n));
            // Bytes past len in the last record are ignored.
            const size_t take = std::min<size_t>(r.n - 4, len - pos);
            std::memcpy(out + pos, r.p + 4, take);
            pos += take;
            at = le32(r.p);
        }
        view = {out, len};
    } else {
        bad(QStringLiteral("has unknown storage kind 0x%1").arg(uint(kind), 2, 16, QChar(u'0')));
    }
    // Memo bytes go through decodeText, so compressed text works here too.
    if (text)
        return decodeText(view.p, view.n);
    // A chained value is returned as is, because view points into it.
    if (!chained.isNull())
        return chained;
    return QByteArray(reinterpret_cast<const char*>(view.p), qsizetype(view.n));
}

// The layout is a 16-bit column count, fixed data from offset 2, then variable data. At the end
// sit a trailer with the variable offset table stored backwards, a 16-bit variable count, and the
// null mask as the last bytes.
void Database::Impl::decodeRow(const Table& t, const std::vector<size_t>& sel, Bytes r,
                               uint32_t pageNo, uint32_t rowNo, Row& out) const {
    out.clear();
    const uint8_t* p = r.p;
    const size_t n = r.n;
    auto bad = [&](const QString& what) {
        fail(QStringLiteral("damaged Jet file: row %1 of page %2 of table \"%3\" %4")
                 .arg(rowNo)
                 .arg(pageNo)
                 .arg(t.name, what));
    };
    if (n < 2)
        bad(QStringLiteral("is %1 bytes long").arg(n));
    const size_t numCols = le16(p);
    const size_t maskLen = (numCols + 7) / 8;
    if (2 + maskLen > n)
        bad(QStringLiteral("claims %1 columns, more than its %2 bytes hold").arg(numCols).arg(n));
    // Mask bit k belongs to column number k. A set bit means a value is present.
    const uint8_t* mask = p + n - maskLen;
    size_t trailer = maskLen;
    size_t varCount = 0;
    if (t.varColumns > 0) {
        if (2 + maskLen + 2 > n)
            bad(QStringLiteral("has no room for its variable columns"));
        // With 3 columns and 2 variable fields, the trailer is 1 mask byte + 2 count bytes + 3
        // offsets × 2 = 9 bytes.
        varCount = le16(p + n - maskLen - 2);
        trailer += 2 + 2 * (varCount + 1);
        if (2 + trailer > n)
            bad(QStringLiteral("claims %1 variable columns, more than it can hold").arg(varCount));
    }
    const size_t dataEnd = n - trailer;
    // Entry i sits 2i bytes further back than the one just before the count. There are varCount +
    // 1 entries, so the last one ends the last field.
    auto varOffset = [&](size_t i) -> size_t { return le16(p + n - maskLen - 4 - 2 * i); };
    for (size_t i : sel) {
        const ColInfo& c = t.cols[i];
        const size_t num = size_t(c.number);
        // A column numbered past the row's own count reads as absent.
        const bool present = num < numCols && ((mask[num / 8] >> (num % 8)) & 1) != 0;
        // A Bool is the mask bit itself and is never Null.
        if (c.type == ColumnType::Bool) {
            out.emplace_back(present);
            continue;
        }
        if (!present) {
            out.emplace_back(Null{});
            continue;
        }
        if (c.fixed) {
            // Fixed offsets count from just after the 2-byte column count.
            const size_t s = 2 + size_t(c.fixedOffset);
            if (s + size_t(c.fixedSize) > dataEnd)
                bad(QStringLiteral("is too short for column \"%1\"").arg(t.def.columns[i].name));
            const uint8_t* v = p + s;
            switch (c.type) {
            case ColumnType::Byte:
                out.emplace_back(uint8_t(v[0]));
                break;
            case ColumnType::Int:
                out.emplace_back(int16_t(le16(v)));
                break;
            case ColumnType::Long:
                out.emplace_back(int32_t(le32(v)));
                break;
            case ColumnType::Money:
                out.emplace_back(Money{int64_t(uint64_t(le32(v)) | (uint64_t(le32(v + 4)) << 32))});
                break;
            case ColumnType::Float: {
                const uint32_t bits = le32(v);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                out.emplace_back(f);
                break;
            }
            case ColumnType::Double:
                out.emplace_back(leDouble(v));
                break;
            case ColumnType::DateTime:
                out.emplace_back(DateTime{leDouble(v)});
                break;
            case ColumnType::Guid:
                out.emplace_back(Guid{decodeGuid(v)});
                break;
            case ColumnType::Numeric:
                out.emplace_back(Decimal{decodeNumeric(v, c.scale)});
                break;
            case ColumnType::Text:
            case ColumnType::Memo:
                out.emplace_back(decodeText(v, size_t(c.fixedSize)));
                break;
            default:
                out.emplace_back(
                    QByteArray(reinterpret_cast<const char*>(v), qsizetype(c.fixedSize)));
            }
            continue;
        }
        // A variable column beyond the row's variable count reads as Null.
        if (size_t(c.varIndex) >= varCount) {
            out.emplace_back(Null{});
            continue;
        }
        const size_t s = varOffset(size_t(c.varIndex));
        const size_t e = varOffset(size_t(c.varIndex) + 1);
        // Keeps the field inside the data area, after the column count.
        if (s < 2 || s > e || e > dataEnd)
            bad(QStringLiteral("has bounds %1..%2 for column \"%3\"")
                    .arg(s)
                    .arg(e)
                    .arg(t.def.columns[i].name));
        const Bytes v{p + s, e - s};
        switch (c.type) {
        case ColumnType::Text:
            out.emplace_back(decodeText(v.p, v.n));
            break;
        case ColumnType::Memo:
        case ColumnType::Ole:
            out.emplace_back(longValue(t.def.columns[i], v, pageNo, rowNo));
            break;
        default:
            out.emplace_back(QByteArray(reinterpret_cast<const char*>(v.p), qsizetype(v.n)));
        }
    }
}

void Database::Impl::walk(const Table& t, const std::vector<size_t>& sel,
                          const std::function<bool(const Row&)>& onRow, int64_t only) const {
    // Filling dataPages changes only the cached page list, which the const Table reference shares
    // with the cache.
    loadPages(const_cast<Table&>(t));
    // Ordinals count rows that are not deleted, across pages in usage-map order, starting at 0.
    int64_t ordinal = -1;
    Row row;
    row.reserve(sel.size());
    for (uint32_t pageNo : t.dataPages) {
        // Pages in dataPages were checked against pageCount when the usage map was read, so no
        // further bounds check is needed here.
        const uint8_t* pg = base + size_t(pageNo) * kPageSize;
        const uint32_t count = le16(pg + 12);
        if (kDataPageHeader + 2 * count > uint32_t(kPageSize))
            fail(QStringLiteral("damaged Jet file: data page %1 claims %2 rows")
                     .arg(pageNo)
                     .arg(count));
        for (uint32_t i = 0; i < count; ++i) {
            if (le16(pg + kDataPageHeader + 2 * size_t(i)) & kRowDeleted)
                continue;
            ++ordinal;
            // Rows before the requested ordinal are counted without being decoded.
            if (only >= 0 && ordinal != only)
                continue;
            uint16_t flags = 0;
            Bytes r = rowOnPage(pg, pageNo, i, count, &flags);
            uint32_t atPage = pageNo, atRow = i;
            // A row that grew was moved; its old place keeps a pointer to the new one,
            // and the new place is marked deleted so a scan meets the row only once.
            for (int hop = 0; flags & kRowOverflow; ++hop) {
                if (hop >= kMaxOverflowHops)
                    fail(QStringLiteral("damaged Jet file: row %1 of page %2 is moved more than "
                                        "%3 times")
                             .arg(i)
                             .arg(pageNo)
                             .arg(kMaxOverflowHops));
                if (r.n < 4)
                    fail(QStringLiteral("damaged Jet file: moved-row pointer in row %1 of page "
                                        "%2 is %3 bytes long")
                             .arg(atRow)
                             .arg(atPage)
                             .arg(r.n));
                const uint32_t ptr = le32(r.p);
                atPage = ptr >> 8;
                atRow = ptr & 0xFF;
                r = rowBytes(atPage, atRow, &flags, "moved-row pointer");
            }
            decodeRow(t, sel, r, atPage, atRow, row);
            // Stops when the callback returns false, or right after the single requested row.
            if (!onRow(row) || only >= 0)
                return;
        }
        // Runs after each page, so a full scan keeps little of the file resident.
        releasePages();
    }
}

// ---- catalogue --------------------------------------------------------------------------

void Database::Impl::parseCatalog() {
    // The catalogue is itself a table, read through the same definition and walk code.
    const Table& sys = table(kMsysObjectsTdefPage, QStringLiteral("MSysObjects"));
    auto find = [&](const char* name) {
        for (size_t i = 0; i < sys.def.columns.size(); ++i)
            if (sys.def.columns[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        // fail does not return, so the lambda's only return type is size_t.
        fail(QStringLiteral("damaged Jet file: MSysObjects has no column %1")
                 .arg(QLatin1String(name)));
    };
    const size_t cId = find("Id"), cName = find("Name"), cType = find("Type"),
                 cFlags = find("Flags");
    // Any other alternative, Null included, gives -1.
    auto asInt = [](const Value& v) -> int64_t {
        if (auto p = std::get_if<int32_t>(&v))
            return *p;
        if (auto p = std::get_if<int16_t>(&v))
            return *p;
        if (auto p = std::get_if<uint8_t>(&v))
            return *p;
        return -1;
    };
    // Only the four columns needed; the others (long values among them) stay undecoded.
    walk(sys, {cId, cName, cType, cFlags}, [&](const Row& r) {
        const QString* name = std::get_if<QString>(&r[1]);
        // Keeps only rows with a text name, Type 1 and a non-null Flags.
        if (!name || asInt(r[2]) != 1 || std::holds_alternative<Null>(r[3]))
            return true;
        if (uint32_t(asInt(r[3])) & 0x80000002u)
            return true; // system or hidden table
        // The low 24 bits of Id are taken as the table's definition page.
        catalog.push_back({*name, uint32_t(asInt(r[0])) & 0x00FFFFFFu});
        return true;
    });
}

// Lookups are case-insensitive and take the first match. Order and repeats in the request are
// kept, so the row's values follow columns as given.
std::vector<size_t> Database::Impl::selection(const Table& t, const QStringList& columns) const {
    std::vector<size_t> sel;
    sel.reserve(size_t(columns.size()));
    for (const QString& name : columns) {
        size_t i = 0;
        while (i < t.def.columns.size() &&
               t.def.columns[i].name.compare(name, Qt::CaseInsensitive) != 0)
            ++i;
        if (i == t.def.columns.size())
            fail(QStringLiteral("no column \"%1\" in table \"%2\"").arg(name, t.name));
        sel.push_back(i);
    }
    return sel;
}

// Returns the first case-insensitive match in catalogue order.
const CatalogEntry& Database::Impl::entry(const QString& name) const {
    for (const auto& e : catalog)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    fail(QStringLiteral("no table \"%1\" in the database").arg(name));
}

// Names come in the order the MSysObjects scan met them.
QStringList Database::tableNames() const {
    QStringList out;
    for (const auto& e : d->catalog)
        out << e.name;
    return out;
}

bool Database::hasTable(const QString& name) const {
    for (const auto& e : d->catalog)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Returns a copy; reader fields such as number and fixedOffset are filled in.
TableDef Database::tableDef(const QString& name) const {
    const auto& e = d->entry(name);
    return d->table(e.tdefPage, e.name).def;
}

// The value stored in the table definition, not a count of the rows walk would visit.
int64_t Database::rowCount(const QString& name) const {
    const auto& e = d->entry(name);
    return d->table(e.tdefPage, e.name).rowCount;
}

void Database::forEachRow(const QString& name, const std::function<bool(const Row&)>& onRow) const {
    const auto& e = d->entry(name);
    const Table& t = d->table(e.tdefPage, e.name);
    d->walk(t, t.all, onRow);
}

void Database::forEachRow(const QString& name, const QStringList& columns,
                          const std::function<bool(const Row&)>& onRow) const {
    const auto& e = d->entry(name);
    const Table& t = d->table(e.tdefPage, e.name);
    d->walk(t, d->selection(t, columns), onRow);
}

// The ordinal is zero-based among rows that are not deleted. A negative ordinal or one past the
// last row gives nullopt.
std::optional<Row> Database::readRow(const QString& name, int64_t ordinal,
                                     const QStringList& columns) const {
    const auto& e = d->entry(name);
    const Table& t = d->table(e.tdefPage, e.name);
    std::optional<Row> out;
    if (ordinal < 0)
        return out;
    d->walk(
        t, d->selection(t, columns),
        [&](const Row& r) {
            // walk reuses one Row for every callback, so it is copied out here.
            out = r;
            return false;
        },
        ordinal);
    return out;
}

std::vector<Row> Database::readAll(const QString& name) const {
    const auto& e = d->entry(name);
    const Table& t = d->table(e.tdefPage, e.name);
    std::vector<Row> rows;
    // The stored count is a hint only; a damaged one must not reserve a fortune.
    rows.reserve(size_t(std::clamp<int64_t>(t.rowCount, 0, 1 << 16)));
    d->walk(t, t.all, [&](const Row& r) {
        rows.push_back(r);
        return true;
    });
    return rows;
}

} // namespace jet
