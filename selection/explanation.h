#pragma once
// "Почему не подобран?": why a duty point gives no fan of a series, found by asking the
// selection library itself (it stays a black box) and the series' catalogue. No widgets: the
// explanation window and vdy-cli explain show the same result.
//
//   selection::Explainer ex(*db::DM);
//   const selection::Explanation e = ex.run({inputs, /*nearMisses=*/false});
//   if (e.error) showError(*e.error);                 // the same messages as "Рассчитать"
//   else show(explanationSentences(e), e.passes);
//
// Nothing is written: the result table, the status bar and the grid stay as they are.
#include "selection/calculation.h"
#include "selection/candidates.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace db {
class TDM;
}

namespace selection {

// The series' name as the series list shows it; empty outside the list.
QString seriesName(int series);

// What the catalogue match found for one candidate.
enum class MatchReason {
    Matched,     // rows of the wheel type with enough power and speed
    NoWheelType, // no row of the series has the wheel type
    PowerTooLow, // rows of the type, all with less power (largestPower names the largest)
    RateTooLow,  // enough power, but all slower (largestRate names the fastest of those)
};

struct CandidateMatch {
    FanCandidate candidate;
    QStringList rows; // the matching catalogue rows' names, in the catalogue's order
    MatchReason reason = MatchReason::Matched;
    double largestPower = 0.0; // PowerTooLow
    int largestRate = 0;       // RateTooLow
    QString reasonText;        // a plain Russian sentence
};

// One call of the library at one duty point and what the catalogue made of its answer.
struct PassExplanation {
    QString pass; // "first", "deviation" or "near" (a near-miss pass)
    int percent = 0;
    double flow = 0.0;
    double pressure = 0.0;
    int errorCode = 0;
    QString errorText; // the code's text (as the status bar shows it after "Ошибка: ")
    std::vector<CandidateMatch> candidates;
    QStringList fans; // distinct catalogue fans of the series the pass finds, in order
};

// A stretch of one axis the series meets, the other value fixed: both ends met. The values
// asked just beyond them are not met; none at the axis' bound or where the probing stopped.
struct ReachRange {
    double from = 0.0;
    double to = 0.0;
    std::optional<double> unmetBelow;
    std::optional<double> unmetAbove;
};

// What the series meets along one axis through the point, the other value fixed.
struct Reach {
    std::vector<ReachRange> ranges; // in the order of the axis
    // The met values nearest the point at or below it and at or above it (the point itself
    // when it is met); none where no stretch lies on that side.
    std::optional<double> nearestBelow;
    std::optional<double> nearestAbove;
    // The largest met value (the last stretch's end) and the unmet value asked beyond it.
    std::optional<double> value;
    std::optional<double> notMet;
    // "down": the largest met value lies below the point; "up": at or above it.
    QString direction;
    bool complete = true; // false: the probing stopped early (reason says why)
    QString reason;       // in words, when there is no stretch or the probing stopped
    int calls = 0;
};

struct OtherSeriesResult {
    int series = 0;
    QString name;
    int fans = 0; // distinct catalogue fans the first pass's candidates find there
};

struct Explanation {
    int series = 0;
    int criterion = 0;
    double flow = 0.0;
    double pressure = 0.0;
    bool met = false; // the first pass finds at least one fan of the series
    std::vector<PassExplanation> passes;
    Reach flowReach;     // the flows met at the given pressure
    Reach pressureReach; // the pressures met at the given flow
    std::vector<OtherSeriesResult> otherSeries;
    std::vector<PassExplanation> nearMisses; // only on request
    int libraryCalls = 0;                    // every call, the first pass included
    // The inputs cannot be used or the library cannot be opened or failed on the first
    // call: the message "Рассчитать" shows; nothing else is filled then.
    std::optional<QString> error;
};

struct ExplanationInputs {
    CalculationInputs calc; // the main window's state, read as "Рассчитать" reads it
    bool nearMisses = false;
};

// The bounds of the search: what the main window's edits can hold, and the smallest values
// worth proposing.
inline constexpr double kMaxFlow = 99999.0;
inline constexpr double kMaxPressure = 9999.0;
inline constexpr double kMinFlow = 50.0;
inline constexpr double kMinPressure = 10.0;
// Each axis is scanned on a grid of this many per cent from the point (at least one of these
// steps), and each end of a met stretch bisected to 1 % or the step, whichever is coarser, in
// at most this many library calls per axis: the grid over the window's whole range takes
// about 115 calls for the flow and 100 for the pressure, the ends about 3 each.
inline constexpr int kReachGridPercent = 5;
inline constexpr double kFlowStep = 50.0;
inline constexpr double kPressureStep = 10.0;
inline constexpr int kReachCallBudget = 200;
inline constexpr int kNearMissPercents[] = {5, 10, 20};

class Explainer {
public:
    explicit Explainer(db::TDM& dm);

    void setLibraryFolder(const QString& folder) { m_libraryFolder = folder; }
    void setIdentificationCode(const QByteArray& code) { m_code = code; }

    // Loads the library once for the whole explanation and releases it at the end.
    Explanation run(const ExplanationInputs& in);
    // The same with another source of answers.
    Explanation run(const ExplanationInputs& in, CandidateSource& source);

private:
    db::TDM& m_dm;
    QString m_libraryFolder;
    std::optional<QByteArray> m_code;
};

// The explanation in plain Russian sentences, for the window and the text form.
QStringList explanationSentences(const Explanation& e);

// The explanation for scripts and the service, with stable names: met, passes (pass, flow,
// pressure, error, candidates with wheelType, power, rate, efficiency, noise, rows, reason),
// reach (flowRanges and pressureRanges as [from, to] lists, nearestFlow and nearestPressure
// as {below, above}, maxFlowAtPressure and maxPressureAtFlow as the largest ends, calls),
// otherSeries (series, name, fans), and more beside them. A value that does not exist is
// null, with the reason in words.
QJsonObject explanationJson(const Explanation& e);

// A whole number with thin groups as Russians write it: 61 000; decimals with a comma.
QString russianNumber(double v);

} // namespace selection
