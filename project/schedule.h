#pragma once
// A building's fan schedule as a table file: one line a position, a header row naming the
// columns in Russian or English. Reading finds the encoding, the separator and the columns,
// and reports each line that cannot be used with its line and column; the rest is kept.
#include "export/offerexport.h"
#include "project/project.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace project {

// A line of the schedule, read and checked; the fan is selected later.
struct ScheduleLine {
    int line = 0; // in the file, from 1
    QString tag;
    double flow = 0.0;
    double pressure = 0.0;
    int series = 0;
    int quantity = 1;
    QString note;
};

// A line left out, and why.
struct ScheduleProblem {
    int line = 0;
    int column = 0; // from 1; 0: the line as a whole
    QString message;
    // "строка 5, столбец 2: …"
    QString text() const;
};

struct Schedule {
    QString encoding; // "UTF-8" or "Windows-1251"
    QChar separator;
    std::vector<ScheduleLine> lines;
    std::vector<ScheduleProblem> problems;
};

// The largest flow (m³/h) or pressure (Pa) a schedule line may name: beyond it no fan exists.
inline constexpr double kMaxDutyNumber = 1000000;

// Reads a schedule in CSV: UTF-8 with or without its byte-order mark, or Windows-1251; the
// separator ";", "," or a tab; decimal comma or point; series by name or index, the default
// series for a line that names none. Throws ProjectError for a file in another encoding or
// without a header that names at least the flow and the pressure.
Schedule readSchedule(const QByteArray& bytes, int defaultSeries);
// Whether a schedule file is a workbook (.xls, .xlsx, .ods) rather than CSV, by its name.
bool isWorkbook(const QString& path);
// The same from a file; messages name it. A workbook's first worksheet is read through the
// office (with `office`'s settings) as CSV; without an office that is refused with a message
// that says CSV still works.
Schedule readScheduleFile(const QString& path, int defaultSeries,
                          const offer::OfficeOptions& office = {});

} // namespace project
