#pragma once
// A small file system of its own, so that "full" and "read-only" are real conditions for the
// tests of files written whole or not at all. Needs root (a tmpfs is mounted); mounted() says
// whether it could be.
#include <QProcess>
#include <QStorageInfo>
#include <QString>
#include <unistd.h>

namespace testsupport {

inline bool sh(const QString& command) {
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class SmallDisk {
public:
    // The tmpfs takes whole pages of this size.
    static constexpr qint64 kBlock = 4096;

    explicit SmallDisk(const QString& dir, qint64 size = qint64(512) * 1024) : m_dir(dir) {
        m_mounted = ::geteuid() == 0 &&
                    sh(QStringLiteral("mount -t tmpfs -o size=%1k,mode=0755 vdy-test '%2'")
                           .arg((size + 1023) / 1024)
                           .arg(dir));
    }
    ~SmallDisk() {
        if (m_mounted)
            sh(QStringLiteral("umount '%1'").arg(m_dir));
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Fills what is left; the writes that follow find no space.
    bool fill() const {
        sh(QStringLiteral("dd if=/dev/zero of='%1/filler' bs=4k 2>/dev/null").arg(m_dir));
        return true;
    }
    // Fills all but `bytes` (whole blocks): a write that needs more gets part of its way.
    bool leaveFree(qint64 bytes) const {
        const qint64 blocks = (available() - bytes) / kBlock;
        if (blocks < 0)
            return false;
        if (blocks > 0 &&
            !sh(QStringLiteral("dd if=/dev/zero of='%1/filler' bs=%2 count=%3 2>/dev/null")
                    .arg(m_dir)
                    .arg(kBlock)
                    .arg(blocks)))
            return false;
        return available() == bytes;
    }
    qint64 available() const {
        QStorageInfo storage(m_dir);
        storage.refresh();
        return storage.bytesAvailable();
    }
    bool readOnly() const { return sh(QStringLiteral("mount -o remount,ro '%1'").arg(m_dir)); }

private:
    QString m_dir;
    bool m_mounted = false;
};

} // namespace testsupport
