/*
 * Entry point: prints the version or the usage text to standard output without starting any
 * window, and hands every other command line to the program's start-up.
 */
#include "app/startup.h"

#include <vdy_version.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered without a display, before anything of the program starts.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vdy %s\n", VDY_VERSION_TEXT);
        return 0;
    }
    // Only a lone argument is checked; any other count or text goes to the full start-up.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: vdy [--version | --help]\n\n"
                    "Selects smoke-exhaust fans from the maker's catalogue (vdy.mdb beside the\n"
                    "program, or the file chosen at the last start). Settings are read from\n"
                    "~/.config/ZEV/vdy.ini first, then from vdy.ini beside the program.\n"
                    "The same core without windows: vdy-cli --help.\n");
        return 0;
    }
    return app::runProgram(argc, argv);
}
