#pragma once
// The script that restarts the program after a new database was chosen lives beside the
// program; the next start removes it.
#include <QString>

namespace platform {

// File name of the restart script in the program's folder.
QString restartScriptName();

// Deletes a leftover restart script in the given folder. The outcome is ignored.
void removeLeftoverRestartScript(const QString& programFolder);

} // namespace platform
