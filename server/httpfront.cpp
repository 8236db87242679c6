#include "server/httpfront.h"

#include "base/error.h"
#include "server/accesslog.h"
#include "server/byterange.h"
#include "server/connections.h"
#include "server/metrics.h"
#include "server/service.h"

#include <httplib.h>

#include <QUrl>
#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

// cpp-httplib's request parser and answer writer, used on bytes we hand it: the connections,
// their reading and their limits are ours (connections.h), so the library never waits on a
// socket.
class Parser : public httplib::Server {
public:
    using httplib::Server::process_request;
};

// One request head in, the bytes of its answer out.
class HeadStream : public httplib::Stream {
public:
    explicit HeadStream(const QByteArray& head) : m_head(head) {}

    bool is_readable() const override { return m_read < m_head.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const qsizetype n = std::min<qsizetype>(qsizetype(size), m_head.size() - m_read);
        std::copy_n(m_head.constData() + m_read, n, ptr);
        m_read += n;
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        m_out.append(ptr, qsizetype(size));
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = -1;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = -1;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    const QByteArray& out() const { return m_out; }

private:
    const QByteArray& m_head;
    qsizetype m_read = 0;
    QByteArray m_out;
};

// What one request and its answer carry between the library's handlers and the connection.
struct Exchange {
    QList<QByteArray> ranges; // the values of the Range headers taken out of the head
    bool ifRange = false;
    // The head's Content-Length values and whether it has a Transfer-Encoding, as sent: the
    // library drops a header line with an empty value and percent-decodes the others.
    QList<QByteArray> lengths;
    bool transferEncoding = false;
    bool lastOnConnection = false; // the connection closes after this answer
    bool close = false;            // the answer says "Connection: close"
    bool bodyFollows = false;      // the request announced a body, which is never read
    bool answered = false;         // reply() made the answer
    AccessEntry entry;
    QByteArray endpoint = "other";
};

// The exchange of the request the calling thread answers (a connection's requests are answered
// by one thread, one at a time).
thread_local Exchange* t_exchange = nullptr;

// The head without its Range and If-Range lines, which go to `x` with the lines that frame a
// body. The library would apply a Range to any answer, errors and JSON included, and parses it
// with a regular expression whose time grows with the header; the file answers apply it
// themselves.
QByteArray withoutRanges(const QByteArray& head, Exchange& x) {
    QByteArray out;
    out.reserve(head.size());
    const qsizetype requestLineEnd = head.indexOf('\n') + 1;
    out += head.left(requestLineEnd);
    for (qsizetype line = requestLineEnd; line < head.size();) {
        qsizetype end = head.indexOf('\n', line);
        end = end < 0 ? head.size() : end + 1;
        const QByteArray text = head.mid(line, end - line);
        const qsizetype colon = text.indexOf(':');
        const QByteArray name = colon > 0 ? text.left(colon).toLower() : QByteArray();
        const QByteArray value = text.mid(colon + 1).trimmed();
        if (name == "content-length")
            x.lengths << value;
        else if (name == "transfer-encoding")
            x.transferEncoding = true;
        if (name == "range")
            x.ranges << value;
        else if (name == "if-range")
            x.ifRange = true;
        else
            out += text;
        line = end;
    }
    return out;
}

// Method and path (decoded, without the query) of a request line, for the log.
AccessEntry entryOf(const QByteArray& head) {
    AccessEntry e;
    const QByteArray line = head.left(head.indexOf('\n')).trimmed();
    const QList<QByteArray> words = line.split(' ');
    e.method = words.value(0);
    QByteArray target = words.value(1);
    const qsizetype question = target.indexOf('?');
    if (question >= 0)
        target.truncate(question);
    e.path = QByteArray::fromPercentEncoding(target);
    return e;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// A whole answer as the connection loop writes it by itself, closing the connection.
QByteArray rawAnswer(const Answer& a) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonPhrase(a.status) +
                     "\r\nContent-Type: " + a.contentType +
                     "\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                     "\r\nConnection: close\r\n";
    for (const auto& [name, value] : a.headers)
        out += name + ": " + value + "\r\n";
    return out + "\r\n" + a.body;
}

// Writes all of `bytes`; false when the client goes or takes no byte for `timeoutMs`.
bool sendAll(int fd, const QByteArray& bytes, int timeoutMs) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool allDigits(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

struct HttpFront::Impl {
    Service& service;
    Metrics& metrics;
    AccessLog& log;
    Limits limits;
    Parser http;
    std::unique_ptr<ConnectionLoop> loop;

    // A file answered 200 to a GET with one satisfiable range becomes that part (206); a range
    // past its end, 416. Nothing else is ever cut.
    static void applyRange(const httplib::Request& req, Answer& a) {
        const bool file =
            a.status == 200 && (a.contentType == "application/pdf" || a.contentType == "image/png");
        if (!file) {
            // The library says "bytes" to a HEAD unless told otherwise.
            if (req.method == "HEAD")
                a.headers.push_back({"Accept-Ranges", "none"});
            return;
        }
        a.headers.push_back({"Accept-Ranges", "bytes"});
        const Exchange& x = *t_exchange;
        // If-Range names a version we cannot compare (no answer has a validator): the whole.
        if (x.ranges.size() != 1 || x.ifRange || req.method != "GET")
            return;
        const qint64 length = a.body.size();
        const RangeChoice r = chooseRange(x.ranges.front(), length);
        if (r.kind == RangeChoice::Kind::Unsatisfiable) {
            const QByteArray endpoint = a.endpoint;
            a = errorAnswer(416, "range_not_satisfiable",
                            QStringLiteral("the range asked for lies past the %1 bytes of the file")
                                .arg(length));
            a.endpoint = endpoint;
            a.headers.push_back({"Content-Range", "bytes */" + QByteArray::number(length)});
        } else if (r.kind == RangeChoice::Kind::Part) {
            a.status = 206;
            a.body = a.body.mid(r.first, r.last - r.first + 1);
            a.headers.push_back({"Content-Range", "bytes " + QByteArray::number(r.first) + '-' +
                                                      QByteArray::number(r.last) + '/' +
                                                      QByteArray::number(length)});
        }
    }

    void reply(const httplib::Request& req, httplib::Response& res, const Answer& given,
               double seconds, const QString& flow = {}, const QString& pressure = {}) {
        Answer a = given;
        applyRange(req, a);
        Exchange& x = *t_exchange;
        res.status = a.status;
        for (const auto& [name, value] : a.headers) {
            // The connection's own header is set once, after the library's (see finish()).
            if (name.compare("Connection", Qt::CaseInsensitive) == 0)
                x.close = x.close || value == "close";
            else
                res.set_header(name.toStdString(), value.toStdString());
        }
        res.set_content(a.body.toStdString(), a.contentType.toStdString());
        x.answered = true;
        x.endpoint = a.endpoint;
        x.entry.method = QByteArray::fromStdString(req.method);
        x.entry.path = QByteArray::fromStdString(req.path);
        x.entry.status = a.status;
        x.entry.seconds = seconds;
        x.entry.flow = flow;
        x.entry.pressure = pressure;
    }

    // Called by the library after it has set its connection headers: one "Connection: close"
    // when this answer ends the connection, for whichever reason.
    static void finish(const httplib::Request& req, httplib::Response& res) {
        Exchange& x = *t_exchange;
        const std::string connection = req.get_header_value("Connection");
        x.close = x.close || x.lastOnConnection || connection == "close" ||
                  (req.version == "HTTP/1.0" && connection != "Keep-Alive");
        if (x.close) {
            res.headers.erase("Keep-Alive");
            res.headers.erase("Connection");
            res.set_header("Connection", "close");
        }
    }

    httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res) {
        const auto start = Clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        Exchange& x = *t_exchange;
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
        // The length must be one plain decimal number: a value the library would read as 0
        // ("abc", "0x10") or two lengths that differ leave the body's end unknown, and the
        // bytes after the head could be taken for another request.
        std::optional<QByteArray> length;
        bool lengthValid = true;
        for (const QByteArray& v : x.lengths) {
            if (!allDigits(v) || (length && *length != v))
                lengthValid = false;
            length = v;
        }
        if (!lengthValid) {
            x.bodyFollows = true;
            Answer a = errorAnswer(400, "bad_request",
                                   QStringLiteral("Content-Length is not one decimal number"));
            a.headers.push_back({"Connection", "close"});
            reply(req, res, a, elapsed());
            return httplib::Server::HandlerResponse::Handled;
        }
        // Refused before the body is read: the connection is closed rather than read on.
        if (x.transferEncoding || (length && length->count('0') != length->size())) {
            x.bodyFollows = true;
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
    // a request it cannot read) get the same JSON form. What follows such a request cannot be
    // trusted to be the next one, so the connection closes.
    httplib::Server::HandlerResponse refused(const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        QByteArray code = "bad_request";
        QString message = QStringLiteral("the request cannot be read");
        switch (res.status) {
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
        a.headers.push_back({"Connection", "close"});
        reply(req, res, a, 0);
        return httplib::Server::HandlerResponse::Handled;
    }

    // The answer to one request head, made by the library through the handlers above.
    QByteArray answer(const QByteArray& head, Exchange& x) {
        const QByteArray request = withoutRanges(head, x);
        HeadStream stream(request);
        bool closed = false;
        t_exchange = &x;
        http.process_request(stream, x.lastOnConnection, closed, {});
        t_exchange = nullptr;
        x.close = x.close || closed;
        return stream.out();
    }

    void record(Exchange& x, bool sent) {
        x.entry.sent = sent;
        if (sent)
            metrics.recordRequest(x.endpoint, x.entry.status, x.entry.seconds);
        else
            metrics.recordUnanswered(x.endpoint);
        log.write(x.entry);
    }

    // Requests left in `rest` when their connection closes: each gets a log line that says it
    // was not answered.
    void dropped(const QByteArray& rest) {
        for (qsizetype at = 0, n = 0; (n = headLength(rest.mid(at))) >= 0; at += n) {
            Exchange x;
            x.entry = entryOf(rest.mid(at, n));
            record(x, false);
        }
    }

    ConnectionLoop::After serve(Connection& c) {
        for (;;) {
            const qsizetype n = headLength(c.in);
            if (n < 0)
                return ConnectionLoop::After::Keep;
            const QByteArray head = c.in.left(n);
            c.in.remove(0, n);
            Exchange x;
            x.lastOnConnection = c.answered + 1 >= limits.keepAliveRequests || loop->stopping() ||
                                 (c.peerClosed && headLength(c.in) < 0);
            x.entry = entryOf(head);
            const QByteArray bytes = answer(head, x);
            ++c.answered;
            const bool sent = sendAll(c.fd, bytes, limits.writeTimeoutMs);
            record(x, sent);
            if (!sent || x.close) {
                // Bytes behind a request with a body are that body, not requests.
                if (!x.bodyFollows)
                    dropped(c.in);
                c.in.clear();
                return sent ? ConnectionLoop::After::Linger : ConnectionLoop::After::Close;
            }
        }
    }

    // The answers the connection loop writes by itself.
    QByteArray refuse(ConnectionLoop::Refusal why, const QByteArray& in) {
        Answer a;
        switch (why) {
        case ConnectionLoop::Refusal::Busy:
            a = errorAnswer(503, "busy",
                            QStringLiteral("%1 requests are being answered; try again")
                                .arg(limits.maxConnections));
            a.headers.push_back({"Retry-After", "1"});
            metrics.recordRefusedConnection();
            break;
        case ConnectionLoop::Refusal::SlowHead:
            a = errorAnswer(408, "request_timeout",
                            QStringLiteral("the request head did not arrive within %1 s")
                                .arg(double(limits.readTimeoutMs) / 1000));
            metrics.recordDroppedConnection("slow_head");
            break;
        case ConnectionLoop::Refusal::HeadTooLarge:
            a = errorAnswer(431, "too_many_headers",
                            QStringLiteral("the request head is longer than %1 bytes")
                                .arg(limits.maxHeadBytes));
            break;
        }
        Exchange x;
        x.entry = entryOf(in);
        x.entry.status = a.status;
        record(x, true);
        // Requests sent behind the refused one go unanswered with it (unless what follows
        // it is its body).
        if (const qsizetype n = headLength(in); n > 0) {
            Exchange framing;
            withoutRanges(in.left(n), framing);
            if (framing.lengths.isEmpty() && !framing.transferEncoding)
                dropped(in.mid(n));
        }
        return rawAnswer(a);
    }
};

HttpFront::HttpFront(Service& service, Metrics& metrics, AccessLog& log, const Limits& limits)
    : m(new Impl{service, metrics, log, limits, {}, {}}) {
    Parser& h = m->http;
    // Only for the Keep-Alive header the library writes: the loop keeps the time itself.
    h.set_keep_alive_max_count(size_t(limits.keepAliveRequests));
    h.set_keep_alive_timeout(std::max(1, limits.keepAliveMs / 1000));
    h.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return m->route(req, res); });
    h.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
            return m->refused(req, res);
        }));
    h.set_post_routing_handler(&Impl::finish);
    h.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, const std::exception_ptr&) {
            res.body.clear();
            res.status = 500;
            Answer a = errorAnswer(500, "internal", QStringLiteral("internal error"));
            m->reply(req, res, a, 0);
        });
    ConnectionLoop::Settings s;
    s.maxBusy = limits.maxConnections;
    s.maxIdle = limits.maxIdleConnections;
    s.headTimeoutMs = limits.readTimeoutMs;
    s.keepAliveMs = limits.keepAliveMs;
    s.maxHead = qsizetype(limits.maxHeadBytes);
    m->loop = std::make_unique<ConnectionLoop>(
        s, [this](Connection& c) { return m->serve(c); },
        [this](ConnectionLoop::Refusal why, const QByteArray& in) { return m->refuse(why, in); },
        [this] { m->metrics.recordDroppedConnection("idle_limit"); });
}

HttpFront::~HttpFront() = default;

int HttpFront::bind(const QString& host, int port) {
    return m->loop->bind(host, port);
}

void HttpFront::run() {
    m->loop->run();
}

void HttpFront::stop() {
    m->loop->stop();
}

} // namespace server
