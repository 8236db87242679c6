#pragma once
// Opening a catalogue file for a command, as start-up would.
#include <QString>
#include <initializer_list>
#include <optional>

namespace db {
class TDM;
class TableCursor;
} // namespace db

namespace cli {

// Connects the data module to the file with the given password, or else the one in vdy.ini
// beside the program (a missing one is an error, never an empty password).
void connectCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password);

// Connects and opens every table, as start-up leaves them.
void openCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password);

} // namespace cli
