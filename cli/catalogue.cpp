/*
 * Opens a catalogue database for command-line use. connectCatalogue sets the program folder,
 * resolves the password and opens the connection. The two openers then either open every table
 * cursor or prepare only the series tables. The fan-name lookups reuse the data module's
 * aqAnalogZEV query, so the connection must be open first.
 */
#include "cli/catalogue.h"

#include "base/error.h"
#include "db/dm.h"
#include "platform/settings.h"

#include <QFileInfo>

namespace cli {

void connectCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password) {
    const QString dir = platform::programDir();
    dm.setProgramDir(dir);
    std::optional<QString> pw = password;
    // An explicit password wins; only a missing one, not an empty one, falls back to the settings
    // file.
    if (!pw)
        pw = platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), dir);
    if (!pw)
        throw db::DbError(platform::missingSettingMessage(QStringLiteral("Database"),
                                                          QStringLiteral("Password"), dir));
    dm.ADOConnection->setConnectionString(
        db::buildConnectionString(QFileInfo(file).absoluteFilePath(), *pw));
    // A command reads a picture only when it draws it, and then only that one.
    dm.ADOConnection->setPicturesByRow(true);
    dm.ADOConnection->open();
}

void openCatalogue(db::TDM& dm, const QString& file, const std::optional<QString>& password) {
    connectCatalogue(dm, file, password);
    for (db::TableCursor* t : dm.tables())
        t->open();
}

void openSeriesTables(db::TDM& dm, const QString& file, const std::optional<QString>& password,
                      std::initializer_list<int> series) {
    connectCatalogue(dm, file, password);
    if (series.size() == 0) {
        // With no series given, series numbers are walked from 0 until seriesTable returns an
        // empty name.
        for (int s = 0; !db::seriesTable(s).isEmpty(); ++s)
            dm.ADOConnection->prepareTable(db::seriesSchema(s));
        return;
    }
    for (int s : series)
        dm.ADOConnection->prepareTable(db::seriesSchema(s));
}

namespace {

std::optional<QString> fanName(db::TDM& dm, int series, const QString& where, const QVariant& key) {
    db::Query* q = dm.aqAnalogZEV;
    // The shared query is emptied first, since it may still hold the text of an earlier lookup.
    q->clearSql();
    q->addLine(QStringLiteral("Select Name From ") + db::seriesTable(series));
    q->addLine(where);
    // When several rows match, ordering by № makes the one with the lowest № come first.
    q->addLine(QStringLiteral("Order by №"));
    // Bound once the text is complete: adding a line drops the bindings.
    q->bind(QStringLiteral(":key"), key);
    q->open();
    if (q->isEmpty())
        return std::nullopt;
    const QVariant name = q->value(QStringLiteral("Name"));
    // A row whose Name is null counts as no fan.
    return name.isNull() ? std::nullopt : std::optional<QString>(name.toString());
}

} // namespace

std::optional<QString> catalogueFanName(db::TDM& dm, int series, int number) {
    return fanName(dm, series, QStringLiteral("Where № = :key"), number);
}

std::optional<QString> catalogueFanName(db::TDM& dm, int series, const QString& name) {
    return fanName(dm, series, QStringLiteral("Where Name = :key"), name);
}

QString noSuchFan(int series, const QString& key) {
    return QStringLiteral("no fan %1 in series %2 (%3): not found")
        .arg(key, QString::number(series), db::seriesTable(series));
}

} // namespace cli
