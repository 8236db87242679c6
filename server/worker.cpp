#include "server/worker.h"

#include "db/connection.h"
#include "platform/settings.h"

#include <cstdio>
#include <mutex>
#include <sys/wait.h>

namespace server {

Worker::Worker(const CatalogueSource& source) {
    m_dm.setProgramDir(source.programDir);
    m_dm.ADOConnection->setConnectionString(
        db::buildConnectionString(source.file, source.password));
    m_dm.ADOConnection->open();
    for (db::TableCursor* t : m_dm.tables())
        t->open();
    if (!source.libraryHost.isEmpty()) {
        platform::BridgeSettings settings;
        settings.nativeHost = source.libraryHost;
        settings.startTimeoutMs = settings.openTimeoutMs = settings.closeTimeoutMs = 10000;
        settings.callTimeoutMs = source.libraryCallMs;
        m_host = std::make_unique<platform::WineBridge>();
        m_host->configure(settings);
    }
}

// The library goes before its host.
Worker::~Worker() {
    m_library.reset();
}

selection::SelectionLibrary& Worker::library() {
    if (!m_library) {
        const auto code = platform::systemSetting(
            QStringLiteral("Selection"), QStringLiteral("IdentificationCode"), m_dm.programDir());
        if (!code) {
            // The library's own error code tells each request; the log says which setting
            // is missing, by the files' names only (the log shows no folder).
            static std::once_flag said;
            std::call_once(said, [] {
                std::fputs("vdy-server: no [Selection] IdentificationCode in vdy.ini (neither "
                           "the user's nor the program's); the library is called without it\n",
                           stderr);
            });
        }
        m_library = std::make_unique<selection::SelectionLibrary>(
            code ? code->toLatin1() : QByteArray(), m_dm.programDir(), m_host.get());
    }
    return *m_library;
}

void Worker::reloadLibrary() {
    m_library.reset();
    library();
}

qint64 Worker::hostPid() const {
    if (!m_library || !m_library->isolated())
        return 0;
    return m_host->running() ? m_host->pid() : -1;
}

bool Worker::hostEnded() const {
    const qint64 pid = hostPid();
    return pid != 0 && !hostRunning(pid);
}

bool Worker::hostRunning(qint64 pid) {
    if (pid <= 0)
        return false;
    // Looked at without reaping it: the host's own client waits for it.
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

namespace {
// Made on the thread's first request and gone with the thread, which closes its connection
// on the thread that opened it.
thread_local std::unique_ptr<Worker> t_worker;
} // namespace

Worker& Worker::current(const CatalogueSource& source) {
    if (!t_worker) {
        try {
            t_worker = std::make_unique<Worker>(source);
        } catch (const std::exception& e) {
            throw WorkerError(vdy::messageOf(e));
        }
    }
    return *t_worker;
}

void Worker::releaseCurrent() {
    t_worker.reset();
}

} // namespace server
