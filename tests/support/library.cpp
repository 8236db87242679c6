#include "tests/support/library.h"

#include <QDir>
#include <QFile>
#include <dlfcn.h>

namespace testsupport {

bool isResident(const QString& path) {
    // RTLD_NOLOAD asks without loading; the handle it returns holds a count, given back at once.
    void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

QString scriptLibraryPath() {
    return QDir(QStringLiteral(ZRVSCRIPT_DIR)).absoluteFilePath(QStringLiteral("libzrvdll.so"));
}

} // namespace testsupport
