/*
 * Exports the current result row: it reads the row's fan name, shows an error and stops when there
 * is none, asks for a target file, then runs OfferExport with the fan, template and target under a
 * wait cursor. A cancelled dialog returns a default result and shows nothing. An exception from
 * the export becomes an unsaved result of kind Other, and any unsaved result after the dialog is
 * shown through notSavedText.
 */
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
    // A closed or empty view, or one without a Name field, gives no name rather than a read of a
    // missing value.
    if (!view || !view->isOpen() || view->isEmpty() || !view->hasField(QStringLiteral("Name")))
        return std::nullopt;
    const QVariant name = view->value(QStringLiteral("Name"));
    if (name.isNull())
        return std::nullopt;
    return name.toString();
}

OfferResult exportCurrentRow(QWidget* parent, const db::TDM& dm, const QString& programDir,
                             const OfficeOptions& options) {
    // Without a fan there is nothing to save: said before the user picks a name for nothing.
    const std::optional<QString> fan = currentFanName(dm);
    if (!fanText(fan)) {
        OfferResult none{false, QStringLiteral("the current row names no fan"), Failure::NoRow};
        ui::showError(notSavedText(none), parent);
        return none;
    }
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
            result = OfferExport(options).run({fan, templatePath(programDir), *target});
        } catch (const std::exception& e) {
            result = {false, vdy::messageOf(e), Failure::Other};
        }
        // Reached after the catch as well, so a throwing export never leaves the wait cursor set.
        QGuiApplication::restoreOverrideCursor();
    }
    if (!result.saved)
        ui::showError(notSavedText(result), parent);
    return result;
}

} // namespace offer
