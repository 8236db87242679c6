#pragma once
// The selection service without a network: a request (method, path, query parameters) in, an
// answer (status, type, body) out. Routing, the checks of every parameter, and the answers of
// the endpoints are here; the HTTP front (httpfront.h) only carries bytes. Each worker thread
// answers with its own catalogue and library handle (worker.h); the library itself is called
// by one thread at a time.
#include "server/metrics.h"
#include "server/worker.h"
#include "server/workerpool.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace server {

struct Request {
    QByteArray method;
    QByteArray path; // decoded, without the query
    std::vector<std::pair<QString, QString>> params;
};

struct Answer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // The route as the API document names it, "other" when none: the metrics' label.
    QByteArray endpoint = "other";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// {"error": message, "code": code} with the status. The message is cut to a readable length.
Answer errorAnswer(int status, const QByteArray& code, const QString& message);

class Service {
public:
    // requestTimeMs: how long a request may take, waiting for a worker and for the selection
    // library included, before it is answered 503; a library call that hangs then holds up
    // its worker but no connection. workers: the threads that answer from the catalogue.
    // Charts, datasheets and analogs are drawn by a worker of their own, at a lower priority,
    // so that drawing never takes the workers that selections need; drawQueue: the drawings
    // that may wait for it, more are answered 503 at once.
    Service(CatalogueSource source, Metrics& metrics, int requestTimeMs, int workers,
            int drawQueue = 16);

    Answer answer(const Request& r);

    // Every worker opens its catalogue and loads its library (and starts its library host)
    // before the first request, so a wrong password or a missing library ends the program
    // instead of every request. Throws vdy::Error.
    void openWorkers();
    // Workers inside a call that outlived its request (see WorkerPool::stuck()).
    int stuckWorkers() const { return m_pool.stuck() + m_drawPool.stuck(); }

    // The message with the catalogue's and the program's folders taken out: texts of the
    // cores may name files, and no answer does.
    QString withoutPaths(const QString& message) const;

    // The OpenAPI document kept in the tree.
    static const QByteArray& openApiDocument();

private:
    struct Route;
    using Params = std::vector<std::pair<QString, QString>>;
    using Clock = std::chrono::steady_clock;

    Answer series(const Params& p);
    Answer select(const Params& p, Clock::time_point deadline);
    Answer explain(const Params& p, Clock::time_point deadline);
    Answer fans(const Params& p);
    Answer fan(const QString& series, const QString& number);
    Answer chart(const QString& series, const QString& number, const Params& p);
    Answer datasheet(const QString& series, const QString& number, const Params& p,
                     Clock::time_point deadline);
    Answer analogs(const Params& p);
    Answer ready();
    Answer timedOut() const;
    // On a worker: opens it (and its library) if needed, starts its library host again if
    // that has ended, and records what it found for /readyz. Returns why the worker cannot
    // serve, empty when it can.
    QString tendWorker();
    // The worker's library, or nothing with the 503 in `refusal` when it does not load.
    selection::SelectionLibrary* libraryOf(Worker& w, Answer& refusal);

    CatalogueSource m_source;
    Metrics& m_metrics;
    std::chrono::milliseconds m_requestTime;
    // The selection library is not assumed to be thread-safe: the same file loaded by several
    // threads is one copy in the process, so its calls are taken in turn.
    std::timed_mutex m_library;
    // The charts keep their system curve, and the analog cascade its catalogue table, in state
    // of the whole run; each request starts from the state of a fresh run, as vdy-cli does,
    // one at a time.
    std::mutex m_runState;
    // What each worker thread last found of itself: its library host (0: none of its own to
    // watch) or why it cannot serve.
    struct WorkerState {
        qint64 hostPid = 0;
        QString error;
    };
    std::mutex m_statesMutex;
    std::map<std::thread::id, WorkerState> m_states;
    // Last: their threads answer from the members above, so they go first.
    WorkerPool m_pool;
    WorkerPool m_drawPool;
};

} // namespace server
