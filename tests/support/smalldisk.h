#pragma once
// A small file system of its own, so that "full" and "read-only" are real conditions for the
// tests of files written whole or not at all. Needs root (a tmpfs is mounted); mounted() says
// whether it could be.
#include <QProcess>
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
    explicit SmallDisk(const QString& dir) : m_dir(dir) {
        m_mounted =
            ::geteuid() == 0 &&
            sh(QStringLiteral("mount -t tmpfs -o size=512k,mode=0755 vdy-test '%1'").arg(dir));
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
    bool readOnly() const { return sh(QStringLiteral("mount -o remount,ro '%1'").arg(m_dir)); }

private:
    QString m_dir;
    bool m_mounted = false;
};

} // namespace testsupport
