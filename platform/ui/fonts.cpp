#include "platform/ui/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace ui {

namespace {

// Families whose shipped bold face is too close to the regular one to be seen as bold.
bool boldFaceTooLight(const QString& family) {
    return family.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) == 0;
}

} // namespace

QFont withBold(QFont font, bool bold) {
    font.setBold(bold);
    if (bold && boldFaceTooLight(font.family()) &&
        QFontDatabase::styles(font.family()).contains(QLatin1String("Regular")))
        font.setStyleName(QStringLiteral("Regular")); // the regular face, emboldened
    else
        font.setStyleName(QString());
    return font;
}

QFont tahoma(int pixels, bool bold) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    return withBold(f, bold);
}

QFont msSansSerif(bool bold) {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    f = withBold(f, bold);
    // Struck twice, each letter is a pixel wider and needs that pixel more room.
    if (needsOverstrike(f))
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return f;
}

bool needsOverstrike(const QFont& font) {
    if (!font.bold())
        return false;
    const QFontInfo info(font);
    return !QFontDatabase::isScalable(info.family(), info.styleName());
}

} // namespace ui
