// The maker's Windows library hosted under Wine by the bridge: the stand-in built as Windows
// DLLs answers through the bridge exactly as the native stand-in does (in the calculation,
// through vdy-cli and through the window), libraries that misbehave end in the library's
// messages and the next calculation works, and the 32-bit builds that cannot run here are
// checked by their headers, exports and imports.
//
// Wine runs with a prefix of its own under this test's HOME; it is made once, at the start,
// and every Wine process of it is ended at the end.
#include "db/dm.h"
#include "platform/settings.h"
#include "platform/winebridge.h"
#include "selection/calculation.h"
#include "selection/explanation.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"
#include "selection/resultview.h"
#include "tests/support/zrvscript.h"

#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace selection;
using platform::WineBridge;

namespace {

// Build folder holding the catalogue vdy.mdb, the native libzrvdll.so, vdy-cli, vdy.ini and the
// bridge programs. Passing it to run() as the library folder gives the native calculation that
// every bridged one is compared against.
const QString kBin = QStringLiteral(VDY_BIN_DIR);
// Root of the Windows builds, with one subfolder per variant (x64, x64-decorated, x86,
// x86-stdcall, faulty/…), each holding a zrvdll.dll.
const QString kWindows = QStringLiteral(VDY_WINDOWS_DLL_DIR);
// Checked only in initTestCase, to skip the whole test where Wine is absent. The bridge gets its
// own Wine paths from BridgeSettings.
const QString kWine64 = QStringLiteral("/usr/lib/wine/wine64");
// faultyLibrary compares the calculation's error to these texts whole, not by containment, so they
// must match the produced messages character for character.
const QString kCallFailed = QStringLiteral("Ошибка вызова процедуры подбора!");
// Expected when the library file cannot be loaded at all: a broken PE file, a machine the bridge
// is not built for, or 32-bit code under a 64-bit header.
const QString kNotFound = QStringLiteral("Не найден файл \"zrvdll.dll\"!");
// The line the misbehaving libraries answer with when they answer at all.
const QByteArray kFaultyAnswer = "A0650,650,75.7,114,22,18.83,M22-2,2900\r\n";

// Prefers the 64-bit server. An empty result makes endWine return without doing anything.
QString wineserver() {
    for (const char* p : {"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"})
        if (QFileInfo(QString::fromLatin1(p)).isExecutable())
            return QString::fromLatin1(p);
    return {};
}

// Every Wine process of the test's prefix, ended.
void endWine(const QString& prefix) {
    // The Wine server is found on its own, not through the bridge settings, so wineOrBridgeMissing
    // pointing those settings elsewhere does not affect the cleanup.
    const QString server = wineserver();
    // There is nothing to end before the first run has made the prefix, or where no server is
    // installed.
    if (server.isEmpty() || !QFileInfo::exists(prefix))
        return;
    QProcess p;
    // The server acts on the prefix named by WINEPREFIX, so the system environment is copied and
    // only that variable is set.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    p.setProcessEnvironment(env);
    // With -k the server kills every process attached to the prefix.
    p.start(server, {QStringLiteral("-k")});
    // The exit status is not checked. The prefix is removed, or the test ends, whether or not the
    // server finished within 30 s.
    p.waitForFinished(30000);
}

// The view's rows with every column the grid and vdy-cli show.
QString viewRows(db::TDM& dm) {
    // aqVariant is the result view that each calculation fills. Every comparison of results in
    // this test goes through its text.
    db::Query* v = dm.aqVariant;
    // A fixed marker for a closed view, so a closed view compares equal only to another closed one
    // and never to rows.
    if (!v->isOpen())
        return QStringLiteral("<closed>");
    QStringList out;
    // Walks the view from its first row and leaves the cursor past the end. No caller relies on
    // where the cursor stood.
    for (v->first(); !v->eof(); v->next()) {
        QStringList cells;
        // Column names as the view spells them, so a difference in any shown cell, including
        // efficiency and the red marker, fails the comparison.
        for (const char* f :
             {"№", "Num", "Name", "Power", "Rate", "DriveType", "Eficiency", "Noise", "Reserv"})
            cells << v->asString(QString::fromUtf8(f));
        // Cells are joined by '|' and rows by newlines, so the comparison covers row order as well
        // as contents.
        out << cells.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char('\n'));
}

// Copies file into folder, under its own name when as is empty, and returns whether the copy
// succeeded.
bool copyInto(const QString& file, const QString& folder, const QString& as = QString()) {
    const QString target =
        QDir(folder).absoluteFilePath(as.isEmpty() ? QFileInfo(file).fileName() : as);
    // QFile::copy refuses to overwrite an existing file, so an earlier copy of the same name is
    // removed first. This lets a folder be refilled on every run.
    QFile::remove(target);
    return QFile::copy(file, target);
}

// The result of one vdy-cli run. status stays -1 after a timeout or a crash.
struct CliRun {
    int status = -1;
    QByteArray out, err;
};

CliRun runCli(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    CliRun r;
    // Five minutes, enough for a run that may have to start the bridge. On timeout the process is
    // killed and reaped, and the -1 status fails the caller's comparison with 0.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A process ended by a signal reports -1 instead of a meaningless exit code.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// QtTest runs the slots in the order they are declared. initTestCase makes the prefix and the
// first bridge, and matchesNative records that bridge's pid before faultyLibrary and the tests
// that kill the bridge run. wineOrBridgeMissing leaves no bridge running, so the tests after it
// start a new one.
class TestBridge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void matchesNative_data();
    void matchesNative();
    void faultyLibrary_data();
    void faultyLibrary();
    void bridgeEndedBetweenCalculations();
    void explanationMatchesNative();
    void explanationBridgeEndsWhileProbing();
    void wineOrBridgeMissing_data();
    void wineOrBridgeMissing();
    void windowsBuildsStatically_data();
    void windowsBuildsStatically();
    void throughTheWindow();
    void cliMatchesNative_data();
    void cliMatchesNative();

private:
    // Makes a named folder under m_root holding dll as zrvdll.dll plus the catalogue data file.
    // Returns an empty string when the library copy failed.
    QString libraryFolder(const QString& name, const QString& dll);
    // Runs one calculation on the shared catalogue with the library from folder. The resulting
    // rows land in m_dm's view.
    CalculationOutcome run(const QString& folder, const CalculationInputs& in);

    // Holds every library folder and the vdy-cli program folder, and is removed with the test
    // object.
    QTemporaryDir m_root;
    std::unique_ptr<db::TDM> m_dm;
    // Read in initTestCase from the Selection settings of the build folder, as Latin-1 bytes. It
    // is empty when the setting is absent.
    QByteArray m_code;
    // The Wine prefix under the test's HOME. It stays empty if initTestCase skipped before setting
    // it, which cleanupTestCase checks.
    QString m_prefix;
    QString m_x64; // the stand-in as a 64-bit DLL, in a folder with a Cyrillic name
    // Each show and hide of the bridge's progress, in order. Only initTestCase checks it.
    QStringList m_progress;
    // The bridge's pid as first seen by matchesNative, and -1 until then.
    qint64 m_bridgePid = -1;
};

// An empty dll gives a folder with only the data file. The "not a PE file" row then writes its own
// zrvdll.dll into it.
QString TestBridge::libraryFolder(const QString& name, const QString& dll) {
    QString folder = m_root.filePath(name);
    QDir().mkpath(folder);
    if (!dll.isEmpty() && !copyInto(dll, folder, QStringLiteral("zrvdll.dll")))
        return {};
    copyInto(QStringLiteral(VDY_SOURCE_DIR "/zrv/zrvdata.txt"), folder);
    return folder;
}

CalculationOutcome TestBridge::run(const QString& folder, const CalculationInputs& in) {
    // A fresh Calculation per run, so nothing carries over between runs except through the
    // WineBridge instance.
    Calculation calc(*m_dm);
    calc.setLibraryFolder(folder);
    calc.setIdentificationCode(m_code);
    return calc.run(in);
}

void TestBridge::initTestCase() {
    // Skips rather than fails on machines without Wine. A QSKIP in initTestCase skips every test
    // of the class.
    if (!QFileInfo(kWine64).isExecutable())
        QSKIP("Wine is not installed (/usr/lib/wine/wine64)");
    // Both files are needed: the catalogue for every calculation, and the native library as the
    // reference.
    if (!QFileInfo::exists(kBin + QStringLiteral("/vdy.mdb")) ||
        !QFileInfo::exists(kBin + QStringLiteral("/libzrvdll.so")))
        QSKIP("the demo catalogue or the native stand-in is not built");
    QVERIFY(m_root.isValid());
    // No window can be shown: a library's message box then returns at once instead of
    // waiting for someone to press its button.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    // The prefix under this test's HOME, made afresh once per run of this program.
    m_prefix = WineBridge::dataFolder() + QStringLiteral("/wine");
    // The next lines remove this folder recursively, so the run refuses to go on unless the prefix
    // lies under the home and the home is a test home.
    QVERIFY2(m_prefix.startsWith(QDir::homePath()) &&
                 QDir::homePath().contains(QLatin1String("test-home")),
             qPrintable(m_prefix));
    // Processes of an earlier run are ended before the prefix is deleted. The first calculation
    // must then make the prefix afresh, which the progress check below relies on.
    endWine(m_prefix);
    QDir(m_prefix).removeRecursively();

    platform::BridgeSettings s;
    // The folder where the bridge programs zrvbridge64.exe and zrvbridge32.exe are looked up.
    // wineOrBridgeMissing points it elsewhere to get the missing-bridge message.
    s.bridgeFolder = kBin;
    s.callTimeoutMs = 5000; // the endless loop's call ends after this
    WineBridge::instance().configure(s);
    // Records a show as "shown: " plus its text and a hide as "hidden". It runs on later
    // calculations too, but only the list after the first run is checked.
    WineBridge::instance().setProgressHandler([this](const QString& text, bool shown) {
        m_progress << (shown ? QStringLiteral("shown: ") + text : QStringLiteral("hidden"));
    });

    // Read from the build folder's settings. A missing setting gives an empty code.
    m_code = platform::systemSetting(QStringLiteral("Selection"),
                                     QStringLiteral("IdentificationCode"), kBin)
                 .value_or(QString())
                 .toLatin1();
    // The catalogue's password comes from the same settings. A missing setting fails the test here
    // rather than at the first query.
    const auto password =
        platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), kBin);
    QVERIFY(password);
    m_dm = std::make_unique<db::TDM>();
    m_dm->setProgramDir(kBin);
    m_dm->ADOConnection->setConnectionString(
        db::buildConnectionString(kBin + QStringLiteral("/vdy.mdb"), *password));
    m_dm->ADOConnection->open();
    // The tables the calculation uses are opened once for the whole run.
    for (db::TableCursor* t : {m_dm->atVariant, m_dm->atZEV, m_dm->atGENO, m_dm->atTN})
        t->open();

    // The folder name is Cyrillic, so every bridged calculation through m_x64 hands the bridge a
    // non-ASCII path.
    m_x64 = libraryFolder(QStringLiteral("Библиотека подбора"),
                          kWindows + QStringLiteral("/x64/zrvdll.dll"));
    QVERIFY(!m_x64.isEmpty());

    // The first calculation makes the prefix and says so while it does.
    const CalculationOutcome out =
        run(m_x64, {QStringLiteral("25000"), QStringLiteral("1700"), QString(), false, 0, 0});
    QVERIFY2(!out.error, qPrintable(out.error.value_or(QString())));
    QVERIFY(out.rowsAdded > 0);
    // Exactly one show, with the preparing text, then one hide: making the prefix is reported once
    // and then closed.
    QCOMPARE(m_progress, QStringList({QStringLiteral("shown: ") + WineBridge::preparingText(),
                                      QStringLiteral("hidden")}));
    // Wine writes this file in a prefix it has finished setting up.
    QVERIFY(QFileInfo::exists(m_prefix + QStringLiteral("/.update-timestamp")));
    // The bridge stays running after the calculation, ready for the next one.
    QVERIFY(WineBridge::instance().running());
}

void TestBridge::cleanupTestCase() {
    // The bridge is ended first and the database is released. Only then is the Wine server told to
    // kill whatever is left of the prefix.
    WineBridge::instance().shutdown();
    m_dm.reset();
    if (!m_prefix.isEmpty())
        endWine(m_prefix);
}

// Six duty points crossed with two 64-bit builds, one exporting the plain name and one the
// decorated name: twelve rows in all.
void TestBridge::matchesNative_data() {
    QTest::addColumn<QString>("dll");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("criterion");
    QTest::addColumn<QString>("deviation"); // empty: unchecked
    struct Point {
        const char* name;
        const char* flow;
        const char* pressure;
        int series, criterion;
        const char* deviation;
    };
    // The last point fits no fan. The library answers error 42, which becomes a status text and
    // not a calculation error, so both runs still compare equal.
    const Point points[] = {
        {"25000 m3/h 1700 Pa by size", "25000", "1700", 0, 0, ""},
        {"by efficiency, deviation 20", "25000", "1700", 0, 1, "20"},
        {"ГЕНО by noise", "12000", "800", 1, 2, ""},
        {"ТН-30-45, deviation 10", "40000", "2500", 2, 0, "10"},
        {"decimal comma, deviation 30", "5000,5", "300", 0, 2, "30"},
        {"no fan fits: error 42", "99999", "9999", 0, 0, ""},
    };
    // "x64" reuses the folder made in initTestCase. The other build gets a folder of its own.
    for (const char* dll : {"x64", "x64-decorated"})
        for (const Point& p : points)
            QTest::addRow("%s: %s", dll, p.name)
                << QString::fromLatin1(dll) << QString::fromLatin1(p.flow)
                << QString::fromLatin1(p.pressure) << p.series << p.criterion
                << QString::fromLatin1(p.deviation);
}

void TestBridge::matchesNative() {
    QFETCH(QString, dll);
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QFETCH(int, series);
    QFETCH(int, criterion);
    QFETCH(QString, deviation);
    // The decorated build's folder is refilled on every row that uses it, with copyInto replacing
    // the earlier copy.
    const QString folder =
        dll == QLatin1String("x64")
            ? m_x64
            : libraryFolder(QStringLiteral("Библиотека ") + dll,
                            kWindows + QLatin1Char('/') + dll + QStringLiteral("/zrvdll.dll"));
    // The deviation box is checked exactly when a deviation text is given.
    const CalculationInputs in{flow, pressure, deviation, !deviation.isEmpty(), series, criterion};

    // The native run must come first and its view must be read before the bridged run, because
    // both fill the same view.
    const CalculationOutcome native = run(kBin, in);
    QVERIFY2(!native.error, qPrintable(native.error.value_or(QString())));
    const QString nativeRows = viewRows(*m_dm);

    const CalculationOutcome bridged = run(folder, in);
    QVERIFY2(!bridged.error, qPrintable(bridged.error.value_or(QString())));
    QCOMPARE(viewRows(*m_dm), nativeRows);
    // Compared as optionals, so an error-42 status and an untouched status must also agree.
    QCOMPARE(bridged.statusText, native.statusText);
    QCOMPARE(bridged.rowsAdded, native.rowsAdded);

    // One bridge serves every calculation of the run.
    QVERIFY(WineBridge::instance().running());
    // The first row records the pid. Every later row, of either build, must see the same process,
    // so neither a new library nor a new call starts a new bridge.
    if (m_bridgePid < 0)
        m_bridgePid = WineBridge::instance().pid();
    QCOMPARE(WineBridge::instance().pid(), m_bridgePid);
}

// Each faulty build goes into a folder of its own, made when the data are collected. Three more
// folders get a library file that is altered here.
void TestBridge::faultyLibrary_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message"); // empty: answers like the scripted library
    const QString faulty = kWindows + QStringLiteral("/faulty/");
    // The folders are named "Неисправная" plus a suffix, all under m_root.
    const auto dll = [&](const char* name, const QString& file) {
        return libraryFolder(QStringLiteral("Неисправная ") + QString::fromLatin1(name), file);
    };
    QTest::newRow("access violation")
        << dll("1", faulty + QStringLiteral("1/zrvdll.dll")) << kCallFailed;
    // Ends through the bridge's call timeout of 5000 ms, set in initTestCase.
    QTest::newRow("endless loop") << dll("2", faulty + QStringLiteral("2/zrvdll.dll"))
                                  << kCallFailed;
    QTest::newRow("ExitProcess") << dll("3", faulty + QStringLiteral("3/zrvdll.dll"))
                                 << kCallFailed;
    // These two answer with kFaultyAnswer despite what else they do. With no display, the message
    // box returns at once.
    QTest::newRow("prints to its standard output")
        << dll("4", faulty + QStringLiteral("4/zrvdll.dll")) << QString();
    QTest::newRow("message box") << dll("5", faulty + QStringLiteral("5/zrvdll.dll")) << QString();
    // A library without the Select_Fan export gives the call failure, not the not-found message.
    QTest::newRow("no Select_Fan")
        << dll("noexport", faulty + QStringLiteral("noexport/zrvdll.dll")) << kCallFailed;

    // A 32-bit library whose header claims 64 bits reaches the 64-bit bridge, which cannot
    // load it.
    const QString wrong = dll("bitness", kWindows + QStringLiteral("/x86/zrvdll.dll"));
    {
        QFile f(wrong + QStringLiteral("/zrvdll.dll"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // The offset of the PE header, read little-endian from bytes 60 and 61 of the DOS header.
        const quint32 pe = quint8(bytes[60]) | quint8(bytes[61]) << 8;
        // The machine field, four bytes into the PE header just after its signature, gets two
        // bytes that peBits then reads as 64 bits, as checked right after.
        bytes[pe + 4] = char(0x64);
        bytes[pe + 5] = char(0x86);
        // The whole file is written back over itself at the same size.
        QVERIFY(f.seek(0) && f.write(bytes) == bytes.size());
    }
    QCOMPARE(platform::peBits(wrong + QStringLiteral("/zrvdll.dll")), 64);
    QTest::newRow("32-bit code behind a 64-bit header") << wrong << kNotFound;

    // A folder with no library copied in. The file written next is the only zrvdll.dll in it.
    const QString text = dll("text", QString());
    {
        QFile f(text + QStringLiteral("/zrvdll.dll"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Starts with the two letters of a DOS header but holds nothing else a loader needs.
        f.write("MZ but nothing else of a library\n");
    }
    QTest::newRow("not a PE file") << text << kNotFound;
    // A copy of the 64-bit build whose machine field is altered below.
    const QString arm = dll("arm", kWindows + QStringLiteral("/x64/zrvdll.dll"));
    {
        QFile f(arm + QStringLiteral("/zrvdll.dll"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const quint32 pe = quint8(bytes[60]) | quint8(bytes[61]) << 8;
        bytes[pe + 4] = char(0x64);
        bytes[pe + 5] = char(0xaa); // ARM64
        QVERIFY(f.seek(0) && f.write(bytes) == bytes.size());
    }
    QTest::newRow("a machine the bridge is not built for") << arm << kNotFound;
}

void TestBridge::faultyLibrary() {
    QFETCH(QString, folder);
    QFETCH(QString, message);
    // An empty folder means libraryFolder's copy failed while the data were being collected.
    QVERIFY(!folder.isEmpty());
    const CalculationInputs in{
        QStringLiteral("25000"), QStringLiteral("1700"), QString(), false, 0, 0};

    QString expectedRows;
    // For the libraries that answer, the expected rows come from the scripted library given the
    // same answer line. The bridged answer must therefore yield exactly the rows that line gives
    // in-process.
    if (message.isEmpty()) {
        ZrvScript script(QStringLiteral(ZRVSCRIPT_DIR));
        // One queued call: error code "00" and the answer line.
        script.push("00", kFaultyAnswer);
        const CalculationOutcome scripted = run(QStringLiteral(ZRVSCRIPT_DIR), in);
        QVERIFY(!scripted.error && scripted.rowsAdded > 0);
        expectedRows = viewRows(*m_dm);
    }

    const CalculationOutcome out = run(folder, in);
    // Compared whole. An empty expected message requires no error at all.
    QCOMPARE(out.error.value_or(QString()), message);
    if (message.isEmpty())
        QCOMPARE(viewRows(*m_dm), expectedRows);

    // The program goes on: the next calculation with a sound library works.
    const CalculationOutcome native = run(kBin, in);
    const QString nativeRows = viewRows(*m_dm);
    // After a crash, a hang, an exit or a load failure, the sound 64-bit library must again work
    // through the bridge.
    const CalculationOutcome next = run(m_x64, in);
    QVERIFY2(!next.error, qPrintable(next.error.value_or(QString())));
    QCOMPARE(viewRows(*m_dm), nativeRows);
    QVERIFY(native.rowsAdded > 0);
}

// "Почему не подобран?" through the bridge says the same as with the native stand-in: the same
// candidates, reach and calls.
void TestBridge::explanationMatchesNative() {
    ExplanationInputs in;
    // 90000 m3/h at 1700 Pa with no deviation, series 0, criterion 0.
    in.calc = {QStringLiteral("90000"), QStringLiteral("1700"), QString(), false, 0, 0};
    // A fresh Explainer per folder, so the native and bridged explanations share only the
    // catalogue.
    const auto explain = [&](const QString& folder) {
        Explainer ex(*m_dm);
        ex.setLibraryFolder(folder);
        ex.setIdentificationCode(m_code);
        return ex.run(in);
    };
    const Explanation native = explain(kBin);
    const Explanation bridged = explain(m_x64);
    QVERIFY2(!bridged.error, qPrintable(bridged.error.value_or(QString())));
    // More than one call shows that the probing really ran, so the equal JSON compares a sequence
    // of calls, not a single one.
    QVERIFY(native.libraryCalls > 1);
    // Comparing the JSON forms covers every field the explanation reports.
    QCOMPARE(explanationJson(bridged), explanationJson(native));
}

// The bridge goes in the middle of the probing: the probing stops with what is known so far,
// said as such, and the next calculation works.
void TestBridge::explanationBridgeEndsWhileProbing() {
    // Forwards each Select to the bridged library, but kills the bridge with SIGKILL just before
    // the fifth call goes through, so the fifth call is the one that fails.
    class KillingSource : public CandidateSource {
    public:
        explicit KillingSource(SelectionLibrary& lib) : m_lib(lib) {}
        SelectResult Select(double flow, double pressure, int criterion) override {
            if (++m_calls == 5) {
                const qint64 pid = WineBridge::instance().pid();
                // No kill happens without a known bridge process.
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
            }
            return m_lib.Select(flow, pressure, criterion);
        }

    private:
        SelectionLibrary& m_lib;
        int m_calls = 0;
    };
    ExplanationInputs in;
    in.calc = {QStringLiteral("90000"), QStringLiteral("1700"), QString(), false, 0, 0};
    Explanation e;
    {
        // Built directly from the code and the folder. bridged() is true because the folder holds
        // the Windows library.
        SelectionLibrary lib(m_code, m_x64);
        QVERIFY(lib.bridged());
        KillingSource source(lib);
        // The library lives only in this block, so it is gone before the next calculation makes
        // its own.
        e = Explainer(*m_dm).run(in, source);
    }
    QVERIFY2(!e.error, qPrintable(e.error.value_or(QString())));
    // Probing stops at the failing call: five calls and no retry.
    QCOMPARE(e.libraryCalls, 5);
    // The flow reach is marked incomplete, and its reason carries the call-failure message.
    QVERIFY(!e.flowReach.complete);
    QVERIFY2(e.flowReach.reason.contains(kCallFailed), qPrintable(e.flowReach.reason));
    // Candidates found by the calls before the kill are kept in the first pass.
    QVERIFY(!e.passes[0].candidates.empty());
    const CalculationInputs calc{
        QStringLiteral("25000"), QStringLiteral("1700"), QString(), false, 0, 0};
    // The next calculation starts a new bridge and works.
    const CalculationOutcome next = run(m_x64, calc);
    QVERIFY2(!next.error, qPrintable(next.error.value_or(QString())));
    QVERIFY(next.rowsAdded > 0);
}

// A bridge that has gone while the program waited (ended by someone, or out of memory) is
// replaced at the next calculation, which works.
void TestBridge::bridgeEndedBetweenCalculations() {
    const CalculationInputs in{
        QStringLiteral("25000"), QStringLiteral("1700"), QString(), false, 0, 0};
    // Makes sure a bridge is running, whatever earlier tests left behind.
    QVERIFY(!run(m_x64, in).error);
    const qint64 pid = WineBridge::instance().pid();
    QVERIFY(pid > 0);
    // kill returns 0 only when the signal could be sent.
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    // Gone for good (a zombie) before the next calculation looks.
    const auto ended = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    // Polls until the process is gone, for at most QTRY_VERIFY's default wait.
    QTRY_VERIFY(ended());
    const CalculationOutcome out = run(m_x64, in);
    QVERIFY2(!out.error, qPrintable(out.error.value_or(QString())));
    QVERIFY(out.rowsAdded > 0);
    // A new process with a new pid served the calculation.
    QVERIFY(WineBridge::instance().pid() != pid);
}

void TestBridge::wineOrBridgeMissing_data() {
    QTest::addColumn<QString>("dll");
    QTest::addColumn<QString>("missing"); // wine64, wine32 or bridge
    QTest::addColumn<QString>("message"); // a part of it
    // Each row points one setting at a folder that does not exist.
    QTest::newRow("no Wine") << "x64"
                             << "wine64"
                             << "apt-get install wine64";
    // The 32-bit bridge needs a 32-bit Wine, which these machines cannot run.
    QTest::newRow("no 32-bit Wine for a 32-bit library") << "x86-stdcall"
                                                         << "wine32"
                                                         << "apt-get install wine32";
    QTest::newRow("no bridge program") << "x64"
                                       << "bridge"
                                       << "Не найден файл \"zrvbridge64.exe\"!";
}

// Nothing changed, and the user is told what to install.
void TestBridge::wineOrBridgeMissing() {
    QFETCH(QString, dll);
    QFETCH(QString, missing);
    QFETCH(QString, message);
    // The settings are restored right after the run, before any check. A failed check returns from
    // the function, and later tests would otherwise keep the broken settings.
    const platform::BridgeSettings saved = WineBridge::instance().settings();
    platform::BridgeSettings s = saved;
    // Never created, so any path under it is missing.
    const QString nowhere = m_root.filePath(QStringLiteral("nowhere"));
    if (missing == QLatin1String("wine64"))
        s.wine64 = nowhere + QStringLiteral("/wine64");
    else if (missing == QLatin1String("wine32"))
        s.wine32 = nowhere + QStringLiteral("/wine");
    else
        s.bridgeFolder = nowhere;
    WineBridge::instance().configure(s);
    // The 32-bit row uses the stdcall build, so the bridge needs the 32-bit Wine.
    const QString folder =
        libraryFolder(QStringLiteral("Библиотека ") + dll,
                      kWindows + QLatin1Char('/') + dll + QStringLiteral("/zrvdll.dll"));
    // Fills the view with a full listing first, so an unchanged view shows that the refused
    // calculation cleared nothing.
    listAllFans(*m_dm, 0);
    const QString before = viewRows(*m_dm);
    const CalculationOutcome out =
        run(folder, {QStringLiteral("25000"), QStringLiteral("1700"), QString(), false, 0, 0});
    WineBridge::instance().configure(saved);
    QVERIFY2(out.error && out.error->contains(message), qPrintable(out.error.value_or(QString())));
    QCOMPARE(viewRows(*m_dm), before);
    // No bridge is left running after the refused calculation and the restore.
    QVERIFY(!WineBridge::instance().running());
}

void TestBridge::windowsBuildsStatically_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("objdump");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("entry"); // empty: a program
    // The paths of the mingw-w64 objdump for each width, as the build found them. They may be
    // empty.
    const QString d32 = QStringLiteral(VDY_MINGW32_OBJDUMP),
                  d64 = QStringLiteral(VDY_MINGW64_OBJDUMP);
    // The bridges are programs and export nothing, so their expected export list is empty.
    QTest::newRow("bridge, 64 bits")
        << kBin + QStringLiteral("/zrvbridge64.exe") << d64 << 64 << QString();
    QTest::newRow("bridge, 32 bits")
        << kBin + QStringLiteral("/zrvbridge32.exe") << d32 << 32 << QString();
    QTest::newRow("stand-in, 64 bits") << kWindows + QStringLiteral("/x64/zrvdll.dll") << d64 << 64
                                       << QStringLiteral("Select_Fan");
    // The 64-bit decorated build exports a leading underscore and an @20 suffix. The 32-bit
    // stdcall build has only the suffix.
    QTest::newRow("stand-in, 64 bits, decorated name")
        << kWindows + QStringLiteral("/x64-decorated/zrvdll.dll") << d64 << 64
        << QStringLiteral("_Select_Fan@20");
    QTest::newRow("stand-in, 32 bits, cdecl") << kWindows + QStringLiteral("/x86/zrvdll.dll") << d32
                                              << 32 << QStringLiteral("Select_Fan");
    QTest::newRow("stand-in, 32 bits, stdcall")
        << kWindows + QStringLiteral("/x86-stdcall/zrvdll.dll") << d32 << 32
        << QStringLiteral("Select_Fan@20");
}

// 32-bit code cannot run on these machines, so its builds are checked by what they say:
// the machine in the header, the one entry exported, nothing imported but the system's.
void TestBridge::windowsBuildsStatically() {
    QFETCH(QString, file);
    QFETCH(QString, objdump);
    QFETCH(int, bits);
    QFETCH(QString, entry);
    // The header check runs before the objdump skip, so the machine width is checked even without
    // objdump.
    QCOMPARE(platform::peBits(file), bits);
    if (objdump.isEmpty() || !QFileInfo(objdump).isExecutable())
        QSKIP("mingw-w64 objdump is not installed");
    QProcess p;
    // objdump -p prints the PE headers together with the import and export tables.
    p.start(objdump, {QStringLiteral("-p"), file});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QString dump = QString::fromLocal8Bit(p.readAllStandardOutput());

    QStringList imports;
    // Each "DLL Name:" line names an imported DLL. The names are lower-cased, deduplicated and
    // sorted, so the check is exactly kernel32.dll and msvcrt.dll and nothing else.
    for (const auto& m : QRegularExpression(QStringLiteral("DLL Name: (\\S+)")).globalMatch(dump))
        imports << m.captured(1).toLower();
    imports.removeDuplicates();
    imports.sort();
    QCOMPARE(imports, QStringList({QStringLiteral("kernel32.dll"), QStringLiteral("msvcrt.dll")}));

    QStringList exports;
    // The export names follow this heading up to the first blank line.
    const qsizetype table = dump.indexOf(QLatin1String("[Ordinal/Name Pointer] Table"));
    if (table >= 0) {
        const QString rest = dump.mid(table).section(QStringLiteral("\n\n"), 0, 0);
        // Entries look like "[   0] Select_Fan", and only the name is kept.
        for (const auto& m :
             QRegularExpression(QStringLiteral("\\[\\s*\\d+\\] (\\S+)")).globalMatch(rest))
            exports << m.captured(1);
    }
    // A file without an export table gives an empty list, which matches the empty entry of the
    // bridges.
    QCOMPARE(exports, entry.isEmpty() ? QStringList() : QStringList{entry});
}

void TestBridge::throughTheWindow() {
    TfmMain w(m_dm.get());
    QString folder;
    // The window's calculate seam is replaced so that the button runs a Calculation with folder
    // captured by reference. Changing folder between clicks switches the library.
    w.seams().calculate = [&](TfmMain& win) {
        Calculation calc(win.dm());
        calc.setLibraryFolder(folder);
        calc.setIdentificationCode(m_code);
        calculateInWindow(win, calc);
    };
    auto* button = w.findChild<QPushButton*>(QStringLiteral("btnCalculate"));
    QVERIFY(button);
    folder = kBin;
    // click() runs the calculation before returning, so the view can be read at once.
    button->click();
    const QString native = viewRows(*m_dm);
    // The grid's row count is compared too, so the bridged result must reach the window's model,
    // not only the view.
    const int nativeRows = w.grid()->model()->rowCount();
    QVERIFY(nativeRows > 0);
    folder = m_x64;
    button->click();
    QCOMPARE(viewRows(*m_dm), native);
    QCOMPARE(w.grid()->model()->rowCount(), nativeRows);
}

void TestBridge::cliMatchesNative_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("by size") << QStringList{QStringLiteral("--series"),   QStringLiteral("0"),
                                            QStringLiteral("--flow"),     QStringLiteral("25000"),
                                            QStringLiteral("--pressure"), QStringLiteral("1700")};
    QTest::newRow("ГЕНО by efficiency, deviation 20") << QStringList{
        QStringLiteral("--series"),    QStringLiteral("1"),          QStringLiteral("--flow"),
        QStringLiteral("15000"),       QStringLiteral("--pressure"), QStringLiteral("1000"),
        QStringLiteral("--criterion"), QStringLiteral("1"),          QStringLiteral("--deviation"),
        QStringLiteral("20")};
    // Native vdy-cli exits 0 on a library error code, so this row also compares the library's
    // message on standard error.
    QTest::newRow("no fan fits") << QStringList{
        QStringLiteral("--series"), QStringLiteral("0"),          QStringLiteral("--flow"),
        QStringLiteral("99999"),    QStringLiteral("--pressure"), QStringLiteral("9999")};
}

// vdy-cli in a program folder of its own that holds the Windows library and not the native
// one, as a user with the maker's library sets it up.
void TestBridge::cliMatchesNative() {
    QFETCH(QStringList, args);
    const QString cli = kBin + QStringLiteral("/vdy-cli");
    if (!QFileInfo::exists(cli))
        QSKIP("vdy-cli is not built");
    // Made once and reused by the later rows. Its contents are copied only when it is first made.
    const QString program = m_root.filePath(QStringLiteral("Программа"));
    if (!QFileInfo::exists(program + QStringLiteral("/vdy-cli"))) {
        QVERIFY(QDir().mkpath(program));
        // The native libzrvdll.so is not copied, so vdy-cli here has only zrvdll.dll and must
        // reach it through the bridge.
        for (const char* f : {"vdy-cli", "vdy.ini", "zrvbridge64.exe", "zrvbridge32.exe"})
            QVERIFY(copyInto(kBin + QLatin1Char('/') + QString::fromLatin1(f), program));
        QVERIFY(copyInto(m_x64 + QStringLiteral("/zrvdll.dll"), program));
        QVERIFY(copyInto(m_x64 + QStringLiteral("/zrvdata.txt"), program));
    }
    // Both runs read the catalogue in the build folder and print JSON.
    const QStringList full = QStringList{QStringLiteral("select"), QStringLiteral("--db"),
                                         kBin + QStringLiteral("/vdy.mdb"),
                                         QStringLiteral("--format"), QStringLiteral("json")} +
                             args;
    const CliRun native = runCli(cli, full);
    QCOMPARE(native.status, 0);
    const CliRun bridged = runCli(program + QStringLiteral("/vdy-cli"), full);
    // On failure, the bridged run's standard error is printed.
    QVERIFY2(bridged.status == 0, bridged.err.constData());
    // The native output must parse as JSON, so two equally broken outputs cannot pass the byte
    // comparison.
    QVERIFY(!QJsonDocument::fromJson(native.out).isNull());
    // Standard output and standard error must be byte-equal, library messages included.
    QCOMPARE(bridged.out, native.out);
    QCOMPARE(bridged.err, native.err);
}

// QTEST_MAIN makes the application object that the window test needs.
QTEST_MAIN(TestBridge)
#include "tst_bridge.moc"
