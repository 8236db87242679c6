#include "cli/commands.h"
#include <cstdio>
int cmdList(const QStringList&) {
    std::fputs("list: not built yet\n", stderr);
    return 2;
}
int cmdSelect(const QStringList&) {
    std::fputs("select: not built yet\n", stderr);
    return 2;
}
