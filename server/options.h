#pragma once
// The command line of vdy-server and the limits it sets.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <variant>

namespace server {

// What one request and one connection may take. A request beyond a bound is refused with the
// status that names it, never served in part.
struct Limits {
    size_t maxQueryBytes = 2048;   // the query string; no endpoint needs more than a few dozen
    size_t maxBodyBytes = 1024;    // no endpoint takes a body
    size_t maxHeaders = 64;        // header lines; browsers and proxies send a dozen or two
    size_t maxHeadBytes = 32768;   // the whole head, as nginx's default header buffers
    int readTimeoutMs = 5000;      // from a head's first byte to its end (and for the first byte)
    int writeTimeoutMs = 5000;     // a client that takes no byte of its answer for this long
    int requestTimeMs = 10000;     // waiting for a worker and the answer, at most
    int maxConnections = 256;      // requests answered at once; more are answered 503 at once
    int maxIdleConnections = 1024; // open without a request being answered; more close the
                                   // oldest of them
    int keepAliveMs = 2000;        // an idle connection between requests
    int keepAliveRequests = 100;   // then the connection is closed and opened anew
    int drawQueue = 16; // charts, sheets and analogs waiting to be drawn; more are answered 503
    int stopGraceMs = 10000; // in-flight requests on SIGTERM
};

struct ServerOptions {
    QString db;
    std::optional<QString> passwordFile;
    std::optional<QString> password; // shown by ps: accepted, the file preferred
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080;
    int workers = 0; // 0: one per processor, at least 2
    Limits limits;
    bool help = false;
    bool version = false;
};

// The options, or why the command line is refused.
std::variant<ServerOptions, QString> parseOptions(const QStringList& args);

// The password from --password-file (its first line), --password, or else [Database] Password
// of vdy.ini in programDir. Throws vdy::Error naming the file or setting that is missing.
QString readPassword(const ServerOptions& o, const QString& programDir);

// The workers to start for o.workers.
int workerCount(const ServerOptions& o);

// "vdy-server --help".
QString helpText();

} // namespace server
