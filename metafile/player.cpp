// Plays a parsed metafile onto a QPainter. The parser has already checked every count
// against its record, but the player still reads through bounds-checked cursors, so a
// logic slip can only draw wrongly, never read outside the data.
#include "metafile/wmf.h"
#include "metafile/wmf_p.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace wmf {

// Adds each of five bundled font files found in the folder to Qt's application fonts and returns
// how many this call added. The static set and mutex are shared by all callers, so each path is
// added at most once per process. For example, a second call with a folder whose five files all
// loaded returns 0.
int registerFonts(const QString& folder) {
    static std::mutex lock;
    static QSet<QString> done;
    const std::lock_guard<std::mutex> guard(lock);
    int count = 0;
    for (const char* name :
         {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf", "symbol.ttf", "wingding.ttf"}) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(name));
        // A path is recorded only after Qt accepts it, so a file that is missing or fails to load
        // now is tried again on a later call.
        if (!done.contains(path) && QFile::exists(path) &&
            QFontDatabase::addApplicationFont(path) >= 0) {
            done.insert(path);
            ++count;
        }
    }
    return count;
}

// Resolves a metafile face and its pitch-and-family byte to the family to ask Qt for. It tries a
// metric-compatible twin, then an installed family of that exact name, then a fallback chosen from
// the family and pitch bits. Results are cached across players and threads.
QString familyFor(const QString& face, int pitchAndFamily) {
    // Windows faces and the Debian faces with their metrics.
    static const QHash<QString, QString> metricTwins{
        {QStringLiteral("arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("helvetica"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("microsoft sans serif"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("arial narrow"), QStringLiteral("Liberation Sans Narrow")},
        {QStringLiteral("times new roman"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("times"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("courier new"), QStringLiteral("Liberation Mono")},
        {QStringLiteral("courier"), QStringLiteral("Liberation Mono")},
        {QStringLiteral("calibri"), QStringLiteral("Carlito")},
        {QStringLiteral("cambria"), QStringLiteral("Caladea")},
        {QStringLiteral("symbol"), QStringLiteral("DejaVu Serif")},
        {QStringLiteral("ms gothic"), QStringLiteral("IPAGothic")},
        {QStringLiteral("ms pgothic"), QStringLiteral("IPAPGothic")},
        {QStringLiteral("ms ui gothic"), QStringLiteral("IPAPGothic")},
        {QStringLiteral(u"ｍｓ ゴシック"), QStringLiteral("IPAGothic")},
        {QStringLiteral(u"ｍｓ ｐゴシック"), QStringLiteral("IPAPGothic")},
    };
    static std::mutex lock;
    static QHash<QString, QString> cache;
    // Only the family nibble (0xF0) and pitch bits (0x03) affect the result, so bits 2 and 3 are
    // masked out of the key. The face is used as given, so "Arial" and "ARIAL" are separate
    // entries that resolve alike. For example, "Arial" with byte 0x22 gives the key "Arial/34".
    const QString key = face + QLatin1Char('/') + QString::number(pitchAndFamily & 0xF3);
    // The lock covers both the cache lookup and the insert below, since the cache is one static
    // table for every thread.
    const std::lock_guard<std::mutex> guard(lock);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd())
        return *hit;
    // The lookup name is trimmed and lower-cased, and code-page suffixes are removed in list
    // order. For example, "Times New Roman CE" becomes "times new roman", which maps to Liberation
    // Serif.
    QString name = face.trimmed().toLower();
    // Code-page variants ("Arial Cyr", "Times New Roman CE") share their face's metrics.
    for (const char* suffix : {" cyr", " ce", " greek", " baltic", " tur"})
        if (name.endsWith(QLatin1String(suffix)))
            name.chop(int(qstrlen(suffix)));
    QString family = metricTwins.value(name);
    // A face with no twin is used by its original spelling when Qt already knows that family.
    if (family.isEmpty() && !face.isEmpty() && QFontDatabase::hasFamily(face))
        family = face;
    // GDI family and pitch decide the fallback: roman (0x10) gives a serif; fixed pitch (1), or
    // modern (0x30) unless marked variable (2), gives a mono font. For example, "Foo" with 0x31
    // gives Liberation Mono, and "Foo" with 0x32 gives Liberation Sans. An empty face or "MS Sans
    // Serif" keeps the bundled MS Sans Serif.
    if (family.isEmpty()) {
        const int fam = pitchAndFamily & 0xF0, pitch = pitchAndFamily & 0x03;
        family = fam == 0x10                                 ? QStringLiteral("Liberation Serif")
                 : pitch == 1 || (fam == 0x30 && pitch != 2) ? QStringLiteral("Liberation Mono")
                 : face.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
                         face.isEmpty()
                     ? QStringLiteral("MS Sans Serif")
                     : QStringLiteral("Liberation Sans");
    }
    // Fallback answers are cached too, so a family installed after the first lookup of a key does
    // not change that key's answer.
    cache.insert(key, family);
    return family;
}

namespace {

// A COLORREF holds red in the low byte, then green, then blue, and its top byte is ignored. For
// example, 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor colorRef(uint32_t v) {
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// A logical pen as created. qpen() reads the line style from the low nibble of style, the cap from
// bits 0x0F00 and the join from bits 0xF000. The width is in logical units.
struct LogPen {
    int style = 0;
    int width = 0;
    QColor color = Qt::black;
};
struct LogBrush {
    int style = 0; // 0 solid, 1 null, 2 hatched (pattern brushes become solid)
    QColor color = Qt::white;
    int hatch = 0;
};
// The logical font a text record is drawn with. The defaults apply until the file selects a font.
// The defaulted == compares every field, and deviceFont() relies on it to notice any change that
// needs a new QFont.
struct LogFont {
    int height = 0, width = 0, escapement = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charset = 1;
    int pitchAndFamily = 0;
    QString face = QStringLiteral("MS Sans Serif");
    bool operator==(const LogFont&) const = default;
    // A symbol-charset font named Symbol has its text decoded as symbol characters and gets DejaVu
    // Sans as its second family.
    bool symbolFace() const {
        return charset == 2 && face.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
    }
};
// One slot of the object table, addressed by object number. Only the member that matches kind is
// meaningful. Free marks a deleted slot. Other reserves a slot for objects that are not drawn, so
// that later objects keep their numbers.
struct Object {
    enum Kind { Free, Pen, Brush, Font, Region, Other } kind = Free;
    LogPen pen;
    LogBrush brush;
    LogFont font;
    // Rectangles are stored with inclusive corners. deviceRegion adds 1 to right and bottom to get
    // back the exclusive edges.
    std::vector<QRect> region; // logical rectangles, right and bottom exclusive
};

// The drawing state that SaveDC copies and RestoreDC replaces. Background mode 2 is opaque:
// backgrounds are filled under text, hatches and dashes. ROP2 values 1, 16 and 11 mean black,
// white and no drawing; any other value draws normally. Fill mode 2 is winding, and any other
// value is odd-even.
struct DC {
    LogPen pen;
    LogBrush brush;
    LogFont font;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    int bkMode = 2;
    int textAlign = 0;
    int fillMode = 1;
    int rop2 = 13;
    int charExtra = 0;                  // logical units after every character
    int breakExtra = 0, breakCount = 0; // justification spread over the spaces
    // Window origin (wox, woy) and extent (wex, wey). Together with m_vp they define map(). The
    // extents are never zero, because setters that would make them zero ignore the record.
    double wox = 0, woy = 0, wex = 1, wey = 1;
    // The current position in logical units, used by LineTo and by text whose alignment asks to
    // update it.
    QPoint cur;
    // The clip is kept in device pixels once built, so later window changes do not move it.
    std::optional<QRegion> clip; // device pixels; none: the whole target
};

// What the player lets a hostile file spend on drawing, in touched pixels plus points.
constexpr int64_t kDrawBudget = 400'000'000;
// Rectangles kept of one clip region.
constexpr int kMaxRegionRects = 1024;

// Expands a run-length bitmap (bottom-up rows) into one palette index per pixel; runs that
// leave the bitmap are cut off, and pixels never written keep index 0.
std::vector<uint8_t> expandRle(const unsigned char* p, size_t n, int w, int h, bool rle4) {
    // Zero-filled up front, which is why pixels that no run reaches keep index 0.
    std::vector<uint8_t> out(size_t(w) * size_t(h), 0);
    int x = 0, y = 0;
    // Rows arrive bottom-up, so row y is stored at h-1-y. For example, with h = 4 the first row (y
    // = 0) goes to output row 3. Positions outside the bitmap are dropped, but x still advances.
    auto put = [&](int v) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            out[size_t(h - 1 - y) * size_t(w) + size_t(x)] = uint8_t(v);
        ++x;
    };
    size_t i = 0;
    // Every command needs two bytes, and decoding ends once all rows are filled.
    while (i + 1 < n && y < h) {
        const int a = p[i], b = p[i + 1];
        i += 2;
        // An encoded run repeats b a times. In RLE4 the high and low nibbles alternate: a = 3 with
        // b = 0x12 gives 1, 2, 1. The run stops at the row end.
        if (a > 0) {
            for (int k = 0; k < a && x < w; ++k)
                put(rle4 ? (k % 2 ? b & 0x0F : b >> 4) : b);
            continue;
        }
        // A zero first byte is an escape: 0 ends the line, 1 ends the bitmap, 2 moves by the next
        // two unsigned bytes, and any larger value starts an absolute run of that many pixels.
        if (b == 0) {
            x = 0;
            ++y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            if (i + 1 >= n)
                break;
            x += p[i];
            y += p[i + 1];
            i += 2;
        } else {
            // Absolute runs are padded to an even byte count. For example, RLE4 with b = 5 uses 3
            // bytes and advances i by 4, and RLE8 with b = 3 advances i by 4.
            const size_t bytes = rle4 ? (size_t(b) + 1) / 2 : size_t(b);
            // The run stops at the end of the data, so a truncated run writes only the pixels
            // present.
            for (int k = 0; k < b && i + size_t(rle4 ? k / 2 : k) < n; ++k) {
                const int v = rle4 ? p[i + size_t(k / 2)] : p[i + size_t(k)];
                put(rle4 ? (k % 2 ? v & 0x0F : v >> 4) : v);
            }
            i += (bytes + 1) & ~size_t(1);
        }
    }
    return out;
}

} // namespace

// Replays the records in file order against one DC state. Each handler reads its record's
// parameters through a Cursor and updates the state, the object table, the save stack or the clip.
// Drawing handlers first charge their cost, then set the painter clip, then paint.
class Player {
public:
    // The window starts as the picture frame, so the frame fills m_vp until the file sets its own
    // window.
    Player(const Metafile::Impl& m, QPainter& p, const QRectF& target, const QRectF& vp)
        : m_metafile(m), m_p(p), m_target(target), m_vp(vp) {
        m_dc.wox = m.frameX;
        m_dc.woy = m.frameY;
        m_dc.wex = m.frameW;
        m_dc.wey = m.frameH;
        // The caller's clip is kept so that every clip the picture sets is intersected with it in
        // applyClip.
        m_initialClip = p.hasClipping() ? p.clipRegion() : QRegion();
        m_callerClipped = p.hasClipping();
        // Fonts are registered on the first text: pictures without text skip that cost.
        m_haveFonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    }

    // The record table takes the addresses of handlers that are private, such as polyline and
    // lineTo.
    friend const RecordKind* recordKind(uint16_t function);

    // Each record gets its own cursor over its parameter bytes, so a handler that misreads cannot
    // disturb the next record.
    void run() {
        for (const Record& r : m_metafile.records) {
            // Once a charge pushes m_spent past the budget, every remaining record is skipped,
            // including those that only change state.
            if (m_spent > kDrawBudget)
                break;
            // Records that are known but have no handler, or whose kind is not known, pass without
            // effect.
            if (!r.kind || !r.kind->play)
                continue;
            Cursor c(m_metafile.data.constData() + r.offset, r.size);
            (this->*(r.kind->play))(c, r);
        }
    }

    // --- state ---
    void setWindowOrg(Cursor& c, const Record&) {
        // Parameters are stored in reverse order, y before x, and every handler reads them that
        // way.
        const int y = c.s16(), x = c.s16();
        m_dc.wox = x;
        m_dc.woy = y;
    }
    void setWindowExt(Cursor& c, const Record&) {
        const int y = c.s16(), x = c.s16();
        // A zero extent would make sx() or sy() divide by zero, so such a record is ignored.
        if (x != 0 && y != 0) {
            m_dc.wex = x;
            m_dc.wey = y;
        }
    }
    void offsetWindowOrg(Cursor& c, const Record&) {
        const int y = c.s16(), x = c.s16();
        m_dc.wox += x;
        m_dc.woy += y;
    }
    // Each extent becomes extent × num / denom in doubles, so fractions are kept. For example, wex
    // = 1000 with 1/3 gives 333.33. A zero term, or a result that is almost zero, leaves the
    // extents unchanged.
    void scaleWindowExt(Cursor& c, const Record&) {
        const int yd = c.s16(), yn = c.s16(), xd = c.s16(), xn = c.s16();
        if (xd == 0 || yd == 0 || xn == 0 || yn == 0)
            return;
        const double wx = m_dc.wex * xn / xd, wy = m_dc.wey * yn / yd;
        if (std::abs(wx) >= 1e-6 && std::abs(wy) >= 1e-6) {
            m_dc.wex = wx;
            m_dc.wey = wy;
        }
    }
    void setBkColor(Cursor& c, const Record&) { m_dc.bkColor = colorRef(c.u32()); }
    void setTextColor(Cursor& c, const Record&) { m_dc.textColor = colorRef(c.u32()); }
    // These setters store raw values, and the drawing code interprets them when it uses them.
    void setBkMode(Cursor& c, const Record&) { m_dc.bkMode = c.u16(); }
    void setTextAlign(Cursor& c, const Record&) { m_dc.textAlign = c.u16(); }
    void setPolyFillMode(Cursor& c, const Record&) { m_dc.fillMode = c.u16(); }
    void setRop2(Cursor& c, const Record&) { m_dc.rop2 = c.u16(); }
    void setTextCharExtra(Cursor& c, const Record&) { m_dc.charExtra = c.s16(); }
    // The file gives the space count before the extra width. advances() spreads breakExtra evenly
    // over breakCount spaces.
    void setTextJustification(Cursor& c, const Record&) {
        m_dc.breakCount = c.s16();
        m_dc.breakExtra = c.s16();
    }
    void moveTo(Cursor& c, const Record&) {
        const int y = c.s16(), x = c.s16();
        m_dc.cur = QPoint(x, y);
    }
    // Saves beyond the depth limit are only counted. The restores that match them consume the
    // count first, so the stored stack stays balanced.
    void saveDC(Cursor&, const Record&) {
        if (int(m_saved.size()) < Limits::maxSaveDepth)
            m_saved.push_back(m_dc);
        else
            ++m_savedOverflow;
    }
    // A negative n pops |n| levels. A positive n returns to absolute level n, so pops = depth - n
    // + 1: with depth 3 and n = 2, two levels are popped. Zero, or more pops than the depth, is
    // ignored.
    void restoreDC(Cursor& c, const Record&) {
        const int n = c.s16();
        const int depth = int(m_saved.size()) + m_savedOverflow;
        int pops = n < 0 ? -n : (n > 0 ? depth - n + 1 : 0);
        if (pops <= 0 || pops > depth)
            return;
        // Counted saves are the innermost ones and kept no state, so popping them leaves the DC as
        // it is.
        while (pops > 0 && m_savedOverflow > 0) {
            --m_savedOverflow;
            --pops;
        }
        if (pops <= 0)
            return;
        // Drops pops - 1 entries, then restores the last one popped. For example, three saved with
        // pops = 2 restores saved[1] and leaves one.
        m_saved.resize(m_saved.size() - size_t(pops - 1));
        m_dc = std::move(m_saved.back());
        m_saved.pop_back();
        // The restored state may carry a different clip, so the painter's clip must be rebuilt.
        m_clipDirty = true;
    }

    // --- objects ---
    void createPen(Cursor& c, const Record&) {
        Object o;
        o.kind = Object::Pen;
        o.pen.style = c.u16();
        o.pen.width = c.s16();
        // The pen's y width is read past and not used.
        c.s16();
        o.pen.color = colorRef(c.u32());
        create(std::move(o));
    }
    void createBrush(Cursor& c, const Record&) {
        Object o;
        o.kind = Object::Brush;
        o.brush.style = c.u16();
        o.brush.color = colorRef(c.u32());
        o.brush.hatch = c.u16();
        // Styles above 2 are pattern styles, and they are drawn as a solid brush of the record's
        // colour.
        if (o.brush.style > 2)
            o.brush.style = 0;
        create(std::move(o));
    }
    void createFont(Cursor& c, const Record&) {
        Object o;
        o.kind = Object::Font;
        LogFont& f = o.font;
        f.height = c.s16();
        f.width = c.s16();
        f.escapement = c.s16();
        c.s16(); // orientation
        f.weight = c.s16();
        f.italic = c.u8();
        f.underline = c.u8();
        f.strikeOut = c.u8();
        f.charset = c.u8();
        c.skip(3); // precisions, quality
        f.pitchAndFamily = c.u8();
        // The face field is at most 32 bytes, and it is cut at its first NUL.
        QByteArray face(c.here(), int(std::min<uint32_t>(c.left(), 32)));
        const int nul = face.indexOf('\0');
        if (nul >= 0)
            face.truncate(nul);
        // The symbol charset is decoded with charset 0, so the name "Symbol" itself reads as plain
        // text.
        f.face = decodeText(face, f.charset == 2 ? 0 : f.charset).trimmed();
        create(std::move(o));
    }
    // Reads the region's header, its scan count and bounding box, then each scan. A scan holds a
    // coordinate count, top and bottom, then left-right pairs, then the count again. Empty pairs
    // are dropped, and at most kMaxRegionRects rectangles are kept.
    void createRegion(Cursor& c, const Record&) {
        Object o;
        o.kind = Object::Region;
        c.skip(10);
        const int scans = c.s16();
        c.skip(2); // largest scan
        const int l = c.s16(), t = c.s16(), r = c.s16(), b = c.s16();
        for (int i = 0; i < scans && c.ok && int(o.region.size()) < kMaxRegionRects; ++i) {
            const int count = c.u16(), top = c.s16(), bottom = c.s16();
            // count gives coordinates, not pairs, so k advances by two.
            for (int k = 0; k + 1 < count && c.ok; k += 2) {
                const int left = c.s16(), right = c.s16();
                if (right > left && bottom > top && int(o.region.size()) < kMaxRegionRects)
                    o.region.emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
            }
            c.u16(); // count again
        }
        // A region with no scans is its bounding box.
        if (scans == 0 && r > l && b > t)
            o.region.emplace_back(QPoint(l, t), QPoint(r - 1, b - 1));
        create(std::move(o));
    }
    // Palettes and non-DIB pattern brushes only reserve a slot, so later objects keep their
    // numbers.
    void createOther(Cursor&, const Record&) {
        Object o;
        o.kind = Object::Other;
        create(std::move(o));
    }
    // A pattern brush is drawn as the average colour of its pattern.
    void createPatternBrush(Cursor& c, const Record&) {
        c.u32(); // style and colour usage
        Object o;
        o.kind = Object::Brush;
        o.brush.style = 0;
        o.brush.color = Qt::gray;
        const QImage img = decodeDib(c.here(), c.left());
        if (!img.isNull()) {
            // Averages at most the top-left 64×64 pixels. For example, a black and white checker
            // gives (127, 127, 127). An image that cannot be decoded leaves the brush grey.
            int64_t r = 0, g = 0, b = 0, n = 0;
            for (int y = 0; y < img.height() && y < 64; ++y)
                for (int x = 0; x < img.width() && x < 64; ++x) {
                    const QRgb v = img.pixel(x, y);
                    r += qRed(v);
                    g += qGreen(v);
                    b += qBlue(v);
                    ++n;
                }
            if (n)
                o.brush.color = QColor(int(r / n), int(g / n), int(b / n));
        }
        create(std::move(o));
    }
    // Selecting a region, an Other, a free slot or an index past the table changes nothing.
    void selectObject(Cursor& c, const Record&) {
        const int i = c.u16();
        if (i >= int(m_objects.size()))
            return;
        const Object& o = m_objects[size_t(i)];
        if (o.kind == Object::Pen)
            m_dc.pen = o.pen;
        else if (o.kind == Object::Brush)
            m_dc.brush = o.brush;
        else if (o.kind == Object::Font)
            m_dc.font = o.font;
    }
    void deleteObject(Cursor& c, const Record&) {
        const int i = c.u16();
        // Deleting a slot that is already free does nothing, so m_free never holds an index twice.
        if (i < int(m_objects.size()) && m_objects[size_t(i)].kind != Object::Free) {
            m_objects[size_t(i)] = Object();
            m_free.insert(i);
        }
    }

    // --- clipping ---
    // A region object becomes the clip; anything else (the null region) removes it.
    void selectClipRegion(Cursor& c, const Record&) {
        const int i = c.u16();
        // Every select counts against the clip-operation limit, even one that removes the clip.
        if (++m_clipOps > Limits::maxClipOps)
            return;
        // The region is converted with the window mapping in force now.
        const Object* o = i < int(m_objects.size()) ? &m_objects[size_t(i)] : nullptr;
        if (o && o->kind == Object::Region)
            m_dc.clip = deviceRegion(o->region);
        else
            m_dc.clip.reset();
        m_clipDirty = true;
    }
    void intersectClipRect(Cursor& c, const Record&) { clipRect(c, true); }
    void excludeClipRect(Cursor& c, const Record&) { clipRect(c, false); }
    void offsetClipRgn(Cursor& c, const Record&) {
        const int y = c.s16(), x = c.s16();
        // The offset is in logical units and is scaled by the current axis scale. For example, x =
        // 10 with sx = 0.5 moves the clip 5 pixels. It is clamped before rounding so that the int
        // conversion cannot overflow. Without a clip there is nothing to move.
        if (!m_dc.clip || ++m_clipOps > Limits::maxClipOps)
            return;
        m_dc.clip->translate(int(std::lround(std::clamp(x * sx(), -1e6, 1e6))),
                             int(std::lround(std::clamp(y * sy(), -1e6, 1e6))));
        m_clipDirty = true;
    }
    void fillRegion(Cursor& c, const Record&) {
        const int region = c.u16(), brush = c.u16();
        // The given brush is swapped in only for this fill and then put back. A slot that is not a
        // brush draws nothing.
        if (brush < int(m_objects.size()) && m_objects[size_t(brush)].kind == Object::Brush) {
            const LogBrush keep = m_dc.brush;
            m_dc.brush = m_objects[size_t(brush)].brush;
            paintRegionAt(region);
            m_dc.brush = keep;
        }
    }
    void paintRegion(Cursor& c, const Record&) { paintRegionAt(c.u16()); }

    // --- shapes ---
    void rectangle(Cursor& c, const Record&) { rectangleLike(c, 0); }
    void ellipse(Cursor& c, const Record&) { rectangleLike(c, 1); }
    void roundRect(Cursor& c, const Record&) { rectangleLike(c, 2); }
    void arc(Cursor& c, const Record&) { arcLike(c, 0); }
    void pie(Cursor& c, const Record&) { arcLike(c, 1); }
    void chord(Cursor& c, const Record&) { arcLike(c, 2); }
    void setPixel(Cursor& c, const Record&) {
        const QColor col = colorRef(c.u32());
        const int y = c.s16(), x = c.s16();
        // A single device pixel, whatever the window scale.
        const QRectF d(map(x, y), QSizeF(1, 1));
        if (charge(d)) {
            applyClip();
            m_p.fillRect(d, col);
        }
    }

    // --- text ---
    void textOut(Cursor& c, const Record&) {
        const TextRecord t = readTextOut(c);
        if (!t.bytes.isEmpty())
            text(t);
    }
    // Unlike TextOut, an empty string still goes to text(), which can fill the opaque rectangle.
    void extTextOut(Cursor& c, const Record&) { text(readExtTextOut(c)); }

    // --- bitmaps ---
    void stretchDib(Cursor& c, const Record&) {
        const uint32_t rop = c.u32();
        c.u16(); // colour usage
        const int hs = c.s16(), ws = c.s16(), ys = c.s16(), xs = c.s16();
        const int hd = c.s16(), wd = c.s16(), yd = c.s16(), xd = c.s16();
        // Source y counts from the bitmap's bottom here, hence bottomUpSource.
        blit(rop, xd, yd, wd, hd, xs, ys, ws, hs, c.here(), c.left(), true);
    }
    void dibStretchBlt(Cursor& c, const Record& r) {
        // A record of this size carries no bitmap. It has one more 16-bit field before the
        // destination, which is read past.
        const bool withBitmap = r.size != 22;
        const uint32_t rop = c.u32();
        const int hs = c.s16(), ws = c.s16(), ys = c.s16(), xs = c.s16();
        if (!withBitmap)
            c.u16();
        const int hd = c.s16(), wd = c.s16(), yd = c.s16(), xd = c.s16();
        blit(rop, xd, yd, wd, hd, xs, ys, ws, hs, withBitmap ? c.here() : nullptr, c.left(), false);
    }
    void dibBitBlt(Cursor& c, const Record& r) {
        const bool withBitmap = r.size != 18;
        const uint32_t rop = c.u32();
        const int ys = c.s16(), xs = c.s16();
        if (!withBitmap)
            c.u16();
        const int h = c.s16(), w = c.s16(), yd = c.s16(), xd = c.s16();
        // BitBlt copies without scaling, so the source size equals the destination size.
        blit(rop, xd, yd, w, h, xs, ys, w, h, withBitmap ? c.here() : nullptr, c.left(), false);
    }

private:
    const Metafile::Impl& m_metafile;
    QPainter& m_p;
    // m_target is the device rectangle to draw in. m_vp is where the frame maps, and it is smaller
    // than the target when the aspect ratio is kept.
    QRectF m_target, m_vp;
    DC m_dc;
    std::vector<DC> m_saved;
    int m_savedOverflow = 0;
    // Indexed by object number. Slots named in m_free are Free and are reused first.
    std::vector<Object> m_objects;
    std::set<int> m_free;
    int m_clipOps = 0;
    // Starts true so that the first drawing installs the combined clip.
    bool m_clipDirty = true;
    QRegion m_initialClip;
    bool m_callerClipped = false;
    bool m_haveFonts = false;
    // The cost charged so far, compared against kDrawBudget.
    int64_t m_spent = 0;
    QHash<QString, double> m_emPerCell;

    // Device pixels per logical unit. For example, a viewport 800 wide with wex = 1600 gives 0.5.
    // A negative extent gives a negative scale and flips the axis.
    double sx() const { return m_vp.width() / m_dc.wex; }
    double sy() const { return m_vp.height() / m_dc.wey; }
    // Logical -> device, rounded to whole pixels as a GDI device does.
    QPointF map(double x, double y) const {
        // For example, with wox = 100, sx = 0.5 and viewport left 10, x = 300 maps to (300 - 100)
        // × 0.5 + 10 = 110.
        const double dx = (x - m_dc.wox) * sx() + m_vp.left();
        const double dy = (y - m_dc.woy) * sy() + m_vp.top();
        // The clamp keeps extreme coordinates finite and within int range for later rounding.
        return QPointF(std::round(std::clamp(dx, -1e7, 1e7)),
                       std::round(std::clamp(dy, -1e7, 1e7)));
    }
    QRectF mapRect(int l, int t, int r, int b) const {
        // Normalised so that flipped axes still give a positive size.
        return QRectF(map(l, t), map(r, b)).normalized();
    }
    QRect deviceRect(int l, int t, int r, int b) const {
        const QRectF d = mapRect(l, t, r, b);
        // The cut, with a 2-pixel margin around the target, keeps a huge clip rectangle from
        // becoming a huge region. toAlignedRect then rounds outward.
        const QRectF cut = d.intersected(m_target.adjusted(-2, -2, 2, 2));
        return cut.isEmpty() ? QRect() : cut.toAlignedRect();
    }

    // Charges the cost of drawing over `r` (device); false once the budget is gone.
    bool charge(const QRectF& r, int64_t points = 0) {
        // The cost is points + 16 + (w + 2)(h + 2) for the part on the target. For example, a
        // 10×10 rectangle fully inside costs 16 + 144 = 160. Drawing off the target still costs 16
        // plus its points.
        const QRectF on = r.intersected(m_target);
        m_spent +=
            points + 16 + (on.isValid() ? int64_t(on.width() + 2) * int64_t(on.height() + 2) : 0);
        return m_spent <= kDrawBudget;
    }

    // The painter clip is the target, narrowed by the caller's clip, narrowed by the DC clip. It
    // is rebuilt only after something has changed it.
    void applyClip() {
        if (!m_clipDirty)
            return;
        m_clipDirty = false;
        QRegion reg(m_target.toAlignedRect());
        if (m_callerClipped)
            reg &= m_initialClip;
        if (m_dc.clip)
            reg &= *m_dc.clip;
        m_p.setClipRegion(reg);
    }

    // A region object in device pixels. Its rectangles are joined one by one (a file need not
    // give them in the banded order QRegion keeps), so each costs a clip operation.
    QRegion deviceRegion(const std::vector<QRect>& logical) {
        QRegion reg;
        for (const QRect& r : logical) {
            // When the clip-operation limit runs out, the region built so far is returned.
            if (++m_clipOps > Limits::maxClipOps)
                break;
            // The +1 turns the stored inclusive corners back into exclusive edges.
            reg += deviceRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        }
        return reg;
    }

    void clipRect(Cursor& c, bool intersect) {
        // Parameters arrive as bottom, right, top, left.
        const int b = c.s16(), r = c.s16(), t = c.s16(), l = c.s16();
        if (++m_clipOps > Limits::maxClipOps)
            return;
        const QRegion d(deviceRect(l, t, r, b));
        if (intersect)
            m_dc.clip = m_dc.clip ? *m_dc.clip & d : d;
        else
            m_dc.clip = (m_dc.clip ? *m_dc.clip : QRegion(m_target.toAlignedRect())) - d;
        m_clipDirty = true;
    }

    // Fills a region object with the current brush and draws no outline. The cost is charged on
    // the region's bounding box.
    void paintRegionAt(int i) {
        if (i >= int(m_objects.size()) || m_objects[size_t(i)].kind != Object::Region)
            return;
        const QRegion reg = deviceRegion(m_objects[size_t(i)].region);
        if (reg.isEmpty() || !charge(reg.boundingRect()))
            return;
        applyClip();
        QPainterPath path;
        path.addRegion(reg);
        fillPath(path);
    }

    // --- objects ---
    int newSlot() {
        if (!m_free.empty()) {
            const int i = *m_free.begin();
            m_free.erase(m_free.begin());
            return i;
        }
        if (int(m_objects.size()) >= Limits::maxSlots)
            return -1;
        m_objects.emplace_back();
        return int(m_objects.size()) - 1;
    }
    void create(Object o) {
        const int i = newSlot();
        if (i >= 0)
            m_objects[size_t(i)] = std::move(o);
    }

    // --- pens and brushes ---
    bool penNull() const { return (m_dc.pen.style & 0x0F) == 5 || m_dc.rop2 == 11; }
    // A width of zero or less is one device pixel. Otherwise the width is scaled by |sx| and
    // rounded: width 3 at sx = 0.5 gives 2. The upper clamp to the target's size bounds stroke
    // cost.
    int penWidth() const {
        if (m_dc.pen.width <= 0)
            return 1;
        const double w = std::round(m_dc.pen.width * std::abs(sx()));
        return int(std::clamp(w, 1.0, m_target.width() + m_target.height() + 2));
    }
    QColor penColor() const {
        if (m_dc.rop2 == 1)
            return Qt::black;
        if (m_dc.rop2 == 16)
            return Qt::white;
        return m_dc.pen.color;
    }
    // Dash styles 1 to 4 apply only to 1-pixel lines, so wider dashed pens draw solid. Thin lines
    // get square caps and miter joins. Wide lines take the cap (0x100 square, 0x200 flat,
    // otherwise round) and the join (0x1000 bevel, 0x2000 miter, otherwise round) from the style
    // bits.
    QPen qpen() const {
        if (penNull())
            return Qt::NoPen;
        const int w = penWidth();
        QPen pen(penColor(), w);
        const int style = m_dc.pen.style & 0x0F;
        if (w <= 1 && style >= 1 && style <= 4) {
            static const QList<qreal> dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6},
                dashDotDot{9, 3, 3, 3, 3, 3};
            const QList<qreal>* pat[] = {&dash, &dot, &dashDot, &dashDotDot};
            pen.setDashPattern(*pat[style - 1]);
        }
        if (w <= 1) {
            pen.setCapStyle(Qt::SquareCap);
            pen.setJoinStyle(Qt::MiterJoin);
        } else {
            const int cap = m_dc.pen.style & 0x0F00, join = m_dc.pen.style & 0xF000;
            pen.setCapStyle(cap == 0x100   ? Qt::SquareCap
                            : cap == 0x200 ? Qt::FlatCap
                                           : Qt::RoundCap);
            pen.setJoinStyle(join == 0x1000   ? Qt::BevelJoin
                             : join == 0x2000 ? Qt::MiterJoin
                                              : Qt::RoundJoin);
        }
        return pen;
    }
    // Offset that puts a line of odd pixel width on pixel centres.
    double strokeOffset() const { return penNull() ? 0.0 : (penWidth() % 2 ? 0.5 : 0.0); }

    bool brushNull() const { return m_dc.brush.style == 1 || m_dc.rop2 == 11; }
    void fillPath(const QPainterPath& path) {
        if (brushNull())
            return;
        QColor col = m_dc.brush.color;
        if (m_dc.rop2 == 1)
            col = Qt::black;
        else if (m_dc.rop2 == 16)
            col = Qt::white;
        // A hatch with an opaque background fills the background colour first, then the hatch
        // lines over it. A hatch index outside 0 to 5 draws horizontal lines.
        if (m_dc.brush.style == 2) {
            static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                     Qt::FDiagPattern, Qt::BDiagPattern,
                                                     Qt::CrossPattern, Qt::DiagCrossPattern};
            if (m_dc.bkMode == 2)
                m_p.fillPath(path, m_dc.bkColor);
            const int h = m_dc.brush.hatch >= 0 && m_dc.brush.hatch <= 5 ? m_dc.brush.hatch : 0;
            m_p.fillPath(path, QBrush(col, hatches[h]));
        } else {
            m_p.fillPath(path, col);
        }
    }
    void strokePath(const QPainterPath& path) {
        if (penNull())
            return;
        QPen pen = qpen();
        // Dashing a line that runs far beyond the target would cost millions of segments.
        if (pen.style() != Qt::SolidLine) {
            const QRectF b = path.controlPointRect();
            if (b.width() + b.height() > 8 * (m_target.width() + m_target.height()))
                pen.setStyle(Qt::SolidLine);
        }
        // With an opaque background, a solid line in the background colour goes under the dashes
        // so that the gaps show that colour.
        if (m_dc.bkMode == 2 && pen.style() != Qt::SolidLine) {
            QPen under = pen;
            under.setStyle(Qt::SolidLine);
            under.setColor(m_dc.bkColor);
            m_p.strokePath(path, under);
        }
        m_p.strokePath(path, pen);
    }

    // --- shapes ---
    QPolygonF readPoints(Cursor& c, int n, double off) {
        QPolygonF poly;
        poly.reserve(n);
        for (int i = 0; i < n && c.ok; ++i) {
            const int x = c.s16();
            const int y = c.s16();
            poly.append(map(x, y) + QPointF(off, off));
        }
        return poly;
    }

    void polyline(Cursor& c, const Record&) {
        const int n = c.s16();
        // Without a pen a polyline draws nothing, so its points are not even read.
        if (n < 2 || penNull())
            return;
        QPolygonF poly = readPoints(c, n, strokeOffset());
        if (!charge(poly.boundingRect(), n))
            return;
        applyClip();
        QPainterPath path;
        path.addPolygon(poly);
        strokePath(path);
    }

    void polygon(Cursor& c, const Record&) {
        const int n = c.s16();
        if (n < 2)
            return;
        QPolygonF poly = readPoints(c, n, strokeOffset());
        if (!charge(poly.boundingRect(), n))
            return;
        applyClip();
        QPainterPath path;
        // The fill runs before the stroke so that the outline lies on top.
        path.setFillRule(m_dc.fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        path.addPolygon(poly);
        path.closeSubpath();
        fillPath(path);
        strokePath(path);
    }

    // All the counts come first, then every polygon's points. A polygon with fewer than two points
    // is read past but not added. The charge uses the sum of the counts.
    void polyPolygon(Cursor& c, const Record&) {
        const int polys = c.s16();
        std::vector<int> counts;
        counts.reserve(size_t(std::max(polys, 0)));
        int64_t total = 0;
        for (int i = 0; i < polys && c.ok; ++i) {
            counts.push_back(c.s16());
            total += counts.back();
        }
        QPainterPath path;
        path.setFillRule(m_dc.fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        const double off = strokeOffset();
        for (int n : counts) {
            QPolygonF poly = readPoints(c, n, off);
            if (poly.size() >= 2) {
                path.addPolygon(poly);
                path.closeSubpath();
            }
        }
        if (!charge(path.boundingRect(), total))
            return;
        applyClip();
        fillPath(path);
        strokePath(path);
    }

    // The shape rectangle of Rectangle/Ellipse/RoundRect: right and bottom are exclusive.
    QRectF shapeRect(Cursor& c) {
        const int b = c.s16(), r = c.s16(), t = c.s16(), l = c.s16();
        const QRectF d = mapRect(l, t, r, b);
        if (penNull())
            return d;
        return QRectF(d.left() + 0.5, d.top() + 0.5, std::max(0.0, d.width() - 1),
                      std::max(0.0, d.height() - 1));
    }

    void rectangleLike(Cursor& c, int kind) {
        double rw = 0, rh = 0;
        if (kind == 2) { // RoundRect: corner ellipse height, width
            // RoundRect gives its corner ellipse size before the rectangle. Qt takes radii, hence
            // the halving below: a corner width of 20 at sx = 1 gives a radius of 10.
            rh = std::abs(c.s16() * sy());
            rw = std::abs(c.s16() * sx());
        }
        const QRectF rect = shapeRect(c);
        if (!charge(rect))
            return;
        applyClip();
        QPainterPath path;
        if (kind == 1)
            path.addEllipse(rect);
        else if (kind == 2)
            path.addRoundedRect(rect, rw / 2, rh / 2);
        else
            path.addRect(rect);
        fillPath(path);
        strokePath(path);
    }

    // Arc (0), Pie (1), Chord (2): counter-clockwise on the screen from start to end.
    void arcLike(Cursor& c, int kind) {
        const int ye = c.s16(), xe = c.s16(), ys = c.s16(), xs = c.s16();
        const QRectF rect = shapeRect(c);
        if (rect.width() <= 0 || rect.height() <= 0 || !charge(rect))
            return;
        const QPointF ctr = rect.center();
        const double rx = rect.width() / 2, ry = rect.height() / 2;
        auto angle = [&](QPointF pt) {
            const double a = std::atan2(-(pt.y() - ctr.y()) / ry, (pt.x() - ctr.x()) / rx);
            return a * 180.0 / M_PI;
        };
        const double a0 = angle(map(xs, ys));
        const double a1 = angle(map(xe, ye));
        double sweep = a1 - a0;
        while (sweep <= 1e-9)
            sweep += 360.0;
        if (sweep > 360.0)
            sweep = 360.0;
        applyClip();
        QPainterPath path;
        // A pie closes through the centre, a chord closes with a straight edge, and an arc is
        // stroked only.
        if (kind == 1) {
            path.moveTo(ctr);
            path.arcTo(rect, a0, sweep);
            path.closeSubpath();
        } else {
            path.arcMoveTo(rect, a0);
            path.arcTo(rect, a0, sweep);
            if (kind == 2)
                path.closeSubpath();
        }
        if (kind != 0)
            fillPath(path);
        strokePath(path);
    }

    void lineTo(Cursor& c, const Record&) {
        const int y = c.s16(), x = c.s16();
        const QPoint from = m_dc.cur;
        // The current position moves even when nothing is drawn.
        m_dc.cur = QPoint(x, y);
        if (penNull())
            return;
        const double off = strokeOffset();
        const QPointF a = map(from.x(), from.y()) + QPointF(off, off);
        const QPointF b = map(x, y) + QPointF(off, off);
        if (!charge(QRectF(a, b).normalized()))
            return;
        applyClip();
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        strokePath(path);
    }

    // --- text ---
    double emPerCell(const QFont& f) {
        const QString key = f.families().join(QLatin1Char(',')) + QLatin1Char('/') +
                            QString::number(f.weight()) + QLatin1Char('/') +
                            QString::number(f.italic());
        auto it = m_emPerCell.find(key);
        if (it != m_emPerCell.end())
            return *it;
        QFont probe = f;
        probe.setPixelSize(100);
        QFontMetricsF fm(probe);
        const double cell = fm.ascent() + fm.descent();
        const double ratio = cell > 1 ? 100.0 / cell : 1.0;
        m_emPerCell.insert(key, ratio);
        return ratio;
    }

    // The device font for the selected logical font; files repeat the same few, so the last
    // one is kept with its metrics.
    struct FontCache {
        bool valid = false;
        LogFont lf;
        double sx = 0, sy = 0;
        QFont font;
        QFontMetricsF metrics{QFont()};
    };
    std::unique_ptr<FontCache> m_fontCache;
    const FontCache& deviceFont() {
        if (!m_fontCache) {
            registerFonts();
            m_fontCache = std::make_unique<FontCache>();
        }
        FontCache& c = *m_fontCache;
        if (!c.valid || !(c.lf == m_dc.font) || c.sx != sx() || c.sy != sy()) {
            c.lf = m_dc.font;
            c.sx = sx();
            c.sy = sy();
            c.font = qfont();
            c.metrics = QFontMetricsF(c.font);
            c.valid = true;
        }
        return c;
    }

    QFont qfont() {
        const LogFont& lf = m_dc.font;
        QFont f;
        const QString family = familyFor(lf.face, lf.pitchAndFamily);
        // The file's face is the second family, except for Symbol, which gets DejaVu Sans instead.
        if (lf.symbolFace())
            f.setFamilies({family, QStringLiteral("DejaVu Sans")});
        else
            f.setFamilies({family, lf.face});
        const int fam = lf.pitchAndFamily & 0xF0;
        f.setStyleHint(fam == 0x10   ? QFont::Serif
                       : fam == 0x30 ? QFont::Monospace
                       : fam == 0x40 ? QFont::Cursive
                                     : QFont::SansSerif);
        // Weight 0 leaves the default weight.
        if (lf.weight > 0)
            f.setWeight(QFont::Weight(std::clamp(lf.weight, 100, 900)));
        f.setItalic(lf.italic);
        f.setUnderline(lf.underline);
        f.setStrikeOut(lf.strikeOut);
        // Height 0 uses 12 logical units. A positive height is a cell height and is converted with
        // emPerCell. A negative height is used directly as the character height. The size is
        // clamped to at least 1 and at most the smaller of 4000 and twice the target's longer
        // side, but no less than 8.
        double px = lf.height == 0 ? 12.0 * std::abs(sy()) : std::abs(lf.height * sy());
        if (lf.height > 0) // the cell height: leave room for the internal leading
            px *= emPerCell(f);
        const double maxPx = std::max(8.0, 2.0 * std::max(m_target.width(), m_target.height()));
        f.setPixelSize(int(std::clamp(std::round(px), 1.0, std::min(maxPx, 4000.0))));
        // A positive width stretches the font to that average character width. For example,
        // wanting 5 px where the face averages 10 px gives stretch 50.
        if (lf.width > 0) {
            const double want = std::abs(lf.width * sx());
            const double avg = QFontMetricsF(f).averageCharWidth();
            if (avg > 0.1)
                f.setStretch(int(std::clamp(100.0 * want / avg, 1.0, 4000.0)));
        }
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(false);
        return f;
    }

    // Per-character advances in device pixels: the record's dx array, or the face's widths
    // with the character extra and the justification's share at each space.
    std::vector<double> advances(const QString& s, const QByteArray& bytes,
                                 const std::vector<int>& dx, const QFontMetricsF& fm) const {
        std::vector<double> adv;
        adv.reserve(size_t(s.size()));
        const double scale = std::abs(sx());
        if (!dx.empty()) {
            if (s.size() != bytes.size())
                return adv;
            for (int i = 0; i < s.size(); ++i)
                adv.push_back(dx[size_t(i)] * scale);
            return adv;
        }
        const double extra = m_dc.charExtra * scale;
        const double perBreak =
            m_dc.breakCount > 0 ? m_dc.breakExtra * scale / m_dc.breakCount : 0.0;
        for (QChar ch : s)
            adv.push_back(fm.horizontalAdvance(ch) + extra +
                          (ch == QLatin1Char(' ') ? perBreak : 0));
        return adv;
    }

    // Draws one text run; dx holds per-byte advances in logical units.
    void text(const TextRecord& t) {
        if (!m_haveFonts)
            return;
        applyClip();
        const QRectF optRect = mapRect(t.rectLeft, t.rectTop, t.rectRight, t.rectBottom);
        if (t.hasRect && (t.options & 0x0002) && charge(optRect)) // opaque: background fill
            m_p.fillRect(optRect, m_dc.bkColor);
        if (t.bytes.isEmpty())
            return;
        const QString s =
            m_dc.font.symbolFace() ? decodeSymbol(t.bytes) : decodeText(t.bytes, m_dc.font.charset);
        const FontCache& fc = deviceFont();
        const QFont& f = fc.font;
        const QFontMetricsF& fm = fc.metrics;
        const bool spaced =
            !t.dx.empty() || m_dc.charExtra != 0 || (m_dc.breakCount > 0 && m_dc.breakExtra != 0);
        std::vector<double> adv; // empty: the face's own advances, kerning aside
        double width = 0;
        if (spaced) {
            adv = advances(s, t.bytes, t.dx, fm);
            for (double a : adv)
                width += a;
            if (adv.empty()) // a dx per byte of a multi-byte text: only its sum is known
                for (int v : t.dx)
                    width += v * std::abs(sx());
        } else {
            width = fm.horizontalAdvance(s);
        }
        const int align = m_dc.textAlign;
        const bool updateCp = align & 1;
        const QPointF ref = updateCp ? map(m_dc.cur.x(), m_dc.cur.y()) : map(t.x, t.y);
        double x0 = 0;
        // Alignment bits 6 centre the run and bit 2 alone right-aligns it. Bits 24 put the
        // baseline at the reference point, bit 8 alone the bottom, and otherwise the top.
        if ((align & 6) == 6)
            x0 = -width / 2;
        else if (align & 2)
            x0 = -width;
        double y0 = fm.ascent();
        if ((align & 24) == 24)
            y0 = 0;
        else if (align & 8)
            y0 = -fm.descent();
        // The position advances by the run's width in logical units, in the direction of the x
        // axis, and centred text leaves it in place. For example, 50 px at sx = 0.5 moves a
        // left-aligned run 100 units.
        if (updateCp && sx() != 0) {
            const double logical = width / std::abs(sx());
            const double dir = (align & 6) == 6 ? 0 : (align & 2) ? -1 : 1;
            m_dc.cur.rx() += int(std::lround(dir * logical * (sx() < 0 ? -1 : 1)));
        }
        // Escapement is in tenths of a degree counter-clockwise. Qt rotates clockwise in y-down
        // coordinates, so 900 becomes -90.
        const double angle = -m_dc.font.escapement / 10.0;
        QTransform tt;
        tt.translate(ref.x(), ref.y());
        tt.rotate(angle);
        // The text cell in the rotated frame. It is charged and filled as the background.
        const QRectF box(x0, y0 - fm.ascent(), width, fm.ascent() + fm.descent());
        if (!charge(tt.mapRect(box), s.size()))
            return;
        m_p.save();
        if (t.hasRect && (t.options & 0x0004))
            m_p.setClipRect(optRect, Qt::IntersectClip);
        // Combined with the painter's own transform, so the caller's transform still applies.
        m_p.setTransform(tt * m_p.transform());
        if (m_dc.bkMode == 2)
            m_p.fillRect(box, m_dc.bkColor);
        m_p.setFont(f);
        m_p.setPen(m_dc.textColor);
        // With explicit advances, each character is drawn at its own position.
        if (!adv.empty()) {
            // Glyphs far outside the target are skipped (only when upright, the usual case).
            const double lo = m_target.left() - ref.x() - 2 * f.pixelSize();
            const double hi = m_target.right() - ref.x() + f.pixelSize();
            double at = x0;
            for (int i = 0; i < s.size(); ++i) {
                if (angle != 0 || (at >= lo && at <= hi))
                    m_p.drawText(QPointF(at, y0), QString(s[i]));
                at += adv[size_t(i)];
            }
        } else {
            m_p.drawText(QPointF(x0, y0), s);
        }
        m_p.restore();
        // The clip was changed inside save() and restore(), so it is marked for rebuilding before
        // the next drawing.
        m_clipDirty = true;
    }

    // --- bitmaps ---
    static QImage decodeDib(const char* p, uint32_t n) {
        DibInfo di;
        if (!readDibHeader(p, n, di, nullptr))
            return {};
        // Palette entries are blue, green, red, followed by a reserved byte unless the header is
        // 12 bytes long. An index past the palette draws black.
        Cursor pal(p + di.headerSize, di.paletteBytes);
        std::vector<QRgb> colors;
        if (di.bpp <= 8) {
            colors.reserve(di.paletteEntries);
            for (uint32_t i = 0; i < di.paletteEntries; ++i) {
                const int b = pal.u8(), g = pal.u8(), r = pal.u8();
                if (di.headerSize != 12)
                    pal.u8();
                colors.push_back(qRgb(r, g, b));
            }
        }
        const int w = di.width, h = std::abs(di.height);
        QImage img(w, h, QImage::Format_RGB32);
        if (img.isNull())
            return {};
        const unsigned char* px =
            reinterpret_cast<const unsigned char*>(p) + di.headerSize + di.paletteBytes;
        auto pc = [&](uint32_t i) { return i < colors.size() ? colors[i] : qRgb(0, 0, 0); };
        const bool rle = di.compression == 1 || di.compression == 2;
        if (rle) {
            // RLE8 (compression 1) needs 8 bits per pixel and RLE4 (compression 2) needs 4, and
            // any other pairing yields no image.
            if (di.bpp != (di.compression == 1 ? 8 : 4))
                return {};
            const size_t avail = n - di.headerSize - di.paletteBytes;
            const std::vector<uint8_t> idx = expandRle(px, avail, w, h, di.compression == 2);
            for (int y = 0; y < h; ++y) {
                QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < w; ++x)
                    out[x] = pc(idx[size_t(y) * size_t(w) + size_t(x)]);
            }
            return img;
        }
        for (int y = 0; y < h; ++y) {
            // A positive height means the rows are stored bottom-up, so the last stored row
            // becomes image row 0.
            const unsigned char* row = px + size_t(di.height > 0 ? h - 1 - y : y) * di.stride;
            QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                switch (di.bpp) {
                case 1:
                    out[x] = pc((row[x >> 3] >> (7 - (x & 7))) & 1);
                    break;
                case 4:
                    out[x] = pc((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
                    break;
                case 8:
                    out[x] = pc(row[x]);
                    break;
                case 16: {
                    const unsigned char* q = row + 2 * size_t(x);
                    const int v = q[0] | (q[1] << 8);
                    // 16-bit pixels are 5-5-5 with red in bits 10 to 14. Each 5-bit channel is
                    // scaled so that 31 becomes 255.
                    out[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31,
                                  (v & 31) * 255 / 31);
                    break;
                }
                case 24: {
                    const unsigned char* q = row + 3 * size_t(x);
                    out[x] = qRgb(q[2], q[1], q[0]);
                    break;
                }
                // Any other depth is read as four bytes per pixel: blue, green, red and one
                // ignored.
                default: {
                    const unsigned char* q = row + 4 * size_t(x);
                    out[x] = qRgb(q[2], q[1], q[0]);
                    break;
                }
                }
            }
        }
        return img;
    }

    // Draws (or, without a bitmap, fills) the logical destination rectangle.
    void blit(uint32_t rop, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs,
              const char* dib, uint32_t dibBytes, bool bottomUpSource) {
        // The destination comes from mapping both corners. Negative sizes, or flipped axes, make b
        // lie before a, which mirrors the image below.
        const QPointF a = map(xd, yd), b = map(double(xd) + wd, double(yd) + hd);
        const QRectF dest = QRectF(a, b).normalized();
        if (dest.isEmpty() || !charge(dest))
            return;
        applyClip();
        // Without a bitmap, BLACKNESS and WHITENESS fill black or white, and PATCOPY and PATINVERT
        // are both drawn as a plain brush fill. Any other raster operation draws nothing.
        if (!dib) {
            if (rop == 0x00000042)
                m_p.fillRect(dest, Qt::black);
            else if (rop == 0x00FF0062)
                m_p.fillRect(dest, Qt::white);
            else if ((rop == 0x00F00021 || rop == 0x005A0049) && !brushNull()) {
                QPainterPath path;
                path.addRect(dest);
                fillPath(path);
            }
            return;
        }
        QImage img = decodeDib(dib, dibBytes);
        if (img.isNull())
            return;
        if (rop == 0x00330008) // NOTSRCCOPY
            img.invertPixels();
        // A bottom-up source measures y from the bottom. For example, ys = 0 and hs = 10 on a
        // 40-row image start at row 30. A source that misses the image uses the whole image.
        QRect src(xs, bottomUpSource ? img.height() - ys - hs : ys, ws, hs);
        src = src.normalized().intersected(img.rect());
        if (src.isEmpty())
            src = img.rect();
        img = img.copy(src).mirrored(b.x() < a.x(), b.y() < a.y());
        m_p.drawImage(dest, img);
    }
};

// Every record function the parser checks or the player draws, by function number.
const RecordKind* recordKind(uint16_t function) {
    using P = Player;
    // Each entry holds the function number, a name, a number, the parser's check and the player's
    // handler. Entries without a handler are known but draw nothing.
    static constexpr RecordKind kKinds[] = {
        {kSaveDC, "SAVEDC", 0, nullptr, &P::saveDC},
        {kRealizePalette, "REALIZEPALETTE", 0, nullptr, nullptr},
        {kSetPalEntries, "SETPALENTRIES", 0, nullptr, nullptr},
        {kCreatePalette, "CREATEPALETTE", 0, nullptr, &P::createOther},
        {kSetBkMode, "SETBKMODE", 2, nullptr, &P::setBkMode},
        {kSetMapMode, "SETMAPMODE", 2, nullptr, nullptr},
        {kSetRop2, "SETROP2", 2, nullptr, &P::setRop2},
        {kSetRelAbs, "SETRELABS", 0, nullptr, nullptr},
        {kSetPolyFillMode, "SETPOLYFILLMODE", 2, nullptr, &P::setPolyFillMode},
        {kSetStretchBltMode, "SETSTRETCHBLTMODE", 0, nullptr, nullptr},
        {kSetTextCharExtra, "SETTEXTCHAREXTRA", 2, nullptr, &P::setTextCharExtra},
        {kRestoreDC, "RESTOREDC", 2, nullptr, &P::restoreDC},
        {kInvertRegion, "INVERTREGION", 0, nullptr, nullptr},
        {kPaintRegion, "PAINTREGION", 2, nullptr, &P::paintRegion},
        {kSelectClipRegion, "SELECTCLIPREGION", 2, nullptr, &P::selectClipRegion},
        {kSelectObject, "SELECTOBJECT", 2, nullptr, &P::selectObject},
        {kSetTextAlign, "SETTEXTALIGN", 2, nullptr, &P::setTextAlign},
        {kResizePalette, "RESIZEPALETTE", 0, nullptr, nullptr},
        {kDibCreatePatternBrush, "DIBCREATEPATTERNBRUSH", 4, checkPatternBrush,
         &P::createPatternBrush},
        {kSetLayout, "SETLAYOUT", 0, nullptr, nullptr},
        {kDeleteObject, "DELETEOBJECT", 2, nullptr, &P::deleteObject},
        {kCreatePatternBrush, "CREATEPATTERNBRUSH", 0, nullptr, &P::createOther},
        {kSetBkColor, "SETBKCOLOR", 4, nullptr, &P::setBkColor},
        {kSetTextColor, "SETTEXTCOLOR", 4, nullptr, &P::setTextColor},
        {kSetTextJustification, "SETTEXTJUSTIFICATION", 4, nullptr, &P::setTextJustification},
        {kSetWindowOrg, "SETWINDOWORG", 4, nullptr, &P::setWindowOrg},
        {kSetWindowExt, "SETWINDOWEXT", 4, nullptr, &P::setWindowExt},
        // Viewport records are ignored: only generated test files use them.
        {kSetViewportOrg, "SETVIEWPORTORG", 0, nullptr, nullptr},
        {kSetViewportExt, "SETVIEWPORTEXT", 0, nullptr, nullptr},
        {kOffsetWindowOrg, "OFFSETWINDOWORG", 4, nullptr, &P::offsetWindowOrg},
        {kOffsetViewportOrg, "OFFSETVIEWPORTORG", 0, nullptr, nullptr},
        {kLineTo, "LINETO", 4, nullptr, &P::lineTo},
        {kMoveTo, "MOVETO", 4, nullptr, &P::moveTo},
        {kOffsetClipRgn, "OFFSETCLIPRGN", 4, nullptr, &P::offsetClipRgn},
        {kFillRegion, "FILLREGION", 4, nullptr, &P::fillRegion},
        {kSetMapperFlags, "SETMAPPERFLAGS", 0, nullptr, nullptr},
        {kSelectPalette, "SELECTPALETTE", 0, nullptr, nullptr},
        {kCreatePenIndirect, "CREATEPENINDIRECT", 10, nullptr, &P::createPen},
        {kCreateFontIndirect, "CREATEFONTINDIRECT", 18, nullptr, &P::createFont},
        {kCreateBrushIndirect, "CREATEBRUSHINDIRECT", 8, nullptr, &P::createBrush},
        {kPolygon, "POLYGON", 2, checkPoints, &P::polygon},
        {kPolyline, "POLYLINE", 2, checkPoints, &P::polyline},
        {kScaleWindowExt, "SCALEWINDOWEXT", 8, nullptr, &P::scaleWindowExt},
        {kScaleViewportExt, "SCALEVIEWPORTEXT", 0, nullptr, nullptr},
        {kExcludeClipRect, "EXCLUDECLIPRECT", 8, nullptr, &P::excludeClipRect},
        {kIntersectClipRect, "INTERSECTCLIPRECT", 8, nullptr, &P::intersectClipRect},
        {kEllipse, "ELLIPSE", 8, nullptr, &P::ellipse},
        {kFloodFill, "FLOODFILL", 0, nullptr, nullptr},
        {kRectangle, "RECTANGLE", 8, nullptr, &P::rectangle},
        {kSetPixel, "SETPIXEL", 8, nullptr, &P::setPixel},
        {kFrameRegion, "FRAMEREGION", 0, nullptr, nullptr},
        {kAnimatePalette, "ANIMATEPALETTE", 0, nullptr, nullptr},
        {kTextOut, "TEXTOUT", 2, checkTextOut, &P::textOut},
        {kPolyPolygon, "POLYPOLYGON", 2, checkPolyPolygon, &P::polyPolygon},
        {kExtFloodFill, "EXTFLOODFILL", 0, nullptr, nullptr},
        {kRoundRect, "ROUNDRECT", 12, nullptr, &P::roundRect},
        {kPatBlt, "PATBLT", 0, nullptr, nullptr},
        // Escapes (some carry an EMF copy of the picture) draw nothing.
        {kEscape, "ESCAPE", 0, nullptr, nullptr},
        {kCreateRegion, "CREATEREGION", 22, checkRegion, &P::createRegion},
        {kArc, "ARC", 16, nullptr, &P::arc},
        {kPie, "PIE", 16, nullptr, &P::pie},
        {kChord, "CHORD", 16, nullptr, &P::chord},
        {kBitBlt, "BITBLT", 0, nullptr, nullptr},
        {kDibBitBlt, "DIBBITBLT", 16, checkDibBitBlt, &P::dibBitBlt},
        {kExtTextOut, "EXTTEXTOUT", 8, checkExtTextOut, &P::extTextOut},
        {kStretchBlt, "STRETCHBLT", 0, nullptr, nullptr},
        {kDibStretchBlt, "DIBSTRETCHBLT", 20, checkDibStretchBlt, &P::dibStretchBlt},
        {kSetDIBitsToDevice, "SETDIBTODEV", 0, nullptr, nullptr},
        {kStretchDIBits, "STRETCHDIB", 22, checkStretchDib, &P::stretchDib},
    };

    static_assert(std::is_sorted(std::begin(kKinds), std::end(kKinds),
                                 [](const RecordKind& a, const RecordKind& b) {
                                     return a.function < b.function;
                                 }),
                  "the table is searched by function number");
    const auto* end = std::end(kKinds);
    // Binary search on the sorted table. A function that is not listed gives null, and run() skips
    // its records.
    const auto* it =
        std::lower_bound(std::begin(kKinds), end, function,
                         [](const RecordKind& k, uint16_t f) { return k.function < f; });
    return it != end && it->function == function ? it : nullptr;
}

void Metafile::play(QPainter& p, const QRectF& target, Fit fit) const {
    // An inactive painter or an empty or invalid target draws nothing.
    if (!p.isActive() || target.isEmpty() || !target.isValid())
        return;
    QRectF vp = target;
    // The frame is scaled uniformly to fit and anchored at the top left. For example, a 200×100
    // frame in a 400×400 target gives s = 2 and a 400×200 viewport. Any other fit stretches the
    // frame over the whole target.
    if (fit == Fit::KeepAspectTopLeft) {
        const double s = std::min(target.width() / d->frameW, target.height() / d->frameH);
        vp = QRectF(target.topLeft(), QSizeF(d->frameW * s, d->frameH * s));
    }
    // save() and restore() keep the player's pens, clip and hints from leaking into the caller's
    // painter.
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                     QPainter::SmoothPixmapTransform);
    p.setBrush(Qt::NoBrush);
    Player(*d, p, target, vp).run();
    p.restore();
}

} // namespace wmf
