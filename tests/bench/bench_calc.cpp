// The calculation behind "Рассчитать" over a catalogue table of 10,000 rows with an answer of
// 60 candidates: time from the click to the re-read view, without the library call (a fixed
// answer stands in for it). Prints figures; asserts nothing.
#include "db/dm.h"
#include "jet/writer.h"
#include "selection/calculation.h"
#include "tests/support/stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Number of rows written into the table that db::zevTable() names; each row index i from 0 to
// 9,999 drives every value in that row.
constexpr int kRows = 10000;
// Row i gets wheel type i % 200 and power step i / 200, so row 1234 is wheel W0034 with power 6.
constexpr int kWheelTypes = 200; // 50 catalogue rows per wheel type
// Number of lines in each fixed answer; line c names wheel type c * 3, so only W0000 to W0177 are
// ever named.
constexpr int kCandidates = 60;

// Maps a schema field to a Jet column by its kind; a kind with no case keeps the defaults of
// jet::Column. An AutoNumber becomes a non-nullable Long with autoNumber set. A Text column's size
// is twice the field width, so a width of 50 gives 100.
jet::Column column(const db::FieldSchema& f) {
    jet::Column c;
    c.name = f.name;
    using K = db::FieldKind;
    switch (f.kind) {
    case K::AutoNumber:
        c.type = jet::ColumnType::Long;
        c.autoNumber = true;
        c.nullable = false;
        break;
    case K::Long:
        c.type = jet::ColumnType::Long;
        break;
    case K::Short:
        c.type = jet::ColumnType::Int;
        break;
    case K::Byte:
        c.type = jet::ColumnType::Byte;
        break;
    case K::Double:
        c.type = jet::ColumnType::Double;
        break;
    case K::Text:
        c.type = jet::ColumnType::Text;
        c.size = f.width * 2;
        break;
    case K::Memo:
        c.type = jet::ColumnType::Memo;
        break;
    case K::Blob:
        c.type = jet::ColumnType::Ole;
        break;
    }
    return c;
}

// Zero-pads the type number to four digits, so 7 gives "W0007". Both the catalogue rows and the
// answer lines use it, which keeps their wheel-type strings equal.
QString wheel(int t) {
    return QStringLiteral("W%1").arg(t, 4, 10, QLatin1Char('0'));
}

// Builds the whole database in memory with a fixed creation date. Every table from db::allTables()
// gets its full column list, but only the zev table receives rows.
QByteArray catalogue() {
    jet::Writer w;
    w.setCreationDate(45000.25);
    for (const db::TableSchema* s : db::allTables()) {
        jet::TableData t;
        t.def.name = s->name;
        for (const db::FieldSchema& f : s->fields)
            t.def.columns.push_back(column(f));
        // Tables are matched by name, so every other table is written with columns and no rows.
        if (s->name == db::zevTable().name) {
            for (int i = 0; i < kRows; ++i) {
                const int step = i / kWheelTypes;
                jet::Row row;
                for (const jet::Column& c : t.def.columns) {
                    const QString n = c.name;
                    // Values are chosen by column name in column order, so each row holds one
                    // value per column; any column not named here is written as Null. № cycles
                    // through 1 to 250.
                    if (n == QStringLiteral("№"))
                        row.push_back(int32_t(1 + i % 250));
                    else if (n == QLatin1String("Num"))
                        row.push_back(int32_t(i));
                    else if (n == QLatin1String("Name"))
                        row.push_back(QStringLiteral("ГЕЛА-%1").arg(i, 5, 10, QLatin1Char('0')));
                    else if (n == QLatin1String("WheelType"))
                        row.push_back(wheel(i % kWheelTypes));
                    else if (n == QLatin1String("DriveType"))
                        row.push_back(QStringLiteral("M%1").arg(i % 40));
                    else if (n == QLatin1String("Power"))
                        row.push_back(double(step)); // 0..49 within a wheel type
                    else if (n == QLatin1String("Rate"))
                        row.push_back(int16_t(1450));
                    else
                        row.push_back(jet::Null{});
                }
                t.rows.push_back(std::move(row));
            }
        }
        w.addTable(std::move(t));
    }
    return w.build();
}

// Each candidate admits the three most powerful fans of its wheel type.
QByteArray answer(double powerLimit) {
    // Line c, for c = 12 and a limit of 47, reads "W0036,x,72.5,112,47,4.7,y,1450\r\n".
    // QByteArray::number prints 47.0 as "47".
    QByteArray a;
    for (int c = 0; c < kCandidates; ++c)
        a += wheel(c * 3).toLatin1() + ",x,7" + QByteArray::number(c % 10) + ".5,1" +
             QByteArray::number(c % 30) + "," + QByteArray::number(powerLimit) + ",4.7,y,1450\r\n";
    return a;
}

// Ignores its arguments and returns first on even-numbered calls and second on odd ones. main
// resets calls before each run, so the first Select of a run always gets first.
class FixedAnswer : public selection::CandidateSource {
public:
    QByteArray first, second;
    int calls = 0;
    selection::SelectResult Select(double, double, int) override {
        selection::SelectResult r;
        r.Answer = calls++ % 2 == 0 ? first : second;
        return r;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.mdb"));
    {
        // The block scope closes the QFile, which flushes the catalogue to disk before the
        // connection below opens it.
        QFile f(path);
        const QByteArray bytes = catalogue();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // The connection opens with an empty password, then atVariant and atZEV are opened on it.
    db::TDM dm;
    dm.ADOConnection->setConnectionString(db::buildConnectionString(path, QString()));
    dm.ADOConnection->open();
    dm.atVariant->open();
    dm.atZEV->open();

    selection::Calculation calc(dm);
    FixedAnswer source;
    source.first = answer(47);  // 3 rows per candidate: 180 result rows
    source.second = answer(45); // 2 more per candidate in the deviation pass
    struct Case {
        const char* name;
        bool deviation;
    };
    // Both cases run the same inputs; they differ only in the deviation flag, which decides
    // whether the second answer is requested.
    for (const Case& c : {Case{"first pass only", false}, Case{"with deviation", true}}) {
        selection::CalculationInputs in{QStringLiteral("25000"),
                                        QStringLiteral("1700"),
                                        QStringLiteral("10"),
                                        c.deviation,
                                        0,
                                        1};
        std::vector<double> ms;
        int rows = 0;
        // Thirty timed runs per case. Each run stops at the first error with exit status 1, so no
        // figures are printed for a failing case.
        for (int i = 0; i < 30; ++i) {
            source.calls = 0;
            QElapsedTimer t;
            t.start();
            const selection::CalculationOutcome out = calc.run(in, source);
            // nsecsElapsed() / 1e6 turns nanoseconds into milliseconds; for example, 2,500,000 ns
            // becomes 2.5 ms.
            ms.push_back(t.nsecsElapsed() / 1e6);
            if (out.error) {
                std::fprintf(stderr, "error: %s\n", qPrintable(*out.error));
                return 1;
            }
            // The printed count is the number of records in aqVariant after the last run, so the
            // view is read again each time.
            rows = dm.aqVariant->recordCount();
        }
        std::printf("%-16s %d catalogue rows, %d candidates, %d result rows: median %.2f ms, "
                    "min %.2f ms\n",
                    c.name, kRows, kCandidates, rows, fixtures::median(ms),
                    *std::min_element(ms.begin(), ms.end()));
    }

    // Where the time goes: one result row inserted through the data module's query (a new
    // statement each time, as the calculation does) against one statement prepared once.
    {
        // Both loops insert the same row 500 times into VentDY_Calc, adding 1,000 rows in total;
        // the program ends right after.
        constexpr int kInserts = 500;
        const QString insert = QStringLiteral(
            "INSERT INTO VentDY_Calc (№, Num, Name, Power, Rate, DriveType, Eficiency, Noise, "
            "Reserv) VALUES (1, '1', 'ГЕЛА', 1.5, 1450, 'M', 70.5, 80, 0)");
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kInserts; ++i) {
            dm.aqHelpDY->clearSql();
            dm.aqHelpDY->addLine(insert);
            dm.aqHelpDY->execute();
        }
        // Average microseconds per insert: total nanoseconds / 1e3 / 500.
        const double viaQuery = t.nsecsElapsed() / 1e3 / kInserts;
        // Runs on the same database connection as aqHelpDY, so only the statement handling differs
        // between the two loops.
        QSqlQuery q(dm.ADOConnection->database());
        q.prepare(insert);
        t.restart();
        for (int i = 0; i < kInserts; ++i)
            q.exec();
        const double reused = t.nsecsElapsed() / 1e3 / kInserts;
        std::printf("one insert: %.1f us through aqHelpDY, %.1f us on a statement prepared once\n",
                    viaQuery, reused);
    }
    return 0;
}
