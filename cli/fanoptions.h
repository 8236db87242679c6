#pragma once
// The options of the commands that draw one fan: chart and datasheet read them with one reader.
#include "cli/options.h"

#include <QString>
#include <optional>
#include <variant>

namespace cli {

struct FanOptions {
    QString db, out;
    std::optional<QString> password;
    int series = -1;
    std::optional<int> number;
    DutyPoint point;
    // chart only: aero, power or analog; the competitor fan and the catalogue fan drawn with it
    QString kind, name, fan;
    // datasheet only: the reserve row and its deviation
    bool deviationRow = false;
    std::optional<int> deviation;
};

enum class FanCommand { Chart, Datasheet };

// The options, or the exit status of a command line or a duty point that is refused.
std::variant<FanOptions, int> readFanOptions(const QStringList& args, FanCommand command);

} // namespace cli
