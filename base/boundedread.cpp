#include "base/boundedread.h"

#include <QIODevice>
#include <algorithm>

namespace vdy {

BoundedRead readAtMost(QIODevice& device, qint64 cap) {
    // Pieces of a megabyte: a device that never ends costs at most the cap in memory, and a
    // regular file is not copied twice.
    constexpr qint64 kPiece = qint64(1) << 20;
    BoundedRead r;
    qint64 got = 0;
    if (!device.isSequential())
        r.bytes.reserve(qsizetype(std::min(device.size(), cap) + 1));
    for (;;) {
        // One byte past the cap tells a file of exactly `cap` bytes from a larger one.
        const qint64 want = std::min(kPiece, cap + 1 - got);
        r.bytes.resize(qsizetype(got + want));
        const qint64 n = device.read(r.bytes.data() + got, want);
        if (n < 0) {
            r.bytes.clear();
            r.failed = true;
            return r;
        }
        if (n == 0)
            break;
        got += n;
        if (got > cap) {
            r.bytes = QByteArray();
            r.tooLarge = true;
            return r;
        }
    }
    r.bytes.resize(qsizetype(got));
    return r;
}

QString capText(qint64 bytes) {
    constexpr qint64 kMiB = qint64(1) << 20;
    constexpr qint64 kGiB = qint64(1) << 30;
    if (bytes >= kGiB && bytes % kGiB == 0)
        return QStringLiteral("%1 ГБ").arg(bytes / kGiB);
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 МБ").arg(bytes / kMiB);
    return QStringLiteral("%1 байт").arg(bytes);
}

} // namespace vdy
