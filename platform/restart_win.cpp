// The restart script on Windows: a hidden batch file, started hidden.
#include "platform/restart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <windows.h>

namespace platform {

QString restartScriptName() {
    return QStringLiteral("$$Lark7260.bat");
}

QString restartScriptFolder(const QString& programFolder) {
    return programFolder;
}

bool writeRestartScript(const QString& programPath, qint64) {
    const QString native = QDir::toNativeSeparators(programPath);
    const QString path = restartScriptPath(QFileInfo(programPath).absolutePath());
    // A hidden file of an earlier attempt is made normal first so that it can be replaced.
    SetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_ATTRIBUTE_NORMAL);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = windowsRestartScript(native);
    if (f.write(text) != text.size() || !f.flush())
        throw PlatformError(f.errorString());
    f.close();
    SetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_ATTRIBUTE_HIDDEN);
    return true;
}

bool startRestartScript(const QString& programFolder) {
    const QString path = QDir::toNativeSeparators(restartScriptPath(programFolder));
    wchar_t shortPath[70] = {};
    const DWORD n = GetShortPathNameW(reinterpret_cast<LPCWSTR>(path.utf16()), shortPath, 70);
    // Without a short form that fits, the long one, quoted, names the script as well.
    const QString command = (n > 0 && n < 70) ? QString::fromWCharArray(shortPath, int(n))
                                              : QLatin1Char('"') + path + QLatin1Char('"');
    return WinExec(command.toLocal8Bit().constData(), SW_HIDE) > 31;
}

} // namespace platform
