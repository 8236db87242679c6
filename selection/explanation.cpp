/*
 * Works out why a duty point of a fan series finds no fan, and renders that reasoning as Russian
 * sentences and as JSON. Explainer::run asks the selection library about the point, and once more
 * with the reserve deviation, checking each proposed wheel against the series catalogue and the
 * other series' catalogues. It then probes along the flow axis at fixed pressure and the pressure
 * axis at fixed flow to find where the series does meet. All calls go through one CountingSource,
 * and one Prober is shared by both axes, so a library failure ends every later probe.
 * explanationSentences and explanationJson only read the finished Explanation.
 */
#include "selection/explanation.h"

#include "base/error.h"
#include "db/dm.h"
#include "db/schema.h"
#include "db/series.h"
#include "selection/errortexts.h"
#include "selection/resultview.h"

#include <QJsonArray>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace selection {

namespace {

// Wraps the real source so every Select of a run, probes included, is counted into
// Explanation::libraryCalls.
class CountingSource : public CandidateSource {
public:
    explicit CountingSource(CandidateSource& inner) : m_inner(inner) {}
    SelectResult Select(double flowRate, double pressure, int criterion) override {
        // The count rises before forwarding, so a call that throws is counted too.
        ++calls;
        return m_inner.Select(flowRate, pressure, criterion);
    }
    int calls = 0;

private:
    CandidateSource& m_inner;
};

const db::TableSchema* seriesSchema(int series) {
    // Series 0, 1 and 2 have a table schema. Any other number yields nullptr, which the
    // SeriesCatalogue constructor turns into a DbError.
    switch (series) {
    case 0:
        return &db::zevTable();
    case 1:
        return &db::genoTable();
    case 2:
        return &db::tnTable();
    default:
        return nullptr;
    }
}

struct CatalogueRow {
    QString name;
    std::optional<double> power; // a row without power or speed never matches (SQL NULL)
    std::optional<int> rate;
};

// The rows of one series by wheel type, one query per wheel type: the text comparison stays
// the database's (letter case not significant), the numbers are compared here, so the many
// probing calls do not each cost a query per candidate.
class SeriesCatalogue {
public:
    // An unknown series throws before the table is prepared, so no catalogue exists for it. A
    // known one has its table prepared on the connection before any query runs.
    SeriesCatalogue(db::TDM& dm, int series)
        : m_query(dm.ADOConnection, QStringLiteral("aqExplain"), nullptr),
          m_table(seriesTable(series)) {
        const db::TableSchema* schema = seriesSchema(series);
        if (!schema)
            throw db::DbError(QStringLiteral("Неизвестная серия вентиляторов: %1").arg(series));
        dm.ADOConnection->prepareTable(*schema);
    }

    const std::vector<CatalogueRow>& rowsOf(const QString& wheel) {
        // Rows are cached under the wheel text exactly as given. Two spellings differing only in
        // letter case become two cache entries holding the same rows.
        auto it = m_rows.find(wheel);
        if (it != m_rows.end())
            return it->second;
        std::vector<CatalogueRow> rows;
        m_query.clearSql();
        // The table name is one of three fixed texts; the wheel type is bound.
        m_query.addLine(QStringLiteral("Select * From ") + m_table);
        m_query.addLine(QStringLiteral("Where WheelType = :wheel"));
        m_query.bind(QStringLiteral(":wheel"), wheel);
        m_query.open();
        for (m_query.first(); !m_query.eof(); m_query.next()) {
            CatalogueRow r;
            r.name = m_query.asString(QStringLiteral("Name"));
            const QVariant power = m_query.value(QStringLiteral("Power"));
            const QVariant rate = m_query.value(QStringLiteral("Rate"));
            if (!power.isNull())
                r.power = power.toDouble();
            if (!rate.isNull())
                r.rate = rate.toInt();
            rows.push_back(std::move(r));
        }
        m_query.close();
        // The returned reference stays valid across later rowsOf calls, because std::map never
        // moves its nodes when others are inserted.
        return m_rows.emplace(wheel, std::move(rows)).first->second;
    }

private:
    db::Query m_query;
    QString m_table;
    std::map<QString, std::vector<CatalogueRow>> m_rows;
};

// A row admits a candidate only when both of its values exist and each is at least what the
// library requires. A 7.5 kW, 1 450 rpm row admits a 5.5 kW, 1 450 rpm wheel but not a 5.5 kW, 2
// 900 rpm one.
bool admits(const CatalogueRow& r, const FanCandidate& c) {
    return r.power && r.rate && *r.power >= c.Power && *r.rate >= c.Rate;
}

QString kw(double v) {
    return russianNumber(v) + QStringLiteral(" кВт");
}

QString rpm(int v) {
    return russianNumber(v) + QStringLiteral(" об/мин");
}

CandidateMatch matchCandidate(SeriesCatalogue& cat, const FanCandidate& c, const QString& series) {
    // The reason is chosen in a fixed order: some row admits the wheel; there are no rows for the
    // wheel at all; no row has enough power; otherwise no row with enough power has enough speed.
    CandidateMatch m;
    m.candidate = c;
    const std::vector<CatalogueRow>& rows = cat.rowsOf(c.WheelType);
    for (const CatalogueRow& r : rows)
        if (admits(r, c))
            m.rows << r.name;
    if (!m.rows.isEmpty()) {
        m.reason = MatchReason::Matched;
        m.reasonText = QStringLiteral("подходят: %1").arg(m.rows.join(QStringLiteral(", ")));
        return m;
    }
    if (rows.empty()) {
        m.reason = MatchReason::NoWheelType;
        m.reasonText =
            QStringLiteral("в серии %1 нет вентиляторов с колесом %2").arg(series, c.WheelType);
        return m;
    }
    // largestRate is taken only over rows with enough power, and largestPower only over rows short
    // of it. E.g. for 5.5 kW and 2 900 rpm with rows (4 kW, 2 900) and (7.5 kW, 1 450), power
    // suffices in the second, so the reason is RateTooLow with largestRate 1 450. Rows with NULL
    // power count in neither. If every row lacks power, the reason is PowerTooLow and largestPower
    // keeps its initial value.
    bool enoughPower = false;
    for (const CatalogueRow& r : rows) {
        if (r.power && *r.power >= c.Power) {
            enoughPower = true;
            if (r.rate)
                m.largestRate = std::max(m.largestRate, *r.rate);
        } else if (r.power) {
            m.largestPower = std::max(m.largestPower, *r.power);
        }
    }
    if (!enoughPower) {
        m.reason = MatchReason::PowerTooLow;
        m.reasonText = QStringLiteral("у вентиляторов с колесом %1 мощность не больше %2, "
                                      "а нужно %3")
                           .arg(c.WheelType, kw(m.largestPower), kw(c.Power));
    } else {
        m.reason = MatchReason::RateTooLow;
        m.reasonText = QStringLiteral("у вентиляторов с колесом %1 и мощностью от %2 частота "
                                      "вращения не больше %3, а нужно %4")
                           .arg(c.WheelType, kw(c.Power), rpm(m.largestRate), rpm(c.Rate));
    }
    return m;
}

PassExplanation explainPass(CandidateSource& source, SeriesCatalogue& cat, int series, double flow,
                            double pressure, int criterion) {
    PassExplanation p;
    p.flow = flow;
    p.pressure = pressure;
    // Exceptions from the library are not caught here; they end the whole run in Explainer::run's
    // handler.
    const SelectResult r = source.Select(flow, pressure, criterion);
    p.errorCode = r.ErrorCode;
    // With an error code the answer is not parsed, so the pass has no candidates and no fans.
    if (r.ErrorCode != 0) {
        p.errorText = SelectErrorTexts(r.ErrorCode);
        return p;
    }
    for (const FanCandidate& c : ParseCandidates(r.Answer)) {
        CandidateMatch m = matchCandidate(cat, c, seriesName(series));
        // fans collects the admitting rows of all candidates, each once, in the order first seen.
        // Explainer::run treats a non-empty list in the first pass as the point being met.
        for (const QString& name : m.rows)
            if (!p.fans.contains(name))
                p.fans << name;
        p.candidates.push_back(std::move(m));
    }
    return p;
}

// Codes with which the library says "no fan for this point" rather than "I cannot work":
// no fitting fan, and the speed, efficiency and motor limits of one. Any other code would
// come back on every probe, so probing stops at it.
bool meansNoFan(int code) {
    return code == 42 || (code >= 31 && code <= 36);
}

// Asks whether the series meets a point, until the library fails once.
class Prober {
public:
    Prober(CandidateSource& source, SeriesCatalogue& cat, int criterion)
        : m_source(source), m_cat(cat), m_criterion(criterion) {}

    // Returns true when some proposed wheel has an admitting row, and false when none has or the
    // library reports a no-fan code. It returns nothing once probing has stopped.
    std::optional<bool> met(double flow, double pressure) {
        // After a stop no library call is made again. This holds for both axes and the near-miss
        // loop, which share this Prober.
        if (m_stop)
            return std::nullopt;
        SelectResult r;
        // Only std::exception becomes a stop; the stop reason names the probe point, so the
        // sentence shows where it failed.
        try {
            r = m_source.Select(flow, pressure, m_criterion);
        } catch (const std::exception& e) {
            stop(QStringLiteral("библиотека подбора отказала при пробном вызове (%1 м³/ч, %2 Па): "
                                "%3")
                     .arg(russianNumber(flow), russianNumber(pressure), vdy::messageOf(e)));
            return std::nullopt;
        }
        if (r.ErrorCode != 0) {
            if (meansNoFan(r.ErrorCode))
                return false;
            stop(QStringLiteral("библиотека подбора вернула ошибку при пробном вызове "
                                "(%1 м³/ч, %2 Па): %3")
                     .arg(russianNumber(flow), russianNumber(pressure),
                          SelectErrorTexts(r.ErrorCode)));
            return std::nullopt;
        }
        // Returns at the first admitting row; probes build no candidate breakdown, unlike the
        // passes.
        for (const FanCandidate& c : ParseCandidates(r.Answer))
            for (const CatalogueRow& row : m_cat.rowsOf(c.WheelType))
                if (admits(row, c))
                    return true;
        return false;
    }

    bool stopped() const { return m_stop; }
    QString stopReason() const { return m_reason; }

private:
    void stop(const QString& reason) {
        m_stop = true;
        m_reason = reason;
    }

    CandidateSource& m_source;
    SeriesCatalogue& m_cat;
    int m_criterion;
    bool m_stop = false;
    QString m_reason;
};

// One axis of the reach search: the values of the axis that are worth asking, and how the
// answer is got.
struct Axis {
    // start is the duty point and startMet whether the first pass met it. That value is already
    // known and is never asked again.
    double start = 0.0;
    bool startMet = false;
    // min and max bound the probed values. step is the grid every probed value is snapped to, and
    // the coarsest precision bisection aims for.
    double min = 0.0, max = 0.0, step = 0.0;
    // Probes one value of this axis with the other axis held at the duty point.
    std::function<std::optional<bool>(double)> met;
    QString noneText; // why there is no reach at all
};

// Rounds to the nearest multiple of step, then clamps into min..max. With step 100, 3 249 becomes
// 3 200, and anything below min becomes min.
double snap(const Axis& a, double x) {
    return std::clamp(std::round(x / a.step) * a.step, a.min, a.max);
}

// The probing stopped: what is known so far stays, said as such.
void stopped(Reach& r, const Prober& p, bool budget) {
    // Clearing complete also ends the scan and bisection loops in searchReach, which test it.
    r.complete = false;
    r.reason = budget ? QStringLiteral("поиск прерван: исчерпан предел в %1 вызовов библиотеки")
                            .arg(kReachCallBudget)
                      : QStringLiteral("поиск прерван: ") + p.stopReason();
}

// The scan's grid beside the point, nearest first: steps of kReachGridPercent, at least one
// step of the axis, down to the axis' least value and up to its largest.
std::vector<double> gridBelow(const Axis& a) {
    std::vector<double> out;
    // Each value is the smaller of the snapped percent step down and one step below the last,
    // never under min. The values therefore strictly fall, and the loop ends at min. gridAbove
    // mirrors this upward, ending at max.
    for (double d = a.start; d > a.min;) {
        d = std::min(snap(a, d * 100 / (100 + kReachGridPercent)), std::max(d - a.step, a.min));
        out.push_back(d);
    }
    return out;
}

std::vector<double> gridAbove(const Axis& a) {
    std::vector<double> out;
    for (double u = a.start; u < a.max;) {
        u = std::max(snap(a, u * (100 + kReachGridPercent) / 100), std::min(u + a.step, a.max));
        out.push_back(u);
    }
    return out;
}

// Runs of met values in the order of the axis. An end with no unmet value asked beside it
// (the axis' bound, or where the scan stopped) has no unmet neighbour.
std::vector<ReachRange> rangesOf(const std::map<double, bool>& known) {
    std::vector<ReachRange> out;
    // known is a std::map, so values come in ascending order. E.g. {1 000: no, 2 000: yes, 3 000:
    // yes, 4 000: no, 5 000: yes} gives two ranges. The first is 2 000–3 000, with 1 000 unmet
    // below and 4 000 above. The second is 5 000–5 000, with 4 000 below and nothing above.
    bool inRange = false;
    std::optional<double> lastUnmet;
    for (const auto& [x, met] : known) {
        if (met) {
            if (!inRange)
                out.push_back({x, x, lastUnmet, std::nullopt});
            out.back().to = x;
            inRange = true;
        } else {
            if (inRange)
                out.back().unmetAbove = x;
            inRange = false;
            lastUnmet = x;
        }
    }
    return out;
}

// Every stretch of the axis the series meets: the grid is scanned outward from the point, by
// turns below and above, then each end that has an unmet grid value beside it is bisected,
// the ends nearest the point first. A stretch (or a gap) narrower than one grid step can lie
// between two grid values unseen.
Reach searchReach(const Axis& a, Prober& prober) {
    Reach r;
    bool budgetOut = false;
    // Every probe goes through ask. The per-axis budget is checked first, and budgetOut tells
    // running out apart from a library stop. calls counts only the probes actually sent.
    const auto ask = [&](double x) -> std::optional<bool> {
        if (r.calls >= kReachCallBudget) {
            budgetOut = true;
            return std::nullopt;
        }
        if (prober.stopped())
            return std::nullopt;
        ++r.calls;
        return a.met(x);
    };

    const std::vector<double> below = gridBelow(a), above = gridAbove(a);
    // The duty point itself comes from the first pass and costs no call.
    std::map<double, bool> known{{a.start, a.startMet}};
    // Values are asked by turns, below[i] then above[i], so an early stop leaves a scan balanced
    // around the point. Once complete is false, neither side is asked again.
    for (size_t i = 0; r.complete && (i < below.size() || i < above.size()); ++i)
        for (const std::vector<double>* side : {&below, &above}) {
            if (i >= side->size() || !r.complete)
                continue;
            if (const std::optional<bool> m = ask((*side)[i]))
                known[(*side)[i]] = *m;
            else
                stopped(r, prober, budgetOut);
        }
    r.ranges = rangesOf(known);

    // Between a met value and one that is not, to 1 % or the step, whichever is coarser.
    const auto bisect = [&](double& met, std::optional<double>& notMet) {
        // A gap within 1 % of the met value, or within one step, is fine enough. E.g. met 3 000,
        // unmet 4 000, step 100: ask 3 500, then 3 800 or 3 300 depending on the answer, until the
        // gap is at most 100.
        while (r.complete && notMet && std::abs(met - *notMet) > std::max(0.01 * met, a.step)) {
            const double mid = snap(a, (met + *notMet) / 2);
            // When snapping lands on an end, the step allows no finer value, so the loop ends.
            if (mid == met || mid == *notMet)
                break;
            const std::optional<bool> m = ask(mid);
            if (!m) {
                stopped(r, prober, budgetOut);
                break;
            }
            // met and notMet are references to the range's end and its unmet neighbour, so the
            // stored range is tightened in place.
            if (*m)
                met = mid;
            else
                notMet = mid;
        }
    };
    struct End {
        double distance;
        size_t range;
        bool upper;
    };
    // References into r.ranges stay valid here because the vector is not resized after rangesOf.
    std::vector<End> ends;
    for (size_t i = 0; i < r.ranges.size(); ++i) {
        ends.push_back({std::abs(r.ranges[i].from - a.start), i, false});
        ends.push_back({std::abs(r.ranges[i].to - a.start), i, true});
    }
    // Ends nearest the duty point are refined first. If the budget or a stop cuts bisection short,
    // those ends are the ones already made precise.
    std::stable_sort(ends.begin(), ends.end(),
                     [](const End& x, const End& y) { return x.distance < y.distance; });
    for (const End& end : ends) {
        ReachRange& g = r.ranges[end.range];
        if (end.upper)
            bisect(g.to, g.unmetAbove);
        else
            bisect(g.from, g.unmetBelow);
    }

    // A met point is its own nearest value on both sides. suggestionsOf and reachSentence
    // recognise this case by equality with the point.
    if (a.startMet) {
        r.nearestBelow = a.start;
        r.nearestAbove = a.start;
    } else {
        // Ranges are ascending, so the last range wholly below the point and the first wholly
        // above it are the nearest. The point was unmet and is in known, so no range contains it.
        for (const ReachRange& g : r.ranges) {
            if (g.to < a.start)
                r.nearestBelow = g.to;
            else if (g.from > a.start && !r.nearestAbove)
                r.nearestAbove = g.from;
        }
    }
    // With no ranges, the none-text is given only for a finished search. A stopped search keeps
    // the reason set by stopped().
    if (r.ranges.empty()) {
        if (r.complete)
            r.reason = a.noneText;
        return r;
    }
    // value is the top of the highest met stretch, and notMet is the unmet value asked just above
    // it, empty when that top reached max. direction says whether that top lies below or above the
    // duty point.
    r.value = r.ranges.back().to;
    r.notMet = r.ranges.back().unmetAbove;
    r.direction = *r.value < a.start ? QStringLiteral("down") : QStringLiteral("up");
    return r;
}

// The library is asked with flow, pressure and criterion only. The first pass's wheels are
// therefore checked against this series' catalogue without another library call. A failed first
// pass gives 0 fans.
OtherSeriesResult otherSeries(db::TDM& dm, int series, const PassExplanation& first) {
    OtherSeriesResult o;
    o.series = series;
    o.name = seriesName(series);
    if (first.errorCode != 0)
        return o;
    // Each other series gets its own catalogue and its own query cache.
    SeriesCatalogue cat(dm, series);
    QStringList fans;
    for (const CandidateMatch& m : first.candidates)
        for (const CatalogueRow& r : cat.rowsOf(m.candidate.WheelType))
            if (admits(r, m.candidate) && !fans.contains(r.name))
                fans << r.name;
    o.fans = int(fans.size());
    return o;
}

} // namespace

// An unknown series number gives an empty name.
QString seriesName(int series) {
    const db::SeriesInfo* s = db::seriesAt(series);
    return s ? s->name : QString();
}

QString russianNumber(double v) {
    // The Russian locale groups thousands with a space and uses a decimal comma: 12800 gives "12
    // 800" and 2.5 gives "2,5". Whole values within 1e-9 print without decimals.
    QLocale ru(QLocale::Russian, QLocale::Russia);
    const bool whole = std::abs(v - std::round(v)) < 1e-9;
    return whole ? ru.toString(std::llround(v)) : ru.toString(v, 'f', 1);
}

Explainer::Explainer(db::TDM& dm) : m_dm(dm) {}

Explanation Explainer::run(const ExplanationInputs& in) {
    try {
        // An identification code already set on the explainer takes precedence; otherwise it is
        // read through Calculation from the data module.
        const QByteArray code = m_code ? *m_code : Calculation(m_dm).identificationCode();
        // Loaded once: the probing calls reuse it, and it goes on every path.
        SelectionLibrary lib(code, m_libraryFolder);
        LibrarySource source(lib);
        return run(in, source);
    } catch (const std::exception& e) {
        // A std::exception while loading the library becomes Explanation::error, with every other
        // field at its default.
        Explanation out;
        out.error = vdy::messageOf(e);
        return out;
    }
}

Explanation Explainer::run(const ExplanationInputs& in, CandidateSource& library) {
    Explanation e;
    e.series = in.calc.series;
    e.criterion = in.calc.criterion;
    // Every call of this run, passes and probes alike, is counted. The count is stored even when
    // the run ends in an error.
    CountingSource source(library);
    try {
        // An unreadable duty text throws SelectionError. The outer catch makes that the
        // explanation's error, so no library call is made for it.
        const auto number = [](const QString& text) {
            const auto v = readDutyNumber(text);
            if (!v)
                throw SelectionError(
                    QStringLiteral("'%1' не является числом").arg(text).toStdString());
            return *v;
        };
        e.flow = number(in.calc.flowRate);
        e.pressure = number(in.calc.pressure);
        // The catalogue is built before any library call, so an unknown series fails before the
        // library is asked anything.
        SeriesCatalogue cat(m_dm, e.series);

        PassExplanation first = explainPass(source, cat, e.series, e.flow, e.pressure, e.criterion);
        first.pass = QStringLiteral("first");
        // The point counts as met only when some catalogue row admits a proposed wheel, not merely
        // when the library answers without error.
        e.met = !first.fans.isEmpty();
        e.passes.push_back(first);
        // The deviation pass, run only when the reserve box is checked, repeats the point reduced
        // by the reserve percent. It does not change met.
        if (in.calc.reservChecked) {
            const int d = deviationPercent(in.calc.reserv);
            const DutyPoint reduced = reducedDutyPoint(e.flow, e.pressure, d);
            PassExplanation dev =
                explainPass(source, cat, e.series, reduced.flowRate, reduced.pressure, e.criterion);
            dev.pass = QStringLiteral("deviation");
            dev.percent = d;
            e.passes.push_back(std::move(dev));
        }

        // Series run from 0 to seriesCount() − 1, and the current one is skipped.
        for (int s = 0; s < seriesCount(); ++s)
            if (s != e.series)
                e.otherSeries.push_back(otherSeries(m_dm, s, first));

        Prober prober(source, cat, e.criterion);
        const QString atPressure = QStringLiteral("при %1 Па").arg(russianNumber(e.pressure));
        const QString atFlow = QStringLiteral("при %1 м³/ч").arg(russianNumber(e.flow));
        // A non-positive point gets no reach search and costs no probe. Both reaches carry the
        // same reason.
        if (e.flow <= 0 || e.pressure <= 0) {
            const QString why = QStringLiteral("расход и давление должны быть больше нуля");
            e.flowReach.reason = why;
            e.pressureReach.reason = why;
        } else {
            Axis flow;
            flow.start = e.flow;
            flow.startMet = e.met;
            flow.min = kMinFlow;
            // max is raised to the point when the point lies above the usual bound, so the start
            // always lies within the axis.
            flow.max = std::max(kMaxFlow, e.flow);
            flow.step = kFlowStep;
            flow.met = [&](double q) { return prober.met(q, e.pressure); };
            flow.noneText = QStringLiteral("%1 серия %2 не подбирает вентилятора ни при каком "
                                           "расходе от %3 до %4 м³/ч (проверено с шагом %5 %)")
                                .arg(atPressure, seriesName(e.series), russianNumber(kMinFlow),
                                     russianNumber(flow.max))
                                .arg(kReachGridPercent);
            // Flow is searched before pressure. A stop during the flow search leaves the pressure
            // search with no calls and the same reason, which explanationSentences then says once.
            e.flowReach = searchReach(flow, prober);

            Axis pressure;
            pressure.start = e.pressure;
            pressure.startMet = e.met;
            pressure.min = kMinPressure;
            pressure.max = std::max(kMaxPressure, e.pressure);
            pressure.step = kPressureStep;
            pressure.met = [&](double p) { return prober.met(e.flow, p); };
            pressure.noneText =
                QStringLiteral("%1 серия %2 не подбирает вентилятора ни при каком давлении от %3 "
                               "до %4 Па (проверено с шагом %5 %)")
                    .arg(atFlow, seriesName(e.series), russianNumber(kMinPressure),
                         russianNumber(pressure.max))
                    .arg(kReachGridPercent);
            e.pressureReach = searchReach(pressure, prober);
        }

        if (in.nearMisses) {
            // Each near-miss percent is one pass at the reduced point. The loop ends at a prober
            // stop or a SelectionError and keeps the passes found so far. Any other exception
            // reaches the outer handler and sets the error.
            for (int percent : kNearMissPercents) {
                if (prober.stopped())
                    break;
                const DutyPoint reduced = reducedDutyPoint(e.flow, e.pressure, percent);
                PassExplanation near;
                try {
                    near = explainPass(source, cat, e.series, reduced.flowRate, reduced.pressure,
                                       e.criterion);
                } catch (const SelectionError&) {
                    break; // what is known so far stays
                }
                near.pass = QStringLiteral("near");
                near.percent = percent;
                // Only what the point itself does not find.
                QStringList extra;
                for (const QString& f : near.fans)
                    if (!first.fans.contains(f))
                        extra << f;
                // Only fans the duty point itself does not give are kept, so the sentence lists
                // what the reduction adds.
                near.fans = extra;
                e.nearMisses.push_back(std::move(near));
            }
        }
    } catch (const std::exception& ex) {
        e.error = vdy::messageOf(ex);
    }
    e.libraryCalls = source.calls;
    return e;
}

namespace {

// "a", "a и b", "a, b и c".
QString listOf(const QStringList& parts) {
    // An empty list gives an empty string, and a single part is returned alone.
    if (parts.size() < 2)
        return parts.value(0);
    return QStringList(parts.mid(0, parts.size() - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" и ") + parts.last();
}

// "При 2 200 Па — расход от 3 200 до 7 400 м³/ч и от 12 800 до 47 950 м³/ч; ближайший к
// 10 000 м³/ч: 7 400 м³/ч ниже, 12 800 м³/ч выше."
QString reachSentence(const Reach& r, const QString& fixed, double point, const QString& unit,
                      const QString& what, const QString& nearestWord) {
    // Without ranges, the sentence is the reason with its first letter capitalised. An empty
    // reason, as for a reach that was never searched, gives no sentence.
    if (r.ranges.empty()) {
        if (r.reason.isEmpty())
            return {};
        return r.reason.left(1).toUpper() + r.reason.mid(1) + QLatin1Char('.');
    }
    const auto amount = [&](double v) { return russianNumber(v) + QLatin1Char(' ') + unit; };
    QStringList stretches;
    for (const ReachRange& g : r.ranges)
        stretches << (g.from == g.to
                          ? amount(g.from)
                          : QStringLiteral("от %1 до %2").arg(russianNumber(g.from), amount(g.to)));
    QString s = QStringLiteral("%1 — %2 %3").arg(fixed, what, listOf(stretches));
    // A met point shows as nearestBelow equal to the point, as searchReach sets it. The
    // nearest-values clause is then left out.
    const bool pointMet = r.nearestBelow && *r.nearestBelow == point;
    if (!pointMet && (r.nearestBelow || r.nearestAbove)) {
        QStringList nearest;
        if (r.nearestBelow)
            nearest << amount(*r.nearestBelow) + QStringLiteral(" ниже");
        if (r.nearestAbove)
            nearest << amount(*r.nearestAbove) + QStringLiteral(" выше");
        s += QStringLiteral("; %1 к %2: %3")
                 .arg(nearestWord, amount(point), nearest.join(QStringLiteral(", ")));
    }
    // An interrupted search keeps its stretches and adds why it stopped.
    if (!r.complete)
        s += QStringLiteral("; ") + r.reason;
    return s + QLatin1Char('.');
}

} // namespace

QStringList explanationSentences(const Explanation& e) {
    QStringList out;
    // A failed run is told by its error alone.
    if (e.error) {
        out << *e.error;
        return out;
    }
    const QString series = seriesName(e.series);
    const QString point =
        QStringLiteral("%1 м³/ч при %2 Па").arg(russianNumber(e.flow), russianNumber(e.pressure));
    if (!e.passes.empty()) {
        const PassExplanation& first = e.passes.front();
        // The first sentence takes one of four cases: a library error; the point met; no wheel
        // proposed; or wheels proposed but none admitted by the catalogue.
        if (first.errorCode != 0)
            out << QStringLiteral("Для точки %1 библиотека подбора отвечает: «%2».")
                       .arg(point, first.errorText);
        else if (e.met)
            out << QStringLiteral("Для точки %1 серия %2 даёт вентиляторов: %3.")
                       .arg(point, series)
                       .arg(first.fans.size());
        else if (first.candidates.empty())
            out << QStringLiteral("Для точки %1 библиотека подбора не предложила ни одного "
                                  "колеса.")
                       .arg(point);
        else
            out << QStringLiteral("Для точки %1 библиотека подбора предложила колёс: %2, но в "
                                  "каталоге серии %3 для них нет подходящих вентиляторов "
                                  "(причины — в таблице).")
                       .arg(point)
                       .arg(first.candidates.size())
                       .arg(series);
    }
    // Every pass after the first is the deviation pass.
    for (size_t i = 1; i < e.passes.size(); ++i) {
        const PassExplanation& p = e.passes[i];
        const QString at = QStringLiteral("С отклонением %1 % (%2 м³/ч при %3 Па)")
                               .arg(p.percent)
                               .arg(russianNumber(p.flow), russianNumber(p.pressure));
        if (p.errorCode != 0)
            out << QStringLiteral("%1 библиотека отвечает: «%2».").arg(at, p.errorText);
        else
            out << QStringLiteral("%1 находится вентиляторов: %2.").arg(at).arg(p.fans.size());
    }
    const QString atPressure = QStringLiteral("При %1 Па").arg(russianNumber(e.pressure));
    const QString atFlow = QStringLiteral("При %1 м³/ч").arg(russianNumber(e.flow));
    const QString flowSentence =
        reachSentence(e.flowReach, atPressure, e.flow, QStringLiteral("м³/ч"),
                      QStringLiteral("расход"), QStringLiteral("ближайший"));
    const QString pressureSentence =
        reachSentence(e.pressureReach, atFlow, e.pressure, QStringLiteral("Па"),
                      QStringLiteral("давление"), QStringLiteral("ближайшее"));
    if (!flowSentence.isEmpty())
        out << flowSentence;
    // A stop before the pressure's search began is said once.
    if (!pressureSentence.isEmpty() && pressureSentence != flowSentence)
        out << pressureSentence;
    // Other series are listed with their fan counts, including those with none.
    QStringList others;
    for (const OtherSeriesResult& o : e.otherSeries)
        others << (o.fans > 0 ? QStringLiteral("%1 — вентиляторов: %2").arg(o.name).arg(o.fans)
                              : QStringLiteral("%1 — нет").arg(o.name));
    if (!others.isEmpty())
        out << QStringLiteral("Другие серии в этой точке: %1.")
                   .arg(others.join(QStringLiteral("; ")));
    for (const PassExplanation& n : e.nearMisses) {
        const QString at = QStringLiteral("На %1 % меньше (%2 м³/ч при %3 Па)")
                               .arg(n.percent)
                               .arg(russianNumber(n.flow), russianNumber(n.pressure));
        if (n.errorCode != 0)
            out << QStringLiteral("%1: «%2».").arg(at, n.errorText);
        else if (n.fans.isEmpty())
            out << QStringLiteral("%1 новых вентиляторов нет.").arg(at);
        else
            out << QStringLiteral("%1 добавляются: %2.").arg(at, n.fans.join(QStringLiteral(", ")));
    }
    return out;
}

namespace {

// Missing values are written as JSON null, so their keys are always present.
QJsonValue optionalNumber(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// The switch covers every MatchReason; the empty string after it is returned only for a value
// outside the enum.
QString reasonCode(MatchReason r) {
    switch (r) {
    case MatchReason::Matched:
        return QStringLiteral("matched");
    case MatchReason::NoWheelType:
        return QStringLiteral("noWheelType");
    case MatchReason::PowerTooLow:
        return QStringLiteral("powerTooLow");
    case MatchReason::RateTooLow:
        return QStringLiteral("rateTooLow");
    }
    return {};
}

QJsonObject passJson(const PassExplanation& p) {
    QJsonObject o;
    o[QStringLiteral("pass")] = p.pass;
    // The first pass has no percent, so that key is omitted.
    if (p.pass != QLatin1String("first"))
        o[QStringLiteral("percent")] = p.percent;
    o[QStringLiteral("flow")] = p.flow;
    o[QStringLiteral("pressure")] = p.pressure;
    o[QStringLiteral("errorCode")] = p.errorCode;
    o[QStringLiteral("error")] =
        p.errorCode != 0 ? QJsonValue(p.errorText) : QJsonValue(QJsonValue::Null);
    QJsonArray candidates;
    for (const CandidateMatch& m : p.candidates) {
        QJsonObject c;
        c[QStringLiteral("wheelType")] = m.candidate.WheelType;
        c[QStringLiteral("power")] = m.candidate.Power;
        c[QStringLiteral("rate")] = m.candidate.Rate;
        c[QStringLiteral("efficiency")] = m.candidate.Efficiency;
        c[QStringLiteral("noise")] = m.candidate.Noise;
        c[QStringLiteral("rows")] = QJsonArray::fromStringList(m.rows);
        c[QStringLiteral("reason")] = m.reasonText;
        c[QStringLiteral("reasonCode")] = reasonCode(m.reason);
        // largestPower and largestRate are written only for the reason each one explains.
        if (m.reason == MatchReason::PowerTooLow)
            c[QStringLiteral("largestPower")] = m.largestPower;
        if (m.reason == MatchReason::RateTooLow)
            c[QStringLiteral("largestRate")] = m.largestRate;
        candidates.append(c);
    }
    o[QStringLiteral("candidates")] = candidates;
    o[QStringLiteral("fans")] = QJsonArray::fromStringList(p.fans);
    return o;
}

// [[from, to], …]
QJsonArray rangesJson(const Reach& r) {
    QJsonArray out;
    // Compact [from, to] pairs for the summary; reachJson gives the full ranges with their unmet
    // neighbours.
    for (const ReachRange& g : r.ranges)
        out.append(QJsonArray{g.from, g.to});
    return out;
}

QJsonObject nearestJson(const Reach& r) {
    QJsonObject o;
    o[QStringLiteral("below")] = optionalNumber(r.nearestBelow);
    o[QStringLiteral("above")] = optionalNumber(r.nearestAbove);
    return o;
}

QJsonObject reachJson(const Reach& r) {
    QJsonObject o;
    QJsonArray ranges;
    for (const ReachRange& g : r.ranges) {
        QJsonObject range;
        range[QStringLiteral("from")] = g.from;
        range[QStringLiteral("to")] = g.to;
        range[QStringLiteral("unmetBelow")] = optionalNumber(g.unmetBelow);
        range[QStringLiteral("unmetAbove")] = optionalNumber(g.unmetAbove);
        ranges.append(range);
    }
    o[QStringLiteral("ranges")] = ranges;
    o[QStringLiteral("nearest")] = nearestJson(r);
    o[QStringLiteral("value")] = optionalNumber(r.value);
    o[QStringLiteral("notMet")] = optionalNumber(r.notMet);
    o[QStringLiteral("direction")] =
        r.direction.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.direction);
    o[QStringLiteral("complete")] = r.complete;
    o[QStringLiteral("reason")] =
        r.reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.reason);
    o[QStringLiteral("calls")] = r.calls;
    return o;
}

} // namespace

QJsonObject explanationJson(const Explanation& e) {
    QJsonObject o;
    o[QStringLiteral("series")] = e.series;
    o[QStringLiteral("seriesName")] = seriesName(e.series);
    o[QStringLiteral("criterion")] = e.criterion;
    o[QStringLiteral("flow")] = e.flow;
    o[QStringLiteral("pressure")] = e.pressure;
    o[QStringLiteral("met")] = e.met;
    if (e.error)
        o[QStringLiteral("failure")] = *e.error;
    QJsonArray passes;
    for (const PassExplanation& p : e.passes)
        passes.append(passJson(p));
    o[QStringLiteral("passes")] = passes;
    QJsonObject reach;
    reach[QStringLiteral("flowRanges")] = rangesJson(e.flowReach);
    reach[QStringLiteral("pressureRanges")] = rangesJson(e.pressureReach);
    reach[QStringLiteral("nearestFlow")] = nearestJson(e.flowReach);
    reach[QStringLiteral("nearestPressure")] = nearestJson(e.pressureReach);
    reach[QStringLiteral("gridPercent")] = kReachGridPercent;
    reach[QStringLiteral("maxFlowAtPressure")] = optionalNumber(e.flowReach.value);
    reach[QStringLiteral("maxPressureAtFlow")] = optionalNumber(e.pressureReach.value);
    // These are the probe calls of both axes; libraryCalls below also counts the passes.
    reach[QStringLiteral("calls")] = e.flowReach.calls + e.pressureReach.calls;
    reach[QStringLiteral("flow")] = reachJson(e.flowReach);
    reach[QStringLiteral("pressure")] = reachJson(e.pressureReach);
    o[QStringLiteral("reach")] = reach;
    QJsonArray others;
    for (const OtherSeriesResult& s : e.otherSeries) {
        QJsonObject so;
        so[QStringLiteral("series")] = s.series;
        so[QStringLiteral("name")] = s.name;
        so[QStringLiteral("fans")] = s.fans;
        others.append(so);
    }
    o[QStringLiteral("otherSeries")] = others;
    // The nearMisses key appears only when near-miss passes exist.
    if (!e.nearMisses.empty()) {
        QJsonArray near;
        for (const PassExplanation& p : e.nearMisses)
            near.append(passJson(p));
        o[QStringLiteral("nearMisses")] = near;
    }
    o[QStringLiteral("libraryCalls")] = e.libraryCalls;
    // The sentences are generated from the same Explanation, so the JSON and the window's text
    // agree.
    o[QStringLiteral("sentences")] = QJsonArray::fromStringList(explanationSentences(e));
    return o;
}

} // namespace selection
