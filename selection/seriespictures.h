#pragma once
// The pictures of the three fan series shown beside the inputs: drawn by the program on a
// uniform background colour that is shown transparent.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>

namespace selection {

// The background colour of every series picture.
inline QColor seriesPictureBackground() {
    return QColor(255, 128, 192);
}

// The picture of a series (0 ГЕЛА 200 x 205, 1 ГЕНО 200 x 200, 2 ТН-30-45 200 x 200), opaque,
// 24-bit, on the background colour. A null image for any other index.
QImage seriesPicture(int series);

// The picture with every pixel of the colour of its bottom-left pixel made transparent.
QImage withTransparentBackground(const QImage& picture);

// The picture as it is shown: transparent background, scaled to fit the box keeping its
// proportions.
QPixmap seriesPixmap(int series, const QSize& box);

} // namespace selection
