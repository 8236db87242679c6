#include "cli/commands.h"
#include <cstdio>
int cmdWmfInfo(const QStringList&) {
    std::fputs("wmf-info: not built yet\n", stderr);
    return 2;
}
int cmdWmfRender(const QStringList&) {
    std::fputs("wmf-render: not built yet\n", stderr);
    return 2;
}
