// offer: the offer workbook for one catalogue fan, without windows, for batch use. The
// workbook is the one the main window's export writes; the office runs without a window,
// the workbook is closed after saving, and an office this command started is ended.
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "db/dm.h"
#include "export/offerexport.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace {

using cli::kFailed;

struct Options {
    QString db, out, profile;
    int series = -1;
    std::optional<int> number;
    std::optional<QString> name;
};

std::optional<Options> parse(const QStringList& args) {
    cli::CommandLine line(cli::usageOf("offer"),
                          {"--db", "--series", "--number", "--name", "-o", "--office-profile"});
    Options o;
    if (!line.parse(args) || !line.series("--series", o.series) ||
        !line.fanNumber("--number", o.number))
        return std::nullopt;
    o.db = line.value("--db");
    o.out = line.value("-o");
    o.profile = line.value("--office-profile");
    o.name = line.optional("--name");
    if (o.db.isEmpty() || o.series < 0 || o.out.isEmpty() ||
        o.number.has_value() == o.name.has_value()) {
        line.usageError(QStringLiteral("missing arguments"));
        return std::nullopt;
    }
    return o;
}

// The fan's Name, or nothing when the catalogue holds no such fan.
std::optional<QString> catalogueName(const Options& o) {
    db::TDM dm;
    cli::openSeriesTables(dm, o.db, std::nullopt, {o.series});
    return o.number ? cli::catalogueFanName(dm, o.series, *o.number)
                    : cli::catalogueFanName(dm, o.series, *o.name);
}

} // namespace

int cmdOffer(const QStringList& args) {
    const auto o = parse(args);
    if (!o)
        return cli::kUsage;
    if (!cli::outputApartFromInputs(o->out, {o->db, offer::templatePath(platform::programDir())}))
        return kFailed;
    std::optional<QString> name;
    try {
        name = catalogueName(*o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(e).toUtf8().constData());
        return kFailed;
    }
    if (!name) {
        const QString key = o->number ? QStringLiteral("№ %1").arg(*o->number)
                                      : QStringLiteral("'%1'").arg(vdy::shortForMessage(*o->name));
        std::fprintf(stderr, "vdy-cli: %s\n", cli::noSuchFan(o->series, key).toUtf8().constData());
        return kFailed;
    }
    offer::OfficeOptions options;
    options.headless = true;
    options.batch = true;
    options.profileDir = o->profile;
    const offer::OfferResult result = offer::OfferExport(options).run(
        {name, offer::templatePath(platform::programDir()), o->out});
    if (!result.saved) {
        std::fprintf(stderr, "vdy-cli: %s (%s)\n", offer::notSavedMessage().toUtf8().constData(),
                     result.reason.toUtf8().constData());
        return kFailed;
    }
    return 0;
}
