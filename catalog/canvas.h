#pragma once
// Drawing in the pixels of the window that will show the picture. The metafile's logical
// units are a fine grid (four per unit of the bounding box) so that every window pixel edge
// has an exact logical coordinate; the player rounds to whole pixels as a display does.
#include "metafile/wmfwriter.h"

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>

namespace catalog {

// The face the pictures are lettered in. Chart pictures of this kind name Arial, which the
// player draws in its metric twin (Liberation Sans), so the widths measured here are the ones
// the windows and the sheet show.
inline constexpr const char* kPictureFace = "Arial";
inline constexpr const char* kPictureFaceTwin = "Liberation Sans";

class Canvas {
public:
    enum class Fit { KeepAspect, Stretch };
    // box: bounding box in units at 1000 per inch; view: the window area it is shown in.
    Canvas(QSize box, QSize view, Fit fit);

    // Lines of whole pixel width. An even width is centred on the pixel edge at x (or y); an
    // odd width on the centre of the pixel whose left (top) edge is x.
    void line(QPointF a, QPointF b, QColor c, int widthPx, int style = 0);
    void polyline(const QPolygonF& pts, QColor c, int widthPx, int style = 0);
    // Fills the pixels [x0, x1) x [y0, y1).
    void fill(double x0, double y0, double x1, double y1, QColor c);
    void dot(QPointF centre, double radiusPx, QColor c);
    // align: 0 left, 1 centre, 2 right of x; the text's top at y.
    void text(double x, double y, const QString& s, int sizePx, QColor c, int align = 0,
              bool bold = false, int angleTenths = 0);
    // The box an upright text covers in the window's pixels, as text() places it.
    static QRectF textBox(double x, double y, const QString& s, int sizePx, int align = 0,
                          bool bold = false);

    QByteArray finish() const { return m_w.finish(); }

    int lx(double x) const;
    int ly(double y) const;

private:
    void usePen(QColor c, int widthPx, int style);
    void useBrush(QColor c, bool null);
    void useFont(int sizePx, bool bold, int angle);

    wmf::Writer m_w;
    double m_sx = 1, m_sy = 1; // pixels per logical unit
    int m_pen = -1, m_brush = -1, m_font = -1;
    QColor m_penColor, m_brushColor;
    int m_penWidth = -1, m_penStyle = -1;
    bool m_brushNull = false;
    int m_fontSize = -1, m_fontAngle = 0;
    bool m_fontBold = false;
    QColor m_textColor;
    int m_align = -1;
};

} // namespace catalog
