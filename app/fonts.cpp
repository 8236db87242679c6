/*
 * Hands the font folder to the metafile module's registration, returning its count.
 */
#include "app/fonts.h"

#include "metafile/wmf.h"

namespace app {

int registerWineFonts(const QString& folder) {
    return wmf::registerFonts(folder);
}

} // namespace app
