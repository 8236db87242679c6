/*
 * Reads the options shared by chart and datasheet into one FanOptions, or returns the exit status
 * the command should end with. The accepted options depend on the command: chart adds --kind,
 * --name and --fan, and datasheet adds --deviation and the --deviation-row flag. Parsing goes
 * through a CommandLine built with the command's synopsis, so its refusals print that synopsis.
 * The checks then run in order: completeness, the output kept apart from the database, and the
 * duty point.
 */
#include "cli/fanoptions.h"

#include "cli/commands.h"
#include "selection/calculation.h"

#include <cstdio>

namespace cli {

std::variant<FanOptions, int> readFanOptions(const QStringList& args, FanCommand command) {
    const bool chart = command == FanCommand::Chart;
    QStringList valued{"--db", "--series", "--number", "--flow", "--pressure", "-o", "--password"};
    QStringList flags;
    if (chart) {
        valued << QStringList{"--kind", "--name", "--fan"};
    } else {
        valued << QStringLiteral("--deviation");
        flags << QStringLiteral("--deviation-row");
    }
    CommandLine line(usageOf(chart ? "chart" : "datasheet"), valued, flags);
    FanOptions o;
    if (!line.parse(args) || !line.series("--series", o.series) ||
        !line.oneOf("--kind", {"aero", "power", "analog"}) ||
        !line.fanNumber("--number", o.number) || !line.deviation("--deviation", o.deviation))
        return kUsage;
    o.db = line.value("--db");
    o.out = line.value("-o");
    o.password = line.optional("--password");
    o.kind = line.value("--kind");
    o.name = line.value("--name");
    o.fan = line.value("--fan");
    o.deviationRow = line.has("--deviation-row");
    // A competitor fan's chart has no catalogue fan and no duty point.
    const bool analog = o.kind == QLatin1String("analog");
    // An analog chart needs only --kind and --name. Every other call needs a series, a number,
    // --flow and --pressure. For example, "chart --kind aero" without --number is a usage error.
    const bool fanAndPoint =
        o.series >= 0 && o.number && line.has("--flow") && line.has("--pressure");
    const bool complete =
        chart ? !o.kind.isEmpty() && (analog ? !o.name.isEmpty() : fanAndPoint) : fanAndPoint;
    if (o.db.isEmpty() || o.out.isEmpty() || !complete)
        return line.usageError(QStringLiteral("missing arguments"));
    // This check comes before the duty point is read, so a bad output path fails even when the
    // point is also wrong.
    if (!outputApartFromInputs(o.out, {o.db}))
        return kFailed;
    if (!analog) {
        const auto point = line.dutyPoint();
        if (!point)
            return kFailed;
        o.point = *point;
        // The sheet takes the point in whole m³/h, and its deviation pass divides by the
        // flow: one that rounds to 0 is refused as 0, not left to divide.
        if (!chart && qRound64(o.point.flow) == 0) {
            std::fprintf(stderr, "vdy-cli: %s\n",
                         (selection::flowFieldName() +
                          QStringLiteral(": число, округлённое до целого, должно быть больше нуля"))
                             .toUtf8()
                             .constData());
            return kFailed;
        }
    }
    return o;
}

} // namespace cli
