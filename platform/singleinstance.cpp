/*
 * Keeps one running copy per user with a lock file and a local socket that share a base name in
 * one folder: the given folder, else the runtime location, else the temp folder. acquire() takes
 * the lock without waiting. It returns false only when another process holds the lock; that is the
 * case in which notifyRunning() sends the activate line to the first copy's socket. The first copy
 * listens on the socket, reads at most 64 bytes from each connection and emits activateRequested()
 * when they begin with "activate".
 */
#include "platform/singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace platform {

namespace {
// sizeof counts the terminating NUL, so senders write sizeof - 1 = 9 bytes; the receiver compares
// against the trimmed text, so the newline need not arrive.
constexpr char kActivate[] = "activate\n";
constexpr qint64 kMaxMessage = 64;
} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& folder, QObject* parent)
    : QObject(parent) {
    QString dir = folder;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // The lock and the socket cannot be made in a missing folder. A failed mkpath surfaces later
    // as a tryLock error other than LockFailedError.
    QDir().mkpath(dir);
    m_lockPath = QDir(dir).filePath(name + QStringLiteral(".lock"));
    // An absolute path, so on Unix the socket file lies beside the lock file.
    m_serverName = QDir(dir).filePath(name + QStringLiteral(".socket"));
}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

bool SingleInstance::acquire() {
    // Replacing an earlier QLockFile destroys it, which releases a lock it held.
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return false;
        // Could not create the lock at all: run as the first instance, unguarded.
        m_lock.reset();
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Reached only once the lock is ours or could not be made, so a socket file here is not a live
    // first copy's.
    QLocalServer::removeServer(m_serverName); // a leftover of a dead first instance
    // A failed listen still returns true: this copy runs as the first one but receives no
    // activation requests.
    if (m_server->listen(m_serverName))
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

bool SingleInstance::notifyRunning(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_serverName, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate, sizeof(kActivate) - 1);
    const bool ok = socket.waitForBytesWritten(timeoutMs);
    // Disconnecting makes the server side's disconnected signal delete its socket.
    socket.disconnectFromServer();
    return ok;
}

void SingleInstance::onNewConnection() {
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket] {
            const QByteArray data = socket->read(kMaxMessage);
            if (data.startsWith(QByteArray(kActivate).trimmed()))
                emit activateRequested();
            socket->disconnectFromServer();
        };
        // Data may already be buffered when the connection is taken; otherwise wait for readyRead.
        // The connection uses this as context, so it ends with this object.
        if (socket->bytesAvailable() > 0)
            handle();
        else
            connect(socket, &QLocalSocket::readyRead, this, handle);
    }
}

} // namespace platform
