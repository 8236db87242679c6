// chart: a chart window's content after "Показать график" / "Показать мощность", or the analog
// window's chart area for a competitor fan, as an image.
#include "analog/analoglookup.h"
#include "charts/chartview.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "db/dm.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <optional>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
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
    Options o;
    bool haveNumber = false, haveFlow = false, havePressure = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "vdy-cli: option '%s' needs a value\n", qPrintable(a));
            return std::nullopt;
        }
        const QString& v = args[++i];
        if (a == QLatin1String("--db")) {
            o.db = v;
        } else if (a == QLatin1String("--series")) {
            bool ok = false;
            o.series = v.toInt(&ok);
            if (!ok || o.series < 0 || o.series > 2) {
                std::fprintf(stderr, "vdy-cli: series must be 0, 1 or 2, not '%s'\n",
                             qPrintable(v));
                return std::nullopt;
            }
        } else if (a == QLatin1String("--number")) {
            o.number = v;
            haveNumber = true;
        } else if (a == QLatin1String("--flow")) {
            o.flow = v;
            haveFlow = true;
        } else if (a == QLatin1String("--pressure")) {
            o.pressure = v;
            havePressure = true;
        } else if (a == QLatin1String("--kind")) {
            if (v != QLatin1String("aero") && v != QLatin1String("power") &&
                v != QLatin1String("analog")) {
                std::fprintf(stderr, "vdy-cli: kind must be aero, power or analog, not '%s'\n",
                             qPrintable(v));
                return std::nullopt;
            }
            o.kind = v;
        } else if (a == QLatin1String("--name")) {
            o.name = v;
        } else if (a == QLatin1String("--fan")) {
            o.fan = v;
        } else if (a == QLatin1String("-o")) {
            o.out = v;
        } else if (a == QLatin1String("--password")) {
            o.password = v;
        } else {
            std::fprintf(stderr, "vdy-cli: unknown option '%s'\n", qPrintable(a));
            return std::nullopt;
        }
    }
    const bool analog = o.kind == QLatin1String("analog");
    const bool complete =
        analog ? !o.name.isEmpty() : o.series >= 0 && haveNumber && haveFlow && havePressure;
    if (o.db.isEmpty() || o.kind.isEmpty() || o.out.isEmpty() || !complete) {
        std::fprintf(stderr, "usage: vdy-cli %s\n", kUsageText);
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
