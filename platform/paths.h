#pragma once
// Paths as the platform writes them.
#include <QString>

namespace platform {

// The last component of a path: after the last separator of this platform ('/' here; '\\' and
// '/' on Windows). The whole text when there is none.
QString ownFileName(const QString& path);

} // namespace platform
