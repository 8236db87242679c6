// The stop request passed on to a helper, on POSIX systems. The handler runs with the signal
// in the middle of anything, so it uses only calls that are safe there (kill, waitpid,
// nanosleep, unlink, sigaction, raise) and reads only what is fixed before it is armed.
#include "platform/helperstop.h"

#include <QFile>
#include <QProcess>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};

// The helper ends what it started within a few seconds of its own; this bound only catches a
// helper that does not answer (then it is killed, which the office it drives may outlive).
constexpr int kHelperGraceMs = 8000;
constexpr int kKilledWaitMs = 1000;
constexpr int kPollMs = 20;

constexpr int kSlots = 4; // helpers run one at a time; room for a nested one or two
constexpr int kFiles = 4; // a partial output and the office's lock of it, with room
constexpr int kMaxPath = 4096;

struct Slot {
    std::atomic<bool> used{false};
    std::atomic<pid_t> helper{-1};
    std::atomic<int> files{0};
    std::array<std::array<char, kMaxPath>, kFiles> file{};
};

std::array<Slot, kSlots> g_slots;
std::atomic<bool> g_installed{false};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read by a signal handler");

void sleepMs(int ms) {
    timespec t{};
    t.tv_nsec = long(ms) * 1000000L;
    nanosleep(&t, nullptr);
}

bool ended(pid_t pid) {
    int status = 0;
    // __WALL: the helper may have been started without SIGCHLD as its end signal.
    const pid_t r = waitpid(pid, &status, WNOHANG | __WALL);
    return r == pid || (r < 0 && errno == ECHILD);
}

bool allEnded(const std::array<pid_t, kSlots>& helpers) {
    for (const pid_t pid : helpers)
        if (pid > 0 && !ended(pid))
            return false;
    return true;
}

void awaitEnd(const std::array<pid_t, kSlots>& helpers, int ms) {
    for (int waited = 0; waited < ms && !allEnded(helpers); waited += kPollMs)
        sleepMs(kPollMs);
}

void onStop(int signal) {
    std::array<pid_t, kSlots> helpers{};
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (g_slots[i].used.load())
            helpers[i] = g_slots[i].helper.load();
    for (const pid_t pid : helpers)
        if (pid > 0)
            kill(pid, SIGTERM);
    awaitEnd(helpers, kHelperGraceMs);
    for (const pid_t pid : helpers)
        if (pid > 0 && !ended(pid))
            kill(pid, SIGKILL);
    awaitEnd(helpers, kKilledWaitMs);
    for (const Slot& slot : g_slots) {
        if (!slot.used.load())
            continue;
        const int files = slot.files.load();
        for (int f = 0; f < files && f < kFiles; ++f)
            unlink(slot.file[size_t(f)].data());
    }
    // Ended by the signal itself, so that the shell and a parent see what ended it.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + signal);
}

void install() {
    if (g_installed.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kStopSignals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals)
        sigaddset(&set, s);
    return set;
}

} // namespace

HelperStop::HelperStop() {
    for (size_t i = 0; i < g_slots.size(); ++i) {
        bool expected = false;
        if (g_slots[i].used.compare_exchange_strong(expected, true)) {
            g_slots[i].helper.store(-1);
            g_slots[i].files.store(0);
            m_slot = int(i);
            break;
        }
    }
    if (m_slot >= 0)
        install();
}

HelperStop::~HelperStop() {
    if (m_slot >= 0)
        g_slots[size_t(m_slot)].used.store(false);
}

void HelperStop::removeOnStop(const QString& path) {
    if (m_slot < 0)
        return;
    Slot& slot = g_slots[size_t(m_slot)];
    const int n = slot.files.load();
    const QByteArray name = QFile::encodeName(path);
    if (n >= kFiles || name.size() >= kMaxPath)
        return;
    std::memcpy(slot.file[size_t(n)].data(), name.constData(), size_t(name.size()) + 1);
    slot.files.store(n + 1);
}

void HelperStop::start(QProcess& process, QIODevice::OpenMode mode) {
    if (m_slot < 0) {
        process.start(mode);
        return;
    }
    // The child runs between fork and exec with this process's handler; it gets the defaults
    // back (and the signals unblocked) before anything can reach it there.
    process.setChildProcessModifier([] {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (const int s : kStopSignals) {
            struct sigaction old {};
            if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                sigaction(s, &standard, nullptr);
        }
        const sigset_t set = stopSet();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    });
    const sigset_t set = stopSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    process.start(mode);
    const qint64 pid = process.processId();
    g_slots[size_t(m_slot)].helper.store(pid > 0 ? pid_t(pid) : -1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace platform
