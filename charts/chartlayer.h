#pragma once
// One image control of a chart area (the chart windows', the analog lookup's): its position,
// size, visibility and what it shows, painted in its parent's coordinates.
#include "metafile/wmf.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <optional>

class QPainter;

namespace db {
class Field;
}

namespace charts {

// The form's colour, under whatever the pictures leave undrawn.
inline constexpr QRgb kFormColor = 0xFFF0F0F0;
inline constexpr QRgb kRed = 0xFFFF0000;

struct ChartLayer {
    const char* name = "";
    QRect rect;
    bool visible = true;
    std::optional<wmf::Metafile> picture; // drawn scaled into rect by `fit`
    wmf::Fit fit = wmf::Fit::KeepAspectTopLeft;
    QImage bitmap;         // without a picture: premultiplied ARGB drawn at the top-left corner
    bool solidRed = false; // marker and lines: the whole rect in pure red

    // Paints the control in the painter's coordinates of its parent, clipped to its rect.
    void paint(QPainter& p) const;
};

// A layer at its start position; a red one is a marker or a line.
ChartLayer makeLayer(const char* name, QRect rect, bool visible = true);
ChartLayer redLayer(const char* name, QRect rect);

// Reads the picture stored in the field into the layer and shows the layer. Every failure is
// silent (false): the layer keeps what it had.
bool loadInto(ChartLayer& layer, const db::Field* field);

// A picture of the program's built-in resources (catalog/pictures.h); nothing when it cannot
// be read.
std::optional<wmf::Metafile> builtInPicture(const char* path);

} // namespace charts
