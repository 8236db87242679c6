#pragma once
// Writes placeable Windows metafiles into memory (for the demo catalogue's charts and
// for test fixtures). Texts are stored in Windows-1251; others are an error.
#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>
#include <cstdint>

namespace wmf {

class Writer {
public:
    // bbox in logical units: the placeable header gets left, top, left + width, top + height.
    // Throws wmf::Error for values that do not fit the file's 16-bit fields; so do the
    // drawing calls for coordinates outside -32768..32767 and texts outside Windows-1251.
    Writer(QRect bbox, int unitsPerInch);

    void setWindowOrg(int x, int y);
    void setWindowExt(int w, int h);

    // Create* return the object slot (the lowest free one, as a player assigns it).
    int createPen(QColor c, int width = 0, int style = 0 /*PS_SOLID; 5 = null*/);
    int createBrush(QColor c, int style = 0 /*BS_SOLID; 1 = null*/);
    // height < 0: character height; escapement in tenths of a degree; charset 204 = Cyrillic.
    int createFont(int height, const QString& face, int weight = 400, int escapement = 0,
                   bool italic = false, int charset = 204);
    void selectObject(int slot);
    void deleteObject(int slot);

    void setTextColor(QColor c);
    void setBkMode(int mode /*1 TRANSPARENT, 2 OPAQUE*/);
    void setTextAlign(int flags);
    void setPolyFillMode(int mode /*1 ALTERNATE, 2 WINDING*/);

    void moveTo(int x, int y);
    void lineTo(int x, int y);
    void polyline(const QVector<QPoint>& pts);
    void polygon(const QVector<QPoint>& pts);
    void rectangle(int left, int top, int right, int bottom);
    void ellipse(int left, int top, int right, int bottom);
    void textOut(int x, int y, const QString& text);
    // options: 0x0002 opaque, 0x0004 clipped (rectangle written when either is set, stored
    // left, top, right, bottom with right = left + width). dx: one advance per character.
    void extTextOut(int x, int y, const QString& text, int options = 0, QRect rect = {},
                    const QVector<int16_t>& dx = {});

    // A record the writer has no method for (fixtures): parameters as they are stored.
    void raw(uint16_t function, const QByteArray& params) { recordBytes(function, params); }

    // The complete placeable file: EOF record, header with object count and largest
    // record, checksum.
    QByteArray finish() const;

private:
    void record(uint16_t function, const QVector<int16_t>& params);
    void recordBytes(uint16_t function, const QByteArray& params);
    QRect m_bbox;
    int m_upi;
    QByteArray m_records;
    QVector<bool> m_slots;
    int m_maxSlots = 0;
    uint32_t m_largest = 3;
};

} // namespace wmf
