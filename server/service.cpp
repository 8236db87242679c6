/*
 * Maps each HTTP request to an answer. Light routes run on the caller's thread; the others become
 * jobs on one of two pools: the selection pool, or a one-thread drawing pool at lower priority for
 * charts, datasheets and analogs. The request's deadline bounds each job. A job uses its thread's
 * Worker for the catalogue and the selection library, and calls the library through LockedSource,
 * which takes the shared library lock unless the library is isolated and records each call in
 * Metrics. Chart, datasheet and analog drawing holds m_runState, since their curve and catalog
 * state is shared. Failures become JSON error bodies with paths and the password masked, and each
 * thread's worker state feeds /readyz.
 */
#include "server/service.h"

#include "analog/analoglookup.h"
#include "analog/analogreport.h"
#include "base/error.h"
#include "base/quoting.h"
#include "charts/chartview.h"
#include "charts/datasheet.h"
#include "db/series.h"
#include "selection/calculation.h"
#include "selection/explanation.h"
#include "selection/resultview.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QUrl>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <variant>

namespace server {

namespace {

using Params = std::vector<std::pair<QString, QString>>;

// The deviation the main window starts with: the sheet's note for a row of the first pass.
constexpr int kDefaultDeviation = 10;
// The drawing worker's nice value.
constexpr int kDrawingNice = 10;

// Only the body is set; the status, content type and headers stay as Answer's defaults.
Answer json(QByteArray body) {
    Answer a;
    a.body = std::move(body);
    return a;
}

// The parameters a request gave, each once and each one the endpoint takes.
class ParamReader {
public:
    // Construction stops at the first unknown or repeated name and stores the refusal, so a caller
    // must check error() before reading any value.
    ParamReader(const Params& given, const QStringList& allowed) {
        for (const auto& [name, value] : given) {
            if (!allowed.contains(name)) {
                m_error =
                    errorAnswer(400, "bad_parameter",
                                QStringLiteral("unknown parameter '%1'; this endpoint takes %2")
                                    .arg(vdy::shortForMessage(name),
                                         allowed.isEmpty() ? QStringLiteral("none")
                                                           : allowed.join(QStringLiteral(", "))));
                return;
            }
            // "?series=1&series=2" is refused as given twice rather than letting the last value
            // win.
            if (m_values.contains(name)) {
                m_error = errorAnswer(400, "bad_parameter",
                                      QStringLiteral("parameter '%1' is given twice").arg(name));
                return;
            }
            // Values are stored raw; trimming is done only where a number is read.
            m_values.insert(name, value);
        }
    }

    const std::optional<Answer>& error() const { return m_error; }

    bool has(const QString& name) const { return m_values.contains(name); }
    QString value(const QString& name) const { return m_values.value(name); }

    // The first of `names` that is missing, as an answer.
    std::optional<Answer> require(const QStringList& names) const {
        // The order of names decides which one is reported: with none given, require({"series",
        // "flow", "pressure"}) names series.
        for (const QString& n : names)
            if (!has(n))
                return errorAnswer(400, "missing_parameter",
                                   QStringLiteral("parameter '%1' is required").arg(n));
        return std::nullopt;
    }

    static Answer refuse(const QString& name, const QString& what, const QString& value) {
        return errorAnswer(
            400, "bad_parameter",
            QStringLiteral("%1 takes %2, not '%3'").arg(name, what, vdy::shortForMessage(value)));
    }

    // A whole number in [low, high] into `out`; absent leaves `out` as it is.
    std::optional<Answer> whole(const QString& name, int low, int high, const QString& what,
                                int& out) const {
        // An absent parameter is not an error here, so a default set by the caller in out
        // survives. Surrounding spaces are trimmed, so " 5 " is read as 5, but the refusal quotes
        // the value as given.
        if (!has(name))
            return std::nullopt;
        bool ok = false;
        const int n = value(name).trimmed().toInt(&ok);
        if (!ok || n < low || n > high)
            return refuse(name, what, value(name));
        out = n;
        return std::nullopt;
    }

private:
    QHash<QString, QString> m_values;
    std::optional<Answer> m_error;
};

// A series is any whole number that db::seriesAt recognises; the refusal lists the valid ones from
// db::seriesHelp.
std::optional<Answer> readSeries(const ParamReader& q, const QString& text, int& out) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || !db::seriesAt(n))
        return ParamReader::refuse(QStringLiteral("series"),
                                   QStringLiteral("one of ") + db::seriesHelp(), text);
    Q_UNUSED(q);
    out = n;
    return std::nullopt;
}

// How an endpoint takes the duty point: as given (selections), or rounded to whole m³/h and Pa
// (charts and sheets, which place the point in pixels, as vdy-cli does).
enum class DutyRounding { AsGiven, Whole };

// The main window's rules and Russian words for the duty point, and the bounds of vdy-cli.
// A flow or pressure of 0 is refused too: the program asks the library and shows its "no fan"
// code, but a client is better told that the value is wrong than that no fan meets it. A flow
// that rounds to 0 is 0 for the endpoints that round.
std::optional<Answer> dutyPointRefusal(const ParamReader& q, DutyRounding rounding) {
    // The shared check looks at both flow and pressure first; only when it finds nothing wrong is
    // the flow's parsed number dereferenced below.
    const QString flow = q.value(QStringLiteral("flow"));
    if (const auto why =
            selection::boundedDutyPointError(flow, q.value(QStringLiteral("pressure"))))
        return errorAnswer(400, "bad_duty_point", *why);
    const double value = *selection::readDutyNumber(flow);
    // Rounding endpoints refuse a flow that rounds to zero: 0.4 becomes 0 and is refused, while
    // 0.5 becomes 1 and is accepted.
    if (rounding == DutyRounding::Whole && qRound64(value) == 0)
        return errorAnswer(400, "bad_duty_point",
                           selection::flowFieldName() +
                               QStringLiteral(": число, округлённое до целого, должно быть "
                                              "больше нуля"));
    return std::nullopt;
}

// As vdy-cli hands the numbers to the calculation: the shortest form of the value read.
QString dutyText(const QString& given) {
    // Fifteen significant digits give the shortest usual form, so a flow given as "1500.50"
    // reaches the calculation as "1500.5".
    return QString::number(*selection::readDutyNumber(given), 'g', 15);
}

// Doubles are written with std::to_chars, the shortest text that reads back to the same value; NaN
// and infinities become null because JSON has no literal for them.
QByteArray jsonNumberOrText(const QVariant& v) {
    if (v.isNull())
        return "null";
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return "null";
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        return QByteArray(buf, int(r.ptr - buf));
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QByteArray::number(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? "true" : "false";
    default:
        return vdy::jsonString(v.toString());
    }
}

// Drawing takes what the selections leave of the processors: a thread of the drawing pool
// runs at a lower priority (on Linux a thread's nice value is its own).
void lowerPriority() {
    // The flag is per thread, so each drawing thread lowers itself once; if setpriority fails the
    // flag stays false and the next call tries again.
    thread_local bool lowered = false;
    if (!lowered)
        lowered = setpriority(PRIO_PROCESS, id_t(gettid()), kDrawingNice) == 0;
}

// The selection library through the service's lock, counted in the metrics. Waiting for the
// lock ends at the request's deadline. A library in a worker's own host process shares nothing
// with the other workers and takes no lock.
class LockedSource : public selection::CandidateSource {
public:
    LockedSource(selection::SelectionLibrary& lib, std::timed_mutex& mutex,
                 std::chrono::steady_clock::time_point deadline, Metrics& metrics)
        : m_lib(lib), m_mutex(mutex), m_deadline(deadline), m_metrics(metrics) {}

    // An isolated library takes no lock. Otherwise the lock is awaited only until the request's
    // deadline; on timeout the flag is set before throwing, so libraryTrouble answers 503 whatever
    // the calculation does with the exception.
    selection::SelectResult Select(double flowRate, double pressure, int criterion) override {
        std::unique_lock lock(m_mutex, std::defer_lock);
        if (!m_lib.isolated() && !lock.try_lock_until(m_deadline)) {
            m_timedOut = true;
            throw selection::SelectionError("the selection library is busy");
        }
        try {
            selection::SelectResult r = m_lib.Select(flowRate, pressure, criterion);
            m_metrics.recordLibraryCall(false);
            return r;
        } catch (const selection::LibraryFailed&) {
            m_failed = true;
            m_metrics.recordLibraryCall(true);
            throw;
        } catch (...) {
            m_metrics.recordLibraryCall(true);
            throw;
        }
    }

    bool timedOut() const { return m_timedOut; }
    // The call crashed or timed out in the host, which has ended.
    bool failed() const { return m_failed; }

private:
    selection::SelectionLibrary& m_lib;
    std::timed_mutex& m_mutex;
    std::chrono::steady_clock::time_point m_deadline;
    Metrics& m_metrics;
    bool m_timedOut = false;
    bool m_failed = false;
};

// Status 500, telling the client that the library is started again for the next request.
Answer libraryCrashed() {
    return errorAnswer(500, "library_crashed",
                       QStringLiteral("the selection library failed in this call; it is "
                                      "started again for the next request"));
}

Answer busy() {
    return errorAnswer(503, "busy",
                       QStringLiteral("the selection library did not become free in time; try "
                                      "again"));
}

// What a request gets when the library did not answer its call; nothing when it did.
std::optional<Answer> libraryTrouble(const LockedSource& source) {
    // A timeout is checked first: when the lock was never won, no call reached the library, so
    // "busy" is the accurate answer.
    if (source.timedOut())
        return busy();
    if (source.failed())
        return libraryCrashed();
    return std::nullopt;
}

} // namespace

// The body is {"error": message, "code": code}, with the message shortened to 300 through
// shortForMessage; every error the service makes has this shape.
Answer errorAnswer(int status, const QByteArray& code, const QString& message) {
    Answer a;
    a.status = status;
    a.body = "{\"error\":" + vdy::jsonString(vdy::shortForMessage(message, 300)) +
             ",\"code\":" + vdy::jsonString(QString::fromLatin1(code)) + "}\n";
    return a;
}

// run receives the service, the request and the deadline; light routes skip the pools and their
// queues entirely.
struct Service::Route {
    const char* path;
    std::function<Answer(Service&, const Request&, Clock::time_point)> run;
    // Answered by the connection's own thread: nothing of the catalogue is read.
    bool light = false;
};

// The selection pool's queue bound is the largest int, so it does not refuse for fullness; the
// drawing pool has one thread and a queue of drawQueue. Both pools get a callable that tends the
// thread's worker, and the drawing pool's lowers the priority first.
Service::Service(CatalogueSource source, Metrics& metrics, int requestTimeMs, int workers,
                 int drawQueue)
    : m_source(std::move(source)), m_metrics(metrics), m_requestTime(requestTimeMs),
      m_pool(workers, std::numeric_limits<int>::max(), [this] { tendWorker(); }),
      m_drawPool(1, drawQueue, [this] {
          lowerPriority();
          tendWorker();
      }) {}

// The static is built once, on first use; a missing resource leaves the document empty.
const QByteArray& Service::openApiDocument() {
    static const QByteArray document = [] {
        QFile f(QStringLiteral(":/server/openapi.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return document;
}

QString Service::withoutPaths(const QString& message) const {
    QString m = message;
    // The full file path comes before its folder, so "/srv/cat.mdb" in a message becomes "…" and
    // not "…/cat.mdb".
    const QString folders[] = {m_source.file, QFileInfo(m_source.file).absolutePath(),
                               m_source.programDir, QDir::homePath()};
    // Entries of one character or none are skipped, so an empty path or "/" never masks every
    // slash of a message.
    for (const QString& f : folders)
        if (f.size() > 1)
            m.replace(f, QStringLiteral("…"));
    if (!m_source.password.isEmpty())
        m.replace(m_source.password, QStringLiteral("…"));
    return m;
}

// A worker whose host has ended reloads the library; otherwise library() is called so a failure to
// open it is caught here. The outcome is recorded for this thread and its error text is returned,
// empty on success.
QString Service::tendWorker() {
    WorkerState state;
    try {
        Worker& w = Worker::current(m_source);
        if (w.hostEnded())
            w.reloadLibrary();
        else
            w.library();
        state.hostPid = w.hostPid();
    } catch (const std::exception& e) {
        state.error = withoutPaths(vdy::messageOf(e));
    }
    {
        // States are keyed by thread, so each pool thread overwrites only its own entry, and
        // ready() reads them all.
        const std::lock_guard lock(m_statesMutex);
        m_states[std::this_thread::get_id()] = state;
    }
    return state.error;
}

// The worker and drawing threads are each made to open their worker and library, and the first
// error is thrown as vdy::Error.
void Service::openWorkers() {
    const auto open = [this] {
        if (const QString why = tendWorker(); !why.isEmpty())
            throw vdy::Error(why);
    };
    m_pool.runOnEach(open);
    m_drawPool.runOnEach([&] {
        lowerPriority();
        open();
    });
}

Answer Service::answer(const Request& r) {
    // The deadline starts when the request is answered, so time spent queued for a worker counts
    // toward the limit.
    const Clock::time_point deadline = Clock::now() + m_requestTime;
    // The table is static and built once; the lambdas capture nothing and take the service as an
    // argument.
    static const Route routes[] = {
        {"/healthz",
         [](Service&, const Request&, Clock::time_point) { return json("{\"status\":\"ok\"}\n"); },
         true},
        {"/readyz", [](Service& s, const Request&, Clock::time_point) { return s.ready(); }, true},
        {"/metrics",
         [](Service& s, const Request&, Clock::time_point) {
             Answer a;
             a.contentType = "text/plain; version=0.0.4; charset=utf-8";
             a.body = s.m_metrics.text(s.m_pool.stuck());
             return a;
         },
         true},
        {"/v1/openapi.json",
         [](Service&, const Request&, Clock::time_point) { return json(openApiDocument()); }, true},
        {"/v1/series",
         [](Service& s, const Request& q, Clock::time_point) { return s.series(q.params); }},
        {"/v1/select",
         [](Service& s, const Request& q, Clock::time_point d) { return s.select(q.params, d); }},
        {"/v1/explain",
         [](Service& s, const Request& q, Clock::time_point d) { return s.explain(q.params, d); }},
        {"/v1/fans",
         [](Service& s, const Request& q, Clock::time_point) { return s.fans(q.params); }},
        {"/v1/analogs",
         [](Service& s, const Request& q, Clock::time_point) { return s.analogs(q.params); }},
    };
    const QString path = QString::fromUtf8(r.path);
    const Route* route = nullptr;
    QByteArray endpoint;
    QStringList fanKey;
    // Paths are matched exactly, byte for byte; a path with a trailing slash matches no route.
    for (const Route& candidate : routes)
        if (r.path == candidate.path)
            route = &candidate;
    if (route) {
        endpoint = route->path;
    } else if (path.startsWith(QLatin1String("/v1/fans/"))) {
        // The nine characters "/v1/fans/" are cut off and the rest split:
        // "/v1/fans/3/12/chart.png" gives ["3", "12", "chart.png"]. Other shapes, such as
        // "/v1/fans/3", set no endpoint and get 404.
        fanKey = path.mid(9).split(QLatin1Char('/'));
        if (fanKey.size() == 2)
            endpoint = "/v1/fans/{series}/{number}";
        else if (fanKey.size() == 3 && fanKey[2] == QLatin1String("chart.png"))
            endpoint = "/v1/fans/{series}/{number}/chart.png";
        else if (fanKey.size() == 3 && fanKey[2] == QLatin1String("datasheet.pdf"))
            endpoint = "/v1/fans/{series}/{number}/datasheet.pdf";
    }
    // A 404 is returned before the endpoint label is set, so unknown paths leave it empty.
    if (endpoint.isEmpty()) {
        Answer a = errorAnswer(404, "not_found", QStringLiteral("no such endpoint"));
        return a;
    }
    Answer a;
    // The method is checked only after the path, so POST to an unknown path gets 404 and POST to a
    // known one gets 405 with Allow.
    if (r.method != "GET" && r.method != "HEAD") {
        a = errorAnswer(405, "method_not_allowed",
                        QStringLiteral("%1 takes GET only").arg(QString::fromUtf8(endpoint)));
        a.headers.push_back({"Allow", "GET, HEAD"});
    } else if (route && route->light) {
        a = route->run(*this, r, deadline);
    } else {
        // Charts, datasheets and analogs go to the drawing pool; a single fan row goes to the
        // selection pool with the other catalogue routes.
        const bool drawing = fanKey.size() == 3 || r.path == "/v1/analogs";
        // The job keeps its own copy of the request: a request that gives up at its deadline
        // leaves the job behind.
        auto done =
            (drawing ? m_drawPool : m_pool)
                .run(
                    [this, route, fanKey, r, deadline] {
                        try {
                            // The worker is tended first, so a host that ended since the previous
                            // job is restarted before this request uses the library.
                            tendWorker();
                            if (route)
                                return route->run(*this, r, deadline);
                            if (fanKey.size() == 3 && fanKey[2] == QLatin1String("chart.png"))
                                return chart(fanKey[0], fanKey[1], r.params);
                            if (fanKey.size() == 3)
                                return datasheet(fanKey[0], fanKey[1], r.params, deadline);
                            // The plain fan endpoint takes no parameters; any parameter given is
                            // refused.
                            const ParamReader q(r.params, {});
                            return q.error() ? *q.error() : fan(fanKey[0], fanKey[1]);
                        } catch (const WorkerError& e) {
                            return errorAnswer(503, "unavailable", withoutPaths(vdy::messageOf(e)));
                        } catch (const std::exception& e) {
                            return errorAnswer(500, "internal", withoutPaths(vdy::messageOf(e)));
                        }
                    },
                    deadline);
        // The pool gives either the job's answer or a refusal. A full queue gets 503 with
        // Retry-After: 1, in words about drawings, as only the drawing pool has a small bound; any
        // other refusal is answered as a passed deadline.
        if (Answer* answered = std::get_if<Answer>(&done)) {
            a = std::move(*answered);
        } else if (std::get<WorkerPool::Refusal>(done) == WorkerPool::Refusal::Full) {
            a = errorAnswer(503, "busy",
                            QStringLiteral("too many drawings are waiting; try again"));
            a.headers.push_back({"Retry-After", "1"});
        } else {
            a = timedOut();
        }
    }
    // The label is the route template, such as "/v1/fans/{series}/{number}", so the metrics never
    // get a series per fan.
    a.endpoint = endpoint;
    return a;
}

// The limit is shown in seconds: 10000 ms reads as "within 10 s".
Answer Service::timedOut() const {
    return errorAnswer(503, "busy",
                       QStringLiteral("the request did not finish within %1 s; try again")
                           .arg(double(m_requestTime.count()) / 1000));
}

// Checks run in order: stuck workers, then any worker's recorded error, then hosts that have
// ended. The first one that applies decides the answer.
Answer Service::ready() {
    // A call into the library that never returned holds its worker until its host is killed
    // at the call's time limit (in this process, or under Wine, for the rest of the process).
    if (const int stuck = stuckWorkers())
        return errorAnswer(
            503, "unavailable",
            QStringLiteral("%1 worker(s) stuck in a call that did not return").arg(stuck));
    // Each worker's own word, and whether each host it last saw still runs: a host that ended
    // between requests is started again by its worker within a second.
    int ended = 0;
    {
        const std::lock_guard lock(m_statesMutex);
        for (const auto& [thread, state] : m_states) {
            // The first recorded worker error found is returned as it stands, already masked by
            // tendWorker.
            if (!state.error.isEmpty())
                return errorAnswer(503, "unavailable", state.error);
            // Entries with no host pid are not checked for a running host.
            if (state.hostPid != 0 && !Worker::hostRunning(state.hostPid))
                ++ended;
        }
    }
    if (ended)
        return errorAnswer(503, "unavailable",
                           QStringLiteral("the selection library's host of %1 worker(s) is not "
                                          "running; it is started again")
                               .arg(ended));
    return json("{\"status\":\"ready\"}\n");
}

// One Count(*) per series runs on the worker's helper query, which is closed and cleared before
// each use because other endpoints reuse the same query.
Answer Service::series(const Params& p) {
    const ParamReader q(p, {});
    if (q.error())
        return *q.error();
    Worker& w = Worker::current(m_source);
    db::Query* count = w.dm().aqHelpDY;
    QByteArray out = "[";
    for (const db::SeriesInfo& s : db::seriesList()) {
        // The table name is one of the fixed rows of the series list, never a request's text.
        count->close();
        count->clearSql();
        count->addLine(QStringLiteral("Select Count(*) AS n From ") + s.table);
        count->open();
        // The JSON array is built by hand; the comma is left out only for the series whose index
        // is 0.
        out += (s.index ? ",\n" : "\n") + QByteArray("{\"index\":") + QByteArray::number(s.index) +
               ",\"name\":" + vdy::jsonString(s.name) + ",\"table\":" + vdy::jsonString(s.table) +
               ",\"fans\":" + QByteArray::number(count->asInt(QStringLiteral("n"))) + "}";
        count->close();
    }
    return json(out + "\n]\n");
}

namespace {

// The duty point of a calculation request as select and explain take it, with the checks and
// words of both; explain also takes "near".
struct DutyRequest {
    selection::CalculationInputs calc;
    bool nearMisses = false;
};

// Checks run in this order: unknown or repeated names, required names, series, criterion,
// deviation, near, then the duty point, and the first failure is returned. A deviation of -1 marks
// it as absent.
std::variant<DutyRequest, Answer> readDutyRequest(const Params& p, bool withNear) {
    QStringList allowed{"series", "flow", "pressure", "criterion", "deviation"};
    if (withNear)
        allowed << QStringLiteral("near");
    const ParamReader q(p, allowed);
    if (q.error())
        return *q.error();
    if (auto e = q.require({"series", "flow", "pressure"}))
        return *e;
    int series = 0, criterion = 0, deviation = -1, near = 0;
    if (auto e = readSeries(q, q.value(QStringLiteral("series")), series))
        return *e;
    if (auto e = q.whole(QStringLiteral("criterion"), 0, 2,
                         QStringLiteral("0 (size), 1 (efficiency) or 2 (noise)"), criterion))
        return *e;
    if (auto e = q.whole(QStringLiteral("deviation"), 0, 30,
                         QStringLiteral("a whole percentage from 0 to 30"), deviation))
        return *e;
    if (withNear)
        if (auto e = q.whole(QStringLiteral("near"), 0, 1, QStringLiteral("0 or 1"), near))
            return *e;
    if (auto e = dutyPointRefusal(q, DutyRounding::AsGiven))
        return *e;

    DutyRequest r;
    r.calc.flowRate = dutyText(q.value(QStringLiteral("flow")));
    r.calc.pressure = dutyText(q.value(QStringLiteral("pressure")));
    // "deviation=15" sets the check and the text "15"; without it the check is off and the text is
    // empty.
    r.calc.reservChecked = deviation >= 0;
    r.calc.reserv = deviation >= 0 ? QString::number(deviation) : QString();
    r.calc.series = series;
    r.calc.criterion = criterion;
    r.nearMisses = near == 1;
    return r;
}

} // namespace

// The library's exception becomes a 503 in refusal, and the null result tells the caller to return
// it.
selection::SelectionLibrary* Service::libraryOf(Worker& w, Answer& refusal) {
    try {
        return &w.library();
    } catch (const std::exception& e) {
        refusal = errorAnswer(503, "unavailable", withoutPaths(vdy::messageOf(e)));
        return nullptr;
    }
}

// Select runs the calculation through LockedSource and answers with the worker's result rows.
Answer Service::select(const Params& p, Clock::time_point deadline) {
    auto read = readDutyRequest(p, false);
    if (Answer* refused = std::get_if<Answer>(&read))
        return *refused;
    const selection::CalculationInputs& in = std::get<DutyRequest>(read).calc;
    Worker& w = Worker::current(m_source);
    Answer refusal;
    selection::SelectionLibrary* lib = libraryOf(w, refusal);
    if (!lib)
        return refusal;
    LockedSource source(*lib, m_library, deadline, m_metrics);
    selection::Calculation calc(w.dm());
    const selection::CalculationOutcome out = calc.run(in, source);
    // Library trouble is checked before the outcome's error, so a busy or crashed library gives
    // 503 or 500 rather than calculation_failed.
    if (auto trouble = libraryTrouble(source))
        return *trouble;
    if (out.error)
        return errorAnswer(500, "calculation_failed", withoutPaths(*out.error));
    // The rows come from the worker's aqVariant query, which the calculation has just filled; the
    // library's status text, when present, goes into a header, percent-encoded so that non-ASCII
    // text fits.
    Answer a = json(selection::resultRowsText(*w.dm().aqVariant, true));
    // The status bar's text (the library's own error code): the rows stay as they are, as
    // vdy-cli prints them, and the text travels beside them.
    if (out.statusText)
        a.headers.push_back({"Vdy-Library-Status", QUrl::toPercentEncoding(*out.statusText)});
    return a;
}

// Same flow as select, with near read into nearMisses and the result given as indented JSON.
Answer Service::explain(const Params& p, Clock::time_point deadline) {
    auto read = readDutyRequest(p, true);
    if (Answer* refused = std::get_if<Answer>(&read))
        return *refused;
    selection::ExplanationInputs in;
    in.calc = std::get<DutyRequest>(read).calc;
    in.nearMisses = std::get<DutyRequest>(read).nearMisses;
    Worker& w = Worker::current(m_source);
    Answer refusal;
    selection::SelectionLibrary* lib = libraryOf(w, refusal);
    if (!lib)
        return refusal;
    LockedSource source(*lib, m_library, deadline, m_metrics);
    const selection::Explanation e = selection::Explainer(w.dm()).run(in, source);
    if (auto trouble = libraryTrouble(source))
        return *trouble;
    if (e.error)
        return errorAnswer(500, "calculation_failed", withoutPaths(*e.error));
    return json(QJsonDocument(selection::explanationJson(e)).toJson(QJsonDocument::Indented));
}

namespace {

// The catalogue rows of a series: every column of its table but the pictures, in the order of
// their №; one row when `number` is given.
QByteArray fanRows(db::TDM& dm, const db::SeriesInfo& s, std::optional<int> number) {
    // Picture columns are left out and the others are quoted by name. The result is the rows
    // without brackets, each starting with "\n{", or empty when nothing matches.
    const db::TableSchema& schema = db::seriesSchema(s.index);
    QStringList columns;
    for (const db::FieldSchema& f : schema.fields)
        if (f.kind != db::FieldKind::Blob)
            columns << QLatin1Char('"') + f.name + QLatin1Char('"');
    db::Query* q = dm.aqHelpDY;
    q->close();
    q->clearSql();
    // Names from the program's own schema; the number is bound.
    q->addLine(QStringLiteral("Select ") + columns.join(QLatin1Char(',')) +
               QStringLiteral(" From ") + s.table);
    if (number)
        q->addLine(QStringLiteral("Where № = :n"));
    q->addLine(QStringLiteral("Order by №"));
    if (number)
        q->bind(QStringLiteral(":n"), *number);
    q->open();
    QByteArray out;
    const QStringList names = q->fieldNames();
    // Values are written by jsonNumberOrText, so numbers stay numbers and other values become
    // strings.
    for (int row = 0; row < q->recordCount(); ++row) {
        out += row ? ",\n{" : "\n{";
        for (int c = 0; c < names.size(); ++c)
            out += (c ? "," : "") + vdy::jsonString(names[c]) + ':' +
                   jsonNumberOrText(q->valueAt(row, c));
        out += '}';
    }
    q->close();
    return out;
}

} // namespace

// Only series is taken, and it is required; all the series' rows are wrapped into one JSON array.
Answer Service::fans(const Params& p) {
    const ParamReader q(p, {"series"});
    if (q.error())
        return *q.error();
    if (auto e = q.require({"series"}))
        return *e;
    int series = 0;
    if (auto e = readSeries(q, q.value(QStringLiteral("series")), series))
        return *e;
    Worker& w = Worker::current(m_source);
    return json('[' + fanRows(w.dm(), *db::seriesAt(series), std::nullopt) + "\n]\n");
}

namespace {

// The series and № of a fan's path, with its catalogue row; or the refusal.
struct FanKey {
    int series = 0;
    int number = 0;
    QByteArray row;
};

// An empty ParamReader is passed only because readSeries takes one. A number below 1 or not a
// whole number is refused before the catalogue is read, and a number with no row gives 404.
std::variant<FanKey, Answer> readFan(db::TDM& dm, const QString& seriesText,
                                     const QString& numberText) {
    const ParamReader q({}, {});
    FanKey k;
    if (auto e = readSeries(q, seriesText, k.series))
        return *e;
    bool ok = false;
    // Unlike the series, the number is not trimmed, so " 12" is refused.
    k.number = numberText.toInt(&ok);
    if (!ok || k.number < 1)
        return ParamReader::refuse(QStringLiteral("number"),
                                   QStringLiteral("a fan's number (a whole number from 1)"),
                                   numberText);
    const db::SeriesInfo& s = *db::seriesAt(k.series);
    k.row = fanRows(dm, s, k.number);
    if (k.row.isEmpty())
        return errorAnswer(404, "not_found",
                           QStringLiteral("no fan № %1 in series %2 (%3): not found")
                               .arg(k.number)
                               .arg(k.series)
                               .arg(s.table));
    return k;
}

} // namespace

Answer Service::fan(const QString& seriesText, const QString& numberText) {
    Worker& w = Worker::current(m_source);
    auto key = readFan(w.dm(), seriesText, numberText);
    if (Answer* refused = std::get_if<Answer>(&key))
        return *refused;
    // mid(1) drops the leading newline of fanRows, so the body begins with the object itself.
    return json(std::get<FanKey>(key).row.mid(1) + '\n');
}

// All parameters are checked before the catalogue is read; kind must be aero or power.
Answer Service::chart(const QString& seriesText, const QString& numberText, const Params& p) {
    const ParamReader q(p, {"kind", "flow", "pressure"});
    if (q.error())
        return *q.error();
    if (auto e = q.require({"kind", "flow", "pressure"}))
        return *e;
    const QString kind = q.value(QStringLiteral("kind"));
    if (kind != QLatin1String("aero") && kind != QLatin1String("power"))
        return ParamReader::refuse(QStringLiteral("kind"), QStringLiteral("aero or power"), kind);
    if (auto e = dutyPointRefusal(q, DutyRounding::Whole))
        return *e;
    // The fan is looked up only after the parameters pass, so a bad query is refused without a
    // catalogue read.
    Worker& w = Worker::current(m_source);
    auto key = readFan(w.dm(), seriesText, numberText);
    if (Answer* refused = std::get_if<Answer>(&key))
        return *refused;
    charts::FixedChartInputs in;
    in.series = std::get<FanKey>(key).series;
    in.number = QString::number(std::get<FanKey>(key).number);
    // Whole m³/h and Pa, as a chart places the point in pixels (vdy-cli does the same).
    in.flow =
        QString::number(qRound64(*selection::readDutyNumber(q.value(QStringLiteral("flow")))));
    in.pressure =
        QString::number(qRound64(*selection::readDutyNumber(q.value(QStringLiteral("pressure")))));
    QImage image;
    {
        // Resetting, painting and rendering happen under m_runState, because the curve parameters
        // belong to the whole run; PNG encoding happens after the lock is released.
        const std::lock_guard lock(m_runState);
        charts::resetCurveParams();
        if (kind == QLatin1String("aero")) {
            charts::AeroChart c;
            c.GrafPaint(w.dm(), in);
            image = charts::renderChart(
                c, {charts::AeroChart::kClientWidth, charts::AeroChart::kClientHeight},
                charts::aeroCurveParams());
        } else {
            charts::PowerChart c;
            c.GrafPaint(w.dm(), in);
            image = charts::renderChart(
                c, {charts::PowerChart::kClientWidth, charts::PowerChart::kClientHeight},
                charts::powerCurveParams());
        }
    }
    Answer a;
    a.contentType = "image/png";
    QBuffer buffer(&a.body);
    // The PNG is written straight into the answer's body through the buffer.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return errorAnswer(500, "internal", QStringLiteral("the chart could not be encoded"));
    return a;
}

// The datasheet needs the fan's row from a real calculation at the rounded duty point, so the
// library is called here even though only one fan is drawn.
Answer Service::datasheet(const QString& seriesText, const QString& numberText, const Params& p,
                          Clock::time_point deadline) {
    const ParamReader q(p, {"flow", "pressure", "deviation"});
    if (q.error())
        return *q.error();
    if (auto e = q.require({"flow", "pressure"}))
        return *e;
    int deviation = -1;
    if (auto e = q.whole(QStringLiteral("deviation"), 0, 30,
                         QStringLiteral("a whole percentage from 0 to 30"), deviation))
        return *e;
    if (auto e = dutyPointRefusal(q, DutyRounding::Whole))
        return *e;
    Worker& w = Worker::current(m_source);
    auto key = readFan(w.dm(), seriesText, numberText);
    if (Answer* refused = std::get_if<Answer>(&key))
        return *refused;
    const FanKey& fan = std::get<FanKey>(key);
    Answer refusal;
    selection::SelectionLibrary* lib = libraryOf(w, refusal);
    if (!lib)
        return refusal;

    // The row of the fan from the calculation at the duty point, as vdy-cli datasheet takes
    // it: whole m³/h and Pa; with a deviation, the row of the deviation pass.
    const QString number = QString::number(fan.number);
    // The flow and pressure are rounded as for charts: a flow of 1234.6 becomes "1235".
    selection::CalculationInputs in;
    in.flowRate =
        QString::number(qRound64(*selection::readDutyNumber(q.value(QStringLiteral("flow")))));
    in.pressure =
        QString::number(qRound64(*selection::readDutyNumber(q.value(QStringLiteral("pressure")))));
    in.reservChecked = deviation >= 0;
    // Without a deviation the check is off but the text is still the default 10, which also
    // becomes the sheet's deviationPercent.
    in.reserv = QString::number(deviation >= 0 ? deviation : kDefaultDeviation);
    in.series = fan.series;
    LockedSource source(*lib, m_library, deadline, m_metrics);
    const selection::CalculationOutcome out = selection::Calculation(w.dm()).run(in, source);
    if (auto trouble = libraryTrouble(source))
        return *trouble;
    if (out.error)
        return errorAnswer(500, "calculation_failed", withoutPaths(*out.error));
    std::optional<charts::ResultRow> row;
    // The first row with the fan's number and the right pass is taken; the deviation pass's rows
    // are the ones marked reserv.
    for (int r = 0; r < w.dm().aqVariant->recordCount() && !row; ++r) {
        const auto candidate = charts::resultRowAt(*w.dm().aqVariant, r);
        if (candidate && candidate->number == number && candidate->reserv == (deviation >= 0))
            row = candidate;
    }
    if (!row)
        return errorAnswer(404, "not_found",
                           QStringLiteral("fan № %1 of series %2 is not selected %3 at %4 m³/h "
                                          "and %5 Pa")
                               .arg(number)
                               .arg(fan.series)
                               .arg(deviation >= 0 ? QStringLiteral("by the deviation pass")
                                                   : QStringLiteral("by the first pass"),
                                    in.flowRate, in.pressure));
    charts::DatasheetInputs sheet;
    sheet.series = fan.series;
    sheet.flow = in.flowRate;
    sheet.pressure = in.pressure;
    sheet.row = *row;
    sheet.deviationPercent = in.reserv.toInt();
    // The company is read from the settings beside the program.
    sheet.company = charts::companyFromSettings(m_source.programDir);
    // The sheet prints only the file's name and date; the folder stays with the service.
    sheet.catalogueFile = m_source.file;
    sheet.programText = selection::mainCaption(selection::programVersionText());
    Answer a;
    a.contentType = "application/pdf";
    {
        // The sheet draws both charts, whose curve state is the whole run's.
        const std::lock_guard lock(m_runState);
        charts::resetCurveParams();
        // The sheet is both made and written to PDF under the lock, since the drawing of its
        // charts uses the shared curve state.
        const charts::Datasheet made = charts::makeDatasheet(w.dm(), sheet);
        QBuffer buffer(&a.body);
        if (!buffer.open(QIODevice::WriteOnly) || !charts::writeDatasheetPdf(made, &buffer))
            return errorAnswer(500, "internal", QStringLiteral("the sheet could not be written"));
    }
    return a;
}

// name is optional; without it the report is built with no name. The lookup runs under m_runState
// for the whole report.
Answer Service::analogs(const Params& p) {
    const ParamReader q(p, {"name"});
    if (q.error())
        return *q.error();
    const std::optional<QString> name = q.has(QStringLiteral("name"))
                                            ? std::optional(q.value(QStringLiteral("name")))
                                            : std::nullopt;
    Worker& w = Worker::current(m_source);
    const std::lock_guard lock(m_runState);
    // The catalog table is cleared and the lookup built anew on every request, before FormCreate
    // fills it.
    analog::CatalogTable().clear();
    analog::AnalogLookup lookup(w.dm());
    lookup.FormCreate();
    try {
        // Only AnalogError becomes 404; any other exception reaches the job's handler in answer()
        // and becomes a 500.
        return json(analog::analogReport(lookup, name, true));
    } catch (const analog::AnalogError& e) {
        // The only refusal of a name: no competitor fan, firm or type of it.
        return errorAnswer(404, "not_found", vdy::messageOf(e));
    }
}

} // namespace server
