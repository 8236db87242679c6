#pragma once
// The export as the main window's button runs it: the save dialog, then the workbook for the
// current result row. Every failure shows "Файл не сохранен!" with the reason on a second
// line; a cancelled dialog shows nothing.
#include "export/offerexport.h"

class QWidget;

namespace db {
class TDM;
}

namespace offer {

// The save dialog's settings: the program's folder, the one filter, the proposed name, no
// default extension and no question before overwriting.
struct SaveDialogSettings {
    static QString filter();       // in the form Qt shows it
    static QString proposedName(); // "KP000000"
};

// The Name of the current row of the data module's result view; nothing when the view is
// closed, has no rows, or the field is null.
std::optional<QString> currentFanName(const db::TDM& dm);

// Button1Click. `programDir` is where the dialog starts and where the template lies.
// Returns the result (a cancel gives an unsaved result with an empty reason).
OfferResult exportCurrentRow(QWidget* parent, const db::TDM& dm, const QString& programDir,
                             const OfficeOptions& options = {});

} // namespace offer
