#include "platform/winebridge.h"

#include "zrv/bridge/protocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {

namespace {

constexpr size_t kLogCapPerRun = 1 << 20;   // what one bridge may write into the log
constexpr qint64 kLogRestartSize = 4 << 20; // a longer log starts afresh at the next start
constexpr int kSliceMs = 50;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void put32(unsigned char* at, unsigned v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned get32(const unsigned char* at) {
    return unsigned(at[0]) | unsigned(at[1]) << 8 | unsigned(at[2]) << 16 | unsigned(at[3]) << 24;
}

// Wine's drive Z: is the root of the Linux file system in a prefix it created.
QString windowsPath(const QString& linuxPath) {
    QString p = QFileInfo(linuxPath).absoluteFilePath();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("Z:") + p;
}

void appendToFile(const std::string& path, const char* data, size_t size) {
    if (path.empty() || size == 0)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            break;
        data += n;
        size -= size_t(n);
    }
    ::close(fd);
}

// The Wine loader for the library's width and the bridge it runs, or why they cannot run.
std::pair<QString, QString> bridgeCommand(const BridgeSettings& settings, int bits) {
    const QString loader = bits == 32 ? settings.wine32 : settings.wine64;
    if (!QFileInfo(loader).isExecutable()) {
        throw BridgeError(
            BridgeError::Kind::Unavailable,
            bits == 32
                ? QStringLiteral("Для 32-разрядной библиотеки подбора \"zrvdll.dll\" нужен "
                                 "32-разрядный Wine. Установите его: dpkg --add-architecture "
                                 "i386 && apt-get update && apt-get install wine32")
                : QStringLiteral("Для библиотеки подбора \"zrvdll.dll\" нужен Wine. "
                                 "Установите его: apt-get install wine64"));
    }
    const QString exeName = QStringLiteral("zrvbridge%1.exe").arg(bits);
    const QString exe = QDir(settings.bridgeFolder).absoluteFilePath(exeName);
    if (!QFileInfo::exists(exe))
        throw BridgeError(BridgeError::Kind::Unavailable,
                          QStringLiteral("Не найден файл \"%1\"!").arg(exeName));
    return {loader, exe};
}

// Wine's own settings for the bridge only; everything else as we were started.
std::vector<std::string> bridgeEnvironment(const QString& prefix) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("WINEPREFIX=", 0) == 0 || kv.rfind("WINEDEBUG=", 0) == 0 ||
            kv.rfind("WINEDLLOVERRIDES=", 0) == 0 || kv.rfind("WINEARCH=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.push_back("WINEPREFIX=" + QFile::encodeName(prefix).toStdString());
    env.push_back("WINEDEBUG=-all");
    // No offer to download Wine's .NET and HTML engines while the prefix is made.
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return env;
}

// Three pipes for the bridge's input, output and error; whatever is not taken is closed.
class Pipes {
public:
    Pipes() {
        for (int i = 0; i < 6; i += 2)
            if (::pipe2(m_fds + i, O_CLOEXEC) != 0) {
                closeAll();
                throw BridgeError(BridgeError::Kind::CannotLoad, QStringLiteral("pipe"));
            }
    }
    Pipes(const Pipes&) = delete;
    Pipes& operator=(const Pipes&) = delete;
    ~Pipes() { closeAll(); }

    [[nodiscard]] int childIn() const { return m_fds[0]; }
    [[nodiscard]] int childOut() const { return m_fds[3]; }
    [[nodiscard]] int childErr() const { return m_fds[5]; }
    // Once the child has its copies: ours must go, or its end would never be seen.
    void closeChildEnds() {
        for (int i : {0, 3, 5})
            closeOne(i);
    }
    int takeIn() { return std::exchange(m_fds[1], -1); }
    int takeOut() { return std::exchange(m_fds[2], -1); }
    int takeErr() { return std::exchange(m_fds[4], -1); }

private:
    void closeOne(int i) {
        if (m_fds[i] >= 0)
            ::close(m_fds[i]);
        m_fds[i] = -1;
    }
    void closeAll() {
        for (int i = 0; i < 6; ++i)
            closeOne(i);
    }
    int m_fds[6] = {-1, -1, -1, -1, -1, -1}; // read and write end of each pipe in turn
};

// Starts `loader exe` (or `loader` alone when exe is empty) in a process group of its own (so
// it is ended as a whole) with the pipes as its standard input and output, and as its standard
// error unless it keeps ours; returns 0 and the pid, or posix_spawn's error number.
int spawnBridge(const std::string& loader, const std::string& exe, std::vector<std::string> env,
                const Pipes& pipes, bool ownErrors, pid_t* pid) {
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& kv : env)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string loaderArg = loader, exeArg = exe;
    char* argv[] = {loaderArg.data(), exe.empty() ? nullptr : exeArg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.childIn(), 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.childOut(), 1);
    if (ownErrors)
        posix_spawn_file_actions_adddup2(&actions, pipes.childErr(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(pid, loaderArg.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

} // namespace

void WineBridge::log(const QString& line) noexcept {
    try {
        if (native()) {
            // A native host serves a service, whose standard error is its log.
            const QByteArray text =
                (QStringLiteral("library host: ") + line + QLatin1Char('\n')).toUtf8();
            if (::write(STDERR_FILENO, text.constData(), size_t(text.size())) < 0)
                return;
            return;
        }
        resolveDefaults();
        QDir().mkpath(QFileInfo(m_settings.logFile).absolutePath());
        const QByteArray text = (QDateTime::currentDateTime().toString(Qt::ISODate) +
                                 QStringLiteral(" vdy: ") + line + QLatin1Char('\n'))
                                    .toUtf8();
        appendToFile(m_logPath, text.constData(), size_t(text.size()));
    } catch (...) {
        // The log is a help for diagnosis only: a log that cannot be written must never stop
        // or fail a calculation, and there is nowhere else to report it from here.
    }
}

void WineBridge::closeFds() noexcept {
    for (int* fd : {&m_in, &m_out, &m_err}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void WineBridge::drainErrors() noexcept {
    if (m_err < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_err, chunk, sizeof chunk);
        if (n <= 0)
            break;
        const size_t keep = std::min(size_t(n), kLogCapPerRun - std::min(m_logged, kLogCapPerRun));
        appendToFile(m_logPath, chunk, keep);
        m_logged += keep;
    }
}

void WineBridge::kill(const char* why) noexcept {
    if (m_pid <= 0)
        return;
    drainErrors();
    log(QStringLiteral("ending the bridge (%1)").arg(QLatin1String(why)));
    // The whole group: Wine may have started helpers of its own for the bridge.
    ::kill(-pid_t(m_pid), SIGKILL);
    while (::waitpid(pid_t(m_pid), nullptr, 0) < 0 && errno == EINTR) {
    }
    closeFds();
    m_pid = -1;
    m_bits = 0;
}

// Waits until the bridge's output is readable (wantOutput) or the slice ends, logging its
// errors meanwhile. False when the deadline has passed or the bridge has ended.
bool WineBridge::pump(long long deadline, bool wantOutput) {
    const long long left = deadline - nowMs();
    if (left <= 0)
        return false;
    pollfd fds[2] = {{m_err, POLLIN, 0},
                     {wantOutput ? m_out : m_in, short(wantOutput ? POLLIN : POLLOUT), 0}};
    const int n = ::poll(fds, 2, int(std::min<long long>(left, kSliceMs)));
    if (n < 0 && errno != EINTR)
        return false;
    if (fds[0].revents)
        drainErrors();
    if (fds[1].revents)
        return true;
    // Ended by itself (the library called ExitProcess, or Wine gave up)? Whatever it wrote
    // before is still in the pipe and is read first.
    int status = 0;
    if (::waitpid(pid_t(m_pid), &status, WNOHANG) == m_pid) {
        log(QStringLiteral("the bridge ended by itself (status %1)").arg(status));
        drainErrors();
        ::kill(-pid_t(m_pid), SIGKILL);
        closeFds();
        m_pid = -1;
        m_bits = 0;
        return false;
    }
    return true;
}

bool WineBridge::writeAll(const void* data, size_t size, long long deadline) {
    const char* p = static_cast<const char*>(data);
    // A bridge that has gone must not end us with SIGPIPE: block it for this thread, and take
    // back a signal that became pending.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = true;
    while (size > 0 && ok) {
        if (m_pid <= 0 || m_in < 0) {
            ok = false;
            break;
        }
        const ssize_t n = ::write(m_in, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ok = pump(deadline, false);
        } else {
            ok = false;
        }
    }
    if (!ok) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

bool WineBridge::readAll(void* data, size_t size, long long deadline) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (m_out < 0)
            return false;
        const ssize_t n = ::read(m_out, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!pump(deadline, true))
                return false;
        } else {
            return false; // no writer left, or a read error
        }
    }
    return true;
}

bool WineBridge::exchange(unsigned type, const void* payload, size_t length, int timeoutMs,
                          unsigned& status, unsigned& detail, std::string& reply,
                          const char* what) {
    const long long deadline = nowMs() + timeoutMs;
    unsigned char header[ZRV_HEADER_BYTES] = {};
    put32(header, ZRV_MAGIC);
    put32(header + 4, type);
    put32(header + 16, unsigned(length));
    if (!writeAll(header, sizeof header, deadline) ||
        (length > 0 && !writeAll(payload, length, deadline)) ||
        !readAll(header, sizeof header, deadline)) {
        log(QStringLiteral("%1: no answer from the bridge").arg(QLatin1String(what)));
        return false;
    }
    const unsigned replyLength = get32(header + 16);
    if (get32(header) != ZRV_MAGIC || get32(header + 4) != ZRV_REPLY ||
        replyLength > ZRV_CALL_BYTES) {
        log(QStringLiteral("%1: a malformed frame from the bridge").arg(QLatin1String(what)));
        return false;
    }
    status = get32(header + 8);
    detail = get32(header + 12);
    reply.resize(replyLength);
    if (replyLength > 0 && !readAll(reply.data(), replyLength, deadline)) {
        log(QStringLiteral("%1: the answer broke off").arg(QLatin1String(what)));
        return false;
    }
    return true;
}

void WineBridge::start(int bits) {
    resolveDefaults();
    if (native() && !QFileInfo(m_settings.nativeHost).isExecutable())
        throw BridgeError(BridgeError::Kind::Unavailable,
                          QStringLiteral("Не найден файл \"%1\"!")
                              .arg(QFileInfo(m_settings.nativeHost).fileName()));
    const auto [loader, exe] = native() ? std::pair<QString, QString>(m_settings.nativeHost, {})
                                        : bridgeCommand(m_settings, bits);
    if (!native()) {
        QDir().mkpath(QFileInfo(m_settings.prefix).absolutePath());
        QDir().mkpath(QFileInfo(m_settings.logFile).absolutePath());
        if (QFileInfo(m_settings.logFile).size() > kLogRestartSize)
            QFile::resize(m_settings.logFile, 0);
    }
    m_logged = 0;
    // Wine stamps a prefix once it has made or updated it.
    const bool fresh =
        !native() &&
        !QFileInfo::exists(
            QDir(m_settings.prefix).absoluteFilePath(QStringLiteral(".update-timestamp")));
    // A service's log names no folder.
    if (!native())
        log(QStringLiteral("starting %1 %2 (prefix %3%4)")
                .arg(loader, exe, m_settings.prefix,
                     fresh ? QStringLiteral(", to be created") : QString()));

    Pipes pipes;
    pid_t pid = -1;
    std::vector<std::string> env;
    if (native())
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
    else
        env = bridgeEnvironment(m_settings.prefix);
    const int rc =
        spawnBridge(QFile::encodeName(loader).toStdString(), QFile::encodeName(exe).toStdString(),
                    std::move(env), pipes, !native(), &pid);
    pipes.closeChildEnds();
    if (rc != 0) {
        log(QStringLiteral("cannot start %1: %2")
                .arg(loader, QString::fromLocal8Bit(strerror(rc))));
        throw BridgeError(BridgeError::Kind::CannotLoad,
                          QStringLiteral("the bridge did not start"));
    }
    m_pid = pid;
    m_in = pipes.takeIn();
    m_out = pipes.takeOut();
    m_err = native() ? -1 : pipes.takeErr();
    for (int fd : {m_in, m_out, m_err})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    if (fresh && m_progress)
        m_progress(preparingText(), true);
    unsigned char hello[ZRV_HEADER_BYTES];
    const long long deadline =
        nowMs() + (fresh ? m_settings.prepareTimeoutMs : m_settings.startTimeoutMs);
    const bool answered = readAll(hello, sizeof hello, deadline);
    if (fresh && m_progress)
        m_progress(preparingText(), false);
    if (!answered || get32(hello) != ZRV_MAGIC || get32(hello + 4) != ZRV_HELLO ||
        get32(hello + 8) != unsigned(bits) || get32(hello + 16) != 0) {
        kill("it did not start in time or answered wrongly");
        throw BridgeError(BridgeError::Kind::CannotLoad,
                          QStringLiteral("the bridge did not start"));
    }
    m_bits = bits;
}

// Between calculations the bridge says nothing. One that has ended meanwhile, or has written
// something nobody asked for (a thread of the library still at work), is ended, so that the
// next calculation starts with a fresh one instead of reading a stale answer.
void WineBridge::checkIdle() noexcept {
    if (m_pid <= 0)
        return;
    drainErrors();
    pollfd fd{m_out, POLLIN, 0};
    int status = 0;
    if (::poll(&fd, 1, 0) != 0 || ::waitpid(pid_t(m_pid), &status, WNOHANG) == pid_t(m_pid))
        kill("it was not idle between calculations");
}

void WineBridge::open(const QString& dllPath, int bits) {
    resolveDefaults();
    checkIdle();
    if (m_pid > 0 && m_bits != bits)
        shutdown();
    if (m_pid <= 0)
        start(bits);
    const QString path = native() ? dllPath : windowsPath(dllPath);
    if (path.size() > ZRV_MAX_PATH_UNITS)
        throw BridgeError(BridgeError::Kind::CannotLoad, QStringLiteral("path too long"));
    QByteArray payload;
    if (native()) {
        payload = path.toUtf8();
    } else {
        for (const QChar c : path) {
            payload.append(char(c.unicode() & 0xff));
            payload.append(char(c.unicode() >> 8));
        }
    }
    unsigned status = 0, detail = 0;
    std::string reply;
    if (!exchange(ZRV_OPEN, payload.constData(), size_t(payload.size()), m_settings.openTimeoutMs,
                  status, detail, reply, "open")) {
        kill("loading the library failed");
        throw BridgeError(BridgeError::Kind::CannotLoad, QStringLiteral("open"));
    }
    switch (status) {
    case ZRV_OK:
        return;
    case ZRV_CANNOT_LOAD:
        log(QStringLiteral("%1 did not load (Windows error %2)").arg(path).arg(detail));
        throw BridgeError(BridgeError::Kind::CannotLoad, QStringLiteral("cannot load"));
    case ZRV_NO_EXPORT:
        log(QStringLiteral("%1 has no Select_Fan").arg(path));
        throw BridgeError(BridgeError::Kind::NoEntry, QStringLiteral("no entry"));
    default:
        log(QStringLiteral("%1: status %2, detail 0x%3 while loading")
                .arg(path)
                .arg(status)
                .arg(detail, 8, 16, QLatin1Char('0')));
        kill("the library failed while loading");
        throw BridgeError(BridgeError::Kind::CannotLoad, QStringLiteral("crashed while loading"));
    }
}

void WineBridge::call(unsigned char* buffers, size_t size) {
    if (m_pid <= 0 || size != ZRV_CALL_BYTES)
        throw BridgeError(BridgeError::Kind::CallFailed, QStringLiteral("no bridge"));
    unsigned status = 0, detail = 0;
    std::string reply;
    if (!exchange(ZRV_CALL, buffers, size, m_settings.callTimeoutMs, status, detail, reply,
                  "call")) {
        kill("the call did not come back");
        throw BridgeError(BridgeError::Kind::CallFailed, QStringLiteral("call"));
    }
    if (status != ZRV_OK || reply.size() != size) {
        log(QStringLiteral("the call failed: status %1, exception 0x%2")
                .arg(status)
                .arg(detail, 8, 16, QLatin1Char('0')));
        kill("the library failed in the call");
        throw BridgeError(BridgeError::Kind::CallFailed, QStringLiteral("call"));
    }
    std::memcpy(buffers, reply.data(), size);
}

void WineBridge::close() noexcept {
    if (m_pid <= 0)
        return;
    try {
        unsigned status = 0, detail = 0;
        std::string reply;
        if (!exchange(ZRV_CLOSE, nullptr, 0, m_settings.closeTimeoutMs, status, detail, reply,
                      "close") ||
            status != ZRV_OK)
            kill("releasing the library failed");
    } catch (...) {
        kill("releasing the library failed");
    }
}

void WineBridge::shutdown() noexcept {
    if (m_pid <= 0)
        return;
    unsigned char header[ZRV_HEADER_BYTES] = {};
    put32(header, ZRV_MAGIC);
    put32(header + 4, ZRV_QUIT);
    const long long deadline = nowMs() + 2000;
    if (writeAll(header, sizeof header, deadline)) {
        while (m_pid > 0 && nowMs() < deadline) {
            int status = 0;
            if (::waitpid(pid_t(m_pid), &status, WNOHANG) == m_pid) {
                drainErrors();
                ::kill(-pid_t(m_pid), SIGKILL);
                closeFds();
                m_pid = -1;
                m_bits = 0;
                return;
            }
            ::usleep(10000);
        }
    }
    kill("end of run");
}

} // namespace platform
