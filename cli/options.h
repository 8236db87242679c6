#pragma once
// The command line of a sub-command, read the same way by every command: options that take a
// value, flags, and for the commands that name files, positional arguments. A bad command line
// gets one clear message and the command's usage on standard error.
#include "selection/calculation.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// Exit status of every command: 0 done, 1 a real failure, 2 a bad command line.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
// The largest flow (m³/h) or pressure (Pa) a command takes.
inline constexpr double kMaxDutyNumber = selection::kMaxDutyNumber;

// A duty point read from --flow and --pressure.
struct DutyPoint {
    double flow = 0, pressure = 0;
    // The number as the cores take it typed: shortest form, or rounded to whole m³/h and Pa
    // for what draws a point in pixels (charts and sheets).
    static QString text(double v);
    static QString wholeText(double v);
};

// Refuses an output that is one of the command's input files under any name (a link,
// another path to it, "-" with standard output going into it): writing it would destroy what
// the command reads. Prints why and gives false; the command then ends with status 1 before
// anything is written.
bool outputApartFromInputs(const QString& output, const QStringList& inputs);

class CommandLine {
public:
    // usage: the command's synopsis, as it follows "vdy-cli "; valued: the options that take
    // a value ("--db", "-o"); flags: the options that take none.
    CommandLine(QByteArray usage, const QStringList& valued, const QStringList& flags = {});

    // Keeps arguments that are not options (an option is one of the names above or anything
    // that starts with "--") as positional ones instead of refusing them.
    CommandLine& allowPositional();

    // Reads the arguments; an option given twice keeps its last value. An unknown option, an
    // option without its value or a positional argument where none is taken prints why and
    // the usage, and gives false.
    bool parse(const QStringList& args);
    // The same without printing: the reason, or nothing when the arguments were read.
    std::optional<QString> read(const QStringList& args);

    bool has(const QString& name) const;
    // The option's value; empty when it was not given.
    QString value(const QString& name) const;
    std::optional<QString> optional(const QString& name) const;
    const QStringList& positional() const { return m_positional; }

    // Checks of a value once the arguments are read. Each passes when the option is absent;
    // a value it refuses prints "NAME takes ..., not 'VALUE'" with the usage and gives false.
    // One of the texts given.
    bool oneOf(const QString& name, const QStringList& allowed) const;
    // 0, 1 or 2 (a criterion), into `out`.
    bool index(const QString& name, int& out) const;
    // A series of the series table by its index or its name ("1", "ГЕНО"), into `out`.
    bool series(const QString& name, int& out) const;
    // A whole number, into `out`.
    bool wholeNumber(const QString& name, std::optional<int>& out) const;
    // A catalogue fan's № (a whole number from 1), into `out`.
    bool fanNumber(const QString& name, std::optional<int>& out) const;
    // A deviation in whole percent from 0 to 30, into `out`: refused, never replaced.
    bool deviation(const QString& name, std::optional<int>& out) const;

    // Prints "vdy-cli: WHY" and the usage to standard error; returns kUsage.
    int usageError(const QString& why) const;

    // --flow and --pressure as the main window reads its fields: a refusal prints the
    // window's words for the field at fault (the command then ends with status 1, since the
    // value, not the call, is wrong) and gives nothing.
    std::optional<DutyPoint> dutyPoint() const;

private:
    void refuse(const QString& name, const QString& value, const QString& what) const;

    QByteArray m_usage;
    QStringList m_valued, m_flags;
    bool m_allowPositional = false;
    QHash<QString, QString> m_given; // flags map to an empty value
    QStringList m_positional;
};

} // namespace cli
