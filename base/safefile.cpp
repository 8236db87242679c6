/*
 * Turns a target path into one of three ways of writing and wraps each in SaveFile. writeModeOf
 * follows links to see whether the path is one of this process's descriptors, an existing special
 * file or a name to replace; the constructor then opens a QSaveFile, a QFile on the descriptor, or
 * the special file itself. Every byte goes through Sink, which keeps the first failure and its
 * errno. commit() and fail() turn that number into a message by trying the error number first,
 * then the folder, then the device's own text. Before fail() throws, an open file is cancelled or
 * closed, so the target stays as it was.
 */
#include "base/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vdy {

namespace {

// Below this the folder's file system counts as full: a sheet or a picture needs more.
constexpr qint64 kNearlyFull = qint64(64) * 1024;

QString folderOf(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

// Maps an error number to a reason, naming the target's folder where the folder is the cause. An
// unknown number gives an empty string, so the caller can try the next source of a reason.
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
    // The checks run from the most specific: a target that is itself a folder, then a missing
    // folder, then rights, then a read-only or nearly full file system, and the first that holds
    // wins. isValid() guards the last two, so a file system that cannot be queried counts as
    // writable.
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

// Why a special file written in place failed: its folder says nothing about it.
QString reasonInPlace(int error) {
    // Unlike reasonFor, this names no folder and falls back to the system's strerror text. So 0
    // gives an empty reason, and any other unlisted number gives the system's own words.
    switch (error) {
    case 0:
        return {};
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("нет места на диске");
    case EPIPE:
        return QStringLiteral("канал закрыт");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The path is made absolute but not canonical: links are left for std::filesystem to follow.
std::filesystem::path fsPath(const QString& path) {
    return QFileInfo(path).filesystemAbsoluteFilePath();
}

// The descriptor of this process that `path` names, through links: /dev/stdout links to
// /proc/self/fd/1, /dev/fd to /proc/self/fd. Written through the descriptor as it is (its
// offset, its append mode); opened anew it would be truncated.
std::optional<int> descriptorOf(const QString& path) {
    // "-" stands for standard output by name and needs no look at the file system.
    if (path == QLatin1String(kStandardOutputName))
        return 1;
    // Matches a descriptor entry of some process, directly or through a thread's folder, and
    // captures the pid and the descriptor number. For example, /proc/1234/task/1234/fd/5 gives
    // 1234 and 5.
    static const QRegularExpression own(QStringLiteral("^/proc/(\\d+)(?:/task/\\d+)?/fd/(\\d+)$"));
    QString name = QFileInfo(path).absoluteFilePath();
    constexpr int kMaxLinks = 40; // as the system's own limit on a path's links
    // Each round makes only the folder canonical, not the last component, so a final link is seen
    // as a link rather than resolved away. For /dev/stdout: the folder /dev, no match, the link
    // target /proc/self/fd/1; next round the folder becomes /proc/<pid>/fd, which matches and
    // gives 1.
    for (int links = 0; links < kMaxLinks; ++links) {
        const QFileInfo info(name);
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        // A folder that does not exist ends the search: the path names no descriptor.
        if (folder.isEmpty())
            return std::nullopt;
        const QString here = QDir(folder).filePath(info.fileName());
        const QRegularExpressionMatch m = own.match(here);
        if (m.hasMatch()) {
            // Another process's descriptor is not written through; such a path is treated like any
            // other name.
            if (m.captured(1).toLongLong() != QCoreApplication::applicationPid())
                return std::nullopt;
            bool ok = false;
            const int fd = m.captured(2).toInt(&ok);
            // A number too large for int gives no descriptor.
            return ok ? std::optional<int>(fd) : std::nullopt;
        }
        const QFileInfo link(here);
        // A plain or missing file ends the chain without a descriptor.
        if (!link.isSymLink())
            return std::nullopt;
        name = link.symLinkTarget();
    }
    // A chain longer than the limit, such as a loop of links, gives no descriptor.
    return std::nullopt;
}

} // namespace

WriteMode writeModeOf(const QString& path) {
    // The descriptor test comes first. /dev/stdout also resolves to a special or regular file, and
    // it must be written through the open descriptor rather than opened again.
    if (descriptorOf(path))
        return WriteMode::Descriptor;
    std::error_code error;
    // status() follows links. A name that does not exist yet is not among the special types, so it
    // falls to default and is replaced.
    switch (std::filesystem::status(fsPath(path), error).type()) {
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::socket:
    case std::filesystem::file_type::unknown:
        return WriteMode::InPlace;
    default:
        return WriteMode::Replace;
    }
}

bool sameFile(const QString& a, const QString& b) {
    const auto named = [](const QString& path) {
        if (const std::optional<int> fd = descriptorOf(path))
            return std::filesystem::path("/proc/self/fd") / std::to_string(*fd);
        return fsPath(path);
    };
    std::error_code error;
    // equivalent() compares device and inode. A missing file sets the error code instead of
    // throwing, and the second test turns that into false.
    return std::filesystem::equivalent(named(a), named(b), error) && !error;
}

QString folderProblem(const QString& path) {
    return reasonFromFolder(path);
}

QString writeFailureMessage(const QString& path, int error, const QString& deviceText) {
    // The reason comes from the first source that gives one: the error number, then the folder,
    // then the device's text. With none of them, the head stands alone, e.g. error 0 in a writable
    // folder with no device text gives just "Не удалось записать файл PATH".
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
    // No folder is examined here: standard output has none to name.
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

// Every byte handed to it reaches the file, or the first failure is kept for commit(). A
// short write is retried, so a disk that takes part of a block and then nothing gives its
// error on the retry instead of passing for a smaller file.
class SaveFile::Sink final : public QIODevice {
public:
    explicit Sink(QFileDevice& file) : m_file(file) {
        // Unbuffered, so each write from a writer reaches writeData at once, and a failure is
        // recorded before the writer goes on.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    bool failed() const { return m_failed; }
    int error() const { return m_error; }

protected:
    // Write-only: any read fails.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // After the first failure every later write fails too, so the error kept is that of the
        // first.
        if (m_failed)
            return -1;
        qint64 done = 0;
        while (done < size) {
            // errno is cleared so that a failed write which sets no error leaves 0 rather than a
            // stale number.
            errno = 0;
            const qint64 n = m_file.write(data + done, size - done);
            // A count of 0 counts as a failure too; otherwise a write that takes nothing would be
            // retried without end.
            if (n <= 0) {
                m_error = errno;
                m_failed = true;
                setErrorString(m_file.errorString());
                return -1;
            }
            done += n;
        }
        return size;
    }

private:
    QFileDevice& m_file;
    bool m_failed = false;
    int m_error = 0;
};

SaveFile::SaveFile(const QString& path) : m_path(path), m_mode(writeModeOf(path)) {
    // errno is cleared first, because each fail() below reads it straight after an open.
    errno = 0;
    if (m_mode == WriteMode::Replace) {
        auto file = std::make_unique<QSaveFile>(path);
        // Writing in place when the folder refuses a temporary file would lose the old file on
        // a failure, which is what this class exists to prevent.
        file->setDirectWriteFallback(false);
        m_file = std::move(file);
        // A folder at the target is refused before open(), so the message says it is a folder.
        if (QFileInfo(path).isDir())
            fail(EISDIR);
        if (!m_file->open(QIODevice::WriteOnly))
            fail(errno, m_file->errorString());
    } else if (m_mode == WriteMode::Descriptor) {
        const int fd = descriptorOf(path).value_or(-1);
        // What the program printed through the C library goes out first.
        std::fflush(nullptr);
        m_file = std::make_unique<QFile>();
        // DontCloseHandle leaves the descriptor open when the QFile closes, so standard output
        // stays usable after commit().
        if (!static_cast<QFile&>(*m_file).open(fd, QIODevice::WriteOnly,
                                               QFileDevice::DontCloseHandle))
            fail(errno, m_file->errorString());
    } else {
        std::error_code error;
        // A block device is refused outright: it is neither written in place nor replaced.
        if (std::filesystem::is_block_file(fsPath(path), error))
            throw Error(QStringLiteral("Не удалось записать файл %1: это дисковое устройство, "
                                       "а не файл")
                            .arg(QDir::toNativeSeparators(path)));
        m_file = std::make_unique<QFile>(path);
        // A FIFO opens when its reader does; a device as it is.
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::ExistingOnly))
            fail(errno, m_file->errorString());
    }
    m_sink = std::make_unique<Sink>(*m_file);
}

SaveFile::~SaveFile() {
    // Only an open QSaveFile needs cancelling: commit() and fail() leave it closed, and a special
    // file's QFile closes itself.
    if (m_mode == WriteMode::Replace && m_file && m_file->isOpen())
        static_cast<QSaveFile&>(*m_file).cancelWriting();
}

QIODevice* SaveFile::device() {
    return m_sink.get();
}

void SaveFile::write(const QByteArray& bytes) {
    // A short count means the sink has already recorded the failure, and fail() reports its errno
    // and text.
    if (m_sink->write(bytes) != bytes.size())
        fail(m_sink->error(), m_sink->errorString());
}

void SaveFile::commit() {
    // A file that is no longer open was committed before, so a second commit() throws, with a
    // reason found only from the folder.
    if (!m_file->isOpen())
        throw Error(writeFailureMessage(m_path, 0));
    // A failure that a writer into device() passed over comes out here, before anything is
    // flushed.
    if (m_sink->failed())
        fail(m_sink->error(), m_sink->errorString());
    errno = 0;
    if (!m_file->flush())
        fail(errno, m_file->errorString());
    // The flush's errno is kept: if QSaveFile::commit() fails without setting errno, the number
    // from the flush is the best reason left.
    const int afterFlush = errno;
    // A descriptor or special file has nothing to rename; closing ends the write.
    if (m_mode != WriteMode::Replace) {
        m_file->close();
        return;
    }
    if (!static_cast<QSaveFile&>(*m_file).commit())
        fail(errno != 0 ? errno : afterFlush, m_file->errorString());
}

void SaveFile::abandon(const QString& what) {
    // The sink's own error takes precedence over `what`, since it names the system failure behind
    // the writer's report.
    if (m_sink && m_sink->failed())
        fail(m_sink->error(), m_sink->errorString());
    fail(0, what);
}

void SaveFile::fail(int error, const QString& deviceText) {
    if (m_file && m_file->isOpen()) {
        if (m_mode == WriteMode::Replace)
            static_cast<QSaveFile&>(*m_file).cancelWriting();
        else
            m_file->close();
    }
    // Standard output gets its own message, without a path.
    if (m_mode == WriteMode::Descriptor && descriptorOf(m_path) == 1)
        throw Error(outputFailureMessage(error));
    // A special file's folder says nothing about it, so only the error number and the device's
    // text are used.
    if (m_mode != WriteMode::Replace) {
        QString reason = reasonInPlace(error);
        if (reason.isEmpty())
            reason = deviceText;
        const QString head =
            QStringLiteral("Не удалось записать файл %1").arg(QDir::toNativeSeparators(m_path));
        throw Error(reason.isEmpty() ? head : head + QStringLiteral(": ") + reason);
    }
    throw Error(writeFailureMessage(m_path, error, deviceText));
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    // Open, one write, commit: any step that fails throws, and the target is left as it was.
    SaveFile file(path);
    file.write(bytes);
    file.commit();
}

} // namespace vdy
