// The offer export: time from the confirmed file name to the saved file, from cold (no office
// running, a private profile seeded for a quick start) and with the office already running,
// for the one fan's line and for a project's offer of 200 lines (or as many as the first
// argument says), and the command line's batch export from cold. Prints figures; asserts nothing.
// Every office it starts is ended before it returns.
#include "export/offerexport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

QList<qint64> officesOn(const QString& profile) {
    QProcess p;
    p.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), profile});
    p.waitForFinished(10000);
    QList<qint64> ids;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            ids << line.trimmed().toLongLong();
    return ids;
}

void endOffices(const offer::OfferExport& exporter, const QString& profile) {
    exporter.quitOffice();
    QElapsedTimer t;
    t.start();
    while (!officesOn(profile).isEmpty() && t.elapsed() < 30000)
        QThread::msleep(100);
    for (qint64 id : officesOn(profile))
        ::kill(pid_t(id), SIGKILL);
}

double timedRun(const offer::OfferExport& exporter, const offer::OfferRequest& request) {
    QFile::remove(request.target);
    QElapsedTimer t;
    t.start();
    const offer::OfferResult r = exporter.run(request);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!r.saved) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(r.reason));
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("profile"));
    QDir().mkpath(profile + QStringLiteral("/user"));
    if (!QFile::copy(QStringLiteral(VDY_OFFICE_SEED),
                     profile + QStringLiteral("/user/registrymodifications.xcu"))) {
        std::fprintf(stderr, "cannot seed the office profile\n");
        return 1;
    }
    offer::OfficeOptions options;
    options.helper = QStringLiteral(VDY_BIN_DIR "/vdy-office");
    options.profileDir = profile;
    options.headless = true;
    const offer::OfferExport exporter(options);
    const offer::OfferRequest request{QStringLiteral("ГЕЛА-056-11/2900-01"),
                                      QStringLiteral(VDY_BIN_DIR "/Sample.xls"),
                                      dir.filePath(QStringLiteral("KP000000.xls"))};

    offer::OfferRequest project = request;
    const int lines =
        argc > 1 ? std::clamp(QString::fromLocal8Bit(argv[1]).toInt(), 1, offer::kMaxOfferLines)
                 : 200;
    project.items.reserve(size_t(lines));
    for (int i = 0; i < lines; ++i)
        project.items.push_back({QStringLiteral("ГЕЛА-056-11/2900-01"), i % 4 + 1, 1000.0 + i});

    constexpr int kCold = 3, kWarm = 10, kWarmProject = 3;
    std::vector<double> cold, warm, coldProject, warmProject;
    for (int i = 0; i < kCold; ++i) {
        cold.push_back(timedRun(exporter, request));
        for (int j = 0; j < (i + 1 == kCold ? kWarm : 0); ++j)
            warm.push_back(timedRun(exporter, request));
        endOffices(exporter, profile);
    }
    for (int i = 0; i < kCold; ++i) {
        coldProject.push_back(timedRun(exporter, project));
        for (int j = 0; j < (i + 1 == kCold ? kWarmProject : 0); ++j)
            warmProject.push_back(timedRun(exporter, project));
        endOffices(exporter, profile);
    }
    // The command line's export: it returns once the file is saved and the office quits after.
    offer::OfficeOptions batchOptions = options;
    batchOptions.batch = true;
    const offer::OfferExport batchExporter(batchOptions);
    std::vector<double> coldBatch;
    for (int i = 0; i < kCold; ++i) {
        coldBatch.push_back(timedRun(batchExporter, request));
        endOffices(exporter, profile);
    }
    auto print = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-48s runs %zu  min %7.0f ms  median %7.0f ms  max %7.0f ms\n", what, v.size(),
                    v.front(), v[v.size() / 2], v.back());
    };
    print("cold (office started, seeded profile)", cold);
    print("office already running", warm);
    print("batch, cold (the office quits after)", coldBatch);
    const QByteArray coldName = QByteArray::number(lines) + " lines, cold";
    const QByteArray warmName = QByteArray::number(lines) + " lines, office already running";
    print(coldName.constData(), coldProject);
    print(warmName.constData(), warmProject);
    return 0;
}
