#pragma once
// What one worker thread owns: its own in-memory copy of the catalogue (the data module with
// its result table) and its own handle of the selection library. Nothing here is shared
// between threads; the SQL connection of a data module may only be used by the thread that
// opened it.
#include "base/error.h"
#include "db/dm.h"
#include "platform/winebridge.h"
#include "selection/selectionlibrary.h"

#include <QString>
#include <memory>

namespace server {

// A worker's catalogue that does not open: the service is not ready, rather than broken.
class WorkerError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// Where the catalogue is and how to open it; the same for every worker.
struct CatalogueSource {
    QString file;       // absolute
    QString password;   // never shown
    QString programDir; // vdy.ini and the selection library
    // The native host program that each worker calls the library through, so that a library
    // that crashes or hangs ends only its host; empty: the library in this process.
    QString libraryHost;
    int libraryCallMs = 10000; // a call that takes longer ends its host
};

class Worker {
public:
    // Opens the catalogue read-only and every table of it. Throws db::DbError.
    explicit Worker(const CatalogueSource& source);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    db::TDM& dm() { return m_dm; }
    // Loaded at the first use and kept for the worker's life (in the worker's own host process
    // when the source names one). Throws SelectionError.
    selection::SelectionLibrary& library();
    // Unloads the library, ending its host, and loads it again. Throws SelectionError.
    void reloadLibrary();
    // The library runs in this worker's own host and that host has ended (it crashed, or was
    // ended from outside): the next call would fail.
    bool hostEnded() const;
    // The process of this worker's own library host; 0 when the library runs elsewhere (in
    // this process, or in the Wine bridge), -1 when the host is not running.
    qint64 hostPid() const;
    // The child process `pid` has not ended.
    static bool hostRunning(qint64 pid);

    // The calling thread's worker, opened at its first use. Throws WorkerError with the
    // constructor's message.
    static Worker& current(const CatalogueSource& source);
    // Closes the calling thread's worker, if it has one.
    static void releaseCurrent();

private:
    db::TDM m_dm;
    std::unique_ptr<platform::WineBridge> m_host;
    std::unique_ptr<selection::SelectionLibrary> m_library;
};

} // namespace server
