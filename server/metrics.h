#pragma once
// The service's counters in the Prometheus text format: requests by endpoint and status, the
// latency of each endpoint as a histogram, calls of the selection library and its failures.
// Every worker records into one object; a lock guards it (a few map updates per request).
#include <QByteArray>
#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace server {

class Metrics {
public:
    // endpoint: the route as the document names it ("/v1/select", "/v1/fans/{series}/{number}"),
    // "other" for anything else, so a client cannot add series of its own.
    void recordRequest(const QByteArray& endpoint, int status, double seconds);
    void recordLibraryCall(bool failed);
    // A request whose answer was never written: its client went first, or its connection
    // closed before it was answered.
    void recordUnanswered(const QByteArray& endpoint);
    void recordRefusedConnection();
    // A connection closed by the service: "slow_head" (its head did not come in time),
    // "idle_limit" (the oldest idle one, to make room).
    void recordDroppedConnection(const QByteArray& reason);

    // stuckWorkers: the pool's count at the moment of asking (a gauge).
    QByteArray text(int stuckWorkers = 0) const;

    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1,    2.5,   10};

private:
    struct Latency {
        std::array<unsigned long long, kBuckets.size()> counts{};
        unsigned long long count = 0;
        double sum = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::pair<QByteArray, int>, unsigned long long> m_requests;
    std::map<QByteArray, Latency> m_latency;
    unsigned long long m_libraryCalls = 0;
    unsigned long long m_libraryFailures = 0;
    unsigned long long m_refused = 0;
    std::map<QByteArray, unsigned long long> m_unanswered;
    std::map<QByteArray, unsigned long long> m_dropped;
};

} // namespace server
