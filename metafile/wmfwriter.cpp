// Writes placeable metafiles into memory. Every value that does not fit its 16-bit field
// is an error rather than a silently wrapped coordinate.
#include "metafile/wmfwriter.h"
#include "metafile/wmf.h"
#include "metafile/wmf_p.h"

#include "base/codepages.h"

#include <algorithm>

namespace wmf {
namespace {

// Range check shared by every field the writer stores as a signed 16-bit word: 32767 passes, 40000
// throws with `what` and the value in the message, so a caller learns which coordinate overflowed.
int16_t s16(int v, const char* what) {
    if (v < -32768 || v > 32767)
        throw Error(std::string("metafile writer: ") + what + " " + std::to_string(v) +
                    " does not fit in 16 bits");
    return int16_t(v);
}

// Little-endian, low byte first: 0x0300 is appended as 00 03.
void put16(QByteArray& b, uint16_t v) {
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}
void put32(QByteArray& b, uint32_t v) {
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
}
// Packs the colour as 0x00BBGGRR with red in the low byte; alpha is dropped. Pure red (255,0,0)
// gives 0x000000FF.
uint32_t colorRef(QColor c) {
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

// The 32000-byte cap keeps a string's byte count well inside the 16-bit count fields the text
// records store it in. A failed conversion throws rather than writing replacement bytes.
QByteArray encode(const QString& text) {
    bool ok = true;
    QByteArray b = vdy::toCp1251(text, &ok);
    if (!ok)
        throw Error("metafile writer: text \"" + text.toStdString() +
                    "\" has characters outside Windows-1251");
    if (b.size() > 32000)
        throw Error("metafile writer: text too long");
    return b;
}

} // namespace

// Right and bottom are derived as left + width and top + height and must fit too. Left 100 with
// width 32700 gives right 32800, which throws even though both inputs fit.
Writer::Writer(QRect bbox, int unitsPerInch) : m_bbox(bbox), m_upi(unitsPerInch) {
    s16(bbox.left(), "bounding box left");
    s16(bbox.top(), "bounding box top");
    s16(bbox.left() + bbox.width(), "bounding box right");
    s16(bbox.top() + bbox.height(), "bounding box bottom");
    if (bbox.width() <= 0 || bbox.height() <= 0)
        throw Error("metafile writer: empty bounding box");
    if (unitsPerInch < 0 || unitsPerInch > 65535)
        throw Error("metafile writer: units per inch out of range");
}

// Each parameter becomes one little-endian word in the order listed. Callers therefore list
// coordinates as the file stores them, y before x.
void Writer::record(uint16_t function, const QVector<int16_t>& params) {
    QByteArray b;
    b.reserve(params.size() * 2);
    for (int16_t v : params)
        put16(b, uint16_t(v));
    recordBytes(function, b);
}

// Pads odd parameter bytes to a whole word, then stores the size in words, counting the 3-word
// header. Five parameter bytes become 6, so the size is 3 + 3 = 6 words. m_largest keeps the
// biggest size for the metafile header.
void Writer::recordBytes(uint16_t function, const QByteArray& params) {
    QByteArray p = params;
    if (p.size() % 2)
        p.append('\0');
    const uint32_t words = 3 + uint32_t(p.size() / 2);
    put32(m_records, words);
    put16(m_records, function);
    m_records.append(p);
    m_largest = std::max(m_largest, words);
}

void Writer::setWindowOrg(int x, int y) {
    record(kSetWindowOrg, {s16(y, "window origin y"), s16(x, "window origin x")});
}
void Writer::setWindowExt(int w, int h) {
    if (w == 0 || h == 0)
        throw Error("metafile writer: zero window extent");
    record(kSetWindowExt, {s16(h, "window extent y"), s16(w, "window extent x")});
}

// Reuses the lowest slot that deleteObject freed, else grows the table. With slots {in use, free,
// in use} it returns 1. maxSlots is the high-water mark finish() writes as the object count.
static int takeSlot(QVector<bool>& inUse, int& maxSlots) {
    int i = int(inUse.indexOf(false));
    if (i < 0) {
        i = int(inUse.size());
        inUse.append(true);
    } else {
        inUse[i] = true;
    }
    maxSlots = std::max(maxSlots, int(inUse.size()));
    return i;
}

// All s16 checks run before recordBytes, so a rejected width leaves no half-written record and
// takes no slot. The width is stored as a point's x with a zero y, followed by the colour.
int Writer::createPen(QColor c, int width, int style) {
    QByteArray b;
    put16(b, uint16_t(style));
    put16(b, uint16_t(s16(width, "pen width")));
    put16(b, 0);
    put32(b, colorRef(c));
    recordBytes(kCreatePenIndirect, b);
    return takeSlot(m_slots, m_maxSlots);
}

int Writer::createBrush(QColor c, int style) {
    QByteArray b;
    put16(b, uint16_t(style));
    put32(b, colorRef(c));
    put16(b, 0);
    recordBytes(kCreateBrushIndirect, b);
    return takeSlot(m_slots, m_maxSlots);
}

// Caps the face at 31 bytes so the name plus its terminating NUL fits 32 bytes. The escapement
// value is written to both the escapement and orientation fields.
int Writer::createFont(int height, const QString& face, int weight, int escapement, bool italic,
                       int charset) {
    QByteArray name = encode(face);
    if (name.size() > 31)
        throw Error("metafile writer: font face name longer than 31 characters");
    QByteArray b;
    put16(b, uint16_t(s16(height, "font height")));
    put16(b, 0); // width: the face's own
    put16(b, uint16_t(s16(escapement, "escapement")));
    put16(b, uint16_t(s16(escapement, "orientation")));
    put16(b, uint16_t(s16(weight, "weight")));
    b.append(char(italic ? 1 : 0));
    b.append('\0'); // underline
    b.append('\0'); // strike-out
    b.append(char(uint8_t(charset)));
    b.append('\0'); // output precision
    b.append('\0'); // clip precision
    b.append('\0'); // quality
    b.append('\0'); // pitch and family
    b.append(name);
    b.append('\0');
    recordBytes(kCreateFontIndirect, b);
    return takeSlot(m_slots, m_maxSlots);
}

// Only a slot returned by a create call and not yet deleted can be selected.
void Writer::selectObject(int slot) {
    if (slot < 0 || slot >= m_slots.size() || !m_slots[slot])
        throw Error("metafile writer: selecting an object slot that is not in use");
    record(kSelectObject, {int16_t(slot)});
}

// Freeing the slot here lets the next create call reuse it.
void Writer::deleteObject(int slot) {
    if (slot < 0 || slot >= m_slots.size() || !m_slots[slot])
        throw Error("metafile writer: deleting an object slot that is not in use");
    m_slots[slot] = false;
    record(kDeleteObject, {int16_t(slot)});
}

// The colour is split into two words, low word first, matching the 32-bit little-endian value.
void Writer::setTextColor(QColor c) {
    const uint32_t v = colorRef(c);
    record(kSetTextColor, {int16_t(v & 0xFFFF), int16_t(v >> 16)});
}
void Writer::setBkMode(int mode) {
    record(kSetBkMode, {int16_t(mode), 0});
}
void Writer::setTextAlign(int flags) {
    record(kSetTextAlign, {int16_t(flags), 0});
}
void Writer::setPolyFillMode(int mode) {
    record(kSetPolyFillMode, {int16_t(mode), 0});
}

void Writer::moveTo(int x, int y) {
    record(kMoveTo, {s16(y, "y"), s16(x, "x")});
}
void Writer::lineTo(int x, int y) {
    record(kLineTo, {s16(y, "y"), s16(x, "x")});
}

// One count word followed by x,y pairs: 3 points give 7 parameter words, a 10-word record. The
// 8000-point cap bounds one record at 16001 parameter words.
static QVector<int16_t> pointParams(const QVector<QPoint>& pts) {
    if (pts.size() > 8000)
        throw Error("metafile writer: too many points in one record");
    QVector<int16_t> v;
    v.reserve(1 + 2 * pts.size());
    v.append(int16_t(pts.size()));
    for (const QPoint& p : pts) {
        v.append(s16(p.x(), "x"));
        v.append(s16(p.y(), "y"));
    }
    return v;
}

void Writer::polyline(const QVector<QPoint>& pts) {
    record(kPolyline, pointParams(pts));
}
void Writer::polygon(const QVector<QPoint>& pts) {
    record(kPolygon, pointParams(pts));
}

// Corners are stored in reverse order, bottom first and left last.
void Writer::rectangle(int left, int top, int right, int bottom) {
    record(kRectangle,
           {s16(bottom, "bottom"), s16(right, "right"), s16(top, "top"), s16(left, "left")});
}
void Writer::ellipse(int left, int top, int right, int bottom) {
    record(kEllipse,
           {s16(bottom, "bottom"), s16(right, "right"), s16(top, "top"), s16(left, "left")});
}

// Layout is length, string padded to an even byte count, then y and x.
void Writer::textOut(int x, int y, const QString& text) {
    const QByteArray s = encode(text);
    QByteArray b;
    put16(b, uint16_t(s.size()));
    b.append(s);
    if (s.size() % 2)
        b.append('\0');
    put16(b, uint16_t(s16(y, "y")));
    put16(b, uint16_t(s16(x, "x")));
    recordBytes(kTextOut, b);
}

// encode yields one byte per character in Windows-1251, so comparing dx with the byte count is a
// per-character check.
void Writer::extTextOut(int x, int y, const QString& text, int options, QRect rect,
                        const QVector<int16_t>& dx) {
    const QByteArray s = encode(text);
    if (!dx.isEmpty() && dx.size() != s.size())
        throw Error("metafile writer: the advance array must have one entry per character");
    QByteArray b;
    put16(b, uint16_t(s16(y, "y")));
    put16(b, uint16_t(s16(x, "x")));
    put16(b, uint16_t(s.size()));
    put16(b, uint16_t(options));
    // The rectangle is written only when option 0x0002 or 0x0004 is set; otherwise `rect` is
    // ignored.
    if (options & 0x0006) {
        // Stored left, top, right, bottom (right and bottom exclusive).
        put16(b, uint16_t(s16(rect.left(), "left")));
        put16(b, uint16_t(s16(rect.top(), "top")));
        put16(b, uint16_t(s16(rect.left() + rect.width(), "right")));
        put16(b, uint16_t(s16(rect.top() + rect.height(), "bottom")));
    }
    b.append(s);
    if (s.size() % 2)
        b.append('\0');
    for (int16_t v : dx)
        put16(b, uint16_t(v));
    recordBytes(kExtTextOut, b);
}

// Negative bounding-box values become their two's-complement words; the constructor already proved
// they fit. The checksum is the XOR of the ten header words before it.
QByteArray Writer::finish() const {
    QByteArray out;
    const uint16_t left = uint16_t(m_bbox.left()), top = uint16_t(m_bbox.top());
    const uint16_t right = uint16_t(m_bbox.left() + m_bbox.width());
    const uint16_t bottom = uint16_t(m_bbox.top() + m_bbox.height());
    const uint16_t words[10] = {0xCDD7, 0x9AC6, 0, left, top, right, bottom, uint16_t(m_upi), 0, 0};
    uint16_t sum = 0;
    for (uint16_t w : words) {
        put16(out, w);
        sum ^= w;
    }
    put16(out, sum);
    // The size in words covers the 9-word header, the records and the 3-word EOF record, but not
    // the placeable header. m_records always has an even size because recordBytes pads, so one
    // 5-word record gives 9 + 5 + 3 = 17.
    const uint32_t totalWords = 9 + uint32_t(m_records.size() / 2) + 3;
    put16(out, 1);      // in memory
    put16(out, 9);      // header size in words
    put16(out, 0x0300); // version
    put32(out, totalWords);
    put16(out, uint16_t(m_maxSlots));
    put32(out, m_largest);
    put16(out, 0);
    out.append(m_records);
    put32(out, 3); // EOF
    put16(out, kEof);
    return out;
}

} // namespace wmf
