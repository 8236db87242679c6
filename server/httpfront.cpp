#include "server/httpfront.h"

#include "base/error.h"
#include "server/accesslog.h"
#include "server/metrics.h"
#include "server/service.h"

#include <httplib.h>

#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace server {

namespace {

// Set on the thread that answers connections beyond the bound: everything it reads is
// answered 503 at once, so the workers never see it.
thread_local bool t_refusing = false;

// A thread for each connection, up to the bound, and one more thread for connections beyond
// it. A connection's thread only reads, waits for the service's workers and writes, so a
// keep-alive client that stays connected holds no worker between its requests. A connection
// counts from being accepted until its socket is closed.
class ConnectionQueue : public httplib::TaskQueue {
public:
    ConnectionQueue(int maxConnections, Metrics& metrics)
        : m_refuser(1), m_max(maxConnections), m_metrics(metrics) {}

    void enqueue(std::function<void()> fn) override {
        {
            const std::lock_guard lock(m_mutex);
            if (m_open < m_max) {
                ++m_open;
                try {
                    std::thread([this, fn = std::move(fn)] {
                        fn();
                        // Under the lock, so that shutdown() cannot return before the last
                        // thread is done with this object.
                        const std::lock_guard done(m_mutex);
                        if (--m_open == 0)
                            m_closed.notify_all();
                    }).detach();
                    return;
                } catch (const std::system_error&) {
                    // No thread to be had: refused like a connection over the bound.
                    --m_open;
                }
            }
        }
        m_metrics.recordRefusedConnection();
        m_refuser.enqueue([fn = std::move(fn)] {
            t_refusing = true;
            fn();
            t_refusing = false;
        });
    }

    void shutdown() override {
        std::unique_lock lock(m_mutex);
        m_closed.wait(lock, [this] { return m_open == 0; });
        lock.unlock();
        m_refuser.shutdown();
    }

private:
    httplib::ThreadPool m_refuser;
    std::mutex m_mutex;
    std::condition_variable m_closed;
    int m_open = 0;
    int m_max;
    Metrics& m_metrics;
};

void setDuration(int ms, const std::function<void(time_t, time_t)>& set) {
    set(ms / 1000, time_t(ms % 1000) * 1000);
}

} // namespace

struct HttpFront::Impl {
    Service& service;
    Metrics& metrics;
    AccessLog& log;
    Limits limits;
    httplib::Server http;

    void reply(const httplib::Request& req, httplib::Response& res, const Answer& a, double seconds,
               const QString& flow = {}, const QString& pressure = {}) {
        res.status = a.status;
        for (const auto& [name, value] : a.headers)
            res.set_header(name.toStdString(), value.toStdString());
        res.set_content(a.body.toStdString(), a.contentType.toStdString());
        metrics.recordRequest(a.endpoint, a.status, seconds);
        AccessEntry e;
        e.method = QByteArray::fromStdString(req.method);
        e.path = QByteArray::fromStdString(req.path);
        e.status = a.status;
        e.seconds = seconds;
        e.flow = flow;
        e.pressure = pressure;
        log.write(e);
    }

    httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res) {
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        if (t_refusing) {
            Answer a = errorAnswer(503, "busy", QStringLiteral("too many connections; try again"));
            a.headers.push_back({"Connection", "close"});
            a.headers.push_back({"Retry-After", "1"});
            reply(req, res, a, elapsed());
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library bounds each header line but not their number.
        if (req.headers.size() > limits.maxHeaders) {
            Answer a =
                errorAnswer(431, "too_many_headers",
                            QStringLiteral("more than %1 header lines").arg(limits.maxHeaders));
            a.headers.push_back({"Connection", "close"});
            reply(req, res, a, elapsed());
            return httplib::Server::HandlerResponse::Handled;
        }
        const size_t question = req.target.find('?');
        const size_t queryBytes =
            question == std::string::npos ? 0 : req.target.size() - question - 1;
        if (queryBytes > limits.maxQueryBytes) {
            reply(
                req, res,
                errorAnswer(
                    414, "uri_too_long",
                    QStringLiteral("the query is longer than %1 bytes").arg(limits.maxQueryBytes)),
                elapsed());
            return httplib::Server::HandlerResponse::Handled;
        }
        // Refused before the body is read: the connection is closed rather than read on.
        if (!req.body.empty() || req.has_header("Transfer-Encoding") ||
            QByteArray::fromStdString(req.get_header_value("Content-Length"))
                    .trimmed()
                    .toLongLong() != 0) {
            Answer a = errorAnswer(413, "too_large", QStringLiteral("no endpoint takes a body"));
            a.headers.push_back({"Connection", "close"});
            reply(req, res, a, elapsed());
            return httplib::Server::HandlerResponse::Handled;
        }
        Request r;
        r.method = QByteArray::fromStdString(req.method);
        r.path = QByteArray::fromStdString(req.path);
        QString flow, pressure;
        for (const auto& [name, value] : req.params) {
            const QString n = QString::fromStdString(name);
            const QString v = QString::fromStdString(value);
            if (n == QLatin1String("flow"))
                flow = v;
            else if (n == QLatin1String("pressure"))
                pressure = v;
            r.params.emplace_back(n, v);
        }
        Answer a;
        try {
            a = service.answer(r);
        } catch (const std::exception& e) {
            a = errorAnswer(500, "internal", service.withoutPaths(vdy::messageOf(e)));
        }
        reply(req, res, a, elapsed(), flow, pressure);
        return httplib::Server::HandlerResponse::Handled;
    }

    // Requests the library refuses before they reach us (a request line or header too long,
    // a body too large, a request it cannot read) get the same JSON form.
    httplib::Server::HandlerResponse refused(const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        QByteArray code = "bad_request";
        QString message = QStringLiteral("the request cannot be read");
        switch (res.status) {
        case 413:
            code = "too_large";
            message =
                QStringLiteral("the request body is larger than %1 bytes").arg(limits.maxBodyBytes);
            break;
        case 414:
            code = "uri_too_long";
            message = QStringLiteral("the request line is too long");
            break;
        case 404:
            code = "not_found";
            message = QStringLiteral("no such endpoint");
            break;
        case 405:
            code = "method_not_allowed";
            message = QStringLiteral("method not allowed");
            break;
        default:
            break;
        }
        Answer a = errorAnswer(res.status, code, message);
        a.endpoint = "refused";
        reply(req, res, a, 0);
        return httplib::Server::HandlerResponse::Handled;
    }
};

HttpFront::HttpFront(Service& service, Metrics& metrics, AccessLog& log, const Limits& limits)
    : m(new Impl{service, metrics, log, limits, {}}) {
    httplib::Server& h = m->http;
    h.new_task_queue = [this] { return new ConnectionQueue(m->limits.maxConnections, m->metrics); };
    setDuration(limits.readTimeoutMs, [&](time_t s, time_t us) { h.set_read_timeout(s, us); });
    setDuration(limits.writeTimeoutMs, [&](time_t s, time_t us) { h.set_write_timeout(s, us); });
    // Small answers go out at once instead of waiting for the client's delayed ACK (40 ms).
    h.set_tcp_nodelay(true);
    h.set_keep_alive_max_count(size_t(limits.keepAliveRequests));
    h.set_keep_alive_timeout(2);
    h.set_payload_max_length(limits.maxBodyBytes);
    h.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return m->route(req, res); });
    h.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
            return m->refused(req, res);
        }));
    h.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, const std::exception_ptr&) {
            res.body.clear();
            res.status = 500;
            Answer a = errorAnswer(500, "internal", QStringLiteral("internal error"));
            m->reply(req, res, a, 0);
        });
}

HttpFront::~HttpFront() = default;

int HttpFront::bind(const QString& host, int port) {
    const std::string h = host.toStdString();
    const int bound =
        port == 0 ? m->http.bind_to_any_port(h) : (m->http.bind_to_port(h, port) ? port : -1);
    if (bound <= 0)
        throw vdy::Error(QStringLiteral("cannot listen on %1:%2").arg(host).arg(port));
    return bound;
}

void HttpFront::run() {
    m->http.listen_after_bind();
}

void HttpFront::stop() {
    m->http.stop();
}

} // namespace server
