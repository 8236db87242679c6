// chart: a chart window's content after "Показать график" / "Показать мощность", or the analog
// window's chart area for a competitor fan, as an image.
#include "analog/analoglookup.h"
#include "charts/chartview.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "db/dm.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <optional>

namespace {

using cli::kFailed;
using cli::kUsage;

constexpr const char* kUsageText =
    "chart --db FILE --series N --number K --flow Q --pressure P --kind aero|power -o OUT.png "
    "[--password P]\n       vdy-cli chart --db FILE --kind analog --name NAME [--fan "
    "CATALOGUE_NAME] "
    "-o OUT.png [--password P]";

struct Options {
    QString db, number, flow, pressure, kind, out, name, fan;
    std::optional<QString> password;
    int series = -1;
};

std::optional<Options> parse(const QStringList& args) {
    cli::CommandLine line(kUsageText, {"--db", "--series", "--number", "--flow", "--pressure",
                                       "--kind", "--name", "--fan", "-o", "--password"});
    if (!line.parse(args))
        return std::nullopt;
    Options o;
    o.db = line.value("--db");
    o.number = line.value("--number");
    o.flow = line.value("--flow");
    o.pressure = line.value("--pressure");
    o.kind = line.value("--kind");
    o.out = line.value("-o");
    o.name = line.value("--name");
    o.fan = line.value("--fan");
    o.password = line.optional("--password");
    if (!line.index("--series", o.series) || !line.oneOf("--kind", {"aero", "power", "analog"}))
        return std::nullopt;
    const bool analog = o.kind == QLatin1String("analog");
    const bool complete = analog ? !o.name.isEmpty()
                                 : o.series >= 0 && line.has("--number") && line.has("--flow") &&
                                       line.has("--pressure");
    if (o.db.isEmpty() || o.kind.isEmpty() || o.out.isEmpty() || !complete) {
        line.usageError(QStringLiteral("missing arguments"));
        return std::nullopt;
    }
    return o;
}

} // namespace

int cmdChart(const QStringList& args) {
    const auto o = parse(args);
    if (!o)
        return kUsage;
    charts::FixedChartInputs in;
    in.series = o->series;
    in.number = o->number;
    in.flow = o->flow;
    in.pressure = o->pressure;
    try {
        db::TDM dm;
        cli::openCatalogue(dm, o->db, o->password);
        db::DM = &dm;
        QImage image;
        // A new window: its creation paints it, then the request draws the curve.
        if (o->kind == QLatin1String("analog")) {
            // The window opened, then the competitor fan and its linked fan chosen in it.
            analog::AnalogLookup lookup(dm);
            lookup.FormCreate();
            lookup.chooseCompetitor(o->name, o->fan);
            image = lookup.renderChartArea();
        } else if (o->kind == QLatin1String("aero")) {
            charts::AeroChart chart;
            chart.GrafPaint(dm, in);
            image = charts::RenderChart(
                chart, {charts::AeroChart::kClientWidth, charts::AeroChart::kClientHeight},
                charts::AeroCurveParams());
        } else {
            charts::PowerChart chart;
            chart.GrafPaint(dm, in);
            image = charts::RenderChart(
                chart, {charts::PowerChart::kClientWidth, charts::PowerChart::kClientHeight},
                charts::PowerCurveParams());
        }
        db::DM = nullptr;
        if (!image.save(o->out, "PNG")) {
            std::fprintf(stderr, "vdy-cli: cannot write '%s'\n", qPrintable(o->out));
            return kFailed;
        }
    } catch (const std::exception& e) {
        db::DM = nullptr;
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(e).toUtf8().constData());
        return kFailed;
    }
    return 0;
}
