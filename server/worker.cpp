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
}

selection::SelectionLibrary& Worker::library() {
    if (!m_library) {
        const QByteArray code = selection::Calculation(m_dm).identificationCode();
        m_library = std::make_unique<selection::SelectionLibrary>(code, m_dm.programDir());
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
