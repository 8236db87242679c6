#pragma once
// What the forms of `project` share: their usage lines, the messages and the one file each
// takes. The datasheets are made by the drawing program, the other forms by vdy-cli.
#include "cli/options.h"

#include <QString>
#include <cstdio>

namespace cli::projectcommand {

inline constexpr const char* kImportUsage =
    "project import SCHEDULE.csv --db FILE -o JOB.vdyproj [--criterion C] [--deviation D] "
    "[--series N] [--password P]";
inline constexpr const char* kShowUsage = "project show JOB.vdyproj [--format text|json|csv]";
inline constexpr const char* kSheetsUsage =
    "project datasheets JOB.vdyproj --db FILE -o SHEETS.pdf [--password P]";
inline constexpr const char* kOfferUsage =
    "project offer JOB.vdyproj -o OFFER.xls [--office-profile DIR]";

inline void say(const QString& message) {
    std::fprintf(stderr, "vdy-cli: %s\n", message.toUtf8().constData());
}

inline int failWith(const QString& message) {
    say(message);
    return kFailed;
}

// The one positional argument a sub-command takes.
inline bool onePositional(CommandLine& line, QString& out) {
    if (line.positional().size() != 1) {
        line.usageError(line.positional().isEmpty() ? QStringLiteral("missing arguments")
                                                    : QStringLiteral("one file is taken"));
        return false;
    }
    out = line.positional().front();
    return true;
}

} // namespace cli::projectcommand
