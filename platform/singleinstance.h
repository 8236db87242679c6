#pragma once
// One running copy of the program per user. The first start holds a lock file in the
// user's runtime folder for its whole life and listens on a local socket beside it; a
// second start finds the lock taken, asks the first one through the socket to bring its
// window forward, and ends.
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the instance marker's name ("VDY"). folder: where the lock and the socket live
    // (default: the user's runtime folder).
    explicit SingleInstance(const QString& name, const QString& folder = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance. Any failure other than "another
    // instance holds the lock" counts as first instance too. Once true, the lock is held
    // until this object is destroyed, and activation requests arrive as activateRequested().
    bool acquire();

    // From a second instance: asks the running one to come to the front. Waits at most
    // timeoutMs for the message to leave; returns whether it was delivered.
    bool notifyRunning(int timeoutMs = 2000) const;

signals:
    void activateRequested();

private:
    void onNewConnection();

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace platform
