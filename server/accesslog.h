#pragma once
// The access log: one JSON line per request on standard error, for journald or a collector.
// It holds the time, method, route path, status and duration, and of the query only the duty
// point; never the password, a file path or other query values.
#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>

namespace server {

struct AccessEntry {
    QByteArray method;
    QByteArray path; // without the query; cut and escaped
    int status = 0;
    double seconds = 0;
    QString flow, pressure; // as given, cut; empty when absent
    bool sent = true;       // false: the answer could not be written (the client had gone),
                            // or the request was never answered (status 0)
};

// The line, ending in a newline.
QByteArray accessLine(const AccessEntry& e);

class AccessLog {
public:
    // Where the lines go (default: standard error); tests collect them.
    using Sink = std::function<void(const QByteArray&)>;
    explicit AccessLog(Sink sink = {});
    void write(const AccessEntry& e);

private:
    std::mutex m_mutex;
    Sink m_sink;
};

} // namespace server
