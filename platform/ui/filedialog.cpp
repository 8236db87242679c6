#include "platform/ui/filedialog.h"

#include <QFileDialog>

namespace ui {

namespace {
FileDialogHandler& handlerSlot() {
    static FileDialogHandler handler;
    return handler;
}
} // namespace

std::optional<QString> getSaveFileName(const FileDialogRequest& request) {
    if (const FileDialogHandler& handler = handlerSlot())
        return handler(request);
    QFileDialog dialog(request.parent, request.caption, request.directory, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return files.front();
}

QString qtFilter(const QString& descriptionAndMask) {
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
    FileDialogHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

} // namespace ui
