#pragma once
// Quoting of values in the command line's CSV and JSON output.
#include <QByteArray>
#include <QString>

namespace cli {

// A JSON string literal (UTF-8, control characters escaped).
QByteArray jsonString(const QString& s);
// A CSV field, always quoted, with quotes doubled.
QByteArray csvString(const QString& s);

} // namespace cli
