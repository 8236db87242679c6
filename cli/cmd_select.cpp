// list and select: the "Все" listing and the calculation behind "Рассчитать", without a
// window, printing the result view's rows.
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/text.h"
#include "db/dm.h"
#include "platform/library.h"
#include "platform/settings.h"
#include "platform/winebridge.h"
#include "selection/calculation.h"
#include "selection/resultview.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <optional>
#include <variant>

namespace {

using cli::kFailed;

// Parsed options shared by list and select; point is filled only for select, and json false means
// CSV rows.
struct Options {
    QString db;
    int series = -1;
    cli::DutyPoint point;
    int criterion = 0;
    std::optional<int> deviation;
    bool json = false;
};

// Returns the options, or the exit status of a bad command line.
std::variant<Options, int> parse(const QStringList& args, bool select) {
    // list accepts only the catalogue, series and format; select adds the duty point, criterion
    // and deviation.
    QStringList valued{"--db", "--series", "--format"};
    if (select)
        valued << QStringList{"--flow", "--pressure", "--criterion", "--deviation"};
    cli::CommandLine line(cli::usageOf(select ? "select" : "list"), valued);
    Options o;
    if (!line.parse(args) || !line.series("--series", o.series) ||
        !line.index("--criterion", o.criterion) || !line.oneOf("--format", {"csv", "json"}) ||
        !line.deviation("--deviation", o.deviation))
        return cli::kUsage;
    o.db = line.value("--db");
    // Only "json" selects JSON; "csv" or no --format gives CSV.
    o.json = line.value("--format") == QLatin1String("json");
    if (o.db.isEmpty() || o.series < 0 ||
        (select && (!line.has("--flow") || !line.has("--pressure"))))
        return line.usageError(QStringLiteral("missing arguments"));
    if (select) {
        const auto point = line.dutyPoint();
        // A duty point that does not read returns kFailed rather than kUsage.
        if (!point)
            return kFailed;
        o.point = *point;
    }
    return o;
}

// Prints the message on stderr with the program prefix and returns kFailed.
int failWith(const QString& message) {
    std::fprintf(stderr, "vdy-cli: %s\n", message.toUtf8().constData());
    return kFailed;
}

// The one table the listing and the calculation read, without its pictures.
void openDataModule(db::TDM& dm, const Options& o) {
    // Opens only the selected series' tables, with no password.
    cli::openSeriesTables(dm, o.db, std::nullopt, {o.series});
}

} // namespace

// Lists every fan of the series by filling the result table and printing its rows, with no duty
// point.
int cmdList(const QStringList& args) {
    const auto parsed = parse(args, false);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& o = std::get<Options>(parsed);
    try {
        db::TDM dm;
        openDataModule(dm, o);
        selection::listAllFans(dm, o.series);
        // The rows come from dm.aqVariant, which listAllFans has just filled.
        cli::writeOut(selection::resultRowsText(*dm.aqVariant, o.json));
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}

// Runs the calculation for the duty point and prints the rows it leaves in the result table.
int cmdSelect(const QStringList& args) {
    const auto parsed = parse(args, true);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& o = std::get<Options>(parsed);
    try {
        db::TDM dm;
        openDataModule(dm, o);
        selection::Calculation calc(dm);
        // As in explain, only shown progress messages reach stderr, keeping stdout for the rows.
        platform::WineBridge::instance().setProgressHandler([](const QString& text, bool shown) {
            if (shown)
                std::fprintf(stderr, "vdy-cli: %s\n", text.toUtf8().constData());
        });
        selection::CalculationInputs in;
        in.flowRate = cli::DutyPoint::text(o.point.flow);
        in.pressure = cli::DutyPoint::text(o.point.pressure);
        // A given deviation turns the reserve on with its number as text; without one the reserve
        // text stays empty.
        in.reservChecked = o.deviation.has_value();
        in.reserv = o.deviation ? QString::number(*o.deviation) : QString();
        in.series = o.series;
        in.criterion = o.criterion;
        const selection::CalculationOutcome out = calc.run(in);
        // The status bar's text: the library's error, not a failure of the run.
        if (out.statusText)
            std::fprintf(stderr, "%s\n", out.statusText->toUtf8().constData());
        // A failed run prints no rows; the status text, if any, has already gone to stderr.
        if (out.error)
            return failWith(*out.error);
        // calc.run leaves its result in dm.aqVariant, which is printed here in the chosen format.
        cli::writeOut(selection::resultRowsText(*dm.aqVariant, o.json));
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}
