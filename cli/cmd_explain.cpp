// explain: why a duty point gives no fan of a series ("Почему не подобран?"), without a
// window: the library's answer per pass, the series' reach around the point, the other
// series, and on request the near misses.
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/text.h"
#include "db/dm.h"
#include "platform/winebridge.h"
#include "selection/calculation.h"
#include "selection/explanation.h"

#include <QJsonDocument>
#include <cstdio>

namespace {

// Writes the text as UTF-8 through cli::writeOut; both the text and the JSON form of the answer
// leave by this path.
void print(const QString& text) {
    cli::writeOut(text.toUtf8());
}

// Picks the heading from the pass name: "first" and "deviation" are matched exactly, and any other
// name falls through to the "smaller by percent" heading, with the pass's percent filled in.
QString passTitle(const selection::PassExplanation& p) {
    if (p.pass == QLatin1String("first"))
        return QStringLiteral("Подбор");
    if (p.pass == QLatin1String("deviation"))
        return QStringLiteral("Отклонение %1 %").arg(p.percent);
    return QStringLiteral("На %1 % меньше").arg(p.percent);
}

// Appends one pass to out: a heading with the pass's flow and pressure, then either the library's
// error alone or one line per candidate.
void printPass(QString& out, const selection::PassExplanation& p) {
    using selection::russianNumber;
    out += QStringLiteral("\n%1: %2 м³/ч, %3 Па\n")
               .arg(passTitle(p), russianNumber(p.flow), russianNumber(p.pressure));
    // A failed pass lists no candidates, even if some are held, so the error is the only line
    // under its heading.
    if (p.errorCode != 0) {
        out += QStringLiteral("  Ошибка: %1\n").arg(p.errorText);
        return;
    }
    if (p.candidates.empty())
        out += QStringLiteral("  кандидатов нет\n");
    for (const selection::CandidateMatch& m : p.candidates)
        out += QStringLiteral("  %1  %2 кВт  %3 об/мин  КПД %4 %  %5 дБ: %6\n")
                   .arg(m.candidate.WheelType, russianNumber(m.candidate.Power))
                   .arg(m.candidate.Rate)
                   .arg(russianNumber(m.candidate.Efficiency))
                   .arg(m.candidate.Noise)
                   .arg(m.reasonText);
}

// Builds the whole text answer in order: the explanation's sentences, then each pass, then the
// near misses in the same layout, and last the count of library calls.
QString text(const selection::Explanation& e) {
    QString out = selection::explanationSentences(e).join(QLatin1Char('\n')) + QLatin1Char('\n');
    for (const selection::PassExplanation& p : e.passes)
        printPass(out, p);
    for (const selection::PassExplanation& p : e.nearMisses)
        printPass(out, p);
    out += QStringLiteral("\nВызовов библиотеки: %1\n").arg(e.libraryCalls);
    return out;
}

} // namespace

// Checks the command line, builds the explanation inputs from the duty point, opens the catalogue,
// runs the explainer and prints its answer as text or JSON. It returns kUsage for a bad command
// line, kFailed for a bad point or a failed run, and 0 otherwise.
int cmdExplain(const QStringList& args) {
    cli::CommandLine line(
        cli::usageOf("explain"),
        {"--db", "--series", "--flow", "--pressure", "--criterion", "--deviation", "--format"},
        {"--near"});
    // A series of -1 marks "not given"; the required-argument check below rejects it.
    int series = -1, criterion = 0;
    std::optional<int> deviation;
    if (!line.parse(args) || !line.series("--series", series) ||
        !line.index("--criterion", criterion) || !line.oneOf("--format", {"text", "json"}) ||
        !line.deviation("--deviation", deviation))
        return cli::kUsage;
    const QString db = line.value("--db");
    // The catalogue, series, flow and pressure are required; criterion, deviation, format and
    // --near may be left out.
    if (db.isEmpty() || series < 0 || !line.has("--flow") || !line.has("--pressure"))
        return line.usageError(QStringLiteral("missing arguments"));
    // A point that does not read returns kFailed, not kUsage.
    const std::optional<cli::DutyPoint> point = line.dutyPoint();
    if (!point)
        return cli::kFailed;

    selection::ExplanationInputs in;
    in.calc.flowRate = cli::DutyPoint::text(point->flow);
    in.calc.pressure = cli::DutyPoint::text(point->pressure);
    // A given deviation turns the reserve on and passes its number as text; without one the
    // reserve is off and its text is empty.
    in.calc.reservChecked = deviation.has_value();
    in.calc.reserv = deviation ? QString::number(*deviation) : QString();
    in.calc.series = series;
    in.calc.criterion = criterion;
    // --near is a flag without a value, listed apart from the valued options.
    in.nearMisses = line.has("--near");
    try {
        db::TDM dm;
        cli::connectCatalogue(dm, db, std::nullopt);
        // Only messages marked as shown go to stderr, so stdout carries nothing but the answer.
        platform::WineBridge::instance().setProgressHandler([](const QString& t, bool shown) {
            if (shown)
                std::fprintf(stderr, "vdy-cli: %s\n", t.toUtf8().constData());
        });
        const selection::Explanation e = selection::Explainer(dm).run(in);
        // An error in the explanation goes to stderr and nothing is printed on stdout.
        if (e.error) {
            std::fprintf(stderr, "vdy-cli: %s\n", e.error->toUtf8().constData());
            return cli::kFailed;
        }
        // Any format other than json, including none, gives the text form.
        if (line.value("--format") == QLatin1String("json"))
            print(QString::fromUtf8(
                QJsonDocument(selection::explanationJson(e)).toJson(QJsonDocument::Indented)));
        else
            print(text(e));
    } catch (const std::exception& ex) {
        // Exceptions from opening the catalogue or from the explainer become one stderr line and
        // kFailed.
        std::fprintf(stderr, "vdy-cli: %s\n", vdy::messageOf(ex).toUtf8().constData());
        return cli::kFailed;
    }
    return 0;
}
