#include "app/fonts.h"

#include "metafile/wmf.h"

namespace app {

int registerWineFonts(const QString& folder) {
    // The faces the windows and the pictures use. Windows ask Tahoma for its regular style and
    // embolden it themselves (platform/ui/fonts.h), so the registered tahomabd.ttf, whose
    // Cyrillic is no heavier than the regular face, serves only the pictures' metrics.
    return wmf::registerFonts(folder);
}

} // namespace app
