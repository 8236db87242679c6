#pragma once
// A stop request (SIGTERM, SIGINT, SIGHUP) to a program that is waiting for a helper process
// must not leave the helper working on for nobody, nor the files it was writing: while a
// HelperStop lives, such a request is passed on to the helper (which ends what it started in
// turn), waited for a few seconds (then the helper is killed), the partial files are removed,
// and the program ends by the signal as it would have without. A request that this process
// ignores (a background job's SIGINT, nohup's SIGHUP) stays ignored.
//
// Where the system has no such signals (Windows) it only starts the process.
#include <QIODevice>
#include <QString>

class QProcess;

namespace platform {

class HelperStop {
public:
    HelperStop();
    ~HelperStop();
    HelperStop(const HelperStop&) = delete;
    HelperStop& operator=(const HelperStop&) = delete;

    // Starts `process` as the helper to pass a request to. One that comes while it starts is
    // held back until it is known; the helper itself starts with the system's default
    // handling of these signals.
    void start(QProcess& process, QIODevice::OpenMode mode = QIODevice::ReadWrite);
    // A file (a helper's partial output, its lock) to remove once the helper has ended.
    void removeOnStop(const QString& path);

private:
    int m_slot = -1; // none free: requests are handled as without a guard
};

} // namespace platform
