#include "server/worker.h"

#include "db/connection.h"
#include "selection/calculation.h"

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
        const QByteArray code = selection::Calculation(m_dm).identificationCode();
        m_library =
            std::make_unique<selection::SelectionLibrary>(code, m_dm.programDir(), m_host.get());
    }
    return *m_library;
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
