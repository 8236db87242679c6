#include "selection/calculation.h"

#include "base/error.h"
#include "db/connection.h"
#include "db/dm.h"
#include "platform/settings.h"
#include "selection/errortexts.h"
#include "selection/resultview.h"

#include <QLocale>
#include <QSet>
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
    if (auto e = dutyNumberError(flowFieldName(), *readDutyNumber(flowText)))
        return e;
    return dutyNumberError(pressureFieldName(), *readDutyNumber(pressureText));
}

std::optional<QString> dutyNumberError(const QString& field, double value) {
    if (!std::isfinite(value))
        return field + QStringLiteral(": ожидается число");
    if (value < 0.0)
        return field + QStringLiteral(": число не может быть отрицательным");
    if (value == 0.0)
        return field + QStringLiteral(": число должно быть больше нуля");
    if (value < kMinDutyNumber)
        return field + QStringLiteral(": число должно быть не меньше 0,001");
    if (value > kMaxDutyNumber)
        return field + QStringLiteral(": не больше %1").arg(qint64(kMaxDutyNumber));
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
    // scans the whole table through the text collation. The index follows the columns' own
    // collation and affinity, so the comparisons stay the same, and its second column lets a
    // candidate read only the fans powerful enough instead of every fan of its wheel type.
    // Fixed statements: the table name is one of three fixed texts.
    const QString table = seriesTable(series);
    if (table.isEmpty())
        return;
    db::Query* help = m_dm.aqHelpDY;
    help->clearSql();
    help->addLine(
        QStringLiteral("CREATE INDEX IF NOT EXISTS %1_WheelPower ON %1 (WheelType, Power)")
            .arg(table));
    help->execute();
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
    m_takenNamesRead = false;
    const SelectResult r = source.Select(flowRate, pressure, in.criterion);
    if (r.ErrorCode != 0) {
        out.statusText = QStringLiteral("Ошибка: ") + SelectErrorTexts(r.ErrorCode);
        return;
    }
    for (const FanCandidate& c : ParseCandidates(r.Answer))
        out.rowsAdded += MatchCandidate(in.series, c, which);
}

namespace {

// The key under which two names are equal in the text columns' collation (a case-insensitive
// comparison of code points, each folded on its own; db/connection.cpp). Nothing for a missing
// name, which equals no other.
std::optional<QString> collationKey(const QVariant& name) {
    if (name.isNull())
        return std::nullopt;
    const QString s = name.toString();
    QString key;
    key.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i].unicode(), s[i + 1].unicode());
            ++i;
        }
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            key += QChar(QChar::highSurrogate(folded));
            key += QChar(QChar::lowSurrogate(folded));
        } else {
            key += QChar(char16_t(folded));
        }
    }
    return key;
}

} // namespace

void Calculation::readTakenNames() {
    m_takenNames.clear();
    db::Query* help = m_dm.aqHelpDY;
    help->close();
    help->clearSql();
    help->addLine(QStringLiteral("Select Name From VentDY_Calc"));
    help->open();
    const QString name = QStringLiteral("Name");
    for (help->first(); !help->eof(); help->next())
        if (auto key = collationKey(help->value(name)))
            m_takenNames.insert(*key);
    help->close();
    m_takenNamesRead = true;
}

int Calculation::MatchCandidate(int series, const FanCandidate& candidate, MatchPass which) {
    if (which == MatchPass::First)
        return insertMatches(series, candidate);
    if (!m_takenNamesRead)
        readTakenNames();
    // The fans of the candidate in the table's order; one whose Name is in VentDY_Calc already
    // (from the first pass, an earlier candidate or an earlier row of this one) is left out.
    // The names are compared here: a test in SQL per row costs a search through the text
    // collation each.
    db::Query* cat = beginCatalogueQuery(m_dm.aqAnalogZEV, series,
                                         QStringLiteral("№, Num, Name, Power, Rate, DriveType"));
    cat->addLine(QStringLiteral("Where WheelType = :wheel And Power >= :power And Rate >= :rate"));
    cat->addLine(QStringLiteral("Order by rowid"));
    cat->bind(QStringLiteral(":wheel"), candidate.WheelType);
    cat->bind(QStringLiteral(":power"), candidate.Power);
    cat->bind(QStringLiteral(":rate"), candidate.Rate);
    cat->open();

    db::Query* help = m_dm.aqHelpDY;
    const QString name = QStringLiteral("Name");
    int inserted = 0;
    // A snapshot: read once, so the loop is bounded by its rows.
    for (cat->first(); !cat->eof(); cat->next()) {
        const std::optional<QString> key = collationKey(cat->value(name));
        if (key && m_takenNames.contains(*key))
            continue;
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
        help->bind(QStringLiteral(":reserv"), 1);
        help->execute();
        if (key)
            m_takenNames.insert(*key);
        ++inserted;
    }
    cat->close();
    return inserted;
}

int Calculation::insertMatches(int series, const FanCandidate& candidate) {
    const QString table = seriesTable(series);
    if (table.isEmpty())
        throw db::DbError(QStringLiteral("Неизвестная серия вентиляторов: %1").arg(series));
    // One statement per candidate, run inside SQLite: only the columns a result row takes
    // (the catalogue rows also hold the fan's pictures), in the table's order, so the result
    // rows are numbered as a row-by-row copy would number them. The table name is one of the
    // fixed texts of the series list.
    db::Query* help = m_dm.aqHelpDY;
    help->close();
    help->clearSql();
    help->addLine(
        QStringLiteral("INSERT INTO VentDY_Calc "
                       "(№, Num, Name, Power, Rate, DriveType, Eficiency, Noise, Reserv)"));
    help->addLine(QStringLiteral("Select №, Num, Name, Power, Rate, DriveType, :ef, :noise, 0 "
                                 "From %1")
                      .arg(table));
    help->addLine(QStringLiteral("Where WheelType = :wheel And Power >= :power And Rate >= :rate"));
    // The table's order, as a scan of the rows of one wheel type gives it: the index alone
    // would order them by power.
    help->addLine(QStringLiteral("Order by rowid"));
    help->bind(QStringLiteral(":wheel"), candidate.WheelType);
    help->bind(QStringLiteral(":power"), candidate.Power);
    help->bind(QStringLiteral(":rate"), candidate.Rate);
    help->bind(QStringLiteral(":ef"), candidate.Efficiency);
    help->bind(QStringLiteral(":noise"), candidate.Noise);
    return help->execute();
}

} // namespace selection
