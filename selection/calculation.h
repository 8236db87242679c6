#pragma once
// The calculation behind "Рассчитать": the library's candidates matched against the series'
// catalogue, the result rows in VentDY_Calc, the optional deviation pass, and the re-read
// result view. No widgets here: the main window hands in the texts and indexes of its
// controls and applies the outcome; vdy-cli does the same without a window.
//
//   selection::Calculation calc(*db::DM);
//   selection::CalculationOutcome out = calc.run({"25000", "1700", "10", false, 0, 0});
//   if (out.statusText) statusBar = *out.statusText;   // library error: "Ошибка: …"
//   if (out.reservText) edtReserv = *out.reservText;   // the deviation used
//   if (out.error) showError(*out.error);              // the calculation stopped
//   else if (out.focusGrid) grid->setFocus();
#include "selection/candidates.h"
#include "selection/selectionlibrary.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

namespace db {
class TDM;
}

namespace selection {

// The window's state, as the calculation reads it.
struct CalculationInputs {
    QString flowRate;           // edtFlowRate
    QString pressure;           // EdtPressure
    QString reserv;             // edtReserv
    bool reservChecked = false; // chbReserv
    int series = 0;             // cmbVent: 0 ГЕЛА, 1 ГЕНО, 2 ТН-30-45
    int criterion = 0;          // rgSort: 0 size, 1 efficiency, 2 noise
};

// What the window must do afterwards. The result view aqVariant has already been re-read
// when viewReRead is set; a grid over dsVariant follows it by itself.
struct CalculationOutcome {
    std::optional<QString> statusText; // set only on a library error; nothing clears it
    std::optional<QString> reservText; // the deviation written back as decimal text
    bool viewReRead = false;           // aqVariant was re-read (emptied or filled)
    bool focusGrid = false;            // the calculation came to its end without failure
    std::optional<QString> error;      // the message for the standard error box
    int rowsAdded = 0;                 // result rows written by both passes
};

// Who answers Select for a calculation: the loaded library, or a stand-in for measurements.
class CandidateSource {
public:
    virtual ~CandidateSource() = default;
    virtual SelectResult Select(double flowRate, double pressure, int criterion) = 0;
};

// The loaded library as a source of answers.
class LibrarySource : public CandidateSource {
public:
    explicit LibrarySource(SelectionLibrary& lib) : m_lib(lib) {}
    SelectResult Select(double flowRate, double pressure, int criterion) override {
        return m_lib.Select(flowRate, pressure, criterion);
    }

private:
    SelectionLibrary& m_lib;
};

enum class MatchPass { First, Deviation };

// The percentage the deviation pass uses for the text of edtReserv: a whole number, 10 when
// the text is not one, kept between 0 and 30 as the window's edit keeps it.
int deviationPercent(const QString& text);

// The flow or pressure typed by the user: a decimal number with a decimal comma or point
// (blanks around it allowed). Nothing when the text is not a finite number.
std::optional<double> readDutyNumber(const QString& text);

// The names of the two duty-point fields, as the main window labels them.
QString flowFieldName();     // "Расход воздуха, м3/ч"
QString pressureFieldName(); // "Давление, Па (при 20°С)"

// Why a duty point typed as text cannot be used, naming the first field at fault: empty
// ("Расход воздуха, м3/ч: введите число"), not a number, or negative. Nothing when both
// fields can be used. "Рассчитать", the chart buttons and vdy-cli select all ask this.
std::optional<QString> dutyPointError(const QString& flowText, const QString& pressureText);

// The largest flow (m³/h) or pressure (Pa) taken where no field limits the digits (vdy-cli, the
// selection service, schedules, project files): beyond it no fan exists and the drawing
// arithmetic would overflow.
inline constexpr double kMaxDutyNumber = 1000000;
// The smallest one taken there: the main window's fields hold no smaller number, and a smaller
// one would be handed on as text with an exponent, which no reader of a duty point takes.
inline constexpr double kMinDutyNumber = 0.001;
// dutyPointError, then the rules of dutyNumberError for each field.
std::optional<QString> boundedDutyPointError(const QString& flowText, const QString& pressureText);
// Why a number already read cannot be a flow or pressure where no field limits it, in the
// field's words: "<field>: число должно быть больше нуля" for 0 (no fan is selected for no
// air), below kMinDutyNumber, negative, or beyond kMaxDutyNumber. Nothing when it can be used.
std::optional<QString> dutyNumberError(const QString& field, double value);

// The reduced duty point of the deviation pass on the system curve through (flow,
// pressure). Throws SelectionError when the flow is 0 (the curve is undefined).
struct DutyPoint {
    double flowRate = 0.0;
    double pressure = 0.0;
};
DutyPoint reducedDutyPoint(double flowRate, double pressure, int percent);

class Calculation {
public:
    // Uses the data module's aqHelpDY, aqAnalogZEV and aqVariant; the series' catalogue
    // table and VentDY_Calc must be open (they are after start-up).
    explicit Calculation(db::TDM& dm);

    // Where the library is loaded from first (empty: the program's folder).
    void setLibraryFolder(const QString& folder) { m_libraryFolder = folder; }
    // The identification code; without one it is read from vdy.ini beside the data
    // module's program ([Selection] IdentificationCode); a missing value sends an empty code
    // and the library reports the error.
    void setIdentificationCode(const QByteArray& code) { m_code = code; }
    // The code given, else the one of vdy.ini (empty when it has none).
    QByteArray identificationCode() const;

    // The whole calculation with the selection library loaded for it and released on every
    // path. Failures end up in the outcome's error, never as exceptions.
    CalculationOutcome run(const CalculationInputs& in);
    // The same with another source of answers (the library's opening and closing left out).
    CalculationOutcome run(const CalculationInputs& in, CandidateSource& source);

    // Inserts the result rows for one candidate: the catalogue fans of the series with its
    // wheel type (letter case not significant) and at least its power and rate. The first
    // pass inserts every match with Reserv 0; the deviation pass only fans whose Name is not
    // in VentDY_Calc yet, with Reserv 1. Returns the rows inserted. Throws db::DbError.
    int MatchCandidate(int series, const FanCandidate& candidate, MatchPass pass);

private:
    void steps(const CalculationInputs& in, CandidateSource& source, CalculationOutcome& out);
    void pass(const CalculationInputs& in, CandidateSource& source, double flowRate,
              double pressure, MatchPass which, CalculationOutcome& out);
    void prepareIndexes(int series);
    int insertMatches(int series, const FanCandidate& candidate);
    void readTakenNames();

    db::TDM& m_dm;
    QString m_libraryFolder;
    std::optional<QByteArray> m_code;
    // The names in VentDY_Calc during a deviation pass, as keys of the text collation; read
    // at the pass's first candidate.
    QSet<QString> m_takenNames;
    bool m_takenNamesRead = false;
};

// The main window's "Рассчитать" through its accessors (flowRateText(), pressureText(),
// reservText(), reservChecked(), seriesIndex(), criterionIndex(), setStatusText(),
// setReservText(), grid()->setFocus(), dm()). An error is thrown after the outcome has been
// applied, so the application's standard error box shows it.
template <class Window> void calculateInWindow(Window& w, Calculation& calc) {
    CalculationInputs in;
    in.flowRate = w.flowRateText();
    in.pressure = w.pressureText();
    in.reserv = w.reservText();
    in.reservChecked = w.reservChecked();
    in.series = w.seriesIndex();
    in.criterion = w.criterionIndex();
    const CalculationOutcome out = calc.run(in);
    if (out.statusText)
        w.setStatusText(*out.statusText);
    if (out.reservText)
        w.setReservText(*out.reservText);
    if (out.error)
        throw SelectionError(out.error->toStdString());
    if (out.focusGrid && w.grid())
        w.grid()->setFocus();
}

template <class Window> void calculateInWindow(Window& w) {
    Calculation calc(w.dm());
    calculateInWindow(w, calc);
}

} // namespace selection
