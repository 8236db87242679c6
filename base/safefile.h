#pragma once
// Files the program writes are written whole or not at all: the bytes go into a temporary file
// in the target's folder, which replaces the target only once every write and the final flush
// succeeded. A failure leaves an earlier file of that name as it was and says what failed in
// words a user can act on (no space, no right to write the folder).
#include "base/error.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace vdy {

class SaveFile {
public:
    // Opens the temporary file; throws vdy::Error naming the reason when the folder cannot
    // take it (missing, read-only, not ours to write).
    explicit SaveFile(const QString& path);
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    // Not committed: the temporary file is removed, the target untouched.
    ~SaveFile();

    // The device to write to (a QPdfWriter, QImage::save, QTextStream may write into it).
    QIODevice* device() { return &m_file; }
    // Writes all of `bytes` or throws.
    void write(const QByteArray& bytes);
    // Flushes, syncs and renames over the target; throws vdy::Error when anything written
    // since the open failed. Afterwards the object is spent.
    void commit();

    const QString& path() const { return m_path; }

private:
    [[noreturn]] void fail(int error);

    QString m_path;
    QSaveFile m_file;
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
