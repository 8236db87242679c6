/*
 * Gives the cascade's picture hooks a body. Four chart layers hold the background, the two curve
 * pictures and the legend, and painting draws them in that order, bottom to top. The design-time
 * background and legend are each built once per process and shared by every lookup.
 */
#include "analog/analoglookup.h"

#include "catalog/pictures.h"
#include "db/dm.h"

#include <QPainter>

namespace analog {

namespace {

// The legend: white drawn transparent, scaled down to fit its control with the proportions
// kept, at the top-left corner.
QImage legendBitmap(QSize box) {
    catalog::pictures::init();
    QImage bmp(QString::fromLatin1(catalog::pictures::kAnalogLegend));
    // A missing resource gives an empty legend rather than throwing.
    if (bmp.isNull())
        return {};
    // The image is converted to 32 bits with alpha, so a pixel set to 0 becomes fully transparent.
    bmp = bmp.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < bmp.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bmp.scanLine(y));
        for (int x = 0; x < bmp.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF)
                line[x] = 0;
    }
    return bmp.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

const std::optional<wmf::Metafile>& designBackground() {
    // This function-local static is built on the first call only.
    static const std::optional<wmf::Metafile> picture =
        charts::builtInPicture(catalog::pictures::kAnalogBackground);
    return picture;
}

const QImage& designLegend() {
    static const QImage legend = legendBitmap({521, 33});
    return legend;
}

} // namespace

// The background and legend layers start visible, while both curve layers stay hidden until a step
// loads them.
AnalogLookup::AnalogLookup(db::TDM& dm)
    : AnalogCascade(dm), imgGrag(charts::makeLayer("imgGrag", kChartArea, true)),
      imgZEV(charts::makeLayer("imgZEV", kChartArea, false)),
      imgAnalog(charts::makeLayer("imgAnalog", kChartArea, false)),
      Image1(charts::makeLayer("Image1", {128, 640, 521, 33}, true)) {
    imgGrag.picture = designBackground();
    Image1.bitmap = designLegend();
}

void AnalogLookup::loadBackground(const db::Field* picture) {
    charts::loadInto(imgGrag, picture);
}

void AnalogLookup::loadFanCurves(const db::Field* picture) {
    charts::loadInto(imgZEV, picture);
}

void AnalogLookup::loadAnalogCurves(const db::Field* picture) {
    charts::loadInto(imgAnalog, picture);
}

void AnalogLookup::paintChart(QPainter& p) const {
    for (const charts::ChartLayer* l : {&imgGrag, &imgZEV, &imgAnalog, &Image1})
        l->paint(p);
}

QImage AnalogLookup::renderChartArea() const {
    QImage img(kChartArea.size(), QImage::Format_RGB32);
    img.fill(charts::kFormColor);
    QPainter p(&img);
    // Translating by the area's negative top-left maps window coordinates into the image: the
    // point (8, 220) lands at (0, 0).
    p.translate(-kChartArea.topLeft());
    paintChart(p);
    return img;
}

} // namespace analog
