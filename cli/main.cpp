// vdy-cli: the program's core without windows, for batch use and tests.
#include "cli/commands.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>

namespace {
struct Command {
    const char* name;
    int (*run)(const QStringList&);
    const char* usage;
};

const Command kCommands[] = {
    {"db-info", cmdDbInfo, "db-info FILE [--password P] [--json]"},
    {"db-dump", cmdDbDump, "db-dump FILE TABLE [--password P] [--format csv|json] [--blobs]"},
    {"wmf-info", cmdWmfInfo, "wmf-info FILE"},
    {"wmf-render", cmdWmfRender, "wmf-render FILE OUT.png --size WxH [--stretch]"},
    {"list", cmdList, "list --db FILE --series N [--format csv|json]"},
    {"select", cmdSelect,
     "select --db FILE --series N --flow Q --pressure P [--criterion C] [--deviation D] "
     "[--format csv|json]"},
    {"chart", cmdChart,
     "chart --db FILE --series N --number K --flow Q --pressure P --kind aero|power -o OUT.png"},
};

int usage() {
    std::fputs("usage: vdy-cli COMMAND ...\n", stderr);
    for (const auto& c : kCommands)
        std::fprintf(stderr, "  vdy-cli %s\n", c.usage);
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    // Rendering needs a Gui application but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return usage();
    for (const auto& c : kCommands) {
        if (args[1] == QLatin1String(c.name))
            return c.run(args.mid(2));
    }
    std::fprintf(stderr, "vdy-cli: unknown command '%s'\n", qPrintable(args[1]));
    return usage();
}
