#pragma once
// Reading a whole input file with a cap that holds whatever the file is. A size taken from the
// file system says nothing for a character device (0), a FIFO (0) or a file still growing, so
// the cap is kept by counting what is read, never by asking the size first.
#include <QByteArray>
#include <QString>

class QIODevice;

namespace vdy {

struct BoundedRead {
    QByteArray bytes;      // everything, when neither flag is set
    bool tooLarge = false; // more than the cap: nothing is kept
    bool failed = false;   // a read failed: the device's errorString() says why
};

// Reads an open device to its end, or until it has given more than `cap` bytes.
BoundedRead readAtMost(QIODevice& device, qint64 cap);

// A cap as a message names it: "64 МБ", "2 ГБ".
QString capText(qint64 bytes);

} // namespace vdy
