#include "project/schedule.h"

#include "base/boundedread.h"
#include "base/codepages.h"
#include "db/series.h"
#include "project/csvtext.h"
#include "selection/calculation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace project {

QString ScheduleProblem::text() const {
    if (column > 0)
        return QStringLiteral("строка %1, столбец %2: %3").arg(line).arg(column).arg(message);
    return QStringLiteral("строка %1: %2").arg(line).arg(message);
}

QString Schedule::unitsText() const {
    auto shown = [](const ScheduleUnit& u) {
        return u.named ? u.name : u.name + QStringLiteral(" (по умолчанию)");
    };
    return QStringLiteral("расход — %1, давление — %2").arg(shown(flowUnit), shown(pressureUnit));
}

namespace {

enum class Col {
    Tag,
    Flow,
    Pressure,
    Series,
    Quantity,
    Note,
    Execution,
    Criterion,
    Deviation,
    Count
};

// Header words by column: a header cell names a column when it begins with one of them
// ("Расход воздуха, м3/ч" is the flow). A word of one letter must stand alone ("L, м3/ч" is the
// flow, "Lp" nothing).
struct HeaderWords {
    Col col;
    std::array<const char*, 5> words;
};
const HeaderWords kHeaders[] = {
    {Col::Tag, {"позиция", "обозначение", "tag", "поз", nullptr}},
    {Col::Flow, {"расход", "производительность", "flow", "l", "q"}},
    {Col::Pressure, {"полное давление", "давление", "напор", "pressure", "p"}},
    {Col::Series, {"серия", "series", nullptr, nullptr, nullptr}},
    {Col::Quantity, {"количество", "quantity", "кол-во", "qty", nullptr}},
    {Col::Note, {"примечание", "note", nullptr, nullptr, nullptr}},
    {Col::Execution, {"исполнение", "execution", nullptr, nullptr, nullptr}},
    {Col::Criterion, {"критерий", "criterion", nullptr, nullptr, nullptr}},
    {Col::Deviation, {"отклонение", "deviation", nullptr, nullptr, nullptr}},
};

struct Heading {
    Col col;
    QString rest; // the heading after its word: ", м3/ч", " воздуха (л/с)"
};

std::optional<Heading> headingOf(const QString& cell) {
    const QString c = cell.trimmed();
    const QString lower = c.toLower();
    if (lower.isEmpty())
        return std::nullopt;
    for (const HeaderWords& h : kHeaders)
        for (const char* w : h.words) {
            if (!w)
                continue;
            const QString word = QString::fromUtf8(w);
            if (!lower.startsWith(word))
                continue;
            if (word.size() == 1 && lower.size() > 1 && lower[1].isLetterOrNumber())
                continue;
            return Heading{h.col, c.mid(word.size())};
        }
    return std::nullopt;
}

// The units a heading may name, each with what makes it m³/h or Pa, and the ways it is written
// once lower-cased without blanks and dots ("мм вод. ст." is "ммводст").
struct UnitSpelling {
    const char* name;
    double factor;
    std::array<const char*, 7> spellings;
};
const UnitSpelling kFlowUnits[] = {
    {"м³/ч", 1.0, {"м3/ч", "м3/час", "m3/h", "m3/hr", "кубм/ч", "кубм/час", nullptr}},
    {"м³/с", 3600.0, {"м3/с", "м3/сек", "m3/s", "m3/sec", nullptr, nullptr, nullptr}},
    {"л/с", 3.6, {"л/с", "л/сек", "l/s", "l/sec", "дм3/с", nullptr, nullptr}},
};
// A millimetre of water column is 9.80665 Pa by definition (standard gravity, 1000 kg/m³).
const UnitSpelling kPressureUnits[] = {
    {"Па", 1.0, {"па", "pa", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"кПа", 1000.0, {"кпа", "kpa", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"даПа", 10.0, {"дапа", "dapa", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"мм вод. ст.", 9.80665, {"ммводст", "ммвдст", "ммвст", "ммh2o", "mmh2o", "mmwc", nullptr}},
};

QString unitKey(const QString& s) {
    QString k = s.toLower();
    k.replace(QStringLiteral("^3"), QStringLiteral("3"));
    k.replace(QChar(0x00B3), u'3'); // ³
    k.remove(u'.');
    k.remove(QRegularExpression(QStringLiteral("\\s")));
    return k;
}

const UnitSpelling* unitOf(std::span<const UnitSpelling> units, const QString& text) {
    const QString key = unitKey(text);
    for (const UnitSpelling& u : units)
        for (const char* s : u.spellings)
            if (s && key == QString::fromUtf8(s))
                return &u;
    return nullptr;
}

QString knownUnits() {
    return QStringLiteral("расход — м³/ч, м³/с или л/с, давление — Па, кПа, даПа или мм вод. ст.");
}

[[noreturn]] void refuseUnit(const QString& heading, int line, int column, const QString& why) {
    throw ProjectError(QStringLiteral("строка %1, столбец %2: заголовок «%3»: %4 (известны: %5)")
                           .arg(line)
                           .arg(column)
                           .arg(vdy::shortForMessage(heading.trimmed()), why, knownUnits()));
}

// The unit a flow or pressure heading names. A unit is what stands after a comma or in
// brackets ("Расход, л/с", "Давление (кПа)"), or the last words of the heading ("Расход
// воздуха м3/ч"); remarks ("Давление, Па (при 20°С)") are left alone. Anything that looks like
// a unit and is not one of ours is refused rather than read as the default: a flow in m³/min
// read as m³/h gives a fan sixty times too small.
ScheduleUnit headingUnit(const QString& heading, const QString& rest,
                         std::span<const UnitSpelling> units, int line, int column) {
    static const QRegularExpression separators(QStringLiteral("[,;()\\[\\]]"));
    const QStringList segments = rest.split(separators);
    std::vector<const UnitSpelling*> found;
    QString unknown, lone;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString s = segments[i].simplified();
        if (s.isEmpty())
            continue;
        const QStringList words = s.split(u' ');
        const UnitSpelling* unit = nullptr;
        if (i == 0) {
            for (qsizetype k = 0; k < words.size() && !unit; ++k)
                unit = unitOf(units, words.mid(k).join(QString()));
        } else {
            unit = unitOf(units, s);
        }
        // A multiple ("тыс. м3/ч") or a unit of its own ("м3/мин", "кгс/м2").
        if (s.toLower().contains(QStringLiteral("тыс")) || (!unit && s.contains(u'/')))
            unknown = unknown.isEmpty() ? s : unknown;
        else if (unit && std::find(found.begin(), found.end(), unit) == found.end())
            found.push_back(unit);
        else if (!unit && i > 0 && words.size() == 1 && s.size() <= 5)
            lone = lone.isEmpty() ? s : lone; // "бар", "мбар", "psi": a unit, or a short remark
    }
    if (!unknown.isEmpty())
        refuseUnit(heading, line, column, QStringLiteral("неизвестная единица «%1»").arg(unknown));
    if (found.size() > 1)
        refuseUnit(heading, line, column,
                   QStringLiteral("две единицы, «%1» и «%2»")
                       .arg(QString::fromUtf8(found[0]->name), QString::fromUtf8(found[1]->name)));
    if (found.size() == 1)
        return {QString::fromUtf8(found[0]->name), found[0]->factor, true};
    if (!lone.isEmpty())
        refuseUnit(heading, line, column, QStringLiteral("неизвестная единица «%1»").arg(lone));
    return {QString::fromUtf8(units.front().name), 1.0, false};
}

QString decode(const QByteArray& bytes, QString& encoding) {
    if (bytes.contains('\0'))
        throw ProjectError(QStringLiteral("неизвестная кодировка файла (нулевые байты: UTF-16 "
                                          "или не текст); сохраните таблицу как CSV в UTF-8 или "
                                          "Windows-1251"));
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) {
        encoding = QStringLiteral("UTF-8");
        return text;
    }
    // Not UTF-8: the single-byte code page of Russian Windows, the only other one taken.
    // A byte it leaves unassigned means the file is in some other encoding.
    text = vdy::fromCp1251(bytes);
    if (text.contains(QChar(0xFFFD)))
        throw ProjectError(QStringLiteral("неизвестная кодировка файла: ни UTF-8, ни "
                                          "Windows-1251"));
    encoding = QStringLiteral("Windows-1251");
    return text;
}

struct Record {
    int line = 0; // where the record begins
    QStringList cells;
};

// Splits CSV text into records with the separator; quotes may hold separators, doubled
// quotes and line breaks. A cell is trimmed, except what stands in quotes: that is the user's
// text as written, blanks and line breaks included.
std::vector<Record> records(const QString& text, QChar sep) {
    std::vector<Record> out;
    Record r;
    r.line = 1;
    QString cell;
    qsizetype quoteFrom = -1; // where the first quoted part of the cell begins in `cell`
    qsizetype quoteTo = -1;   // where the last one ends
    bool quoted = false;
    int line = 1;
    bool any = false;
    auto endCell = [&] {
        if (quoteFrom < 0)
            r.cells << cell.trimmed();
        else
            r.cells << cell.left(quoteFrom).trimmed() + cell.mid(quoteFrom, quoteTo - quoteFrom) +
                           cell.mid(quoteTo).trimmed();
        cell.clear();
        quoteFrom = quoteTo = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    quoted = false;
                    quoteTo = cell.size();
                }
            } else {
                if (c == u'\n')
                    ++line;
                cell += c;
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            any = true;
            if (quoteFrom < 0)
                quoteFrom = cell.size();
        } else if (c == sep) {
            endCell();
            any = true;
        } else if (c == u'\r') {
            // part of a CR LF line end
        } else if (c == u'\n') {
            endCell();
            out.push_back(r);
            r = Record();
            any = false;
            r.line = ++line;
        } else {
            cell += c;
            any = true;
        }
    }
    if (quoted)
        quoteTo = cell.size(); // a quote left open takes the rest of the file
    if (any || !cell.isEmpty()) {
        endCell();
        out.push_back(r);
    }
    return out;
}

bool blank(const Record& r) {
    for (const QString& c : r.cells)
        if (!c.trimmed().isEmpty())
            return false;
    return true;
}

// A title block may stand above the heading row; this many lines with text are looked at.
constexpr int kHeadingSearch = 30;

// The heading row: the first of the first lines with text that names the flow and the
// pressure.
const Record* headerOf(const std::vector<Record>& rs) {
    int looked = 0;
    for (const Record& r : rs) {
        if (blank(r))
            continue;
        if (++looked > kHeadingSearch)
            break;
        bool flow = false;
        bool pressure = false;
        for (const QString& c : r.cells)
            if (const auto h = headingOf(c)) {
                flow = flow || h->col == Col::Flow;
                pressure = pressure || h->col == Col::Pressure;
            }
        if (flow && pressure)
            return &r;
    }
    return nullptr;
}

int namedColumns(const Record& header) {
    int n = 0;
    for (const QString& c : header.cells)
        if (headingOf(c))
            ++n;
    return n;
}

// "13 500" and "1 250 000,5": thousands parted by a space, a no-break space or a narrow one,
// as office exports and typists write them. Anything else is left for the number's own check.
QString withoutThousandsSpaces(const QString& text) {
    static const QRegularExpression grouped(
        QStringLiteral("^[+-]?\\d{1,3}(?:[ \\x{00A0}\\x{202F}]\\d{3})+(?:[.,]\\d*)?$"));
    if (!grouped.match(text).hasMatch())
        return text;
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("[ \\x{00A0}\\x{202F}]")));
    return t;
}

// "2", "2 шт", "2 шт.", "1 000 pcs".
std::optional<int> readQuantity(const QString& text) {
    static const QRegularExpression pieces(QStringLiteral("^(.*?)\\s*(?:шт|pcs)\\.?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString t = text;
    if (const QRegularExpressionMatch m = pieces.match(t); m.hasMatch())
        t = m.captured(1);
    bool ok = false;
    const int n = withoutThousandsSpaces(t.trimmed()).toInt(&ok);
    if (!ok || n < 1 || n > kMaxQuantity)
        return std::nullopt;
    return n;
}

// "400", "600 °С", "F600", "400°C/120 мин": the smoke temperature a fan is made for.
std::optional<int> readExecution(const QString& text) {
    static const QRegularExpression execution(QStringLiteral("^(?:F\\s*)?(400|600)(?!\\d)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = execution.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

std::optional<int> readCriterion(const QString& text) {
    for (int c = 0; c <= 2; ++c)
        if (text == QString::number(c) || text.compare(criterionName(c), Qt::CaseInsensitive) == 0)
            return c;
    return std::nullopt;
}

// The deviation of a line: a whole percentage, or "нет" for no deviation pass.
struct LineDeviation {
    bool read = false;
    std::optional<int> percent;
};
LineDeviation readDeviation(const QString& text) {
    if (text.compare(noDeviationText(), Qt::CaseInsensitive) == 0)
        return {true, std::nullopt};
    QString t = text;
    if (t.endsWith(u'%'))
        t = t.chopped(1).trimmed();
    bool ok = false;
    const int d = t.toInt(&ok);
    if (!ok || d < 0 || d > 30)
        return {};
    return {true, d};
}

} // namespace

Schedule readSchedule(const QByteArray& bytes, int defaultSeries) {
    Schedule s;
    const QString text = decode(bytes, s.encoding);
    // The separator that makes the heading row name the most columns; a tie goes to the one
    // met first in this order.
    std::vector<Record> best;
    int bestNamed = -1;
    for (const QChar sep : {QChar(u';'), QChar(u'\t'), QChar(u',')}) {
        std::vector<Record> rs = records(text, sep);
        const Record* h = headerOf(rs);
        const int named = h ? namedColumns(*h) : 0;
        if (named > bestNamed) {
            bestNamed = named;
            best = std::move(rs);
            s.separator = sep;
        }
    }
    const Record* header = headerOf(best);
    if (!header) {
        const auto first =
            std::find_if(best.begin(), best.end(), [](const Record& r) { return !blank(r); });
        if (first == best.end())
            throw ProjectError(QStringLiteral("в файле нет строк"));
        throw ProjectError(
            QStringLiteral("строка %1: нет заголовка со столбцами расхода и давления в первых %2 "
                           "строках (позиция/поз./обозначение/tag, расход/производительность/L/"
                           "Q/flow, давление/полное давление/напор/P/pressure, серия/series, "
                           "количество/кол-во/quantity, исполнение/execution, "
                           "примечание/note)")
                .arg(first->line)
                .arg(kHeadingSearch));
    }
    std::array<int, size_t(Col::Count)> index;
    index.fill(-1);
    std::array<QString, size_t(Col::Count)> rest;
    for (int i = 0; i < header->cells.size(); ++i)
        if (const auto h = headingOf(header->cells[i]); h && index[size_t(h->col)] < 0) {
            index[size_t(h->col)] = i;
            rest[size_t(h->col)] = h->rest;
        }
    const int flowAt = index[size_t(Col::Flow)];
    const int pressureAt = index[size_t(Col::Pressure)];
    s.flowUnit = headingUnit(header->cells[flowAt], rest[size_t(Col::Flow)], kFlowUnits,
                             header->line, flowAt + 1);
    s.pressureUnit = headingUnit(header->cells[pressureAt], rest[size_t(Col::Pressure)],
                                 kPressureUnits, header->line, pressureAt + 1);

    for (const Record& r : best) {
        if (r.line <= header->line || blank(r))
            continue;
        auto cell = [&](Col c) {
            const int i = index[size_t(c)];
            return i >= 0 && i < r.cells.size() ? fromCsvText(r.cells[i]) : QString();
        };
        auto problem = [&](Col c, const QString& message) {
            s.problems.push_back({r.line, index[size_t(c)] + 1, message});
        };
        // The main window's words for the field at fault, then the bounds of every duty point
        // that no field limits, on the value converted to m³/h or Pa.
        auto duty = [&](Col c, const ScheduleUnit& unit, const QString& field,
                        const QString& base) -> std::optional<double> {
            const QString given = cell(c).trimmed();
            const QString t = withoutThousandsSpaces(given);
            const bool isFlow = c == Col::Flow;
            if (const auto e = selection::dutyPointError(isFlow ? t : QStringLiteral("0"),
                                                         isFlow ? QStringLiteral("0") : t)) {
                problem(c, *e);
                return std::nullopt;
            }
            const double read = *selection::readDutyNumber(t);
            double v = read * unit.factor;
            // Converted values kept to a millionth, so that 3 750 л/с is 13 500 м³/ч exactly
            // and not a neighbour of it.
            if (unit.factor != 1.0 && v < 1e12)
                v = std::round(v * 1e6) / 1e6;
            if (const auto e = selection::dutyNumberError(field, v)) {
                problem(c, unit.factor != 1.0 && read != 0.0
                               ? *e + QStringLiteral(" (%1 %2 — это %3 %4)")
                                          .arg(given, unit.name, QString::number(v, 'g', 15), base)
                               : *e);
                return std::nullopt;
            }
            return v;
        };
        ScheduleLine l;
        l.line = r.line;
        l.tag = cell(Col::Tag);
        l.note = cell(Col::Note);
        const auto flow =
            duty(Col::Flow, s.flowUnit, selection::flowFieldName(), QStringLiteral("м³/ч"));
        if (!flow)
            continue;
        const auto pressure = duty(Col::Pressure, s.pressureUnit, selection::pressureFieldName(),
                                   QStringLiteral("Па"));
        if (!pressure)
            continue;
        l.flow = *flow;
        l.pressure = *pressure;
        const QString series = cell(Col::Series).trimmed();
        if (series.isEmpty()) {
            l.series = defaultSeries;
        } else if (const db::SeriesInfo* info = db::findSeries(series)) {
            l.series = info->index;
        } else {
            problem(Col::Series, QStringLiteral("серия '%1' не известна (%2)")
                                     .arg(vdy::shortForMessage(series), db::seriesHelp()));
            continue;
        }
        if (const QString quantity = cell(Col::Quantity).trimmed(); !quantity.isEmpty()) {
            const auto q = readQuantity(quantity);
            if (!q) {
                problem(Col::Quantity,
                        QStringLiteral("количество '%1' не является целым числом от 1 до %2")
                            .arg(vdy::shortForMessage(quantity))
                            .arg(kMaxQuantity));
                continue;
            }
            l.quantity = *q;
        }
        if (const QString execution = cell(Col::Execution).trimmed(); !execution.isEmpty()) {
            const auto e = readExecution(execution);
            if (!e) {
                problem(Col::Execution, QStringLiteral("исполнение '%1': ожидается 400 или 600")
                                            .arg(vdy::shortForMessage(execution)));
                continue;
            }
            l.execution = *e;
        }
        if (const QString criterion = cell(Col::Criterion).trimmed(); !criterion.isEmpty()) {
            l.criterion = readCriterion(criterion);
            if (!l.criterion) {
                problem(Col::Criterion,
                        QStringLiteral("критерий '%1': ожидается 0, 1, 2 или %2, %3, %4")
                            .arg(vdy::shortForMessage(criterion), criterionName(0),
                                 criterionName(1), criterionName(2)));
                continue;
            }
        }
        if (const QString deviation = cell(Col::Deviation).trimmed(); !deviation.isEmpty()) {
            const LineDeviation d = readDeviation(deviation);
            if (!d.read) {
                problem(Col::Deviation,
                        QStringLiteral("отклонение '%1': ожидается целое число от 0 до 30 или "
                                       "«%2»")
                            .arg(vdy::shortForMessage(deviation), noDeviationText()));
                continue;
            }
            l.deviationGiven = true;
            l.deviation = d.percent;
        }
        if (l.tag.isEmpty())
            l.tag = QString::number(s.lines.size() + 1);
        s.lines.push_back(l);
    }
    return s;
}

namespace {

// `shown`: the name messages give the file.
Schedule readCsvFile(const QString& path, const QString& shown, int defaultSeries) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ProjectError(
            QStringLiteral("Не удалось открыть таблицу %1: %2").arg(shown, f.errorString()));
    const vdy::BoundedRead read = vdy::readAtMost(f, kMaxScheduleSize);
    if (read.tooLarge)
        throw ProjectError(QStringLiteral("Таблица %1: больше %2 — таблица позиций столько не "
                                          "занимает")
                               .arg(shown, vdy::capText(kMaxScheduleSize)));
    if (read.failed)
        throw ProjectError(
            QStringLiteral("Не удалось прочитать таблицу %1: %2").arg(shown, f.errorString()));
    try {
        return readSchedule(read.bytes, defaultSeries);
    } catch (const ProjectError& e) {
        throw ProjectError(QStringLiteral("Таблица %1: %2").arg(shown, e.message()));
    }
}

} // namespace

bool isWorkbook(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx") ||
           suffix == QLatin1String("ods");
}

Schedule readScheduleFile(const QString& path, int defaultSeries,
                          const offer::OfficeOptions& office) {
    if (!isWorkbook(path))
        return readCsvFile(path, path, defaultSeries);
    if (!QFileInfo(path).isFile())
        throw ProjectError(
            QStringLiteral("Не удалось открыть таблицу %1: нет такого файла").arg(path));
    // The office writes the first worksheet as CSV, which the same reader as a CSV schedule
    // reads: the lines and columns of its messages are the worksheet's rows and columns.
    const QTemporaryDir dir;
    if (!dir.isValid())
        throw ProjectError(
            QStringLiteral("Таблица %1: нет временной папки (%2)").arg(path, dir.errorString()));
    const QString csv = dir.filePath(QStringLiteral("schedule.csv"));
    const offer::OfferResult r = offer::OfferExport(office).firstSheetAsCsv(path, csv);
    if (r.failure == offer::Failure::NoOffice)
        throw ProjectError(QStringLiteral("Таблица %1 не прочитана. %2 Импорт CSV и листы PDF "
                                          "работают и без него: сохраните таблицу как CSV.")
                               .arg(path, offer::notSavedReason(r)));
    if (!r.saved)
        throw ProjectError(QStringLiteral("Таблица %1 не прочитана: %2").arg(path, r.reason));
    return readCsvFile(csv, path, defaultSeries);
}

} // namespace project
