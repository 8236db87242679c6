#pragma once
// Single-byte code pages of the catalogue, the pictures and the console.
#include <QByteArray>
#include <QString>

namespace vdy {

enum class CodePage { Windows1250, Windows1251, Windows1252, Windows1253, Oem866 };

// Each byte to its character; a byte the code page leaves unassigned gives U+FFFD.
QString fromCodePage(CodePage cp, const QByteArray& bytes);
// One byte for each UTF-16 unit; '?' (and *ok false) for a character the code page lacks.
QByteArray toCodePage(CodePage cp, const QString& text, bool* ok = nullptr);

inline QString fromCp1251(const QByteArray& b) {
    return fromCodePage(CodePage::Windows1251, b);
}
inline QByteArray toCp1251(const QString& s, bool* ok = nullptr) {
    return toCodePage(CodePage::Windows1251, s, ok);
}

} // namespace vdy
