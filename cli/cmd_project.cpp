// project: a building's schedule selected in one go and kept as a project file, the project's
// table and its offer. The datasheets draw, so they are made by the drawing program.
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/projectcommand.h"
#include "cli/text.h"
#include "db/dm.h"
#include "export/offerexport.h"
#include "platform/settings.h"
#include "project/project.h"
#include "project/projectoffer.h"
#include "project/schedule.h"
#include "project/selector.h"
#include "project/sheets.h"
#include "selection/resultview.h"

#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace {

using cli::kFailed;
using cli::kUsage;
using cli::projectcommand::failWith;
using cli::projectcommand::fileAndRequired;
using cli::projectcommand::say;
using cli::projectcommand::usageOf;

// The office as a command runs it: no window, ended when done.
offer::OfficeOptions officeOptions(const cli::CommandLine& line) {
    // Every project subcommand that starts the office runs it without a window and in batch mode,
    // with the profile directory taken from --office-profile.
    offer::OfficeOptions options;
    options.headless = true;
    options.batch = true;
    options.profileDir = line.value("--office-profile");
    return options;
}

// Reads a schedule file, selects a fan for each of its lines against the catalogue, and saves the
// positions as a project file at -o, then prints a one-line summary.
int importSchedule(const QStringList& args) {
    cli::CommandLine line(usageOf("import"), {"--db", "-o", "--criterion", "--deviation",
                                              "--series", "--password", "--office-profile"});
    line.allowPositional();
    int criterion = 0;
    // Here the series defaults to 0 rather than -1, so the schedule is read with series 0 when
    // --series is left out.
    int series = 0;
    std::optional<int> deviation;
    if (!line.parse(args) || !line.index("--criterion", criterion) ||
        !line.series("--series", series) || !line.deviation("--deviation", deviation))
        return kUsage;
    // The schedule is the positional argument; --db and -o are required with it, and when the
    // helper yields nothing the command ends with kUsage.
    const std::optional<QString> schedulePath = fileAndRequired(line, {"--db", "-o"});
    if (!schedulePath)
        return kUsage;
    const QString dbPath = line.value("--db");
    const QString out = line.value("-o");
    // The output is checked against the schedule and the catalogue before anything is read or
    // written.
    if (!cli::outputApartFromInputs(out, {*schedulePath, dbPath}))
        return kFailed;
    try {
        const project::Schedule schedule =
            project::readScheduleFile(*schedulePath, series, officeOptions(line));
        // Problem rows are reported with the schedule's file name but do not stop the import;
        // their count appears as skipped lines in the summary.
        for (const project::ScheduleProblem& p : schedule.problems)
            say(QStringLiteral("%1: %2").arg(QFileInfo(*schedulePath).fileName(), p.text()));
        // A schedule with no usable line fails before the catalogue is opened, and no project file
        // is written.
        if (schedule.lines.empty())
            return failWith(QStringLiteral("в таблице %1 нет ни одной строки, которую можно "
                                           "подобрать; проект не записан")
                                .arg(*schedulePath));
        project::Project job;
        // The catalogue's identity is stored in the project; the datasheets command compares it
        // with the catalogue it is given.
        job.catalogue = project::identifyCatalogue(dbPath);
        job.criterion = criterion;
        job.deviation = deviation;
        db::TDM dm;
        cli::openCatalogue(dm, dbPath, line.optional("--password"));
        project::ImportSettings settings;
        settings.criterion = criterion;
        settings.deviation = deviation;
        // The criterion and deviation are stored in the project and also drive this selection, so
        // the project records the settings its positions were chosen with.
        project::ImportResult result = project::importSchedule(dm, schedule, settings);
        job.positions = std::move(result.positions);
        // The project is saved before the summary is printed; an exception before this point
        // leaves no project file.
        project::saveProject(job, out);
        say(QStringLiteral("позиций: %1, из них не подобрано: %2; строк пропущено: %3; единицы "
                           "таблицы: %4")
                .arg(job.positions.size())
                .arg(result.notSelected)
                .arg(schedule.problems.size())
                .arg(schedule.unitsText()));
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}

// Loads a project file and writes its table to stdout; the catalogue is not opened.
int show(const QStringList& args) {
    cli::CommandLine line(usageOf("show"), {"--format"});
    line.allowPositional();
    if (!line.parse(args) || !line.oneOf("--format", {"text", "json", "csv"}))
        return kUsage;
    const std::optional<QString> path = fileAndRequired(line, {});
    if (!path)
        return kUsage;
    try {
        const project::Project job = project::loadProject(*path);
        const QString format = line.value("--format");
        // json and csv are matched exactly; any other value, including none, gives the text table.
        if (format == QLatin1String("json"))
            cli::writeOut(project::tableJson(job));
        else if (format == QLatin1String("csv"))
            cli::writeOut(project::tableCsv(job));
        else
            cli::writeOut(project::tableText(job));
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}

// One workbook from the offer template with a line per position that has a fan, the prices
// and quantities as the project keeps them.
int offerOf(const QStringList& args) {
    // Writes the offer workbook for a saved project; the template is taken from the program
    // directory.
    cli::CommandLine line(usageOf("offer"), {"-o", "--office-profile"});
    line.allowPositional();
    if (!line.parse(args))
        return kUsage;
    const std::optional<QString> path = fileAndRequired(line, {"-o"});
    if (!path)
        return kUsage;
    const QString out = line.value("-o");
    if (!cli::outputApartFromInputs(out, {*path, offer::templatePath(platform::programDir())}))
        return kFailed;
    project::Project job;
    try {
        // The job is declared outside the try so that it outlives the load; a load failure returns
        // before the office is started.
        job = project::loadProject(*path);
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    const offer::OfferResult result =
        project::writeOffer(job, out, platform::programDir(), officeOptions(line));
    // The no-office text is joined onto one line so that it fits the single stderr message.
    if (result.failure == offer::Failure::NoOffice)
        return failWith(project::notSavedText(result).replace(u'\n', u' '));
    if (!result.saved)
        return failWith(QStringLiteral("%1 (%2)").arg(offer::notSavedMessage(), result.reason));
    return 0;
}

} // namespace

// Dispatches on the first argument and passes the remaining arguments to the subcommand.
int cmdProject(const QStringList& args) {
    const QString what = args.value(0);
    const QStringList rest = args.mid(1);
    if (what == QLatin1String("import"))
        return importSchedule(rest);
    if (what == QLatin1String("show"))
        return show(rest);
    if (what == QLatin1String("offer"))
        return offerOf(rest);
    // datasheets is named because it is a project subcommand, but it is run by
    // cmdProjectDatasheets, so here it ends in this usage error. An empty subcommand adds nothing
    // after the list; any other word is shortened and quoted.
    std::fprintf(
        stderr, "vdy-cli: project takes import, show, datasheets or offer%s\nusage: vdy-cli %s\n",
        what.isEmpty()
            ? ""
            : (QStringLiteral(", not '") + vdy::shortForMessage(what) + u'\'').toUtf8().constData(),
        cli::usageOf("project").constData());
    return kUsage;
}
