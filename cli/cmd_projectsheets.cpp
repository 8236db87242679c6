// project datasheets: the project's table and a datasheet for every position with a fan, in
// one PDF. It draws, so it runs in the drawing program.
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/projectcommand.h"
#include "db/dm.h"
#include "project/project.h"
#include "project/selector.h"
#include "project/sheets.h"
#include "selection/resultview.h"

#include <QFileInfo>

namespace {

using cli::kUsage;
using cli::projectcommand::failWith;
using cli::projectcommand::fileAndRequired;
using cli::projectcommand::say;
using cli::projectcommand::usageOf;

// Loads the project, opens the catalogue given with --db, and refuses to draw if positions no
// longer match a different catalogue; otherwise it writes the table and datasheets to -o.
int datasheets(const QStringList& args) {
    cli::CommandLine line(usageOf("datasheets"), {"--db", "-o", "--password"});
    line.allowPositional();
    if (!line.parse(args))
        return kUsage;
    const std::optional<QString> path = fileAndRequired(line, {"--db", "-o"});
    if (!path)
        return kUsage;
    const QString dbPath = line.value("--db");
    const QString out = line.value("-o");
    if (!cli::outputApartFromInputs(out, {*path, dbPath}))
        return cli::kFailed;
    try {
        const project::Project job = project::loadProject(*path);
        // The difference is empty when the project's stored catalogue identity and this
        // catalogue's agree.
        const QString difference =
            project::catalogueDifference(job.catalogue, project::identifyCatalogue(dbPath));
        db::TDM dm;
        cli::openCatalogue(dm, dbPath, line.optional("--password"));
        // A different catalogue alone only warns; the sheets are refused only when some position
        // does not match it.
        if (!difference.isEmpty()) {
            say(difference);
            // A sheet must show the fan that was chosen, never another one under its number.
            const auto mismatches = project::positionsNotMatching(job, dm);
            if (!mismatches.empty()) {
                for (const project::Mismatch& m : mismatches)
                    say(m.text);
                // Each mismatch is printed first, then one failure naming how many there are;
                // nothing is written.
                return failWith(QStringLiteral("позиции, которые не совпадают с каталогом: %1; "
                                               "листы не записаны")
                                    .arg(mismatches.size()));
            }
        }
        project::SheetsSettings settings;
        // The title is the project file's name without its last suffix, e.g. "tower.a.vdp" gives
        // "tower.a".
        settings.title = QFileInfo(*path).completeBaseName();
        settings.catalogueFile = QFileInfo(dbPath).absoluteFilePath();
        settings.programText = selection::mainCaption(selection::programVersionText());
        project::saveProjectSheets(job, dm, out, settings);
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}

} // namespace

// Only the datasheets subcommand runs here; any other project subcommand is passed to notHere as
// "project <name>".
int cmdProjectDatasheets(const QStringList& args) {
    if (args.value(0) != QLatin1String("datasheets"))
        return cli::notHere("project " + args.value(0).toUtf8());
    return datasheets(args.mid(1));
}
