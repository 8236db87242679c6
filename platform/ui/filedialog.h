#pragma once
// Every file dialog of the program goes through these functions, so that tests can answer
// them without a modal loop: they install a handler that records the request and returns
// the file name it would confirm, or nothing for a cancel.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

enum class FileDialogKind { Save, Open };

struct FileDialogRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString directory;            // the folder shown first
    QString filter;               // one Qt filter entry, "Description (*.ext)"
    QString fileName;             // the proposed name
    QString defaultSuffix;        // appended by the dialog to a name without one; empty: none
    bool confirmOverwrite = true; // save dialogs only
    QString objectName;           // of the dialog, so that a test can find it on the screen
    // Set by the function called: which dialog the handler answers.
    FileDialogKind kind = FileDialogKind::Save;
};

using FileDialogHandler = std::function<std::optional<QString>(const FileDialogRequest&)>;

// Shows a modal save dialog (or hands the request to the installed handler). Returns the
// confirmed file name, or nothing when the user cancels.
std::optional<QString> getSaveFileName(const FileDialogRequest& request);

// A save dialog that only gives back a file in a folder it can write to. When the answer lies
// in a folder that is missing or cannot be written, the box says so and the dialog comes
// back in the request's folder with the typed name kept; until the user confirms a name in a
// writable folder or cancels.
std::optional<QString> getSaveFileNameInWritableFolder(FileDialogRequest request);

// What is wrong with a folder to save into: a missing folder, a file where a folder should
// be, a folder the user cannot write to; empty when it is fine.
QString unwritableFolderText(const QString& folder);

// The folder a save dialog proposes: `remembered` (where the user last saved such a file)
// when it is still there, else the user's documents folder when it exists, else the home
// folder. A new account has no documents folder yet.
QString proposedSaveFolder(const QString& remembered);

// Shows a modal dialog that picks one existing file (or hands the request to the installed
// handler). The dialog is Qt's own, so that it speaks the program's language whatever the
// desktop, and it is prepared like every box (above the splash, raised once shown). Returns
// the chosen file, or nothing when the user cancels.
std::optional<QString> getOpenFileName(const FileDialogRequest& request);

// A filter written as "Description|MASK" (one entry) in the form Qt shows: the description,
// followed by the mask in parentheses unless the description already ends with it.
QString qtFilter(const QString& descriptionAndMask);

// Installs a handler in place of the real dialogs; an empty handler restores them.
// Returns the handler that was installed before.
FileDialogHandler setFileDialogHandler(FileDialogHandler handler);

} // namespace ui
