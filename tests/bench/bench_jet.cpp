// Benchmark of the Jet module: writes a catalogue (by default 10,000 rows with two 20 KB
// pictures each), then reads every value of every table with our reader, in process, and
// exports the same tables with mdb-export to /dev/null. Prints times and peak memory;
// it never asserts.
//
//   bench_jet [--rows N] [--blob BYTES] [--keep FILE]
//
// The file is written by a child run of this program (bench_jet --write FILE ROWS BLOB),
// so the writer's memory does not count towards the reader's peak.
#include "jet/reader.h"
#include "jet/writer.h"
#include "tests/support/jetcolumns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The same password is used to write the file and to open it again.
const QString kPassword = QStringLiteral("bench-пароль");

using fixtures::column;
using fixtures::pattern;

// Writes three tables: fans with one value per column, listed in column order (a new column needs
// a value at the same position); four image rows; and an empty VentDY_Calc.
void writeCatalogue(const QString& path, int rows, int blob) {
    using jet::ColumnType;
    jet::TableData fans;
    fans.def.name = QStringLiteral("VentDY_ZEV");
    fans.def.columns = {column("ID", ColumnType::Long, 0, false, true),
                        column("Num", ColumnType::Long),
                        column("Name", ColumnType::Text, 100),
                        column("Art", ColumnType::Text, 40),
                        column("Cost_400", ColumnType::Long),
                        column("Cost_600", ColumnType::Long),
                        column("WheelType", ColumnType::Text, 10),
                        column("DriveType", ColumnType::Text, 20),
                        column("Power", ColumnType::Double),
                        column("Rate", ColumnType::Int),
                        column("Qmin", ColumnType::Int),
                        column("Qmax", ColumnType::Long),
                        column("Pmin", ColumnType::Int),
                        column("Pmax", ColumnType::Int),
                        column("GrafType", ColumnType::Byte),
                        column("Graf", ColumnType::Ole),
                        column("Vol", ColumnType::Double),
                        column("Note", ColumnType::Text, 300),
                        column("№", ColumnType::Long),
                        column("Graf_Power", ColumnType::Ole),
                        column("Weight", ColumnType::Long),
                        column("D", ColumnType::Long),
                        column("H", ColumnType::Long)};
    // A few distinct pictures, shared between rows, keep the writer's own memory small.
    std::vector<QByteArray> pics;
    // Row r uses picture r % 61 and picture (7r + 3) % 61, so row 10 gets pictures 10 and 12.
    pics.reserve(61);
    for (int i = 0; i < 61; ++i)
        pics.push_back(pattern(blob, i));
    // Each value cycles with r; for example, row 5 has power 0.25 + 5 × 0.5 = 2.75 and rate 705.
    for (int r = 0; r < rows; ++r) {
        fans.rows.push_back({jet::Null{},
                             int32_t(r + 1),
                             QStringLiteral("ГЕЛА-%1-%2").arg(100 + r % 60).arg(r),
                             QStringLiteral("ART%1").arg(r, 6, 10, QLatin1Char('0')),
                             int32_t(1000 + r),
                             int32_t(1500 + r),
                             QStringLiteral("ТК%1").arg(r % 9),
                             QStringLiteral("АИР%1M4").arg(71 + r % 200),
                             0.25 + (r % 300) * 0.5,
                             int16_t(700 + r % 2300),
                             int16_t(100 + r % 1000),
                             int32_t(10000 + r),
                             int16_t(50 + r % 500),
                             int16_t(2000 + r % 3000),
                             uint8_t(1 + r % 2),
                             pics[size_t(r % 61)],
                             r * 0.01,
                             QStringLiteral("Вентилятор дымоудаления, исполнение %1").arg(r % 12),
                             int32_t(r + 1),
                             pics[size_t((r * 7 + 3) % 61)],
                             int32_t(50 + r % 900),
                             int32_t(400 + r % 1200),
                             int32_t(300 + r % 800)});
    }
    jet::TableData images;
    images.def.name = QStringLiteral("VentDY_Images");
    images.def.columns = {column("ID", ColumnType::Long, 0, false, true),
                          column("Name", ColumnType::Text, 100), column("Image", ColumnType::Ole)};
    // All four image rows share picture 3.
    for (const char* name : {"Graf_1", "Graf_2", "Graf_31", "Graf_32"})
        images.rows.push_back({jet::Null{}, QString::fromLatin1(name), pics[3]});
    jet::TableData calc;
    calc.def.name = QStringLiteral("VentDY_Calc");
    calc.def.columns = {column("Id", ColumnType::Long, 0, false, true),
                        column("Num", ColumnType::Text, 10), column("Name", ColumnType::Text, 100),
                        column("№", ColumnType::Byte)};

    // The writer is given the password and saves to path.
    jet::Writer w(kPassword);
    w.addTable(std::move(fans));
    w.addTable(std::move(images));
    w.addTable(std::move(calc));
    w.save(path);
}

// Reads VmHWM (in kB) from /proc/self/status: the line "VmHWM:   12345 kB" yields 12345. Without
// that line, it falls back to getrusage's ru_maxrss, which is the process's own peak.
long peakRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// status stays -1 when fork fails or the child does not exit normally; seconds and maxRssKb then
// stay 0 on fork failure.
struct ChildRun {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs a program with stdout to /dev/null and returns its own time and peak memory.
ChildRun runChild(const QStringList& args) {
    // storage keeps the encoded strings alive so the char pointers in argv stay valid up to execv.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(args.size()));
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    QElapsedTimer t;
    // The timer starts before fork, so fork and exec count in the child's time.
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* null = std::fopen("/dev/null", "w");
        if (null)
            dup2(fileno(null), STDOUT_FILENO);
        // execv does no PATH search, so args[0] must be a full path; both callers pass one. A
        // failed exec exits with 127.
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildRun r;
    if (pid < 0)
        return r;
    int status = 0;
    rusage u{};
    // wait4 returns the child's own resource usage, so maxRssKb is the child's peak, not this
    // process's.
    wait4(pid, &status, 0, &u);
    r.seconds = t.nsecsElapsed() / 1e9;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKb = u.ru_maxrss;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode needs exactly three values after --write: file, rows and picture size.
    if (args.size() == 5 && args[1] == QLatin1String("--write")) {
        try {
            writeCatalogue(args[2], args[3].toInt(), args[4].toInt());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "write failed: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    int rows = 10000, blob = 20 * 1024;
    QString keep;
    // Options are read in pairs; an unknown flag is skipped together with its value, and a
    // trailing lone argument is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--blob"))
            blob = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--keep"))
            keep = args[i + 1];
    }
    QTemporaryDir dir;
    // A --keep file lies outside the temporary directory, so it stays after the run.
    const QString file = keep.isEmpty() ? dir.filePath(QStringLiteral("bench.mdb")) : keep;

    const ChildRun write =
        runChild({QCoreApplication::applicationFilePath(), QStringLiteral("--write"), file,
                  QString::number(rows), QString::number(blob)});
    if (write.status != 0) {
        std::fprintf(stderr, "writing the catalogue failed\n");
        return 1;
    }
    // Bytes / 1048576 gives MiB, reported as MB.
    const double fileMb = QFileInfo(file).size() / 1048576.0;
    std::printf("catalogue: %d rows, two %d-byte pictures per row\n", rows, blob);
    std::printf("write (child):  %8.2f s  peak RSS %8.1f MB  file %8.1f MB\n", write.seconds,
                write.maxRssKb / 1024.0, fileMb);

    QStringList tables;
    int64_t values = 0, bytes = 0, rowCount = 0;
    QElapsedTimer t;
    // The timed span covers opening the file as well as reading every row of every table.
    t.start();
    try {
        const jet::Database db = jet::Database::open(file, kPassword);
        tables = db.tableNames();
        for (const QString& name : tables) {
            db.forEachRow(name, [&](const jet::Row& row) {
                ++rowCount;
                for (const jet::Value& v : row) {
                    ++values;
                    // Checksum: a blob adds its size plus its last byte, so a 20,480-byte blob
                    // ending in 0x5a adds 20,570. A string adds its length in UTF-16 units.
                    if (const auto* b = std::get_if<QByteArray>(&v))
                        bytes += b->size() + (b->isEmpty() ? 0 : uint8_t(b->back()));
                    else if (const auto* s = std::get_if<QString>(&v))
                        bytes += s->size();
                }
                return true;
            });
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "our read failed: %s\n", e.what());
        return 1;
    }
    const double ours = t.nsecsElapsed() / 1e9;
    // Peak of this whole process. Writing happened in the child, so only the reading phase and
    // start-up count here.
    const double oursMb = peakRssKb() / 1024.0;
    std::printf("our read:       %8.2f s  peak RSS %8.1f MB  (%lld rows, %lld values, "
                "checksum %lld)\n",
                ours, oursMb, (long long)rowCount, (long long)values, (long long)bytes);

    // Without mdb-export on PATH, only our figures are printed and the run ends with status 0.
    const QString exporter = QStandardPaths::findExecutable(QStringLiteral("mdb-export"));
    if (exporter.isEmpty()) {
        std::printf("mdb-export:     not installed, no comparison\n");
        return 0;
    }
    double theirs = 0;
    long theirRss = 0;
    // mdb-export runs once per table with -b raw; times are summed and the peak is the largest of
    // the runs. A non-zero exit is printed but still counted.
    for (const QString& name : tables) {
        const ChildRun r =
            runChild({exporter, QStringLiteral("-b"), QStringLiteral("raw"), file, name});
        if (r.status != 0)
            std::printf("mdb-export %s: exit status %d\n", qPrintable(name), r.status);
        theirs += r.seconds;
        theirRss = std::max(theirRss, r.maxRssKb);
    }
    std::printf("mdb-export:     %8.2f s  peak RSS %8.1f MB  (every table to /dev/null)\n", theirs,
                theirRss / 1024.0);
    // Each ratio prints 0 when its denominator is 0.
    std::printf("ratio: our time / mdb-export time = %.3f (goal <= 0.2); our peak / file = %.2f "
                "(goal <= 2)\n",
                theirs > 0 ? ours / theirs : 0.0, fileMb > 0 ? oursMb / fileMb : 0.0);
    return 0;
}
