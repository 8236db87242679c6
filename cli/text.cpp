#include "cli/text.h"

#include "base/safefile.h"

#include <cerrno>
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

namespace {

QString failure(int error) {
    return vdy::outputFailureMessage(error);
}

} // namespace

void writeOut(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        throw vdy::Error(failure(errno));
}

void Output::add(const QByteArray& bytes) {
    m_pending += bytes;
    if (m_pending.size() >= m_hold)
        flush();
}

void Output::flush() {
    writeOut(m_pending);
    // Kept allocated: the next rows fill the same buffer instead of growing a new one.
    m_pending.resize(0);
}

void Output::finish() {
    flush();
    errno = 0;
    if (std::fflush(stdout) != 0)
        throw vdy::Error(failure(errno));
}

std::optional<QString> outputError(int* error) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        *error = errno;
        return failure(*error);
    }
    return std::nullopt;
}

} // namespace cli
