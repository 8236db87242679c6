/*
 * Selects a fan for each schedule line with the same calculation as the interactive one, against a
 * library loaded once in PositionSelector's constructor. importSchedule turns each ScheduleLine
 * into a Position, filling the criterion and deviation from the settings where the line names
 * none, and hands it to select. select runs the calculation through a RecordingSource, picks a row
 * of the data module's aqVariant view, and passes that row to chosenFanAt, which reads it and
 * looks up prices through the shared aqAnalogZEV query. The view therefore holds the last
 * position's rows when an import ends.
 */
#include "project/selector.h"

#include "db/dm.h"
#include "db/series.h"
#include "selection/calculation.h"
#include "selection/errortexts.h"

namespace project {

QString notSelectedText() {
    return QStringLiteral("не подобран");
}

QString reserveText() {
    return QStringLiteral("резерв");
}

namespace {

// The library's answers, remembering the first pass's for the reason of an empty result.
class RecordingSource : public selection::CandidateSource {
public:
    explicit RecordingSource(selection::SelectionLibrary& lib) : m_source(lib) {}
    // Every call is forwarded, but only the first one (m_calls starting at 0) is recorded, so the
    // reason given for an empty result always describes the first pass.
    selection::SelectResult Select(double flowRate, double pressure, int criterion) override {
        selection::SelectResult r = m_source.Select(flowRate, pressure, criterion);
        if (m_calls++ == 0) {
            m_firstCode = r.ErrorCode;
            // Candidates are parsed only from a successful answer; with an error code the count
            // stays 0.
            m_firstCandidates = r.ErrorCode == 0 ? selection::ParseCandidates(r.Answer).size() : 0;
        }
        return r;
    }
    int firstCode() const { return m_firstCode; }
    size_t firstCandidates() const { return m_firstCandidates; }

private:
    selection::LibrarySource m_source;
    int m_calls = 0;
    int m_firstCode = 0;
    size_t m_firstCandidates = 0;
};

// Fifteen significant digits keep the duty point the calculation receives as text: 1234.5678 stays
// "1234.5678", where the default precision of six would give "1234.57".
QString numberText(double v) {
    return QString::number(v, 'g', 15);
}

// A missing column or a null value gives no price rather than 0.
std::optional<double> cost(const db::Query& q, const QString& field) {
    if (!q.hasField(field) || q.isNull(field))
        return std::nullopt;
    return q.asDouble(field);
}

} // namespace

// Fields are read by name through fieldIndex, so the order of the view's columns does not matter;
// a closed view or a row outside 0..recordCount-1 gives nothing.
std::optional<ChosenFan> chosenFanAt(db::TDM& dm, int series, int row) {
    const db::Query& view = *dm.aqVariant;
    if (!view.isOpen() || row < 0 || row >= view.recordCount())
        return std::nullopt;
    auto at = [&](const char* field) {
        return view.valueAt(row, view.fieldIndex(QString::fromUtf8(field)));
    };
    ChosenFan f;
    f.number = at("№").toInt();
    f.num = at("Num").toString();
    f.name = at("Name").toString();
    f.power = at("Power").toDouble();
    f.rate = at("Rate").toInt();
    f.driveType = at("DriveType").toString();
    f.efficiency = at("Eficiency").toDouble();
    f.noise = at("Noise").toInt();
    f.reserve = at("Reserv").toInt() != 0;
    // The prices of the catalogue row; the table name is one of the series' fixed texts.
    if (const db::SeriesInfo* info = db::seriesAt(series)) {
        db::Query* q = dm.aqAnalogZEV;
        // The query object is shared, so it is closed and its SQL cleared before reuse, and closed
        // again once read; the row number is bound rather than written into the text.
        q->close();
        q->clearSql();
        q->addLine(QStringLiteral("Select Cost_400, Cost_600 From ") + info->table);
        q->addLine(QStringLiteral("Where № = :no"));
        q->bind(QStringLiteral(":no"), f.number);
        q->open();
        if (!q->isEmpty()) {
            q->first();
            f.cost400 = cost(*q, QStringLiteral("Cost_400"));
            f.cost600 = cost(*q, QStringLiteral("Cost_600"));
        }
        q->close();
    }
    return f;
}

PositionSelector::PositionSelector(db::TDM& dm, const QString& libraryFolder,
                                   const std::optional<QByteArray>& code)
    : m_dm(dm) {
    // This Calculation only resolves the identification code, the given one replacing its own,
    // before the library is loaded with it.
    selection::Calculation calc(dm);
    if (code)
        calc.setIdentificationCode(*code);
    m_lib = std::make_unique<selection::SelectionLibrary>(calc.identificationCode(), libraryFolder);
}

PositionSelector::~PositionSelector() = default;

void PositionSelector::select(Position& p) {
    // Cleared first so that a position selected again keeps no earlier fan or reason.
    p.fan.reset();
    p.reason.clear();
    selection::CalculationInputs in;
    in.flowRate = numberText(p.flow);
    in.pressure = numberText(p.pressure);
    // A deviation that is present turns the deviation pass on; without one the pass is off and 0
    // is passed.
    in.reservChecked = p.deviation.has_value();
    in.reserv = QString::number(p.deviation.value_or(0));
    in.series = p.series;
    in.criterion = p.criterion;
    selection::Calculation calc(m_dm);
    RecordingSource source(*m_lib);
    const selection::CalculationOutcome out = calc.run(in, source);
    if (out.error) {
        p.reason = *out.error;
        return;
    }
    const db::Query& view = *m_dm.aqVariant;
    const int reservCol = view.fieldIndex(QStringLiteral("Reserv"));
    int chosen = -1;
    // Pass 0 takes the first row whose Reserv is 0, pass 1 the first with Reserv set. Reserv [1,
    // 0, 1] picks row 1; [1, 1] finds nothing in pass 0 and picks row 0 as a reserve.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass)
        for (int r = 0; r < view.recordCount() && chosen < 0; ++r)
            if ((view.valueAt(r, reservCol).toInt() != 0) == (pass == 1))
                chosen = r;
    if (chosen < 0) {
        // Reasons in order: the first call's error code, then no candidates at all, then
        // candidates that the series' catalogue lacks, with their count.
        if (source.firstCode() != 0)
            p.reason = selection::SelectErrorTexts(source.firstCode());
        else if (source.firstCandidates() == 0)
            p.reason = QStringLiteral("библиотека подбора не предложила ни одного вентилятора");
        else
            p.reason = QStringLiteral("ни одно из %1 предложений библиотеки подбора не найдено в "
                                      "каталоге серии %2")
                           .arg(source.firstCandidates())
                           .arg(seriesName(p.series));
        return;
    }
    p.fan = chosenFanAt(m_dm, p.series, chosen);
}

ImportResult importSchedule(db::TDM& dm, const Schedule& s, const ImportSettings& settings,
                            const ImportControl& control) {
    PositionSelector selector(dm, settings.libraryFolder, settings.code);
    ImportResult result;
    const int total = int(s.lines.size());
    for (int i = 0; i < total; ++i) {
        // Cancellation is checked before each line, so with three lines and a cancel seen before
        // the third, two positions are returned and cancelled is true.
        if (control.cancelled && control.cancelled()) {
            result.cancelled = true;
            break;
        }
        const ScheduleLine& l = s.lines[size_t(i)];
        Position p;
        p.tag = l.tag;
        p.flow = l.flow;
        p.pressure = l.pressure;
        p.series = l.series;
        p.criterion = l.criterion.value_or(settings.criterion);
        // deviationGiven tells a line that asks for no deviation pass (deviation empty) from one
        // that says nothing and takes the settings' value.
        p.deviation = l.deviationGiven ? l.deviation : settings.deviation;
        p.quantity = l.quantity;
        p.note = l.note;
        p.execution = l.execution;
        selector.select(p);
        if (!p.fan)
            ++result.notSelected;
        result.positions.push_back(std::move(p));
        if (control.progress)
            control.progress(i + 1, total);
    }
    return result;
}

} // namespace project
