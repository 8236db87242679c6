// Projects on the demo catalogue: a 1,000-line schedule imported in this process (the library
// loaded once) against separate vdy-cli select runs for the same points, and the datasheets
// PDF of 20 and of 200 positions with the process's peak memory after each. Prints; asserts
// nothing.
#include "db/connection.h"
#include "db/dm.h"
#include "platform/settings.h"
#include "project/project.h"
#include "project/schedule.h"
#include "project/selector.h"
#include "project/sheets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Number of schedule lines imported in one call. It also scales the per-run vdy-cli time up to a
// whole schedule.
constexpr int kLines = 1000;
// Only this many vdy-cli runs are made. The time for kLines runs is projected from their mean, so
// kSelectRuns must not exceed kLines.
constexpr int kSelectRuns = 50;

// Points spread over the three series' ranges, some met by no fan.
QByteArray scheduleOf(int lines) {
    // The semicolon-separated header row. readSchedule parses this text with 0 as its second
    // argument.
    QByteArray csv = "Позиция;Расход, м3/ч;Давление, Па;Серия;Количество\n";
    for (int i = 0; i < lines; ++i) {
        // Multiplying by a large constant and taking the remainder scatters the points. Line i = 1
        // gets flow 2000 + 7919 = 9919 and pressure 200 + 104729 % 2800 = 200 + 1129 = 1329. Flow
        // stays in 2000..61999 and pressure in 200..2999. With i at most 999, i * 104729 stays
        // within int.
        const int flow = 2000 + (i * 7919) % 60000;
        const int pressure = 200 + (i * 104729) % 2800;
        // Series cycles 0, 1, 2 and quantity cycles 1 to 4. The row is formatted as a QString and
        // converted to UTF-8 to append to the byte array.
        csv += QStringLiteral("ДУ-%1;%2;%3;%4;%5\n")
                   .arg(i + 1)
                   .arg(flow)
                   .arg(pressure)
                   .arg(i % 3)
                   .arg(1 + i % 4)
                   .toUtf8();
    }
    return csv;
}

// Peak resident set size of this process so far. On Linux ru_maxrss is in kilobytes, hence the
// division by 1024 when it is printed as MB.
long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    // Set before the QGuiApplication is built so that the platform plugin is chosen from it, and
    // no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    const QString demo = bin + QStringLiteral("/vdy.mdb");
    // A missing catalogue, library or vdy-cli ends the run with 0, so the benchmark reports
    // nothing instead of failing.
    if (!QFile::exists(demo) || !QFile::exists(bin + QStringLiteral("/libzrvdll.so")) ||
        !QFile::exists(bin + QStringLiteral("/vdy-cli"))) {
        std::printf("bench_project: the demo catalogue, the stand-in or vdy-cli is missing\n");
        return 0;
    }
    // An absent setting yields an empty password, which is passed on to the connection string as
    // it is.
    const QString password =
        platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), bin)
            .value_or(QString());
    db::TDM dm;
    dm.ADOConnection->setConnectionString(db::buildConnectionString(demo, password));
    dm.ADOConnection->open();
    // Every table is opened before the timer starts, so opening costs are not counted in the
    // import time.
    for (db::TableCursor* t : dm.tables())
        t->open();

    const project::Schedule s = project::readSchedule(scheduleOf(kLines), 0);
    project::ImportSettings settings;
    settings.libraryFolder = bin;
    // Deviation 10 matches the "--deviation 10" given to vdy-cli below, so both paths select with
    // the same setting.
    settings.deviation = 10;
    QElapsedTimer t;
    t.start();
    const project::ImportResult r = project::importSchedule(dm, s, settings);
    const double importMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("import of %d lines in one process: %.0f ms (%.2f ms a line), %d without a fan\n",
                kLines, importMs, importMs / kLines, r.notSelected);

    t.restart();
    for (int i = 0; i < kSelectRuns; ++i) {
        // The first kSelectRuns schedule lines give the same points that the in-process import
        // handled.
        const project::ScheduleLine& l = s.lines[size_t(i)];
        QProcess p;
        p.start(bin + QStringLiteral("/vdy-cli"),
                {"select", "--db", demo, "--series", QString::number(l.series), "--flow",
                 QString::number(l.flow), "--pressure", QString::number(l.pressure), "--deviation",
                 "10"});
        // The exit status is not read. Each run counts its full wall time, up to the 60 s wait.
        p.waitForFinished(60000);
    }
    const double selectMs = double(t.nsecsElapsed()) / 1e6;
    const double perRun = selectMs / kSelectRuns;
    // For example, 40 ms a run gives 40 000 ms for 1000 runs. Against a 2000 ms import that prints
    // 20x.
    std::printf("vdy-cli select, %d separate runs: %.0f ms (%.1f ms a run); %d runs would take "
                "%.0f ms: %.0fx the import\n",
                kSelectRuns, selectMs, perRun, kLines, perRun * kLines, perRun * kLines / importMs);

    QTemporaryDir dir;
    // Both sheet sets are written in the same process, so the peak printed after 200 positions is
    // the larger of the two runs.
    for (const int positions : {20, 200}) {
        project::Project job;
        // Takes the first positions that have a fan, in schedule order. Positions without a fan
        // are skipped, and if too few exist the job simply has fewer.
        for (const project::Position& pos : r.positions) {
            if (int(job.positions.size()) == positions)
                break;
            if (pos.fan)
                job.positions.push_back(pos);
        }
        project::SheetsSettings sheets;
        sheets.title = QStringLiteral("bench");
        sheets.catalogueFile = demo;
        const QString pdf = dir.filePath(QStringLiteral("sheets-%1.pdf").arg(positions));
        t.restart();
        const int pages = project::saveProjectSheets(job, dm, pdf, sheets);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        std::printf("datasheets of %d positions: %d pages, %.0f ms (%.1f ms a page), %.1f MB; "
                    "peak memory of the process so far %.0f MB\n",
                    positions, pages, ms, ms / pages, double(QFile(pdf).size()) / 1e6,
                    double(peakKb()) / 1024);
    }
    return 0;
}
