// vdy-server as a child process on a free loopback port: every endpoint against vdy-cli's
// answer for the same input, the refusals and limits, secrets kept out of answers and the log,
// parallel clients on an unchanged catalogue, the API document against the answers, the stop.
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
#include <netinet/in.h>
#include <sys/socket.h>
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

Reply raw(int port, const QByteArray& request) {
    Socket s(port);
    if (!s.connected() || !s.send(request))
        return {};
    return parse(s.readAll());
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
    void slowAndExcessClients();
    void malformedRequests();
    void libraryHangs();
    void libraryCrashes();
    void stopsOnSigterm();
    void unitVerifies();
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
        << "unknown parameter 'db'";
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

// A client that stops sending loses its connection after the read time-out, and connections
// beyond the bound are answered 503 at once; the service answers the next ones as ever.
void TestServer::slowAndExcessClients() {
    Server s;
    QVERIFY(s.start({"--workers", "1", "--max-connections", "2", "--read-timeout", "1"}));
    // Two that never finish their request hold both places (connections are taken in order).
    Socket slow(s.port()), slower(s.port());
    QVERIFY(slow.send("GET /v1/series HTTP/1.1\r\nHost: t\r\n"));
    QVERIFY(slower.send("GET /v1/series HTTP/1.1\r\n"));
    const Reply excess = get(s.port(), "/healthz");
    QCOMPARE(excess.status, 503);
    QCOMPARE(excess.object().value(QStringLiteral("code")).toString(), QStringLiteral("busy"));
    // Both are dropped (with a 400 for what they sent).
    for (Socket* dropped : {&slow, &slower}) {
        const Reply r = parse(dropped->readAll());
        QVERIFY2(r.status == 0 || r.status == 400, r.head.constData());
    }
    // A connection's place is free once its thread has ended, just after its socket closed.
    QTRY_COMPARE(get(s.port(), "/healthz").status, 200);
    const QByteArray metrics = get(s.port(), "/metrics").body;
    const auto refused = QRegularExpression(QStringLiteral("vdy_connections_refused_total (\\d+)"))
                             .match(QString::fromUtf8(metrics));
    QVERIFY2(refused.hasMatch() && refused.captured(1).toInt() >= 1, metrics.constData());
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
        ++statuses[parse(s.readAll()).status];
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

namespace {

// A copy of the server and its library host in a folder of their own, beside the library that
// hangs at 4444 m3/h and crashes at 6666 m3/h, run with two workers and a one-second limit.
bool startMisbehaving(QTemporaryDir& dir, Server& s) {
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
    return s.start({"--workers", "2", "--request-timeout", "1", "--password-file", pw.fileName()});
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
    const QList<qint64> hosts = childrenOf(s.process().processId());
    QCOMPARE(hosts.size(), 2);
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

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
