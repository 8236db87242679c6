#include "base/safefile.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>

namespace vdy {

namespace {

// Below this the folder's file system counts as full: a sheet or a picture needs more.
constexpr qint64 kNearlyFull = qint64(64) * 1024;

QString folderOf(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

QString reasonFor(const QString& path, int error) {
    const QString folder = folderOf(path);
    switch (error) {
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("нет места на диске");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись в папку %1").arg(folder);
    case EROFS:
        return QStringLiteral("папка %1 открыта только для чтения").arg(folder);
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("нет папки %1").arg(folder);
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    default:
        return {};
    }
}

// Without an error number: what the folder itself says.
QString reasonFromFolder(const QString& path) {
    const QFileInfo target(path);
    const QFileInfo dir(target.absolutePath());
    if (target.isDir())
        return reasonFor(path, EISDIR);
    if (!dir.isDir())
        return reasonFor(path, ENOENT);
    if (!dir.isWritable())
        return reasonFor(path, EACCES);
    const QStorageInfo storage(dir.absoluteFilePath());
    if (storage.isValid() && storage.isReadOnly())
        return reasonFor(path, EROFS);
    if (storage.isValid() && storage.bytesAvailable() < kNearlyFull)
        return reasonFor(path, ENOSPC);
    return {};
}

} // namespace

QString folderProblem(const QString& path) {
    return reasonFromFolder(path);
}

QString writeFailureMessage(const QString& path, int error, const QString& deviceText) {
    QString reason = reasonFor(path, error);
    if (reason.isEmpty())
        reason = reasonFromFolder(path);
    if (reason.isEmpty())
        reason = deviceText;
    const QString head =
        QStringLiteral("Не удалось записать файл %1").arg(QDir::toNativeSeparators(path));
    return reason.isEmpty() ? head : head + QStringLiteral(": ") + reason;
}

QString outputFailureMessage(int error) {
    QString reason;
    if (error == ENOSPC || error == EFBIG)
        reason = QStringLiteral("нет места на диске");
    else if (error == EPIPE)
        reason = QStringLiteral("канал закрыт");
    else if (error != 0)
        reason = QString::fromLocal8Bit(std::strerror(error));
    const QString head = QStringLiteral("Не удалось записать вывод");
    return reason.isEmpty() ? head : head + QStringLiteral(": ") + reason;
}

SaveFile::SaveFile(const QString& path) : m_path(path), m_file(path) {
    // Writing in place when the folder refuses a temporary file would lose the old file on a
    // failure, which is what this class exists to prevent.
    m_file.setDirectWriteFallback(false);
    errno = 0;
    if (QFileInfo(path).isDir())
        fail(EISDIR);
    if (!m_file.open(QIODevice::WriteOnly))
        fail(errno);
}

SaveFile::~SaveFile() {
    if (m_file.isOpen())
        m_file.cancelWriting();
}

void SaveFile::write(const QByteArray& bytes) {
    errno = 0;
    if (m_file.write(bytes) != bytes.size())
        fail(errno);
}

void SaveFile::commit() {
    errno = 0;
    if (!m_file.flush())
        fail(errno);
    const int afterFlush = errno;
    if (!m_file.commit())
        fail(errno != 0 ? errno : afterFlush);
}

void SaveFile::fail(int error) {
    const QString text = m_file.errorString();
    if (m_file.isOpen())
        m_file.cancelWriting();
    throw Error(writeFailureMessage(m_path, error, text));
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    SaveFile file(path);
    file.write(bytes);
    file.commit();
}

} // namespace vdy
