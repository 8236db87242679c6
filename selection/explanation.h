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

// One limit of the series around the point, along one axis with the other fixed.
struct Reach {
    // The limit that is met (a value that was asked and answered with fans) and the next
    // step beyond it that is not. No value: no point along the axis is met (reason says why)
    // or the probing stopped before one was found.
    std::optional<double> value;
    std::optional<double> notMet;
    // "down": the point lies beyond the series' range and value is the largest met below it;
    // "up": the point lies below the range (or is met) and value is the nearest met above it
    // (for a met point: the largest met above it).
    QString direction;
    bool complete = true; // false: the probing stopped early (reason says why)
    QString reason;       // in words, when there is no value or the probing stopped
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
    Reach flowReach;     // the largest (nearest) flow met at the given pressure
    Reach pressureReach; // the largest (nearest) pressure met at the given flow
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
// Each reach is bisected to 1 % or these steps, whichever is coarser, in at most this many
// library calls.
inline constexpr double kFlowStep = 50.0;
inline constexpr double kPressureStep = 10.0;
inline constexpr int kReachCallBudget = 25;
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

// The explanation for scripts and the project import, with stable names: met, passes
// (pass, flow, pressure, error, candidates with wheelType, power, rate, efficiency, noise,
// rows, reason), reach (maxFlowAtPressure, maxPressureAtFlow, calls), otherSeries (series,
// name, fans), and more beside them. A reach that does not exist is null, its reason in words.
QJsonObject explanationJson(const Explanation& e);

// A whole number with thin groups as Russians write it: 61 000; decimals with a comma.
QString russianNumber(double v);

} // namespace selection
