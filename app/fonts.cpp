#include "app/fonts.h"

#include <QDir>
#include <QFontDatabase>

namespace app {

int registerWineFonts(const QString& folder) {
    int count = 0;
    // Not tahomabd.ttf: its Cyrillic letters are no heavier than the regular ones, so bold
    // Tahoma is drawn as the regular face emboldened (platform/ui/fonts.h).
    for (const char* name : {"tahoma.ttf", "ms_sans_serif.ttf"}) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(name));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            ++count;
    }
    return count;
}

} // namespace app
