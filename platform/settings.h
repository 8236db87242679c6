#pragma once
// The settings of the system: the file vdy.ini beside the program, and the per-user
// database location that the program keeps in QSettings (organisation "ZEV", application
// "Vent_DY", key "DataBase/Name DataBase").
#include "platform/error.h"

#include <QString>
#include <QVariant>
#include <optional>

namespace platform {

// The folder of the running program file (no trailing separator).
QString programDir();

// Name of the settings file beside the program.
inline constexpr const char* kSystemSettingsFile = "vdy.ini";

// Reads one value of an ini file. The file is parsed here rather than by QSettings so that
// every character of a value ('#', ';', '&', '!', '"', '\') comes back exactly as written.
// Lines starting with ';' or '#' are comments; a value is the rest of its line after the
// first '=', with blanks at both ends removed. Section and key names are matched without
// regard to case. Returns nothing when the file, the section or the key is missing or the
// file cannot be read.
std::optional<QString> readIniValue(const QString& iniPath, const QString& section,
                                    const QString& key);

// The user's own settings file: vdy.ini in the folder "ZEV" of the user's configuration
// folder (~/.config/ZEV/vdy.ini), beside the stored database location.
QString userSystemSettingsPath();

// One value of the settings: from the user's own settings file when it holds the key, else
// from vdy.ini in the given folder (the program's folder by default).
std::optional<QString> systemSetting(const QString& section, const QString& key,
                                     const QString& folder = {});

// What to tell the user when neither settings file holds a value: both files by their paths,
// so it is clear where the value may go. Never holds a value itself.
QString missingSettingMessage(const QString& section, const QString& key,
                              const QString& folder = {});

// The per-user database location.
struct DatabaseLocation {
    bool present = false; // the value exists
    QVariant value;       // as stored; a text normally
};
// Reads "DataBase/Name DataBase" and makes sure the settings container itself exists
// afterwards (a first run leaves it behind, empty).
DatabaseLocation readDatabaseLocation();
// Writes the value (used by the database chooser).
void writeDatabaseLocation(const QString& fileName);

// What the program remembers for the user between runs (the folder a datasheet was last saved
// in), beside the database location; "Section/Key" names a value.
inline constexpr const char* kDatasheetFolderKey = "Datasheet/Folder";
std::optional<QString> readUserValue(const QString& key);
// Best effort: a value that cannot be stored is only not remembered.
void writeUserValue(const QString& key, const QString& value);

} // namespace platform
