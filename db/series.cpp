/*
 * Builds the series table once, on first use, and offers lookups over it by position, by a typed
 * key and by the analog key that a firm text contains. Each lookup returns a pointer into that one
 * static vector, so the pointer stays valid for the rest of the run; null means no match.
 */
#include "db/series.h"

#include <QStringList>

namespace db {

const std::vector<SeriesInfo>& seriesList() {
    using K = FieldKind;
    // Each row's index must equal its position, because seriesAt and numeric keys index the vector
    // and do not read the field.
    static const std::vector<SeriesInfo> list = {
        {.index = 0,
         .name = QStringLiteral("ГЕЛА"),
         .table = QStringLiteral("VentDY_ZEV"),
         .analogKey = QStringLiteral("ГЕЛА"),
         .demoFile = QStringLiteral("zev.txt"),
         .ownFrames = false,
         .backgrounds = {QStringLiteral("Graf_1"), QStringLiteral("Graf_2")},
         .extraFields = {{"Weight", K::Long}, {"D", K::Long}, {"H", K::Long}}},
        {.index = 1,
         .name = QStringLiteral("ГЕНО"),
         .table = QStringLiteral("VentDY_GENO"),
         .analogKey = {},
         .demoFile = QStringLiteral("geno.txt"),
         .ownFrames = false,
         .backgrounds = {QStringLiteral("Graf_1"), QStringLiteral("Graf_2")},
         .extraFields = {{"Weight", K::Long}, {"B", K::Long}, {"H", K::Long}}},
        {.index = 2,
         .name = QStringLiteral("ТН-30-45"),
         .table = QStringLiteral("VentDY_TN"),
         .analogKey = QStringLiteral("ТН"),
         .demoFile = QStringLiteral("tn.txt"),
         .ownFrames = true,
         .backgrounds = {QStringLiteral("Graf_31"), QStringLiteral("Graf_32")},
         .extraFields = {{"Weight", K::Text, 50}, {"L", K::Long}, {"C", K::Long}, {"H", K::Long}}},
    };
    return list;
}

int seriesCount() {
    return int(seriesList().size());
}

const SeriesInfo* seriesAt(int index) {
    const auto& list = seriesList();
    return index >= 0 && index < int(list.size()) ? &list[size_t(index)] : nullptr;
}

const SeriesInfo* findSeries(const QString& key) {
    const QString k = key.trimmed();
    bool isNumber = false;
    // A numeric key never falls through to names: " 2 " gives ТН-30-45, while "-1" or "7" gives
    // null.
    const int n = k.toInt(&isNumber);
    if (isNumber)
        return seriesAt(n);
    for (const SeriesInfo& s : seriesList())
        if (k.compare(s.name, Qt::CaseInsensitive) == 0 ||
            k.compare(s.table, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const SeriesInfo* seriesOfFirm(const QString& firm) {
    const auto& list = seriesList();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (!it->analogKey.isEmpty() && firm.contains(it->analogKey))
            return &*it;
    return nullptr;
}

QString seriesHelp() {
    QStringList parts;
    for (const SeriesInfo& s : seriesList())
        parts << QStringLiteral("%1 %2").arg(s.index).arg(s.name);
    return parts.join(QStringLiteral(", "));
}

} // namespace db
