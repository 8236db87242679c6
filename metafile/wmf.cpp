// Parsing and checking of Windows metafiles. Everything that could make playing unsafe is
// found here, so that a file which parses can always be played.
#include "metafile/wmf.h"
#include "metafile/wmf_p.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <new>

namespace wmf {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

[[noreturn]] void fail(const QString& why) {
    throw Error(why.toStdString());
}

QString tooLarge(qint64 bytes) {
    return QStringLiteral("file too large (%1 MiB; a metafile may have at most %2 MiB)")
        .arg(bytes >> 20)
        .arg(kMaxFileBytes >> 20);
}

QString recName(uint16_t f) {
    return QStringLiteral("%1 (0x%2)")
        .arg(QLatin1String(functionName(f)))
        .arg(f, 4, 16, QLatin1Char('0'));
}

// Counts of everything a player would loop over, kept against the limits.
struct Budget {
    int64_t points = 0, dibPixels = 0, textChars = 0;
    void addPoints(int64_t n, int index) {
        points += n;
        if (points > Limits::maxPoints)
            fail(QStringLiteral("record %1: too many points in the file").arg(index));
    }
    void addText(int64_t n, int index) {
        textChars += n;
        if (textChars > Limits::maxTextChars)
            fail(QStringLiteral("record %1: too much text in the file").arg(index));
    }
};

void need(const Record& r, uint32_t bytes, int index) {
    if (r.size < bytes)
        fail(QStringLiteral("record %1 %2: %3 parameter bytes, at least %4 needed")
                 .arg(index)
                 .arg(recName(r.function))
                 .arg(r.size)
                 .arg(bytes));
}

void checkDib(const QByteArray& data, const Record& r, uint32_t dibOffset, int index,
              Budget& budget) {
    if (dibOffset > r.size)
        fail(QStringLiteral("record %1 %2: bitmap missing").arg(index).arg(recName(r.function)));
    DibInfo dib;
    QString why;
    if (!readDibHeader(data.constData() + r.offset + dibOffset, r.size - dibOffset, dib, &why))
        fail(QStringLiteral("record %1 %2: %3").arg(index).arg(recName(r.function), why));
    budget.dibPixels += int64_t(dib.width) * std::abs(int64_t(dib.height));
    if (budget.dibPixels > Limits::maxDibPixels)
        fail(QStringLiteral("record %1: too many bitmap pixels in the file").arg(index));
}

// Checks the counts inside one record against its size.
void checkRecord(const QByteArray& data, const Record& r, int index, Budget& budget, bool strict) {
    Cursor c(data.constData() + r.offset, r.size);
    switch (r.function) {
    case kPolygon:
    case kPolyline: {
        need(r, 2, index);
        const int n = c.s16();
        if (n < 0 || uint32_t(2 + 4 * n) > r.size)
            fail(QStringLiteral("record %1 %2: %3 points do not fit in %4 bytes")
                     .arg(index)
                     .arg(recName(r.function))
                     .arg(n)
                     .arg(r.size));
        budget.addPoints(n, index);
        break;
    }
    case kPolyPolygon: {
        need(r, 2, index);
        const int polys = c.s16();
        if (polys < 0 || uint32_t(2 + 2 * polys) > r.size)
            fail(QStringLiteral("record %1 %2: %3 polygons do not fit")
                     .arg(index)
                     .arg(recName(r.function))
                     .arg(polys));
        int64_t total = 0;
        for (int i = 0; i < polys; ++i) {
            const int n = c.s16();
            if (n < 0)
                fail(QStringLiteral("record %1 %2: negative point count")
                         .arg(index)
                         .arg(recName(r.function)));
            total += n;
        }
        if (2 + 2 * int64_t(polys) + 4 * total > int64_t(r.size))
            fail(QStringLiteral("record %1 %2: %3 points do not fit in %4 bytes")
                     .arg(index)
                     .arg(recName(r.function))
                     .arg(total)
                     .arg(r.size));
        budget.addPoints(total, index);
        break;
    }
    case kTextOut: {
        need(r, 2, index);
        const int len = c.s16();
        const int64_t padded = (int64_t(std::max(len, 0)) + 1) & ~int64_t(1);
        if (len < 0 || 2 + padded + 4 > int64_t(r.size))
            fail(QStringLiteral("record %1 %2: a string of %3 bytes does not fit")
                     .arg(index)
                     .arg(recName(r.function))
                     .arg(len));
        budget.addText(len, index);
        break;
    }
    case kExtTextOut: {
        need(r, 8, index);
        c.skip(4);
        const int len = c.s16();
        const uint16_t opts = c.u16();
        const int64_t rect = (opts & 0x0006) ? 8 : 0;
        if (len < 0 || 8 + rect + len > int64_t(r.size))
            fail(QStringLiteral("record %1 %2: a string of %3 bytes does not fit")
                     .arg(index)
                     .arg(recName(r.function))
                     .arg(len));
        budget.addText(len, index);
        break;
    }
    case kCreatePenIndirect:
        need(r, 10, index);
        break;
    case kCreateBrushIndirect:
        need(r, 8, index);
        break;
    case kCreateFontIndirect:
        need(r, 18, index);
        break;
    case kDibCreatePatternBrush:
        need(r, 4, index);
        checkDib(data, r, 4, index, budget);
        break;
    case kStretchDIBits:
        need(r, 22, index);
        checkDib(data, r, 22, index, budget);
        break;
    case kDibStretchBlt:
        if (r.size != 22) { // 22 bytes: no bitmap, a pattern fill
            need(r, 20, index);
            checkDib(data, r, 20, index, budget);
        }
        break;
    case kDibBitBlt:
        if (r.size != 18) { // 18 bytes: no bitmap, a pattern fill
            need(r, 16, index);
            checkDib(data, r, 16, index, budget);
        }
        break;
    case kEscape: {
        need(r, 4, index);
        c.skip(2);
        const uint16_t n = c.u16();
        // The record's own size frames it; a wrong inner count only matters when strict.
        if (strict && 4u + n > r.size)
            fail(QStringLiteral("record %1 %2: %3 bytes of data do not fit")
                     .arg(index)
                     .arg(recName(r.function))
                     .arg(n));
        break;
    }
    case kSetBkColor:
    case kSetTextColor:
    case kSetWindowOrg:
    case kSetWindowExt:
    case kOffsetWindowOrg:
    case kLineTo:
    case kMoveTo:
        need(r, 4, index);
        break;
    case kSetBkMode:
    case kSetPolyFillMode:
    case kSetTextAlign:
    case kSelectObject:
    case kDeleteObject:
    case kRestoreDC:
    case kSetMapMode:
    case kSetRop2:
        need(r, 2, index);
        break;
    case kScaleWindowExt:
    case kExcludeClipRect:
    case kIntersectClipRect:
    case kEllipse:
    case kRectangle:
        need(r, 8, index);
        break;
    case kRoundRect:
        need(r, 12, index);
        break;
    case kArc:
    case kPie:
    case kChord:
        need(r, 16, index);
        break;
    default:
        break;
    }
}

} // namespace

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
        w = c.u16();
        h = c.u16();
        c.u16(); // planes
        out.bpp = c.u16();
    } else if (out.headerSize >= 40 && out.headerSize <= 124) {
        if (n < out.headerSize)
            return bad(QStringLiteral("bitmap header cut short"));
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
    if (w * std::abs(h) > Limits::maxOneDibPixels)
        return bad(QStringLiteral("bitmap of %1 x %2 pixels is too large").arg(w).arg(std::abs(h)));
    out.width = int(w);
    out.height = int(h);
    if (out.bpp <= 8) {
        const uint32_t maxEntries = 1u << out.bpp;
        out.paletteEntries = (used == 0 || used > maxEntries) ? maxEntries : used;
        out.paletteBytes = out.paletteEntries * (out.headerSize == 12 ? 3 : 4);
    } else if (out.compression == 3 && out.headerSize == 40) {
        out.paletteBytes = 12; // three colour masks
    }
    out.stride = uint32_t(((w * out.bpp + 31) / 32) * 4);
    out.pixelBytes = uint64_t(out.stride) * uint64_t(std::abs(h));
    const bool rle = out.compression == 1 || out.compression == 2;
    if (out.compression != 0 && out.compression != 3 && !rle)
        return bad(QStringLiteral("bitmap compression %1 not supported").arg(out.compression));
    const uint64_t needBytes =
        uint64_t(out.headerSize) + out.paletteBytes + (rle ? 0 : out.pixelBytes);
    if (needBytes > n)
        return bad(QStringLiteral("bitmap needs %1 bytes, record holds %2").arg(needBytes).arg(n));
    return true;
}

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

Metafile Metafile::parse(const QByteArray& data, Strictness s) {
    const bool strict = s == Strictness::Strict;
    if (data.size() > kMaxFileBytes)
        fail(tooLarge(data.size()));
    auto impl = std::make_shared<Impl>();
    Info& info = impl->info;
    Cursor c(data.constData(), uint32_t(data.size()));
    uint32_t start = 0;
    if (c.has(4) && c.u32() == kPlaceableKey) {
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
               uint16_t(info.bottom) ^ inch ^ uint16_t(reserved & 0xFFFF) ^
               uint16_t(reserved >> 16);
        info.checksum = c.u16();
        info.checksumOk = sum == info.checksum;
        info.unitsPerInch = inch == 0 ? 96 : inch;
        if (strict && !info.checksumOk)
            fail(QStringLiteral("placeable header checksum 0x%1, expected 0x%2")
                     .arg(info.checksum, 4, 16, QLatin1Char('0'))
                     .arg(sum, 4, 16, QLatin1Char('0')));
        if (info.right == info.left || info.bottom == info.top)
            fail(QStringLiteral("empty bounding box"));
        start = 22;
    } else if (strict) {
        fail(QStringLiteral("no placeable metafile key at offset 0"));
    }
    impl->data = data.mid(start);
    const QByteArray& d = impl->data;
    Cursor h(d.constData(), uint32_t(d.size()));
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

    Budget budget;
    bool sawEof = false;
    int index = 0;
    while (h.left() > 0) {
        if (!h.has(6)) {
            if (strict)
                fail(
                    QStringLiteral("record %1 cut short at byte %2").arg(index).arg(h.pos + start));
            break;
        }
        const uint32_t at = h.pos;
        const uint32_t words = h.u32();
        const uint16_t function = h.u16();
        if (words < 3)
            fail(QStringLiteral("record %1 at byte %2: size %3 words is below the minimum of 3")
                     .arg(index)
                     .arg(at + start)
                     .arg(words));
        if (uint64_t(words) * 2 > uint64_t(d.size()) - at)
            fail(QStringLiteral("record %1 %2 at byte %3: size %4 words runs past the end of the "
                                "data (%5 bytes)")
                     .arg(index)
                     .arg(recName(function))
                     .arg(at + start)
                     .arg(words)
                     .arg(data.size()));
        Record r{function, at + 6, words * 2 - 6};
        ++info.recordsByFunction[function];
        ++info.recordCount;
        if (function == kEof) {
            sawEof = true;
            h.pos = at + words * 2;
            break;
        }
        checkRecord(d, r, index, budget, strict);
        impl->records.push_back(r);
        if (int64_t(impl->records.size()) > Limits::maxRecords)
            fail(QStringLiteral("more than %1 records").arg(Limits::maxRecords));
        h.pos = at + words * 2;
        ++index;
    }
    if (strict && !sawEof)
        fail(QStringLiteral("no end-of-file record"));
    if (strict && h.left() > 0)
        fail(QStringLiteral("%1 bytes after the end-of-file record").arg(h.left()));
    if (!info.placeable && impl->records.empty())
        fail(QStringLiteral("no records"));

    // The frame the picture is fitted by.
    if (info.placeable) {
        impl->frameX = std::min(info.left, info.right);
        impl->frameY = std::min(info.top, info.bottom);
        impl->frameW = std::abs(int(info.right) - int(info.left));
        impl->frameH = std::abs(int(info.bottom) - int(info.top));
    } else {
        // The window in effect when drawing starts; failing that, what the records touch.
        int ox = 0, oy = 0, ew = 0, eh = 0;
        int minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
        auto touch = [&](int x, int y) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        };
        bool drawing = false;
        for (const Record& r : impl->records) {
            Cursor rc(d.constData() + r.offset, r.size);
            switch (r.function) {
            case kSetWindowOrg:
                if (!drawing) {
                    oy = rc.s16();
                    ox = rc.s16();
                }
                break;
            case kSetWindowExt:
                if (!drawing) {
                    eh = rc.s16();
                    ew = rc.s16();
                }
                break;
            case kLineTo:
            case kMoveTo: {
                const int y = rc.s16();
                touch(rc.s16(), y);
                drawing = drawing || r.function == kLineTo;
                break;
            }
            case kPolyline:
            case kPolygon: {
                const int n = rc.s16();
                for (int i = 0; i < n; ++i) {
                    const int x = rc.s16();
                    touch(x, rc.s16());
                }
                drawing = true;
                break;
            }
            case kRectangle:
            case kEllipse:
            case kRoundRect: {
                if (r.function == kRoundRect)
                    rc.skip(4);
                const int b = rc.s16(), rr = rc.s16(), t = rc.s16(), l = rc.s16();
                touch(l, t);
                touch(rr, b);
                drawing = true;
                break;
            }
            case kTextOut:
            case kExtTextOut:
            case kPolyPolygon:
            case kStretchDIBits:
            case kDibStretchBlt:
            case kDibBitBlt:
            case kArc:
            case kPie:
            case kChord:
                drawing = true;
                break;
            default:
                break;
            }
        }
        if (ew != 0 && eh != 0) {
            impl->frameX = std::min(ox, ox + ew);
            impl->frameY = std::min(oy, oy + eh);
            impl->frameW = std::abs(ew);
            impl->frameH = std::abs(eh);
        } else if (minX <= maxX) {
            impl->frameX = minX;
            impl->frameY = minY;
            impl->frameW = std::max(1, maxX - minX);
            impl->frameH = std::max(1, maxY - minY);
        }
        info.left = int16_t(std::clamp(impl->frameX, -32768, 32767));
        info.top = int16_t(std::clamp(impl->frameY, -32768, 32767));
        info.right = int16_t(std::clamp(impl->frameX + impl->frameW, -32768, 32767));
        info.bottom = int16_t(std::clamp(impl->frameY + impl->frameH, -32768, 32767));
    }
    return Metafile(impl);
}

Metafile::Metafile(std::shared_ptr<const Impl> impl) : d(std::move(impl)) {}
Metafile::Metafile(const Metafile&) = default;
Metafile& Metafile::operator=(const Metafile&) = default;
Metafile::Metafile(Metafile&&) noexcept = default;
Metafile& Metafile::operator=(Metafile&&) noexcept = default;
Metafile::~Metafile() = default;

const Info& Metafile::info() const {
    return d->info;
}

QSizeF Metafile::naturalSize() const {
    const double upi = d->info.unitsPerInch > 0 ? d->info.unitsPerInch : 96;
    return QSizeF(d->frameW * 96.0 / upi, d->frameH * 96.0 / upi);
}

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
    switch (f) {
    case kEof:
        return "EOF";
    case kSaveDC:
        return "SAVEDC";
    case kRealizePalette:
        return "REALIZEPALETTE";
    case kSetPalEntries:
        return "SETPALENTRIES";
    case kCreatePalette:
        return "CREATEPALETTE";
    case kSetBkMode:
        return "SETBKMODE";
    case kSetMapMode:
        return "SETMAPMODE";
    case kSetRop2:
        return "SETROP2";
    case kSetRelAbs:
        return "SETRELABS";
    case kSetPolyFillMode:
        return "SETPOLYFILLMODE";
    case kSetStretchBltMode:
        return "SETSTRETCHBLTMODE";
    case kSetTextCharExtra:
        return "SETTEXTCHAREXTRA";
    case kRestoreDC:
        return "RESTOREDC";
    case kInvertRegion:
        return "INVERTREGION";
    case kPaintRegion:
        return "PAINTREGION";
    case kSelectClipRegion:
        return "SELECTCLIPREGION";
    case kSelectObject:
        return "SELECTOBJECT";
    case kSetTextAlign:
        return "SETTEXTALIGN";
    case kResizePalette:
        return "RESIZEPALETTE";
    case kDibCreatePatternBrush:
        return "DIBCREATEPATTERNBRUSH";
    case kSetLayout:
        return "SETLAYOUT";
    case kDeleteObject:
        return "DELETEOBJECT";
    case kCreatePatternBrush:
        return "CREATEPATTERNBRUSH";
    case kSetBkColor:
        return "SETBKCOLOR";
    case kSetTextColor:
        return "SETTEXTCOLOR";
    case kSetTextJustification:
        return "SETTEXTJUSTIFICATION";
    case kSetWindowOrg:
        return "SETWINDOWORG";
    case kSetWindowExt:
        return "SETWINDOWEXT";
    case kSetViewportOrg:
        return "SETVIEWPORTORG";
    case kSetViewportExt:
        return "SETVIEWPORTEXT";
    case kOffsetWindowOrg:
        return "OFFSETWINDOWORG";
    case kOffsetViewportOrg:
        return "OFFSETVIEWPORTORG";
    case kLineTo:
        return "LINETO";
    case kMoveTo:
        return "MOVETO";
    case kOffsetClipRgn:
        return "OFFSETCLIPRGN";
    case kFillRegion:
        return "FILLREGION";
    case kSetMapperFlags:
        return "SETMAPPERFLAGS";
    case kSelectPalette:
        return "SELECTPALETTE";
    case kCreatePenIndirect:
        return "CREATEPENINDIRECT";
    case kCreateFontIndirect:
        return "CREATEFONTINDIRECT";
    case kCreateBrushIndirect:
        return "CREATEBRUSHINDIRECT";
    case kPolygon:
        return "POLYGON";
    case kPolyline:
        return "POLYLINE";
    case kScaleWindowExt:
        return "SCALEWINDOWEXT";
    case kScaleViewportExt:
        return "SCALEVIEWPORTEXT";
    case kExcludeClipRect:
        return "EXCLUDECLIPRECT";
    case kIntersectClipRect:
        return "INTERSECTCLIPRECT";
    case kEllipse:
        return "ELLIPSE";
    case kFloodFill:
        return "FLOODFILL";
    case kRectangle:
        return "RECTANGLE";
    case kSetPixel:
        return "SETPIXEL";
    case kFrameRegion:
        return "FRAMEREGION";
    case kAnimatePalette:
        return "ANIMATEPALETTE";
    case kTextOut:
        return "TEXTOUT";
    case kPolyPolygon:
        return "POLYPOLYGON";
    case kExtFloodFill:
        return "EXTFLOODFILL";
    case kRoundRect:
        return "ROUNDRECT";
    case kPatBlt:
        return "PATBLT";
    case kEscape:
        return "ESCAPE";
    case kCreateRegion:
        return "CREATEREGION";
    case kArc:
        return "ARC";
    case kPie:
        return "PIE";
    case kChord:
        return "CHORD";
    case kBitBlt:
        return "BITBLT";
    case kDibBitBlt:
        return "DIBBITBLT";
    case kExtTextOut:
        return "EXTTEXTOUT";
    case kStretchBlt:
        return "STRETCHBLT";
    case kDibStretchBlt:
        return "DIBSTRETCHBLT";
    case kSetDIBitsToDevice:
        return "SETDIBTODEV";
    case kStretchDIBits:
        return "STRETCHDIB";
    default:
        return "UNKNOWN";
    }
}

} // namespace wmf
