// chart: a chart window's content after "Показать график" / "Показать мощность", or the analog
// window's chart area for a competitor fan, as an image.
#include "analog/analoglookup.h"
#include "base/safefile.h"
#include "charts/chartview.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/fanoptions.h"
#include "db/dm.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <optional>
#include <variant>

using cli::kFailed;

int cmdChart(const QStringList& args) {
    const auto parsed = cli::readFanOptions(args, cli::FanCommand::Chart);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const cli::FanOptions* o = &std::get<cli::FanOptions>(parsed);
    charts::FixedChartInputs in;
    in.series = o->series;
    in.number = o->number ? QString::number(*o->number) : QString();
    in.flow = cli::DutyPoint::wholeText(o->point.flow);
    in.pressure = cli::DutyPoint::wholeText(o->point.pressure);
    try {
        db::TDM dm;
        cli::openCatalogue(dm, o->db, o->password);
        if (o->number && !cli::catalogueFanName(dm, o->series, *o->number))
            throw vdy::Error(cli::noSuchFan(o->series, QStringLiteral("№ %1").arg(*o->number)));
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
            image = charts::renderChart(
                chart, {charts::AeroChart::kClientWidth, charts::AeroChart::kClientHeight},
                charts::aeroCurveParams());
        } else {
            charts::PowerChart chart;
            chart.GrafPaint(dm, in);
            image = charts::renderChart(
                chart, {charts::PowerChart::kClientWidth, charts::PowerChart::kClientHeight},
                charts::powerCurveParams());
        }
        db::DM = nullptr;
        vdy::SaveFile file(o->out);
        if (!image.save(file.device(), "PNG"))
            file.abandon(file.device()->errorString());
        file.commit();
    } catch (const std::exception& e) {
        db::DM = nullptr;
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(e).toUtf8().constData());
        return kFailed;
    }
    return 0;
}
