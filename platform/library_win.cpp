/*
 * Windows file names for Library: the base name with ".dll", no prefix.
 */
#include "platform/library.h"

namespace platform {

QString Library::fileName(const QString& baseName) {
    return baseName + QStringLiteral(".dll");
}

} // namespace platform
