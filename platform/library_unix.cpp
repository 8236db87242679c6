#include "platform/library.h"

namespace platform {

// The shared-object name the system's loader and our builds use.
QString Library::fileName(const QString& baseName) {
    return QStringLiteral("lib") + baseName + QStringLiteral(".so");
}

} // namespace platform
