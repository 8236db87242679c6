#pragma once
// What a Range header asks of a file answer. One satisfiable range is served as a part (206);
// anything else the header may say is answered with the whole file (200), as a server may do
// for ranges it does not serve: several ranges (which a client could make overlap and so
// multiply the answer), another unit, or a header that does not parse. A single range that
// starts past the end cannot be served (416).
#include <QByteArray>
#include <QtGlobal>

namespace server {

struct RangeChoice {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    qint64 first = 0; // Part: the first and last byte, both included
    qint64 last = 0;
};

// The choice for the header's value and a body of `length` bytes.
RangeChoice chooseRange(const QByteArray& header, qint64 length);

} // namespace server
