/*
 * Writes command output to standard output, checking each write; a failure becomes a vdy::Error
 * carrying vdy::outputFailureMessage of errno. Output holds bytes until its hold size, then passes
 * them to writeOut. finish() must end a run to write the rest and flush stdio. outputError is the
 * end-of-run check.
 */
#include "cli/text.h"

#include "base/safefile.h"

#include <cerrno>
#include <cstdio>

namespace cli {

namespace {

QString failure(int error) {
    return vdy::outputFailureMessage(error);
}

} // namespace

void writeOut(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // errno is cleared first, so a short write that sets no error code reports 0 rather than a
    // stale earlier code.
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
