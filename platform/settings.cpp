/*
 * Reads the program's ini settings and keeps per-user values in QSettings. systemSetting looks
 * first in the user's own ini file and then in the one in the given or program folder, each read
 * by readIniValue's own line parser. missingSettingMessage names the same two files in the same
 * order. Every QSettings use opens a fresh object through userSettings, so each call reads and
 * writes the stored values on its own.
 */
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {
constexpr const char* kOrganisation = "ZEV";
constexpr const char* kApplication = "Vent_DY";
constexpr const char* kLocationKey = "DataBase/Name DataBase";
// 1 << 20 is 1048576 bytes; a larger file reads as missing.
constexpr qint64 kMaxIniSize = 1 << 20; // a settings file is small; refuse anything huge

QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
}
} // namespace

QString programDir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object the current working folder stands in.
    return QDir::currentPath();
}

std::optional<QString> readIniValue(const QString& iniPath, const QString& section,
                                    const QString& key) {
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxIniSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QString text = QString::fromUtf8(bytes);
    // A leading byte order mark would otherwise stick to the first section or key name.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString current;
    // Splitting on '\n' and then chopping a trailing '\r' handles both LF and CRLF files.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
            trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Headers are trimmed inside too, so "[ Main ]" sets the section to "Main". Lines before
        // any header have an empty section, which only an empty section argument matches.
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            current = trimmed.mid(1, trimmed.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        // A line with no '=' or with nothing before it ("=x") is skipped.
        if (eq <= 0)
            continue;
        if (current.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        if (trimmed.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        // The first matching line wins: "Path = C:\db # old " gives "C:\db # old".
        return trimmed.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

QString userSystemSettingsPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QString::fromLatin1(kOrganisation) + QLatin1Char('/') +
                  QString::fromLatin1(kSystemSettingsFile));
}

std::optional<QString> systemSetting(const QString& section, const QString& key,
                                     const QString& folder) {
    // A site's own values live with the user, so nobody edits a file in the program's
    // folder, which an installed program cannot write anyway.
    if (auto value = readIniValue(userSystemSettingsPath(), section, key))
        return value;
    const QString dir = folder.isEmpty() ? programDir() : folder;
    return readIniValue(QDir(dir).filePath(QString::fromLatin1(kSystemSettingsFile)), section, key);
}

QString missingSettingMessage(const QString& section, const QString& key, const QString& folder) {
    const QString dir = folder.isEmpty() ? programDir() : folder;
    return QStringLiteral("Нет параметра [%1] %2 ни в %3, ни в %4")
        .arg(
            section, key, QDir::toNativeSeparators(userSystemSettingsPath()),
            QDir::toNativeSeparators(QDir(dir).filePath(QString::fromLatin1(kSystemSettingsFile))));
}

DatabaseLocation readDatabaseLocation() {
    DatabaseLocation result;
    {
        QSettings settings = userSettings();
        if (settings.contains(QString::fromLatin1(kLocationKey))) {
            result.present = true;
            result.value = settings.value(QString::fromLatin1(kLocationKey));
        }
        // A first run leaves the (empty) container behind. On Windows the registry key is
        // created by QSettings itself; for a settings file, create it when it is missing.
        const QString path = settings.fileName();
        // A native name that starts with a backslash is a registry path, so there is no file to
        // create.
        if (settings.format() == QSettings::NativeFormat && QDir::isAbsolutePath(path) &&
            !path.startsWith(QLatin1String("\\"))) {
            if (!QFileInfo::exists(path)) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile f(path);
                // Append creates an empty file without truncating one that appeared since the
                // check; a failure is ignored.
                if (f.open(QIODevice::WriteOnly | QIODevice::Append))
                    f.close();
            }
        }
    }
    return result;
}

void writeDatabaseLocation(const QString& fileName) {
    QSettings settings = userSettings();
    settings.setValue(QString::fromLatin1(kLocationKey), fileName);
    // sync writes now, so status() reports a failed write here rather than at destruction.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PlatformError(QStringLiteral("Не удалось записать параметр \"Name DataBase\""));
}

std::optional<QString> readUserValue(const QString& key) {
    const QSettings settings = userSettings();
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key).toString();
}

void writeUserValue(const QString& key, const QString& value) {
    QSettings settings = userSettings();
    settings.setValue(key, value);
    // There is no status check, so a failed write is dropped silently.
    settings.sync();
}

} // namespace platform
