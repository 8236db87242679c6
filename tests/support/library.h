#pragma once
// Whether a shared library is in the process, and where the scripted one is.
#include <QString>

namespace testsupport {

// True while the library at `path` is loaded in this process (by anyone).
bool isResident(const QString& path);

// The scripted selection library's file (ZRVSCRIPT_DIR/libzrvdll.so).
QString scriptLibraryPath();

} // namespace testsupport
