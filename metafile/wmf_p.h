#pragma once
// Internals shared by the metafile parser, player and writer.
#include "metafile/wmf.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace wmf {

// Record functions (low byte = number, high byte = parameter words of the fixed part).
enum Func : uint16_t {
    kEof = 0x0000,
    kSaveDC = 0x001E,
    kRealizePalette = 0x0035,
    kSetPalEntries = 0x0037,
    kCreatePalette = 0x00F7,
    kSetBkMode = 0x0102,
    kSetMapMode = 0x0103,
    kSetRop2 = 0x0104,
    kSetRelAbs = 0x0105,
    kSetPolyFillMode = 0x0106,
    kSetStretchBltMode = 0x0107,
    kSetTextCharExtra = 0x0108,
    kRestoreDC = 0x0127,
    kInvertRegion = 0x012A,
    kPaintRegion = 0x012B,
    kSelectClipRegion = 0x012C,
    kSelectObject = 0x012D,
    kSetTextAlign = 0x012E,
    kResizePalette = 0x0139,
    kDibCreatePatternBrush = 0x0142,
    kSetLayout = 0x0149,
    kDeleteObject = 0x01F0,
    kCreatePatternBrush = 0x01F9,
    kSetBkColor = 0x0201,
    kSetTextColor = 0x0209,
    kSetTextJustification = 0x020A,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kSetViewportOrg = 0x020D,
    kSetViewportExt = 0x020E,
    kOffsetWindowOrg = 0x020F,
    kOffsetViewportOrg = 0x0211,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kOffsetClipRgn = 0x0220,
    kFillRegion = 0x0228,
    kSetMapperFlags = 0x0231,
    kSelectPalette = 0x0234,
    kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC,
    kPolygon = 0x0324,
    kPolyline = 0x0325,
    kScaleWindowExt = 0x0410,
    kScaleViewportExt = 0x0412,
    kExcludeClipRect = 0x0415,
    kIntersectClipRect = 0x0416,
    kEllipse = 0x0418,
    kFloodFill = 0x0419,
    kRectangle = 0x041B,
    kSetPixel = 0x041F,
    kFrameRegion = 0x0429,
    kAnimatePalette = 0x0436,
    kTextOut = 0x0521,
    kPolyPolygon = 0x0538,
    kExtFloodFill = 0x0548,
    kRoundRect = 0x061C,
    kPatBlt = 0x061D,
    kEscape = 0x0626,
    kCreateRegion = 0x06FF,
    kArc = 0x0817,
    kPie = 0x081A,
    kChord = 0x0830,
    kBitBlt = 0x0922,
    kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32,
    kStretchBlt = 0x0B23,
    kDibStretchBlt = 0x0B41,
    kSetDIBitsToDevice = 0x0D33,
    kStretchDIBits = 0x0F43,
};

struct RecordKind;

// One record: where its parameters start in the data and how many bytes they take.
struct Record {
    uint16_t function = 0;
    uint32_t offset = 0;              // of the first parameter byte
    uint32_t size = 0;                // parameter bytes (record size minus the 6-byte header)
    const RecordKind* kind = nullptr; // null for functions the player does not know
};

// Limits that keep a hostile file from costing unbounded time or memory.
struct Limits {
    static constexpr int64_t maxRecords = 2'000'000;
    static constexpr int64_t maxPoints = 8'000'000;     // all point arrays together
    static constexpr int64_t maxDibPixels = 64'000'000; // all bitmaps together
    static constexpr int64_t maxOneDibPixels = 16'000'000;
    static constexpr int64_t maxTextChars = 2'000'000;
    static constexpr int maxSlots = 65535;
    static constexpr int maxSaveDepth = 256;
    static constexpr int maxClipOps = 20000;
    static constexpr int maxExcludes = 256;
};

// Counts of everything a player would loop over, kept against the limits.
struct Budget {
    int64_t points = 0, dibPixels = 0, textChars = 0;
};

struct Cursor;
class Player;

// What one record function needs and does. `check` looks at the counts inside a record
// before it is accepted and says why it can't be played (empty: it can); it throws when
// the file as a whole is over budget. `play` draws it; null for records that draw nothing.
// The fields are in the order the table of kinds reads best; the padding costs a few hundred
// bytes in all.
struct RecordKind { // NOLINT(clang-analyzer-optin.performance.Padding)
    uint16_t function;
    const char* name;
    uint32_t minBytes; // parameter bytes the record needs at least
    QString (*check)(const QByteArray& data, const Record& r, Budget& budget);
    void (Player::*play)(Cursor& c, const Record& r);
};
// The entry for a function, or null.
const RecordKind* recordKind(uint16_t function);

// Checks of the counts inside records (see RecordKind::check).
QString checkPoints(const QByteArray& data, const Record& r, Budget& budget);
QString checkPolyPolygon(const QByteArray& data, const Record& r, Budget& budget);
QString checkTextOut(const QByteArray& data, const Record& r, Budget& budget);
QString checkExtTextOut(const QByteArray& data, const Record& r, Budget& budget);
QString checkRegion(const QByteArray& data, const Record& r, Budget& budget);
QString checkPatternBrush(const QByteArray& data, const Record& r, Budget& budget);
QString checkStretchDib(const QByteArray& data, const Record& r, Budget& budget);
QString checkDibStretchBlt(const QByteArray& data, const Record& r, Budget& budget);
QString checkDibBitBlt(const QByteArray& data, const Record& r, Budget& budget);

struct Metafile::Impl {
    QByteArray data; // from the metafile header on (placeable header stripped)
    Info info;
    std::vector<Record> records; // up to, not including, EOF
    // The logical frame played into the target: the bounding box of a placeable file,
    // otherwise the window the file sets up (or the extent of what it draws).
    int frameX = 0, frameY = 0, frameW = 1, frameH = 1;
};

// Little-endian reads that never leave the buffer (0 past the end).
struct Cursor {
    const unsigned char* p = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    bool ok = true;
    Cursor(const char* data, uint32_t n)
        : p(reinterpret_cast<const unsigned char*>(data)), size(n) {}
    bool has(uint32_t n) const { return pos <= size && size - pos >= n; }
    uint16_t u16() {
        if (!has(2)) {
            ok = false;
            pos = size;
            return 0;
        }
        uint16_t v = uint16_t(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return v;
    }
    int16_t s16() { return int16_t(u16()); }
    uint32_t u32() {
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | (hi << 16);
    }
    uint8_t u8() {
        if (!has(1)) {
            ok = false;
            pos = size;
            return 0;
        }
        return p[pos++];
    }
    void skip(uint32_t n) {
        if (!has(n)) {
            ok = false;
            pos = size;
        } else {
            pos += n;
        }
    }
    const char* here() const { return reinterpret_cast<const char*>(p + pos); }
    uint32_t left() const { return pos <= size ? size - pos : 0; }
};

// The bytes of a TextOut/ExtTextOut string and where the text is drawn, as stored.
struct TextRecord {
    int x = 0, y = 0;
    int options = 0;
    bool hasRect = false;
    int rectLeft = 0, rectTop = 0, rectRight = 0, rectBottom = 0;
    QByteArray bytes;
    std::vector<int> dx; // per byte, logical units; empty when the record has none
};
TextRecord readTextOut(Cursor c);
TextRecord readExtTextOut(Cursor c);

// Decoded device-independent bitmap header (12- or 40-byte form).
struct DibInfo {
    int width = 0, height = 0; // height > 0: rows bottom-up
    int bpp = 0;
    uint32_t compression = 0;
    uint32_t headerSize = 0;
    uint32_t paletteEntries = 0;
    uint32_t paletteBytes = 0;
    uint32_t stride = 0;
    uint64_t pixelBytes = 0;
};
// Checks a DIB of `n` bytes; returns false with a reason when it can't be drawn safely.
bool readDibHeader(const char* p, uint32_t n, DibInfo& out, QString* reason);

// Text in a font's character set -> Unicode.
QString decodeText(const QByteArray& bytes, int charset);
// Text in the Symbol face -> the Unicode characters its glyphs show.
QString decodeSymbol(const QByteArray& bytes);

} // namespace wmf
