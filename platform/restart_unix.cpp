// The restart script on Linux and other Unix systems: a sh script, started through /bin/sh.
#include "platform/restart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString restartScriptName() {
    return QStringLiteral("$$Lark7260.sh");
}

QString restartScriptFolder(const QString& programFolder) {
    // Only a folder that is there but not ours to write; anything else stays an error.
    if (!QFileInfo(programFolder).isDir() ||
        ::access(QFile::encodeName(programFolder).constData(), W_OK) == 0)
        return programFolder;
    // Private to the user (0700), so nobody else can place a script there.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? programFolder : runtime;
}

bool writeRestartScript(const QString& programPath, qint64 pid) {
    const QString path = restartScriptPath(QFileInfo(programPath).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    // An old script is removed and the new one created exclusively, so that nothing that
    // stands at that name (a link above all) is followed or written through.
    if (::unlink(file.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd =
        ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const QByteArray text = linuxRestartScript(programPath, pid);
    const char* p = text.constData();
    qsizetype left = text.size();
    int error = 0;
    if (::fchmod(fd, 0700) != 0)
        error = errno;
    while (error == 0 && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // Half a script must never run at the next start.
        ::unlink(file.constData());
    }
    if (error != 0)
        throw PlatformError(
            QStringLiteral("Ошибка записи файла %1: %2")
                .arg(QString::fromLocal8Bit(file), QString::fromLocal8Bit(std::strerror(error))));
    return true;
}

bool startRestartScript(const QString& programFolder) {
    // The shell gets the script's path as an argument of its own: no command line is
    // assembled from the path.
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {restartScriptPath(programFolder)},
                                   programFolder);
}

} // namespace platform
