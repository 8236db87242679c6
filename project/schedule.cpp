#include "project/schedule.h"

#include "base/codepages.h"
#include "db/series.h"
#include "selection/calculation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <array>

namespace project {

QString ScheduleProblem::text() const {
    if (column > 0)
        return QStringLiteral("строка %1, столбец %2: %3").arg(line).arg(column).arg(message);
    return QStringLiteral("строка %1: %2").arg(line).arg(message);
}

namespace {

enum class Col { Tag, Flow, Pressure, Series, Quantity, Note, Count };

// Header words by column: a header cell names a column when it begins with one of them
// ("Расход воздуха, м3/ч" is the flow).
struct HeaderWords {
    Col col;
    std::array<const char*, 4> words;
};
const HeaderWords kHeaders[] = {
    {Col::Tag, {"позиция", "tag", "обозначение", "поз"}},
    {Col::Flow, {"расход", "flow", nullptr, nullptr}},
    {Col::Pressure, {"давление", "pressure", nullptr, nullptr}},
    {Col::Series, {"серия", "series", nullptr, nullptr}},
    {Col::Quantity, {"количество", "quantity", "кол-во", "qty"}},
    {Col::Note, {"примечание", "note", nullptr, nullptr}},
};

std::optional<Col> columnOf(const QString& cell) {
    const QString c = cell.trimmed().toLower();
    if (c.isEmpty())
        return std::nullopt;
    for (const HeaderWords& h : kHeaders)
        for (const char* w : h.words)
            if (w && c.startsWith(QString::fromUtf8(w)))
                return h.col;
    return std::nullopt;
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
// quotes and line breaks.
std::vector<Record> records(const QString& text, QChar sep) {
    std::vector<Record> out;
    Record r;
    r.line = 1;
    QString cell;
    bool quoted = false;
    int line = 1;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    quoted = false;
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
        } else if (c == sep) {
            r.cells << cell;
            cell.clear();
            any = true;
        } else if (c == u'\r') {
            // part of a CR LF line end
        } else if (c == u'\n') {
            r.cells << cell;
            out.push_back(r);
            r = Record();
            cell.clear();
            any = false;
            r.line = ++line;
        } else {
            cell += c;
            any = true;
        }
    }
    if (any || !cell.isEmpty()) {
        r.cells << cell;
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

// The header: the first record that is not blank.
const Record* headerOf(const std::vector<Record>& rs) {
    for (const Record& r : rs)
        if (!blank(r))
            return &r;
    return nullptr;
}

int namedColumns(const Record& header) {
    int n = 0;
    for (const QString& c : header.cells)
        if (columnOf(c))
            ++n;
    return n;
}

} // namespace

Schedule readSchedule(const QByteArray& bytes, int defaultSeries) {
    Schedule s;
    const QString text = decode(bytes, s.encoding);
    // The separator that makes the header name the most columns; a tie goes to the one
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
    if (!header)
        throw ProjectError(QStringLiteral("в файле нет строк"));
    std::array<int, size_t(Col::Count)> index;
    index.fill(-1);
    for (int i = 0; i < header->cells.size(); ++i)
        if (const auto c = columnOf(header->cells[i]); c && index[size_t(*c)] < 0)
            index[size_t(*c)] = i;
    if (index[size_t(Col::Flow)] < 0 || index[size_t(Col::Pressure)] < 0)
        throw ProjectError(
            QStringLiteral("строка %1: нет заголовка со столбцами расхода и давления "
                           "(позиция/tag, расход/flow, давление/pressure, серия/series, "
                           "количество/quantity, примечание/note)")
                .arg(header->line));

    for (const Record& r : best) {
        if (r.line <= header->line || blank(r))
            continue;
        auto cell = [&](Col c) {
            const int i = index[size_t(c)];
            return i >= 0 && i < r.cells.size() ? r.cells[i].trimmed() : QString();
        };
        auto problem = [&](Col c, const QString& message) {
            s.problems.push_back({r.line, index[size_t(c)] + 1, message});
        };
        ScheduleLine l;
        l.line = r.line;
        l.tag = cell(Col::Tag);
        l.note = cell(Col::Note);
        const QString flow = cell(Col::Flow);
        const QString pressure = cell(Col::Pressure);
        // The words the main window uses for the field at fault.
        if (const auto e = selection::dutyPointError(flow, QStringLiteral("0"))) {
            problem(Col::Flow, *e);
            continue;
        }
        if (const auto e = selection::dutyPointError(QStringLiteral("0"), pressure)) {
            problem(Col::Pressure, *e);
            continue;
        }
        l.flow = *selection::readDutyNumber(flow);
        l.pressure = *selection::readDutyNumber(pressure);
        const QString limit = QStringLiteral(": не больше %1").arg(qint64(kMaxDutyNumber));
        if (l.flow > kMaxDutyNumber) {
            problem(Col::Flow, selection::flowFieldName() + limit);
            continue;
        }
        if (l.pressure > kMaxDutyNumber) {
            problem(Col::Pressure, selection::pressureFieldName() + limit);
            continue;
        }
        const QString series = cell(Col::Series);
        if (series.isEmpty()) {
            l.series = defaultSeries;
        } else if (const db::SeriesInfo* info = db::findSeries(series)) {
            l.series = info->index;
        } else {
            problem(Col::Series, QStringLiteral("серия '%1' не известна (%2)")
                                     .arg(vdy::shortForMessage(series), db::seriesHelp()));
            continue;
        }
        const QString quantity = cell(Col::Quantity);
        if (!quantity.isEmpty()) {
            bool ok = false;
            l.quantity = quantity.toInt(&ok);
            if (!ok || l.quantity < 1) {
                problem(Col::Quantity,
                        QStringLiteral("количество '%1' не является целым числом от 1")
                            .arg(vdy::shortForMessage(quantity)));
                continue;
            }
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
    if (!f.open(QIODevice::ReadOnly))
        throw ProjectError(
            QStringLiteral("Не удалось открыть таблицу %1: %2").arg(shown, f.errorString()));
    // A schedule of a building is a few thousand lines at most.
    constexpr qint64 kMaxSize = 64LL * 1024 * 1024;
    if (f.size() > kMaxSize)
        throw ProjectError(QStringLiteral("Таблица %1: файл слишком велик").arg(shown));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw ProjectError(
            QStringLiteral("Не удалось прочитать таблицу %1: %2").arg(shown, f.errorString()));
    try {
        return readSchedule(bytes, defaultSeries);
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
