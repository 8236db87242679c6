/*
 * Reads a sub-command's arguments into a map of given options and a list of positional ones, then
 * checks single option values against the rules each command needs. read() fills m_given and
 * m_positional, and parse() wraps it to print the reason with the usage. The value checks only
 * look up m_given, so they run after read() or parse(), and each passes when its option is absent.
 * Every refusal goes through refuse() and usageError(), so each bad value prints the same "NAME
 * takes ..., not 'VALUE'" line followed by the usage. dutyPoint() instead applies the selection
 * layer's duty-point rules and prints no usage.
 */
#include "cli/options.h"

#include "db/series.h"

#include "base/error.h"
#include "base/safefile.h"
#include "selection/calculation.h"

#include <cstdio>

namespace cli {

// An empty input is skipped without comparing. The first input that vdy::sameFile matches ends the
// loop, so only one clash is reported even when several inputs name the output.
bool outputApartFromInputs(const QString& output, const QStringList& inputs) {
    for (const QString& input : inputs) {
        if (input.isEmpty() || !vdy::sameFile(output, input))
            continue;
        std::fprintf(stderr, "vdy-cli: %s\n",
                     QStringLiteral("файл вывода %1 — это входной файл %2; ничего не записано")
                         .arg(vdy::shortForMessage(output), vdy::shortForMessage(input))
                         .toUtf8()
                         .constData());
        return false;
    }
    return true;
}

CommandLine::CommandLine(QByteArray usage, const QStringList& valued, const QStringList& flags)
    : m_usage(std::move(usage)), m_valued(valued), m_flags(flags) {}

CommandLine& CommandLine::allowPositional() {
    m_allowPositional = true;
    return *this;
}

// Both containers are cleared first, so a second call on the same object does not mix runs. A flag
// is tested before a valued option, so a name listed in both takes no value. A valued option takes
// the next argument whatever it is: for "-o --db" the output is "--db". A lone "-", or any word
// not starting with "--", is positional when allowed and unknown otherwise. Only the first problem
// is returned.
std::optional<QString> CommandLine::read(const QStringList& args) {
    m_given.clear();
    m_positional.clear();
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (m_flags.contains(a)) {
            m_given.insert(a, QString());
        } else if (m_valued.contains(a)) {
            if (i + 1 >= args.size())
                return QStringLiteral("option '%1' needs a value").arg(a);
            // QHash::insert replaces an existing key, which is how a repeated option keeps its
            // last value.
            m_given.insert(a, args[++i]);
        } else if (m_allowPositional && !a.startsWith(QLatin1String("--"))) {
            m_positional << a;
        } else {
            return QStringLiteral("unknown option '%1'").arg(a);
        }
    }
    return std::nullopt;
}

bool CommandLine::parse(const QStringList& args) {
    if (const std::optional<QString> why = read(args)) {
        usageError(*why);
        return false;
    }
    return true;
}

bool CommandLine::has(const QString& name) const {
    return m_given.contains(name);
}

QString CommandLine::value(const QString& name) const {
    // QHash::value gives an empty QString for a missing name, so an absent option and a flag both
    // read as empty; has() or optional() tells them apart.
    return m_given.value(name);
}

std::optional<QString> CommandLine::optional(const QString& name) const {
    const auto it = m_given.constFind(name);
    return it == m_given.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

int CommandLine::usageError(const QString& why) const {
    std::fprintf(stderr, "vdy-cli: %s\nusage: vdy-cli %s\n", why.toUtf8().constData(),
                 m_usage.constData());
    return kUsage;
}

bool CommandLine::oneOf(const QString& name, const QStringList& allowed) const {
    const auto v = optional(name);
    if (!v || allowed.contains(*v))
        return true;
    // Builds the list of choices: {"csv","json","text"} gives "csv, json or text", a single choice
    // gives just "csv", and an empty list gives an empty text.
    QString choices = allowed.value(0);
    for (qsizetype i = 1; i < allowed.size(); ++i)
        choices +=
            (i + 1 < allowed.size() ? QStringLiteral(", ") : QStringLiteral(" or ")) + allowed[i];
    refuse(name, *v, choices);
    return false;
}

bool CommandLine::index(const QString& name, int& out) const {
    const auto v = optional(name);
    if (!v)
        return true;
    bool ok = false;
    const int n = v->toInt(&ok);
    // Only 0, 1 and 2 pass: "3", "-1" and "x" are all refused with the same message.
    if (!ok || n < 0 || n > 2) {
        refuse(name, *v, QStringLiteral("0, 1 or 2"));
        return false;
    }
    out = n;
    return true;
}

bool CommandLine::series(const QString& name, int& out) const {
    const auto v = optional(name);
    if (!v)
        return true;
    // db::findSeries decides whether the text is accepted by index or by name. The refusal lists
    // the index of every entry of db::seriesList() in table order, then "or a series name".
    const db::SeriesInfo* s = db::findSeries(*v);
    if (!s) {
        QStringList indexes;
        for (const db::SeriesInfo& i : db::seriesList())
            indexes << QString::number(i.index);
        refuse(name, *v, indexes.join(QStringLiteral(", ")) + QStringLiteral(" or a series name"));
        return false;
    }
    out = s->index;
    return true;
}

bool CommandLine::wholeNumber(const QString& name, std::optional<int>& out) const {
    const auto v = optional(name);
    if (!v)
        return true;
    bool ok = false;
    const int n = v->toInt(&ok);
    if (!ok) {
        refuse(name, *v, QStringLiteral("a whole number"));
        return false;
    }
    out = n;
    return true;
}

bool CommandLine::fanNumber(const QString& name, std::optional<int>& out) const {
    const auto v = optional(name);
    if (!v)
        return true;
    bool ok = false;
    // The text is trimmed before conversion, so " 7 " is taken as 7. "0" is refused, because
    // numbering starts at 1.
    const int n = v->trimmed().toInt(&ok);
    if (!ok || n < 1) {
        refuse(name, *v, QStringLiteral("a fan's number (a whole number from 1)"));
        return false;
    }
    out = n;
    return true;
}

bool CommandLine::deviation(const QString& name, std::optional<int>& out) const {
    const auto v = optional(name);
    if (!v)
        return true;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    // The bounds are inclusive: "30" is accepted and "31" is refused. No value is clamped.
    if (!ok || n < 0 || n > 30) {
        refuse(name, *v, QStringLiteral("a whole percentage from 0 to 30"));
        return false;
    }
    out = n;
    return true;
}

std::optional<DutyPoint> CommandLine::dutyPoint() const {
    // An absent option reads as an empty text here, so a missing --flow is judged by
    // boundedDutyPointError exactly as an empty field would be.
    const QString flow = value(QStringLiteral("--flow"));
    const QString pressure = value(QStringLiteral("--pressure"));
    // The main window's rules and words, so a value is refused alike in both; beyond the
    // window's digits, the bound of every command.
    const std::optional<QString> why = selection::boundedDutyPointError(flow, pressure);
    if (why) {
        std::fprintf(stderr, "vdy-cli: %s\n", why->toUtf8().constData());
        return std::nullopt;
    }
    DutyPoint p;
    // Dereferenced without a check: it relies on boundedDutyPointError having accepted both texts,
    // which returned no reason above.
    p.flow = *selection::readDutyNumber(flow);
    p.pressure = *selection::readDutyNumber(pressure);
    return p;
}

QString DutyPoint::text(double v) {
    // Uses up to 15 significant digits in the shortest of fixed or exponent form: 0.1 gives "0.1",
    // not the "0.10000000000000001" that 17 digits would show, and 1234.5 stays "1234.5".
    return QString::number(v, 'g', 15);
}

QString DutyPoint::wholeText(double v) {
    // Rounds to the nearest whole number before printing: 1234.5 gives "1235" and 1234.4 gives
    // "1234".
    return QString::number(qRound64(v));
}

// The kUsage that usageError returns is dropped here; the checks report a refusal only through
// their false result.
void CommandLine::refuse(const QString& name, const QString& value, const QString& what) const {
    usageError(
        QStringLiteral("%1 takes %2, not '%3'").arg(name, what, vdy::shortForMessage(value)));
}

} // namespace cli
