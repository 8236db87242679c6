/*
 * Collects the service's counters under one mutex and renders them as Prometheus text. Each record
 * method takes the lock, bumps a scalar or the entry of a std::map keyed by endpoint, status or
 * reason, and returns. text() takes the same lock, so one scrape sees all counters at a single
 * moment, and because the maps are ordered their series come out sorted by key. The latency
 * histogram is cumulative: a request is counted in every bucket whose bound is at or above its
 * time. The stuck-worker gauge is not stored; the caller passes it in at each scrape.
 */
#include "server/metrics.h"

namespace server {

void Metrics::recordRequest(const QByteArray& endpoint, int status, double seconds) {
    const std::lock_guard lock(m_mutex);
    // The key is the pair of endpoint and status, so a 200 and a 404 of one endpoint are separate
    // series; operator[] creates a zero entry the first time a pair is seen.
    ++m_requests[{endpoint, status}];
    Latency& l = m_latency[endpoint];
    // Cumulative buckets: a request of 0.03 s misses the five bounds from 0.001 to 0.025 and is
    // counted in the seven from 0.05 to 10. A request over 10 s is counted in no bucket, only in
    // count.
    for (size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i])
            ++l.counts[i];
    // count is written both as the +Inf bucket and as _count, and sum as _sum, so every request
    // reaches all three.
    ++l.count;
    l.sum += seconds;
}

void Metrics::recordLibraryCall(bool failed) {
    const std::lock_guard lock(m_mutex);
    ++m_libraryCalls;
    // A failed call is counted both as a call and as a failure, so the failure total never exceeds
    // the call total.
    if (failed)
        ++m_libraryFailures;
}

void Metrics::recordUnanswered(const QByteArray& endpoint) {
    const std::lock_guard lock(m_mutex);
    ++m_unanswered[endpoint];
}

void Metrics::recordDroppedConnection(const QByteArray& reason) {
    const std::lock_guard lock(m_mutex);
    ++m_dropped[reason];
}

void Metrics::recordRefusedConnection() {
    const std::lock_guard lock(m_mutex);
    ++m_refused;
}

// The lock is held while the whole text is built, so no record call lands halfway through a
// scrape.
QByteArray Metrics::text(int stuckWorkers) const {
    const std::lock_guard lock(m_mutex);
    QByteArray out;
    out += "# HELP vdy_http_requests_total Requests answered, by endpoint and status.\n"
           "# TYPE vdy_http_requests_total counter\n";
    // A labelled family has a HELP and TYPE header but no sample lines until something has been
    // recorded into its map.
    for (const auto& [key, n] : m_requests)
        out += "vdy_http_requests_total{endpoint=\"" + key.first + "\",status=\"" +
               QByteArray::number(key.second) + "\"} " + QByteArray::number(n) + '\n';
    out += "# HELP vdy_http_request_duration_seconds Time from the request read to the answer "
           "made.\n"
           "# TYPE vdy_http_request_duration_seconds histogram\n";
    for (const auto& [endpoint, l] : m_latency) {
        const QByteArray name = "vdy_http_request_duration_seconds";
        const QByteArray label = "endpoint=\"" + endpoint + "\"";
        for (size_t i = 0; i < kBuckets.size(); ++i)
            out += name + "_bucket{" + label + ",le=\"" + QByteArray::number(kBuckets[i]) + "\"} " +
                   QByteArray::number(l.counts[i]) + '\n';
        // The +Inf bucket is the total count, as the format requires, and it holds the requests
        // over the last bound too.
        out += name + "_bucket{" + label + ",le=\"+Inf\"} " + QByteArray::number(l.count) + '\n';
        // The sum is printed with nine significant digits, so a total such as 12.3456789 s keeps
        // its microseconds.
        out += name + "_sum{" + label + "} " + QByteArray::number(l.sum, 'g', 9) + '\n';
        out += name + "_count{" + label + "} " + QByteArray::number(l.count) + '\n';
    }
    out += "# HELP vdy_http_unanswered_total Requests whose answer was not written: the "
           "client had gone, or the connection closed before them.\n"
           "# TYPE vdy_http_unanswered_total counter\n";
    for (const auto& [endpoint, n] : m_unanswered)
        out += "vdy_http_unanswered_total{endpoint=\"" + endpoint + "\"} " + QByteArray::number(n) +
               '\n';
    out += "# HELP vdy_connections_dropped_total Connections closed by the service: a head "
           "that did not come in time, or the oldest idle one beyond the bound.\n"
           "# TYPE vdy_connections_dropped_total counter\n";
    for (const auto& [reason, n] : m_dropped)
        out += "vdy_connections_dropped_total{reason=\"" + reason + "\"} " + QByteArray::number(n) +
               '\n';
    // Unlike the map families, these scalar counters and the gauge are always written, with 0 when
    // nothing has happened.
    out += "# HELP vdy_library_calls_total Calls of the selection library.\n"
           "# TYPE vdy_library_calls_total counter\n"
           "vdy_library_calls_total " +
           QByteArray::number(m_libraryCalls) +
           "\n# HELP vdy_library_errors_total Calls of the selection library that failed.\n"
           "# TYPE vdy_library_errors_total counter\n"
           "vdy_library_errors_total " +
           QByteArray::number(m_libraryFailures) +
           "\n# HELP vdy_connections_refused_total Requests answered 503 at once because the "
           "bound of requests answered at once was reached.\n"
           "# TYPE vdy_connections_refused_total counter\n"
           "vdy_connections_refused_total " +
           QByteArray::number(m_refused) +
           "\n# HELP vdy_workers_stuck Workers inside a call that outlived its request's "
           "deadline.\n"
           "# TYPE vdy_workers_stuck gauge\n"
           "vdy_workers_stuck " +
           QByteArray::number(stuckWorkers) + '\n';
    return out;
}

} // namespace server
