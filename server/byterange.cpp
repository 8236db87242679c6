/*
 * Turns a Range header value into one of three choices for a body of known length: the whole body,
 * one inclusive byte span, or unsatisfiable. The unit must be bytes, and exactly one non-empty
 * range must remain after splitting on commas. A helper reads positions made only of digits,
 * saturating instead of overflowing.
 */
#include "server/byterange.h"

#include <QList>
#include <limits>
#include <optional>

namespace server {

namespace {

// Digits only, at least one; a value past qint64 is taken as its largest, which lies past the
// end of any body all the same.
std::optional<qint64> position(const QByteArray& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, so v never wraps: once v*10+digit would pass the qint64
        // maximum, v stays at that maximum.
        if (v > (std::numeric_limits<qint64>::max() - digit) / 10)
            v = std::numeric_limits<qint64>::max();
        else
            v = v * 10 + digit;
    }
    return v;
}

} // namespace

RangeChoice chooseRange(const QByteArray& header, qint64 length) {
    const RangeChoice whole;
    const QByteArray value = header.trimmed();
    const qsizetype equals = value.indexOf('=');
    if (equals < 0 || value.left(equals).trimmed().toLower() != "bytes")
        return whole;
    QList<QByteArray> ranges;
    // Empty list elements are allowed and mean nothing.
    for (const QByteArray& part : value.mid(equals + 1).split(','))
        if (!part.trimmed().isEmpty())
            ranges << part.trimmed();
    if (ranges.size() != 1)
        return whole;
    const QByteArray& range = ranges.front();
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray firstText = range.left(dash).trimmed();
    const QByteArray lastText = range.mid(dash + 1).trimmed();
    RangeChoice part;
    part.kind = RangeChoice::Kind::Part;
    // Suffix form. For length 100, "bytes=-30" gives 70..99, and "bytes=-500" gives 0..99 as a
    // part. "bytes=-0", or any suffix on an empty body, is unsatisfiable.
    if (firstText.isEmpty()) {
        // The last n bytes.
        const auto n = position(lastText);
        if (!n)
            return whole;
        if (*n == 0 || length == 0)
            return {RangeChoice::Kind::Unsatisfiable};
        part.first = std::max<qint64>(0, length - *n);
        part.last = length - 1;
        return part;
    }
    const auto first = position(firstText);
    // An open end such as "bytes=10-" reads as the maximum and is clipped to length-1 below. A
    // reversed range such as "bytes=10-5" gives the whole body.
    const auto last = lastText.isEmpty() ? std::optional<qint64>(std::numeric_limits<qint64>::max())
                                         : position(lastText);
    if (!first || !last || *last < *first)
        return whole;
    // For length 100, "bytes=100-" is unsatisfiable while "bytes=50-500" gives 50..99.
    if (*first >= length)
        return {RangeChoice::Kind::Unsatisfiable};
    part.first = *first;
    part.last = std::min(*last, length - 1);
    return part;
}

} // namespace server
