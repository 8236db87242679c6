#pragma once
// The service's connections on one thread that never waits on a client: it accepts, reads each
// request head as its bytes arrive, keeps idle keep-alive connections, and hands a connection
// to a thread only once a whole request head is in. A client that sends slowly or not at all
// costs a socket and a buffer, never a thread, so it cannot hold up anyone else; the threads
// (at most maxBusy) only answer.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace server {

// A connection as a handler gets it: `in` starts with a whole request head, and may hold more
// requests behind it (pipelined) or the beginning of one.
struct Connection {
    int fd = -1;
    QByteArray in;           // read, not yet answered
    bool peerClosed = false; // the client has sent its last byte (half-closed or gone)
    int answered = 0;        // requests answered on it so far
};

// The length of the request head at the start of `bytes` (up to and including its empty line),
// or -1 while it is not all there. The framing of cpp-httplib's reader: the request line up to
// its LF, then header lines up to a line that is only CRLF.
qsizetype headLength(const QByteArray& bytes);

class ConnectionLoop {
public:
    struct Settings {
        int maxBusy = 256;         // requests answered at once; more are refused at once
        int maxIdle = 1024;        // connections without a request being answered
        int headTimeoutMs = 5000;  // from a head's first byte to its end; also a new
                                   // connection's wait for that first byte
        int keepAliveMs = 2000;    // between requests of one connection
        qsizetype maxHead = 32768; // bytes of one request head
        int lingerMs = 2000;       // reading what a refused client still sends, before closing
    };
    // What happens to a connection once its handler is done with it.
    enum class After {
        Keep,   // wait for its next request
        Close,  // close it now
        Linger, // stop sending, read what the client still sends, then close (a body left
                // unread: closing at once would reset the connection under the answer)
    };
    // The answers the loop itself writes before it lets a connection go.
    enum class Refusal {
        Busy,         // a whole head, but maxBusy requests are being answered
        SlowHead,     // the head did not come in time
        HeadTooLarge, // more than maxHead bytes without the end of the head
    };
    // Answers the whole heads at the start of c.in on a handler thread, taking them out of
    // c.in. May write to c.fd (blocking with its own time limits) but must not close it.
    using Serve = std::function<After(Connection& c)>;
    // The bytes written (without waiting, as far as the socket takes them) to a connection
    // refused for `why`; `in` is what it sent. Called on the loop's thread.
    using Refuse = std::function<QByteArray(Refusal why, const QByteArray& in)>;
    // A connection closed to keep the number of idle ones (or of open files) in bounds.
    using Evicted = std::function<void()>;

    ConnectionLoop(const Settings& settings, Serve serve, Refuse refuse, Evicted evicted);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Binds to host:port (port 0: any free one), exclusively, and listens with a backlog of
    // maxBusy + maxIdle (the system caps it at its own maximum). Returns the port. Throws
    // vdy::Error naming the address and the reason.
    int bind(const QString& host, int port);
    // Serves on the calling thread until stop(); returns once the requests being answered
    // are answered and every connection is closed.
    void run();
    // Stops taking connections and requests; safe from any thread.
    void stop();
    // stop() was called: a handler says "Connection: close" in its answer.
    bool stopping() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace server
