#pragma once
// The script that restarts the program after a new database was chosen lives beside the
// program; the next start removes it.
//
// Here it is a POSIX sh script: it waits (bounded) until the process that wrote it has
// ended, then starts the program again, detached and without a terminal. On Windows it is
// the batch file of the eleven lines that copies, deletes and renames the program file,
// with its paths in the console's OEM code page.
#include "platform/error.h"

#include <QByteArray>
#include <QString>

namespace platform {

// File name of the restart script, the folder it is written to, and its path there. The
// folder is the program's own; on Linux, where an installed program's folder belongs to the
// system, the user's runtime folder stands in when the program's folder exists but cannot be
// written.
QString restartScriptName();
QString restartScriptFolder(const QString& programFolder);
QString restartScriptPath(const QString& programFolder);

// Deletes a leftover restart script in the given folder. The outcome is ignored.
void removeLeftoverRestartScript(const QString& programFolder);

// The text quoted for the shell: every character stands for itself (single quotes; a
// single quote inside becomes '\'').
QByteArray shellQuote(const QString& text);

// The Linux script for the program file and the process that has to end first. It waits
// at most about 60 s; when the process is still there, nothing is started.
QByteArray linuxRestartScript(const QString& programPath, qint64 pid);

// The text converted character by character to code page 866 (the Russian console's OEM
// code page): one byte for each UTF-16 unit, '?' for a character the code page lacks.
// An empty text gives an empty text.
QByteArray PathToOem(const QString& text);

// The Windows batch script for the program file's full path P (native separators): eleven
// lines, each ending with CR LF, the paths in the OEM code page.
QByteArray windowsRestartScript(const QString& programPath);

// Writes the restart script of this platform for the program file (and, here, the process
// id to wait for) into the program's folder, replacing an old one. Created exclusively,
// owner-only (0700). Returns false when the file cannot be created; throws
// PlatformError when writing into the created file fails.
bool writeRestartScript(const QString& programPath, qint64 pid);

// Starts the written script in the program's folder, detached and hidden. Returns whether
// the start was possible.
bool startRestartScript(const QString& programFolder);

} // namespace platform
