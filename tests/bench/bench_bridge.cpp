// The maker's Windows library through the Wine bridge, with the stand-in built as a 64-bit
// DLL: the first calculation with cold Wine (prefix absent, then present) and the later ones,
// each an open, one Select and a close as in a calculation without deviation, and single
// Select calls on one open library. A prefix of its own in a temporary folder, ended after.
// Prints figures; asserts nothing.
#include "platform/winebridge.h"
#include "selection/selectionlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

void endWine(const QString& prefix) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/lib/wine/wineserver64"), {QStringLiteral("-k")});
    p.waitForFinished(30000);
}

double calculation(const QString& folder) {
    QElapsedTimer t;
    t.start();
    selection::SelectionLibrary lib("ZRV1", folder);
    const auto r = lib.Select(25000, 1700, 0);
    if (r.ErrorCode != 0 || r.Answer.isEmpty())
        std::fprintf(stderr, "unexpected answer: code %d\n", r.ErrorCode);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dll = QStringLiteral(VDY_WINDOWS_DLL_DIR "/x64/zrvdll.dll");
    if (!QFile::exists(QStringLiteral("/usr/lib/wine/wine64")) || !QFile::exists(dll)) {
        std::printf("bench_bridge: Wine or the Windows stand-in is missing; nothing measured\n");
        return 0;
    }
    qunsetenv("DISPLAY");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Библиотека"));
    QDir().mkpath(folder);
    QFile::copy(dll, folder + QStringLiteral("/zrvdll.dll"));
    QFile::copy(QStringLiteral(VDY_SOURCE_DIR "/zrv/zrvdata.txt"),
                folder + QStringLiteral("/zrvdata.txt"));

    auto& bridge = platform::WineBridge::instance();
    platform::BridgeSettings s;
    s.bridgeFolder = QStringLiteral(VDY_BIN_DIR);
    s.prefix = dir.filePath(QStringLiteral("wine"));
    s.logFile = dir.filePath(QStringLiteral("zrvbridge.log"));
    bridge.configure(s);

    try {
        std::printf("first calculation, cold Wine, prefix absent:  %8.1f ms\n",
                    calculation(folder));
        bridge.shutdown();
        endWine(s.prefix);
        std::printf("first calculation, cold Wine, prefix present: %8.1f ms\n",
                    calculation(folder));
        const int n = 50;
        double total = 0;
        for (int i = 0; i < n; ++i)
            total += calculation(folder);
        std::printf("later calculations (open, Select, close):     %8.3f ms each (%d)\n", total / n,
                    n);
        selection::SelectionLibrary lib("ZRV1", folder);
        const int calls = 500;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < calls; ++i)
            lib.Select(10000 + i * 10, 1000, i % 3);
        std::printf("Select on an open library:                    %8.3f ms each (%d)\n",
                    double(t.nsecsElapsed()) / 1e6 / calls, calls);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bridge: %s\n", e.what());
    }
    bridge.shutdown();
    endWine(s.prefix);
    return 0;
}
