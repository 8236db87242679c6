#include "base/quoting.h"

#include <cstdio>

namespace vdy {

QByteArray jsonString(const QString& s) {
    // Escaped in UTF-8 as a whole, so a character outside the basic plane stays one character.
    const QByteArray utf8 = s.toUtf8();
    QByteArray o;
    o.reserve(utf8.size() + 2);
    o += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            o += '\\';
            o += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
            o += buf;
        } else {
            o += c;
        }
    }
    o += '"';
    return o;
}

QByteArray csvString(const QString& s) {
    QByteArray o = s.toUtf8();
    o.replace('"', "\"\"");
    return '"' + o + '"';
}

} // namespace vdy
