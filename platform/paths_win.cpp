/*
 * Cuts after whichever of '/' and '\' comes last; "C:\a/b\c.exe" gives "c.exe".
 */
#include "platform/paths.h"

#include <algorithm>

namespace platform {

QString ownFileName(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace platform
