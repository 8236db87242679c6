// vdy-office: carries out one offer export, writes a workbook's first sheet as CSV (or ends an
// office) through the office's own component interface. The program starts it for each export and
// hands it the job as JSON on standard input; it prints "ok" when done (a batch export: once the
// file is saved, while a worker of its own closes the workbook and ends the office), or the reason
// of a failure on standard error, and exits with 0, 1, or 3 when the office itself is not
// installed. Everything that needs the office's libraries lives in this one program, so that the
// program itself starts and works where no office is installed.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/AddressConvention.hpp>
#include <com/sun/star/sheet/FormulaLanguage.hpp>
#include <com/sun/star/sheet/FormulaMapGroup.hpp>
#include <com/sun/star/sheet/FormulaOpCodeMapEntry.hpp>
#include <com/sun/star/sheet/FormulaToken.hpp>
#include <com/sun/star/sheet/XFormulaOpCodeMapper.hpp>
#include <com/sun/star/sheet/XFormulaParser.hpp>
#include <com/sun/star/sheet/XFormulaTokens.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XMergeable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/ustring.hxx>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

// A failure of the job, with the reason to report and the exit code to end with.
struct Failure {
    QString reason;
    int code = 1;
};

// The exit code that tells the program the office itself is not installed.
constexpr int kNoOfficeExit = 3;

[[noreturn]] void fail(const QString& reason, int code = 1) {
    throw Failure{reason, code};
}

// ---------------------------------------------------------------- the result

// A batch export's worker sends its result here, to the process the program waits on, which
// ends as soon as the file is saved while the worker closes the workbook and ends the office.
int g_resultPipe = -1;

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The job's one result: "ok" on standard output, or the reason on standard error with the
// exit code. Said once; later calls (the worker's own end after an early "ok") say nothing.
void report(int code, const QString& text) {
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    if (g_resultPipe >= 0) {
        QByteArray message(1, char(code));
        message += text.toUtf8();
        writeAll(g_resultPipe, message.constData(), size_t(message.size()));
        close(g_resultPipe);
        g_resultPipe = -1;
    } else if (code == 0) {
        std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    } else {
        std::fprintf(stderr, "vdy-office: %s\n", text.toUtf8().constData());
    }
}

// ---------------------------------------------------------------- a stop request

// SIGTERM, SIGINT or SIGHUP (the program passes its own on, or a terminal sends one to us all)
// ends the job and what it started: the parent of a batch worker stops the worker, the worker
// ends the office it started for the batch job (its launcher and everything in its session),
// and the file the office was writing is removed. The handler uses only calls that are safe
// in a signal handler and reads only what is set before it can matter.

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};
// The worker ends the office within kOfficeGraceMs of asking and as long again after killing
// it; the parent gives the worker that and a margin, and the program gives the parent more.
constexpr int kOfficeGraceMs = 2000;
constexpr int kWorkerGraceMs = 2 * kOfficeGraceMs + 1500;
constexpr int kPollMs = 20;

std::atomic<pid_t> g_worker{-1}; // in the parent: its batch worker
std::atomic<pid_t> g_office{-1}; // in a batch worker: the launcher (and session) of its office
std::atomic<bool> g_stopping{false};
constexpr size_t kMaxPath = 4096;
std::array<std::array<char, kMaxPath>, 2> g_partial{}; // the file the office writes, its lock

void sleepMs(int ms) {
    timespec t{};
    t.tv_nsec = long(ms) * 1000000L;
    nanosleep(&t, nullptr);
}

// A child of ours that has ended (and is now collected), or no child at all.
bool reaped(pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

// The office's launcher collected and nothing left in its session's process group (the
// launcher leads it once it has made its own session; before that it is only itself). The
// office's processes that outlive the launcher are ours to collect (this worker is their
// subreaper): a zombie still counts in its group.
bool officeGone(pid_t launcher) {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    return reaped(launcher) && killpg(launcher, 0) != 0 && errno == ESRCH;
}

template <class Gone> bool awaitGone(Gone gone, int ms) {
    for (int waited = 0; waited < ms; waited += kPollMs) {
        if (gone())
            return true;
        sleepMs(kPollMs);
    }
    return gone();
}

void signalOffice(pid_t launcher, int signal) {
    kill(launcher, signal);
    killpg(launcher, signal);
}

void onStop(int signal) {
    g_stopping.store(true);
    if (const pid_t worker = g_worker.load(); worker > 0) {
        kill(worker, SIGTERM);
        if (!awaitGone([worker] { return reaped(worker); }, kWorkerGraceMs)) {
            kill(worker, SIGKILL);
            awaitGone([worker] { return reaped(worker); }, kOfficeGraceMs);
        }
    }
    if (const pid_t office = g_office.load(); office > 0) {
        signalOffice(office, SIGTERM);
        if (!awaitGone([office] { return officeGone(office); }, kOfficeGraceMs)) {
            signalOffice(office, SIGKILL);
            awaitGone([office] { return officeGone(office); }, kOfficeGraceMs);
        }
    }
    for (const auto& path : g_partial)
        if (path[0] != '\0')
            unlink(path.data());
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + signal);
}

void handleStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (const int s : kStopSignals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

// The launcher (a child) takes the default handling back before it becomes the office.
void defaultStopSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int s : kStopSignals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &standard, nullptr);
    }
}

void removeOnStop(size_t index, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (index < g_partial.size() && size_t(name.size()) < kMaxPath)
        std::memcpy(g_partial[index].data(), name.constData(), size_t(name.size()) + 1);
}

// A thread that finishes while another one handles a stop request waits for that to end us.
void holdWhileStopping() {
    while (g_stopping.load())
        pause();
}

OUString ou(const QString& s) {
    return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), sal_Int32(s.size()));
}

QString qs(const OUString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}

OUString fileUrl(const QString& path) {
    return ou(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

css::beans::PropertyValue property(const char* name, const Any& value) {
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

template <class T> Sequence<T> sequenceOf(const std::vector<T>& items) {
    Sequence<T> s(sal_Int32(items.size()));
    T* out = s.getArray();
    for (size_t i = 0; i < items.size(); ++i)
        out[i] = items[i];
    return s;
}

// ---------------------------------------------------------------- the job

struct Job {
    QString action; // "export", "csv", "show" or "quit"
    QString pipe;
    QString office; // the office's start program
    QString profile;
    bool headless = false;
    bool batch = false;
    int timeoutMs = 120000;
    QString templatePath, target;
    QString source; // "csv": the workbook to read
    QJsonArray steps;
};

Job readJob() {
    QByteArray input;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        input.append(buffer, qsizetype(n));
        // Far more than the longest offer's lines take (some 1.3 kB a line).
        if (input.size() > (1 << 24))
            fail(QStringLiteral("the job is too large"));
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(input, &error);
    if (!doc.isObject())
        fail(QStringLiteral("the job is not a JSON object: %1").arg(error.errorString()));
    const QJsonObject o = doc.object();
    Job job;
    job.action = o.value(QStringLiteral("action")).toString();
    job.pipe = o.value(QStringLiteral("pipe")).toString();
    job.office = o.value(QStringLiteral("office")).toString();
    job.profile = o.value(QStringLiteral("profile")).toString();
    job.headless = o.value(QStringLiteral("headless")).toBool();
    job.batch = o.value(QStringLiteral("batch")).toBool();
    job.timeoutMs = std::clamp(o.value(QStringLiteral("timeoutMs")).toInt(120000), 1000, 600000);
    job.templatePath = o.value(QStringLiteral("template")).toString();
    job.target = o.value(QStringLiteral("target")).toString();
    job.source = o.value(QStringLiteral("source")).toString();
    job.steps = o.value(QStringLiteral("steps")).toArray();
    // The pipe name goes into the office's command line and the connection text.
    static const QRegularExpression pipeName(QStringLiteral("^[A-Za-z0-9_]{1,100}$"));
    if (!pipeName.match(job.pipe).hasMatch())
        fail(QStringLiteral("bad pipe name"));
    if (job.action != QLatin1String("export") && job.action != QLatin1String("csv") &&
        job.action != QLatin1String("show") && job.action != QLatin1String("quit"))
        fail(QStringLiteral("unknown action"));
    if (job.action == QLatin1String("export") &&
        (job.templatePath.isEmpty() || job.target.isEmpty() || job.steps.isEmpty()))
        fail(QStringLiteral("incomplete job"));
    if (job.action == QLatin1String("csv") && (job.source.isEmpty() || job.target.isEmpty()))
        fail(QStringLiteral("incomplete job"));
    if (job.action == QLatin1String("show") && job.source.isEmpty())
        fail(QStringLiteral("incomplete job"));
    if (job.office.isEmpty())
        job.office = QStringLiteral(VDY_OFFICE_PROGRAM_DIR "/soffice");
    return job;
}

// ---------------------------------------------------------------- the office process

// The office started by this helper: its launcher stays our child while the office runs.
struct Launcher {
    pid_t pid = -1;
    bool exited = false;
    int status = 0;

    // True while the launcher runs; collects its end otherwise.
    bool running() {
        if (pid < 0 || exited)
            return false;
        int st = 0;
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == 0)
            return true;
        exited = true;
        status = st;
        return false;
    }
    bool failed() const { return exited && !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }
    // Waits (bounded) for the office to end after it was asked to.
    void awaitEnd(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

Launcher startOffice(const Job& job) {
    std::vector<std::string> args = {
        job.office.toStdString(), "--norestore", "--nologo", "--nodefault",
        "--accept=pipe,name=" + job.pipe.toStdString() + ";urp;StarOffice.ComponentContext"};
    if (job.headless)
        args.push_back("--headless");
    // A private profile is ours alone; the user's own keeps its lock check, which guards it
    // against a second office (say, on another machine sharing the home folder).
    if (!job.profile.isEmpty()) {
        args.push_back("-env:UserInstallation=" +
                       QUrl::fromLocalFile(job.profile).toString(QUrl::FullyEncoded).toStdString());
        args.push_back("--nolockcheck");
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The office gets our environment without the bootstrap setting made for this helper.
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "URE_BOOTSTRAP=", 14) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);

    // What the batch job's office leaves when its launcher ends comes to us, not to a system
    // process that may never collect it, so that a stop request sees it gone.
    if (job.batch)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    Launcher l;
    l.pid = fork();
    if (l.pid < 0)
        fail(QStringLiteral("cannot start the office"));
    if (l.pid == 0) {
        // Its own session, no terminal, no inherited descriptors: the office outlives us.
        defaultStopSignals();
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (close_range(3, ~0U, 0) != 0) {
            const long maxFd = std::min(sysconf(_SC_OPEN_MAX), 65536L);
            for (int fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd)
                close(fd);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // A batch job's office is ours to end when the job is stopped; an office shown to the user
    // stays theirs.
    if (job.batch)
        g_office.store(l.pid);
    return l;
}

OUString connectionUrl(const Job& job) {
    return ou(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(job.pipe));
}

Reference<css::uno::XComponentContext>
tryConnect(const Reference<css::bridge::XUnoUrlResolver>& resolver, const OUString& url) {
    try {
        return Reference<css::uno::XComponentContext>(resolver->resolve(url), UNO_QUERY_THROW);
    } catch (const css::connection::NoConnectException&) {
        return {};
    }
}

struct Office {
    Reference<css::uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    Launcher launcher; // pid < 0 when the office was already there
    // Whether this helper's start made the office: the launcher of an office we started
    // runs as long as the office does, while one that handed our request over to an office
    // already running ends at once (give it a moment to do so).
    bool ours() {
        if (launcher.running())
            launcher.awaitEnd(300);
        return launcher.running();
    }
};

// Reaches the office on the job's pipe; starts it when nothing answers and `start` is set.
Office connectOffice(const Job& job, bool start) {
    const Reference<css::uno::XComponentContext> local =
        cppu::defaultBootstrap_InitialComponentContext();
    const Reference<css::bridge::XUnoUrlResolver> resolver =
        css::bridge::UnoUrlResolver::create(local);
    const OUString url = connectionUrl(job);
    Office office;
    office.context = tryConnect(resolver, url);
    if (!office.context.is() && start) {
        if (access(job.office.toLocal8Bit().constData(), X_OK) != 0)
            fail(QStringLiteral("no office program at %1").arg(job.office), kNoOfficeExit);
        office.launcher = startOffice(job);
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(job.timeoutMs);
        while (!office.context.is()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            office.context = tryConnect(resolver, url);
            if (office.context.is())
                break;
            if (!office.launcher.running() && office.launcher.failed())
                fail(QStringLiteral("the office did not start (status %1)")
                         .arg(office.launcher.status));
            if (std::chrono::steady_clock::now() > until)
                fail(QStringLiteral("the office did not answer in time"));
        }
    }
    if (office.context.is())
        office.desktop = css::frame::Desktop::create(office.context);
    return office;
}

bool hasDocuments(const Reference<css::frame::XDesktop2>& desktop) {
    const Reference<css::container::XEnumerationAccess> components = desktop->getComponents();
    return components.is() && components->createEnumeration()->hasMoreElements();
}

// Ends an office this helper started, once nothing of the user's is open in it.
void endIfOurs(Office& office) {
    if (!office.desktop.is() || !office.ours())
        return;
    if (hasDocuments(office.desktop))
        return;
    office.desktop->terminate();
    office.launcher.awaitEnd(20000);
}

void closeDocument(const Reference<css::lang::XComponent>& doc) {
    if (!doc.is())
        return;
    try {
        Reference<css::util::XCloseable> closeable(doc, UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else
            doc->dispose();
    } catch (const css::uno::Exception&) {
        // Closing is tidying up after the work; it never turns a result around.
    }
}

// ---------------------------------------------------------------- the workbook

css::table::CellHoriJustify justifyOf(const QString& name) {
    if (name == QLatin1String("left"))
        return css::table::CellHoriJustify_LEFT;
    if (name == QLatin1String("centre"))
        return css::table::CellHoriJustify_CENTER;
    if (name == QLatin1String("right"))
        return css::table::CellHoriJustify_RIGHT;
    if (name == QLatin1String("general"))
        return css::table::CellHoriJustify_STANDARD;
    fail(QStringLiteral("unknown alignment \"%1\"").arg(name));
}

// Formulas come in the spreadsheet's English A1 syntax ("=Sum(F17*G17)", "=КП!F17"), which
// the document's own parser reads with that convention and the English names.
class FormulaWriter {
public:
    explicit FormulaWriter(const Reference<css::lang::XComponent>& doc) {
        const Reference<css::lang::XMultiServiceFactory> factory(doc, UNO_QUERY_THROW);
        m_parser.set(factory->createInstance("com.sun.star.sheet.FormulaParser"), UNO_QUERY_THROW);
        const Reference<css::sheet::XFormulaOpCodeMapper> mapper(
            factory->createInstance("com.sun.star.sheet.FormulaOpCodeMapper"), UNO_QUERY_THROW);
        const Reference<css::beans::XPropertySet> props(m_parser, UNO_QUERY_THROW);
        props->setPropertyValue("FormulaConvention", Any(css::sheet::AddressConvention::XL_A1));
        props->setPropertyValue("CompileEnglish", Any(true));
        props->setPropertyValue("OpCodeMap", Any(mapper->getAvailableMappings(
                                                 css::sheet::FormulaLanguage::XL_ENGLISH,
                                                 css::sheet::FormulaMapGroup::ALL_EXCEPT_SPECIAL)));
    }

    // `at` is the cell's own address, which relative references are taken from.
    void write(const Reference<css::table::XCell>& cell, const css::table::CellAddress& at,
               const QString& formula) {
        const Sequence<css::sheet::FormulaToken> tokens = m_parser->parseFormula(ou(formula), at);
        Reference<css::sheet::XFormulaTokens>(cell, UNO_QUERY_THROW)->setTokens(tokens);
    }

private:
    Reference<css::sheet::XFormulaParser> m_parser;
};

// Errors that mean the formula itself was not understood (a syntax error, an unknown name,
// a reference to nothing), rather than a value the template's cells happen to give.
bool unreadFormula(sal_Int32 error) {
    return (error >= 501 && error <= 513) || error == 524 || error == 525;
}

// A cell of a step, its column and row counted from 0. Cells are reached by position: every
// call to the office is a round trip through its pipe, and a line has a few dozen of them.
struct Position {
    sal_Int32 column = 0;
    sal_Int32 row = 0;
};

// "C17" (upper case, as the program sends it); refused beyond the office's largest sheet
// (16,384 columns, 1,048,576 rows).
Position positionOf(const QString& ref) {
    static const QRegularExpression re(QStringLiteral("^([A-Z]{1,3})([1-9][0-9]{0,6})$"));
    const QRegularExpressionMatch m = re.match(ref);
    if (!m.hasMatch())
        fail(QStringLiteral("%1 is not a cell").arg(ref));
    Position p;
    for (const QChar c : m.captured(1))
        p.column = p.column * 26 + (c.unicode() - 'A' + 1);
    p.column -= 1;
    p.row = m.captured(2).toInt() - 1;
    if (p.column >= (1 << 14) || p.row >= (1 << 20))
        fail(QStringLiteral("%1 lies beyond the worksheet").arg(ref));
    return p;
}

// A worksheet's cells, reached by the positions of the steps' names.
struct Cells {
    Reference<css::sheet::XSpreadsheet> sheet;
    Reference<css::table::XCellRange> cells;
    sal_Int16 index = 0;

    Reference<css::table::XCell> cell(const QString& ref) const {
        const Position p = positionOf(ref);
        return cells->getCellByPosition(p.column, p.row);
    }
    css::table::CellAddress address(const QString& ref) const {
        const Position p = positionOf(ref);
        return css::table::CellAddress(index, p.column, p.row);
    }
    // "G17:H17", or one cell.
    Reference<css::table::XCellRange> range(const QString& ref) const {
        const QString to = ref.section(QLatin1Char(':'), 1);
        if (ref.count(QLatin1Char(':')) > 1)
            fail(QStringLiteral("%1 is not a range").arg(ref));
        const Position a = positionOf(ref.section(QLatin1Char(':'), 0, 0));
        const Position b = to.isEmpty() ? a : positionOf(to);
        if (b.column < a.column || b.row < a.row)
            fail(QStringLiteral("%1 is not a range").arg(ref));
        return cells->getCellRangeByPosition(a.column, a.row, b.column, b.row);
    }
};

// Rows "18:41": put in before row 18, as many as the range names, the rows from there down
// moving below them (with what refers to them); the new rows take the format of the row above.
void insertRows(const Reference<css::sheet::XSpreadsheet>& sheet, const QString& rows) {
    static const QRegularExpression re(QStringLiteral("^([1-9][0-9]{0,6}):([1-9][0-9]{0,6})$"));
    const QRegularExpressionMatch m = re.match(rows);
    // The largest worksheet the office makes has 1,048,576 rows.
    constexpr int kLastRow = 1 << 20;
    const int first = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int last = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (first < 1 || last < first || last > kLastRow)
        fail(QStringLiteral("bad rows to insert: \"%1\"").arg(rows));
    Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)
        ->getRows()
        ->insertByIndex(first - 1, last - first + 1);
}

void writeSteps(const Reference<css::lang::XComponent>& doc, const QJsonArray& steps) {
    const Reference<css::sheet::XSpreadsheetDocument> book(doc, UNO_QUERY);
    if (!book.is())
        fail(QStringLiteral("the template is not a workbook"));
    const Reference<css::container::XIndexAccess> sheets(book->getSheets(), UNO_QUERY_THROW);
    if (sheets->getCount() < 2)
        fail(QStringLiteral("the template has no second worksheet"));
    Cells sheet[2];
    for (sal_Int16 i = 0; i < 2; ++i) {
        sheet[i].sheet.set(sheets->getByIndex(i), UNO_QUERY_THROW);
        sheet[i].cells.set(sheet[i].sheet, UNO_QUERY_THROW);
        sheet[i].index = i;
    }
    FormulaWriter formulas(doc);
    std::vector<Reference<css::table::XCell>> written;
    for (const auto& v : steps) {
        const QJsonObject s = v.toObject();
        const int index = s.value(QStringLiteral("sheet")).toInt(-1);
        if (index < 0 || index > 1)
            fail(QStringLiteral("bad worksheet index"));
        const QString kind = s.value(QStringLiteral("kind")).toString();
        const QString ref = s.value(QStringLiteral("ref")).toString();
        const QString value = s.value(QStringLiteral("value")).toString();
        if (kind == QLatin1String("text")) {
            Reference<css::text::XText>(sheet[index].cell(ref), UNO_QUERY_THROW)
                ->setString(ou(value));
        } else if (kind == QLatin1String("number")) {
            bool ok = false;
            const double number = value.toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("not a number for %1: \"%2\"").arg(ref, value));
            // The value alone: the cell keeps the number format the template gave it.
            sheet[index].cell(ref)->setValue(number);
        } else if (kind == QLatin1String("formula")) {
            const Reference<css::table::XCell> cell = sheet[index].cell(ref);
            formulas.write(cell, sheet[index].address(ref), value);
            written.push_back(cell);
        } else if (kind == QLatin1String("merge")) {
            Reference<css::util::XMergeable>(sheet[index].range(ref), UNO_QUERY_THROW)->merge(true);
        } else if (kind == QLatin1String("insert rows")) {
            insertRows(sheet[index].sheet, ref);
        } else if (kind == QLatin1String("align")) {
            Reference<css::beans::XPropertySet>(sheet[index].range(ref), UNO_QUERY_THROW)
                ->setPropertyValue("HoriJustify",
                                   Any(justifyOf(s.value(QStringLiteral("alignment")).toString())));
        } else {
            fail(QStringLiteral("unknown step \"%1\"").arg(kind));
        }
    }
    for (const Reference<css::table::XCell>& cell : written)
        if (unreadFormula(cell->getError()))
            fail(QStringLiteral("a formula was not understood: %1").arg(qs(cell->getFormula())));
}

void showDocument(const Reference<css::lang::XComponent>& doc) {
    const Reference<css::frame::XModel> model(doc, UNO_QUERY_THROW);
    const Reference<css::frame::XFrame> frame = model->getCurrentController()->getFrame();
    const Reference<css::awt::XWindow> window = frame->getContainerWindow();
    window->setVisible(true);
    if (const Reference<css::awt::XTopWindow> top{window, UNO_QUERY}; top.is())
        top->toFront();
    frame->activate();
}

// One export at a time on an office profile: an office that a finished batch export is still
// ending would take the next export's start request and then quit under it. The lock is held
// until this process exits, which is after the office it started has ended.
void lockProfile(const Job& job) {
    QString dir = job.profile;
    QString name = QStringLiteral(".vdy-office.lock");
    if (dir.isEmpty()) { // the user's own profile
        dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            dir = QDir::tempPath();
        name = QStringLiteral("vdy-office-%1.lock").arg(getuid());
    }
    QDir().mkpath(dir);
    const int fd = open(QFile::encodeName(QDir(dir).filePath(name)).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // a folder that takes no file: the office says what is wrong with it
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(job.timeoutMs);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (std::chrono::steady_clock::now() > until)
            fail(QStringLiteral("the office of an earlier export did not end in time"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The descriptor stays open: the lock ends with this process.
}

void exportOffer(const Job& job) {
    lockProfile(job);
    Office office = connectOffice(job, true);
    Reference<css::lang::XComponent> doc;
    try {
        // A new workbook from the template; hidden until it is saved, never running macros
        // or refreshing links of the template.
        const Sequence<css::beans::PropertyValue> load = sequenceOf<css::beans::PropertyValue>({
            property("AsTemplate", Any(true)),
            property("Hidden", Any(true)),
            property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
            property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
        });
        const Reference<css::frame::XComponentLoader> loader(office.desktop, UNO_QUERY_THROW);
        doc = loader->loadComponentFromURL(fileUrl(job.templatePath), "_blank", 0, load);
        if (!doc.is())
            fail(QStringLiteral("the template could not be opened"));
        writeSteps(doc, job.steps);
        const Sequence<css::beans::PropertyValue> save = sequenceOf<css::beans::PropertyValue>({
            property("FilterName", Any(OUString("MS Excel 97"))),
            property("Overwrite", Any(true)),
        });
        Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)
            ->storeAsURL(fileUrl(job.target), save);
    } catch (...) {
        closeDocument(doc);
        endIfOurs(office);
        throw;
    }
    // Saved: what follows never makes the export a failure, and nobody waits for it.
    report(0, QStringLiteral("ok"));
    try {
        if (job.batch) {
            closeDocument(doc);
            endIfOurs(office);
        } else if (!job.headless) {
            // Saved under the temporary name that the program then puts in the offer's place:
            // shown as it is, the office would save the user's edits to that name. The program
            // asks for the offer to be shown once it is in place.
            closeDocument(doc);
        }
    } catch (const css::uno::Exception& e) {
        std::fprintf(stderr, "vdy-office: saved, but: %s\n",
                     OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
    }
}

// The first worksheet of a workbook (.xls, .xlsx, .ods) as CSV in UTF-8, separated by ";",
// with the values the cells show computed but not formatted: a schedule read by the program's
// own CSV reader. The workbook is opened read-only and hidden, never running its macros.
void firstSheetAsCsv(const Job& job) {
    lockProfile(job);
    Office office = connectOffice(job, true);
    Reference<css::lang::XComponent> doc;
    try {
        const Sequence<css::beans::PropertyValue> load = sequenceOf<css::beans::PropertyValue>({
            property("Hidden", Any(true)),
            property("ReadOnly", Any(true)),
            property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
            property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
        });
        const Reference<css::frame::XComponentLoader> loader(office.desktop, UNO_QUERY_THROW);
        doc = loader->loadComponentFromURL(fileUrl(job.source), "_blank", 0, load);
        if (!doc.is())
            fail(QStringLiteral("the file could not be opened as a workbook"));
        if (!Reference<css::sheet::XSpreadsheetDocument>(doc, UNO_QUERY).is())
            fail(QStringLiteral("the file is not a workbook"));
        // The CSV filter's options: separator 59 (";"), quote 34, character set 76 (UTF-8),
        // from line 1, no column formats, the system's language, fields not forced to text,
        // no special numbers, values not as shown, no formulas, no trimming, and sheet 1
        // (the last option, counted from 1; 0 would be the sheet the file saved as active).
        const Sequence<css::beans::PropertyValue> save = sequenceOf<css::beans::PropertyValue>({
            property("FilterName", Any(OUString("Text - txt - csv (StarCalc)"))),
            property("FilterOptions",
                     Any(OUString("59,34,76,1,,0,false,false,false,false,false,1"))),
            property("Overwrite", Any(true)),
        });
        Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)
            ->storeToURL(fileUrl(job.target), save);
        // With a sheet chosen, the filter appends the sheet's name to the file's: NAME.csv
        // becomes NAME-Лист1.csv beside it.
        const QFileInfo target(job.target);
        if (!target.exists()) {
            const QFileInfoList written = target.absoluteDir().entryInfoList(
                {target.completeBaseName() + QStringLiteral("-*.csv")}, QDir::Files);
            if (written.size() != 1 ||
                !QFile::rename(written.front().absoluteFilePath(), target.absoluteFilePath()))
                fail(QStringLiteral("the office wrote no CSV of the first worksheet"));
        }
    } catch (...) {
        closeDocument(doc);
        endIfOurs(office);
        throw;
    }
    report(0, QStringLiteral("ok"));
    // Nothing to show: the workbook was only read.
    closeDocument(doc);
    endIfOurs(office);
}

// The saved offer opened in a window of the office, for the user to read and edit; never
// running macros or refreshing links.
void showFile(const Job& job) {
    Office office = connectOffice(job, true);
    const Sequence<css::beans::PropertyValue> load = sequenceOf<css::beans::PropertyValue>({
        property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
    });
    const Reference<css::frame::XComponentLoader> loader(office.desktop, UNO_QUERY_THROW);
    const Reference<css::lang::XComponent> doc =
        loader->loadComponentFromURL(fileUrl(job.source), "_blank", 0, load);
    if (!doc.is())
        fail(QStringLiteral("the file could not be opened"));
    showDocument(doc);
}

void quitOffice(const Job& job) {
    Office office = connectOffice(job, false);
    if (office.desktop.is())
        office.desktop->terminate();
}

// A batch export's result is known once the file is saved; closing the workbook and ending
// the office take half a second more. A worker runs the job and sends the result through a
// pipe; this process passes it on and ends, so the program waiting for it goes on at once.
// The worker, orphaned, is reaped by the system when done. Forked before the office's runtime
// starts any thread. Returns in the worker, or where no worker could be made.
void splitOff() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t worker = fork();
    if (worker < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (worker == 0) {
        close(fds[0]);
        g_resultPipe = fds[1];
        // The program's pipes must close when the result is sent, not when the worker ends.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2)
                close(null);
        }
        return;
    }
    close(fds[1]);
    g_worker.store(worker);
    QByteArray message;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || message.size() > (1 << 20))
            break;
        message.append(buffer, qsizetype(n));
    }
    int code = 1;
    QString text = QStringLiteral("the export ended without a result");
    if (!message.isEmpty()) {
        code = static_cast<unsigned char>(message[0]);
        text = QString::fromUtf8(message.mid(1));
    } else {
        // The pipe closed unsaid: the worker has ended, so this wait is short.
        int status = 0;
        if (waitpid(worker, &status, 0) == worker && WIFSIGNALED(status))
            text += QStringLiteral(" (signal %1)").arg(WTERMSIG(status));
    }
    holdWhileStopping();
    report(code, text);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

} // namespace

int main() {
    // The office's libraries find their configuration only through this setting.
    setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" VDY_OFFICE_PROGRAM_DIR "/fundamentalrc", 1);
    handleStopSignals();
    int code = 1;
    try {
        const Job job = readJob();
        if (!job.target.isEmpty()) {
            const QFileInfo target(job.target);
            removeOnStop(0, target.absoluteFilePath());
            removeOnStop(1, target.absoluteDir().filePath(
                                QStringLiteral(".~lock.%1#").arg(target.fileName())));
        }
        if (job.action == QLatin1String("quit")) {
            quitOffice(job);
        } else {
            if (job.batch)
                splitOff();
            if (job.action == QLatin1String("csv"))
                firstSheetAsCsv(job);
            else if (job.action == QLatin1String("show"))
                showFile(job);
            else
                exportOffer(job);
        }
        report(0, QStringLiteral("ok"));
        code = 0;
    } catch (const Failure& f) {
        report(f.code, f.reason);
        code = f.code;
    } catch (const css::uno::Exception& e) {
        report(1, qs(e.Message));
    } catch (const std::exception& e) {
        report(1, QString::fromUtf8(e.what()));
    }
    holdWhileStopping();
    std::fflush(stdout);
    std::fflush(stderr);
    // The office's runtime keeps threads and objects whose teardown at exit is not safe;
    // nothing of ours needs it.
    _exit(code);
}
