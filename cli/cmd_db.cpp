// db-info and db-dump: look into a Jet 4 database from the command line.
#include "base/error.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/text.h"
#include "jet/reader.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <openssl/evp.h>
#include <optional>

namespace {

using cli::csvString;
using cli::jsonString;

using cli::kFailed;
using cli::kUsage;

// Parsed options for both commands; fields a command does not take stay at their defaults.
struct Options {
    QStringList positional;
    QString password;
    bool json = false;
    bool blobs = false;
    QString format = QStringLiteral("csv");
};

std::optional<Options> parse(const QStringList& args, bool dump) {
    // db-dump takes --password and --format values and a --blobs flag; db-info takes --password
    // and a --json flag.
    cli::CommandLine line(cli::usageOf(dump ? "db-dump" : "db-info"),
                          dump ? QStringList{"--password", "--format"} : QStringList{"--password"},
                          dump ? QStringList{"--blobs"} : QStringList{"--json"});
    line.allowPositional();
    if (!line.parse(args) || !line.oneOf("--format", {"csv", "json"}))
        return std::nullopt;
    Options o;
    o.positional = line.positional();
    o.password = line.value("--password");
    o.json = line.has("--json");
    o.blobs = line.has("--blobs");
    // Without --format the dump stays CSV.
    o.format = line.optional("--format").value_or(o.format);
    // db-info needs exactly one positional (the file); db-dump needs two (the file and the table).
    if (o.positional.size() != (dump ? 2 : 1)) {
        line.usageError(dump ? QStringLiteral("give the file and the table")
                             : QStringLiteral("give one file"));
        return std::nullopt;
    }
    return o;
}

void out(const QByteArray& b) {
    cli::writeOut(b);
}

// Prints the message on stderr and returns the failure status, so callers can return its result
// directly.
int failWith(const QString& message) {
    std::fprintf(stderr, "vdy-cli: %s\n", message.toLocal8Bit().constData());
    return kFailed;
}

// to_chars without a precision gives the shortest text that reads back as the same value; NaN and
// the infinities get fixed spellings instead.
template <typename T> QByteArray shortest(T v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, int(r.ptr - buf));
}

// OLE automation date: whole days from 1899-12-30; the fraction is the time of day
// and counts forward even for dates before the epoch.
QByteArray dateText(double days) {
    // Values that are not finite, or lie beyond ±3e6 days, are printed as plain numbers rather
    // than dates.
    if (!std::isfinite(days) || std::fabs(days) > 3e6)
        return shortest(days);
    double whole = std::trunc(days);
    // Example: -1.25 gives whole -1 and a fraction of 0.25, so the result is 1899-12-29 06:00:00.
    // The time counts forward from the start of the day even below the epoch.
    qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    // Rounding can reach a whole day: 0.9999999999 days rounds to 86400000 ms. The carry then
    // moves one day away from the epoch, giving 1899-12-31 00:00:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += days < 0 ? -1 : 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    QString s = date.toString(Qt::ISODate) + u' ' + time.toString(QStringLiteral("HH:mm:ss"));
    // Milliseconds are written only when non-zero, always as three digits, e.g. .050.
    if (ms % 1000)
        s += u'.' + QString::number(ms % 1000).rightJustified(3, u'0');
    return s.toLatin1();
}

QByteArray moneyText(int64_t scaled) {
    const bool neg = scaled < 0;
    // The magnitude is taken in unsigned arithmetic so that the most negative int64 has one too.
    // Example: -12345 gives -1.2345, and 5 gives 0.0005.
    const uint64_t mag = neg ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    return (neg ? "-" : "") + QByteArray::number(qulonglong(mag / 10000)) + '.' +
           QByteArray::number(qulonglong(mag % 10000)).rightJustified(4, '0');
}

// OpenSSL's digest uses the processor's SHA instructions where there are any: several times
// Qt's own, which made hashing the pictures most of a dump's time.
QByteArray sha256Hex(const QByteArray& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest throws rather than printing a wrong hash.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), md, &length, EVP_sha256(), nullptr) !=
        1)
        throw vdy::Error(QStringLiteral("SHA-256 failed"));
    // fromRawData wraps the local buffer without copying; toHex makes the returned copy before md
    // goes out of scope.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(md), int(length)).toHex();
}

// Renders one cell in either format. json selects JSON literals and escaping, otherwise the output
// is CSV text; blobs adds the base64 content to each blob summary.
struct Printer {
    bool json = false;
    bool blobs = false;

    QByteArray text(const QString& s) const { return json ? jsonString(s) : csvString(s); }

    QByteArray value(const jet::Value& v) const {
        return std::visit(
            [&](const auto& x) -> QByteArray {
                using T = std::decay_t<decltype(x)>;
                // A null is JSON null, or an empty CSV field.
                if constexpr (std::is_same_v<T, jet::Null>)
                    return json ? "null" : "";
                else if constexpr (std::is_same_v<T, bool>)
                    return json ? (x ? "true" : "false") : (x ? "1" : "0");
                else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
                                   std::is_same_v<T, int32_t>)
                    return QByteArray::number(int(x));
                else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                    const QByteArray s = shortest(x);
                    // JSON has no NaN or Infinity literal, so those are quoted as strings; CSV
                    // writes them bare.
                    return json && !std::isfinite(x) ? '"' + s + '"' : s;
                } else if constexpr (std::is_same_v<T, jet::DateTime>)
                    return json ? '"' + dateText(x.days) + '"' : dateText(x.days);
                else if constexpr (std::is_same_v<T, jet::Money>)
                    return moneyText(x.scaled);
                else if constexpr (std::is_same_v<T, jet::Decimal>)
                    return json ? jsonString(x.text) : x.text.toLatin1();
                else if constexpr (std::is_same_v<T, jet::Guid>)
                    return text(x.text);
                else if constexpr (std::is_same_v<T, QString>)
                    return text(x);
                else
                    return blob(x);
            },
            v);
    }

    QByteArray blob(const QByteArray& b) const {
        const QByteArray sha = sha256Hex(b);
        if (json) {
            // Example: three bytes without --blobs give {"length":3,"sha256":"…"} in JSON and
            // length=3 sha256=… in CSV.
            QByteArray o =
                "{\"length\":" + QByteArray::number(b.size()) + ",\"sha256\":\"" + sha + '"';
            if (blobs)
                o += ",\"base64\":\"" + b.toBase64() + '"';
            return o + '}';
        }
        QByteArray o = "length=" + QByteArray::number(b.size()) + " sha256=" + sha;
        if (blobs)
            o += " base64=" + b.toBase64();
        return o;
    }
};

// NotJet breaks out of the switch and, like any value not listed, gets the closing text.
const char* formatLabel(jet::FileFormat f) {
    switch (f) {
    case jet::FileFormat::Jet3:
        return "Jet 3";
    case jet::FileFormat::Jet4:
        return "Jet 4";
    case jet::FileFormat::Ace:
        return "ACE";
    case jet::FileFormat::NotJet:
        break;
    }
    return "not a Jet database";
}

// The header page only: enough to name the format and check the password.
std::optional<QByteArray> readHeader(const QString& path, QString* error) {
    QFile f(path);
    const QFileInfo info(path);
    // Folders, other non-regular paths and missing files each get their own message before any
    // open is tried.
    if (info.isDir()) {
        *error = QStringLiteral("cannot open %1: it is a folder, not a database file").arg(path);
        return std::nullopt;
    }
    if (!info.isFile()) {
        *error = info.exists() ? QStringLiteral("cannot open %1: not a regular file").arg(path)
                               : QStringLiteral("cannot open %1: no such file").arg(path);
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // Reads up to 4096 bytes; a shorter file gives a shorter header.
    return f.read(4096);
}

} // namespace

int cmdDbInfo(const QStringList& args) {
    const auto o = parse(args, false);
    if (!o)
        return kUsage;
    const QString path = o->positional[0];
    QString error;
    const auto head = readHeader(path, &error);
    if (!head)
        return failWith(error);
    // The format and the password verdict come from the header alone, so they are reported even
    // when the full open fails.
    const jet::HeaderInfo h = jet::Database::probe(*head);
    const bool matches = jet::Database::passwordMatches(*head, o->password);
    // A password verdict is given only for Jet 4; other formats print unknown.
    const char* pw = h.format != jet::FileFormat::Jet4 ? "unknown"
                     : !h.hasPassword                  ? "none set"
                     : matches                         ? "matches"
                                                       : "does not match";
    QByteArray text;
    // The JSON object is left open here; either the table list or the error member closes it.
    if (o->json)
        text = "{\"file\":" + jsonString(path) + ",\"format\":\"" + formatLabel(h.format) +
               "\",\"password\":\"" + pw + '"';
    else
        text = "file: " + path.toUtf8() + "\nformat: " + formatLabel(h.format) +
               "\npassword: " + pw + '\n';
    std::optional<QString> failure;
    try {
        // The full open can throw, and the header lines already in text are still printed when it
        // does.
        const jet::Database db = jet::Database::open(path, o->password);
        const QStringList names = db.tableNames();
        if (o->json)
            text += ",\"tables\":[";
        else
            text += "tables: " + QByteArray::number(names.size()) + '\n';
        for (int i = 0; i < names.size(); ++i) {
            const jet::TableDef def = db.tableDef(names[i]);
            // Each table's definition and row count are read in turn; the tables done before a
            // throw stay in the output.
            const qint64 rows = db.rowCount(names[i]);
            if (o->json) {
                // A comma goes before every table object except the first.
                text += (i ? ",{" : "{") + QByteArray("\"name\":") + jsonString(def.name) +
                        ",\"rows\":" + QByteArray::number(rows) + ",\"columns\":[";
                for (size_t c = 0; c < def.columns.size(); ++c) {
                    const auto& col = def.columns[c];
                    text += (c ? ",{" : "{") + QByteArray("\"name\":") + jsonString(col.name) +
                            ",\"type\":\"" + jet::columnTypeName(col.type) +
                            "\",\"size\":" + QByteArray::number(col.size) +
                            ",\"nullable\":" + (col.nullable ? "true" : "false") +
                            ",\"autoNumber\":" + (col.autoNumber ? "true" : "false") + '}';
                }
                text += "]}";
            } else {
                text +=
                    "\ntable " + def.name.toUtf8() + " (" + QByteArray::number(rows) + " rows)\n";
                for (const auto& col : def.columns) {
                    text += "  " + col.name.toUtf8() + '\t' + jet::columnTypeName(col.type) + '\t' +
                            QByteArray::number(col.size);
                    // Nullable and non-auto-number columns add nothing; only the exceptions are
                    // tagged.
                    if (!col.nullable)
                        text += "\tnot null";
                    if (col.autoNumber)
                        text += "\tauto number";
                    text += '\n';
                }
            }
        }
        if (o->json)
            text += "]}\n";
    } catch (const std::exception& e) {
        // What was learnt before the fault is printed too, with the fault named.
        failure = vdy::messageOf(e);
        if (o->json)
            text += ",\"error\":" + jsonString(*failure) + "}\n";
    }
    try {
        // Output errors are reported on their own. The output is written before the failure
        // message, so both appear.
        out(text);
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
    // The exit status is failure whenever the database could not be read fully, even though what
    // was read got printed.
    return failure ? failWith(*failure) : 0;
}

int cmdDbDump(const QStringList& args) {
    const auto o = parse(args, true);
    if (!o)
        return kUsage;
    // Any format other than json (only csv passes parsing) prints CSV.
    const Printer pr{o->format == QLatin1String("json"), o->blobs};
    try {
        const jet::Database db = jet::Database::open(o->positional[0], o->password);
        const QString table = o->positional[1];
        const jet::TableDef def = db.tableDef(table);
        // Held until a megabyte is there: a table that fails to read early prints only
        // its message, never a header or "[" that looks like the start of a good dump.
        cli::Output output;
        QByteArray line;
        if (pr.json) {
            output.add("[\n");
        } else {
            // CSV begins with a header row of the column names, each passed through csvString.
            for (size_t c = 0; c < def.columns.size(); ++c)
                line += (c ? "," : "") + csvString(def.columns[c].name);
            output.add(line + '\n');
        }
        // Each column's JSON key, with its colon, is built once rather than for every row.
        std::vector<QByteArray> keys;
        for (const auto& col : def.columns)
            keys.push_back(jsonString(col.name) + ':');
        bool first = true;
        // The line buffer is reused for each row, and first decides whether a separating comma
        // goes before the object.
        db.forEachRow(table, [&](const jet::Row& row) {
            line.resize(0);
            if (pr.json)
                line += first ? "{" : ",\n{";
            for (size_t c = 0; c < row.size(); ++c) {
                if (c)
                    line += ',';
                if (pr.json)
                    line += keys[c];
                // Cells are matched to keys by position, so each row is taken to follow the
                // table's column order.
                line += pr.value(row[c]);
            }
            line += pr.json ? "}" : "\n";
            output.add(line);
            first = false;
            return true;
        });
        if (pr.json)
            output.add(first ? "]\n" : "\n]\n");
        // finish releases whatever output still holds.
        output.finish();
        return 0;
    } catch (const std::exception& e) {
        return failWith(vdy::messageOf(e));
    }
}
