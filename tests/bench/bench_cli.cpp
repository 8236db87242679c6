// Benchmark: vdy-cli as a user waits for it. `select` and `list` on catalogues of 120, 1,200
// and 12,000 rows of one series (each row with two 4 KB pictures), and `--version` beside an
// empty Qt Core program. Each run is a new process; rounds alternate the programs, so a busy
// machine slows all alike. Prints medians of wall time and of peak RSS; asserts nothing.
//
// usage: bench_cli [ROUNDS] [OTHER_VDY_CLI]
// OTHER_VDY_CLI: another build of vdy-cli to measure in the same rounds (with its own program
// folder, settings and selection library).
#include "db/schema.h"
#include "tests/support/catalogue.h"
#include "tests/support/stats.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPictureBytes = 4096;

// A catalogue whose first series holds `rows` fans, each with both pictures.
QByteArray catalogueOf(int rows) {
    const QByteArray picture(kPictureBytes, '\x5a');
    return fixtures::catalogueOf(QString(), [&](const db::TableSchema& s, jet::TableData& t) {
        if (s.name != db::seriesTable(0)) {
            if (s.name != db::calcTable().name)
                t = fixtures::tableFor(s, {});
            return;
        }
        for (int r = 1; r <= rows; ++r)
            fixtures::addRow(t, [&](const QString& c) -> std::optional<jet::Value> {
                if (c == QLatin1String("Graf") || c == QLatin1String("Graf_Power"))
                    return picture;
                if (c == QStringLiteral("№"))
                    return int32_t(r % 250 + 1);
                if (c == QLatin1String("Name"))
                    return QStringLiteral("ГЕЛА-%1").arg(r, 5, 10, QLatin1Char('0'));
                if (c == QLatin1String("Num")) // the result table takes five characters
                    return int32_t(r % 1000);
                return std::nullopt;
            });
    });
}

struct Run {
    double ms = 0;
    double maxRssMiB = 0;
    int status = -1;
    QByteArray message; // the last line of its messages
};

// One run of the program, measured by bench_rusage.
Run runOnce(const std::vector<std::string>& args, const QString& errFile) {
    QStringList list{errFile};
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    QProcess p;
    p.start(QStringLiteral(VDY_BENCH_RUSAGE), list);
    Run r;
    if (!p.waitForFinished(600000))
        return r;
    const QList<QByteArray> fields = p.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3)
        return r;
    r.status = fields[0].toInt();
    r.ms = fields[1].toDouble();
    r.maxRssMiB = fields[2].toDouble() / 1024.0;
    if (r.status != 0) {
        QFile f(errFile);
        if (f.open(QIODevice::ReadOnly))
            r.message = f.readAll().trimmed().split('\n').back();
    }
    return r;
}

struct Series {
    std::vector<double> ms, rss;
    int status = 0;
    QByteArray message;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    std::vector<std::pair<std::string, std::string>> programs{{"vdy-cli", VDY_BIN_DIR "/vdy-cli"}};
    if (argc > 2)
        programs.emplace_back("other", argv[2]);
    QTemporaryDir dir;
    // To look into a case by hand: the catalogues stay, and their folder is named.
    if (qEnvironmentVariableIsSet("VDY_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("catalogues in %s\n", qPrintable(dir.path()));
    }
    std::vector<std::pair<int, std::string>> catalogues;
    for (int rows : {120, 1200, 12000}) {
        const QString path = dir.filePath(QStringLiteral("rows%1.mdb").arg(rows));
        if (!fixtures::writeFile(path, catalogueOf(rows))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        catalogues.emplace_back(rows, path.toStdString());
    }

    // The cases, each run by every program in turn.
    struct Case {
        std::string name;
        std::vector<std::string> args; // after the program
    };
    std::vector<Case> cases{{"--version", {"--version"}}};
    for (const auto& [rows, path] : catalogues) {
        cases.push_back(
            {"select " + std::to_string(rows),
             {"select", "--db", path, "--series", "0", "--flow", "25000", "--pressure", "1700"}});
        cases.push_back({"list " + std::to_string(rows), {"list", "--db", path, "--series", "0"}});
    }
    std::map<std::string, Series> results; // "case / program"
    for (int round = 0; round < rounds; ++round) {
        for (const Case& c : cases) {
            std::vector<std::pair<std::string, std::string>> who = programs;
            if (c.name == "--version")
                who.emplace_back("empty Qt Core", VDY_BENCH_EMPTY_CORE);
            for (const auto& [label, program] : who) {
                std::vector<std::string> args{program};
                if (label != "empty Qt Core")
                    args.insert(args.end(), c.args.begin(), c.args.end());
                const Run r = runOnce(args, dir.filePath(QStringLiteral("messages.txt")));
                Series& s = results[c.name + " / " + label];
                s.ms.push_back(r.ms);
                s.rss.push_back(r.maxRssMiB);
                if (r.status != 0) {
                    s.status = r.status;
                    s.message = r.message;
                }
            }
        }
    }
    std::printf("%-34s %10s %12s\n", "case / program", "median ms", "peak RSS MiB");
    for (const Case& c : cases)
        for (const auto& [key, s] : results)
            if (key.rfind(c.name + " / ", 0) == 0)
                std::printf("%-34s %10.1f %12.1f%s\n", key.c_str(), fixtures::median(s.ms),
                            fixtures::median(s.rss),
                            s.status ? (" (exit " + std::to_string(s.status) + ": " +
                                        s.message.toStdString() + ")")
                                           .c_str()
                                     : "");
    return 0;
}
