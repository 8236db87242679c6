#pragma once
// Files the program writes are written whole or not at all: the bytes go into a temporary file
// in the target's folder, which replaces the target only once every write and the final flush
// succeeded. A failure leaves an earlier file of that name as it was and says what failed in
// words a user can act on (no space, no right to write the folder).
//
// A target that is no regular file is written, never replaced: renaming a file over a device
// or a FIFO would put a plain file in its place. Such a target (a character device, a FIFO,
// one of this process's descriptors such as /dev/stdout, or "-" for standard output) is opened
// and written in place; every write is still checked.
#include "base/error.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>

class QFileDevice;

namespace vdy {

// The name that stands for standard output where a command takes a file to write ("-o -").
inline constexpr char kStandardOutputName[] = "-";

enum class WriteMode {
    Replace,    // a regular file or a new name: a temporary file renamed over it
    InPlace,    // an existing special file (a character device, a FIFO): opened and written
    Descriptor, // one of this process's open descriptors ("-", /dev/stdout, /dev/fd/N)
};

// How `path` is written, following links.
WriteMode writeModeOf(const QString& path);

// Whether two names are one file (the same device and inode, through links and other paths);
// "-" and /dev/stdout name what standard output writes to. False when either does not exist.
bool sameFile(const QString& a, const QString& b);

class SaveFile {
public:
    // Opens the temporary file (or the special file); throws vdy::Error naming the reason when
    // the folder cannot take it (missing, read-only, not ours to write) or the target is
    // nothing to write a file into (a folder, a block device).
    explicit SaveFile(const QString& path);
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    // Not committed: the temporary file is removed, the target untouched.
    ~SaveFile();

    // The device to write to (a QPdfWriter, QImage::save, QTextStream may write into it).
    // It takes every byte or records the failure, which commit() then throws: a writer that
    // stops at its first short write without saying so (the PDF writer does) cannot make a
    // truncated file pass as written.
    QIODevice* device();
    // Writes all of `bytes` or throws.
    void write(const QByteArray& bytes);
    // Flushes, syncs and renames over the target; throws vdy::Error when anything written
    // since the open failed. Afterwards the object is spent.
    void commit();
    // For a writer into device() that reported a failure: throws the reason (the system's
    // error of the write that failed, or `what` from the writer), the target untouched.
    [[noreturn]] void abandon(const QString& what = {});

    const QString& path() const { return m_path; }
    WriteMode mode() const { return m_mode; }

private:
    class Sink;
    [[noreturn]] void fail(int error, const QString& deviceText = {});

    QString m_path;
    WriteMode m_mode = WriteMode::Replace;
    std::unique_ptr<QFileDevice> m_file;
    std::unique_ptr<Sink> m_sink;
};

// The whole file from one buffer.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// "Не удалось записать файл PATH: REASON", the reason from the system's error number (0 when
// unknown: then found by looking at the folder) or the device's own text.
QString writeFailureMessage(const QString& path, int error, const QString& deviceText = {});

// Why the folder of `path` cannot take a new file (missing, read-only, full), when it is
// something the folder shows; nothing when it looks writable.
QString folderProblem(const QString& path);

// "Не удалось записать вывод: REASON" for standard output.
QString outputFailureMessage(int error);

} // namespace vdy
