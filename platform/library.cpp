#include "platform/library.h"

#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

QString Library::programFolder() {
    // Without an application object there is no program folder to trust; the current folder
    // is not one (it would let whoever controls it plant a library).
    if (!QCoreApplication::instance())
        return {};
    return programDir();
}

Library::~Library() {
    unload();
}

bool Library::load(const QString& baseName, const QString& folder) {
    unload();
    m_error.clear();
    if (!folder.isEmpty()) {
        const QString path = QDir(folder).absoluteFilePath(fileName(baseName));
        if (QFileInfo::exists(path)) {
            m_lib.setFileName(path);
            if (m_lib.load()) {
                m_loaded = true;
                return true;
            }
            m_error = m_lib.errorString();
        }
    }
    // The system's search: only the bare name, so no folder of ours is implied.
    m_lib.setFileName(baseName);
    if (m_lib.load()) {
        m_loaded = true;
        return true;
    }
    if (m_error.isEmpty())
        m_error = m_lib.errorString();
    return false;
}

QFunctionPointer Library::resolve(const char* symbol) {
    if (!m_loaded)
        return nullptr;
    return m_lib.resolve(symbol);
}

void Library::unload() {
    if (m_loaded) {
        m_lib.unload();
        m_loaded = false;
    }
}

} // namespace platform
