// Benchmark: draw each real sample into 998 x 670 as a whole process, our wmf-render against
// wmf2gd writing a PNG of the same size, interleaved in the same run; then the play alone,
// in-process, for the largest sample. Prints figures; asserts nothing.
//
// usage: bench_wmf [ROUNDS] [DATA_DIR] [VDY_CLI]
#include "metafile/wmf.h"
#include "tests/support/stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#ifndef VDY_SHARED_DATA
// Empty when the build gives no shared data folder, which makes the default sample folder "/wmf".
#define VDY_SHARED_DATA ""
#endif

namespace {

// CPU time, user plus system, of the children of this process that have terminated and been waited
// for. The difference across one run gives that run's share.
double childCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// ok stays false unless the run finished in time, exited normally and returned 0.
struct Timing {
    double wallMs = 0, cpuMs = 0;
    bool ok = false;
};

// Wall time and CPU time (user + system) of one process. On a shared machine the CPU time
// is the steadier figure.
Timing timeProcess(const QString& program, const QStringList& args) {
    QProcess p;
    // Messages go to this program's stderr so failures stay visible. The drawing program's stdout
    // is discarded.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    const double cpu0 = childCpuMs();
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // A run that exceeds 60 s is still timed, but it is marked not ok.
    const bool finished = p.waitForFinished(60000);
    Timing r;
    r.wallMs = t.nsecsElapsed() / 1e6;
    r.cpuMs = childCpuMs() - cpu0;
    // All three conditions are required. A crash or a nonzero exit code leaves the run out of the
    // medians.
    r.ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // Only an unset or empty variable is replaced. A value such as xcb given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Defaults to 7 rounds. A non-numeric argument gives toInt() == 0, which is raised to 1.
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 7;
    const QString dataDir = args.size() > 2 ? args[2] : QStringLiteral(VDY_SHARED_DATA "/wmf");
    // Without a third argument, vdy-cli is looked for next to this program.
    const QString cli = args.size() > 3
                            ? args[3]
                            : QCoreApplication::applicationDirPath() + QStringLiteral("/vdy-cli");
    // Empty when wmf2gd is not on PATH. Every wmf2gd step below is then skipped and its column
    // reads "failed".
    const QString wmf2gd = QStandardPaths::findExecutable(QStringLiteral("wmf2gd"));
    const QSize size(998, 670);

    // The real samples: those that parse.
    QStringList files;
    QString largest;
    // Starting at -1 lets the first parsed file become the largest even when its size is 0.
    qint64 largestSize = -1;
    for (const QFileInfo& fi :
         QDir(dataDir).entryInfoList({QStringLiteral("*.wmf")}, QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        try {
            // Parses with the default strictness. A file that throws wmf::Error is left out of the
            // timing and of the in-process play.
            wmf::Metafile::parse(f.readAll());
        } catch (const wmf::Error&) {
            continue;
        }
        files << fi.filePath();
        // A strict comparison, so among equal sizes the first file in name order is kept.
        if (fi.size() > largestSize) {
            largestSize = fi.size();
            largest = fi.filePath();
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "no samples in %s\n", qPrintable(dataDir));
        return 1;
    }
    if (!QFile::exists(cli)) {
        std::fprintf(stderr, "vdy-cli not found at %s\n", qPrintable(cli));
        return 1;
    }
    // Only a warning: the run goes on with our figures alone.
    if (wmf2gd.isEmpty())
        std::fprintf(stderr, "wmf2gd not found: only our figures are printed\n");

    QTemporaryDir tmp;
    std::printf("%d rounds, %dx%d, whole process, milliseconds, median per file: wall (cpu)\n",
                rounds, size.width(), size.height());
    std::printf("%-44s %18s %18s\n", "file", "wmf-render", "wmf2gd");
    std::vector<double> oursWall, oursCpu, theirsWall, theirsCpu;
    int theirFailures = 0;
    // Returns "failed" when no round succeeded, otherwise the medians formatted as "wall (cpu)"
    // with one decimal each.
    auto cell = [](const std::vector<double>& wall, const std::vector<double>& cpu) {
        if (wall.empty())
            return QStringLiteral("failed");
        return QStringLiteral("%1 (%2)")
            .arg(fixtures::median(wall), 0, 'f', 1)
            .arg(fixtures::median(cpu), 0, 'f', 1);
    };
    for (const QString& f : files) {
        std::vector<double> ow, oc, tw, tc;
        bool theirsOk = true;
        // Each round runs ours and then wmf2gd, so drifts in machine load fall on both about
        // equally.
        for (int r = 0; r < rounds; ++r) {
            const Timing a = timeProcess(
                cli, {QStringLiteral("wmf-render"), f, tmp.filePath(QStringLiteral("ours.png")),
                      QStringLiteral("--size"), QStringLiteral("998x670")});
            if (a.ok) {
                ow.push_back(a.wallMs);
                oc.push_back(a.cpuMs);
            }
            if (!wmf2gd.isEmpty()) {
                const Timing b = timeProcess(
                    wmf2gd,
                    {QStringLiteral("--maxwidth=998"), QStringLiteral("--maxheight=670"),
                     QStringLiteral("--maxpect"), QStringLiteral("-t"), QStringLiteral("png"),
                     QStringLiteral("-o"), tmp.filePath(QStringLiteral("theirs.png")), f});
                if (b.ok) {
                    tw.push_back(b.wallMs);
                    tc.push_back(b.cpuMs);
                } else {
                    // One failed round marks the file with an asterisk. Its successful rounds
                    // still count in its medians.
                    theirsOk = false;
                }
            }
        }
        // A file enters the summary only with the rounds that succeeded. The bottom line is the
        // median of these per-file medians.
        if (!ow.empty()) {
            oursWall.push_back(fixtures::median(ow));
            oursCpu.push_back(fixtures::median(oc));
        }
        if (!tw.empty()) {
            theirsWall.push_back(fixtures::median(tw));
            theirsCpu.push_back(fixtures::median(tc));
        }
        theirFailures += theirsOk ? 0 : 1;
        std::printf("%-44s %18s %18s%s\n", qPrintable(QFileInfo(f).fileName()),
                    qPrintable(cell(ow, oc)), qPrintable(cell(tw, tc)), theirsOk ? "" : " *");
    }
    std::printf("%-44s %18s %18s\n", "median of the per-file medians",
                qPrintable(cell(oursWall, oursCpu)), qPrintable(cell(theirsWall, theirsCpu)));
    if (theirFailures)
        std::printf("(* wmf2gd failed in some rounds of %d files)\n", theirFailures);

    // The play alone, in-process.
    QFile f(largest);
    if (f.open(QIODevice::ReadOnly)) {
        const wmf::Metafile m = wmf::Metafile::parse(f.readAll());
        std::vector<double> times;
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        // At least 20 plays: max(rounds, 5) * 4, so the default 7 rounds gives 28.
        for (int r = 0; r < std::max(rounds, 5) * 4; ++r) {
            // Cleared outside the timed section, so every play starts from the same transparent
            // image.
            img.fill(Qt::transparent);
            QElapsedTimer t;
            t.start();
            // The timing includes building the painter and end(), so all the drawing is finished
            // before the time is read.
            QPainter p(&img);
            m.play(p, QRectF(QPointF(0, 0), QSizeF(size)));
            p.end();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        // largestSize is a qint64, printed with %lld.
        std::printf("play alone, %s (%lld bytes): median %.2f ms, best %.2f ms over %zu runs\n",
                    qPrintable(QFileInfo(largest).fileName()), largestSize, fixtures::median(times),
                    *std::min_element(times.begin(), times.end()), times.size());
    }
    return 0;
}
