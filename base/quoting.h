#pragma once
// Quoting of values in CSV and JSON text that vdy-cli prints and the selection service answers.
#include <QByteArray>
#include <QString>

namespace vdy {

// A JSON string literal (UTF-8, control characters escaped).
QByteArray jsonString(const QString& s);
// A CSV field, always quoted, with quotes doubled.
QByteArray csvString(const QString& s);

} // namespace vdy
