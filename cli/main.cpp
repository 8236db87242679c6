// vdy-cli: the program's core without windows, for batch use and tests. The same table of
// commands builds two programs: vdy-cli, which links Qt Core only and starts as fast as any
// Qt Core program, and vdy-cli-draw (VDY_CLI_DRAWING), which makes the commands that draw.
// vdy-cli hands those over to it with the same arguments, so callers only know vdy-cli.
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/text.h"
#include "db/series.h"

#include <vdy_version.h>

#include <QCoreApplication>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#ifdef VDY_CLI_DRAWING
#include <QGuiApplication>
// The command's function where this program makes it, or nullptr.
#define VDY_DATA(f) nullptr
#define VDY_DRAWN(f) f
#define VDY_EITHER(data, drawn) drawn
#else
// In vdy-cli, DATA commands keep their function and DRAWN ones become nullptr. run() hands those
// over to vdy-cli-draw when their draws test says so. VDY_EITHER picks the function of a command
// that both programs run in part.
#define VDY_DATA(f) f
#define VDY_DRAWN(f) nullptr
#define VDY_EITHER(data, drawn) data
#endif

namespace {

// The draws test of the wmf commands: every call draws, so vdy-cli hands every one over.
bool always(const QStringList&) {
    return true;
}

// The needsGui test of wmf-info: listing a metafile's records never needs fonts, so vdy-cli-draw
// runs it under a Core application.
bool never(const QStringList&) {
    return false;
}

// Only "project datasheets" draws. For example, "project show JOB.vdyproj" gives false and stays
// in vdy-cli. An empty argument list also gives false.
bool projectDraws(const QStringList& args) {
    return args.value(0) == QLatin1String("datasheets");
}

// One form of a command. Several rows may share a name: chart has two and project four.
// findCommand takes the first row's run, draws and needsGui, while help and usage print every row.
struct Command {
    const char* name;
    int (*run)(const QStringList&); // nullptr: made by the other program
    // The synopsis after "vdy-cli ", printed by help, by usage() and through cli::usageOf.
    const char* usage;
    const char* summary;
    const char* details; // the options, one per line, for "help COMMAND"
    // Whether the call draws, so that vdy-cli-draw makes it.
    bool (*draws)(const QStringList&) = nullptr;
    // Starting a Gui application (platform plugin, fonts) costs more than most drawings take,
    // so only the calls that draw text get one; nullptr: every call that draws.
    bool (*needsGui)(const QStringList&) = nullptr;
};

// The series option; the list of series is filled in from the series table when printed.
#define VDY_SERIES_OPTION "  --series N        {series} (the index or the name)\n"
// The catalogue options most commands share.
#define VDY_CATALOGUE_OPTIONS                                                                      \
    "  --db FILE         the catalogue (an Access file)\n"                                         \
    "  --password P      its password; by default the one of vdy.ini\n"

// Rows of one command must stay next to each other. printOverview prints a summary only where the
// name changes from the row before, so a command split in two would be listed twice.
const Command kCommands[] = {
    {"db-info", VDY_DATA(cmdDbInfo), "db-info FILE [--password P] [--json]",
     "the format, pages and tables of an Access file",
     "  --password P      the database password (default: none)\n"
     "  --json            print JSON instead of text\n"},
    {"db-dump", VDY_DATA(cmdDbDump),
     "db-dump FILE TABLE [--password P] [--format csv|json] [--blobs]",
     "the rows of one table of an Access file",
     "  --password P      the database password (default: none)\n"
     "  --format csv|json the output form (default: csv)\n"
     "  --blobs           binary values in full (base64), not only their length and SHA-256\n"},
    {"wmf-info", VDY_DRAWN(cmdWmfInfo), "wmf-info FILE",
     "the header and records of a Windows metafile", "", always, never},
    {"wmf-render", VDY_DRAWN(cmdWmfRender), "wmf-render FILE OUT.png --size WxH [--stretch]",
     "draws a Windows metafile into a PNG image",
     "  --size WxH        the image size in pixels\n"
     "  --stretch         fill the image instead of keeping the picture's proportions\n",
     always, VDY_DRAWN(wmfRenderNeedsGui)},
    {"list", VDY_DATA(cmdList), "list --db FILE --series N [--format csv|json]",
     "every catalogue fan of a series, as the \"Все\" button lists them",
     "  --db FILE         the catalogue (an Access file)\n" VDY_SERIES_OPTION
     "  --format csv|json the output form (default: csv)\n"},
    {"select", VDY_DATA(cmdSelect),
     "select --db FILE --series N --flow Q --pressure P [--criterion C] [--deviation D] "
     "[--format csv|json]",
     "the catalogue fans that meet a duty point, as the \"Рассчитать\" button finds them",
     "  --db FILE         the catalogue (an Access file)\n" VDY_SERIES_OPTION
     "  --flow Q          the air flow, m3/h\n"
     "  --pressure P      the pressure at 20 °C, Pa\n"
     "  --criterion C     0 size, 1 efficiency, 2 noise (default: 0)\n"
     "  --deviation D     also the fans a flow reduced by D % finds\n"
     "  --format csv|json the output form (default: csv)\n"},
    {"explain", VDY_DATA(cmdExplain),
     "explain --db FILE --series N --flow Q --pressure P [--criterion C] [--deviation D] "
     "[--near] [--format text|json]",
     "why a duty point gives no fan: the library's answer, the series' reach, other series",
     "  --db FILE         the catalogue (an Access file)\n" VDY_SERIES_OPTION
     "  --flow Q          the air flow, m3/h\n"
     "  --pressure P      the pressure at 20 °C, Pa\n"
     "  --criterion C     0 size, 1 efficiency, 2 noise (default: 0)\n"
     "  --deviation D     also the pass with the flow reduced by D %\n"
     "  --near            also the fans found at 5, 10 and 20 % less flow\n"
     "  --format text|json the output form (default: text)\n"},
    {"chart", VDY_DRAWN(cmdChart),
     "chart --db FILE --series N --number K --flow Q --pressure P --kind aero|power -o OUT.png "
     "[--password P]",
     "draws a fan's aerodynamic or power chart with the duty point into a PNG image",
     VDY_CATALOGUE_OPTIONS VDY_SERIES_OPTION
     "  --number K        the fan's number in the catalogue\n"
     "  --flow Q          the air flow, m3/h\n"
     "  --pressure P      the pressure at 20 °C, Pa\n"
     "  --kind aero|power which chart\n"
     "  -o OUT.png        the image to write\n",
     always},
    {"chart", VDY_DRAWN(cmdChart),
     "chart --db FILE --kind analog --name NAME [--fan CATALOGUE_NAME] -o OUT.png [--password P]",
     "draws a competitor fan's chart, optionally with a catalogue fan's",
     VDY_CATALOGUE_OPTIONS "  --kind analog     a competitor fan's chart\n"
                           "  --name NAME       the competitor fan\n"
                           "  --fan CATALOGUE_NAME  a catalogue fan to draw with it\n"
                           "  -o OUT.png        the image to write\n",
     always},
    {"analogs", VDY_DATA(cmdAnalogs),
     "analogs --db FILE [--name NAME] [--format json|text] [--password P]",
     "competitor fans and their catalogue analogs",
     VDY_CATALOGUE_OPTIONS "  --name NAME       only this competitor fan\n"
                           "  --format json|text the output form (default: text)\n"},
    {"datasheet", VDY_DRAWN(cmdDatasheet),
     "datasheet --db FILE --series N --number No --flow Q --pressure P [--deviation-row] "
     "[--deviation D] [--password P] -o OUT.pdf|OUT.png",
     "the selection sheet of one fan: a one-page PDF, or its picture",
     VDY_CATALOGUE_OPTIONS VDY_SERIES_OPTION
     "  --number No       the fan's number in the result\n"
     "  --flow Q          the air flow, m3/h\n"
     "  --pressure P      the pressure at 20 °C, Pa\n"
     "  --deviation-row   the fan was found by the reduced flow (a reserve row)\n"
     "  --deviation D     the deviation in %\n"
     "  -o OUT.pdf|OUT.png the sheet to write\n",
     always},
    {"offer", VDY_DATA(cmdOffer),
     "offer --db FILE --series N (--number K | --name NAME) -o FILE.xls [--office-profile DIR]",
     "writes the offer line of one catalogue fan into a workbook made from the template",
     "  --db FILE         the catalogue (an Access file)\n" VDY_SERIES_OPTION
     "  --number K        the fan by its number in the catalogue\n"
     "  --name NAME       the fan by its name\n"
     "  -o FILE.xls       the workbook to write\n"
     "  --office-profile DIR  the office's user profile to run with\n"},
    {"project", VDY_EITHER(cmdProject, cmdProjectDatasheets),
     "project import SCHEDULE --db FILE -o JOB.vdyproj [--criterion C] [--deviation D] "
     "[--series N] [--password P] [--office-profile DIR]",
     "selects every line of a building's schedule and keeps them as a project file",
     VDY_CATALOGUE_OPTIONS
     "  SCHEDULE          the schedule: CSV (separator ; , or tab; UTF-8 or Windows-1251),\n"
     "                    or the first sheet of an .xls, .xlsx or .ods workbook, read\n"
     "                    through the office. Its heading row, in the first 30 lines\n"
     "                    (below a title block, if any), names the columns; a heading\n"
     "                    begins with one of these words (\"Расход воздуха, л/с\"):\n"
     "                      tag        позиция, поз., обозначение, tag\n"
     "                      flow       расход, производительность, L, Q, flow\n"
     "                      pressure   давление, полное давление, напор, P, pressure\n"
     "                      series     серия, series (a name, or 0, 1, 2)\n"
     "                      quantity   количество, кол-во, quantity (\"2\", \"2 шт\")\n"
     "                      execution  исполнение, execution (400 or 600; default 400)\n"
     "                      note       примечание, note\n"
     "                      criterion  критерий, criterion (0, 1, 2 or its name)\n"
     "                      deviation  отклонение, deviation (0 to 30, or \"нет\")\n"
     "                    Only flow and pressure are needed. Their heading may name the\n"
     "                    unit, after a comma or in brackets: flow in м³/ч (the default),\n"
     "                    м³/с or л/с; pressure in Па (the default), кПа, даПа or\n"
     "                    мм вод. ст. Values are converted to m3/h and Pa, the summary\n"
     "                    says which units were read, and any other unit is refused.\n"
     "                    Numbers take a decimal comma or point and spaces between\n"
     "                    thousands (\"13 500\"); a flow or pressure of 0 is a bad line.\n"
     "                    Criterion and deviation left empty are the options below.\n"
     "  --criterion C     0 size, 1 efficiency, 2 noise (default: 0)\n"
     "  --deviation D     also the fans a flow reduced by D % finds (a reserve)\n"
     "  --series N        the series of lines that name none: {series}\n"
     "  --office-profile DIR  the office's user profile to read a workbook with\n"
     "  -o JOB.vdyproj    the project file to write\n",
     projectDraws},
    {"project", VDY_EITHER(cmdProject, cmdProjectDatasheets),
     "project show JOB.vdyproj [--format text|json|csv]", "prints a project's table of positions",
     "  --format text|json|csv the output form (default: text)\n", projectDraws},
    {"project", VDY_EITHER(cmdProject, cmdProjectDatasheets),
     "project datasheets JOB.vdyproj --db FILE -o SHEETS.pdf [--password P]",
     "writes the project's table and a datasheet for every position with a fan into one PDF",
     VDY_CATALOGUE_OPTIONS "  -o SHEETS.pdf     the PDF to write\n", projectDraws},
    {"project", VDY_EITHER(cmdProject, cmdProjectDatasheets),
     "project offer JOB.vdyproj -o OFFER.xls [--office-profile DIR]",
     "writes one offer workbook with a line per position that has a fan",
     "  -o OFFER.xls      the workbook to write\n"
     "  --office-profile DIR  the office's user profile to run with\n",
     projectDraws},
};
#undef VDY_CATALOGUE_OPTIONS
#undef VDY_SERIES_OPTION
#undef VDY_DATA
#undef VDY_DRAWN
#undef VDY_EITHER

const char kOverview[] = "The smoke-exhaust fan selector without windows: catalogue files, "
                         "metafile pictures,\nselection, charts, datasheets and offers.\n";

// Both spellings are recognised as the first argument and anywhere after a known command's name.
bool isHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// A linear search by exact name that returns the first matching row, or nullptr.
const Command* findCommand(const char* name) {
    for (const auto& c : kCommands)
        if (std::strcmp(name, c.name) == 0)
            return &c;
    return nullptr;
}

void printOverview(FILE* out) {
    std::fputs("Usage: vdy-cli COMMAND [OPTIONS]\n"
               "       vdy-cli help [COMMAND]\n"
               "       vdy-cli --version\n\n",
               out);
    std::fputs(kOverview, out);
    std::fputs("\nCommands:\n", out);
    // last starts empty, so the first row always prints. Each later row prints only when its name
    // differs from the row before, which gives one line per command with the first form's summary.
    const char* last = "";
    for (const auto& c : kCommands) {
        if (std::strcmp(c.name, last) != 0)
            std::fprintf(out, "  %-11s %s\n", c.name, c.summary);
        last = c.name;
    }
    std::fputs("\nRun 'vdy-cli help COMMAND' for a command's options.\n", out);
}

// Every form of one command, then their options.
int printCommandHelp(const char* name) {
    // An unknown name prints nothing to stdout and returns 2.
    if (!findCommand(name)) {
        std::fprintf(stderr, "vdy-cli: unknown command '%s'\n", name);
        return 2;
    }
    // The first pass prints every form's synopsis: the first under "Usage:", the rest indented to
    // line up with it.
    bool first = true;
    for (const auto& c : kCommands) {
        if (std::strcmp(c.name, name) != 0)
            continue;
        std::printf("%s vdy-cli %s\n", first ? "Usage:" : "      ", c.usage);
        first = false;
    }
    // The second pass prints each form's summary and then its options, in table order.
    for (const auto& c : kCommands) {
        if (std::strcmp(c.name, name) != 0)
            continue;
        // The summary as a sentence of its own.
        std::printf("\n%c%s.\n", std::toupper(static_cast<unsigned char>(c.summary[0])),
                    c.summary + 1);
        // A row with empty details, such as wmf-info, prints no options block. {series} is
        // replaced by db::seriesHelp() only here, when the text is printed.
        if (*c.details)
            std::printf("\n%s", QString::fromUtf8(c.details)
                                    .replace(QStringLiteral("{series}"), db::seriesHelp())
                                    .toUtf8()
                                    .constData());
    }
    return 0;
}

} // namespace

// Every form of a command, as its wrong calls repeat it; the table above is the only source.
QByteArray cli::usageOf(const char* name) {
    // Forms are joined by a newline and seven spaces before "vdy-cli ". For example, chart gives
    // its aero|power form, then the analog form on the next line. An unknown name gives an empty
    // array.
    QByteArray out;
    for (const auto& c : kCommands) {
        if (std::strcmp(c.name, name) != 0)
            continue;
        if (!out.isEmpty())
            out += "\n       vdy-cli ";
        out += c.usage;
    }
    return out;
}

// The message depends on which program was built. The status is cli::kUsage either way.
int cli::notHere(const QByteArray& command) {
#ifdef VDY_CLI_DRAWING
    std::fprintf(stderr, "vdy-cli: '%s' is made by vdy-cli, not by vdy-cli-draw\n",
                 command.constData());
#else
    std::fprintf(stderr, "vdy-cli: '%s' is made by vdy-cli-draw, not by vdy-cli\n",
                 command.constData());
#endif
    return cli::kUsage;
}

namespace {

#ifndef VDY_CLI_DRAWING
// The drawing program, beside this one (Linux names the running program in /proc/self/exe,
// through any link on the PATH).
std::string drawingProgram() {
    // readlink returns the byte count and writes no terminating zero, so the string is resized to
    // exactly that count.
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // If /proc/self/exe cannot be read, the bare name is returned. execv does not search PATH, so
    // it looks for that name in the current directory.
    if (n <= 0)
        return "vdy-cli-draw";
    self.resize(size_t(n));
    // This keeps everything up to and including the last '/'. For example, /usr/bin/vdy-cli gives
    // /usr/bin/vdy-cli-draw. With no '/', rfind gives npos, npos + 1 wraps to 0, and only the new
    // name remains.
    return self.substr(0, self.rfind('/') + 1) + "vdy-cli-draw";
}

// Runs the drawing program in place of this one with the same arguments, so its output, its
// messages and its exit status are the command's. Returns only when it cannot be started.
int handOver(char** argv) {
    const std::string program = drawingProgram();
    // Buffered output must be written before execv replaces the process, or it would be lost.
    std::fflush(nullptr);
    execv(program.c_str(), argv);
    // execv returns only when it fails. errno is taken at once, before any other call can change
    // it.
    const int error = errno;
    std::fprintf(stderr, "vdy-cli: cannot start %s: %s\n", program.c_str(), std::strerror(error));
    return cli::kFailed;
}
#endif

// The short form for a wrong call, on the error stream.
int usage() {
    // Every row is listed, so a command with several forms appears once per form. The status is
    // always 2.
    std::fputs("usage: vdy-cli COMMAND ...\n", stderr);
    for (const auto& c : kCommands)
        std::fprintf(stderr, "  vdy-cli %s\n", c.usage);
    std::fputs("Run 'vdy-cli --help' for more.\n", stderr);
    return 2;
}
// Whatever a command printed must have reached its destination: a full disk or /dev/full turns
// a success into a failure. A closed pipe ends quietly, as other tools do, but not with 0.
int finished(int status) {
    // cli::outputError gives a message when the command's output could not be fully written. The
    // code it leaves in error tells a closed pipe from other failures.
    int error = 0;
    if (const std::optional<QString> message = cli::outputError(&error)) {
        // A closed pipe (EPIPE) prints nothing. Any other output error is reported.
        if (error != EPIPE)
            std::fprintf(stderr, "vdy-cli: %s\n", message->toUtf8().constData());
        // A command that had already failed keeps its own status; only 0 turns into cli::kFailed.
        return status == 0 ? cli::kFailed : status;
    }
    return status;
}

// The order matters. Help and --version are answered before any application exists. The drawing
// decision is made from the raw arguments, so vdy-cli can replace itself with vdy-cli-draw without
// ever building a QCoreApplication.
int run(int argc, char** argv) {
    // What needs no application at all: help and the version.
    if (argc >= 2 && isHelp(argv[1])) {
        printOverview(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vdy-cli %s\n", VDY_VERSION_TEXT);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "help") == 0) {
        if (argc == 2) {
            printOverview(stdout);
            return 0;
        }
        return printCommandHelp(argv[2]);
    }
    // Help anywhere after a known command, as in "vdy-cli chart --db x -h", prints that command's
    // help however wrong the other arguments are. After an unknown name, -h is not treated as
    // help, and the unknown-command error follows below.
    const Command* command = argc >= 2 ? findCommand(argv[1]) : nullptr;
    if (command) {
        for (int i = 2; i < argc; ++i)
            if (isHelp(argv[i]))
                return printCommandHelp(command->name);
    }
    // rest exists only for the draws and needsGui tests, which run before any application. The
    // command itself later gets QCoreApplication::arguments().
    QStringList rest;
    for (int i = 2; i < argc; ++i)
        rest << QString::fromLocal8Bit(argv[i]);
    // A row without a draws test never draws.
    const bool draws = command && command->draws && command->draws(rest);
    std::unique_ptr<QCoreApplication> app;
#ifdef VDY_CLI_DRAWING
    // A nullptr needsGui means every drawing call gets a Gui application. wmf-render asks
    // wmfRenderNeedsGui and wmf-info says never, so those calls can run under a Core application.
    if (draws && (command->needsGui ? command->needsGui(rest) : true)) {
        // Drawing needs a Gui application but never a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
#else
    // In vdy-cli, every call that draws is replaced by vdy-cli-draw with the same argv. Control
    // comes back only if execv fails.
    if (draws)
        return handOver(argv);
#endif
    // Every call that reaches here without a Gui application gets a Core application. That happens
    // before the error paths below and before the command, which reads its arguments through
    // QCoreApplication::arguments().
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    // With no command at all, the short usage goes to stderr with status 2.
    if (argc < 2)
        return usage();
    // An unknown name is reported, then every synopsis is listed.
    if (!command) {
        std::fprintf(stderr, "vdy-cli: unknown command '%s'\n", argv[1]);
        return usage();
    }
    // A nullptr run is a command the other program makes. For example, "vdy-cli-draw list ..."
    // ends here with the status of a bad call.
    if (!command->run)
        return cli::notHere(command->name);
    // mid(2) drops the program and the command name, so the command sees the same arguments as
    // rest, decoded by Qt.
    return command->run(QCoreApplication::arguments().mid(2));
}

} // namespace

// Every status that run returns, usage errors included, passes through finished. A failed write to
// the output therefore also fails the call.
int main(int argc, char** argv) {
    return finished(run(argc, argv));
}
