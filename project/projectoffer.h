#pragma once
// The project's offer: one workbook from the offer template with a line per position that has
// a fan, its quantity and its price, written by the same export as the main window's offer.
// vdy-cli and the project window both write it here.
#include "export/offerexport.h"
#include "project/project.h"

namespace project {

// Writes the offer of the positions with a fan into `target` with the template beside the
// program (`programDir`). Never throws. A project without a fan is refused before the office
// starts, with noFanText() as the reason.
offer::OfferResult writeOffer(const Project& p, const QString& target, const QString& programDir,
                              const offer::OfficeOptions& options);

// "в проекте нет позиций с подобранным вентилятором"
QString noFanText();

// "Файл не сохранен!" with the reason on a second line, and where no office is installed, what
// works without it.
QString notSavedText(const offer::OfferResult& result);

} // namespace project
