// Benchmark: the start of the program, from the exec of a new process to the main window on
// the screen, on the demo catalogue in a program folder of its own. Each round is a new
// process (this program again) that runs the program's start-up and notes when each step is
// reached; the pauses the start-up must make (the pause before each table, the time the last
// text stays on the splash) are taken out. Prints medians in milliseconds; asserts nothing.
//
// usage: bench_startup [ROUNDS] [PAUSE_MS]
// The platform is offscreen unless QT_QPA_PLATFORM says otherwise (xcb under xvfb-run shows
// the cost of a real window system).
#include "app/splash.h"
#include "app/startup.h"
#include "platform/settings.h"
#include "tests/support/stats.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace {

const char* const kChildFolder = "VDY_BENCH_STARTUP_FOLDER";
const char* const kSpawnedAt = "VDY_BENCH_STARTUP_SPAWNED";

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// CPU time (user and system) of this process so far.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One start-up in this process; prints "name=ms" pairs, each since the exec.
int child(int argc, char** argv, double mainAt) {
    const double spawned = qEnvironmentVariable(kSpawnedAt).toDouble();
    const QString folder = qEnvironmentVariable(kChildFolder);
    // As the program's own main() does.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    app::TApplication application(argc, argv);
    const double appAt = nowMs();
    double splashAt = 0, builtAt = 0, loopAt = 0, shownAt = 0, cpuAt = 0;
    std::vector<double> texts;
    app::StartupOptions o;
    o.programDir = folder;
    o.splashCreated = [&](app::TSplash* s) {
        splashAt = nowMs();
        QObject::connect(s, &app::TSplash::progressShown, [&] { texts.push_back(nowMs()); });
    };
    o.mainWindowCreated = [&](QWidget*) { builtAt = nowMs(); };
    o.runLoop = [&](QWidget* w) {
        loopAt = nowMs();
        QElapsedTimer t;
        t.start();
        while (!(w->windowHandle() && w->windowHandle()->isExposed()) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        shownAt = nowMs();
        cpuAt = cpuMs();
        return 0;
    };
    const int code = app::startUp(o);
    if (code != 0 || texts.empty() || shownAt == 0) {
        std::fprintf(stderr, "start-up failed (%d)\n", code);
        return 1;
    }
    std::printf("main=%.3f app=%.3f splash=%.3f first=%.3f last=%.3f built=%.3f loop=%.3f "
                "shown=%.3f cpu=%.3f texts=%zu\n",
                mainAt - spawned, appAt - spawned, splashAt - spawned, texts.front() - spawned,
                texts.back() - spawned, builtAt - spawned, loopAt - spawned, shownAt - spawned,
                cpuAt, texts.size());
    return 0;
}

bool copyInto(const QString& from, const QString& to, const QString& pause) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    if (!pause.isEmpty())
        bytes.replace("OpenPauseMs=200", "OpenPauseMs=" + pause.toUtf8());
    QFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    const double mainAt = nowMs();
    if (qEnvironmentVariableIsSet(kChildFolder))
        return child(argc, argv, mainAt);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 21;
    const QString pause = args.size() > 2 ? args[2] : QString();
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    QTemporaryDir folder, home;
    if (!copyInto(bin + "/vdy.ini", folder.filePath("vdy.ini"), pause) ||
        !copyInto(bin + "/vdy.mdb", folder.filePath("vdy.mdb"), {})) {
        std::fprintf(stderr, "the program folder %s lacks vdy.ini or the demo vdy.mdb\n",
                     qPrintable(bin));
        return 1;
    }
    const int pauseMs = pause.isEmpty() ? 200 : pause.toInt();
    QDir(home.path()).mkpath("config");
    QDir(home.path()).mkpath("run");
    QFile::setPermissions(home.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::map<std::string, std::vector<double>> phases;
    int failures = 0;
    size_t tables = 0;
    for (int r = 0; r < rounds; ++r) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains("QT_QPA_PLATFORM"))
            env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert(kChildFolder, folder.path());
        const double spawned = nowMs();
        env.insert(kSpawnedAt, QString::number(spawned, 'f', 3));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            ++failures;
            continue;
        }
        std::map<std::string, double> v;
        for (const QByteArray& pair : p.readAllStandardOutput().trimmed().split(' ')) {
            const QList<QByteArray> kv = pair.split('=');
            if (kv.size() == 2)
                v[kv[0].toStdString()] = kv[1].toDouble();
        }
        tables = size_t(v["texts"]);
        const double pauses = double(tables) * pauseMs;
        // The last text stays on the splash for the pause; the last table's open and the
        // main window's building happen meanwhile.
        const double afterLast = v["loop"] - v["last"];
        const double heldBeyond = std::max(0.0, afterLast - pauseMs);
        phases["1 exec to main (loading)"].push_back(v["main"]);
        phases["2 application object"].push_back(v["app"] - v["main"]);
        phases["3 to the splash (fonts, translations)"].push_back(v["splash"] - v["app"]);
        phases["4 splash to first open, less its pause"].push_back(v["first"] - v["splash"] -
                                                                   pauseMs);
        phases["5 opens between the texts, less pauses"].push_back(v["last"] - v["first"] -
                                                                   (double(tables) - 1) * pauseMs);
        phases["6 last open and window, during the hold"].push_back(v["built"] - v["last"]);
        phases["7 beyond the hold"].push_back(heldBeyond);
        phases["8 show to exposed"].push_back(v["shown"] - v["loop"]);
        phases["total"].push_back(v["shown"]);
        phases["total less pauses and hold"].push_back(v["shown"] - pauses - pauseMs);
        phases["cpu time to shown (this process)"].push_back(v["cpu"]);
    }
    std::printf("%d rounds, pause %d ms before each of %zu tables, platform %s; milliseconds, "
                "median\n",
                rounds - failures, pauseMs, tables,
                qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen")));
    for (const auto& [name, values] : phases)
        std::printf("  %-44s %8.1f\n", name.c_str(), fixtures::median(values));
    if (failures)
        std::printf("(%d rounds failed)\n", failures);
    return failures == rounds ? 1 : 0;
}
