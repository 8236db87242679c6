#pragma once
// The text cells of the project's CSV table, written so that no office takes one for a formula
// and read back by the schedule import as the same text.
#include <QByteArray>
#include <QString>

namespace project {

// A text that an office would evaluate when it opens the file ("=1+1", "+7", "-x", "@SUM(1)",
// a leading tab or carriage return) gets a leading apostrophe, which offices show as text; so
// does a text that already begins with an apostrophe before one of those, so that reading it
// back gives what was written. Numbers the table writes are not texts and never pass here.
QString toCsvText(const QString& text);
// The text toCsvText() was given.
QString fromCsvText(const QString& cell);

// One field of a line separated by ";": quoted when it holds a separator, a quote, a line break
// of either kind, a tab, or blanks at an end (which a reader would trim).
QByteArray csvField(const QString& field);

// The deviation cell of a position without a deviation pass.
QString noDeviationText(); // "нет"

} // namespace project
