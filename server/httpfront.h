#pragma once
// The HTTP front of the service: connections and their limits (connections.h), cpp-httplib's
// parser and writer for each request, byte ranges of the file answers, the access log and the
// metrics of every answer. All the answers come from Service; this only carries them.
#include "server/options.h"

#include <QString>
#include <memory>

namespace httplib {
class Server;
}

namespace server {

class Service;
class Metrics;
class AccessLog;

class HttpFront {
public:
    HttpFront(Service& service, Metrics& metrics, AccessLog& log, const Limits& limits);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds to host:port (port 0: any free one), which no other program may share, and
    // returns the port. Throws vdy::Error naming the address and why.
    int bind(const QString& host, int port);
    // Serves until stop(); returns once the requests taken have been answered.
    void run();
    // Stops taking connections; safe from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace server
