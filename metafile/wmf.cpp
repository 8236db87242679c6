// Parsing and checking of Windows metafiles. Everything that could make playing unsafe is
// found here, so that a file which parses can always be played.
#include "metafile/wmf.h"
#include "metafile/wmf_p.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <new>
#include <set>

namespace wmf {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Every parse failure leaves through this throw. A caller therefore gets either a complete
// Metafile or an Error carrying the message as a std::string, and nothing half-built is returned.
[[noreturn]] void fail(const QString& why) {
    throw Error(why.toStdString());
}

// Both sizes are shown in whole MiB by shifting right 20 bits, so a file of 3.5 MiB is reported as
// 3.
QString tooLarge(qint64 bytes) {
    return QStringLiteral("file too large (%1 MiB; a metafile may have at most %2 MiB)")
        .arg(bytes >> 20)
        .arg(kMaxFileBytes >> 20);
}

// Prints the name followed by the function code in four hex digits padded with zeros, so code 0x2f
// ends in "(0x002f)".
QString recName(uint16_t f) {
    return QStringLiteral("%1 (0x%2)")
        .arg(QLatin1String(functionName(f)))
        .arg(f, 4, 16, QLatin1Char('0'));
}

// The total is a file-wide counter kept in Budget. Going over the limit throws instead of
// returning a reason, so this aborts the whole parse rather than skipping one record.
void addTo(int64_t& total, int64_t n, int64_t limit, const char* what) {
    total += n;
    if (total > limit)
        fail(QStringLiteral("too many %1 in the file").arg(QLatin1String(what)));
}

QString doesNotFit(int64_t n, const char* what, uint32_t size) {
    return QStringLiteral("%1 %2 do not fit in %3 bytes").arg(n).arg(QLatin1String(what)).arg(size);
}

// dibOffset is counted from the start of the record's parameters. An offset equal to r.size passes
// the first test but leaves zero bytes, which readDibHeader rejects as cut short. An accepted
// bitmap adds width times the magnitude of its height to the file-wide pixel budget.
QString checkDibAt(const QByteArray& data, const Record& r, uint32_t dibOffset, Budget& budget) {
    if (dibOffset > r.size)
        return QStringLiteral("bitmap missing");
    DibInfo dib;
    QString why;
    if (!readDibHeader(data.constData() + r.offset + dibOffset, r.size - dibOffset, dib, &why))
        return why;
    addTo(budget.dibPixels, int64_t(dib.width) * std::abs(int64_t(dib.height)),
          Limits::maxDibPixels, "bitmap pixels");
    return {};
}

// r.offset already points past the 6-byte size and function prefix, so the cursor covers exactly
// the record's parameter bytes.
Cursor cursorOf(const QByteArray& data, const Record& r) {
    return Cursor(data.constData() + r.offset, r.size);
}

} // namespace

// A 16-bit point count is followed by 4 bytes per point; n = 3 needs 2 + 12 = 14 bytes. Negative
// counts are rejected, and since n is at most 32767, 2 + 4n cannot overflow an int.
QString checkPoints(const QByteArray& data, const Record& r, Budget& budget) {
    Cursor c = cursorOf(data, r);
    const int n = c.s16();
    if (n < 0 || uint32_t(2 + 4 * n) > r.size)
        return doesNotFit(n, "points", r.size);
    addTo(budget.points, n, Limits::maxPoints, "points");
    return {};
}

// A polygon count comes first, then one point count per polygon, then all the points at 4 bytes
// each. The first test only makes sure the count array can be read. The second test, done in 64
// bits, covers the points: 2 polygons of 3 and 4 points need 2 + 4 + 28 = 34 bytes.
QString checkPolyPolygon(const QByteArray& data, const Record& r, Budget& budget) {
    Cursor c = cursorOf(data, r);
    const int polys = c.s16();
    if (polys < 0 || uint32_t(2 + 2 * polys) > r.size)
        return doesNotFit(polys, "polygons", r.size);
    // A 64-bit sum, because up to 32767 counts of up to 32767 points each would overflow an int.
    int64_t total = 0;
    for (int i = 0; i < polys; ++i) {
        const int n = c.s16();
        if (n < 0)
            return QStringLiteral("negative point count");
        total += n;
    }
    if (2 + 2 * int64_t(polys) + 4 * total > int64_t(r.size))
        return doesNotFit(total, "points", r.size);
    addTo(budget.points, total, Limits::maxPoints, "points");
    return {};
}

// A length is followed by the string rounded up to an even size, then y and x (4 bytes). For len 5
// the string is padded to 6, so 2 + 6 + 4 = 12 bytes are needed. std::max keeps the rounding away
// from a negative len; that case fails the test anyway.
QString checkTextOut(const QByteArray& data, const Record& r, Budget& budget) {
    Cursor c = cursorOf(data, r);
    const int len = c.s16();
    const int64_t padded = (int64_t(std::max(len, 0)) + 1) & ~int64_t(1);
    if (len < 0 || 2 + padded + 4 > int64_t(r.size))
        return QStringLiteral("a string of %1 bytes does not fit").arg(len);
    addTo(budget.textChars, len, Limits::maxTextChars, "characters");
    return {};
}

// Skips y and x, then reads the length and the options. If options has bit 0x0002 or 0x0004 set,
// an 8-byte rectangle comes before the string. The test covers only the fixed fields, the
// rectangle and the string. readExtTextOut reads the dx array only when enough bytes are left for
// it.
QString checkExtTextOut(const QByteArray& data, const Record& r, Budget& budget) {
    Cursor c = cursorOf(data, r);
    c.skip(4);
    const int len = c.s16();
    const uint16_t opts = c.u16();
    const int64_t rect = (opts & 0x0006) ? 8 : 0;
    if (len < 0 || 8 + rect + len > int64_t(r.size))
        return QStringLiteral("a string of %1 bytes does not fit").arg(len);
    addTo(budget.textChars, len, Limits::maxTextChars, "characters");
    return {};
}

QString checkRegion(const QByteArray& data, const Record& r, Budget& budget) {
    // Scans are read by the player through a bounded cursor; only their number is capped.
    Cursor c = cursorOf(data, r);
    // The scan count sits 10 bytes into the parameters. Scans are charged to the same points
    // budget that polylines and polygons use.
    c.skip(10);
    const int scans = c.s16();
    if (scans < 0)
        return QStringLiteral("negative scan count");
    addTo(budget.points, scans, Limits::maxPoints, "points");
    return {};
}

// The bitmap begins 4 bytes into the parameters.
QString checkPatternBrush(const QByteArray& data, const Record& r, Budget& budget) {
    return checkDibAt(data, r, 4, budget);
}
// The bitmap begins 22 bytes into the parameters.
QString checkStretchDib(const QByteArray& data, const Record& r, Budget& budget) {
    return checkDibAt(data, r, 22, budget);
}
// Any other size is taken to mean a bitmap follows 20 bytes of parameters.
QString checkDibStretchBlt(const QByteArray& data, const Record& r, Budget& budget) {
    // 22 bytes: no bitmap, a pattern fill
    return r.size == 22 ? QString() : checkDibAt(data, r, 20, budget);
}
// Any other size is taken to mean a bitmap follows 16 bytes of parameters.
QString checkDibBitBlt(const QByteArray& data, const Record& r, Budget& budget) {
    // 18 bytes: no bitmap, a pattern fill
    return r.size == 18 ? QString() : checkDibAt(data, r, 16, budget);
}

namespace {

// The cursor is already past the key. This reads the remaining 18 bytes: handle, bounding box,
// units per inch, reserved word and checksum. The checksum is the XOR of every 16-bit word before
// it, the key's halves included. A mismatch is only recorded in lenient mode, while an empty box
// always fails.
Info readPlaceable(Cursor& c, bool strict) {
    Info info;
    if (!c.has(18))
        fail(QStringLiteral("placeable header cut short"));
    info.placeable = true;
    uint16_t sum = uint16_t(kPlaceableKey & 0xFFFF) ^ uint16_t(kPlaceableKey >> 16);
    const uint16_t handle = c.u16();
    info.left = c.s16();
    info.top = c.s16();
    info.right = c.s16();
    info.bottom = c.s16();
    const uint16_t inch = c.u16();
    const uint32_t reserved = c.u32();
    sum ^= handle ^ uint16_t(info.left) ^ uint16_t(info.top) ^ uint16_t(info.right) ^
           uint16_t(info.bottom) ^ inch ^ uint16_t(reserved & 0xFFFF) ^ uint16_t(reserved >> 16);
    info.checksum = c.u16();
    info.checksumOk = sum == info.checksum;
    // A value of 0 becomes 96. naturalSize also divides by this, so the natural size is then the
    // frame in its own units.
    info.unitsPerInch = inch == 0 ? 96 : inch;
    if (strict && !info.checksumOk)
        fail(QStringLiteral("placeable header checksum 0x%1, expected 0x%2")
                 .arg(info.checksum, 4, 16, QLatin1Char('0'))
                 .arg(sum, 4, 16, QLatin1Char('0')));
    // Only zero width or zero height is rejected. Reversed corners are accepted, and setFrame
    // normalises them with min and abs.
    if (info.right == info.left || info.bottom == info.top)
        fail(QStringLiteral("empty bounding box"));
    return info;
}

// Reads the 18-byte header at the start of the data that follows any placeable header. readRecords
// starts reading at byte 18, right after it. Type and header size are always checked; the version
// is checked only in strict mode.
void readHeader(Cursor& h, Info& info, bool strict) {
    if (!h.has(18))
        fail(QStringLiteral("metafile header cut short"));
    const uint16_t type = h.u16();
    info.headerSize = h.u16();
    info.version = h.u16();
    info.declaredSize = h.u32();
    info.numberOfObjects = h.u16();
    info.largestRecord = h.u32();
    h.u16(); // number of members, unused
    if ((type != 1 && type != 2) || info.headerSize != 9)
        fail(QStringLiteral("not a metafile (type %1, header size %2)")
                 .arg(type)
                 .arg(info.headerSize));
    if (strict && info.version != 0x0300 && info.version != 0x0100)
        fail(QStringLiteral("unknown metafile version 0x%1").arg(info.version, 4, 16));
}

// Why a record of a known kind can't be played, or an empty string.
QString unplayable(const QByteArray& d, const Record& r, Budget& budget) {
    // A function with no kind entry is not checked here and is kept in the record list.
    if (!r.kind)
        return {};
    // r.size counts parameter bytes only, without the 6-byte prefix.
    if (r.size < r.kind->minBytes)
        return QStringLiteral("%1 parameter bytes, at least %2 needed")
            .arg(r.size)
            .arg(r.kind->minBytes);
    // For a kind with no check function, the minimum size is the only test.
    return r.kind->check ? r.kind->check(d, r, budget) : QString();
}

// Reads the records up to EOF (or the end of the data). Returns whether EOF was seen.
bool readRecords(Metafile::Impl& m, uint32_t start, bool strict) {
    const QByteArray& d = m.data;
    Info& info = m.info;
    // Offsets here are relative to m.data, which leaves out any placeable header. start is added
    // back only in messages, so they cite positions in the original file.
    Cursor h(d.constData(), uint32_t(d.size()));
    h.pos = 18;
    Budget budget;
    // index counts every record, skipped ones included, so messages match the record's place in
    // the file.
    for (int index = 0; h.left() > 0; ++index) {
        // Fewer than 6 bytes cannot hold a size and a function. In lenient mode the trailing bytes
        // are taken as the end, without an EOF record.
        if (!h.has(6)) {
            if (strict)
                fail(
                    QStringLiteral("record %1 cut short at byte %2").arg(index).arg(h.pos + start));
            return false;
        }
        const uint32_t at = h.pos;
        const uint32_t words = h.u32();
        const uint16_t function = h.u16();
        // The size is in 16-bit words and includes the 6-byte prefix, so 3 words is a record with
        // no parameters. A smaller value would give a negative parameter size, and h.pos would not
        // move forward.
        if (words < 3)
            fail(QStringLiteral("record %1 at byte %2: size %3 words is below the minimum of 3")
                     .arg(index)
                     .arg(at + start)
                     .arg(words));
        // The product is computed in 64 bits so a huge word count cannot wrap. For example, at =
        // 100 in 1000 bytes accepts at most 450 words.
        if (uint64_t(words) * 2 > uint64_t(d.size()) - at)
            fail(QStringLiteral("record %1 %2 at byte %3: size %4 words runs past the end of the "
                                "data (%5 bytes)")
                     .arg(index)
                     .arg(recName(function))
                     .arg(at + start)
                     .arg(words)
                     .arg(d.size() + start));
        // Counted before the EOF return and before the skip decision, so these statistics include
        // EOF and skipped records.
        ++info.recordsByFunction[function];
        ++info.recordCount;
        if (function == kEof)
            return true;
        // The cursor moves past the record before it is checked, so a skipped record does not stop
        // the loop.
        h.pos = at + words * 2;
        const Record r{function, at + 6, words * 2 - 6, recordKind(function)};
        const QString why = unplayable(d, r, budget);
        if (!why.isEmpty()) {
            // Only the first skipped record's reason is kept; later ones only raise the count.
            if (info.skippedRecords++ == 0)
                info.firstSkipped =
                    QStringLiteral("record %1 %2: %3").arg(index).arg(recName(function), why);
            continue;
        }
        m.records.push_back(r);
        // The cap counts only kept records. Skipped ones are still bounded by the file size.
        if (int64_t(m.records.size()) > Limits::maxRecords)
            fail(QStringLiteral("more than %1 records").arg(Limits::maxRecords));
    }
    return false;
}

// These functions each take a slot in the object table. Extent uses this so its slot numbering
// follows every created object, not only fonts.
bool createsObject(uint16_t f) {
    switch (f) {
    case kCreatePenIndirect:
    case kCreateBrushIndirect:
    case kCreateFontIndirect:
    case kDibCreatePatternBrush:
    case kCreatePalette:
    case kCreatePatternBrush:
    case kCreateRegion:
        return true;
    default:
        return false;
    }
}

// The extent of a non-placeable file's drawing, found without fonts: text is taken as
// boxes of the selected font's height and a typical width.
class Extent {
public:
    // The bounds start inverted, so empty() holds until the first touch.
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    bool drawing = false; // once something is drawn, window records no longer set the frame

    void touch(double x, double y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    bool empty() const { return minX > maxX; }

    // Follows what each kept record does to the extent. Any function not listed changes nothing,
    // unless it creates an object.
    void record(const QByteArray& d, const Record& r) {
        Cursor c(d.constData() + r.offset, r.size);
        switch (r.function) {
        case kCreateFontIndirect: {
            // A height of 0 is taken as 12 units, and a negative height by its magnitude.
            // Escapement is in tenths of a degree, as text() uses it.
            const int h = c.s16();
            c.skip(2);
            const int esc = c.s16();
            create(h == 0 ? 12 : std::abs(h), esc);
            return;
        }
        case kSelectObject: {
            // Only a slot holding a font (height > 0) changes the current font. Selecting a pen, a
            // brush or a free slot keeps the previous font.
            const int i = c.u16();
            if (i < int(m_fonts.size()) && m_fonts[size_t(i)].height > 0)
                m_font = m_fonts[size_t(i)];
            return;
        }
        case kDeleteObject: {
            const int i = c.u16();
            // Deleting frees any occupied slot, font or not. std::set is ordered, so the next
            // create reuses the lowest freed index.
            if (i < int(m_fonts.size()) && m_fonts[size_t(i)].height >= 0) {
                m_fonts[size_t(i)].height = -1;
                m_free.insert(i);
            }
            return;
        }
        case kSetTextAlign:
            m_align = c.u16();
            return;
        case kTextOut:
            text(readTextOut(c));
            return;
        case kExtTextOut:
            text(readExtTextOut(c));
            return;
        case kLineTo:
        case kMoveTo: {
            // The parameters are stored y first, then x.
            const int y = c.s16();
            touch(c.s16(), y);
            // MoveTo widens the extent, but only LineTo marks drawing as started and ends the use
            // of window records.
            drawing = drawing || r.function == kLineTo;
            return;
        }
        case kPolyline:
        case kPolygon: {
            const int n = c.s16();
            for (int i = 0; i < n; ++i) {
                const int x = c.s16();
                touch(x, c.s16());
            }
            drawing = true;
            return;
        }
        case kRoundRect:
            // RoundRect has 4 extra bytes before the same four coordinates as Rectangle.
            c.skip(4);
            [[fallthrough]];
        case kRectangle:
        case kEllipse: {
            // The coordinates are stored as bottom, right, top, left.
            const int b = c.s16(), rr = c.s16(), t = c.s16(), l = c.s16();
            touch(l, t);
            touch(rr, b);
            drawing = true;
            return;
        }
        // These records mark drawing as started without widening the extent.
        case kPolyPolygon:
        case kStretchDIBits:
        case kDibStretchBlt:
        case kDibBitBlt:
        case kArc:
        case kPie:
        case kChord:
            drawing = true;
            return;
        default:
            // Objects other than fonts take a slot with height 0, so later selects and deletes
            // keep their indices.
            if (createsObject(r.function))
                create(0, 0);
        }
    }

private:
    struct Font {
        int height = -1; // -1: free slot; 0: another object
        int escapement = 0;
    };
    // Indexed by object slot.
    std::vector<Font> m_fonts;
    std::set<int> m_free;
    // The font in use before any selection: 12 units high, no escapement.
    Font m_font{12, 0};
    int m_align = 0;

    // When no slot is free and the table already holds Limits::maxSlots entries, the creation is
    // not tracked.
    void create(int height, int escapement) {
        int i = 0;
        if (!m_free.empty()) {
            i = *m_free.begin();
            m_free.erase(m_free.begin());
        } else if (int(m_fonts.size()) < Limits::maxSlots) {
            i = int(m_fonts.size());
            m_fonts.emplace_back();
        } else {
            return;
        }
        m_fonts[size_t(i)] = Font{height, escapement};
    }

    // Width is the sum of dx if present, else 0.55 × height per byte. Alignment bits shift the box
    // left or up from the reference point, and the four corners are then rotated by the
    // escapement. Height 12, 5 bytes, no dx and align 0 give w = 33 and corners from (x, y) to
    // (x+33, y+12).
    void text(const TextRecord& t) {
        drawing = true;
        if (t.bytes.isEmpty())
            return;
        const double h = m_font.height;
        double w = 0;
        for (int v : t.dx)
            w += v;
        if (t.dx.empty())
            w = 0.55 * h * double(t.bytes.size());
        const double x0 = (m_align & 6) == 6 ? -w / 2 : (m_align & 2) ? -w : 0;
        const double y0 = (m_align & 24) == 24 ? -0.8 * h : (m_align & 8) ? -h : 0;
        // The escapement is converted from tenths of a degree to radians and negated; 900 gives
        // −π/2.
        const double a = -m_font.escapement / 10.0 * M_PI / 180.0;
        const double ca = std::cos(a), sa = std::sin(a);
        for (double dx : {x0, x0 + w})
            for (double dy : {y0, y0 + h})
                touch(t.x + dx * ca - dy * sa, t.y + dx * sa + dy * ca);
    }
};

// The frame the picture is fitted by: the placeable bounding box; otherwise the window in
// effect when drawing starts; failing that, what the records touch, text included.
void setFrame(Metafile::Impl& m) {
    Info& info = m.info;
    // The placeable box is used as is, normalised so that reversed corners still give a positive
    // size.
    if (info.placeable) {
        m.frameX = std::min(info.left, info.right);
        m.frameY = std::min(info.top, info.bottom);
        m.frameW = std::abs(int(info.right) - int(info.left));
        m.frameH = std::abs(int(info.bottom) - int(info.top));
        return;
    }
    const QByteArray& d = m.data;
    int ox = 0, oy = 0, ew = 0, eh = 0;
    Extent ext;
    for (const Record& r : m.records) {
        Cursor c(d.constData() + r.offset, r.size);
        // Window origin and extent count only until drawing starts; later changes leave the frame
        // alone. Both are stored y first.
        if (r.function == kSetWindowOrg && !ext.drawing) {
            oy = c.s16();
            ox = c.s16();
        } else if (r.function == kSetWindowExt && !ext.drawing) {
            eh = c.s16();
            ew = c.s16();
        }
        ext.record(d, r);
    }
    // Both extents must be nonzero. A negative extent makes the frame start at the smaller corner:
    // ox 100 and ew −50 give frameX 50 and frameW 50.
    if (ew != 0 && eh != 0) {
        m.frameX = std::min(ox, ox + ew);
        m.frameY = std::min(oy, oy + eh);
        m.frameW = std::abs(ew);
        m.frameH = std::abs(eh);
    } else if (!ext.empty()) {
        // Values are clamped to ±1e6 before conversion, so extremes from rotated text cannot
        // overflow int. Width and height are kept at least 1.
        auto whole = [](double v) { return int(std::clamp(v, -1e6, 1e6)); };
        m.frameX = whole(std::floor(ext.minX));
        m.frameY = whole(std::floor(ext.minY));
        m.frameW = std::max(1, whole(std::ceil(ext.maxX)) - m.frameX);
        m.frameH = std::max(1, whole(std::ceil(ext.maxY)) - m.frameY);
    }
    // The frame is written back into info, clamped to 16 bits, so a non-placeable file reports a
    // bounding box too.
    info.left = int16_t(std::clamp(m.frameX, -32768, 32767));
    info.top = int16_t(std::clamp(m.frameY, -32768, 32767));
    info.right = int16_t(std::clamp(m.frameX + m.frameW, -32768, 32767));
    info.bottom = int16_t(std::clamp(m.frameY + m.frameH, -32768, 32767));
}

} // namespace

// The cursor is taken by value, so the caller's position is unchanged. The byte count is cut to
// what remains, and an odd length is skipped as the next even size before y and x are read.
TextRecord readTextOut(Cursor c) {
    TextRecord t;
    const int len = c.s16();
    if (len > 0) {
        t.bytes = QByteArray(c.here(), std::min<int>(len, int(c.left())));
        c.skip(uint32_t((len + 1) & ~1));
    }
    t.y = c.s16();
    t.x = c.s16();
    return t;
}

// The layout is y, x, length, options, an optional rectangle, the string, a padding byte, then dx.
// dx is filled only if bytes remain for every entry; with bit 0x2000 each entry is a pair whose
// second value is dropped. Otherwise dx stays empty, and Extent estimates the width instead.
TextRecord readExtTextOut(Cursor c) {
    TextRecord t;
    t.y = c.s16();
    t.x = c.s16();
    const int len = c.s16();
    t.options = c.u16();
    t.hasRect = t.options & 0x0006;
    if (t.hasRect) {
        t.rectLeft = c.s16();
        t.rectTop = c.s16();
        t.rectRight = c.s16();
        t.rectBottom = c.s16();
    }
    if (len <= 0)
        return t;
    t.bytes = QByteArray(c.here(), std::min<int>(len, int(c.left())));
    c.skip(uint32_t(len));
    if (len % 2 && c.left() > 0) // padding byte before the dx array
        c.skip(1);
    const bool pairs = t.options & 0x2000;
    if (c.left() >= uint32_t(len) * (pairs ? 4 : 2)) {
        t.dx.reserve(size_t(len));
        for (int i = 0; i < len; ++i) {
            t.dx.push_back(c.s16());
            if (pairs)
                c.s16();
        }
    }
    return t;
}

// Accepts a 12-byte core header or a header of 40 to 124 bytes. It works out the palette and pixel
// sizes and compares them with n. reason may be null.
bool readDibHeader(const char* p, uint32_t n, DibInfo& out, QString* reason) {
    auto bad = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    Cursor c(p, n);
    if (n < 12)
        return bad(QStringLiteral("bitmap header cut short"));
    out.headerSize = c.u32();
    int64_t w = 0, h = 0;
    uint32_t used = 0;
    if (out.headerSize == 12) {
        // In a core header, width and height are unsigned 16-bit values.
        w = c.u16();
        h = c.u16();
        c.u16(); // planes
        out.bpp = c.u16();
    } else if (out.headerSize >= 40 && out.headerSize <= 124) {
        if (n < out.headerSize)
            return bad(QStringLiteral("bitmap header cut short"));
        // Here they are signed 32-bit values. A negative height is allowed, but INT32_MIN is
        // rejected below because its magnitude does not fit.
        w = int32_t(c.u32());
        h = int32_t(c.u32());
        c.u16();
        out.bpp = c.u16();
        out.compression = c.u32();
        c.skip(12); // image size, resolution
        used = c.u32();
    } else {
        return bad(QStringLiteral("unknown bitmap header size %1").arg(out.headerSize));
    }
    if (w <= 0 || h == 0 || h == INT32_MIN)
        return bad(QStringLiteral("bitmap of %1 x %2 pixels").arg(w).arg(h));
    if (out.bpp != 1 && out.bpp != 4 && out.bpp != 8 && out.bpp != 16 && out.bpp != 24 &&
        out.bpp != 32)
        return bad(QStringLiteral("bitmap with %1 bits per pixel").arg(out.bpp));
    // w and h are 64-bit, so this product cannot overflow.
    if (w * std::abs(h) > Limits::maxOneDibPixels)
        return bad(QStringLiteral("bitmap of %1 x %2 pixels is too large").arg(w).arg(std::abs(h)));
    out.width = int(w);
    out.height = int(h);
    if (out.bpp <= 8) {
        const uint32_t maxEntries = 1u << out.bpp;
        // A used count of 0, or one above 2^bpp, means a full palette; 8 bpp with used 0 gives 256
        // entries, or 1024 bytes.
        out.paletteEntries = (used == 0 || used > maxEntries) ? maxEntries : used;
        // Core headers store 3 bytes per palette entry, the others 4.
        out.paletteBytes = out.paletteEntries * (out.headerSize == 12 ? 3 : 4);
    } else if (out.compression == 3 && out.headerSize == 40) {
        out.paletteBytes = 12; // three colour masks
    }
    // Rows are padded to 32 bits. w = 3 at 24 bpp is 72 bits, (72 + 31) / 32 = 3 words, so the
    // stride is 12 bytes.
    out.stride = uint32_t(((w * out.bpp + 31) / 32) * 4);
    out.pixelBytes = uint64_t(out.stride) * uint64_t(std::abs(h));
    const bool rle = out.compression == 1 || out.compression == 2;
    if (out.compression != 0 && out.compression != 3 && !rle)
        return bad(QStringLiteral("bitmap compression %1 not supported").arg(out.compression));
    // RLE pixel data is not counted, because the dimensions do not fix its length.
    const uint64_t needBytes =
        uint64_t(out.headerSize) + out.paletteBytes + (rle ? 0 : out.pixelBytes);
    if (needBytes > n)
        return bad(QStringLiteral("bitmap needs %1 bytes, record holds %2").arg(needBytes).arg(n));
    return true;
}

// Folders and existing non-regular paths are refused before opening; a missing path reaches open
// and reports its error. The size is capped before allocation, and bad_alloc becomes an Error.
// read may return fewer bytes than asked, hence the loop, and the buffer is truncated if the file
// shrank.
QByteArray readFile(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        fail(QStringLiteral("cannot open %1: it is a folder").arg(path));
    if (info.exists() && !info.isFile())
        fail(QStringLiteral("cannot open %1: not a regular file").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    const qint64 n = f.size();
    if (n > kMaxFileBytes)
        fail(QStringLiteral("%1: %2").arg(path, tooLarge(n)));
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(n));
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("cannot read %1: not enough memory for %2 MiB").arg(path).arg(n >> 20));
    }
    qint64 got = 0;
    while (got < n) {
        const qint64 k = f.read(bytes.data() + got, n - got);
        if (k < 0)
            fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
        if (k == 0)
            break; // the file shrank while it was read
        got += k;
    }
    bytes.truncate(qsizetype(got));
    return bytes;
}

// The steps run in this order: size cap, optional placeable header (required in strict mode),
// metafile header, records, frame. Only the bytes after a placeable prefix are kept, so record
// offsets are relative to the metafile header.
Metafile Metafile::parse(const QByteArray& data, Strictness s) {
    const bool strict = s == Strictness::Strict;
    if (data.size() > kMaxFileBytes)
        fail(tooLarge(data.size()));
    auto impl = std::make_shared<Impl>();
    Cursor c(data.constData(), uint32_t(data.size()));
    uint32_t start = 0;
    if (c.has(4) && c.u32() == kPlaceableKey) {
        impl->info = readPlaceable(c, strict);
        // 4 key bytes plus 18 header bytes.
        start = 22;
    } else if (strict) {
        fail(QStringLiteral("no placeable metafile key at offset 0"));
    }
    impl->data = data.mid(start);
    Cursor h(impl->data.constData(), uint32_t(impl->data.size()));
    readHeader(h, impl->info, strict);
    if (!readRecords(*impl, start, strict) && strict)
        fail(QStringLiteral("no end-of-file record"));
    // A placeable file may have no kept records, since its frame comes from the box.
    if (!impl->info.placeable && impl->records.empty())
        fail(QStringLiteral("no records"));
    setFrame(*impl);
    return Metafile(impl);
}

// Copies share one const Impl through shared_ptr, so parsed data never changes after parse
// returns.
Metafile::Metafile(std::shared_ptr<const Impl> impl) : d(std::move(impl)) {}
Metafile::Metafile(const Metafile&) = default;
Metafile& Metafile::operator=(const Metafile&) = default;
Metafile::Metafile(Metafile&&) noexcept = default;
Metafile& Metafile::operator=(Metafile&&) noexcept = default;
Metafile::~Metafile() = default;

const Info& Metafile::info() const {
    return d->info;
}

// Converts frame units to 96-per-inch pixels: a frame 1440 wide at 1440 units per inch gives 96. A
// value that is not positive falls back to 96.
QSizeF Metafile::naturalSize() const {
    const double upi = d->info.unitsPerInch > 0 ? d->info.unitsPerInch : 96;
    return QSizeF(d->frameW * 96.0 / upi, d->frameH * 96.0 / upi);
}

// Each side must be from 1 to 16384. The image starts fully transparent, and p.end finishes
// painting before it is returned.
QImage Metafile::render(QSize size, Fit fit) const {
    if (size.width() <= 0 || size.height() <= 0 || size.width() > 16384 || size.height() > 16384)
        throw Error("image size out of range");
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    play(p, QRectF(QPointF(0, 0), QSizeF(size)), fit);
    p.end();
    return img;
}

const char* functionName(uint16_t f) {
    const RecordKind* k = recordKind(f);
    // EOF is named here even without a kind entry; other codes without one give "UNKNOWN".
    return k ? k->name : (f == kEof ? "EOF" : "UNKNOWN");
}

} // namespace wmf
