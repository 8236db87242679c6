/*
 * Turns vdy-server's command line into ServerOptions and answers the questions that follow from
 * them. parseOptions walks the arguments once over a default ServerOptions and returns the first
 * refusal as a message, or the filled options. readPassword then picks the catalogue password from
 * the password file, the command line or the settings file, in that order. workerCount resolves
 * the default of 0 workers, and helpText gives the usage text, whose stated defaults match those
 * of Limits and ServerOptions.
 */
#include "server/options.h"

#include "base/error.h"
#include "platform/settings.h"

#include <QFile>
#include <thread>

namespace server {

namespace {

// A whole number in [low, high], or nothing.
std::optional<int> wholeIn(const QString& text, int low, int high) {
    // toInt fails on an empty, non-numeric or out-of-int text, and the bounds are inclusive:
    // "65535" passes for 0 to 65535, while "65536" and "8080x" give nothing.
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

// The offending value goes through shortForMessage before it is quoted, so a very long argument
// does not fill the message.
QString refused(const QString& name, const QString& what, const QString& value) {
    return QStringLiteral("%1 takes %2, not '%3'").arg(name, what, vdy::shortForMessage(value));
}

} // namespace

// Arguments are read left to right and the first problem ends parsing; a later repeat of an option
// overwrites the earlier value.
std::variant<ServerOptions, QString> parseOptions(const QStringList& args) {
    ServerOptions o;
    // The options that consume the next argument; any other argument that is not --help, -h or
    // --version is refused as unknown.
    const QStringList valued{"--db",
                             "--password-file",
                             "--password",
                             "--listen",
                             "--workers",
                             "--max-connections",
                             "--max-idle-connections",
                             "--draw-queue",
                             "--read-timeout",
                             "--request-timeout"};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // --help and --version only set flags, and parsing goes on, so a bad option after them is
        // still refused.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        if (a == QLatin1String("--version")) {
            o.version = true;
            continue;
        }
        if (!valued.contains(a))
            return QStringLiteral("unknown option '%1'").arg(vdy::shortForMessage(a));
        // The value is simply the next argument, even one that starts with "--": "--db --workers"
        // takes "--workers" as the file name.
        if (i + 1 >= args.size())
            return QStringLiteral("option '%1' needs a value").arg(a);
        // The pre-increment consumes the value, so the loop's own increment then moves past it.
        const QString& v = args[++i];
        if (a == QLatin1String("--db")) {
            o.db = v;
        } else if (a == QLatin1String("--password-file")) {
            o.passwordFile = v;
        } else if (a == QLatin1String("--password")) {
            o.password = v;
        } else if (a == QLatin1String("--listen")) {
            // The last colon splits host from port, so IPv6 hosts work: "[::1]:8080" gives host
            // "[::1]" and port 8080. A missing colon (-1) or one at the very start (":8080")
            // leaves no host and is refused; port 0 is accepted.
            const qsizetype colon = v.lastIndexOf(QLatin1Char(':'));
            const auto port = colon > 0 ? wholeIn(v.mid(colon + 1), 0, 65535) : std::nullopt;
            if (!port)
                return refused(a, QStringLiteral("HOST:PORT"), v);
            // Brackets are stripped only when both are present, so "[::1]" becomes "::1" while
            // "::1" itself is kept as it is.
            o.host = v.left(colon);
            if (o.host.startsWith(QLatin1Char('[')) && o.host.endsWith(QLatin1Char(']')))
                o.host = o.host.mid(1, o.host.size() - 2);
            o.port = *port;
        } else {
            // The bounds keep a typing slip from starving the machine or the clients.
            struct Bound {
                const char* name;
                int low, high;
                int* out;
                int scale;
            };
            // scale turns the seconds given for the two timeouts into the milliseconds Limits
            // keeps: "--read-timeout 7" stores 7000. Each high bound of 600 s stays far below int
            // overflow once scaled.
            const Bound bounds[] = {
                {"--workers", 1, 256, &o.workers, 1},
                {"--max-connections", 1, 100000, &o.limits.maxConnections, 1},
                {"--max-idle-connections", 1, 100000, &o.limits.maxIdleConnections, 1},
                {"--draw-queue", 0, 10000, &o.limits.drawQueue, 1},
                {"--read-timeout", 1, 600, &o.limits.readTimeoutMs, 1000},
                {"--request-timeout", 1, 600, &o.limits.requestTimeMs, 1000},
            };
            // Every name left after the branches above appears in this table, so exactly one entry
            // matches and writes its field.
            for (const Bound& b : bounds) {
                if (a != QLatin1String(b.name))
                    continue;
                const auto n = wholeIn(v, b.low, b.high);
                if (!n)
                    return refused(
                        a, QStringLiteral("a whole number from %1 to %2").arg(b.low).arg(b.high),
                        v);
                *b.out = *n * b.scale;
            }
        }
    }
    // --help or --version alone needs no --db; otherwise a missing catalogue is the only option
    // refused after parsing.
    if (!o.help && !o.version && o.db.isEmpty())
        return QStringLiteral("missing --db FILE");
    return o;
}

// The file wins over --password, which wins over the settings file; a source lower in that order
// is consulted only when the ones above it are absent.
QString readPassword(const ServerOptions& o, const QString& programDir) {
    if (o.passwordFile) {
        QFile f(*o.passwordFile);
        if (!f.open(QIODevice::ReadOnly))
            throw vdy::Error(
                QStringLiteral("cannot read the password file: %1").arg(f.errorString()));
        // A password is short; a huge file is a mistake, not a password.
        const QByteArray bytes = f.read(4096);
        // Only the first line is the password; a file with no newline is taken whole, within the
        // bytes read.
        const qsizetype end = bytes.indexOf('\n');
        QByteArray line = end >= 0 ? bytes.left(end) : bytes;
        // A trailing CR is dropped so a file saved with Windows line ends gives the same password.
        if (line.endsWith('\r'))
            line.chop(1);
        // An empty file yields an empty password rather than an error.
        return QString::fromUtf8(line);
    }
    // --password is read only when no --password-file was given.
    if (o.password)
        return *o.password;
    const auto pw =
        platform::systemSetting(QStringLiteral("Database"), QStringLiteral("Password"), programDir);
    if (!pw)
        throw vdy::Error(platform::missingSettingMessage(QStringLiteral("Database"),
                                                         QStringLiteral("Password"), programDir));
    return *pw;
}

// A positive count can come only from --workers, which parsing limits to 1..256.
int workerCount(const ServerOptions& o) {
    if (o.workers > 0)
        return o.workers;
    // The workers only calculate (connections have threads of their own, and drawing a
    // worker of its own), so more than the processors would only hold more copies of the
    // catalogue; two, so that one long calculation does not hold up the others.
    return std::max(2, int(std::thread::hardware_concurrency()));
}

// The defaults printed here (8080, 256, 1024, 16, 5 s, 10 s) repeat those of ServerOptions and
// Limits and must be kept in step with them by hand.
QString helpText() {
    return QStringLiteral(
        "Usage: vdy-server --db FILE [OPTIONS]\n"
        "\n"
        "The fan selection service: the catalogue and the selection library behind an\n"
        "HTTP/JSON interface (GET /v1/series, /v1/select, /v1/explain, /v1/fans, the fans'\n"
        "charts, /v1/analogs, /healthz, /readyz, /metrics, /v1/openapi.json). The catalogue\n"
        "is opened read-only.\n"
        "\n"
        "Options:\n"
        "  --db FILE               the catalogue (an Access file)\n"
        "  --password-file FILE    its password, the file's first line; by default the one\n"
        "                          of vdy.ini beside the program\n"
        "  --password P            the same on the command line (visible to other users)\n"
        "  --listen HOST:PORT      where to listen (default: 127.0.0.1:8080; port 0: any\n"
        "                          free port, printed at start)\n"
        "  --workers N             selections calculated at once, each worker with its own\n"
        "                          copy of the catalogue (default: one per processor, at\n"
        "                          least 2); charts, datasheets and analogs are drawn by one\n"
        "                          more worker of their own, at a lower priority\n"
        "  --max-connections N     requests answered at once, waiting for a worker included\n"
        "                          (default: 256); more are answered 503 at once\n"
        "  --max-idle-connections N  connections open without a request being answered:\n"
        "                          idle between requests or still sending their request\n"
        "                          (default: 1024); beyond, the oldest of them is closed\n"
        "  --draw-queue N          charts, datasheets and analogs waiting to be drawn\n"
        "                          (default: 16); more are answered 503 at once\n"
        "  --read-timeout S        seconds for a request head, from its first byte to its\n"
        "                          end, and for a new connection's first byte (default: 5)\n"
        "  --request-timeout S     seconds a request may take, waiting for a worker and\n"
        "                          the selection library included (default: 10)\n"
        "  --version               the version\n"
        "  --help                  this text\n"
        "\n"
        "SIGTERM or SIGINT stops taking connections and lets the requests in flight finish.\n"
        "One JSON line per request goes to standard error.\n");
}

} // namespace server
