/*
 * Builds the text of the restart scripts and the paths they are written to, with the script's name
 * and folder taken from the platform's own file. The Linux text waits for the given process to end
 * and then execs the program. The Windows text copies the program file aside, deletes it until it
 * is gone, renames the copy back and runs it.
 */
#include "platform/restart.h"

#include "base/codepages.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>

namespace platform {

namespace {

// Folder (up to and including the last separator) and file name of a path.
std::pair<QString, QString> splitPath(const QString& path) {
    // Without any separator cut is -1, which gives an empty folder and the whole path as the name.
    // The folder keeps its separator, so d + tmp is already a path.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf('/'));
    return {path.left(cut + 1), path.mid(cut + 1)};
}

} // namespace

QString restartScriptPath(const QString& programFolder) {
    return QDir(restartScriptFolder(programFolder)).filePath(restartScriptName());
}

void removeLeftoverRestartScript(const QString& programFolder) {
    QFile::remove(restartScriptPath(programFolder));
}

QByteArray shellQuote(const QString& text) {
    QByteArray out = "'";
    // Works on the file-name bytes: it's becomes 'it'\''s', which closes the quote, adds an
    // escaped quote and reopens it.
    for (char c : QFile::encodeName(text)) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

QByteArray linuxRestartScript(const QString& programPath, qint64 pid) {
    QByteArray s;
    s += "#!/bin/sh\n";
    s += "# Starts the program again once the process that wrote this script has ended.\n";
    s += "program=" + shellQuote(programPath) + "\n";
    s += "pid=" + QByteArray::number(pid) + "\n";
    s += "tries=0\n";
    // kill -0 only tests that the process exists. 300 tries of 0.2 s give the 60 s, or up to 300 s
    // where sleep accepts only whole seconds.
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

QByteArray windowsRestartScript(const QString& programPath) {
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

} // namespace platform
