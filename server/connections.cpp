/*
 * Serves connections from one epoll thread that accepts sockets, reads request heads and enforces
 * time limits. Worker threads call the serve callback on complete heads. Each connection is in one
 * of four states. Idle and Head connections sit on the waiting list with a deadline. Busy ones are
 * out of epoll and queued to a worker. Lingering ones have their write side shut while their input
 * drains. Workers return connections through the served queue and an eventfd wake-up, and the loop
 * then closes, lingers or parks them. The loop's map owns every connection object, and closed ones
 * are freed only after each round of events.
 */
#include "server/connections.h"

#include "base/error.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace server {

// Returns the length of the head up to and including the blank line, or -1 while it is incomplete.
// The request line is skipped first. Only a CR LF line ends the head; a bare LF line does not.
// E.g. "GET / HTTP/1.1\r\n\r\n" gives 18.
qsizetype headLength(const QByteArray& bytes) {
    const qsizetype requestLineEnd = bytes.indexOf('\n');
    if (requestLineEnd < 0)
        return -1;
    for (qsizetype line = requestLineEnd + 1; line < bytes.size();) {
        const qsizetype end = bytes.indexOf('\n', line);
        if (end < 0)
            return -1;
        if (end == line + 1 && bytes[line] == '\r')
            return end + 1;
        line = end + 1;
    }
    return -1;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long epoll waits at most, and so how late a time limit may be noticed.
constexpr int kTickMs = 100;
// Connections accepted in one go before the others' bytes are read.
constexpr int kAcceptBatch = 64;

} // namespace

struct ConnectionLoop::Impl {
    // Loop-side state of one connection. `place` is valid only while `listed` is true. Which list
    // it points into follows from `state`.
    struct Conn : Connection {
        enum class State { Idle, Head, Busy, Lingering };
        State state = State::Idle;
        Clock::time_point deadline;
        std::list<Conn*>::iterator place; // in `waiting` or `lingering`
        bool listed = false;
        // Mirrors whether the descriptor is registered with epoll, so poll() changes the
        // registration only when it differs.
        bool polled = false;
        // Set when closed, so events later in the same round skip it while the object still lives
        // in closedNow.
        bool closed = false;
        After after = After::Close;
    };

    Settings s;
    Serve serve;
    Refuse refuse;
    Evicted evicted;

    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    // Written by stop() from any thread. The loop reads it each turn and then sets `stopped`,
    // which only the loop thread touches.
    std::atomic<bool> stopRequested{false};
    bool stopped = false;
    bool acceptPaused = false;
    // Read by checkTimes only while accepting is paused, to re-enable the listener one tick after
    // pausing.
    Clock::time_point acceptResumes;

    // Everything below is the loop thread's, but for the hand-over queues under `mutex`.
    std::unordered_map<Conn*, std::unique_ptr<Conn>> all;
    // Closed in this round of events: freed after it, as a later event may still name one.
    std::vector<std::unique_ptr<Conn>> closedNow;
    // Idle connections and those still sending a head, oldest first: the first to close when
    // there are too many.
    std::list<Conn*> waiting;
    std::list<Conn*> lingering;

    std::mutex mutex;
    // Counts requests queued or being served. It is checked against maxBusy, and against the
    // thread count to decide whether to start a thread.
    int busy = 0; // requests being answered
    std::condition_variable work;
    std::deque<Conn*> toServe;
    std::deque<Conn*> served;
    std::vector<std::thread> threads;
    bool quit = false;

    // Tags of the two descriptors that are not connections.
    char listenTag = 0;
    // Only the addresses of these two tags matter: they give epoll tags that no Conn pointer can
    // equal.
    char wakeTag = 0;

    Impl(const Settings& settings, Serve sv, Refuse rf, Evicted ev)
        : s(settings), serve(std::move(sv)), refuse(std::move(rf)), evicted(std::move(ev)) {
        // The eventfd is registered at once, so workers and stop() can wake epoll_wait before any
        // socket is bound. Failure to create either descriptor throws.
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epollFd < 0 || wakeFd < 0)
            throw vdy::Error(QStringLiteral("cannot wait for connections: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &wakeTag;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &e);
    }

    ~Impl() {
        // Closes descriptors of connections still owned; after run() returns the map is already
        // empty.
        for (auto& [conn, owned] : all)
            ::close(conn->fd);
        if (listenFd >= 0)
            ::close(listenFd);
        ::close(wakeFd);
        ::close(epollFd);
    }

    void wake() const {
        const uint64_t one = 1;
        // Adds one to the eventfd counter; the result of the write is not checked.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void poll(Conn* c, bool on) {
        if (c->polled == on)
            return;
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.ptr = c;
        epoll_ctl(epollFd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, c->fd, &e);
        c->polled = on;
    }

    // The list is chosen from the state, so callers unlist before changing the state; park and
    // linger both do.
    void unlist(Conn* c) {
        if (!c->listed)
            return;
        (c->state == Conn::State::Lingering ? lingering : waiting).erase(c->place);
        c->listed = false;
    }

    // Order matters: the connection leaves its list and epoll before its descriptor closes.
    // Ownership moves to closedNow rather than the object being freed, as an event fetched in this
    // round may still hold the pointer.
    void close(Conn* c) {
        unlist(c);
        poll(c, false);
        ::close(c->fd);
        c->closed = true;
        const auto it = all.find(c);
        closedNow.push_back(std::move(it->second));
        all.erase(it);
    }

    void closeOldestWaiting() {
        // Needs a non-empty waiting list. Park appends at the back, so the front is the connection
        // parked longest ago.
        Conn* oldest = waiting.front();
        close(oldest);
        if (evicted)
            evicted();
    }

    // Idle, or part of a head in: waits in line with the other connections not being answered.
    void park(Conn* c, Conn::State state, Clock::time_point deadline) {
        // Parking again moves the connection to the back, so its age counts from its latest park.
        // Whenever waiting exceeds maxIdle, the oldest entries are closed until it fits.
        unlist(c);
        c->state = state;
        c->deadline = deadline;
        waiting.push_back(c);
        c->place = std::prev(waiting.end());
        c->listed = true;
        poll(c, true);
        while (int(waiting.size()) > s.maxIdle)
            closeOldestWaiting();
    }

    // Stops sending and reads what the client still sends for a while: a close with unread
    // bytes resets the connection, and the client may lose the answer it has not read yet.
    void linger(Conn* c) {
        unlist(c);
        ::shutdown(c->fd, SHUT_WR);
        // Input is dropped because what arrives from now on is only drained. The deadline ends
        // lingering in checkTimes, unless readable sees EOF or an error first.
        c->in.clear();
        c->state = Conn::State::Lingering;
        c->deadline = Clock::now() + std::chrono::milliseconds(s.lingerMs);
        lingering.push_back(c);
        c->place = std::prev(lingering.end());
        c->listed = true;
        poll(c, true);
    }

    void refuseAndClose(Conn* c, Refusal why) {
        // The refusal callback gets the bytes read so far, which may hold part of a head.
        const QByteArray answer = refuse(why, c->in);
        // As much as the socket takes now; the rest is not waited for.
        [[maybe_unused]] const ssize_t n =
            ::send(c->fd, answer.constData(), size_t(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        linger(c);
    }

    void dispatch(Conn* c) {
        // Removed from epoll first, so the loop does not read while a worker owns the connection.
        // It stays unlisted until takeServed. With maxBusy requests in flight, or when no thread
        // can be started, the client gets a Busy refusal instead.
        unlist(c);
        poll(c, false);
        c->state = Conn::State::Busy;
        {
            std::unique_lock lock(mutex);
            if (busy >= s.maxBusy) {
                lock.unlock();
                refuseAndClose(c, Refusal::Busy);
                return;
            }
            // A thread for every request being answered; they stay for the next ones.
            if (int(threads.size()) <= busy) {
                try {
                    threads.emplace_back([this] { handle(); });
                } catch (const std::system_error&) {
                    // No thread to be had: as if every one were busy.
                    lock.unlock();
                    refuseAndClose(c, Refusal::Busy);
                    return;
                }
            }
            toServe.push_back(c);
            ++busy;
        }
        work.notify_one();
    }

    // The worker loop. When quit is set it still serves whatever is in toServe before returning.
    // Any exception from serve counts as Close. Each finished connection is queued back and the
    // loop woken, so takeServed handles it.
    void handle() {
        for (;;) {
            Conn* c = nullptr;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [this] { return quit || !toServe.empty(); });
                // Empty here means quit with nothing left to serve.
                if (toServe.empty())
                    return;
                c = toServe.front();
                toServe.pop_front();
            }
            After after = After::Close;
            try {
                after = serve(*c);
            } catch (...) {
                after = After::Close;
            }
            {
                // Its place is free as soon as its answer is written.
                const std::lock_guard lock(mutex);
                c->after = after;
                served.push_back(c);
                --busy;
            }
            wake();
        }
    }

    // The queue is swapped out under the lock, so results are applied without holding it. Once
    // stopped, every returned connection is closed. Leftover input means the next request has
    // begun, so the connection waits under the head timeout rather than keep-alive.
    void takeServed() {
        std::deque<Conn*> back;
        {
            const std::lock_guard lock(mutex);
            back.swap(served);
        }
        const auto now = Clock::now();
        for (Conn* c : back) {
            // A client that has sent its last byte has nothing more to ask.
            if (stopped || c->after == After::Close || c->peerClosed)
                close(c);
            else if (c->after == After::Linger)
                linger(c);
            else if (c->in.isEmpty())
                park(c, Conn::State::Idle, now + std::chrono::milliseconds(s.keepAliveMs));
            else
                park(c, Conn::State::Head, now + std::chrono::milliseconds(s.headTimeoutMs));
        }
    }

    // Listener events are masked with EPOLL_CTL_MOD rather than the listener being removed.
    // acceptResumes is reset on each change.
    void pauseAccepting(bool paused) {
        if (listenFd < 0 || acceptPaused == paused)
            return;
        epoll_event e{};
        e.events = paused ? 0U : uint32_t(EPOLLIN);
        e.data.ptr = &listenTag;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &e);
        acceptPaused = paused;
        acceptResumes = Clock::now() + std::chrono::milliseconds(kTickMs);
    }

    // Takes at most kAcceptBatch connections per event, so existing connections still get read;
    // epoll is level-triggered and reports the listener again if more remain. EINTR and
    // ECONNABORTED retry, each using one try of the batch.
    void acceptSome() {
        for (int i = 0; i < kAcceptBatch; ++i) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the oldest idle connection makes room, or the
                    // waiting connections stay in the backlog for a moment.
                    if (!waiting.empty()) {
                        closeOldestWaiting();
                        continue;
                    }
                    // Without the pause, the level-triggered listener would be reported again at
                    // once with nothing it can accept.
                    pauseAccepting(true);
                }
                return;
            }
            // Nagle's delay is turned off so small answers leave at once.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto owned = std::make_unique<Conn>();
            Conn* c = owned.get();
            c->fd = fd;
            all.emplace(c, std::move(owned));
            // A new connection waits under the head timeout even while Idle; its first bytes park
            // it again as Head with a fresh deadline.
            park(c, Conn::State::Idle, Clock::now() + std::chrono::milliseconds(s.headTimeoutMs));
        }
    }

    void readable(Conn* c) {
        char buf[16384];
        // Lingering connections are only drained, with at most 16 reads of 16 KiB per round. They
        // close on EOF or on an error.
        if (c->state == Conn::State::Lingering) {
            // A bounded bite per round, so that a client that floods cannot keep the loop.
            for (int bites = 0; bites < 16; ++bites) {
                const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
                if (n > 0)
                    continue;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                close(c);
                return;
            }
            return;
        }
        const bool wasIdle = c->state == Conn::State::Idle;
        bool got = false;
        // Reads until maxHead, peer close or an empty socket. Each read is capped, so `in` never
        // exceeds maxHead.
        while (c->in.size() < s.maxHead && !c->peerClosed) {
            const ssize_t n = ::recv(
                c->fd, buf, size_t(std::min<qsizetype>(sizeof buf, s.maxHead - c->in.size())), 0);
            if (n > 0) {
                c->in.append(buf, qsizetype(n));
                got = true;
            } else if (n == 0) {
                c->peerClosed = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                close(c);
                return;
            }
        }
        // A complete head comes first, so a head that exactly fills maxHead, or arrives with the
        // peer's close, is still served.
        if (headLength(c->in) >= 0) {
            dispatch(c);
        } else if (c->in.size() >= s.maxHead) {
            refuseAndClose(c, Refusal::HeadTooLarge);
        } else if (c->peerClosed) {
            close(c);
        } else if (got && wasIdle) {
            // The head's time runs from its first byte.
            park(c, Conn::State::Head, Clock::now() + std::chrono::milliseconds(s.headTimeoutMs));
        }
    }

    void checkTimes() {
        const auto now = Clock::now();
        // Late connections are gathered first, because closing erases them from the list being
        // walked. A late head is refused and moves to lingering with a new deadline. A late idle
        // connection is closed without an answer.
        std::vector<Conn*> late;
        for (Conn* c : waiting)
            if (c->deadline <= now)
                late.push_back(c);
        for (Conn* c : late) {
            if (c->state == Conn::State::Head)
                refuseAndClose(c, Refusal::SlowHead);
            else
                close(c);
        }
        late.clear();
        for (Conn* c : lingering)
            if (c->deadline <= now)
                late.push_back(c);
        for (Conn* c : late)
            close(c);
        if (acceptPaused && now >= acceptResumes)
            pauseAccepting(false);
    }

    void beginStop() {
        // Closing the listener first stops new connections. Waiting and lingering ones close here,
        // and busy ones close in takeServed as they return.
        stopped = true;
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
        }
        while (!waiting.empty())
            close(waiting.front());
        while (!lingering.empty())
            close(lingering.front());
    }

    void run() {
        std::array<epoll_event, 128> events{};
        auto lastCheck = Clock::now();
        for (;;) {
            if (stopRequested && !stopped)
                beginStop();
            if (stopped) {
                const std::lock_guard lock(mutex);
                // The loop exits only when no request is in flight and served is empty, so every
                // returned connection is handled before the threads are joined.
                if (busy == 0 && served.empty())
                    break;
            }
            // Waits one tick at most, so a stop request and the time limits are noticed within
            // about kTickMs even without events.
            const int n = epoll_wait(epollFd, events.data(), int(events.size()), kTickMs);
            for (int i = 0; i < n; ++i) {
                void* tag = events[size_t(i)].data.ptr;
                if (tag == &listenTag) {
                    if (!stopped)
                        acceptSome();
                } else if (tag == &wakeTag) {
                    uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
                    takeServed();
                } else {
                    auto* c = static_cast<Conn*>(tag);
                    // Skips events for connections closed earlier in this round, and for any a
                    // worker holds.
                    if (!c->closed && c->state != Conn::State::Busy)
                        readable(c);
                }
            }
            // Safe to free only here, once no event of this round can name them.
            closedNow.clear();
            const auto now = Clock::now();
            // Deadlines are scanned at most once a tick, however many events arrive.
            if (now - lastCheck >= std::chrono::milliseconds(kTickMs)) {
                lastCheck = now;
                checkTimes();
            }
        }
        {
            const std::lock_guard lock(mutex);
            // Workers are told to quit and joined; any connection still owned is then closed.
            quit = true;
        }
        work.notify_all();
        for (std::thread& t : threads)
            t.join();
        threads.clear();
        while (!all.empty())
            close(all.begin()->first);
        closedNow.clear();
    }
};

ConnectionLoop::ConnectionLoop(const Settings& settings, Serve serve, Refuse refuse,
                               Evicted evicted)
    : m(std::make_unique<Impl>(settings, std::move(serve), std::move(refuse), std::move(evicted))) {
}

ConnectionLoop::~ConnectionLoop() = default;

// Resolves the host and tries each address until a socket binds and listens. An empty host becomes
// null, which with AI_PASSIVE means any address. If none works, the last error is thrown. Returns
// the port actually bound.
int ConnectionLoop::bind(const QString& host, int port) {
    // For the messages only: a host containing a colon is bracketed, e.g. ::1 and 8080 give
    // [::1]:8080.
    const QString address =
        (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
        QLatin1Char(':') + QString::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (const int rc = getaddrinfo(node.isEmpty() ? nullptr : node.constData(), service.constData(),
                                   &hints, &found);
        rc != 0)
        throw vdy::Error(QStringLiteral("cannot listen on %1: %2")
                             .arg(address, QString::fromLocal8Bit(gai_strerror(rc))));
    QString why;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        // A restart may bind while the last run's connections linger in TIME_WAIT; a second
        // server on a port in use still fails (no SO_REUSEPORT, which would share it).
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Connections that arrive while the loop is busy wait in the backlog, not in SYN
        // retries: room for every connection the loop may hold.
        const int backlog = m->s.maxBusy + m->s.maxIdle;
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        throw vdy::Error(QStringLiteral("cannot listen on %1: %2").arg(address, why));
    // Read back from the socket, so a requested port of 0 reports the one the kernel chose.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const int boundPort = bound.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // listenFd is a plain field that the loop thread reads without a lock, so bind belongs before
    // run.
    m->listenFd = fd;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &m->listenTag;
    epoll_ctl(m->epollFd, EPOLL_CTL_ADD, fd, &e);
    return boundPort;
}

void ConnectionLoop::run() {
    m->run();
}

void ConnectionLoop::stop() {
    // Callable from any thread. The wake-up makes the loop begin stopping in its next turn instead
    // of after a tick. run returns once in-flight requests have come back.
    m->stopRequested = true;
    m->wake();
}

bool ConnectionLoop::stopping() const {
    return m->stopRequested;
}

} // namespace server
