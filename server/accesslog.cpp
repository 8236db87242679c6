/*
 * Builds one JSON object per request and hands it, ending in a newline, to a sink. Unless the
 * constructor is given another sink, the sink writes to standard error. A mutex keeps each line
 * whole when requests finish in parallel.
 */
#include "server/accesslog.h"

#include "base/error.h"
#include "base/quoting.h"

#include <QDateTime>
#include <cstdio>

namespace server {

QByteArray accessLine(const AccessEntry& e) {
    // The time is taken when the line is built, in UTC with milliseconds. Text from the request
    // passes through jsonString, so none of it reaches the line raw. Duration is in milliseconds
    // with three decimals, e.g. 0.0125 s gives 12.500.
    QByteArray line =
        "{\"time\":" +
        vdy::jsonString(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) +
        ",\"method\":" + vdy::jsonString(vdy::shortForMessage(QString::fromLatin1(e.method), 16)) +
        ",\"path\":" + vdy::jsonString(vdy::shortForMessage(QString::fromUtf8(e.path), 200)) +
        ",\"status\":" + QByteArray::number(e.status) +
        ",\"duration_ms\":" + QByteArray::number(e.seconds * 1000, 'f', 3);
    if (!e.flow.isEmpty())
        line += ",\"flow\":" + vdy::jsonString(vdy::shortForMessage(e.flow, 20));
    if (!e.pressure.isEmpty())
        line += ",\"pressure\":" + vdy::jsonString(vdy::shortForMessage(e.pressure, 20));
    // Only the exceptional case is written, so a line without "sent" means the answer went out.
    if (!e.sent)
        line += ",\"sent\":false";
    return line + "}\n";
}

AccessLog::AccessLog(Sink sink) : m_sink(std::move(sink)) {
    if (!m_sink)
        m_sink = [](const QByteArray& line) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        };
}

void AccessLog::write(const AccessEntry& e) {
    // The line is built before the lock is taken, so only the sink call is serialised.
    const QByteArray line = accessLine(e);
    // Lines of parallel requests never interleave.
    const std::lock_guard lock(m_mutex);
    m_sink(line);
}

} // namespace server
