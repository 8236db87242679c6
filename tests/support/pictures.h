#pragma once
// Fixture pictures for the chart tests: a metafile of a filled box in a colour of its own on a
// transparent ground, so a probe pixel tells which layer shows where.
#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>

namespace fixtures {

// A metafile of frame `bbox` (at 96 units per inch) holding one box filled with `c`.
QByteArray boxPicture(const QColor& c, const QRect& box, const QSize& bbox);

} // namespace fixtures
