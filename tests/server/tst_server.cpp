// vdy-server as a child process on a free loopback port: every endpoint against vdy-cli's
// answer for the same input, the refusals and limits, secrets kept out of answers and the log,
// parallel clients on an unchanged catalogue, the API document against the answers, the stop.
#include "server/connections.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString kServer = QStringLiteral(VDY_BIN_DIR "/vdy-server");
const QString kCli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
const QString kHost = QStringLiteral(VDY_BIN_DIR "/vdy-zrvhost");
const QString kDemo = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");

struct Reply {
    int status = 0;
    QByteArray head; // the status line and headers
    QByteArray body;
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    // The value of a header, empty when absent.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// A connection of our own, so that malformed and partial requests can be sent as they are.
class Socket {
public:
    explicit Socket(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{20, 0}; // a test that hangs fails instead
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Socket() { ::close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return m_connected; }
    // No more bytes from us: the server reads to the end instead of waiting for its time-out.
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }
    bool send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // Nothing has come from the server yet and it has not closed the connection.
    bool quietAndOpen() const {
        char byte = 0;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // Closes without the orderly end: the server's next write to it fails.
    void reset() {
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(m_fd);
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    }
    // One answer, on a connection that stays open: its head and as many bytes as its
    // Content-Length says.
    QByteArray readAnswer() {
        QByteArray out;
        char buf[4096];
        for (;;) {
            const qsizetype end = out.indexOf("\r\n\r\n");
            if (end >= 0) {
                const auto length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"),
                                                       QRegularExpression::CaseInsensitiveOption)
                                        .match(QString::fromLatin1(out.left(end)));
                if (out.size() >=
                    end + 4 + (length.hasMatch() ? length.captured(1).toLongLong() : 0))
                    return out;
            }
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.append(buf, n);
        }
    }
    // Everything until the server closes the connection.
    QByteArray readAll() {
        QByteArray out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.append(buf, n);
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

Reply parse(const QByteArray& raw) {
    Reply r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    r.head = end >= 0 ? raw.left(end) : raw;
    r.body = end >= 0 ? raw.mid(end + 4) : QByteArray();
    const QList<QByteArray> first = r.head.left(r.head.indexOf("\r\n")).split(' ');
    r.status = first.size() >= 2 ? first[1].toInt() : 0;
    return r;
}

// The answers one after the other in `raw`, each as long as its Content-Length says.
QList<Reply> parseAll(QByteArray raw) {
    QList<Reply> out;
    for (;;) {
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            return out;
        Reply r = parse(raw.left(end + 4));
        const qsizetype length = r.header("Content-Length").toLongLong();
        r.body = raw.mid(end + 4, length);
        raw.remove(0, end + 4 + length);
        out << r;
    }
}

// Every answer the tests read, with the request line that asked for it: the API document is
// checked against all of them at the end.
struct Seen {
    QByteArray requestLine;
    Reply reply;
};
std::mutex g_seenMutex;
std::vector<Seen> g_seen;

void see(const QByteArray& request, const Reply& r) {
    const std::lock_guard lock(g_seenMutex);
    g_seen.push_back({request.left(request.indexOf('\n')).trimmed(), r});
}

Reply raw(int port, const QByteArray& request) {
    Socket s(port);
    if (!s.connected() || !s.send(request))
        return {};
    Reply r = parse(s.readAll());
    see(request, r);
    return r;
}

Reply get(int port, const QByteArray& target, const QByteArray& method = "GET") {
    return raw(port, method + ' ' + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
}

QString demoPassword() {
    return QSettings(QStringLiteral(VDY_BIN_DIR "/vdy.ini"), QSettings::IniFormat)
        .value(QStringLiteral("Database/Password"))
        .toString();
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

struct CliRun {
    int status = -1;
    QByteArray out, err;
};

CliRun runCli(const QStringList& args) {
    QProcess p;
    p.start(kCli, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// The server as a child; stopped with SIGTERM when the object goes.
class Server {
public:
    // Another copy of the program (beside another selection library).
    void setProgram(const QString& program) { m_program = program; }
    bool start(const QStringList& extra = {}) {
        m_p.setProgram(m_program);
        // To a file: a pipe nobody reads while the test waits would fill and stop the server.
        m_p.setStandardErrorFile(m_logDir.filePath(QStringLiteral("log")));
        m_p.setArguments(QStringList{"--db", kDemo, "--listen", "127.0.0.1:0"} + extra);
        m_p.start();
        if (!m_p.waitForStarted())
            return false;
        while (m_port == 0 && m_p.state() == QProcess::Running) {
            m_p.waitForReadyRead(200);
            m_out += m_p.readAllStandardOutput();
            const auto match = QRegularExpression(QStringLiteral("listening on [0-9.]+:(\\d+)"))
                                   .match(QString::fromUtf8(m_out));
            if (match.hasMatch())
                m_port = match.captured(1).toInt();
        }
        return m_port != 0;
    }
    ~Server() { stop(); }
    // SIGTERM; the exit status, or -1 when it did not end.
    int stop() {
        if (m_p.state() == QProcess::NotRunning)
            return m_p.exitCode();
        ::kill(pid_t(m_p.processId()), SIGTERM);
        if (!m_p.waitForFinished(60000)) {
            m_p.kill();
            m_p.waitForFinished();
            return -1;
        }
        return m_p.exitStatus() == QProcess::NormalExit ? m_p.exitCode() : -1;
    }
    int port() const { return m_port; }
    QByteArray log() const {
        QFile f(m_logDir.filePath(QStringLiteral("log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QProcess& process() { return m_p; }

private:
    QProcess m_p;
    QString m_program = kServer;
    QTemporaryDir m_logDir;
    QByteArray m_out;
    int m_port = 0;
};

} // namespace

class TestServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void selectAsCli_data();
    void selectAsCli();
    void explainAsCli_data();
    void explainAsCli();
    void fansAsCatalogue();
    void analogsAsCli_data();
    void analogsAsCli();
    void chartAsCli_data();
    void chartAsCli();
    void datasheetAsCli_data();
    void datasheetAsCli();
    void refusals_data();
    void refusals();
    void secretsNeverShown();
    void parallelClients();
    void documentCoversAnswers();
    void metricsCount();
    void headFraming_data();
    void headFraming();
    void ranges_data();
    void ranges();
    void rangesKeepMemory();
    void contentLength_data();
    void contentLength();
    void pipelined();
    void clientsThatLeave();
    void secondServerOnSameAddress();
    void excessRequests();
    void slowAndIdleClients();
    void malformedRequests();
    void libraryHangs();
    void libraryCrashes();
    void readyTellsOfHosts();
    void stopsOnSigterm();
    void unitVerifies();
    void documentCoversEveryAnswer();
    void cleanupTestCase();

private:
    Server m_server;
    int m_port = 0;
};

void TestServer::initTestCase() {
    if (!QFileInfo(kServer).isExecutable() || !QFileInfo(kCli).isExecutable() ||
        !QFileInfo::exists(kDemo))
        QSKIP("vdy-server, vdy-cli or the demo catalogue is not built (" VDY_BIN_DIR ")");
    QVERIFY(m_server.start());
    m_port = m_server.port();
}

void TestServer::cleanupTestCase() {
    QCOMPARE(m_server.stop(), 0);
}

namespace {

void dutyPointRows() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("met") << QStringList{"--series", "0", "--flow", "25000", "--pressure", "1700"};
    QTest::newRow("deviation, efficiency")
        << QStringList{"--series", "0",           "--flow", "25000",       "--pressure",
                       "1700",     "--criterion", "1",      "--deviation", "10"};
    QTest::newRow("ГЕНО, noise") << QStringList{"--series",   "1",   "--flow",      "8000",
                                                "--pressure", "600", "--criterion", "2"};
    QTest::newRow("ТН, comma") << QStringList{"--series", "2",          "--flow",
                                              "12000,5",  "--pressure", "800"};
    QTest::newRow("nothing found")
        << QStringList{"--series", "1", "--flow", "999999", "--pressure", "999999"};
}

// --flow 25000 → flow=25000, for the same input to both.
QByteArray query(const QStringList& args) {
    QUrlQuery q;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2)
        q.addQueryItem(args[i].mid(2), args[i + 1]);
    return q.toString(QUrl::FullyEncoded).toUtf8();
}

} // namespace

void TestServer::selectAsCli_data() {
    dutyPointRows();
}

// The same bytes as vdy-cli select --format json.
void TestServer::selectAsCli() {
    QFETCH(QStringList, args);
    const CliRun cli = runCli(QStringList{"select", "--db", kDemo, "--format", "json"} + args);
    QVERIFY2(cli.status == 0, cli.err.constData());
    const Reply r = get(m_port, "/v1/select?" + query(args));
    QCOMPARE(r.status, 200);
    QVERIFY(r.head.contains("Content-Type: application/json"));
    QCOMPARE(r.body, cli.out);
}

void TestServer::explainAsCli_data() {
    dutyPointRows();
    QTest::newRow("near misses") << QStringList{"--series",   "0",    "--flow", "90000",
                                                "--pressure", "2500", "--near", "1"};
}

void TestServer::explainAsCli() {
    QFETCH(QStringList, args);
    QStringList cliArgs = args;
    if (const qsizetype near = cliArgs.indexOf(QStringLiteral("--near")); near >= 0)
        cliArgs.removeAt(near + 1); // a flag there, 1 here
    const CliRun cli = runCli(QStringList{"explain", "--db", kDemo, "--format", "json"} + cliArgs);
    QVERIFY2(cli.status == 0, cli.err.constData());
    const Reply r = get(m_port, "/v1/explain?" + query(args));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, cli.out);
}

// Every column but the pictures, with the values vdy-cli db-dump reads from the file.
void TestServer::fansAsCatalogue() {
    const QJsonArray series = QJsonDocument::fromJson(get(m_port, "/v1/series").body).array();
    QCOMPARE(series.size(), 3);
    for (const auto& s : series) {
        const QString table = s[QStringLiteral("table")].toString();
        const int index = s[QStringLiteral("index")].toInt();
        const CliRun dump =
            runCli({"db-dump", kDemo, table, "--format", "json", "--password", demoPassword()});
        QVERIFY2(dump.status == 0, dump.err.constData());
        const QJsonArray fileRows = QJsonDocument::fromJson(dump.out).array();
        const QJsonArray fans =
            QJsonDocument::fromJson(
                get(m_port, "/v1/fans?series=" + QByteArray::number(index)).body)
                .array();
        QCOMPARE(s[QStringLiteral("fans")].toInt(), fileRows.size());
        QCOMPARE(fans.size(), fileRows.size());
        int previous = 0;
        for (const auto& fan : fans) {
            const int number = fan[QStringLiteral("№")].toInt();
            QVERIFY2(number > previous, "in the order of №");
            previous = number;
        }
        for (const auto& row : fileRows) {
            const int number = row[QStringLiteral("№")].toInt();
            const Reply one =
                get(m_port, QStringLiteral("/v1/fans/%1/%2").arg(index).arg(number).toUtf8());
            QCOMPARE(one.status, 200);
            const QJsonObject fan = one.object();
            const QJsonObject file = row.toObject();
            for (auto it = file.begin(); it != file.end(); ++it) {
                if (it->isObject()) {
                    QVERIFY2(!fan.contains(it.key()), qPrintable(it.key() + ": a picture"));
                    continue;
                }
                QVERIFY2(
                    fan.value(it.key()) == it.value(),
                    qPrintable(QStringLiteral("%1 № %2 %3").arg(table).arg(number).arg(it.key())));
            }
        }
    }
}

void TestServer::analogsAsCli_data() {
    QTest::addColumn<QString>("name"); // empty: every firm
    QTest::newRow("every firm") << QString();
    QTest::newRow("one fan") << QStringLiteral("КРОВ-4-2,2/2900");
}

// The same JSON as vdy-cli analogs, twice in a row: the cascade's catalogue table starts
// afresh for every request.
void TestServer::analogsAsCli() {
    QFETCH(QString, name);
    QStringList args{"analogs", "--db", kDemo, "--format", "json"};
    QByteArray target = "/v1/analogs";
    if (!name.isEmpty()) {
        args << "--name" << name;
        target += "?name=" + QUrl::toPercentEncoding(name);
    }
    const CliRun cli = runCli(args);
    QVERIFY2(cli.status == 0, cli.err.constData());
    QVERIFY(cli.out.contains("\"analogs\""));
    for (int i = 0; i < 2; ++i) {
        const Reply r = get(m_port, target);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, cli.out);
    }
}

void TestServer::chartAsCli_data() {
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("pressure");
    QTest::newRow("ГЕЛА aero") << "0"
                               << "12"
                               << "aero"
                               << "25000"
                               << "1700";
    QTest::newRow("ГЕЛА power") << "0"
                                << "12"
                                << "power"
                                << "25000"
                                << "1700";
    QTest::newRow("ТН aero, fractions") << "2"
                                        << "5"
                                        << "aero"
                                        << "6000,4"
                                        << "450.6";
    QTest::newRow("ГЕНО power") << "1"
                                << "30"
                                << "power"
                                << "12000"
                                << "900";
}

// The same PNG file as vdy-cli chart, drawn from a fresh state whatever came before.
void TestServer::chartAsCli() {
    QFETCH(QString, series);
    QFETCH(QString, number);
    QFETCH(QString, kind);
    QFETCH(QString, flow);
    QFETCH(QString, pressure);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("chart.png"));
    const CliRun cli = runCli({"chart", "--db", kDemo, "--series", series, "--number", number,
                               "--flow", flow, "--pressure", pressure, "--kind", kind, "-o", out});
    QVERIFY2(cli.status == 0, cli.err.constData());
    QFile expected(out);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    const Reply r =
        get(m_port, QStringLiteral("/v1/fans/%1/%2/chart.png?kind=%3&flow=%4&pressure=%5")
                        .arg(series, number, kind, flow, pressure)
                        .toUtf8());
    QCOMPARE(r.status, 200);
    QVERIFY(r.head.contains("Content-Type: image/png"));
    QVERIFY(r.body == expected.readAll());
}

namespace {

// What poppler reads from a PDF: its page count, and its text.
struct PdfText {
    int pages = 0;
    QByteArray text;
};

PdfText readPdf(const QString& file) {
    PdfText r;
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {file});
    info.waitForFinished(60000);
    const auto pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    r.pages = pages.hasMatch() ? pages.captured(1).toInt() : 0;
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    text.waitForFinished(60000);
    r.text = text.readAllStandardOutput();
    return r;
}

} // namespace

void TestServer::datasheetAsCli_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("first pass") << QStringList{"--series", "0",          "--flow",
                                               "25000",    "--pressure", "1700"};
    QTest::newRow("deviation pass, fractions") << QStringList{
        "--series", "0", "--flow", "25000,4", "--pressure", "1700.2", "--deviation", "20"};
}

// The sheet vdy-cli datasheet writes for the first fan selected at the duty point: the same
// page count and text, and nowhere the catalogue's folder.
void TestServer::datasheetAsCli() {
    QFETCH(QStringList, args);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        QSKIP("pdftotext and pdfinfo (poppler-utils) are not installed");
    const bool deviationPass = args.contains(QStringLiteral("--deviation"));
    const CliRun selected = runCli(QStringList{"select", "--db", kDemo, "--format", "json"} + args);
    QVERIFY2(selected.status == 0, selected.err.constData());
    QString number;
    for (const auto& row : QJsonDocument::fromJson(selected.out).array())
        if (number.isEmpty() && (row[QStringLiteral("Reserv")].toInt() == 1) == deviationPass)
            number = QString::number(row[QStringLiteral("№")].toInt());
    QVERIFY2(!number.isEmpty(), selected.out.constData());

    QTemporaryDir dir;
    const QString expected = dir.filePath(QStringLiteral("cli.pdf"));
    QStringList cliArgs{"datasheet", "--db", kDemo, "--number", number, "-o", expected};
    cliArgs += args;
    if (deviationPass)
        cliArgs << QStringLiteral("--deviation-row");
    const CliRun cli = runCli(cliArgs);
    QVERIFY2(cli.status == 0, cli.err.constData());

    QStringList serverArgs = args;
    const qsizetype series = serverArgs.indexOf(QStringLiteral("--series"));
    const QString seriesIndex = serverArgs[series + 1];
    serverArgs.remove(series, 2);
    const Reply r = get(m_port, "/v1/fans/" + seriesIndex.toUtf8() + '/' + number.toUtf8() +
                                    "/datasheet.pdf?" + query(serverArgs));
    QVERIFY2(r.status == 200, r.body.constData());
    QVERIFY(r.head.contains("Content-Type: application/pdf"));
    const QString served = dir.filePath(QStringLiteral("served.pdf"));
    QFile f(served);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(r.body) == r.body.size());
    f.close();

    const PdfText want = readPdf(expected), got = readPdf(served);
    QCOMPARE(got.pages, 1);
    QCOMPARE(got.pages, want.pages);
    QVERIFY(got.text.contains(QFileInfo(kDemo).fileName().toUtf8()));
    QCOMPARE(got.text, want.text);
    const QByteArray folder = QFileInfo(kDemo).absolutePath().toUtf8();
    QVERIFY(!got.text.contains(folder));
    QVERIFY(!r.body.contains(folder));
}

void TestServer::refusals_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const auto line = [](const QByteArray& target, const QByteArray& method = "GET") {
        return method + ' ' + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    };
    const QByteArray duty = "/v1/select?series=0&criterion=0&";
    QTest::newRow("flow 0") << line(duty + "flow=0,0&pressure=1700") << 400 << "bad_duty_point"
                            << "Расход воздуха, м3/ч: число должно быть больше нуля";
    QTest::newRow("pressure 0") << line(duty + "flow=25000&pressure=0") << 400 << "bad_duty_point"
                                << "Давление, Па (при 20°С): число должно быть больше нуля";
    QTest::newRow("flow negative")
        << line(duty + "flow=-5&pressure=1700") << 400 << "bad_duty_point"
        << "Расход воздуха, м3/ч";
    QTest::newRow("flow NaN") << line(duty + "flow=nan&pressure=1700") << 400 << "bad_duty_point"
                              << "не является числом";
    QTest::newRow("flow 10^12") << line(duty + "flow=1000000000000&pressure=1700") << 400
                                << "bad_duty_point"
                                << "Расход воздуха, м3/ч: не больше 1000000";
    QTest::newRow("pressure with letters")
        << line(duty + "flow=25000&pressure=17o0") << 400 << "bad_duty_point"
        << "Давление, Па (при 20°С): '17o0' не является числом";
    QTest::newRow("pressure empty")
        << line(duty + "flow=25000&pressure=") << 400 << "bad_duty_point"
        << "Давление, Па (при 20°С)";
    QTest::newRow("unknown series")
        << line("/v1/select?series=7&flow=1&pressure=1") << 400 << "bad_parameter"
        << "series takes one of 0 ГЕЛА";
    QTest::newRow("series with letters") << line("/v1/fans?series=0x") << 400 << "bad_parameter"
                                         << "not '0x'";
    QTest::newRow("criterion 3") << line("/v1/select?series=0&flow=1&pressure=1&criterion=3") << 400
                                 << "bad_parameter"
                                 << "criterion takes";
    QTest::newRow("deviation 31") << line("/v1/explain?series=0&flow=1&pressure=1&deviation=31")
                                  << 400 << "bad_parameter"
                                  << "deviation takes";
    QTest::newRow("missing pressure")
        << line("/v1/select?series=0&flow=1") << 400 << "missing_parameter"
        << "'pressure' is required";
    QTest::newRow("parameter twice")
        << line("/v1/select?series=0&series=1&flow=1&pressure=1") << 400 << "bad_parameter"
        << "given twice";
    QTest::newRow("unknown parameter")
        << line("/v1/series?db=/etc/passwd") << 400 << "bad_parameter"
        << "unknown parameter 'db'; this endpoint takes none";
    QTest::newRow("unknown parameter, the ones taken")
        << line("/v1/fans?series=0&x=1") << 400 << "bad_parameter"
        << "unknown parameter 'x'; this endpoint takes series";
    // Sheets and charts take the duty point in whole m³/h: 0.4 is 0 there.
    QTest::newRow("sheet flow rounds to 0")
        << line("/v1/fans/0/24/datasheet.pdf?flow=0,4&pressure=100&deviation=10") << 400
        << "bad_duty_point"
        << "Расход воздуха, м3/ч: число, округлённое до целого, должно быть больше нуля";
    QTest::newRow("chart flow rounds to 0")
        << line("/v1/fans/0/24/chart.png?kind=aero&flow=0.49&pressure=100") << 400
        << "bad_duty_point"
        << "округлённое до целого";
    QTest::newRow("fan number 0") << line("/v1/fans/0/0") << 400 << "bad_parameter"
                                  << "a fan's number";
    QTest::newRow("chart of no fan")
        << line("/v1/fans/0/999/chart.png?kind=aero&flow=1&pressure=1") << 404 << "not_found"
        << "no fan № 999 in series 0";
    QTest::newRow("chart kind") << line("/v1/fans/0/1/chart.png?kind=analog&flow=1&pressure=1")
                                << 400 << "bad_parameter"
                                << "kind takes aero or power";
    QTest::newRow("chart flow") << line("/v1/fans/0/1/chart.png?kind=aero&flow=2000000&pressure=1")
                                << 400 << "bad_duty_point"
                                << "не больше 1000000";
    QTest::newRow("analog not found")
        << line("/v1/analogs?name=" + QUrl::toPercentEncoding(QStringLiteral("Нет такого"))) << 404
        << "not_found"
        << "Нет вентилятора другого производителя \"Нет такого\"";
    QTest::newRow("fan not found") << line("/v1/fans/2/99999") << 404 << "not_found"
                                   << "no fan № 99999 in series 2";
    QTest::newRow("path with a dot-dot") << line("/v1/fans/../../etc/passwd") << 404 << "not_found"
                                         << "no such endpoint";
    QTest::newRow("unknown endpoint") << line("/v2/select") << 404 << "not_found"
                                      << "no such endpoint";
    QTest::newRow("POST") << line("/v1/select", "POST") << 405 << "method_not_allowed"
                          << "GET only";
    QTest::newRow("DELETE") << line("/v1/fans/0/1", "DELETE") << 405 << "method_not_allowed"
                            << "GET only";
    QTest::newRow("query too long")
        << line("/v1/select?series=0&flow=" + QByteArray(3000, '1')) << 414 << "uri_too_long"
        << "longer than 2048";
    QTest::newRow("request line too long")
        << line("/v1/series?" + QByteArray(20000, 'a')) << 414 << "uri_too_long"
        << "too long";
    QTest::newRow("body") << QByteArray("POST /v1/series HTTP/1.1\r\nHost: t\r\nConnection: "
                                        "close\r\nContent-Length: 5\r\n\r\nhello")
                          << 413 << "too_large"
                          << "no endpoint takes a body";
    QTest::newRow("body too large")
        << QByteArray("POST /v1/series HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                      "Content-Length: 100000\r\n\r\n") +
               QByteArray(100000, 'x')
        << 413 << "too_large"
        << "no endpoint takes a body";
    QTest::newRow("header line too long")
        << QByteArray("GET /v1/series HTTP/1.1\r\nHost: t\r\nX-Big: ") + QByteArray(20000, 'h') +
               "\r\nConnection: close\r\n\r\n"
        << 400 << "bad_request"
        << "cannot be read";
    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << 400 << "bad_request"
                              << "cannot be read";
    QByteArray manyHeaders = "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("too many headers") << manyHeaders + "\r\n"
                                      << 431 << "too_many_headers"
                                      << "more than 64 header lines";
    QTest::newRow("datasheet of a fan not selected")
        << line("/v1/fans/0/1/datasheet.pdf?flow=25000&pressure=1700&deviation=10") << 404
        << "not_found"
        << "not selected by the deviation pass";
    QTest::newRow("datasheet without pressure")
        << line("/v1/fans/0/1/datasheet.pdf?flow=25000") << 400 << "missing_parameter"
        << "'pressure' is required";
}

// Each refused with its status, a stable code and a message that says why; the next request
// is answered as ever.
void TestServer::refusals() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const Reply r = raw(m_port, request);
    QVERIFY2(r.status == status, r.head.constData());
    const QJsonObject o = r.object();
    QCOMPARE(o.value(QStringLiteral("code")).toString(), code);
    QVERIFY2(o.value(QStringLiteral("error")).toString().contains(message), r.body.constData());
    QCOMPARE(get(m_port, "/healthz").status, 200);
}

// The password and the catalogue's folder appear in no answer and no log line, with the
// password given in a file and a catalogue that cannot be opened.
void TestServer::secretsNeverShown() {
    QTemporaryDir dir;
    const QString password = demoPassword();
    QFile pw(dir.filePath(QStringLiteral("password")));
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write(password.toUtf8() + '\n');
    pw.close();
    const QString copy = dir.filePath(QStringLiteral("catalogue.mdb"));
    QVERIFY(QFile::copy(kDemo, copy));
    const QStringList secrets{password, dir.path(), QStringLiteral(VDY_BIN_DIR)};

    Server s;
    QStringList args{"--password-file", pw.fileName()};
    QVERIFY(s.start(args + QStringList{"--db", copy}));
    QByteArray answers;
    for (const QByteArray& target :
         {QByteArray("/readyz"), QByteArray("/v1/series"), QByteArray("/metrics"),
          QByteArray("/v1/select?series=0&flow=25000&pressure=1700"),
          QByteArray("/v1/explain?series=0&flow=99999&pressure=9999"), QByteArray("/v1/fans/0/1"),
          QByteArray("/nope")})
        answers += get(s.port(), target).body;
    QCOMPARE(s.stop(), 0);
    // A catalogue that goes away after the start: every worker opened its copy at the start,
    // so the service answers as before.
    Server gone;
    QVERIFY(gone.start(args + QStringList{"--db", copy, "--workers", "2"}));
    QVERIFY(QFile::remove(copy));
    for (const QByteArray& target : {QByteArray("/readyz"), QByteArray("/v1/series"),
                                     QByteArray("/v1/select?series=0&flow=25000&pressure=1700")}) {
        const Reply r = get(gone.port(), target);
        QCOMPARE(r.status, 200);
        answers += r.body;
    }
    QCOMPARE(gone.stop(), 0);
    QVERIFY(QFile::copy(kDemo, copy));
    QByteArray log = s.log() + gone.log();
    QVERIFY(log.count('\n') >= 8);
    // A wrong password ends the start with the catalogue's words and nothing of the secret.
    pw.open(QIODevice::WriteOnly);
    pw.write("not-" + password.toUtf8() + '\n');
    pw.close();
    Server wrong;
    QVERIFY(!wrong.start(args + QStringList{"--db", copy}));
    QCOMPARE(wrong.stop(), 1);
    const QByteArray failure = wrong.log();
    QVERIFY2(failure.contains("vdy-server: wrong database password"), failure.constData());
    log += failure;
    for (const QString& secret : secrets) {
        QVERIFY2(!answers.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret));
    }
}

// 16 clients at once, each answer byte-equal to vdy-cli's for its duty point or chart; the
// catalogue's file unchanged.
void TestServer::parallelClients() {
    const QByteArray before = fileHash(kDemo);
    struct Case {
        QByteArray query, expected;
    };
    std::vector<Case> cases;
    for (const QStringList& args :
         {QStringList{"--series", "0", "--flow", "25000", "--pressure", "1700"},
          QStringList{"--series", "1", "--flow", "8000", "--pressure", "600", "--criterion", "2"},
          QStringList{"--series", "2", "--flow", "12000", "--pressure", "800", "--deviation", "20"},
          QStringList{"--series", "0", "--flow", "5000", "--pressure", "400", "--criterion",
                      "1"}}) {
        const CliRun cli = runCli(QStringList{"select", "--db", kDemo, "--format", "json"} + args);
        QVERIFY(cli.status == 0);
        cases.push_back({"/v1/select?" + query(args), cli.out});
    }
    // Charts among them: drawn one at a time from a fresh state, whatever runs beside.
    QTemporaryDir dir;
    for (const char* kind : {"aero", "power"}) {
        const QString out = dir.filePath(QLatin1String(kind) + QStringLiteral(".png"));
        const CliRun cli =
            runCli({"chart", "--db", kDemo, "--series", "1", "--number", "20", "--flow", "9000",
                    "--pressure", "700", "--kind", kind, "-o", out});
        QVERIFY(cli.status == 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        cases.push_back({"/v1/fans/1/20/chart.png?flow=9000&pressure=700&kind=" + QByteArray(kind),
                         f.readAll()});
    }
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> clients;
    clients.reserve(16);
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                const Case& k = cases[size_t(c + i) % cases.size()];
                const Reply r = get(m_port, k.query);
                if (r.status != 200 || r.body != k.expected)
                    ++wrong;
                ++done;
            }
        });
    for (std::thread& t : clients)
        t.join();
    QCOMPARE(done.load(), 320);
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(fileHash(kDemo), before);
}

// Every path the server answers is in the document, with the fields it declares required.
void TestServer::documentCoversAnswers() {
    const Reply doc = get(m_port, "/v1/openapi.json");
    QCOMPARE(doc.status, 200);
    const QJsonObject api = doc.object();
    QVERIFY(api.value(QStringLiteral("openapi")).toString().startsWith(QStringLiteral("3.")));
    const QJsonObject paths = api.value(QStringLiteral("paths")).toObject();
    const QJsonObject schemas =
        api[QStringLiteral("components")][QStringLiteral("schemas")].toObject();
    const auto required = [&](const char* schema) {
        QStringList r;
        for (const auto& v : schemas[QLatin1String(schema)][QStringLiteral("required")].toArray())
            r << v.toString();
        return r;
    };
    struct Check {
        QByteArray target;
        QString path;
        const char* schema; // of the object, or of each element of an array
    };
    const Check checks[] = {
        {"/healthz", "/healthz", "Status"},
        {"/readyz", "/readyz", "Status"},
        {"/metrics", "/metrics", nullptr},
        {"/v1/openapi.json", "/v1/openapi.json", nullptr},
        {"/v1/series", "/v1/series", "Series"},
        {"/v1/select?series=0&flow=25000&pressure=1700", "/v1/select", "ResultRow"},
        {"/v1/explain?series=0&flow=25000&pressure=1700", "/v1/explain", "Explanation"},
        {"/v1/fans?series=2", "/v1/fans", "Fan"},
        {"/v1/fans/1/3", "/v1/fans/{series}/{number}", "Fan"},
        {"/v1/select?series=0&flow=x&pressure=1", "/v1/select", "Error"},
        {"/v1/fans/1/999", "/v1/fans/{series}/{number}", "Error"},
        {"/v1/analogs", "/v1/analogs", "Analogs"},
        {"/v1/fans/1/3/chart.png?kind=aero&flow=5000&pressure=500",
         "/v1/fans/{series}/{number}/chart.png", nullptr},
        {"/v1/fans/0/1/datasheet.pdf?flow=25000&pressure=1700&deviation=10",
         "/v1/fans/{series}/{number}/datasheet.pdf", "Error"},
    };
    for (const Check& c : checks) {
        QVERIFY2(paths.contains(c.path), qPrintable(c.path));
        const Reply r = get(m_port, c.target);
        const QJsonObject op = paths[c.path][QStringLiteral("get")].toObject();
        QVERIFY2(op[QStringLiteral("responses")].toObject().contains(QString::number(r.status)),
                 qPrintable(c.path + QString::number(r.status)));
        if (!c.schema)
            continue;
        const QJsonDocument body = QJsonDocument::fromJson(r.body);
        const QJsonArray objects = body.isArray() ? body.array() : QJsonArray{body.object()};
        QVERIFY2(!objects.isEmpty(), c.target.constData());
        for (const auto& o : objects)
            for (const QString& field : required(c.schema))
                QVERIFY2(o.toObject().contains(field), qPrintable(c.path + ": " + field));
    }
    // The codes answered are the ones the document lists.
    const QJsonArray codes = schemas[QStringLiteral("Error")][QStringLiteral("properties")]
                                    [QStringLiteral("code")][QStringLiteral("enum")]
                                        .toArray();
    for (const char* code :
         {"bad_parameter", "missing_parameter", "bad_duty_point", "not_found", "method_not_allowed",
          "too_large", "uri_too_long", "bad_request", "busy", "unavailable"})
        QVERIFY2(codes.contains(QLatin1String(code)), code);
}

void TestServer::metricsCount() {
    const Reply before = get(m_port, "/metrics");
    QCOMPARE(before.status, 200);
    QVERIFY(before.head.contains("text/plain"));
    const auto count = [](const QByteArray& text, const QByteArray& series) {
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith(series + ' '))
                return line.mid(series.size() + 1).toLongLong();
        return 0LL;
    };
    const QByteArray selects = "vdy_http_requests_total{endpoint=\"/v1/select\",status=\"200\"}";
    const QByteArray refused = "vdy_http_requests_total{endpoint=\"/v1/select\",status=\"400\"}";
    const QByteArray calls = "vdy_library_calls_total";
    for (int i = 0; i < 3; ++i)
        QCOMPARE(get(m_port, "/v1/select?series=0&flow=25000&pressure=1700").status, 200);
    QCOMPARE(get(m_port, "/v1/select?series=0&flow=0&pressure=1700").status, 400);
    const QByteArray after = get(m_port, "/metrics").body;
    QCOMPARE(count(after, selects) - count(before.body, selects), 3);
    QCOMPARE(count(after, refused) - count(before.body, refused), 1);
    QVERIFY(count(after, calls) >= count(before.body, calls) + 3);
    QVERIFY(after.contains(
        "vdy_http_request_duration_seconds_bucket{endpoint=\"/v1/select\",le=\"+Inf\"}"));
}

namespace {

// A copy of the server and its library host in a folder of their own, beside the library that
// hangs at 4444 m3/h and crashes at 6666 m3/h, run with two workers and a one-second limit.
bool startMisbehaving(QTemporaryDir& dir, Server& s, const QStringList& extra = {}) {
    const QString server = dir.filePath(QStringLiteral("vdy-server"));
    const QString host = dir.filePath(QStringLiteral("vdy-zrvhost"));
    if (!QFile::copy(kServer, server) || !QFile::copy(kHost, host) ||
        !QFile::copy(QStringLiteral(ZRVSTALL_DIR "/libzrvdll.so"),
                     dir.filePath(QStringLiteral("libzrvdll.so"))))
        return false;
    for (const QString& program : {server, host})
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    QFile pw(dir.filePath(QStringLiteral("password")));
    if (!pw.open(QIODevice::WriteOnly))
        return false;
    pw.write(demoPassword().toUtf8() + '\n');
    pw.close();
    s.setProgram(server);
    return s.start(
        QStringList{"--workers", "2", "--request-timeout", "1", "--password-file", pw.fileName()} +
        extra);
}

const QByteArray kGood = "/v1/select?series=0&flow=5000&pressure=500";

// The processes a process has started and not yet waited for.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/children")));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& child : f.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    out << child.trimmed().toLongLong();
    }
    return out;
}

// Running, or stopped; an ended process not yet reaped by its new parent does not count.
bool anyAlive(const QList<qint64>& pids) {
    for (qint64 pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        if (end > 0 && end + 2 < line.size() && line[end + 2] != 'Z' && line[end + 2] != 'X')
            return true;
    }
    return false;
}

} // namespace

namespace {

const QByteArray kSheet = "/v1/fans/0/24/datasheet.pdf?flow=25000&pressure=1700";
const QByteArray kChart = "/v1/fans/0/24/chart.png?kind=aero&flow=25000&pressure=1700";

QByteArray withRange(const QByteArray& target, const QByteArray& range,
                     const QByteArray& more = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\nRange: " + range +
           "\r\n" + more + "\r\n";
}

// "bytes=0-N,0-N,…": `count` ranges that each cover the whole of `length` bytes.
QByteArray overlapping(int count, qint64 length) {
    QByteArray r = "bytes=";
    for (int i = 0; i < count; ++i)
        r += (i ? "," : "") + QByteArray("0-") + QByteArray::number(length - 1);
    return r;
}

qint64 statusKb(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The value of one series in the metrics text (0 when absent).
qint64 metric(const QByteArray& text, const QByteArray& series) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toLongLong();
    return 0;
}

} // namespace

void TestServer::headFraming_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length"); // -1: not all in yet
    QTest::newRow("a request") << QByteArray("GET / HTTP/1.1\r\nHost: t\r\n\r\nGET") << 27;
    QTest::newRow("no header lines") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 18;
    QTest::newRow("line feeds alone") << QByteArray("GET /\nHost: t\n\nGET /") << -1;
    QTest::newRow("ended by CRLF after LF") << QByteArray("GET /\nHost: t\n\r\n") << 16;
    QTest::newRow("empty request line") << QByteArray("\r\n\r\n") << 4;
    QTest::newRow("half") << QByteArray("GET / HTTP/1.1\r\nHost: t\r\n\r") << -1;
    QTest::newRow("a CR inside a line") << QByteArray("GET / HTTP/1.1\r\nX: \r\r\n\r\n") << 24;
    QTest::newRow("nothing") << QByteArray() << -1;
}

// The connections hand a head over where cpp-httplib's reader ends it: its request line, then
// lines up to one that is only CRLF (a bare LF ends a line but never the head).
void TestServer::headFraming() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QCOMPARE(int(server::headLength(bytes)), length);
}

void TestServer::ranges_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("range"); // "N" stands for the file's length
    QTest::addColumn<QByteArray>("more");  // further header lines
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first"); // 206: the part's first and last byte; else -1
    QTest::addColumn<qint64>("last");
    const QByteArray none;
    // A sheet carries the time it was made, so two sheets differ in their bytes: for them the
    // lengths are compared. A chart is the same file every time.
    QTest::newRow("one range") << kChart << QByteArray("bytes=0-9") << none << 206 << 0LL << 9LL;
    QTest::newRow("one range of a sheet")
        << kSheet << QByteArray("bytes=0-9") << none << 206 << 0LL << 9LL;
    QTest::newRow("from a byte to the end")
        << kChart << QByteArray("bytes=1000-") << none << 206 << 1000LL << -2LL;
    QTest::newRow("the last bytes")
        << kChart << QByteArray("bytes=-100") << none << 206 << -100LL << -2LL;
    QTest::newRow("last byte past the end")
        << kChart << QByteArray("bytes=10-99999999999999999999") << none << 206 << 10LL << -2LL;
    QTest::newRow("spaces, unit in capitals")
        << kChart << QByteArray("BYTES= 5-6 ") << none << 206 << 5LL << 6LL;
    QTest::newRow("two ranges: the whole")
        << kChart << QByteArray("bytes=0-9,20-29") << none << 200 << -1LL << -1LL;
    QTest::newRow("900 overlapping: the whole once")
        << kChart << QByteArray("N900") << none << 200 << -1LL << -1LL;
    QTest::newRow("900 overlapping of a sheet")
        << kSheet << QByteArray("N900") << none << 200 << -1LL << -1LL;
    QTest::newRow("two Range lines: the whole")
        << kChart << QByteArray("bytes=0-9") << QByteArray("Range: bytes=0-9\r\n") << 200 << -1LL
        << -1LL;
    QTest::newRow("past the end") << kChart << QByteArray("bytes=N-") << none << 416 << -1LL
                                  << -1LL;
    QTest::newRow("past the end of a sheet")
        << kSheet << QByteArray("bytes=N-") << none << 416 << -1LL << -1LL;
    QTest::newRow("nothing at the end")
        << kChart << QByteArray("bytes=-0") << none << 416 << -1LL << -1LL;
    QTest::newRow("last before first: ignored")
        << kChart << QByteArray("bytes=9-0") << none << 200 << -1LL << -1LL;
    QTest::newRow("another unit: ignored")
        << kChart << QByteArray("items=0-9") << none << 200 << -1LL << -1LL;
    QTest::newRow("If-Range: the whole")
        << kChart << QByteArray("bytes=0-9") << QByteArray("If-Range: \"x\"\r\n") << 200 << -1LL
        << -1LL;
    QTest::newRow("on an error") << QByteArray("/v1/select?series=0&flow=x&pressure=1")
                                 << QByteArray("bytes=0-5") << none << 400 << -1LL << -1LL;
    QTest::newRow("on a sheet's 404")
        << QByteArray("/v1/fans/0/1/datasheet.pdf?flow=25000&pressure=1700&deviation=10")
        << QByteArray("bytes=0-5") << none << 404 << -1LL << -1LL;
    QTest::newRow("on JSON") << QByteArray("/v1/openapi.json") << QByteArray("N900") << none << 200
                             << -1LL << -1LL;
}

// Only a file answer is ever cut, and only to one range that lies in it; an error keeps its
// whole JSON, and many ranges never multiply an answer.
void TestServer::ranges() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, more);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    const Reply whole = get(m_port, target);
    QVERIFY(!whole.body.isEmpty());
    const qint64 length = whole.body.size();
    if (range == "N900")
        range = overlapping(900, length);
    range.replace("N", QByteArray::number(length));
    const Reply r = raw(m_port, withRange(target, range, more));
    QVERIFY2(r.status == status, r.head.constData());
    QCOMPARE(r.header("Content-Length").toLongLong(), qint64(r.body.size()));
    const bool file = r.header("Content-Type").startsWith("image/") ||
                      r.header("Content-Type").startsWith("application/pdf");
    const bool sameBytes =
        !target.contains(".pdf") || r.header("Content-Type") != "application/pdf";
    if (status == 206) {
        first = first < 0 ? length + first : first;
        last = last == -2 ? length - 1 : last;
        QCOMPARE(r.body.size(), last - first + 1);
        if (sameBytes)
            QCOMPARE(r.body, whole.body.mid(first, last - first + 1));
        else if (first == 0)
            QVERIFY(r.body.startsWith("%PDF"));
        QCOMPARE(r.header("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                QByteArray::number(last) + '/' +
                                                QByteArray::number(length));
    } else if (status == 416) {
        QCOMPARE(r.object().value(QStringLiteral("code")).toString(),
                 QStringLiteral("range_not_satisfiable"));
        QCOMPARE(r.header("Content-Range"), "bytes */" + QByteArray::number(length));
    } else {
        QVERIFY(r.header("Content-Range").isEmpty());
        QCOMPARE(r.body.size(), whole.body.size());
        if (sameBytes)
            QCOMPARE(r.body, whole.body);
        QVERIFY(!r.header("Content-Type").startsWith("multipart"));
    }
    if (file)
        QCOMPARE(r.header("Accept-Ranges"), QByteArray("bytes"));
}

// Eight requests of 900 overlapping ranges at once leave the server's peak memory within
// 20 MB of what it holds idle.
void TestServer::rangesKeepMemory() {
#ifdef __SANITIZE_ADDRESS__
    QSKIP("the sanitizer's own memory hides what the server holds");
#endif
    Server s;
    QVERIFY(s.start({"--workers", "2"}));
    const qint64 pid = s.process().processId();
    // Warm: the document, a sheet and its fonts, every worker once.
    qint64 sheetLength = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(get(s.port(), "/v1/openapi.json").status, 200);
        const Reply sheet = get(s.port(), kSheet);
        QCOMPARE(sheet.status, 200);
        sheetLength = sheet.body.size();
    }
    const qint64 documentLength = get(s.port(), "/v1/openapi.json").body.size();
    // The peak is counted from here.
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        QSKIP("the peak memory of a process cannot be reset here");
    clear.close();
    const qint64 idle = statusKb(pid, "VmRSS:");
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    clients.reserve(8);
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            const bool sheet = c % 2 == 1;
            const qint64 length = sheet ? sheetLength : documentLength;
            const Reply r = raw(
                s.port(), withRange(sheet ? kSheet : "/v1/openapi.json", overlapping(900, length)));
            if (r.status != 200 || r.body.size() != length)
                ++wrong;
        });
    for (std::thread& t : clients)
        t.join();
    QCOMPARE(wrong.load(), 0);
    const qint64 peak = statusKb(pid, "VmHWM:");
    QVERIFY2(peak - idle < 20 * 1024LL,
             qPrintable(QStringLiteral("idle %1 kB, peak %2 kB").arg(idle).arg(peak)));
    QCOMPARE(s.stop(), 0);
}

void TestServer::contentLength_data() {
    QTest::addColumn<QByteArray>("lengths"); // header lines
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code"); // empty: answered
    QTest::newRow("letters") << QByteArray("Content-Length: abc\r\n") << 400 << "bad_request";
    QTest::newRow("hexadecimal") << QByteArray("Content-Length: 0x10\r\n") << 400 << "bad_request";
    QTest::newRow("signed") << QByteArray("Content-Length: +0\r\n") << 400 << "bad_request";
    QTest::newRow("empty") << QByteArray("Content-Length:\r\n") << 400 << "bad_request";
    QTest::newRow("percent-encoded")
        << QByteArray("Content-Length: %30\r\n") << 400 << "bad_request";
    QTest::newRow("chunked, empty") << QByteArray("Transfer-Encoding:\r\n") << 413 << "too_large";
    QTest::newRow("two that differ")
        << QByteArray("Content-Length: 0\r\nContent-Length: 5\r\n") << 400 << "bad_request";
    QTest::newRow("a list") << QByteArray("Content-Length: 0, 0\r\n") << 400 << "bad_request";
    QTest::newRow("two the same") << QByteArray("Content-Length: 0\r\nContent-Length: 0\r\n") << 200
                                  << "";
    QTest::newRow("zero, padded") << QByteArray("Content-Length:  000 \r\n") << 200 << "";
    QTest::newRow("a body") << QByteArray("Content-Length: 3\r\n") << 413 << "too_large";
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << 413 << "too_large";
}

// A length is one decimal number or the request is refused, and the connection closes: the
// bytes behind the head are never taken for another request.
void TestServer::contentLength() {
    QFETCH(QByteArray, lengths);
    QFETCH(int, status);
    QFETCH(QString, code);
    Socket s(m_port);
    const QByteArray request = "GET /healthz HTTP/1.1\r\nHost: t\r\n" + lengths + "\r\n";
    QVERIFY(s.send(request + "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    const QList<Reply> answers = parseAll(s.readAll());
    QVERIFY(!answers.isEmpty());
    for (const Reply& r : answers)
        see(request, r);
    QVERIFY2(answers[0].status == status, answers[0].head.constData());
    if (code.isEmpty()) {
        QCOMPARE(answers.size(), 2);
        return;
    }
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].object().value(QStringLiteral("code")).toString(), code);
    QCOMPARE(answers[0].header("Connection"), QByteArray("close"));
}

// Requests sent in one write are answered in order; after one that closes the connection the
// rest are logged as not answered, never dropped unseen.
void TestServer::pipelined() {
    Server s;
    QVERIFY(s.start());
    const QByteArray one = "GET /v1/fans/0/1 HTTP/1.1\r\nHost: t\r\n\r\n";
    const QByteArray two =
        "GET /v1/select?series=0&flow=25000&pressure=1700 HTTP/1.1\r\nHost: t\r\n\r\n";
    const QByteArray three = "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    {
        Socket c(s.port());
        QVERIFY(c.send(one + two + three));
        const QList<Reply> answers = parseAll(c.readAll());
        QCOMPARE(answers.size(), 3);
        see(one, answers[0]);
        see(two, answers[1]);
        see(three, answers[2]);
        QCOMPARE(answers[0].object().value(QStringLiteral("№")).toInt(), 1);
        QCOMPARE(answers[1].body,
                 get(s.port(), "/v1/select?series=0&flow=25000&pressure=1700").body);
        QCOMPARE(answers[2].body, QByteArray("{\"status\":\"ok\"}\n"));
        QCOMPARE(answers[2].header("Connection"), QByteArray("close"));
    }
    {
        // The first says close: one answer, and three lines in the log.
        Socket c(s.port());
        QVERIFY(c.send("GET /v1/series HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n" + one +
                       three));
        const QList<Reply> answers = parseAll(c.readAll());
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].status, 200);
        QCOMPARE(answers[0].header("Connection"), QByteArray("close"));
    }
    QCOMPARE(s.stop(), 0);
    const QByteArray log = s.log();
    QVERIFY2(log.contains("\"path\":\"/v1/series\",\"status\":200"), log.constData());
    QVERIFY2(
        log.contains("\"path\":\"/v1/fans/0/1\",\"status\":0,\"duration_ms\":0.000,\"sent\":false"),
        log.constData());
    QVERIFY2(log.count("\"path\":\"/healthz\",\"status\":0") == 1, log.constData());
}

// A client that closes its sending side after its request still gets its answer; one that is
// gone before its answer is written is logged and counted as not answered.
void TestServer::clientsThatLeave() {
    Server s;
    QVERIFY(s.start());
    {
        Socket c(s.port());
        QVERIFY(c.send("GET /v1/series HTTP/1.1\r\nHost: t\r\n\r\n"));
        c.finishSending();
        const Reply r = parse(c.readAll());
        QCOMPARE(r.status, 200);
        QVERIFY(!r.object().isEmpty() || r.body.startsWith('['));
    }
    QCOMPARE(s.stop(), 0);
    QVERIFY2(s.log().contains("\"path\":\"/v1/series\",\"status\":200,"), s.log().constData());
    QVERIFY(!s.log().contains("\"sent\":false"));
    // A call that hangs for its second keeps the answer back until the client has gone.
    QTemporaryDir dir;
    Server hangs;
    QVERIFY(startMisbehaving(dir, hangs));
    {
        Socket c(hangs.port());
        QVERIFY(
            c.send("GET /v1/select?series=0&flow=4444&pressure=500 HTTP/1.1\r\nHost: t\r\n\r\n"));
        QTest::qWait(300);
        c.reset();
    }
    QTRY_COMPARE(metric(get(hangs.port(), "/metrics").body,
                        "vdy_http_unanswered_total{endpoint=\"/v1/select\"}"),
                 1);
    QCOMPARE(hangs.stop(), 0);
    QVERIFY2(QRegularExpression(QStringLiteral("\"/v1/select\",\"status\":503,[^}]*\"sent\":false"))
                 .match(QString::fromUtf8(hangs.log()))
                 .hasMatch(),
             hangs.log().constData());
}

// A second server on an address in use ends at its start, naming the address; the first
// keeps all the requests.
void TestServer::secondServerOnSameAddress() {
    const QByteArray address = "127.0.0.1:" + QByteArray::number(m_port);
    Server second;
    QVERIFY(!second.start({"--listen", QString::fromUtf8(address)}));
    const int status = second.stop();
    QVERIFY2(status != 0, second.log().constData());
    QVERIFY2(second.log().contains("cannot listen on " + address), second.log().constData());
    for (int i = 0; i < 20; ++i)
        QCOMPARE(get(m_port, "/healthz").status, 200);
}

// Requests beyond --max-connections (2 here) are answered 503 at once while the ones being
// answered go on; idle keep-alive connections and clients still sending their head hold none
// of those places.
void TestServer::excessRequests() {
    QTemporaryDir dir;
    Server s;
    QVERIFY(startMisbehaving(dir, s, {"--max-connections", "2", "--read-timeout", "2"}));
    // Keep-alive connections, each idle after one answer. (A place is free again only once its
    // thread is back from writing the answer: on a busy machine a client can be quicker, so a
    // 503 here is tried again on a new connection.)
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0, tries = 0; i < 5 && tries < 100; ++tries) {
        auto c = std::make_unique<Socket>(s.port());
        QVERIFY(c->send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
        const Reply r = parse(c->readAnswer());
        QVERIFY2(r.status == 200 || r.status == 503, r.head.constData());
        if (r.status == 200) {
            idle.push_back(std::move(c));
            ++i;
        }
    }
    QCOMPARE(idle.size(), size_t(5));
    Socket slow(s.port());
    QVERIFY(slow.send("GET /v1/series HTTP/1.1\r\nHost"));
    QTRY_COMPARE(get(s.port(), kGood).status, 200);
    // Two requests in the two places, each held by a library call that hangs up to its 1 s.
    Socket hanging(s.port()), hangingToo(s.port());
    for (Socket* c : {&hanging, &hangingToo})
        QVERIFY(c->send("GET /v1/select?series=0&flow=4444&pressure=500 HTTP/1.1\r\nHost: t\r\n"
                        "Connection: close\r\n\r\n"));
    // Refused by the connections' bound (not by a worker's time limit), which says when to
    // try again.
    Reply excess;
    QTRY_VERIFY((excess = get(s.port(), kGood)).status == 503 &&
                excess.header("Retry-After") == "1");
    QCOMPARE(excess.object().value(QStringLiteral("code")).toString(), QStringLiteral("busy"));
    for (Socket* c : {&hanging, &hangingToo})
        QCOMPARE(parse(c->readAll()).status, 503);
    QTRY_COMPARE(get(s.port(), kGood).status, 200);
    // The slow one is dropped at its read time-out, with a 408.
    const Reply dropped = parse(slow.readAll());
    see("GET /v1/series HTTP/1.1", dropped);
    QVERIFY2(dropped.status == 408, dropped.head.constData());
    QCOMPARE(dropped.object().value(QStringLiteral("code")).toString(),
             QStringLiteral("request_timeout"));
    QCOMPARE(s.stop(), 0);
}

// 300 clients sending their heads a byte at a time and 2,000 connections that send nothing:
// a good request is answered while they are all still connected (the slow ones are dropped
// only at their read time-out, 8 s after their first byte), and each of them is then let go.
void TestServer::slowAndIdleClients() {
    Server s;
    QVERIFY(s.start({"--read-timeout", "8"}));
    std::vector<std::unique_ptr<Socket>> idle, slow;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<Socket>(s.port()));
        QVERIFY(idle.back()->connected());
    }
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<Socket>(s.port()));
        QVERIFY(slow.back()->send("GET /v1/series HTTP/1.1\r\nHo"));
    }
    const QByteArray expected = get(m_port, kGood).body;
    for (int round = 0; round < 3; ++round) {
        for (auto& c : slow)
            QVERIFY(c->send("s"));
        const Reply r = get(s.port(), kGood);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, expected);
    }
    int open = 0;
    for (auto& c : slow)
        open += c->quietAndOpen() ? 1 : 0;
    QCOMPARE(open, 300);
    // Then dropped, each with its 408.
    int timedOut = 0;
    for (auto& c : slow) {
        const Reply r = parse(c->readAll());
        see("GET /v1/series HTTP/1.1", r);
        timedOut += r.status == 408 ? 1 : 0;
    }
    QCOMPARE(timedOut, 300);
    const QByteArray metrics = get(s.port(), "/metrics").body;
    QVERIFY2(metric(metrics, "vdy_connections_dropped_total{reason=\"slow_head\"}") >= 300,
             metrics.constData());
    // Beyond 1,024 idle connections the oldest were closed to make room.
    QVERIFY2(metric(metrics, "vdy_connections_dropped_total{reason=\"idle_limit\"}") >= 1000,
             metrics.constData());
    QCOMPARE(s.stop(), 0);
}

// Garbage of every kind: request lines, methods, paths, percent signs, headers, NUL bytes and
// bytes that are no UTF-8, and clients that go away before their answer. Each gets a refusal
// or nothing (the server does not answer a client that has closed its side), none takes the
// server down, and afterwards it answers as before.
void TestServer::malformedRequests() {
    QRandomGenerator random(28);
    const auto bytes = [&](int n, bool anyByte) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += char(anyByte ? random.bounded(256) : random.bounded(32, 127));
        return b;
    };
    const QByteArray pieces[] = {"GET",
                                 "POST",
                                 "get",
                                 "G\0T",
                                 "/v1/select",
                                 "/v1/fans/",
                                 "/../",
                                 "%",
                                 "%zz",
                                 "%00",
                                 "?",
                                 "&",
                                 "=",
                                 "series=",
                                 "flow=",
                                 "HTTP/1.1",
                                 "HTTP/9.9",
                                 "HTTP/1.",
                                 " ",
                                 "\r\n",
                                 "\n",
                                 ":",
                                 "Host: t",
                                 "\xff\xfe",
                                 "\xd0",
                                 "Content-Length: -1",
                                 "Transfer-Encoding: chunked",
                                 "№"};
    const int rounds = 3000;
    QMap<int, int> statuses;
    for (int i = 0; i < rounds; ++i) {
        QByteArray request;
        switch (i % 3) {
        case 0: // any bytes
            request = bytes(random.bounded(1, 300), true);
            break;
        case 1: // pieces of requests in any order
            for (int n = random.bounded(1, 12); n > 0; --n)
                request += pieces[random.bounded(int(std::size(pieces)))];
            break;
        default: // a request line that parses, with a mangled query and headers
            request = "GET /v1/select?" + bytes(random.bounded(0, 200), false).replace(' ', '+') +
                      " HTTP/1.1\r\n" + bytes(random.bounded(0, 100), true) + "\r\n";
            break;
        }
        Socket s(m_port);
        QVERIFY(s.connected());
        s.send(request + "\r\n\r\n");
        s.finishSending();
        if (i % 10 == 9)
            continue; // gone before the answer
        // A line feed among the random bytes ends the head early: what follows is another
        // request, answered after it.
        const QList<Reply> answers = parseAll(s.readAll());
        for (qsizetype a = 0; a < answers.size(); ++a)
            see(a == 0 ? request : QByteArray(), answers[a]);
        ++statuses[answers.isEmpty() ? 0 : answers[0].status];
    }
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        QVERIFY2(QList<int>({0, 200, 400, 404, 405, 413, 414}).contains(it.key()),
                 qPrintable(QString::number(it.key())));
    // A client that asks for a chart and leaves at once.
    for (int i = 0; i < 20; ++i) {
        Socket s(m_port);
        s.send("GET /v1/fans/0/3/chart.png?kind=aero&flow=9000&pressure=500 HTTP/1.1\r\n"
               "Host: t\r\n\r\n");
    }
    const CliRun cli = runCli({"select", "--db", kDemo, "--format", "json", "--series", "0",
                               "--flow", "25000", "--pressure", "1700"});
    const Reply r = get(m_port, "/v1/select?series=0&flow=25000&pressure=1700");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, cli.out);
}

// A call that never returns: that request is answered 503 at its limit while the other worker
// serves; the host of the stuck call is ended at the limit, and the worker serves again.
void TestServer::libraryHangs() {
    QTemporaryDir dir;
    Server s;
    QVERIFY(startMisbehaving(dir, s));
    const Reply before = get(s.port(), kGood);
    QCOMPARE(before.status, 200);
    const Reply hung = get(s.port(), "/v1/select?series=0&flow=4444&pressure=500");
    QCOMPARE(hung.status, 503);
    QCOMPARE(hung.object().value(QStringLiteral("code")).toString(), QStringLiteral("busy"));
    QCOMPARE(get(s.port(), "/healthz").status, 200);
    QCOMPARE(get(s.port(), "/v1/fans/0/1").status, 200);
    // The library is no longer shared: the other worker selects meanwhile.
    QCOMPARE(get(s.port(), kGood).body, before.body);
    // Ready again once the stuck call's host has been ended.
    QTRY_COMPARE_WITH_TIMEOUT(get(s.port(), "/readyz").status, 200, 60000);
    QVERIFY(get(s.port(), "/metrics").body.contains("vdy_workers_stuck 0"));
    // Both workers serve again: more requests than workers, every answer as before.
    for (int i = 0; i < 4; ++i) {
        const Reply again = get(s.port(), kGood);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, before.body);
    }
    // A stop while a call hangs: the server ends, and so does the host of the hung call.
    // A host for each worker, and one for the drawing worker.
    const QList<qint64> hosts = childrenOf(s.process().processId());
    QCOMPARE(hosts.size(), 3);
    Socket hanging(s.port());
    hanging.send("GET /v1/select?series=0&flow=4444&pressure=500 HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(s.stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!anyAlive(hosts), 60000);
}

// A call that crashes ends its host only: 500 for that request, and the next ones, on either
// worker, get the same answer as before the crash.
void TestServer::libraryCrashes() {
    QTemporaryDir dir;
    Server s;
    QVERIFY(startMisbehaving(dir, s));
    const Reply before = get(s.port(), kGood);
    QCOMPARE(before.status, 200);
    for (int round = 0; round < 2; ++round) {
        const Reply crashed = get(s.port(), "/v1/select?series=0&flow=6666&pressure=500");
        QCOMPARE(crashed.status, 500);
        QCOMPARE(crashed.object().value(QStringLiteral("code")).toString(),
                 QStringLiteral("library_crashed"));
        for (int i = 0; i < 4; ++i) {
            const Reply again = get(s.port(), kGood);
            QCOMPARE(again.status, 200);
            QCOMPARE(again.body, before.body);
        }
    }
    QCOMPARE(get(s.port(), "/readyz").status, 200);
    QVERIFY(get(s.port(), "/metrics").body.contains("vdy_workers_stuck 0"));
    QCOMPARE(s.stop(), 0);
    QVERIFY2(s.log().contains("the library crashed"), s.log().constData());
    // Whatever the log says of the settings or the hosts, it names no folder.
    QVERIFY2(!s.log().contains(dir.path().toUtf8()), s.log().constData());
}

// /readyz says what the workers found of their library hosts: not ready while a host is gone
// and cannot be started again, ready once the workers have started new ones.
void TestServer::readyTellsOfHosts() {
    QTemporaryDir dir;
    Server s;
    QVERIFY(startMisbehaving(dir, s));
    QCOMPARE(get(s.port(), "/readyz").status, 200);
    const QList<qint64> hosts = childrenOf(s.process().processId());
    QCOMPARE(hosts.size(), 3);
    const QString host = dir.filePath(QStringLiteral("vdy-zrvhost"));
    QVERIFY(QFile::rename(host, host + QStringLiteral(".away")));
    for (qint64 pid : hosts)
        ::kill(pid_t(pid), SIGKILL);
    Reply ready;
    QTRY_COMPARE((ready = get(s.port(), "/readyz")).status, 503);
    QCOMPARE(ready.object().value(QStringLiteral("code")).toString(),
             QStringLiteral("unavailable"));
    QCOMPARE(get(s.port(), kGood).status, 503);
    QCOMPARE(get(s.port(), "/v1/series").status, 200);
    QVERIFY(QFile::rename(host + QStringLiteral(".away"), host));
    QTRY_COMPARE_WITH_TIMEOUT(get(s.port(), "/readyz").status, 200, 30000);
    QCOMPARE(get(s.port(), kGood).status, 200);
    const QList<qint64> now = childrenOf(s.process().processId());
    QCOMPARE(now.size(), 3);
    for (qint64 pid : now)
        QVERIFY(!hosts.contains(pid));
    QCOMPARE(s.stop(), 0);
}

// SIGTERM with a request in flight: it is answered, then the server ends with status 0.
void TestServer::stopsOnSigterm() {
    Server s;
    QVERIFY(s.start({"--workers", "2"}));
    Socket inFlight(s.port());
    QVERIFY(inFlight.send("GET /v1/explain?series=0&flow=99999&pressure=9999&near=1 HTTP/1.1\r\n"
                          "Host: t\r\nConnection: close\r\n\r\n"));
    QTest::qWait(50);
    ::kill(pid_t(s.process().processId()), SIGTERM);
    const Reply r = parse(inFlight.readAll());
    QCOMPARE(r.status, 200);
    QCOMPARE(s.stop(), 0);
    QVERIFY(s.log().contains("vdy-server: stopping"));
    // No new connections after the stop.
    QVERIFY(!Socket(s.port()).connected());
}

// The packaged unit as systemd reads it, with the program and catalogue of this build in place
// of the installed ones: no unknown key, no warning, a program that runs.
void TestServer::unitVerifies() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QFile unit(QStringLiteral(VDY_SOURCE_DIR "/dist/vdy-server.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QByteArray text = unit.readAll();
    QVERIFY(text.contains("DynamicUser=yes") && text.contains("ProtectSystem=strict"));
    QVERIFY(text.contains("ExecStart=/usr/lib/vdy/vdy-server --db /usr/lib/vdy/vdy.mdb"));
    text.replace("/usr/lib/vdy/vdy-server", kServer.toUtf8());
    text.replace("/usr/lib/vdy/vdy.mdb", kDemo.toUtf8());
    QTemporaryDir dir;
    QFile copy(dir.filePath(QStringLiteral("vdy-server.service")));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(text);
    copy.close();
    QProcess p;
    p.start(analyze, {"verify", "--man=no", copy.fileName()});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray said = p.readAllStandardError() + p.readAllStandardOutput();
    QVERIFY2(p.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
}

namespace {

// The API document's answers against one seen: the path's operation lists the status, the
// content type is the one it declares, and a JSON body has the declared schema's form.
class ApiDocument {
public:
    explicit ApiDocument(QJsonObject doc) : m_doc(std::move(doc)) {}

    // Why the answer to `requestLine` does not match the document; empty when it does.
    QString check(const QByteArray& requestLine, const Reply& r) const {
        const QList<QByteArray> words = requestLine.split(' ');
        const QString method = QString::fromLatin1(words.value(0)).toLower();
        QByteArray target = words.value(1);
        if (target.contains('?'))
            target.truncate(target.indexOf('?'));
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(target));
        const QJsonObject item = pathItem(path);
        const QString where = QString::fromLatin1(requestLine.left(120)) + QStringLiteral(" → ") +
                              QString::number(r.status);
        QJsonObject responses;
        if (item.isEmpty()) {
            // Not a path of the document (or not a request): an error any path may answer.
            for (const QString& p : paths().keys())
                for (const QString& code :
                     paths()[p][QStringLiteral("get")][QStringLiteral("responses")]
                         .toObject()
                         .keys())
                    responses.insert(
                        code,
                        resolve(paths()[p][QStringLiteral("get")][QStringLiteral("responses")][code]
                                    .toObject()));
        } else {
            responses = item[QStringLiteral("get")][QStringLiteral("responses")].toObject();
            if ((method == QLatin1String("get") || method == QLatin1String("head")) &&
                !item.contains(method))
                return where + QStringLiteral(": no %1 operation").arg(method);
        }
        const QString status = QString::number(r.status);
        if (!responses.contains(status))
            return where + QStringLiteral(": status not listed");
        const QJsonObject response = resolve(responses[status].toObject());
        if (method == QLatin1String("head") || r.body.isEmpty())
            return {};
        const QByteArray type = r.header("Content-Type").split(';').value(0).trimmed();
        const QJsonObject content = response[QStringLiteral("content")].toObject();
        if (!content.contains(QString::fromLatin1(type)))
            return where + QStringLiteral(": content type %1 not listed").arg(QLatin1String(type));
        if (type != "application/json")
            return {};
        QJsonParseError error{};
        const QJsonDocument body = QJsonDocument::fromJson(r.body, &error);
        if (error.error != QJsonParseError::NoError)
            return where + QStringLiteral(": not JSON");
        const QJsonValue value =
            body.isArray() ? QJsonValue(body.array()) : QJsonValue(body.object());
        const QString why =
            validate(value, content[QString::fromLatin1(type)][QStringLiteral("schema")].toObject(),
                     QStringLiteral("body"));
        return why.isEmpty() ? QString() : where + QStringLiteral(": ") + why;
    }

private:
    QJsonObject paths() const { return m_doc[QStringLiteral("paths")].toObject(); }

    QJsonObject pathItem(const QString& path) const {
        const QJsonObject all = paths();
        if (all.contains(path))
            return all[path].toObject();
        for (auto it = all.begin(); it != all.end(); ++it) {
            QStringList parts;
            for (const QString& part : it.key().split(QLatin1Char('/')))
                parts << (part.startsWith(QLatin1Char('{')) ? QStringLiteral("[^/]+")
                                                            : QRegularExpression::escape(part));
            const QRegularExpression pattern(
                QRegularExpression::anchoredPattern(parts.join(QLatin1Char('/'))));
            if (pattern.match(path).hasMatch())
                return it->toObject();
        }
        return {};
    }

    QJsonObject resolve(QJsonObject o) const {
        while (o.contains(QStringLiteral("$ref"))) {
            QJsonValue v = m_doc;
            for (const QString& part :
                 o[QStringLiteral("$ref")].toString().mid(2).split(QLatin1Char('/')))
                v = v.toObject()[part];
            o = v.toObject();
        }
        return o;
    }

    QString validate(const QJsonValue& v, QJsonObject schema, const QString& at) const {
        schema = resolve(schema);
        if (v.isNull())
            return schema[QStringLiteral("nullable")].toBool() || schema.isEmpty()
                       ? QString()
                       : at + QStringLiteral(" is null");
        const QString type = schema[QStringLiteral("type")].toString();
        const auto wrong = [&] { return at + QStringLiteral(" is not ") + type; };
        if (type == QLatin1String("object")) {
            if (!v.isObject())
                return wrong();
            const QJsonObject o = v.toObject();
            for (const auto& name : schema[QStringLiteral("required")].toArray())
                if (!o.contains(name.toString()))
                    return at + QStringLiteral(" lacks ") + name.toString();
            const QJsonObject properties = schema[QStringLiteral("properties")].toObject();
            for (auto it = properties.begin(); it != properties.end(); ++it)
                if (o.contains(it.key()))
                    if (QString why = validate(o[it.key()], it->toObject(), at + '.' + it.key());
                        !why.isEmpty())
                        return why;
            if (schema[QStringLiteral("additionalProperties")] == QJsonValue(false))
                for (const QString& key : o.keys())
                    if (!properties.contains(key))
                        return at + QStringLiteral(" has ") + key;
        } else if (type == QLatin1String("array")) {
            if (!v.isArray())
                return wrong();
            const QJsonArray a = v.toArray();
            for (qsizetype i = 0; i < a.size(); ++i)
                if (QString why = validate(a[i], schema[QStringLiteral("items")].toObject(),
                                           at + QStringLiteral("[%1]").arg(i));
                    !why.isEmpty())
                    return why;
        } else if (type == QLatin1String("string")) {
            if (!v.isString())
                return wrong();
            const QJsonArray allowed = schema[QStringLiteral("enum")].toArray();
            if (!allowed.isEmpty() && !allowed.contains(v))
                return at + QStringLiteral(" is not one of its values: ") + v.toString();
        } else if (type == QLatin1String("integer")) {
            if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()))
                return wrong();
        } else if (type == QLatin1String("number")) {
            if (!v.isDouble())
                return wrong();
        } else if (type == QLatin1String("boolean")) {
            if (!v.isBool())
                return wrong();
        }
        return {};
    }

    QJsonObject m_doc;
};

} // namespace

// Every answer the tests above received, HEAD answers among them, matches the API document:
// its path and method, its status, its content type and the form of its JSON.
void TestServer::documentCoversEveryAnswer() {
    for (const QByteArray& target :
         {QByteArray("/healthz"), QByteArray("/v1/series"), kSheet, QByteArray("/nope")})
        QCOMPARE(get(m_port, target, "HEAD").body, QByteArray());
    const ApiDocument api(get(m_port, "/v1/openapi.json").object());
    std::vector<Seen> seen;
    {
        const std::lock_guard lock(g_seenMutex);
        seen = g_seen;
    }
    QVERIFY2(seen.size() > 2000, qPrintable(QString::number(seen.size())));
    QStringList wrong;
    QMap<int, int> statuses;
    for (const Seen& s : seen) {
        ++statuses[s.reply.status];
        if (s.reply.status == 0)
            continue;
        if (const QString why = api.check(s.requestLine, s.reply); !why.isEmpty())
            wrong << why;
    }
    wrong.removeDuplicates();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 20).join(QLatin1Char('\n'))));
    // The answers seen cover the statuses the document promises beyond the usual.
    for (const int status : {200, 206, 400, 404, 405, 408, 413, 414, 416, 431, 500, 503})
        QVERIFY2(statuses.contains(status), qPrintable(QString::number(status)));
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
