/*
 * Records drawing in a metafile writer while callers work in window pixels. The constructor sets
 * the logical window to four units per bounding-box unit and derives pixels per logical unit, and
 * lx/ly turn each pixel coordinate into a rounded logical one. Pen, brush, font, text colour and
 * alignment are cached by their last arguments, so a run of calls with one style creates one
 * object. A replaced object is deleted only after its successor is selected.
 */
#include "catalog/canvas.h"

#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace catalog {
namespace {
constexpr int kFine = 4; // logical units per bounding-box unit
}

// m_w is given the box at 1000 per inch. The window extent is the box times kFine, so a 400×300
// box has a 1600×1200 logical window.
Canvas::Canvas(QSize box, QSize view, Fit fit) : m_w(QRect(0, 0, box.width(), box.height()), 1000) {
    const int wex = box.width() * kFine, wey = box.height() * kFine;
    m_w.setWindowOrg(0, 0);
    m_w.setWindowExt(wex, wey);
    if (fit == Fit::KeepAspect) {
        // KeepAspect takes the smaller of the two scales so the whole box fits. For example, box
        // 1000×500 in view 400×400 gives min(0.4, 0.8) = 0.4 pixel per box unit, which is 0.1 per
        // logical unit.
        const double s =
            std::min(double(view.width()) / box.width(), double(view.height()) / box.height());
        m_sx = m_sy = s / kFine;
    } else {
        // Stretch scales each axis on its own, so a square box may fill a non-square view.
        m_sx = double(view.width()) / wex;
        m_sy = double(view.height()) / wey;
    }
    m_w.setBkMode(1); // text never paints a box behind itself
    m_w.setPolyFillMode(2);
}

int Canvas::lx(double x) const {
    // Divides by pixels per logical unit: with m_sx 0.1, pixel 12.5 becomes logical 125.
    return int(std::lround(x / m_sx));
}
int Canvas::ly(double y) const {
    return int(std::lround(y / m_sy));
}

void Canvas::usePen(QColor c, int widthPx, int style) {
    if (m_pen >= 0 && c == m_penColor && widthPx == m_penWidth && style == m_penStyle)
        return;
    // A width of 0 or 1 pixel goes out as logical 0, a pen the player draws one pixel wide at any
    // scale.
    const int logical = widthPx <= 1 ? 0 : int(std::lround(widthPx / m_sx));
    const int slot = m_w.createPen(c, logical, style);
    m_w.selectObject(slot);
    // The old pen is deleted only after the new one is selected. If the writer hands back the same
    // slot, it is kept.
    if (m_pen >= 0 && m_pen != slot)
        m_w.deleteObject(m_pen);
    m_pen = slot;
    m_penColor = c;
    m_penWidth = widthPx;
    m_penStyle = style;
}

void Canvas::useBrush(QColor c, bool null) {
    // A null brush matches any cached null brush whatever its colour, since no colour is painted.
    if (m_brush >= 0 && null == m_brushNull && (null || c == m_brushColor))
        return;
    const int slot = m_w.createBrush(c, null ? 1 : 0);
    m_w.selectObject(slot);
    if (m_brush >= 0 && m_brush != slot)
        m_w.deleteObject(m_brush);
    m_brush = slot;
    m_brushColor = c;
    m_brushNull = null;
}

void Canvas::useFont(int sizePx, bool bold, int angle) {
    if (m_font >= 0 && sizePx == m_fontSize && bold == m_fontBold && angle == m_fontAngle)
        return;
    // The negative height asks for the character height in logical units, converted from the pixel
    // size.
    const int slot = m_w.createFont(-int(std::lround(sizePx / m_sy)),
                                    QString::fromLatin1(kPictureFace), bold ? 700 : 400, angle);
    m_w.selectObject(slot);
    if (m_font >= 0 && m_font != slot)
        m_w.deleteObject(m_font);
    m_font = slot;
    m_fontSize = sizePx;
    m_fontBold = bold;
    m_fontAngle = angle;
}

void Canvas::line(QPointF a, QPointF b, QColor c, int widthPx, int style) {
    usePen(c, widthPx, style);
    m_w.moveTo(lx(a.x()), ly(a.y()));
    m_w.lineTo(lx(b.x()), ly(b.y()));
}

void Canvas::polyline(const QPolygonF& pts, QColor c, int widthPx, int style) {
    // Fewer than two points draw nothing.
    if (pts.size() < 2)
        return;
    usePen(c, widthPx, style);
    QVector<QPoint> v;
    v.reserve(pts.size());
    for (const QPointF& p : pts) {
        const QPoint q(lx(p.x()), ly(p.y()));
        // Consecutive points that round to the same logical point are dropped; a line that shrinks
        // to one point is not drawn.
        if (v.isEmpty() || v.back() != q)
            v.append(q);
    }
    if (v.size() >= 2)
        m_w.polyline(v);
}

void Canvas::fill(double x0, double y0, double x1, double y1, QColor c) {
    usePen(c, 1, 5); // null pen: the polygon's area alone is filled
    useBrush(c, false);
    m_w.polygon({QPoint(lx(x0), ly(y0)), QPoint(lx(x1), ly(y0)), QPoint(lx(x1), ly(y1)),
                 QPoint(lx(x0), ly(y1))});
}

void Canvas::dot(QPointF centre, double r, QColor c) {
    usePen(c, 1, 5);
    useBrush(c, false);
    // The ellipse is given by its bounding box, r pixels on each side of the centre.
    m_w.ellipse(lx(centre.x() - r), ly(centre.y() - r), lx(centre.x() + r), ly(centre.y() + r));
}

void Canvas::text(double x, double y, const QString& s, int sizePx, QColor c, int align, bool bold,
                  int angleTenths) {
    useFont(sizePx, bold, angleTenths);
    // Colour and alignment are written only when they change, like the pen and font.
    if (c != m_textColor) {
        m_w.setTextColor(c);
        m_textColor = c;
    }
    const int flags = align == 1 ? 6 : align == 2 ? 2 : 0; // TA_TOP with left/centre/right
    if (flags != m_align) {
        m_w.setTextAlign(flags);
        m_align = flags;
    }
    m_w.textOut(lx(x), ly(y), s);
}

} // namespace catalog

namespace catalog {

QRectF Canvas::textBox(double x, double y, const QString& s, int sizePx, int align, bool bold) {
    // Measured in the twin face at the pixel size, without hinting or kerning. The height is
    // ascent plus descent, and the left edge moves back by half or all of the width for centre or
    // right.
    QFont f(QString::fromLatin1(kPictureFaceTwin));
    f.setPixelSize(sizePx);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    const QFontMetricsF fm(f);
    const double w = fm.horizontalAdvance(s);
    const double left = align == 1 ? x - w / 2 : align == 2 ? x - w : x;
    return QRectF(left, y, w, fm.ascent() + fm.descent());
}

} // namespace catalog
