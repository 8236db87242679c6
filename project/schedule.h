#pragma once
// A building's fan schedule as a table file: one line a position, a header row naming the
// columns in Russian or English. Reading finds the encoding, the separator and the columns,
// and reports each line that cannot be used with its line and column; the rest is kept.
#include "export/offerexport.h"
#include "project/project.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace project {

// A line of the schedule, read and checked; the fan is selected later.
struct ScheduleLine {
    int line = 0; // in the file, from 1
    QString tag;
    double flow = 0.0;     // m³/h, converted from the heading's unit
    double pressure = 0.0; // Pa, converted from the heading's unit
    int series = 0;
    int quantity = 1;
    QString note;
    int execution = kExecution400;
    std::optional<int> criterion; // none: the import's
    // Given in the line (a percentage, or none for no deviation pass); else the import's.
    bool deviationGiven = false;
    std::optional<int> deviation;
};

// A line left out, and why.
struct ScheduleProblem {
    int line = 0;
    int column = 0; // from 1; 0: the line as a whole
    QString message;
    // "строка 5, столбец 2: …"
    QString text() const;
};

// The unit a heading names for the flow or the pressure, and what makes it m³/h or Pa.
struct ScheduleUnit {
    QString name;       // as users write it: "л/с", "кПа"
    double factor = 1;  // m³/h or Pa per unit
    bool named = false; // false: the heading names none, the default is taken
};

struct Schedule {
    QString encoding; // "UTF-8" or "Windows-1251"
    QChar separator;
    ScheduleUnit flowUnit, pressureUnit;
    std::vector<ScheduleLine> lines;
    std::vector<ScheduleProblem> problems;

    // "расход — л/с, давление — Па (не указаны в заголовке)", for the import's summary.
    QString unitsText() const;
};

// The largest file taken as a schedule: a building's schedule is a few thousand lines.
inline constexpr qint64 kMaxScheduleSize = 64LL * 1024 * 1024;

// Reads a schedule in CSV: UTF-8 with or without its byte-order mark, or Windows-1251; the
// separator ";", "," or a tab; decimal comma or point, thousands parted by a space; series by
// name or index, the default series for a line that names none. The heading row may stand
// below a title block; its headings may name the units of the flow (м³/ч, м³/с, л/с) and of
// the pressure (Па, кПа, даПа, мм вод. ст.), and the lines are converted to m³/h and Pa.
// A cell written with a leading apostrophe to keep an office from taking it for a formula
// ("'=1+1") reads as the text after it. Throws ProjectError for a file in another encoding,
// without a heading row that names at least the flow and the pressure, or with a unit it does
// not know (naming the heading).
Schedule readSchedule(const QByteArray& bytes, int defaultSeries);
// Whether a schedule file is a workbook (.xls, .xlsx, .ods) rather than CSV, by its name.
bool isWorkbook(const QString& path);
// The same from a file; messages name it. A workbook's first worksheet is read through the
// office (with `office`'s settings) as CSV; without an office that is refused with a message
// that says CSV still works.
Schedule readScheduleFile(const QString& path, int defaultSeries,
                          const offer::OfficeOptions& office = {});

} // namespace project
