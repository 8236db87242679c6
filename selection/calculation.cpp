#include "selection/calculation.h"

#include "base/error.h"
#include "db/dm.h"
#include "platform/settings.h"
#include "selection/errortexts.h"
#include "selection/resultview.h"

#include <QLocale>
#include <QSqlDatabase>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace selection {

namespace {

constexpr int kDefaultDeviation = 10;
constexpr int kMaxDeviation = 30;

[[noreturn]] void notANumber(const QString& text) {
    throw SelectionError(QStringLiteral("'%1' не является числом").arg(text).toStdString());
}

double dutyNumber(const QString& text) {
    const auto v = readDutyNumber(text);
    if (!v)
        notANumber(text);
    return *v;
}

} // namespace

int deviationPercent(const QString& text) {
    bool ok = false;
    const int d = text.toInt(&ok);
    if (!ok)
        return kDefaultDeviation;
    return std::clamp(d, 0, kMaxDeviation);
}

std::optional<double> readDutyNumber(const QString& text) {
    const QString t = text.trimmed();
    // One decimal separator at most, comma or point, as Russian users type both; digits
    // only otherwise (no group separators, no exponent, no "inf").
    int separators = 0, digits = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == u',' || c == u'.')
            ++separators;
        else if (c >= u'0' && c <= u'9')
            ++digits;
        else if (!(i == 0 && (c == u'-' || c == u'+')))
            return std::nullopt;
    }
    if (digits == 0 || separators > 1)
        return std::nullopt;
    QString c = t;
    c.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(c, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString flowFieldName() {
    return QStringLiteral("Расход воздуха, м3/ч");
}

QString pressureFieldName() {
    return QStringLiteral("Давление, Па (при 20°С)");
}

namespace {

std::optional<QString> fieldError(const QString& field, const QString& text) {
    if (text.trimmed().isEmpty())
        return field + QStringLiteral(": введите число");
    const std::optional<double> v = readDutyNumber(text);
    if (!v)
        return field + QStringLiteral(": '%1' не является числом").arg(vdy::shortForMessage(text));
    // A negative flow or pressure means nothing to the library, and the charts would draw
    // the point at their origin as if it were valid.
    if (*v < 0.0)
        return field + QStringLiteral(": число не может быть отрицательным");
    return std::nullopt;
}

} // namespace

std::optional<QString> dutyPointError(const QString& flowText, const QString& pressureText) {
    if (auto e = fieldError(flowFieldName(), flowText))
        return e;
    return fieldError(pressureFieldName(), pressureText);
}

std::optional<QString> boundedDutyPointError(const QString& flowText, const QString& pressureText) {
    if (auto e = dutyPointError(flowText, pressureText))
        return e;
    const QString limit = QStringLiteral(": не больше %1").arg(qint64(kMaxDutyNumber));
    if (*readDutyNumber(flowText) > kMaxDutyNumber)
        return flowFieldName() + limit;
    if (*readDutyNumber(pressureText) > kMaxDutyNumber)
        return pressureFieldName() + limit;
    return std::nullopt;
}

DutyPoint reducedDutyPoint(double flowRate, double pressure, int percent) {
    const char* divisionByZero =
        "Деление на ноль: при расходе воздуха 0 точку с отклонением рассчитать нельзя";
    if (flowRate == 0.0)
        throw SelectionError(divisionByZero);
    DutyPoint r;
    r.flowRate = flowRate - flowRate * (percent / 100.0);
    const double k = pressure / (flowRate * flowRate);
    r.pressure = k * r.flowRate * r.flowRate;
    // A flow so small that its square underflows divides by zero all the same; the library
    // must never see an infinite or undefined pressure.
    if (!std::isfinite(r.flowRate) || !std::isfinite(r.pressure))
        throw SelectionError(divisionByZero);
    return r;
}

Calculation::Calculation(db::TDM& dm) : m_dm(dm) {}

QByteArray Calculation::identificationCode() const {
    if (m_code)
        return *m_code;
    const auto v = platform::systemSetting(QStringLiteral("Selection"),
                                           QStringLiteral("IdentificationCode"), m_dm.programDir());
    if (!v) {
        // The library's own error tells the user; the log says which setting is missing.
        std::fprintf(stderr, "vdy: %s\n",
                     qPrintable(platform::missingSettingMessage(
                         QStringLiteral("Selection"), QStringLiteral("IdentificationCode"),
                         m_dm.programDir())));
        return {};
    }
    return v->toLatin1();
}

CalculationOutcome Calculation::run(const CalculationInputs& in) {
    CalculationOutcome out;
    try {
        // Loaded for this calculation only; released when it goes, on every path.
        SelectionLibrary lib(identificationCode(), m_libraryFolder);
        LibrarySource source(lib);
        steps(in, source, out);
    } catch (const std::exception& e) {
        out.error = vdy::messageOf(e);
        out.focusGrid = false;
    }
    return out;
}

CalculationOutcome Calculation::run(const CalculationInputs& in, CandidateSource& source) {
    CalculationOutcome out;
    try {
        steps(in, source, out);
    } catch (const std::exception& e) {
        out.error = vdy::messageOf(e);
        out.focusGrid = false;
    }
    return out;
}

void Calculation::prepareIndexes(int series) {
    // The in-memory copy of a catalogue table has no indexes; without one every candidate
    // scans the whole table through the text collation. The index follows the column's own
    // collation, so the comparison stays the same, and rows of one wheel type keep the
    // table's order. Fixed statements: the table name is one of three fixed texts.
    const QString table = seriesTable(series);
    if (table.isEmpty())
        return;
    const QString statements[] = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS %1_WheelType ON %1 (WheelType)").arg(table),
        QStringLiteral("CREATE INDEX IF NOT EXISTS VentDY_Calc_Name ON VentDY_Calc (Name)"),
    };
    db::Query* help = m_dm.aqHelpDY;
    for (const QString& sql : statements) {
        help->clearSql();
        help->addLine(sql);
        help->execute();
    }
}

namespace {

// The result rows of one calculation written as one transaction of the private in-memory
// database: each statement then skips its own. Committed on every path, so the rows written
// before a failure stay, as they would without it.
class ResultTransaction {
public:
    explicit ResultTransaction(db::TDM& dm)
        : m_db(dm.ADOConnection->database()), m_open(m_db.transaction()) {}
    ~ResultTransaction() {
        if (m_open)
            m_db.commit();
    }
    ResultTransaction(const ResultTransaction&) = delete;
    ResultTransaction& operator=(const ResultTransaction&) = delete;

private:
    QSqlDatabase m_db;
    bool m_open;
};

} // namespace

void Calculation::steps(const CalculationInputs& in, CandidateSource& source,
                        CalculationOutcome& out) {
    prepareIndexes(in.series);
    const ResultTransaction transaction(m_dm);
    clearResults(m_dm);
    reReadResultView(m_dm, 0);
    out.viewReRead = true;

    if (const std::optional<QString> e = dutyPointError(in.flowRate, in.pressure))
        throw SelectionError(*e);
    const double flow = dutyNumber(in.flowRate);
    const double pressure = dutyNumber(in.pressure);
    pass(in, source, flow, pressure, MatchPass::First, out);

    if (in.reservChecked) {
        const int d = deviationPercent(in.reserv);
        out.reservText = QString::number(d);
        // Read again, as the window's edits are read at every use.
        const DutyPoint reduced =
            reducedDutyPoint(dutyNumber(in.flowRate), dutyNumber(in.pressure), d);
        pass(in, source, reduced.flowRate, reduced.pressure, MatchPass::Deviation, out);
    }

    reReadResultView(m_dm, in.criterion);
    out.focusGrid = true;
}

void Calculation::pass(const CalculationInputs& in, CandidateSource& source, double flowRate,
                       double pressure, MatchPass which, CalculationOutcome& out) {
    const SelectResult r = source.Select(flowRate, pressure, in.criterion);
    if (r.ErrorCode != 0) {
        out.statusText = QStringLiteral("Ошибка: ") + SelectErrorTexts(r.ErrorCode);
        return;
    }
    for (const FanCandidate& c : ParseCandidates(r.Answer))
        out.rowsAdded += MatchCandidate(in.series, c, which);
}

int Calculation::MatchCandidate(int series, const FanCandidate& candidate, MatchPass which) {
    // Only the columns a result row takes: the rows also hold the fan's pictures, which a
    // snapshot would otherwise copy for every match.
    db::Query* cat = beginCatalogueQuery(m_dm.aqAnalogZEV, series,
                                         QStringLiteral("№, Num, Name, Power, Rate, DriveType"));
    cat->addLine(QStringLiteral("Where WheelType = :wheel And Power >= :power And Rate >= :rate"));
    cat->bind(QStringLiteral(":wheel"), candidate.WheelType);
    cat->bind(QStringLiteral(":power"), candidate.Power);
    cat->bind(QStringLiteral(":rate"), candidate.Rate);
    cat->open();

    db::Query* help = m_dm.aqHelpDY;
    const QString name = QStringLiteral("Name");
    const int reserv = which == MatchPass::First ? 0 : 1;
    int inserted = 0;
    // A snapshot: read once, so the loop is bounded by its rows.
    for (cat->first(); !cat->eof(); cat->next()) {
        if (which == MatchPass::Deviation) {
            help->clearSql();
            help->addLine(QStringLiteral("Select Id From VentDY_Calc Where Name = :name"));
            help->bind(QStringLiteral(":name"), cat->value(name));
            help->open();
            const bool present = !help->isEmpty();
            help->close();
            if (present)
                continue;
        }
        help->clearSql();
        help->addLine(QStringLiteral("INSERT INTO VentDY_Calc "
                                     "(№, Num, Name, Power, Rate, DriveType, Eficiency, Noise, "
                                     "Reserv)"));
        help->addLine(QStringLiteral(
            "VALUES (:no, :num, :name, :power, :rate, :drive, :ef, :noise, :reserv)"));
        help->bind(QStringLiteral(":no"), cat->value(QStringLiteral("№")));
        help->bind(QStringLiteral(":num"), cat->asString(QStringLiteral("Num")));
        help->bind(QStringLiteral(":name"), cat->value(name));
        help->bind(QStringLiteral(":power"), cat->value(QStringLiteral("Power")));
        help->bind(QStringLiteral(":rate"), cat->value(QStringLiteral("Rate")));
        help->bind(QStringLiteral(":drive"), cat->value(QStringLiteral("DriveType")));
        help->bind(QStringLiteral(":ef"), candidate.Efficiency);
        help->bind(QStringLiteral(":noise"), candidate.Noise);
        help->bind(QStringLiteral(":reserv"), reserv);
        help->execute();
        ++inserted;
    }
    cat->close();
    return inserted;
}

} // namespace selection
