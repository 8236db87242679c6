#include "platform/restart.h"

#include "base/codepages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <array>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Folder (up to and including the last separator) and file name of a path.
std::pair<QString, QString> splitPath(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf('/'));
    return {path.left(cut + 1), path.mid(cut + 1)};
}

QString scriptPathFor(const QString& programFolder) {
    return QDir(programFolder).filePath(restartScriptName());
}

} // namespace

QString restartScriptName() {
#ifdef Q_OS_WIN
    return QStringLiteral("$$Lark7260.bat");
#else
    return QStringLiteral("$$Lark7260.sh");
#endif
}

void removeLeftoverRestartScript(const QString& programFolder) {
    QFile::remove(scriptPathFor(programFolder));
}

QByteArray shellQuote(const QString& text) {
    QByteArray out = "'";
    for (char c : QFile::encodeName(text)) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

QByteArray LinuxRestartScript(const QString& programPath, qint64 pid) {
    QByteArray s;
    s += "#!/bin/sh\n";
    s += "# Starts the program again once the process that wrote this script has ended.\n";
    s += "program=" + shellQuote(programPath) + "\n";
    s += "pid=" + QByteArray::number(pid) + "\n";
    s += "tries=0\n";
    s += "while kill -0 \"$pid\" 2>/dev/null; do\n";
    s += "    tries=$((tries + 1))\n";
    s += "    if [ \"$tries\" -gt 300 ]; then exit 1; fi\n";
    s += "    sleep 0.2 2>/dev/null || sleep 1\n";
    s += "done\n";
    s += "if command -v setsid >/dev/null 2>&1; then\n";
    s += "    exec setsid \"$program\" </dev/null >/dev/null 2>&1\n";
    s += "fi\n";
    s += "exec \"$program\" </dev/null >/dev/null 2>&1\n";
    return s;
}

QByteArray PathToOem(const QString& text) {
    return vdy::toCodePage(vdy::CodePage::Oem866, text);
}

QByteArray WindowsRestartScript(const QString& programPath) {
    const auto [folder, name] = splitPath(programPath);
    const QByteArray p = PathToOem(programPath);
    const QByteArray d = PathToOem(folder);
    const QByteArray n = PathToOem(name);
    const QByteArray tmp = "$$Lark7260.tmp";
    const QList<QByteArray> lines = {
        "copy \"" + p + "\" \"" + d + tmp + "\"",
        "",
        ":try",
        "",
        "del \"" + p + "\"",
        "",
        "if exist \"" + p + "\" goto try",
        "",
        "ren \"" + d + tmp + "\" \"" + n + "\"",
        "",
        "\"" + p + "\"",
    };
    QByteArray s;
    for (const QByteArray& line : lines)
        s += line + "\r\n";
    return s;
}

#ifdef Q_OS_WIN

bool writeRestartScript(const QString& programPath, qint64) {
    const QString native = QDir::toNativeSeparators(programPath);
    const QString path = scriptPathFor(QFileInfo(programPath).absolutePath());
    // A hidden file of an earlier attempt is made normal first so that it can be replaced.
    SetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_ATTRIBUTE_NORMAL);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = WindowsRestartScript(native);
    if (f.write(text) != text.size() || !f.flush())
        throw std::runtime_error(f.errorString().toStdString());
    f.close();
    SetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_ATTRIBUTE_HIDDEN);
    return true;
}

bool startRestartScript(const QString& programFolder) {
    const QString path = QDir::toNativeSeparators(scriptPathFor(programFolder));
    wchar_t shortPath[70] = {};
    const DWORD n = GetShortPathNameW(reinterpret_cast<LPCWSTR>(path.utf16()), shortPath, 70);
    // Without a short form that fits, the long one, quoted, names the script as well.
    const QString command = (n > 0 && n < 70) ? QString::fromWCharArray(shortPath, int(n))
                                              : QLatin1Char('"') + path + QLatin1Char('"');
    return WinExec(command.toLocal8Bit().constData(), SW_HIDE) > 31;
}

#else

bool writeRestartScript(const QString& programPath, qint64 pid) {
    const QString path = scriptPathFor(QFileInfo(programPath).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    // An old script is removed and the new one created exclusively, so that nothing that
    // stands at that name (a link above all) is followed or written through.
    if (::unlink(file.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd =
        ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const QByteArray text = LinuxRestartScript(programPath, pid);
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
    if (error != 0)
        throw std::runtime_error(std::string("Ошибка записи файла ") + file.constData() + ": " +
                                 std::strerror(error));
    return true;
}

bool startRestartScript(const QString& programFolder) {
    // The shell gets the script's path as an argument of its own: no command line is
    // assembled from the path.
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {scriptPathFor(programFolder)},
                                   programFolder);
}

#endif

} // namespace platform
