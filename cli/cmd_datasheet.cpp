// datasheet: the fan datasheet of a result row, as the main window's context menu makes it.
// The row comes from the same calculation as `select` at the duty point.
#include "base/error.h"
#include "charts/datasheet.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/fanoptions.h"
#include "db/dm.h"
#include "platform/settings.h"
#include "selection/calculation.h"
#include "selection/resultview.h"

#include <QFileInfo>
#include <cstdio>
#include <optional>
#include <variant>

namespace {

using cli::kFailed;

// The deviation the main window starts with, for a reserve row asked without one.
constexpr int kDefaultDeviation = 10;

} // namespace

int cmdDatasheet(const QStringList& args) {
    const auto parsed = cli::readFanOptions(args, cli::FanCommand::Datasheet);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const cli::FanOptions& o = std::get<cli::FanOptions>(parsed);
    try {
        db::TDM dm;
        cli::openCatalogue(dm, o.db, o.password);
        // The number as text is used both in messages and as the key compared with each result
        // row's number. This command's options are expected to carry a number.
        const QString number = QString::number(*o.number);
        // This is checked before the calculation, so an unknown № gives the not-found message
        // rather than a not-selected one.
        if (!cli::catalogueFanName(dm, o.series, *o.number))
            throw vdy::Error(cli::noSuchFan(o.series, QStringLiteral("№ ") + number));
        const QString flow = cli::DutyPoint::wholeText(o.point.flow);
        const QString pressure = cli::DutyPoint::wholeText(o.point.pressure);
        // Example: with no --deviation given, the deviation is 10, sent as the text "10".
        const QString deviation = QString::number(o.deviation.value_or(kDefaultDeviation));
        selection::Calculation calc(dm);
        selection::CalculationInputs in;
        // The calculation takes its inputs as text, as the main window's fields would give them.
        in.flowRate = flow;
        in.pressure = pressure;
        in.reservChecked = o.deviationRow;
        in.reserv = deviation;
        in.series = o.series;
        const selection::CalculationOutcome out = calc.run(in);
        // Status text goes to stderr but is not a failure; only an error aborts.
        if (out.statusText)
            std::fprintf(stderr, "%s\n", out.statusText->toUtf8().constData());
        if (out.error)
            throw vdy::Error(*out.error);
        // The row of that catalogue fan from the pass asked for.
        std::optional<charts::ResultRow> row;
        // Searches the result rows left in aqVariant and stops at the first match. Both the № and
        // the reserve flag must agree, so a fan found only by the other pass does not count.
        for (int r = 0; r < dm.aqVariant->recordCount() && !row; ++r) {
            const auto candidate = charts::resultRowAt(*dm.aqVariant, r);
            if (candidate && candidate->number == number && candidate->reserv == o.deviationRow)
                row = candidate;
        }
        if (!row)
            throw vdy::Error(
                QStringLiteral("вентилятор № %1 не подобран %2 при расходе %3 м³/ч и давлении "
                               "%4 Па")
                    .arg(number,
                         o.deviationRow
                             ? QStringLiteral("в резерв (отклонение %1 %)").arg(deviation)
                             : QStringLiteral("основным подбором"),
                         flow, pressure));
        charts::DatasheetInputs sheet;
        sheet.series = o.series;
        sheet.flow = flow;
        sheet.pressure = pressure;
        sheet.row = *row;
        // The same default as the calculation's deviation, here as a number for the sheet.
        sheet.deviationPercent = o.deviation.value_or(kDefaultDeviation);
        sheet.company = charts::companyFromSettings();
        sheet.catalogueFile = QFileInfo(o.db).absoluteFilePath();
        sheet.programText = selection::mainCaption(selection::programVersionText());
        // The sheet is built from the data module after the calculation, then written to the
        // output path.
        charts::saveDatasheet(charts::makeDatasheet(dm, sheet), o.out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(e).toUtf8().constData());
        return kFailed;
    }
    return 0;
}
