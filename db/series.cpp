#include "series.h"

#include <QStringList>

namespace db {

const std::vector<SeriesInfo>& seriesList() {
    using K = FieldKind;
    static const std::vector<SeriesInfo> list = {
        {0,
         QStringLiteral("ГЕЛА"),
         QStringLiteral("VentDY_ZEV"),
         QStringLiteral("ГЕЛА"),
         QStringLiteral("zev.txt"),
         false,
         {{"Weight", K::Long}, {"D", K::Long}, {"H", K::Long}}},
        {1,
         QStringLiteral("ГЕНО"),
         QStringLiteral("VentDY_GENO"),
         QString(),
         QStringLiteral("geno.txt"),
         false,
         {{"Weight", K::Long}, {"B", K::Long}, {"H", K::Long}}},
        {2,
         QStringLiteral("ТН-30-45"),
         QStringLiteral("VentDY_TN"),
         QStringLiteral("ТН"),
         QStringLiteral("tn.txt"),
         true,
         {{"Weight", K::Text, 50}, {"L", K::Long}, {"C", K::Long}, {"H", K::Long}}},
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
