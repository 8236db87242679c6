#include "export/offerwindow.h"

#include "db/dm.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QCursor>

namespace offer {

QString SaveDialogSettings::filter() {
    return ui::qtFilter(QStringLiteral("Excel files (*.xls)|*.XLS"));
}

QString SaveDialogSettings::proposedName() {
    return QStringLiteral("KP000000");
}

std::optional<QString> currentFanName(const db::TDM& dm) {
    const db::Query* view = dm.aqVariant;
    if (!view || !view->isOpen() || view->isEmpty() || !view->hasField(QStringLiteral("Name")))
        return std::nullopt;
    const QVariant name = view->value(QStringLiteral("Name"));
    if (name.isNull())
        return std::nullopt;
    return name.toString();
}

OfferResult exportCurrentRow(QWidget* parent, const db::TDM& dm, const QString& programDir,
                             const OfficeOptions& options) {
    ui::FileDialogRequest dialog;
    dialog.parent = parent;
    dialog.directory = programDir;
    dialog.filter = SaveDialogSettings::filter();
    dialog.fileName = SaveDialogSettings::proposedName();
    dialog.confirmOverwrite = false;
    const std::optional<QString> target = ui::getSaveFileName(dialog);
    if (!target)
        return {};

    OfferResult result;
    {
        // The office may take a while to start; the window cannot take input meanwhile.
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        try {
            result =
                OfferExport(options).run({currentFanName(dm), templatePath(programDir), *target});
        } catch (const std::exception& e) {
            result = {false, vdy::messageOf(e)};
        }
        QGuiApplication::restoreOverrideCursor();
    }
    if (!result.saved)
        ui::showError(notSavedMessage(), parent);
    return result;
}

} // namespace offer
