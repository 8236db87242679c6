// "Почему не подобран?" for one duty point on the demo catalogue: the whole explanation (the
// library loaded once, its answer, the reach probes, the other series), with the native
// stand-in library and, where Wine and the Windows stand-in are built, through the bridge.
// Prints the library calls and the time; asserts nothing.
#include "db/dm.h"
#include "platform/settings.h"
#include "platform/winebridge.h"
#include "selection/explanation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One duty point, with flow and pressure kept as text just as they are passed on to the explainer.
struct Point {
    const char* name;
    int series;
    const char* flow;
    const char* pressure;
};

constexpr Point kPoints[] = {
    {"ГЕЛА 90000 m3/h at 3500 Pa (above every fan)", 0, "90000", "3500"},
    {"ГЕЛА 25000 m3/h at 1700 Pa (met)", 0, "25000", "1700"},
    {"ТН-30-45 100 m3/h at 150 Pa (below the range)", 2, "100", "150"},
};

// For each point, every round builds a fresh Explainer outside the timed span; only run() is
// timed. The first error stops the whole call, so later points are skipped. With print false, the
// rounds run without output, which serves the warm-up.
void measure(db::TDM& dm, const QString& folder, const QByteArray& code, int rounds,
             bool print = true) {
    for (const Point& p : kPoints) {
        selection::ExplanationInputs in;
        in.calc.flowRate = QString::fromLatin1(p.flow);
        in.calc.pressure = QString::fromLatin1(p.pressure);
        in.calc.series = p.series;
        std::vector<double> ms;
        int calls = 0;
        for (int i = 0; i < rounds; ++i) {
            selection::Explainer ex(dm);
            ex.setLibraryFolder(folder);
            ex.setIdentificationCode(code);
            QElapsedTimer t;
            t.start();
            const selection::Explanation e = ex.run(in);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            if (e.error) {
                std::fprintf(stderr, "bench_explain: %s\n", qPrintable(*e.error));
                return;
            }
            // The count of library calls from the last round is the one printed.
            calls = e.libraryCalls;
        }
        // After sorting, ms[size / 2] is the median. With 20 rounds that is index 10, the upper of
        // the two middle values; with 5 rounds it is index 2.
        std::sort(ms.begin(), ms.end());
        if (print)
            std::printf(
                "  %s\n      %3d library calls: median %7.2f ms, min %7.2f ms (%d rounds)\n",
                p.name, calls, ms[ms.size() / 2], ms.front(), rounds);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString bin = QStringLiteral(VDY_BIN_DIR);
    // A missing catalogue or library is reported and ends with status 0, not as a failure.
    if (!QFile::exists(bin + QStringLiteral("/vdy.mdb")) ||
        !QFile::exists(bin + QStringLiteral("/libzrvdll.so"))) {
        std::printf("bench_explain: the demo catalogue or the stand-in is missing\n");
        return 0;
    }
    // The password and identification code come from the system settings in bin; each falls back
    // to an empty string when absent. The code is converted to Latin-1.
    const QString password =
        platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), bin)
            .value_or(QString());
    const QByteArray code = platform::systemSetting(QStringLiteral("Selection"),
                                                    QStringLiteral("IdentificationCode"), bin)
                                .value_or(QString())
                                .toLatin1();
    db::TDM dm;
    dm.ADOConnection->setConnectionString(
        db::buildConnectionString(bin + QStringLiteral("/vdy.mdb"), password));
    dm.ADOConnection->open();
    std::printf("native stand-in library:\n");
    measure(dm, bin, code, 20);

#ifdef VDY_WINDOWS_DLL_DIR
    // The bridge run needs both Wine at its fixed path and the built DLL; without either, it stops
    // after the native figures with status 0.
    const QString dll = QStringLiteral(VDY_WINDOWS_DLL_DIR "/x64/zrvdll.dll");
    if (!QFile::exists(QStringLiteral("/usr/lib/wine/wine64")) || !QFile::exists(dll)) {
        std::printf("bridge: Wine or the Windows stand-in is missing; nothing measured\n");
        return 0;
    }
    // Clears DISPLAY in this process, so Wine started from here inherits no display variable.
    qunsetenv("DISPLAY");
    // Holds the library folder, the Wine prefix and the bridge log; all are removed when dir goes
    // out of scope.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("lib"));
    QDir().mkpath(folder);
    QFile::copy(dll, folder + QStringLiteral("/zrvdll.dll"));
    QFile::copy(QStringLiteral(VDY_SOURCE_DIR "/zrv/zrvdata.txt"),
                folder + QStringLiteral("/zrvdata.txt"));
    // The bridge is a process-wide singleton configured once; every Explainer made in measure()
    // afterwards uses these settings.
    auto& bridge = platform::WineBridge::instance();
    platform::BridgeSettings s;
    s.bridgeFolder = bin;
    s.prefix = dir.filePath(QStringLiteral("wine"));
    s.logFile = dir.filePath(QStringLiteral("zrvbridge.log"));
    bridge.configure(s);
    // Wine's first start is not the explanation's cost.
    measure(dm, folder, code, 1, false);
    std::printf("through the bridge (Wine warm):\n");
    measure(dm, folder, code, 5);
    // After the bridge shuts down, wineserver -k is run with the same WINEPREFIX to end that
    // prefix's server. It waits up to 30 s.
    bridge.shutdown();
    QProcess end;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), s.prefix);
    end.setProcessEnvironment(env);
    end.start(QStringLiteral("/usr/lib/wine/wineserver64"), {QStringLiteral("-k")});
    end.waitForFinished(30000);
#endif
    return 0;
}
