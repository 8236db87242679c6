/*
 * Sends every save and open request either to a handler kept in a function-local static or to a
 * modal QFileDialog built from the request. getSaveFileNameInWritableFolder repeats the save
 * dialog and checks each answer's folder with unwritableFolderText. Each refusal is shown through
 * showMessage. The loop ends when a writable folder is chosen or the user cancels.
 * proposedSaveFolder and qtFilter prepare request fields. setFileDialogHandler swaps the stored
 * handler.
 */
#include "platform/ui/filedialog.h"

#include "platform/ui/messagebox.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace ui {

namespace {

// A function-local static exists on first use, whatever the order of static initialisation; an
// empty std::function means real dialogs.
FileDialogHandler& handlerSlot() {
    static FileDialogHandler handler;
    return handler;
}

// Hands the request to the installed handler, or shows the dialog of its kind modally. The
// first selected file of an accepted dialog; nothing for a cancel or an empty choice.
std::optional<QString> ask(const FileDialogRequest& request, FileDialogKind kind) {
    if (const FileDialogHandler& handler = handlerSlot()) {
        // A copy keeps the caller's request unchanged; kind tells the single handler which
        // function asked.
        FileDialogRequest asked = request;
        asked.kind = kind;
        return handler(asked);
    }
    QFileDialog dialog(request.parent, request.caption, request.directory, request.filter);
    if (!request.objectName.isEmpty())
        dialog.setObjectName(request.objectName);
    if (kind == FileDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The option is the inverse of confirmOverwrite.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    } else {
        // Only the open dialog is forced to be Qt's own and passed through prepareModal.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        prepareModal(&dialog);
    }
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with no file or an empty name counts as a cancel.
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return files.front();
}

} // namespace

std::optional<QString> getSaveFileName(const FileDialogRequest& request) {
    return ask(request, FileDialogKind::Save);
}

QString unwritableFolderText(const QString& folder) {
    const QFileInfo info(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    // Existence is tested first, so a missing path is reported as missing, not as a non-folder.
    if (!info.exists())
        return QStringLiteral("Папка %1 не существует.").arg(shown);
    if (!info.isDir())
        return QStringLiteral("%1 — не папка.").arg(shown);
    if (!info.isWritable())
        return QStringLiteral("В папку %1 нельзя записывать: нет прав на запись.").arg(shown);
    return {};
}

std::optional<QString> getSaveFileNameInWritableFolder(FileDialogRequest request) {
    // Each round needs a new answer from the user, so the loop ends when the user does.
    for (;;) {
        std::optional<QString> answer = getSaveFileName(request);
        if (!answer)
            return std::nullopt;
        const QFileInfo file(*answer);
        // The chosen file's folder, e.g. "/home/u/out/a.txt" gives "/home/u/out".
        const QString folder = file.absolutePath();
        const QString wrong = unwritableFolderText(folder);
        if (wrong.isEmpty())
            return answer;
        MessageRequest box;
        box.parent = request.parent;
        box.caption = applicationTitle();
        box.text = wrong + QStringLiteral("\nВыберите другую папку.");
        box.icon = QMessageBox::Warning;
        showMessage(box);
        // Only the typed name carries over; directory is unchanged, so "/mnt/ro/report.pdf"
        // reopens the request's folder with "report.pdf".
        request.fileName = file.fileName();
    }
}

QString proposedSaveFolder(const QString& remembered) {
    auto usable = [](const QString& folder) {
        return !folder.isEmpty() && QFileInfo(folder).isDir();
    };
    // absolutePath turns a relative remembered folder into a full one.
    if (usable(remembered))
        return QDir(remembered).absolutePath();
    // The documents location may name a folder not yet created; isDir then fails and home is used.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (usable(documents))
        return documents;
    return QDir::homePath();
}

std::optional<QString> getOpenFileName(const FileDialogRequest& request) {
    return ask(request, FileDialogKind::Open);
}

QString qtFilter(const QString& descriptionAndMask) {
    // "Text files|*.txt" gives "Text files (*.txt)". "Text files (*.txt)|*.txt" is returned as its
    // description. Text without a bar comes back unchanged.
    const qsizetype bar = descriptionAndMask.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return descriptionAndMask;
    QString description = descriptionAndMask.left(bar).trimmed();
    const QString mask = descriptionAndMask.mid(bar + 1).trimmed();
    const QString shown = QStringLiteral("(%1)").arg(mask);
    if (description.endsWith(shown, Qt::CaseInsensitive))
        return description;
    return QStringLiteral("%1 %2").arg(description, shown);
}

FileDialogHandler setFileDialogHandler(FileDialogHandler handler) {
    // The slot is moved out and then overwritten, so the previous handler is handed back once.
    FileDialogHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

} // namespace ui
