/*
 * Creates an empty 555 x 390 window named fmMain, centred on the primary screen, and empties the
 * VentDY_Calc table through the data module's helper query.
 */
#include "app/placeholder.h"

#include "db/dm.h"

#include <QGuiApplication>
#include <QScreen>

namespace app {

TfmMainPlaceholder::TfmMainPlaceholder(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("VDY"));
    resize(555, 390);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Without a data module, construction fails with a DbError.
    if (!db::DM)
        throw db::DbError(QStringLiteral("Нет модуля данных"));
    db::Query* q = db::DM->aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("DELETE * From VentDY_Calc"));
    q->execute();
}

} // namespace app
