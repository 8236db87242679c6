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

// Connects and opens every table, as start-up leaves them. The pictures stay in the file
// until something draws them (each is read with its row then).
void openCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password);

// Connects and copies only the catalogue tables of the given series, without their pictures:
// all that listing and selecting read. An empty list: every series.
void openSeriesTables(db::TDM& dm, const QString& file, const std::optional<QString>& password,
                      std::initializer_list<int> series = {});

// The Name of the series' catalogue row with that № or that name (compared as the database
// compares texts); nothing when the catalogue holds no such fan. The tables must be open.
std::optional<QString> catalogueFanName(db::TDM& dm, int series, int number);
std::optional<QString> catalogueFanName(db::TDM& dm, int series, const QString& name);

// "no fan KEY in series N": the same words for every command that names a fan. `key` is
// already cut for a message ("№ 12", "'name'").
QString noSuchFan(int series, const QString& key);

} // namespace cli
