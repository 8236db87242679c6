#include "cli/catalogue.h"

#include "db/dm.h"
#include "platform/settings.h"

#include <QFileInfo>

namespace cli {

void connectCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password) {
    const QString dir = platform::programDir();
    dm.setProgramDir(dir);
    std::optional<QString> pw = password;
    if (!pw)
        pw = platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), dir);
    if (!pw)
        throw db::DbError(platform::missingSettingMessage(QStringLiteral("Database"),
                                                          QStringLiteral("Password"), dir));
    dm.ADOConnection->setConnectionString(
        db::buildConnectionString(QFileInfo(file).absoluteFilePath(), *pw));
    dm.ADOConnection->open();
}

void openCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password) {
    connectCatalogue(dm, file, password);
    for (db::TableCursor* t : dm.tables())
        t->open();
}

} // namespace cli
