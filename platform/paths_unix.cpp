/*
 * On Unix only '/' separates, so a backslash stays inside the last component.
 */
#include "platform/paths.h"

namespace platform {

QString ownFileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace platform
