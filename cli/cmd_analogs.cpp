// analogs: the analog lookup window's lists without the window. Firms -> types -> competitor
// fans -> linked catalogue fans with the label text, walked through the window's own cascade
// (analog/analogreport.h), so both give one answer.
#include "analog/analogcascade.h"
#include "analog/analogreport.h"
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/text.h"
#include "db/dm.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace {

using cli::kFailed;
using cli::kUsage;

struct Options {
    QString db;
    std::optional<QString> name;
    std::optional<QString> password;
    bool json = false;
};

std::optional<Options> parse(const QStringList& args) {
    cli::CommandLine line(cli::usageOf("analogs"), {"--db", "--name", "--password", "--format"});
    if (!line.parse(args) || !line.oneOf("--format", {"json", "text"}))
        return std::nullopt;
    Options o;
    o.db = line.value("--db");
    o.name = line.optional("--name");
    o.password = line.optional("--password");
    o.json = line.value("--format") == QLatin1String("json");
    if (o.db.isEmpty()) {
        line.usageError(QStringLiteral("missing arguments"));
        return std::nullopt;
    }
    return o;
}

} // namespace

int cmdAnalogs(const QStringList& args) {
    const auto o = parse(args);
    if (!o)
        return kUsage;
    try {
        db::TDM dm;
        cli::openCatalogue(dm, o->db, o->password);
        analog::AnalogCascade lookup(dm);
        lookup.FormCreate();
        cli::writeOut(analog::analogReport(lookup, o->name, o->json));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(e).toUtf8().constData());
        return kFailed;
    }
    return 0;
}
