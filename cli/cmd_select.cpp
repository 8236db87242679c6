// list and select: the "Все" listing and the calculation behind "Рассчитать", without a
// window, printing the result view's rows.
#include "base/error.h"
#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/text.h"
#include "db/dm.h"
#include "platform/library.h"
#include "platform/settings.h"
#include "platform/winebridge.h"
#include "selection/calculation.h"
#include "selection/resultview.h"

#include <QDir>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <variant>

namespace {

using cli::csvString;
using cli::jsonString;

// Exit status: 0 done (a library error code included), 1 a real failure, 2 bad command line.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Options {
    QString db;
    int series = -1;
    QString flow, pressure;
    int criterion = 0;
    std::optional<QString> deviation;
    bool json = false;
};

int usageError(const char* usage, const QString& why) {
    std::fprintf(stderr, "vdy-cli: %s\nusage: vdy-cli %s\n", why.toUtf8().constData(), usage);
    return kUsage;
}

std::optional<int> indexArg(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0 || v > 2)
        return std::nullopt;
    return v;
}

// Returns the options, or the exit status of a bad command line.
std::variant<Options, int> parse(const QStringList& args, bool select, const char* usage) {
    Options o;
    bool flowSet = false, pressureSet = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (!hasValue || !a.startsWith(QLatin1String("--")))
            return usageError(usage, QStringLiteral("unknown or incomplete argument '%1'").arg(a));
        const QString& v = args[++i];
        if (a == QLatin1String("--db")) {
            o.db = v;
        } else if (a == QLatin1String("--series")) {
            const auto s = indexArg(v);
            if (!s)
                return usageError(usage, QStringLiteral("--series takes 0, 1 or 2"));
            o.series = *s;
        } else if (a == QLatin1String("--format")) {
            if (v != QLatin1String("csv") && v != QLatin1String("json"))
                return usageError(usage,
                                  QStringLiteral("unknown format '%1' (csv or json)").arg(v));
            o.json = v == QLatin1String("json");
        } else if (select && a == QLatin1String("--flow")) {
            o.flow = v;
            flowSet = true;
        } else if (select && a == QLatin1String("--pressure")) {
            o.pressure = v;
            pressureSet = true;
        } else if (select && a == QLatin1String("--criterion")) {
            const auto c = indexArg(v);
            if (!c)
                return usageError(usage, QStringLiteral("--criterion takes 0, 1 or 2"));
            o.criterion = *c;
        } else if (select && a == QLatin1String("--deviation")) {
            o.deviation = v;
        } else {
            return usageError(usage, QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    if (o.db.isEmpty() || o.series < 0 || (select && (!flowSet || !pressureSet)))
        return usageError(usage, QStringLiteral("missing arguments"));
    if (select && (!selection::readDutyNumber(o.flow) || !selection::readDutyNumber(o.pressure)))
        return usageError(usage, QStringLiteral("--flow and --pressure take decimal numbers"));
    return o;
}

int failWith(const QString& message) {
    std::fprintf(stderr, "vdy-cli: %s\n", message.toUtf8().constData());
    return kFailed;
}

// The tables the listing and the calculation read.
void openDataModule(db::TDM& dm, const QString& file) {
    cli::connectCatalogue(dm, file, std::nullopt);
    for (db::TableCursor* t : {dm.atVariant, dm.atZEV, dm.atGENO, dm.atTN})
        t->open();
}

QByteArray number(const QVariant& v, bool json) {
    if (v.isNull())
        return json ? "null" : "";
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return json ? "null" : "";
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        return QByteArray(buf, int(r.ptr - buf));
    }
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return QByteArray::number(n);
    return json ? jsonString(v.toString()) : csvString(v.toString());
}

// The grid's columns, then № and Reserv.
struct Column {
    const char* name;
    bool text;
};
constexpr Column kColumns[] = {{"Num", true},    {"Name", true},      {"Power", false},
                               {"Rate", false},  {"DriveType", true}, {"Eficiency", false},
                               {"Noise", false}, {"№", false},        {"Reserv", false}};

void printView(const db::Query& view, bool json) {
    QByteArray out;
    if (!json) {
        for (size_t i = 0; i < std::size(kColumns); ++i)
            out += (i ? "," : "") + QByteArray(kColumns[i].name);
        out += '\n';
    } else {
        out += "[";
    }
    for (int row = 0; row < view.recordCount(); ++row) {
        if (json)
            out += row ? ",\n{" : "\n{";
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            const QString name = QString::fromUtf8(kColumns[i].name);
            const int col = view.fieldIndex(name);
            const QVariant v = col >= 0 ? view.valueAt(row, col) : QVariant();
            if (i)
                out += ',';
            if (json)
                out += jsonString(name) + ':';
            if (kColumns[i].text && !v.isNull())
                out += json ? jsonString(v.toString()) : csvString(v.toString());
            else
                out += number(v, json);
        }
        out += json ? "}" : "\n";
    }
    if (json)
        out += "\n]\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

} // namespace

int cmdList(const QStringList& args) {
    const char* usage = "list --db FILE --series N [--format csv|json]";
    const auto parsed = parse(args, false, usage);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& o = std::get<Options>(parsed);
    try {
        db::TDM dm;
        openDataModule(dm, o.db);
        selection::ListAllFans(dm, o.series);
        printView(*dm.aqVariant, o.json);
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}

int cmdSelect(const QStringList& args) {
    const char* usage = "select --db FILE --series N --flow Q --pressure P [--criterion C] "
                        "[--deviation D] [--format csv|json]";
    const auto parsed = parse(args, true, usage);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& o = std::get<Options>(parsed);
    try {
        db::TDM dm;
        openDataModule(dm, o.db);
        selection::Calculation calc(dm);
        platform::WineBridge::instance().setProgressHandler([](const QString& text, bool shown) {
            if (shown)
                std::fprintf(stderr, "vdy-cli: %s\n", text.toUtf8().constData());
        });
        selection::CalculationInputs in;
        in.flowRate = o.flow;
        in.pressure = o.pressure;
        in.reservChecked = o.deviation.has_value();
        in.reserv = o.deviation.value_or(QString());
        in.series = o.series;
        in.criterion = o.criterion;
        const selection::CalculationOutcome out = calc.run(in);
        // The status bar's text: the library's error, not a failure of the run.
        if (out.statusText)
            std::fprintf(stderr, "%s\n", out.statusText->toUtf8().constData());
        if (out.error)
            return failWith(*out.error);
        printView(*dm.aqVariant, o.json);
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    return 0;
}
