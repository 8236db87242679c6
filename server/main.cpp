// vdy-server: the selection service. Routes the command line to the core and waits for a stop.
#include "base/error.h"
#include "platform/settings.h"
#include "server/accesslog.h"
#include "server/httpfront.h"
#include "server/metrics.h"
#include "server/options.h"
#include "server/service.h"

#include <vdy_version.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "vdy-server: %s\n", message.toUtf8().constData());
    return 1;
}

// Waits for SIGTERM or SIGINT on a thread of its own (they are blocked everywhere else), stops
// taking connections, and ends the process if the requests in flight outlast the grace time.
class StopOnSignal {
public:
    StopOnSignal(server::HttpFront& front, int graceMs) : m_front(front), m_graceMs(graceMs) {
        m_thread = std::thread([this] { waitForSignal(); });
    }
    ~StopOnSignal() {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        // Wakes the waiting thread when the server ended without a signal.
        if (!m_signalled)
            pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
    }

    static void blockSignals() {
        const sigset_t set = waited();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

private:
    // SIGTERM and SIGINT stop; SIGUSR1 only wakes the thread at the end.
    static sigset_t waited() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGUSR1);
        return set;
    }

    void waitForSignal() {
        const sigset_t set = waited();
        for (;;) {
            int signal = 0;
            sigwait(&set, &signal);
            const std::lock_guard lock(m_mutex);
            if (m_finished)
                return;
            if (signal != SIGUSR1)
                break;
        }
        m_signalled = true;
        std::fputs("vdy-server: stopping\n", stderr);
        m_front.stop();
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::milliseconds(m_graceMs),
                             [this] { return m_finished; })) {
            std::fputs("vdy-server: requests still running after the grace time; ending\n", stderr);
            std::_Exit(1);
        }
    }

    server::HttpFront& m_front;
    int m_graceMs;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_signalled{false};
    std::thread m_thread;
};

// Every connection the limits allow is a descriptor: the soft limit (1024 by default) goes up
// to the hard one as far as they need, with room for the library hosts' pipes and the files.
void raiseOpenFileLimit(const server::Limits& limits) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return;
    const rlim_t wanted = rlim_t(limits.maxConnections) + rlim_t(limits.maxIdleConnections) + 1024;
    if (r.rlim_cur >= wanted)
        return;
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, r.rlim_max);
    setrlimit(RLIMIT_NOFILE, &r);
}

int run(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask.
    StopOnSignal::blockSignals();
    // A client that goes away mid-answer is a failed write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const auto parsed = server::parseOptions(args);
    if (const QString* why = std::get_if<QString>(&parsed)) {
        fail(*why);
        std::fputs("Run 'vdy-server --help' for the options.\n", stderr);
        return 2;
    }
    const server::ServerOptions& o = std::get<server::ServerOptions>(parsed);
    if (o.help) {
        std::fputs(server::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("vdy-server %s\n", VDY_VERSION_TEXT);
        return 0;
    }
    // Charts draw text, which needs a Gui application, but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        const QString programDir = platform::programDir();
        // Each worker calls the library through a host process of its own, beside the server.
        const server::CatalogueSource source{
            QFileInfo(o.db).absoluteFilePath(), server::readPassword(o, programDir), programDir,
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("vdy-zrvhost"),
            o.limits.requestTimeMs};
        raiseOpenFileLimit(o.limits);
        server::Metrics metrics;
        server::AccessLog log;
        server::Service service(source, metrics, o.limits.requestTimeMs, server::workerCount(o),
                                o.limits.drawQueue);
        server::HttpFront front(service, metrics, log, o.limits);
        // Before the catalogue is read: an address in use ends the start at once.
        const int port = front.bind(o.host, o.port);
        try {
            service.openWorkers();
        } catch (const std::exception& e) {
            // The catalogue's own words, without its folder.
            throw vdy::Error(service.withoutPaths(vdy::messageOf(e)));
        }
        std::printf("vdy-server: listening on %s:%d\n", o.host.toUtf8().constData(), port);
        std::fflush(stdout);
        StopOnSignal stopper(front, o.limits.stopGraceMs);
        front.run();
        // A worker stuck in a library call would use the service's objects if the call ever
        // returned: the process ends here rather than take them down under it.
        if (const int stuck = service.stuckWorkers()) {
            std::fprintf(stderr, "vdy-server: %d worker(s) stuck in a library call; ending\n",
                         stuck);
            std::fflush(nullptr);
            std::_Exit(0);
        }
    } catch (const std::exception& e) {
        return fail(vdy::messageOf(e));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        return fail(QStringLiteral("internal error"));
    }
}
