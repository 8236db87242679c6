// Benchmark: draw each real sample into 998 x 670 as a whole process, our wmf-render against
// wmf2gd writing a PNG of the same size, interleaved in the same run; then the play alone,
// in-process, for the largest sample. Prints figures; asserts nothing.
//
// usage: bench_wmf [ROUNDS] [DATA_DIR] [VDY_CLI]
#include "metafile/wmf.h"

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
#include <vector>

#ifndef VDY_SHARED_DATA
#define VDY_SHARED_DATA ""
#endif

namespace {

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Wall time of one process in milliseconds, or -1 when it fails.
double timeProcess(const QString& program, const QStringList& args, bool* ok) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    const bool finished = p.waitForFinished(60000);
    const double ms = t.nsecsElapsed() / 1e6;
    *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 7;
    const QString dataDir = args.size() > 2 ? args[2] : QStringLiteral(VDY_SHARED_DATA "/wmf");
    const QString cli = args.size() > 3
                            ? args[3]
                            : QCoreApplication::applicationDirPath() + QStringLiteral("/vdy-cli");
    const QString wmf2gd = QStandardPaths::findExecutable(QStringLiteral("wmf2gd"));
    const QSize size(998, 670);

    // The real samples: those that parse.
    QStringList files;
    QString largest;
    qint64 largestSize = -1;
    for (const QFileInfo& fi :
         QDir(dataDir).entryInfoList({QStringLiteral("*.wmf")}, QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        try {
            wmf::Metafile::parse(f.readAll());
        } catch (const wmf::Error&) {
            continue;
        }
        files << fi.filePath();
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
    if (wmf2gd.isEmpty())
        std::fprintf(stderr, "wmf2gd not found: only our figures are printed\n");

    QTemporaryDir tmp;
    std::printf("%d rounds, %dx%d, whole process, milliseconds (median per file)\n", rounds,
                size.width(), size.height());
    std::printf("%-46s %10s %10s\n", "file", "wmf-render", "wmf2gd");
    std::vector<double> oursAll, theirsAll;
    int theirFailures = 0;
    for (const QString& f : files) {
        std::vector<double> ours, theirs;
        bool theirsOk = true;
        for (int r = 0; r < rounds; ++r) {
            bool ok = false;
            const double a = timeProcess(cli,
                                         {QStringLiteral("wmf-render"), f,
                                          tmp.filePath(QStringLiteral("ours.png")),
                                          QStringLiteral("--size"), QStringLiteral("998x670")},
                                         &ok);
            if (ok)
                ours.push_back(a);
            if (!wmf2gd.isEmpty()) {
                const double b = timeProcess(
                    wmf2gd,
                    {QStringLiteral("--maxwidth=998"), QStringLiteral("--maxheight=670"),
                     QStringLiteral("--maxpect"), QStringLiteral("-t"), QStringLiteral("png"),
                     QStringLiteral("-o"), tmp.filePath(QStringLiteral("theirs.png")), f},
                    &ok);
                if (ok)
                    theirs.push_back(b);
                else
                    theirsOk = false;
            }
        }
        const double mo = median(ours), mt = median(theirs);
        if (!ours.empty())
            oursAll.push_back(mo);
        if (!theirs.empty())
            theirsAll.push_back(mt);
        if (!theirsOk)
            ++theirFailures;
        std::printf("%-46s %10.1f %10s\n", qPrintable(QFileInfo(f).fileName()), mo,
                    theirs.empty() ? "failed"
                                   : qPrintable(QString::number(mt, 'f', 1) +
                                                (theirsOk ? QString() : QStringLiteral("*"))));
    }
    std::printf("%-46s %10.1f %10.1f\n", "median of the per-file medians", median(oursAll),
                median(theirsAll));
    if (theirFailures)
        std::printf("(* wmf2gd failed in some rounds of %d files)\n", theirFailures);

    // The play alone, in-process.
    QFile f(largest);
    if (f.open(QIODevice::ReadOnly)) {
        const wmf::Metafile m = wmf::Metafile::parse(f.readAll());
        std::vector<double> times;
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        for (int r = 0; r < std::max(rounds, 5) * 4; ++r) {
            img.fill(Qt::transparent);
            QElapsedTimer t;
            t.start();
            QPainter p(&img);
            m.play(p, QRectF(QPointF(0, 0), QSizeF(size)));
            p.end();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("play alone, %s (%lld bytes): median %.2f ms, best %.2f ms over %zu runs\n",
                    qPrintable(QFileInfo(largest).fileName()), largestSize, median(times),
                    *std::min_element(times.begin(), times.end()), times.size());
    }
    return 0;
}
