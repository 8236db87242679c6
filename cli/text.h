#pragma once
// What a command prints on standard output, and the quoting of values in it.
#include "base/quoting.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace cli {

using vdy::csvString;
using vdy::jsonString;

// What a command prints on standard output. Up to `hold` bytes wait in memory, so a command
// that fails early (a damaged table) prints nothing but its message; beyond that the bytes go
// out in large writes. Every write is checked: a full disk or a closed pipe throws vdy::Error
// and ends the command with status 1. Bytes not finished are dropped.
class Output {
public:
    explicit Output(qsizetype hold = qsizetype(1) << 20) : m_hold(hold) {}
    void add(const QByteArray& bytes);
    void finish();

private:
    void flush();

    QByteArray m_pending;
    qsizetype m_hold;
};

// Writes all of `bytes` to standard output at once; throws vdy::Error when it fails.
void writeOut(const QByteArray& bytes);

// Flushes standard output at the end of a run; the message of a write that failed, if any,
// with the system's error number in `error`.
std::optional<QString> outputError(int* error);

} // namespace cli
