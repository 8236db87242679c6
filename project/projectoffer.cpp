/*
 * Turns a project into an offer request: each position with a fan becomes one item with its
 * quantity and per-fan price. A project with no such position is refused before the export runs,
 * and any exception from the export comes back as a failed OfferResult.
 */
#include "project/projectoffer.h"

namespace project {

QString noFanText() {
    return QStringLiteral("в проекте нет позиций с подобранным вентилятором");
}

QString notSavedText(const offer::OfferResult& result) {
    QString text = offer::notSavedText(result);
    // Only the missing-office failure gets the hint; every other failure keeps the export's own
    // text unchanged.
    if (result.failure == offer::Failure::NoOffice)
        text += QStringLiteral(" Листы (PDF), экспорт таблицы и импорт CSV работают и без него.");
    return text;
}

offer::OfferResult writeOffer(const Project& p, const QString& target, const QString& programDir,
                              const offer::OfficeOptions& options) {
    offer::OfferRequest request{std::nullopt, offer::templatePath(programDir), target};
    for (const OfferLine& l : offerLines(p))
        request.items.push_back({l.fanName, l.quantity, l.price});
    if (request.items.empty())
        return {false, noFanText(), offer::Failure::Other};
    try {
        return offer::OfferExport(options).run(request);
    } catch (const std::exception& e) {
        return {false, vdy::messageOf(e), offer::Failure::Other};
    }
}

} // namespace project
