#include "selection/seriespictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace selection {

namespace {

const QColor kSteel(150, 156, 164);
const QColor kSteelDark(70, 76, 84);
const QColor kMotor(40, 92, 150);
const QColor kOutline(30, 30, 34);

QLinearGradient metal(QPointF a, QPointF b, QColor base) {
    QLinearGradient g(a, b);
    g.setColorAt(0.0, base.lighter(150));
    g.setColorAt(0.5, base);
    g.setColorAt(1.0, base.darker(160));
    return g;
}

// An impeller seen from the inlet: hub and curved blades.
void drawImpeller(QPainter& p, QPointF c, double r, int blades, bool backward) {
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(205, 210, 216));
    p.drawEllipse(c, r, r);
    p.setBrush(kSteelDark);
    for (int i = 0; i < blades; ++i) {
        const double a = 2 * M_PI * i / blades;
        const double sweep = backward ? 0.55 : -0.55;
        QPainterPath blade;
        blade.moveTo(c + QPointF(std::cos(a), std::sin(a)) * r * 0.35);
        blade.quadTo(c + QPointF(std::cos(a + sweep * 0.5), std::sin(a + sweep * 0.5)) * r * 0.8,
                     c + QPointF(std::cos(a + sweep), std::sin(a + sweep)) * r * 0.95);
        blade.lineTo(c +
                     QPointF(std::cos(a + sweep + 0.12), std::sin(a + sweep + 0.12)) * r * 0.95);
        blade.quadTo(
            c + QPointF(std::cos(a + sweep * 0.5 + 0.15), std::sin(a + sweep * 0.5 + 0.15)) * r *
                    0.75,
            c + QPointF(std::cos(a + 0.2), std::sin(a + 0.2)) * r * 0.35);
        blade.closeSubpath();
        p.drawPath(blade);
    }
    QRadialGradient hub(c, r * 0.3);
    hub.setColorAt(0, QColor(230, 232, 236));
    hub.setColorAt(1, kSteelDark);
    p.setBrush(hub);
    p.drawEllipse(c, r * 0.3, r * 0.3);
}

void drawMotor(QPainter& p, QRectF body) {
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(metal(body.topLeft(), body.topRight(), kMotor));
    p.drawRoundedRect(body, 4, 4);
    // Cooling ribs.
    p.setPen(QPen(kMotor.darker(180), 1));
    for (int k = 1; body.left() + 5 * k < body.right() - 3; ++k) {
        const double x = body.left() + 5 * k;
        p.drawLine(QPointF(x, body.top() + 4), QPointF(x, body.bottom() - 4));
    }
}

// ГЕЛА: a roof fan, a square base with a domed cowl and the motor on top.
void drawGela(QPainter& p) {
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(metal({30, 0}, {170, 0}, kSteel));
    p.drawRect(QRectF(30, 150, 140, 40)); // base
    QPainterPath cowl;
    cowl.moveTo(18, 150);
    cowl.cubicTo(22, 95, 178, 95, 182, 150);
    cowl.closeSubpath();
    p.setBrush(metal({18, 0}, {182, 0}, kSteel.lighter(110)));
    p.drawPath(cowl);
    // Outlet slot with the impeller seen through it.
    p.setBrush(QColor(40, 40, 46));
    p.drawRect(QRectF(40, 132, 120, 14));
    drawImpeller(p, {100, 139}, 6, 6, true);
    drawMotor(p, QRectF(72, 45, 56, 62));
    p.setBrush(kSteelDark);
    p.drawRect(QRectF(92, 105, 16, 8));    // shaft housing
    p.drawEllipse(QRectF(82, 32, 36, 16)); // terminal box
}

// ГЕНО: a centrifugal fan, a spiral casing on a frame with the motor beside it.
void drawGeno(QPainter& p) {
    const QPointF c(88, 100);
    QPainterPath volute;
    for (int i = 0; i <= 60; ++i) {
        const double a = 2 * M_PI * i / 60;
        const double r = 52 + 22 * i / 60.0;
        const QPointF pt = c + QPointF(std::cos(a + M_PI / 2), -std::sin(a + M_PI / 2)) * r;
        if (i == 0)
            volute.moveTo(pt);
        else
            volute.lineTo(pt);
    }
    volute.lineTo(c + QPointF(74, -74)); // outlet
    volute.lineTo(c + QPointF(0, -74));
    volute.closeSubpath();
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(metal({10, 0}, {170, 0}, kSteel));
    p.drawPath(volute);
    p.setBrush(QColor(60, 60, 66));
    p.drawRect(QRectF(c.x() + 2, c.y() - 82, 70, 10)); // outlet flange
    drawImpeller(p, c, 40, 10, true);
    p.setBrush(kSteelDark);
    p.drawRect(QRectF(20, 176, 150, 10)); // frame
    drawMotor(p, QRectF(140, 128, 48, 48));
}

// ТН-30-45: an axial duct fan, a cylinder with flanges and the motor inside.
void drawTn(QPainter& p) {
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(metal({0, 40}, {0, 160}, kSteel));
    p.drawRect(QRectF(40, 45, 120, 110)); // casing
    p.setBrush(kSteelDark);
    p.drawRect(QRectF(32, 36, 12, 128)); // flanges
    p.drawRect(QRectF(156, 36, 12, 128));
    // The inlet, seen at an angle.
    p.setBrush(QColor(50, 50, 56));
    p.drawEllipse(QRectF(14, 40, 44, 120));
    p.save();
    p.translate(36, 100);
    p.scale(0.36, 1.0);
    drawImpeller(p, {0, 0}, 56, 8, false);
    p.restore();
    drawMotor(p, QRectF(92, 70, 48, 60));
    p.setBrush(kSteelDark);
    p.drawRect(QRectF(60, 164, 80, 14)); // feet
}

} // namespace

QImage seriesPicture(int series) {
    QSize size;
    void (*draw)(QPainter&) = nullptr;
    switch (series) {
    case 0:
        size = {200, 205};
        draw = drawGela;
        break;
    case 1:
        size = {200, 200};
        draw = drawGeno;
        break;
    case 2:
        size = {200, 200};
        draw = drawTn;
        break;
    default:
        return {};
    }
    // Drawn smooth on a clear layer, then laid on the background with hard edges, so that no
    // blend of the background colour is left around the fan once it is made transparent.
    QImage layer(size, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    QImage out(size, QImage::Format_RGB888);
    const QRgb background = seriesPictureBackground().rgb();
    for (int y = 0; y < size.height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const QRgb px = src[x];
            QRgb c = qAlpha(px) < 128 ? background : qRgb(qRed(px), qGreen(px), qBlue(px));
            if (c == background && qAlpha(px) >= 128)
                c = qRgb(254, 128, 192); // the fan itself never takes the background colour
            out.setPixel(x, y, c);
        }
    }
    return out;
}

QImage withTransparentBackground(const QImage& picture) {
    if (picture.isNull())
        return {};
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = out.pixel(0, out.height() - 1) | 0xff000000u;
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xff000000u) == key)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return out;
}

QPixmap seriesPixmap(int series, const QSize& box) {
    const QImage picture = withTransparentBackground(seriesPicture(series));
    if (picture.isNull())
        return {};
    return QPixmap::fromImage(picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace selection
