#pragma once
// The faces the windows were laid out for. Tahoma 8 pt is 11 pixels at 96 dpi; the layouts
// are in pixels and do not follow the screen's density.
//
// Bold: the Tahoma Bold that Debian ships draws its Cyrillic letters as thin as the regular
// face (only wider), so bold Tahoma is the regular face emboldened. MS Sans Serif is a
// bitmap face that cannot be emboldened; its bold is struck twice, one pixel apart, as the
// system it was made for did with raster faces.
#include <QFont>

namespace ui {

// Tahoma at a pixel size, bold or regular, as the windows use it.
QFont tahoma(int pixels = 11, bool bold = false);

// MS Sans Serif 8 pt, the face of the result grid's cells (bold: its titles, a pixel more
// room between the letters where they are struck twice).
QFont msSansSerif(bool bold = false);

// The font made bold (or regular) so that bold shows, whatever the family.
QFont withBold(QFont font, bool bold = true);

// True when the font asks for bold but its face is a bitmap face that draws regular: the
// text has to be struck twice to look bold.
bool needsOverstrike(const QFont& font);

} // namespace ui
