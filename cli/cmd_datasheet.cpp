// datasheet: the fan datasheet of a result row, as the main window's context menu makes it.
// The row comes from the same calculation as `select` at the duty point.
#include "base/error.h"
#include "charts/datasheet.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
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

constexpr const char* kUsageText =
    "datasheet --db FILE --series N --number No --flow Q --pressure P [--deviation-row] "
    "[--deviation D] [--password P] -o OUT.pdf|OUT.png";

struct Options {
    QString db, number, flow, pressure, out;
    std::optional<QString> password;
    QString deviation = QStringLiteral("10");
    bool deviationRow = false;
    int series = -1;
};

std::variant<Options, int> parse(const QStringList& args) {
    cli::CommandLine line(
        kUsageText,
        {"--db", "--series", "--number", "--flow", "--pressure", "--deviation", "--password", "-o"},
        {"--deviation-row"});
    Options o;
    if (!line.parse(args) || !line.index("--series", o.series))
        return cli::kUsage;
    o.db = line.value("--db");
    o.number = line.value("--number");
    o.flow = line.value("--flow");
    o.pressure = line.value("--pressure");
    o.out = line.value("-o");
    o.password = line.optional("--password");
    o.deviation = line.optional("--deviation").value_or(o.deviation);
    o.deviationRow = line.has("--deviation-row");
    if (o.db.isEmpty() || o.series < 0 || o.number.isEmpty() || o.flow.isEmpty() ||
        o.pressure.isEmpty() || o.out.isEmpty())
        return line.usageError(QStringLiteral("missing arguments"));
    return o;
}

} // namespace

int cmdDatasheet(const QStringList& args) {
    const auto parsed = parse(args);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& o = std::get<Options>(parsed);
    try {
        db::TDM dm;
        cli::openCatalogue(dm, o.db, o.password);
        selection::Calculation calc(dm);
        selection::CalculationInputs in;
        in.flowRate = o.flow;
        in.pressure = o.pressure;
        in.reservChecked = o.deviationRow;
        in.reserv = o.deviation;
        in.series = o.series;
        const selection::CalculationOutcome out = calc.run(in);
        if (out.statusText)
            std::fprintf(stderr, "%s\n", out.statusText->toUtf8().constData());
        if (out.error)
            throw vdy::Error(*out.error);
        // The row of that catalogue fan from the pass asked for.
        std::optional<charts::ResultRow> row;
        for (int r = 0; r < dm.aqVariant->recordCount() && !row; ++r) {
            const auto candidate = charts::resultRowAt(*dm.aqVariant, r);
            if (candidate && candidate->number == o.number.trimmed() &&
                candidate->reserv == o.deviationRow)
                row = candidate;
        }
        if (!row)
            throw vdy::Error(
                QStringLiteral("вентилятор № %1 не подобран %2 при расходе %3 м³/ч и давлении "
                               "%4 Па")
                    .arg(o.number,
                         o.deviationRow
                             ? QStringLiteral("в резерв (отклонение %1 %)").arg(o.deviation)
                             : QStringLiteral("основным подбором"),
                         o.flow, o.pressure));
        charts::DatasheetInputs sheet;
        sheet.series = o.series;
        sheet.flow = o.flow;
        sheet.pressure = o.pressure;
        sheet.row = *row;
        sheet.deviationPercent = selection::deviationPercent(o.deviation);
        sheet.company = charts::companyFromSettings();
        sheet.catalogueFile = QFileInfo(o.db).absoluteFilePath();
        sheet.programText = selection::mainCaption(selection::programVersionText());
        charts::SaveDatasheet(charts::MakeDatasheet(dm, sheet), o.out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(e).toUtf8().constData());
        return kFailed;
    }
    return 0;
}
