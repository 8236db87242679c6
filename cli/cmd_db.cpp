#include "cli/commands.h"
#include <cstdio>
int cmdDbInfo(const QStringList&) {
    std::fputs("db-info: not built yet\n", stderr);
    return 2;
}
int cmdDbDump(const QStringList&) {
    std::fputs("db-dump: not built yet\n", stderr);
    return 2;
}
