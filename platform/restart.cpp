#include "platform/restart.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>

namespace platform {

namespace {

// Code page 866, bytes 0x80 to 0xFF, by their Unicode characters.
constexpr std::array<char16_t, 128> kCp866High = {
    // 0x80: А to Я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xA0: а to п
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: р to я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0: Ё ё Є є Ї ї Ў ў ° ∙ · √ № ¤ ■ no-break space
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x2116, 0x00A4, 0x25A0, 0x00A0};

char toCp866(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return char(u);
    for (size_t i = 0; i < kCp866High.size(); ++i)
        if (kCp866High[i] == u)
            return char(0x80 + i);
    return '?';
}

// Folder (up to and including the last separator) and file name of a path.
std::pair<QString, QString> splitPath(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf('/'));
    return {path.left(cut + 1), path.mid(cut + 1)};
}

} // namespace

QString restartScriptPath(const QString& programFolder) {
    return QDir(programFolder).filePath(restartScriptName());
}

void removeLeftoverRestartScript(const QString& programFolder) {
    QFile::remove(restartScriptPath(programFolder));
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
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out += toCp866(c);
    return out;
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

} // namespace platform
