// vdy-cli: the program's core without windows, for batch use and tests.
#include "cli/commands.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// Starting a Gui application (platform plugin, fonts) costs more than most commands take,
// so only the commands that draw text get one.
bool always(const QStringList&) {
    return true;
}

struct Command {
    const char* name;
    int (*run)(const QStringList&);
    const char* usage;
    bool (*needsGui)(const QStringList&) = nullptr;
};

const Command kCommands[] = {
    {"db-info", cmdDbInfo, "db-info FILE [--password P] [--json]"},
    {"db-dump", cmdDbDump, "db-dump FILE TABLE [--password P] [--format csv|json] [--blobs]"},
    {"wmf-info", cmdWmfInfo, "wmf-info FILE"},
    {"wmf-render", cmdWmfRender, "wmf-render FILE OUT.png --size WxH [--stretch]",
     wmfRenderNeedsGui},
    {"list", cmdList, "list --db FILE --series N [--format csv|json]"},
    {"select", cmdSelect,
     "select --db FILE --series N --flow Q --pressure P [--criterion C] [--deviation D] "
     "[--format csv|json]"},
    {"chart", cmdChart,
     "chart --db FILE --series N --number K --flow Q --pressure P --kind aero|power -o OUT.png",
     always},
    {"chart", cmdChart,
     "chart --db FILE --kind analog --name NAME [--fan CATALOGUE_NAME] -o OUT.png", always},
    {"analogs", cmdAnalogs, "analogs --db FILE [--name NAME] [--format json|text]"},
    {"datasheet", cmdDatasheet,
     "datasheet --db FILE --series N --number No --flow Q --pressure P [--deviation-row] "
     "[--deviation D] [--password P] -o OUT.pdf|OUT.png",
     always},
    {"offer", cmdOffer,
     "offer --db FILE --series N (--number K | --name NAME) -o FILE.xls [--office-profile DIR]"},
};

int usage() {
    std::fputs("usage: vdy-cli COMMAND ...\n", stderr);
    for (const auto& c : kCommands)
        std::fprintf(stderr, "  vdy-cli %s\n", c.usage);
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    const Command* command = nullptr;
    if (argc >= 2) {
        for (const auto& c : kCommands)
            if (std::strcmp(argv[1], c.name) == 0)
                command = &c;
    }
    QStringList rest;
    for (int i = 2; i < argc; ++i)
        rest << QString::fromLocal8Bit(argv[i]);
    std::unique_ptr<QCoreApplication> app;
    if (command && command->needsGui && command->needsGui(rest)) {
        // Drawing needs a Gui application but never a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    if (argc < 2)
        return usage();
    if (!command) {
        std::fprintf(stderr, "vdy-cli: unknown command '%s'\n", argv[1]);
        return usage();
    }
    return command->run(QCoreApplication::arguments().mid(2));
}
