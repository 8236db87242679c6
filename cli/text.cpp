#include "cli/text.h"

#include <cstdio>

namespace cli {

QByteArray jsonString(const QString& s) {
    QByteArray o;
    o.reserve(s.size() + 2);
    o += '"';
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            o += '\\';
            o += char(u);
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
            o += buf;
        } else {
            o += QString(c).toUtf8();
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

} // namespace cli
