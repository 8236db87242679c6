#include "platform/restart.h"

#include <QDir>
#include <QFile>

namespace platform {

QString restartScriptName() {
#ifdef Q_OS_WIN
    return QStringLiteral("$$Lark7260.bat");
#else
    return QStringLiteral("$$Lark7260.sh");
#endif
}

void removeLeftoverRestartScript(const QString& programFolder) {
    QFile::remove(QDir(programFolder).filePath(restartScriptName()));
}

} // namespace platform
