#include "cli/commands.h"
#include <cstdio>
int cmdChart(const QStringList&) {
    std::fputs("chart: not built yet\n", stderr);
    return 2;
}
