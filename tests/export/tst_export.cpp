// The offer export: the line it writes (order, ranges, alignments, the fan text), the
// button's dialog, messages and reveal, and, where the office is installed, workbooks made
// end to end through the office and read back by other programs (a BIFF reader for values,
// merges and alignments; the office's own text export for formulas), with vdy-cli's project
// offer and its schedules read from workbooks.
#include "db/dm.h"
#include "export/offerexport.h"
#include "export/offerwindow.h"
#include "platform/settings.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "selection/mainwindow.h"
#include "selection/resultview.h"
#include "tests/support/catalogue.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <limits>
#include <unistd.h>

using offer::HorizontalAlignment;
using offer::Step;

namespace {

constexpr bool kHaveOffice = VDY_HAVE_OFFICE;

struct Run {
    int status = -1;
    QByteArray out, err;
};

// Starts the program and waits up to timeoutMs, two minutes by default. If the wait ends first,
// the process is killed and given five more seconds so it can be reaped. The result then has
// status -1, empty output and "timed out" as its error. An empty dir keeps this process's current
// folder.
Run run(const QString& program, const QStringList& args, const QString& dir = {},
        int timeoutMs = 120000) {
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "timed out";
        return r;
    }
    // Only a normal exit gives its exit code. A process ended by a signal maps to -1, so every
    // `status == 0` check fails for it just as for a timeout.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs the Python workbook helper with the given subcommand and arguments, and parses its standard
// output as one JSON object. A failing run only warns with its error text. Output that does not
// parse yields an empty object, so the caller's comparisons fail instead of the test stopping
// here.
QJsonObject workbookJson(const QStringList& args) {
    const Run r = run(QStringLiteral(VDY_PYTHON3), QStringList{VDY_WORKBOOK_PY} + args);
    if (r.status != 0)
        qWarning("workbook.py %s: %s", qPrintable(args.join(' ')), r.err.constData());
    return QJsonDocument::fromJson(r.out).object();
}

// A private office profile, seeded so that the office skips its first-start checks.
bool seedProfile(const QString& dir) {
    // QFile::copy refuses an existing destination, so seeding a profile a second time fails. That
    // is why the cases that share a profile seed it only when its folder does not exist yet.
    return QDir().mkpath(dir + QStringLiteral("/user")) &&
           QFile::copy(QStringLiteral(VDY_OFFICE_SEED),
                       dir + QStringLiteral("/user/registrymodifications.xcu"));
}

// Ids of the office processes that run on a profile.
QList<qint64> officesOn(const QString& profile) {
    // `pgrep -f` matches the full command line, so any process whose arguments contain the profile
    // path counts. Its exit status, which is nonzero when nothing matches, is ignored: only the
    // printed ids, one per line, are parsed, and no output gives an empty list.
    const Run r = run(QStringLiteral("pgrep"), {QStringLiteral("-f"), profile});
    QList<qint64> ids;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            ids << line.trimmed().toLongLong();
    return ids;
}

// Waits (bounded) for the offices on the profile to end; ends any that stay, by id, and
// returns how many had to be ended.
int awaitNoOffice(const QString& profile) {
    // Polls every 100 ms for at most 30 s, with qWait keeping this process's events flowing.
    // Anything still on the profile afterwards is sent SIGKILL. The count returned is therefore 0
    // exactly when every office ended by itself, which is what the callers compare against.
    QElapsedTimer t;
    t.start();
    while (!officesOn(profile).isEmpty() && t.elapsed() < 30000)
        QTest::qWait(100);
    const QList<qint64> left = officesOn(profile);
    for (qint64 id : left)
        ::kill(pid_t(id), SIGKILL);
    return int(left.size());
}

// Children of this process that have ended and were never waited for.
int zombieChildren() {
    // Every directory under /proc is tried. Entries that are not processes have no stat file and
    // are skipped by the failed open.
    const QByteArray me = QByteArray::number(QCoreApplication::applicationPid());
    int n = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // After the command's closing parenthesis: the state, then the parent's id.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // The bool counts 1 for a child of this process that is a zombie and 0 otherwise.
        n += fields.size() > 1 && fields[0] == "Z" && fields[1] == me;
    }
    return n;
}

// A copy of the template source with only its first worksheet.
QByteArray oneSheetTemplate() {
    // Reads the flat ODF source of the template from the source tree, not the built Sample.xls.
    // Any read failure returns an empty array.
    QFile f(QStringLiteral(VDY_SOURCE_DIR "/export/template/Sample.fods"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray s = f.readAll();
    // The whole sheet named "Расчёт" is cut out, from its opening tag through its closing tag. A
    // missing tag, or one that does not match exactly, returns an empty array.
    const qsizetype from = s.indexOf("<table:table table:name=\"Расчёт\">");
    const qsizetype to = s.indexOf("</table:table>", from);
    if (from < 0 || to < 0)
        return {};
    // The removed length runs from the opening tag to the end of the closing tag. With the sheet
    // starting at byte 1000 and "</table:table>" found at 5000, bytes 1000 through 5013 are
    // removed.
    return s.remove(from, to + qsizetype(strlen("</table:table>")) - from);
}

// Exact equality of all five fields; values are compared as text, so "1" and "1.0" differ.
bool sameStep(const Step& a, const Step& e) {
    return a.sheet == e.sheet && a.kind == e.kind && a.ref == e.ref && a.value == e.value &&
           a.alignment == e.alignment;
}

// Used only in failure messages. Kind and alignment are printed as their numeric values, and the
// two-argument arg fills %3 with the reference and %4 with the value.
QString describe(const Step& s) {
    return QStringLiteral("sheet %1 kind %2 %3 \"%4\" align %5")
        .arg(s.sheet)
        .arg(int(s.kind))
        .arg(s.ref, s.value)
        .arg(int(s.alignment));
}

// A cell reference or formula of the single line moved down by `by` rows: row 17 of the
// first worksheet and row 3 of the second.
QString shiftedRows(const QString& text, int by) {
    // One capital letter, then row 17 or 3, with no further digit. "=КП!F17" shifts because the
    // Cyrillic sheet name is not matched by [A-Z], and "F170" or "E30" would not match at all. The
    // single line uses row 17 only on sheet 0 and row 3 only on sheet 1, so the two rows cannot be
    // confused.
    static const QRegularExpression ref(QStringLiteral("([A-Z])(17|3)(?![0-9])"));
    QString out;
    qsizetype from = 0;
    // Text between matches is copied unchanged and each matched row number is replaced.
    // shiftedRows("=Sum(D3*E3)", 2) gives "=Sum(D5*E5)", and shiftedRows("G17:H17", 4) gives
    // "G21:H21".
    for (const QRegularExpressionMatch& m : ref.globalMatch(text)) {
        out += text.mid(from, m.capturedStart() - from) + m.captured(1) +
               QString::number(m.captured(2).toInt() + by);
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

// Where two JSON values first differ, as a path, for a failure's message.
QString firstDifference(const QJsonValue& a, const QJsonValue& b, const QString& path = {}) {
    // An empty result means the values are equal. For objects, the union of both key sets is
    // walked, so a key present on one side only is compared against an undefined value and
    // reported.
    if (a == b)
        return {};
    if (a.isObject() && b.isObject()) {
        QStringList keys = a.toObject().keys() + b.toObject().keys();
        keys.removeDuplicates();
        for (const QString& k : keys)
            if (QString d = firstDifference(a.toObject().value(k), b.toObject().value(k),
                                            path + QLatin1Char('/') + k);
                !d.isEmpty())
                return d;
    }
    // Arrays are walked element by element only when their sizes match. A size mismatch, a type
    // mismatch or a scalar difference falls through to the report below, giving the whole pair at
    // that path: {"x":1} against {"x":2} gives "/x: [1,2]".
    if (a.isArray() && b.isArray() && a.toArray().size() == b.toArray().size()) {
        for (qsizetype i = 0; i < a.toArray().size(); ++i)
            if (QString d = firstDifference(a.toArray()[i], b.toArray()[i],
                                            path + QLatin1Char('/') + QString::number(i));
                !d.isEmpty())
                return d;
    }
    return path + QStringLiteral(": ") +
           QString::fromUtf8(QJsonDocument(QJsonArray{a, b}).toJson(QJsonDocument::Compact));
}

} // namespace

// QtTest runs the private slots in declaration order, calling init before each case and cleanup
// after it. Message boxes and file dialogs go through the handlers installed in initTestCase,
// which record each request instead of showing it. A data-driven case reruns its slot once for
// each row of its _data slot.
class TestExport : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_program; // the program's folder: vdy.ini, vdy.mdb, the template
    QString m_profile; // the office profile of this test's exports
    // Recreated in init for every case and destroyed in cleanup, so no case sees another case's
    // listed results or current row.
    std::unique_ptr<db::TDM> m_dm;
    // Every message box request of the current case, in order; each is answered OK.
    QList<ui::MessageRequest> m_boxes;
    // Every save-dialog request of the current case; each is answered with m_answer.
    QList<ui::FileDialogRequest> m_dialogs;
    std::optional<QString> m_answer; // the dialog's answer; nothing: cancel

    // The options of the exports that use this test's own profile. The helper comes from the build
    // folder, and headless means no office window is opened. Cases copy these options and change
    // single members.
    offer::OfficeOptions officeOptions() const {
        offer::OfficeOptions o;
        o.helper = QStringLiteral(VDY_BIN_DIR "/vdy-office");
        o.profileDir = m_profile;
        o.headless = true;
        return o;
    }

    // Removes whatever an earlier case or data row left under the same name. The "nothing written"
    // checks then see only this run's files.
    QString freshFolder(const QString& name) {
        QString dir = m_tmp.filePath(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }

    // Lists the first series and makes the given row current.
    void listWithCurrentRow(int row) {
        // Row numbers count from 0. The cases use rows 0 to 2 of the first series, and the
        // end-to-end case relies on that series listing three rows.
        selection::listAllFans(*m_dm, 0);
        m_dm->aqVariant->setRecNo(row);
    }

    // Each case that needs the office, its helper or the Python reader calls this first. When the
    // build found no office, the case is reported as skipped.
    void requireOffice() {
        if (!kHaveOffice)
            QSKIP("the office or its development kit is not installed");
    }

    // Checks the one failure message: "Файл не сохранен!" as it always read, the reason on a
    // second line, error icon, OK, the program's caption.
    void verifyNotSavedBox(const QString& reason) {
        // Exactly one box, whose text splits into exactly two lines. The reason is matched as a
        // substring, so callers pass only a distinctive part of it, such as the bare "Причина: "
        // prefix.
        QCOMPARE(m_boxes.size(), 1);
        const QStringList lines = m_boxes[0].text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Файл не сохранен!"));
        QVERIFY2(lines[1].contains(reason), qPrintable(lines[1]));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(m_boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(m_boxes[0].caption, QStringLiteral("VDY"));
    }

private slots:
    // Builds the program folder all cases use: the shipped vdy.ini, and a catalogue that the
    // fixtures build with the database password read from that ini. With the office available it
    // also copies Sample.xls, seeds the profile, and checks that the xlrd module imports, since
    // the workbook reads go through it.
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_program = m_tmp.filePath(QStringLiteral("program"));
        m_profile = m_tmp.filePath(QStringLiteral("office-profile"));
        QVERIFY(QDir().mkpath(m_program));
        QFile ini(QStringLiteral(VDY_BIN_DIR "/vdy.ini"));
        QVERIFY2(ini.open(QIODevice::ReadOnly), "no shipped vdy.ini in the program folder");
        QVERIFY(fixtures::writeFile(m_program + QStringLiteral("/vdy.ini"), ini.readAll()));
        // A missing setting becomes an empty string, which the next check refuses before any
        // catalogue is written.
        const QString password =
            platform::systemSetting("Database", "Password", m_program).value_or(QString());
        QVERIFY(!password.isEmpty());
        fixtures::Options o;
        o.password = password;
        QVERIFY(
            fixtures::writeFile(m_program + QStringLiteral("/vdy.mdb"), fixtures::catalogue(o)));
        if (kHaveOffice) {
            QVERIFY2(QFile::copy(QStringLiteral(VDY_BIN_DIR "/Sample.xls"),
                                 offer::templatePath(m_program)),
                     "no Sample.xls beside the program");
            QVERIFY(seedProfile(m_profile));
            const Run py = run(QStringLiteral(VDY_PYTHON3),
                               {QStringLiteral("-c"), QStringLiteral("import xlrd")});
            QVERIFY2(py.status == 0, "python3-xlrd is not installed");
        }
        // Both handlers capture this object, which is why cleanupTestCase resets them. The
        // file-dialog handler returns m_answer as it stands, so an empty optional reads as a
        // cancelled dialog.
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            m_boxes << r;
            return QMessageBox::Ok;
        });
        ui::setFileDialogHandler([this](const ui::FileDialogRequest& r) {
            m_dialogs << r;
            return m_answer;
        });
    }

    // The shared office is quit through the same options it was started with. Zero forced kills
    // then means it ended in answer to quitOffice.
    void cleanupTestCase() {
        ui::setMessageHandler({});
        ui::setFileDialogHandler({});
        if (!kHaveOffice)
            return;
        // The exports leave the office open, as a user wants; the test ends it.
        offer::OfferExport(officeOptions()).quitOffice();
        QCOMPARE(awaitNoOffice(m_profile), 0);
    }

    // The requests and answer of the previous case are dropped, and a fresh data module is pointed
    // at the program folder and made silent. Progress and pauses are ignored and the database
    // choice is always accepted. Any error it reports calls qFatal, which ends the whole test run
    // instead of letting the case continue on broken data.
    void init() {
        m_boxes.clear();
        m_dialogs.clear();
        m_answer.reset();
        m_dm = std::make_unique<db::TDM>();
        m_dm->setProgramDir(m_program);
        db::DmHooks hooks;
        hooks.progress = [](const QString&) {};
        hooks.showError = [](const QString& t) { qFatal("data module: %s", qPrintable(t)); };
        hooks.chooseDataBase = [] { return true; };
        hooks.pause = [](int) {};
        m_dm->setHooks(hooks);
        QVERIFY(m_dm->DataModuleCreate());
        // Creating the module must succeed before the earlier results are cleared, so each case
        // starts from an empty result list.
        selection::clearResults(*m_dm);
    }

    // Destroys the data module before the next case's init builds a new one.
    void cleanup() { m_dm.reset(); }

    // ---------------------------------------------------------------- the line

    void lineInWritingOrder() {
        // The expected steps are listed in exactly the order offerLine must produce them.
        // Comparing by index means a reordered line fails just as a changed value does. Sheet 0 is
        // written on row 17 and sheet 1 on row 3, and sheet 1's D3 reads sheet 0's F17.
        const QString fan = QStringLiteral("Вентилятор ДУ ГЕЛА-5");
        using K = Step::Kind;
        using A = HorizontalAlignment;
        const A g = A::General;
        const std::vector<Step> expected = {
            {0, K::Text, "C17", fan, g},
            {0, K::Align, "C17", {}, A::Left},
            {0, K::Number, "B17", "1", g},
            {1, K::Number, "B3", "1", g},
            {1, K::Text, "C3", fan, g},
            {1, K::Align, "C3", {}, A::Left},
            {0, K::Number, "F17", "1", g},
            {1, K::Formula, "D3", "=КП!F17", g},
            {0, K::Merge, "G17:H17", {}, g},
            {0, K::Number, "G17", "0", g},
            {0, K::Merge, "I17:J17", {}, g},
            {0, K::Formula, "I17", "=Sum(F17*G17)", g},
            {1, K::Formula, "F3", "=Sum(D3*E3)", g},
            {1, K::Formula, "H3", "=Sum(D3*G3)", g},
            {0, K::Number, "K17", "0", g},
            {0, K::Text, "M17", "-", g},
            {0, K::Align, "M17", {}, A::Centre},
            {0, K::Merge, "C17:E17", {}, g},
            {0, K::Formula, "L17", "=I17-K17/100*I17", g},
        };
        const std::vector<Step> line = offer::offerLine(fan);
        QCOMPARE(line.size(), expected.size());
        for (size_t i = 0; i < line.size(); ++i) {
            const Step& a = line[i];
            const Step& e = expected[i];
            // The step's index and expected reference identify the failing step in the message.
            const QByteArray where = QByteArray::number(qulonglong(i)) + ' ' + e.ref.toUtf8();
            QVERIFY2(a.sheet == e.sheet && a.kind == e.kind && a.ref == e.ref &&
                         a.value == e.value && a.alignment == e.alignment,
                     where.constData());
        }
    }

    void ranges_data() {
        QTest::addColumn<QString>("text");
        // Accepted texts come back with blanks removed and letters in upper case. Refused ones are
        // a missing second corner, three corners, row 0, a column of four letters, and a sheet
        // prefix.
        QTest::addColumn<QString>("range"); // empty: refused
        QTest::newRow("blank before the colon") << "G17 :H17"
                                                << "G17:H17";
        QTest::newRow("blanks around, lower case") << "  c17 :  e17 "
                                                   << "C17:E17";
        QTest::newRow("plain") << "I17:J17"
                               << "I17:J17";
        QTest::newRow("one cell") << "M17"
                                  << "M17";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no second corner") << "G17 :"
                                          << "";
        QTest::newRow("three corners") << "G17 :H17 :I17"
                                       << "";
        QTest::newRow("row 0") << "G0"
                               << "";
        QTest::newRow("column too long") << "ABCD1"
                                         << "";
        QTest::newRow("a sheet name") << "КП!G17"
                                      << "";
    }
    void ranges() {
        QFETCH(QString, text);
        QFETCH(QString, range);
        // An empty expected range means rangeOf must throw OfferError. Any other result, or no
        // exception where one is due, fails the row.
        if (range.isEmpty())
            QVERIFY_THROWS_EXCEPTION(offer::OfferError, offer::rangeOf(text));
        else
            QCOMPARE(offer::rangeOf(text), range);
    }

    void alignments_data() {
        QTest::addColumn<int>("value");
        // The codes the test expects are -4131 for left, -4108 and 3 for centre, -4152 for right
        // and 1 for general. The code 2 is the one refused.
        QTest::addColumn<int>("alignment"); // -1: refused
        QTest::newRow("left") << -4131 << int(HorizontalAlignment::Left);
        QTest::newRow("3 is centre") << 3 << int(HorizontalAlignment::Centre);
        QTest::newRow("centre") << -4108 << int(HorizontalAlignment::Centre);
        QTest::newRow("right") << -4152 << int(HorizontalAlignment::Right);
        QTest::newRow("general") << 1 << int(HorizontalAlignment::General);
        QTest::newRow("unknown") << 2 << -1;
    }
    void alignments() {
        QFETCH(int, value);
        QFETCH(int, alignment);
        // A negative expected value means alignmentOf must throw OfferError.
        if (alignment < 0)
            QVERIFY_THROWS_EXCEPTION(offer::OfferError, offer::alignmentOf(value));
        else
            QCOMPARE(int(offer::alignmentOf(value)), alignment);
    }

    void fanTexts() {
        // A name gets the fixed prefix "Вентилятор ДУ ". No name, an empty one and one of blanks
        // only all give no text at all.
        QCOMPARE(offer::fanText(QStringLiteral("ГЕЛА-5")).value_or(QString()),
                 QStringLiteral("Вентилятор ДУ ГЕЛА-5"));
        QVERIFY(!offer::fanText(std::nullopt));
        QVERIFY(!offer::fanText(QString()));
        QVERIFY(!offer::fanText(QStringLiteral("  ")));
    }

    // ---------------------------------------------------------------- a project's lines

    // One position: offerLine's steps, with only the quantity and the price as the position
    // gives them.
    void oneLineOfAProject_data() {
        QTest::addColumn<int>("quantity");
        // f17 and g17 are the texts expected in the Number steps at F17, the quantity, and G17,
        // the price. A price below zero stands for no price, whose cell text is "0", and a price
        // of 1e21 is expected to print as "1e+21".
        QTest::addColumn<double>("price"); // negative: none
        QTest::addColumn<QString>("f17");
        QTest::addColumn<QString>("g17");
        QTest::newRow("as the single line") << 1 << -1.0 << "1"
                                            << "0";
        QTest::newRow("quantity") << 12 << -1.0 << "12"
                                  << "0";
        QTest::newRow("price") << 1 << 1234.5 << "1"
                               << "1234.5";
        QTest::newRow("price with a tenth") << 3 << 0.1 << "3"
                                            << "0.1";
        QTest::newRow("price 0") << 2 << 0.0 << "2"
                                 << "0";
        QTest::newRow("large price") << 1 << 1e21 << "1"
                                     << "1e+21";
    }
    void oneLineOfAProject() {
        QFETCH(int, quantity);
        QFETCH(double, price);
        QFETCH(QString, f17);
        QFETCH(QString, g17);
        // The item starts with no price; only rows with a price of zero or more set one.
        offer::OfferItem item{QStringLiteral("ГЕЛА-5"), quantity, std::nullopt};
        if (price >= 0)
            item.price = price;
        // One position must give exactly offerLine's steps for the same fan text, with no inserted
        // rows and no total.
        const std::vector<Step> steps = offer::offerLines({item});
        const std::vector<Step> line = offer::offerLine(QStringLiteral("Вентилятор ДУ ГЕЛА-5"));
        QCOMPARE(steps.size(), line.size());
        for (size_t i = 0; i < line.size(); ++i) {
            Step expected = line[i];
            // Only the sheet-0 Number steps at F17 and G17 take the row's texts; every other
            // expected step is offerLine's as it is.
            if (expected.sheet == 0 && expected.kind == Step::Kind::Number) {
                if (expected.ref == QLatin1String("F17"))
                    expected.value = f17;
                else if (expected.ref == QLatin1String("G17"))
                    expected.value = g17;
            }
            QVERIFY2(sameStep(steps[i], expected), qPrintable(describe(steps[i])));
        }
        // The text reads back as the very number.
        if (price >= 0)
            QCOMPARE(g17.toDouble(), price);
    }

    // Many positions: the rows below the line move down first, then each line is the single
    // line moved to its own row with its item number, quantity and price, then the total
    // covers every line.
    void manyLinesOfAProject() {
        // 25 positions: the quantity cycles 1 to 4, every fifth position (i = 4, 9, 14 and so on)
        // has no price, and the others cost 1000.25 × i. Position 0 therefore has a price of 0.
        std::vector<offer::OfferItem> items;
        items.reserve(25);
        for (int i = 0; i < 25; ++i)
            items.push_back({QStringLiteral("ГЕНО-%1").arg(i), i % 4 + 1,
                             i % 5 == 4 ? std::nullopt : std::optional<double>(1000.25 * i)});
        const std::vector<Step> steps = offer::offerLines(items);
        const size_t perLine = offer::offerLine(QStringLiteral("x")).size();
        // Two row insertions, 25 lines of perLine steps each, and one total formula.
        QCOMPARE(steps.size(), 2 + 25 * perLine + 1);
        // n - 1 = 24 rows go in right below each sheet's line: rows 18 to 41 on sheet 0 and 4 to
        // 27 on sheet 1. The template's rows below the line move down first, so the lines can then
        // be written in place.
        QVERIFY(sameStep(steps[0], {0, Step::Kind::InsertRows, "18:41", {}, {}}));
        QVERIFY(sameStep(steps[1], {1, Step::Kind::InsertRows, "4:27", {}, {}}));
        for (int i = 0; i < 25; ++i) {
            const QString fan = QStringLiteral("Вентилятор ДУ ГЕНО-%1").arg(i);
            const std::vector<Step> line = offer::offerLine(fan);
            for (size_t k = 0; k < perLine; ++k) {
                Step expected = line[k];
                // Line i is the single line moved down by i rows, in references and in formulas
                // alike. For i = 2, sheet 1's D3 "=КП!F17" becomes D5 "=КП!F19".
                expected.ref = shiftedRows(expected.ref, i);
                if (expected.kind == Step::Kind::Formula)
                    expected.value = shiftedRows(expected.value, i);
                const QString column = expected.ref.left(1);
                // The item number in column B, on both sheets, is i + 1. Quantity (F) and price
                // (G) are checked only on sheet 0, because sheet 1 takes the quantity through its
                // formula.
                if (expected.kind == Step::Kind::Number && column == QLatin1String("B"))
                    expected.value = QString::number(i + 1);
                else if (expected.kind == Step::Kind::Number && expected.sheet == 0 &&
                         column == QLatin1String("F"))
                    expected.value = QString::number(items[size_t(i)].quantity);
                else if (expected.kind == Step::Kind::Number && expected.sheet == 0 &&
                         column == QLatin1String("G"))
                    // The prices are quarters, which print exactly.
                    expected.value = items[size_t(i)].price
                                         ? QString::number(*items[size_t(i)].price, 'g', 17)
                                         : "0";
                // Each line's steps follow the two insertions, so step k of line i is at index 2 +
                // i × perLine + k.
                const Step& actual = steps[2 + size_t(i) * perLine + k];
                QVERIFY2(sameStep(actual, expected),
                         qPrintable(QStringLiteral("line %1: %2, expected %3")
                                        .arg(i + 1)
                                        .arg(describe(actual), describe(expected))));
            }
        }
        // The template's total on row 18 has moved down 24 rows to L42 and now sums rows 17 to 41,
        // i.e. all 25 lines.
        QVERIFY2(sameStep(steps.back(), {0, Step::Kind::Formula, "L42", "=Sum(L17:L41)", {}}),
                 qPrintable(describe(steps.back())));
    }

    void refusedPositions_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("quantity");
        // A real negative price such as -5 has to stay distinct from "no price", so a value below
        // -1e300 marks absence; -1e308 is used for it.
        QTest::addColumn<double>("price"); // negative below -1e300: none
        QTest::addColumn<QString>("message");
        const double none = -1e308;
        QTest::newRow("no positions") << 0 << "ГЕЛА-5" << 1 << none << "at least one position";
        // One position over kMaxOfferLines; the expected message names 5000 as the limit and 5001
        // as the count.
        QTest::newRow("too many") << offer::kMaxOfferLines + 1 << "ГЕЛА-5" << 1 << none
                                  << "at most 5000 positions, not 5001";
        QTest::newRow("no fan") << 3 << "" << 1 << none << "position 3 names no fan";
        QTest::newRow("blank fan") << 2 << "  " << 1 << none << "position 2 names no fan";
        QTest::newRow("quantity 0")
            << 2 << "ГЕЛА-5" << 0 << none << "position 2: quantity 0 is below 1";
        QTest::newRow("negative quantity")
            << 1 << "ГЕЛА-5" << -3 << none << "position 1: quantity -3 is below 1";
        QTest::newRow("negative price")
            << 1 << "ГЕЛА-5" << 1 << -5.0 << "position 1: the price -5 is not a price";
        QTest::newRow("price not a number")
            << 2 << "ГЕЛА-5" << 1 << std::numeric_limits<double>::quiet_NaN()
            << "position 2: the price nan is not a price";
        QTest::newRow("infinite price")
            << 1 << "ГЕЛА-5" << 1 << std::numeric_limits<double>::infinity()
            << "position 1: the price inf is not a price";
    }
    void refusedPositions() {
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(int, quantity);
        QFETCH(double, price);
        QFETCH(QString, message);
        // Every position but the last is sound; the last one carries the fault.
        std::vector<offer::OfferItem> items(size_t(count), {QStringLiteral("ГЕЛА-5"), 1, 100.0});
        if (count > 0)
            items.back() = {name, quantity,
                            price < -1e300 ? std::nullopt : std::optional<double>(price)};
        // offerLines must throw OfferError, and the message must contain the row's text; returning
        // normally fails the case.
        try {
            offer::offerLines(items);
            QFAIL("no error");
        } catch (const offer::OfferError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        // The export says it before it starts anything, and writes nothing.
        const QString out = freshFolder(QStringLiteral("refused"));
        offer::OfferRequest request;
        request.templatePath = offer::templatePath(m_program);
        request.target = out + QStringLiteral("/KP000000.xls");
        request.items = items;
        if (count == 0)
            return; // no positions: the single-line export of request.fanName
        // The helper path does not exist. The run must still report the position's fault as an
        // Other failure, which shows the positions are checked before the helper is started.
        offer::OfficeOptions options = officeOptions();
        options.helper = out + QStringLiteral("/no-helper");
        const offer::OfferResult r = offer::OfferExport(options).run(request);
        QVERIFY(!r.saved);
        QCOMPARE(r.failure, offer::Failure::Other);
        QVERIFY2(r.reason.contains(message), qPrintable(r.reason));
        // The export folder must stay empty: no target, no lock file, nothing temporary.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    // ---------------------------------------------------------------- the button

    void buttonRevealedBySetting_data() {
        // A null value leaves ShowOfferExport out of the file altogether, which differs from
        // setting it to 0.
        QTest::addColumn<QString>("offer");   // the value of ShowOfferExport; null: no line
        QTest::addColumn<QString>("analogs"); // the value of ShowAnalogs
        QTest::addColumn<bool>("shown");
        QTest::newRow("absent") << QString() << "0" << false;
        QTest::newRow("0") << "0"
                           << "0" << false;
        QTest::newRow("1") << "1"
                           << "0" << true;
        QTest::newRow("with the analog button") << "1"
                                                << "1" << true;
    }
    void buttonRevealedBySetting() {
        QFETCH(QString, offer);
        QFETCH(QString, analogs);
        QFETCH(bool, shown);
        const QString dir = freshFolder(QStringLiteral("reveal"));
        // The shipped settings with the two switches of [Functions] set as the row says.
        QFile ini(m_program + QStringLiteral("/vdy.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QStringList lines;
        for (const QString& l : QString::fromUtf8(ini.readAll()).split(QLatin1Char('\n'))) {
            if (l.startsWith(QLatin1String("ShowOfferExport=")) ||
                l.startsWith(QLatin1String("ShowAnalogs=")))
                continue;
            lines << l;
            if (l.trimmed() == QLatin1String("[Functions]")) {
                lines << QStringLiteral("ShowAnalogs=") + analogs;
                if (!offer.isNull())
                    lines << QStringLiteral("ShowOfferExport=") + offer;
            }
        }
        // The ShowAnalogs line is added only after a [Functions] header, so its absence means the
        // shipped file has no such section.
        QVERIFY2(lines.contains(QStringLiteral("ShowAnalogs=") + analogs),
                 "no [Functions] section in the shipped vdy.ini");
        QVERIFY(fixtures::writeFile(dir + QStringLiteral("/vdy.ini"), lines.join('\n').toUtf8()));
        // The window reads its settings through the data module, so pointing the module at this
        // folder makes it use the rewritten ini.
        m_dm->setProgramDir(dir);
        selection::TfmMain w(m_dm.get());
        int clicks = 0;
        // The seam replaces the export action with a counter, so the click below runs no export
        // and needs no office.
        w.seams().exportOffer = [&](selection::TfmMain&) { ++clicks; };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* button = w.findChild<QPushButton*>(QStringLiteral("Button1"));
        QVERIFY(button);
        QCOMPARE(button->isVisible(), shown);
        QCOMPARE(button->isEnabled(), shown);
        // Hidden goes together with disabled, and with the button keeping its designer caption
        // "Button1".
        if (!shown) {
            QCOMPARE(button->text(), QStringLiteral("Button1"));
            return;
        }
        // Inside the window, clear of the other controls, and its caption fits.
        const QRect r(button->mapTo(&w, QPoint(0, 0)), button->size());
        QVERIFY(w.rect().contains(r));
        // Each visible control must not overlap the button. A hidden one is accepted only when the
        // analog button is switched off.
        for (const char* other : {"btnCalculate", "DY_All", "rgSort", "chbReserv", "edtReserv",
                                  "Label74", "SpeedButton1", "Panel2", "Panel3"}) {
            const auto* o = w.findChild<QWidget*>(QString::fromLatin1(other));
            QVERIFY(o);
            if (o->isVisible())
                QVERIFY2(!QRect(o->mapTo(&w, QPoint(0, 0)), o->size()).intersects(r), other);
            else
                QVERIFY2(analogs == QLatin1String("0"), other);
        }
        QVERIFY(button->text() != QStringLiteral("Button1"));
        // The caption must be at least 8 pixels narrower than the button.
        QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 8);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    // ---------------------------------------------------------------- the dialog

    void cancelShowsNothingAndProposesTheSameAgain() {
        // m_answer was reset in init, so each dialog answers as cancelled. Two runs in a row check
        // that a cancel changes nothing that the next proposal depends on.
        listWithCurrentRow(0);
        for (int i = 0; i < 2; ++i) {
            const offer::OfferResult r =
                offer::exportCurrentRow(nullptr, *m_dm, m_program, officeOptions());
            // A cancel is not saved, yet gives no reason and no message box.
            QVERIFY(!r.saved);
            QVERIFY(r.reason.isEmpty());
        }
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(m_dialogs.size(), 2);
        // Both dialogs are identical. They start in the program folder, filter on .xls, propose
        // KP000000 without a default suffix, and do not confirm overwriting.
        for (const ui::FileDialogRequest& d : m_dialogs) {
            QCOMPARE(d.directory, m_program);
            QCOMPARE(d.filter, QStringLiteral("Excel files (*.xls)"));
            QCOMPARE(d.fileName, QStringLiteral("KP000000"));
            QVERIFY(d.defaultSuffix.isEmpty());
            QVERIFY(!d.confirmOverwrite);
        }
    }

    // ---------------------------------------------------------------- failures

    void failuresSaveNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("needsOffice");
        // The reason is matched as a substring of the box's second line. "Причина: " stands for
        // every failure whose text comes from elsewhere.
        QTest::addColumn<QString>("reason"); // a part of the box's second line
        // Without a current row, or with a null fan name, the export stops before any dialog;
        // every other kind fails after the name is chosen.
        QTest::addColumn<bool>("dialog");    // whether the save dialog came first
        const QString row = QStringLiteral("Не выбран вентилятор: выберите строку");
        const QString office = QStringLiteral("Не установлен LibreOffice Calc (пакет "
                                              "libreoffice-calc)");
        const QString other = QStringLiteral("Причина: ");
        QTest::newRow("no row") << "no row" << false << row << false;
        QTest::newRow("null name") << "null name" << false << row << false;
        QTest::newRow("missing template")
            << "missing template" << false << QStringLiteral("Нет шаблона предложения Sample.xls")
            << true;
        QTest::newRow("no office helper") << "no helper" << false << office << true;
        QTest::newRow("open in another program")
            << "open elsewhere" << false << QStringLiteral("Файл открыт в другой программе")
            << true;
        QTest::newRow("open in the other spreadsheet program")
            << "open elsewhere ~$" << false << QStringLiteral("Файл открыт в другой программе")
            << true;
        QTest::newRow("target folder missing") << "no folder" << false << other << true;
        QTest::newRow("no office program") << "no office" << true << office << true;
        QTest::newRow("template with one sheet") << "one sheet" << true << other << true;
        QTest::newRow("unwritable target") << "unwritable" << true << other << true;
    }
    void failuresSaveNothing() {
        QFETCH(QString, kind);
        QFETCH(bool, needsOffice);
        QFETCH(QString, reason);
        QFETCH(bool, dialog);
        if (needsOffice)
            requireOffice();
        const QString out = freshFolder(QStringLiteral("failures"));
        QString target = out + QStringLiteral("/KP000000.xls");
        QString program = m_program;
        offer::OfficeOptions options = officeOptions();
        // Row 1 is made current first; each kind below then breaks exactly one thing.
        listWithCurrentRow(1);
        if (kind == QLatin1String("no row")) {
            selection::clearResults(*m_dm);
            // With the result set closed, there is no current row at all.
            m_dm->aqVariant->close();
        } else if (kind == QLatin1String("null name")) {
            selection::clearResults(*m_dm);
            // A result row with only № and Num set leaves its Name null. The view must show
            // exactly that one row, so the export meets the null name and not some other row.
            m_dm->aqHelpDY->setSql(
                {QStringLiteral("INSERT INTO VentDY_Calc (№, Num) VALUES (1, '1')")});
            m_dm->aqHelpDY->execute();
            selection::reReadResultView(*m_dm, 0);
            QCOMPARE(m_dm->aqVariant->recordCount(), 1);
        } else if (kind == QLatin1String("missing template")) {
            // A fresh empty folder has no Sample.xls.
            program = freshFolder(QStringLiteral("empty-program"));
        } else if (kind == QLatin1String("no helper")) {
            // A helper path inside the empty export folder, where no such file exists.
            options.helper = out + QStringLiteral("/vdy-office");
        } else if (kind == QLatin1String("open elsewhere")) {
            // The office's lock file beside the name: another office has the file open.
            QVERIFY(fixtures::writeFile(out + QStringLiteral("/.~lock.KP000000.xls#"),
                                        ",user,host,17.12.2026 10:00,file:///home/user;"));
        } else if (kind == QLatin1String("open elsewhere ~$")) {
            QVERIFY(fixtures::writeFile(out + QStringLiteral("/~$KP000000.xls"), "owner"));
        } else if (kind == QLatin1String("no folder")) {
            target = out + QStringLiteral("/missing/KP000000.xls");
        } else if (kind == QLatin1String("no office")) {
            // No office program at this path. The own pipe name keeps the export from reaching the
            // office that earlier cases leave running on the default pipe.
            options.office = out + QStringLiteral("/soffice");
            options.pipe = QStringLiteral("vdy_offer_test_no_office");
        } else if (kind == QLatin1String("one sheet")) {
            // The template name holds the flat ODF sheet with one worksheet.
            program = freshFolder(QStringLiteral("one-sheet-program"));
            // The office tells the format by the content, whatever the name says.
            QVERIFY(fixtures::writeFile(offer::templatePath(program), oneSheetTemplate()));
        } else if (kind == QLatin1String("unwritable")) {
            // As root no folder is closed to us; a name longer than the file system takes
            // is refused by the save itself.
            target =
                out + QLatin1Char('/') + QString(300, QLatin1Char('K')) + QStringLiteral(".xls");
        }
        // The dialog answers with the target, so each kind that shows the dialog goes on to the
        // save.
        m_answer = target;
        const offer::OfferResult r = offer::exportCurrentRow(nullptr, *m_dm, program, options);
        QVERIFY(!r.saved);
        QVERIFY2(!r.reason.isEmpty(), "a failure without a reason");
        verifyNotSavedBox(reason);
        // The number of dialogs must match what the row expects.
        QCOMPARE(m_dialogs.size(), dialog ? 1 : 0);
        // Nothing written; another program's lock file, where the case made one, stays.
        QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("~$KP000000.xls"));
        QCOMPARE(left, QStringList{});
        QVERIFY(!QFileInfo::exists(target));
    }

    // ---------------------------------------------------------------- through the office

    void workbookEndToEnd() {
        requireOffice();
        const QString out = freshFolder(QStringLiteral("end-to-end"));
        // Row 2 of three is current.
        listWithCurrentRow(2);
        QCOMPARE(m_dm->aqVariant->recordCount(), 3);
        const QString name = m_dm->aqVariant->asString(QStringLiteral("Name"));
        // Its name must differ from row 0's, so a workbook carrying row 0's fan would show that
        // the export ignored the current row.
        QVERIFY(name !=
                m_dm->aqVariant->valueAt(0, m_dm->aqVariant->fieldIndex("Name")).toString());
        const QString fan = QStringLiteral("Вентилятор ДУ ") + name;
        // A name without extension is saved as it is.
        const QString target = out + QStringLiteral("/KP000000");
        m_answer = target;
        const offer::OfferResult r =
            offer::exportCurrentRow(nullptr, *m_dm, m_program, officeOptions());
        QVERIFY2(r.saved, qPrintable(r.reason));
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("KP000000")});

        const QJsonObject book = workbookJson({QStringLiteral("read"), target});
        // The read helper reports the file's BIFF version, which must be 80.
        QCOMPARE(book.value("biff").toInt(), 80);
        const QJsonArray sheets = book.value("sheets").toArray();
        QCOMPARE(sheets.size(), 2);
        // Two sheets, the first named КП, as the template has them.
        QCOMPARE(sheets[0].toObject().value("name").toString(), QStringLiteral("КП"));
        // Every written cell with its sheet, horizontal alignment (1 left, 2 centre, 0 as the
        // template has it), value and kind; the template's own cells stay.
        struct Cell {
            int sheet;
            int align;
            const char* ref;
            QVariant value;
            const char* type;
        };
        // The item number, quantity, price and discount are numbers in the general format,
        // as a spreadsheet takes "1" and "0" typed into a cell.
        const Cell cells[] = {
            {0, 0, "B17", 1.0, "number"}, {0, 1, "C17", fan, "text"},
            {0, 0, "F17", 1.0, "number"}, {0, 0, "G17", 0.0, "number"},
            {0, 0, "I17", 0.0, "number"}, {0, 0, "K17", 0.0, "number"},
            {0, 0, "L17", 0.0, "number"}, {0, 2, "M17", "-", "text"},
            {1, 0, "B3", 1.0, "number"},  {1, 1, "C3", fan, "text"},
            {1, 0, "D3", 1.0, "number"},  {1, 0, "F3", 0.0, "number"},
            {1, 0, "H3", 0.0, "number"},  {0, 2, "C16", "Наименование", "text"},
            {0, 0, "L18", 0.0, "number"},
        };
        for (const Cell& c : cells) {
            const QJsonObject cell = sheets[c.sheet]
                                         .toObject()
                                         .value("cells")
                                         .toObject()
                                         .value(QLatin1String(c.ref))
                                         .toObject();
            // A missing cell reads as an empty object; the reference names it in the message.
            QVERIFY2(!cell.isEmpty(), c.ref);
            QCOMPARE(cell.value("type").toString(), QLatin1String(c.type));
            QCOMPARE(cell.value("value").toVariant(), c.value);
            QCOMPARE(cell.value("align").toInt(), c.align);
            // Every listed cell keeps the General number format.
            QCOMPARE(cell.value("format").toString(), QStringLiteral("General"));
        }
        // The template's own formats and column widths, cell by cell, blank cells too; only
        // the cells the line writes may differ.
        const QJsonArray tplSheets =
            workbookJson({QStringLiteral("read"), offer::templatePath(m_program)})
                .value("sheets")
                .toArray();
        QCOMPARE(tplSheets.size(), 2);
        // The cells the line writes or merges over on each sheet. The merge ranges take in D17,
        // E17, H17 and J17 on sheet 0; only these cells may change their style.
        const QStringList written[] = {
            {"B17", "C17", "D17", "E17", "F17", "G17", "H17", "I17", "J17", "K17", "L17", "M17"},
            {"B3", "C3", "D3", "F3", "H3"}};
        for (int sheet = 0; sheet < 2; ++sheet) {
            const QJsonObject before = tplSheets[sheet].toObject();
            const QJsonObject after = sheets[sheet].toObject();
            // The office rounds a width it reads to its own unit and back: a few 1/256.
            const QJsonObject widthsBefore = before.value("widths").toObject();
            const QJsonObject widthsAfter = after.value("widths").toObject();
            // Both files must give widths for the same columns; each width may differ by at most 8
            // units.
            QCOMPARE(widthsAfter.keys(), widthsBefore.keys());
            for (const QString& column : widthsBefore.keys())
                QVERIFY2(std::abs(widthsAfter.value(column).toDouble() -
                                  widthsBefore.value(column).toDouble()) <= 8,
                         qPrintable(column));
            const QJsonObject styles = before.value("styles").toObject();
            // These minimum counts keep a read that returned only a few styles from passing the
            // comparison below without checking anything.
            QVERIFY(styles.size() >= (sheet == 0 ? 299 : 24)); // every cell of the used area
            for (auto it = styles.begin(); it != styles.end(); ++it)
                if (!written[sheet].contains(it.key()))
                    QVERIFY2(after.value("styles").toObject().value(it.key()) == it.value(),
                             qPrintable(QString::number(sheet) + '!' + it.key()));
        }
        // Nothing else on the line's rows: only the current fan was written.
        const std::pair<int, QString> lineRows[] = {{0, QStringLiteral("17")},
                                                    {1, QStringLiteral("3")}};
        // Keys are a one-letter column and a row, so mid(1) is the row. Sheet 0's line has 8 cells
        // (B C F G I K L M) and sheet 1's has 5 (B C D F H), matching the list above.
        for (const auto& [sheet, row] : lineRows) {
            int written = 0;
            const QJsonObject all = sheets[sheet].toObject().value("cells").toObject();
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it.key().mid(1) == row)
                    ++written;
            QCOMPARE(written, sheet == 0 ? 8 : 5);
        }
        // All three of the line's merges must be among sheet 0's merges, and sheet 1 must have
        // none.
        const QStringList merged = sheets[0].toObject().value("merged").toVariant().toStringList();
        for (const char* m : {"C17:E17", "G17:H17", "I17:J17"})
            QVERIFY2(merged.contains(QLatin1String(m)), m);
        QVERIFY(sheets[1].toObject().value("merged").toArray().isEmpty());

        // The formulas as the office reads them back, the cross-sheet one included; then the
        // values they give once the quantity, price, discount and cost change.
        const QString fods = toFlat(target, out);
        QVERIFY(!fods.isEmpty());
        const QJsonObject formulas = workbookJson({QStringLiteral("formulas"), fods});
        QCOMPARE(formulas.value("0!I17").toString(), QStringLiteral("of:=SUM([.F17]*[.G17])"));
        QCOMPARE(formulas.value("0!L17").toString(),
                 QStringLiteral("of:=[.I17]-[.K17]/100*[.I17]"));
        QCOMPARE(formulas.value("1!D3").toString(), QStringLiteral("of:=[$КП.F17]"));
        QCOMPARE(formulas.value("1!F3").toString(), QStringLiteral("of:=SUM([.D3]*[.E3])"));
        QCOMPARE(formulas.value("1!H3").toString(), QStringLiteral("of:=SUM([.D3]*[.G3])"));
        const QString changed = out + QStringLiteral("/changed.fods");
        // The set subcommand writes the five values into a copy and reports how many it wrote. The
        // copy then goes back through the office into .xls, which recalculates the formulas.
        QCOMPARE(workbookJson({QStringLiteral("set"), fods, changed, QStringLiteral("0!F17=7"),
                               QStringLiteral("0!G17=100"), QStringLiteral("0!K17=10"),
                               QStringLiteral("1!E3=2"), QStringLiteral("1!G3=3")})
                     .value("written")
                     .toInt(),
                 5);
        const QString recomputed = toXls(changed, out);
        QVERIFY(!recomputed.isEmpty());
        const QJsonArray again =
            workbookJson({QStringLiteral("read"), recomputed}).value("sheets").toArray();
        // A missing cell or value reads as -1, which none of the expected results is.
        auto value = [&](int sheet, const char* ref) {
            return again[sheet]
                .toObject()
                .value("cells")
                .toObject()
                .value(QLatin1String(ref))
                .toObject()
                .value("value")
                .toDouble(-1);
        };
        // With F17 = 7 and G17 = 100, I17 is 7 × 100 = 700. With K17 = 10, L17 is 700 - 10/100 ×
        // 700 = 630. D3 takes 7 from КП!F17, so F3 is 7 × 2 = 14 and H3 is 7 × 3 = 21.
        QCOMPARE(value(0, "I17"), 700.0);
        QCOMPARE(value(0, "L17"), 630.0);
        QCOMPARE(value(1, "D3"), 7.0);
        QCOMPARE(value(1, "F3"), 14.0);
        QCOMPARE(value(1, "H3"), 21.0);
    }

    // A project of one position, one of it and no price, is the single-line export's
    // workbook: every cell, format, merge, width and formula.
    // A batch export returns once the file is saved, and its office ends afterwards by itself.
    // An export right behind it on the same profile and pipe waits for that end rather than
    // reach the ending office; no helper is left unreaped by this process.
    void batchExportsBackToBack() {
        // The batch exports use a profile of their own, seeded only once since seeding an existing
        // profile fails.
        requireOffice();
        const QString out = freshFolder(QStringLiteral("batch"));
        const QString profile = m_tmp.filePath(QStringLiteral("batch-profile"));
        if (!QFileInfo::exists(profile))
            QVERIFY(seedProfile(profile));
        offer::OfficeOptions options = officeOptions();
        options.profileDir = profile;
        options.batch = true;
        // Not the pipe of the office the other cases leave open on their own profile.
        options.pipe = QStringLiteral("vdy_batch_%1").arg(QCoreApplication::applicationPid());
        // One exporter runs three exports back to back, each waiting for the previous batch office
        // to end.
        const offer::OfferExport exporter(options);
        QStringList targets;
        for (int i = 0; i < 3; ++i) {
            targets << out + QStringLiteral("/KP%1.xls").arg(i);
            const offer::OfferResult result =
                exporter.run({QStringLiteral("ГЕЛА-056-11/2900-01"), offer::templatePath(m_program),
                              targets.last()});
            QVERIFY2(result.saved, qPrintable(result.reason));
            // After each export, no child of this process may be left a zombie, i.e. ended but
            // never waited for.
            QCOMPARE(zombieChildren(), 0);
        }
        // Each of the three files reads back with both sheets.
        for (const QString& target : targets)
            QCOMPARE(
                workbookJson({QStringLiteral("read"), target}).value("sheets").toArray().size(), 2);
        // The batch offices must end by themselves; any one that has to be killed fails the check.
        QCOMPARE(awaitNoOffice(profile), 0);
        QCOMPARE(zombieChildren(), 0);
    }

    void projectOfOneIsTheSingleLine() {
        requireOffice();
        const QString out = freshFolder(QStringLiteral("project-of-one"));
        const QString name = QStringLiteral("ГЕЛА-056-11/2900-01");
        const offer::OfferExport exporter(officeOptions());
        // The same fan twice: once as the single-line request by name, once as a project of one
        // position with quantity 1 and no price.
        const offer::OfferRequest single{name, offer::templatePath(m_program),
                                         out + QStringLiteral("/single.xls")};
        offer::OfferRequest project{std::nullopt, offer::templatePath(m_program),
                                    out + QStringLiteral("/project.xls")};
        // The project's fan name is left empty, so only the items can produce its line.
        project.items = {{name, 1, std::nullopt}};
        for (const offer::OfferRequest& r : {single, project}) {
            const offer::OfferResult result = exporter.run(r);
            QVERIFY2(result.saved, qPrintable(result.reason));
        }
        const QJsonObject a = workbookJson({QStringLiteral("read"), single.target});
        const QJsonObject b = workbookJson({QStringLiteral("read"), project.target});
        QCOMPARE(a.value("sheets").toArray().size(), 2);
        // The whole read result must be equal: values, formats, merges and widths. firstDifference
        // names the first path that differs.
        QVERIFY2(a == b, qPrintable(firstDifference(a, b)));
        const QJsonObject fa =
            workbookJson({QStringLiteral("formulas"), toFlat(single.target, out)});
        const QJsonObject fb =
            workbookJson({QStringLiteral("formulas"), toFlat(project.target, out)});
        // Five formulas on the line and the template's total; the flat exports of both files must
        // give the same set.
        QCOMPARE(fa.size(), 6); // five on the line, the template's total
        QVERIFY2(fa == fb, qPrintable(firstDifference(fa, fb)));
    }

    // A project of 25 positions: the lines with their own numbers, quantities, prices and
    // formulas, each formatted and merged as the single line is; the total and the
    // conditions below the lines, the total over every line.
    void projectOfManyLines() {
        requireOffice();
        constexpr int n = 25;
        const QString out = freshFolder(QStringLiteral("project-of-many"));
        offer::OfferRequest request{std::nullopt, offer::templatePath(m_program),
                                    out + QStringLiteral("/project.xls")};
        // 25 positions: the name's middle part is 100 for every third position and 063 otherwise,
        // the quantity cycles 1 to 4, and every fifth position has no price. Unlike the step test,
        // the price is 1000.25 × (i + 1), so position 0 has one.
        for (int i = 0; i < n; ++i)
            request.items.push_back(
                {QStringLiteral("ГЕНО-%1-%2")
                     .arg(i % 3 ? QStringLiteral("063") : QStringLiteral("100"))
                     .arg(i),
                 i % 4 + 1, i % 5 == 4 ? std::nullopt : std::optional<double>(1000.25 * (i + 1))});
        const offer::OfferResult result = offer::OfferExport(officeOptions()).run(request);
        QVERIFY2(result.saved, qPrintable(result.reason));

        const QJsonArray sheets =
            workbookJson({QStringLiteral("read"), request.target}).value("sheets").toArray();
        const QJsonArray tplSheets =
            workbookJson({QStringLiteral("read"), offer::templatePath(m_program)})
                .value("sheets")
                .toArray();
        QCOMPARE(sheets.size(), 2);
        QCOMPARE(tplSheets.size(), 2);
        // The given part ("cells", "styles") of one sheet of a read result.
        auto part = [&](const QJsonArray& book, int sheet, const char* what) {
            return book[sheet].toObject().value(QLatin1String(what)).toObject();
        };
        const QJsonObject cells[2] = {part(sheets, 0, "cells"), part(sheets, 1, "cells")};
        const QJsonObject styles[2] = {part(sheets, 0, "styles"), part(sheets, 1, "styles")};
        // Checks one cell's presence, type, value, alignment and General format, naming sheet and
        // cell on failure.
        auto verifyCell = [&](int sheet, const QString& ref, const QVariant& value,
                              const char* type, int align) {
            const QJsonObject c = cells[sheet].value(ref).toObject();
            const QByteArray where = QByteArray::number(sheet) + '!' + ref.toUtf8();
            QVERIFY2(!c.isEmpty(), where.constData());
            QVERIFY2(c.value("type").toString() == QLatin1String(type), where.constData());
            QVERIFY2(c.value("value").toVariant() == value,
                     qPrintable(where + ": " + c.value("value").toVariant().toString()));
            QVERIFY2(c.value("align").toInt() == align, where.constData());
            QVERIFY2(c.value("format").toString() == QLatin1String("General"), where.constData());
        };
        const QStringList columns = {"A", "B", "C", "D", "E", "F", "G",
                                     "H", "I", "J", "K", "L", "M"};
        QStringList merged;
        double total = 0;
        for (int i = 0; i < n; ++i) {
            const offer::OfferItem& item = request.items[size_t(i)];
            const QString fan = QStringLiteral("Вентилятор ДУ ") + item.fanName;
            const QString r = QString::number(17 + i), s = QString::number(3 + i);
            // A position without a price counts as 0. The total adds quantity × price, e.g. 1 ×
            // 1000.25 for i = 0 and nothing for i = 4.
            const double quantity = item.quantity, price = item.price.value_or(0);
            total += quantity * price;
            verifyCell(0, "B" + r, double(i + 1), "number", 0);
            verifyCell(0, "C" + r, fan, "text", 1);
            verifyCell(0, "F" + r, quantity, "number", 0);
            verifyCell(0, "G" + r, price, "number", 0);
            verifyCell(0, "I" + r, quantity * price, "number", 0);
            verifyCell(0, "K" + r, 0.0, "number", 0);
            verifyCell(0, "L" + r, quantity * price, "number", 0);
            verifyCell(0, "M" + r, QStringLiteral("-"), "text", 2);
            verifyCell(1, "B" + s, double(i + 1), "number", 0);
            verifyCell(1, "C" + s, fan, "text", 1);
            verifyCell(1, "D" + s, quantity, "number", 0);
            // Sheet 1's F and H are 0, since its E and G columns stay empty.
            verifyCell(1, "F" + s, 0.0, "number", 0);
            verifyCell(1, "H" + s, 0.0, "number", 0);
            merged << "C" + r + ":E" + r << "G" + r + ":H" + r << "I" + r + ":J" + r;
            // Every line looks as the first: borders, fonts, formats.
            for (const QString& c : columns) {
                QVERIFY2(styles[0].value(c + r) == styles[0].value(c + "17"),
                         qPrintable("0!" + c + r));
                if (c <= QLatin1String("H"))
                    QVERIFY2(styles[1].value(c + s) == styles[1].value(c + "3"),
                             qPrintable("1!" + c + s));
            }
        }
        // Nothing else written on the lines' rows.
        for (int sheet = 0; sheet < 2; ++sheet) {
            // The lines cover rows 17 to 41 on sheet 0 and 3 to 27 on sheet 1.
            const int first = sheet == 0 ? 17 : 3;
            int written = 0;
            for (auto it = cells[sheet].begin(); it != cells[sheet].end(); ++it) {
                const int row = it.key().mid(1).toInt();
                written += row >= first && row < first + n;
            }
            QCOMPARE(written, n * (sheet == 0 ? 8 : 5));
        }
        // The template's rows above the line stay; those below it moved down by n - 1 rows,
        // with their values and formats, the total now over every line.
        for (int sheet = 0; sheet < 2; ++sheet) {
            const int line = sheet == 0 ? 17 : 3;
            const QJsonObject tplCells = part(tplSheets, sheet, "cells");
            const QJsonObject tplStyles = part(tplSheets, sheet, "styles");
            for (auto it = tplStyles.begin(); it != tplStyles.end(); ++it) {
                const QString column = it.key().left(1);
                const int row = it.key().mid(1).toInt();
                if (row == line)
                    continue;
                const QString moved = column + QString::number(row > line ? row + n - 1 : row);
                const QByteArray where =
                    QByteArray::number(sheet) + '!' + it.key().toUtf8() + " -> " + moved.toUtf8();
                QVERIFY2(styles[sheet].value(moved) == it.value(), where.constData());
                // Values move along with styles. The exception is L18, the total, whose formula
                // now covers every line and so gives a different value.
                if (tplCells.contains(it.key()) && it.key() != QLatin1String("L18"))
                    QVERIFY2(cells[sheet].value(moved) == tplCells.value(it.key()),
                             where.constData());
            }
        }
        // The total row is 17 + 25 = 42. Its K cell keeps the label and its L cell must equal the
        // sum computed above.
        const QString totalRow = QString::number(17 + n);
        QCOMPARE(cells[0].value("K" + totalRow).toObject().value("value").toString(),
                 QStringLiteral("Итого:"));
        QCOMPARE(cells[0].value("L" + totalRow).toObject().value("value").toDouble(), total);
        const QStringList templateMerges =
            tplSheets[0].toObject().value("merged").toVariant().toStringList();
        // Every template merge starts above row 17, so none of them moves.
        for (const QString& m : templateMerges)
            QVERIFY2(m.section(':', 0, 0).mid(1).toInt() < 17, qPrintable(m));
        merged += templateMerges;
        // The expected list is the lines' merges plus the template's, sorted. The read helper must
        // report the sheet's merges in the same sorted order.
        merged.sort();
        QCOMPARE(sheets[0].toObject().value("merged").toVariant().toStringList(), merged);
        QVERIFY(sheets[1].toObject().value("merged").toArray().isEmpty());

        // The formulas of every line, and the total's, as the office reads them back.
        const QJsonObject formulas =
            workbookJson({QStringLiteral("formulas"), toFlat(request.target, out)});
        // Five formulas on each line and the total's.
        QCOMPARE(formulas.size(), 5 * n + 1);
        for (int i = 0; i < n; ++i) {
            const QString r = QString::number(17 + i), s = QString::number(3 + i);
            const std::pair<QString, QString> expected[] = {
                {"0!I" + r, "of:=SUM([.F" + r + "]*[.G" + r + "])"},
                {"0!L" + r, "of:=[.I" + r + "]-[.K" + r + "]/100*[.I" + r + "]"},
                {"1!D" + s, "of:=[$КП.F" + r + "]"},
                {"1!F" + s, "of:=SUM([.D" + s + "]*[.E" + s + "])"},
                {"1!H" + s, "of:=SUM([.D" + s + "]*[.G" + s + "])"},
            };
            for (const auto& [cell, formula] : expected)
                QCOMPARE(formulas.value(cell).toString(), formula);
        }
        QCOMPARE(formulas.value("0!L" + totalRow).toString(),
                 QStringLiteral("of:=SUM([.L17:.L41])"));
    }

    // The template's column headings fit their cells: bold 10 pt Liberation Sans, wrapped into
    // at most the two lines their row's height shows, in the column's width (merged columns
    // together). Widths are in 1/256 of the default font's "0", as the file stores them.
    void templateHeadingsFit() {
        requireOffice();
        // Without Liberation Sans the metrics would be those of another font, so the case is
        // skipped when the font resolves to another family.
        QFont regular(QStringLiteral("Liberation Sans"));
        regular.setPointSizeF(10);
        if (QFontInfo(regular).family() != QLatin1String("Liberation Sans"))
            QSKIP("Liberation Sans is not installed (fonts-liberation)");
        QFont bold = regular;
        bold.setBold(true);
        const QFontMetricsF zero(regular), text(bold);
        // The file's width unit is 1/256 of the regular font's "0", here in pixels.
        const qreal unit = zero.horizontalAdvance(QLatin1Char('0')) / 256.0;
        // The cell's own margins, about half a "0" on each side.
        const qreal margin = zero.horizontalAdvance(QLatin1Char('0'));
        auto widest = [&](const QStringList& words) {
            return text.horizontalAdvance(words.join(QLatin1Char(' ')));
        };
        // The narrowest width a heading can take on at most two lines when broken at a blank: for
        // each split, the wider half counts, and the smallest such width wins. A heading of one
        // word is just its own width.
        auto twoLines = [&](const QString& heading) {
            const QStringList words = heading.split(QLatin1Char(' '));
            qreal best = widest(words);
            for (qsizetype k = 1; k < words.size(); ++k)
                best = std::min(best, std::max(widest(words.mid(0, k)), widest(words.mid(k))));
            return best;
        };
        const QJsonArray sheets =
            workbookJson({QStringLiteral("read"), offer::templatePath(m_program)})
                .value("sheets")
                .toArray();
        QCOMPARE(sheets.size(), 2);
        int headings = 0;
        for (const QJsonValue sv : sheets) {
            const QJsonObject sheet = sv.toObject();
            const QJsonObject cells = sheet.value("cells").toObject();
            const QJsonObject styles = sheet.value("styles").toObject();
            const QJsonObject widths = sheet.value("widths").toObject();
            const QStringList merged = sheet.value("merged").toVariant().toStringList();
            for (auto it = cells.begin(); it != cells.end(); ++it) {
                const QString heading = it.value().toObject().value("value").toString();
                // A heading here is any cell with a non-empty value whose style contains "wrap 1".
                if (heading.isEmpty() || !styles.value(it.key()).toString().contains("wrap 1"))
                    continue;
                // The cell's columns: itself, or the merged range it starts.
                QChar first = it.key()[0], last = first;
                for (const QString& m : merged)
                    if (m.section(QLatin1Char(':'), 0, 0) == it.key())
                        last = m.section(QLatin1Char(':'), 1)[0];
                qreal width = 0;
                // Widths are summed column by column, each converted to pixels with unit.
                for (QChar c = first; c <= last; c = QChar(c.unicode() + 1))
                    width += widths.value(QString(c)).toDouble() * unit;
                ++headings;
                QVERIFY2(twoLines(heading) + margin <= width,
                         qPrintable(QStringLiteral("%1!%2 \"%3\": %4 of %5")
                                        .arg(sheet.value("name").toString(), it.key(), heading)
                                        .arg(twoLines(heading) + margin)
                                        .arg(width)));
            }
        }
        // Exactly 15 headings must be found, so a template that lost its wrapped headings cannot
        // pass by having none.
        QCOMPARE(headings, 15);
    }

    // vdy-cli offer from another current folder: the template beside the program, the fan
    // from the catalogue, and the office it started ended again.
    void commandLine() {
        requireOffice();
        const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
        const QString db = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        if (!QFileInfo::exists(cli) || !QFileInfo::exists(db))
            QSKIP("vdy-cli or the demo catalogue is not built");
        const QString out = freshFolder(QStringLiteral("cli"));
        const QString profile = m_tmp.filePath(QStringLiteral("cli-profile"));
        if (!QFileInfo::exists(profile))
            QVERIFY(seedProfile(profile));
        // vdy-cli runs from an empty folder of its own, so the template must be found beside the
        // program, not in the current folder.
        const QString elsewhere = freshFolder(QStringLiteral("elsewhere"));
        const QStringList common = {QStringLiteral("offer"),
                                    QStringLiteral("--db"),
                                    db,
                                    QStringLiteral("--series"),
                                    QStringLiteral("1"),
                                    QStringLiteral("--office-profile"),
                                    profile};

        // The fan is picked by its number in the first series, and the output path is absolute.
        const Run ok = run(cli,
                           common + QStringList{QStringLiteral("--number"), QStringLiteral("2"),
                                                QStringLiteral("-o"), out + "/by-number.xls"},
                           elsewhere);
        QVERIFY2(ok.status == 0, ok.err.constData());
        // vdy-cli must leave no office on its profile once it returns.
        QCOMPARE(awaitNoOffice(profile), 0);
        const QJsonObject book =
            workbookJson({QStringLiteral("read"), out + QStringLiteral("/by-number.xls")});
        const QString fan = book.value("sheets")
                                .toArray()[0]
                                .toObject()
                                .value("cells")
                                .toObject()
                                .value("C17")
                                .toObject()
                                .value("value")
                                .toString();
        QVERIFY2(fan.startsWith(QStringLiteral("Вентилятор ДУ ")), qPrintable(fan));

        // The same fan by its name, in other letter case; a relative output name is taken
        // from the current folder.
        const QString name = fan.mid(QStringLiteral("Вентилятор ДУ ").size());
        const Run byName = run(cli,
                               common + QStringList{QStringLiteral("--name"), name.toLower(),
                                                    QStringLiteral("-o"), "by-name.xls"},
                               out);
        QVERIFY2(byName.status == 0, byName.err.constData());
        QCOMPARE(workbookJson({QStringLiteral("read"), out + QStringLiteral("/by-name.xls")})
                     .value("sheets")
                     .toArray()[0]
                     .toObject()
                     .value("cells")
                     .toObject()
                     .value("C17")
                     .toObject()
                     .value("value")
                     .toString(),
                 fan);

        // A number no row has makes vdy-cli exit with status 1 and write nothing.
        const Run missing =
            run(cli, common + QStringList{QStringLiteral("--number"), QStringLiteral("100000"),
                                          QStringLiteral("-o"), out + "/none.xls"});
        QCOMPARE(missing.status, 1);
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/none.xls")));
        // An offer with neither a fan nor an output makes vdy-cli exit with status 2.
        const Run usage = run(cli, {QStringLiteral("offer"), QStringLiteral("--db"), db});
        QCOMPARE(usage.status, 2);
        QCOMPARE(awaitNoOffice(profile), 0);
    }

    // vdy-cli project offer on a project that vdy-cli project import made on the demo
    // catalogue: a line per position with a fan, in the project's order, with its quantity
    // and the catalogue's price as project show gives them, the line's sums and the total over
    // every line; a position without a fan is left out, and the office it started ended again.
    void projectCommandLine() {
        requireOffice();
        const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
        const QString db = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        if (!QFileInfo::exists(cli) || !QFileInfo::exists(db) ||
            !QFileInfo::exists(QStringLiteral(VDY_BIN_DIR "/libzrvdll.so")))
            QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
        const QString out = freshFolder(QStringLiteral("project-cli"));
        const QString profile = m_tmp.filePath(QStringLiteral("cli-profile"));
        if (!QFileInfo::exists(profile))
            QVERIFY(seedProfile(profile));
        const QString csv = out + QStringLiteral("/schedule.csv");
        // Four positions in semicolon-separated CSV with decimal commas; ДУ-2 asks for more than
        // any fan gives, so none is picked for it.
        QVERIFY(fixtures::writeFile(csv, "Позиция;Расход;Давление;Серия;Количество\n"
                                         "ДУ-1;12000,5;800;0;2\n"
                                         "ДУ-2;90000;3500;0;1\n" // no fan meets it
                                         "ДУ-3;10000;600;1;1\n"
                                         "ДУ-4;20000;900;2;4\n"));
        const QString job = out + QStringLiteral("/job.vdyproj");
        Run r = run(cli, {"project", "import", csv, "--db", db, "-o", job});
        QVERIFY2(r.status == 0, r.err.constData());
        r = run(cli, {"project", "show", job, "--format", "json"});
        QCOMPARE(r.status, 0);
        QJsonArray positions;
        double total = 0;
        // Only positions with a picked fan are kept; they will be the offer's lines in the
        // project's order, and their totals add up to the offer's total.
        const QJsonArray all = QJsonDocument::fromJson(r.out)["positions"].toArray();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (const QJsonValue v = all.at(i); !v["fan"].isNull()) {
                positions.append(v);
                total += v["total"].toDouble();
            }
        QCOMPARE(positions.size(), 3);
        // A positive first price makes the price and sum checks test real numbers and not zeros.
        QVERIFY(positions.at(0)["price"].toDouble() > 0);

        const QString xls = out + QStringLiteral("/offer.xls");
        r = run(cli, {"project", "offer", job, "-o", xls, "--office-profile", profile}, out);
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(awaitNoOffice(profile), 0);
        const QJsonArray sheets = workbookJson({QStringLiteral("read"), xls})["sheets"].toArray();
        QCOMPARE(sheets.size(), 2);
        const QJsonObject cells = sheets[0]["cells"].toObject();
        const QJsonObject second = sheets[1]["cells"].toObject();
        auto value = [](const QJsonObject& c, const QString& ref) {
            return c.value(ref)["value"].toVariant();
        };
        // The three lines are rows 17 to 19 on sheet 0 and rows 3 to 5 on sheet 1.
        for (int i = 0; i < 3; ++i) {
            const QJsonValue p = positions[i];
            const QString row = QString::number(17 + i);
            const double quantity = p["quantity"].toDouble(), price = p["price"].toDouble();
            QCOMPARE(value(cells, "B" + row), QVariant(double(i + 1)));
            QCOMPARE(value(cells, "C" + row),
                     QVariant(QStringLiteral("Вентилятор ДУ ") + p["fan"].toString()));
            QCOMPARE(value(cells, "F" + row), QVariant(quantity));
            QCOMPARE(value(cells, "G" + row), QVariant(price));
            QCOMPARE(value(cells, "L" + row), QVariant(quantity * price));
            QCOMPARE(value(second, "D" + QString::number(3 + i)), QVariant(quantity));
        }
        // Row 20 is the template's total row moved down by two. It has no item number, but it has
        // the label and the sum.
        QCOMPARE(value(cells, "B20"), QVariant());
        QCOMPARE(value(cells, "K20"), QVariant(QStringLiteral("Итого:")));
        QCOMPARE(value(cells, "L20"), QVariant(total));

        // A project without a fan: refused before the office starts, nothing written.
        QVERIFY(fixtures::writeFile(csv, "Позиция;Расход;Давление\nДУ-1;90000;3500\n"));
        r = run(cli, {"project", "import", csv, "--db", db, "-o", job});
        QVERIFY2(r.status == 0, r.err.constData());
        r = run(cli,
                {"project", "offer", job, "-o", out + "/none.xls", "--office-profile", profile});
        QCOMPARE(r.status, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("нет позиций с подобранным")),
                 r.err.constData());
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/none.xls")));
        // Checked at once, with no waiting: no office was started at all.
        QVERIFY(officesOn(profile).isEmpty());
    }

    void projectOfferStopped_data() {
        QTest::addColumn<int>("signal");
        // With toGroup the signal goes to every process of the group vdy-cli leads; without it, to
        // vdy-cli alone.
        QTest::addColumn<bool>("toGroup"); // as a terminal sends it: to every process of the run
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGINT to the group") << int(SIGINT) << true;
    }

    // A signal to vdy-cli project offer while the office writes a long offer ends the run
    // whole: vdy-cli ends by it, its office helpers and the office they started are gone within
    // 10 s, and nothing is left beside the target. The run's processes are told from any other
    // by their process group (vdy-cli leads one of its own), the office by its profile.
    void projectOfferStopped() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the office's stop is timed for the program's own build, not the sanitizer's");
#endif
        requireOffice();
        QFETCH(int, signal);
        QFETCH(bool, toGroup);
        const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
        const QString db = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        if (!QFileInfo::exists(cli) || !QFileInfo::exists(db) ||
            !QFileInfo::exists(QStringLiteral(VDY_BIN_DIR "/libzrvdll.so")))
            QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
        const QString work = freshFolder(QStringLiteral("stopped-work"));
        const QString out = freshFolder(QStringLiteral("stopped"));
        const QString profile = m_tmp.filePath(QStringLiteral("stop-profile"));
        if (!QFileInfo::exists(profile))
            QVERIFY(seedProfile(profile));
        // A project of two positions with a fan, repeated into one far too long to finish in
        // the few seconds before the signal.
        const QString csv = work + QStringLiteral("/schedule.csv");
        // Two positions that each get a fan, imported once; the resulting project file is then
        // copied into a far larger one.
        QVERIFY(fixtures::writeFile(csv, "Позиция;Расход;Давление;Серия\n"
                                         "ДУ-1;12000;800;0\nДУ-2;10000;600;1\n"));
        const QString small = work + QStringLiteral("/small.vdyproj");
        const Run imported = run(cli, {"project", "import", csv, "--db", db, "-o", small});
        QVERIFY2(imported.status == 0, imported.err.constData());
        QFile smallFile(small);
        QVERIFY(smallFile.open(QIODevice::ReadOnly));
        QJsonObject project = QJsonDocument::fromJson(smallFile.readAll()).object();
        const QJsonArray two = project.value("positions").toArray();
        QCOMPARE(two.size(), 2);
        // 4000 positions, alternating between the two, each with its own tag; this stays within
        // the 5000-position limit the refusal case tests.
        constexpr int kPositions = 4000;
        QJsonArray many;
        for (int i = 0; i < kPositions; ++i) {
            QJsonObject p = two.at(i % 2).toObject();
            p["tag"] = QStringLiteral("ДУ-%1").arg(i + 1);
            many.append(p);
        }
        project["positions"] = many;
        const QString big = work + QStringLiteral("/big.vdyproj");
        QVERIFY(fixtures::writeFile(big, QJsonDocument(project).toJson()));

        QProcess p;
        // The child calls setpgid(0, 0) before running vdy-cli, so it leads a new process group
        // whose id is its own pid. That group's members are the run's processes and nothing else.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(cli, {"project", "offer", big, "-o", out + QStringLiteral("/offer.xls"),
                      "--office-profile", profile});
        QVERIFY(p.waitForStarted());
        const auto group = pid_t(p.processId());
        // The ids of every process still in the run's group.
        auto inGroup = [group] {
            const Run r =
                run(QStringLiteral("pgrep"), {QStringLiteral("-g"), QString::number(group)});
            return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        // In the middle: the office has started and has had a while to take lines.
        QElapsedTimer started;
        started.start();
        // Waits at most two minutes for the office to appear, stopping early if vdy-cli ends; then
        // gives it three more seconds to take lines.
        while (officesOn(profile).isEmpty() && p.state() == QProcess::Running &&
               started.elapsed() < 120000)
            QTest::qWait(100);
        QTest::qWait(3000);
        QVERIFY2(p.state() == QProcess::Running, "the offer ended before the signal");
        QVERIFY(!officesOn(profile).isEmpty());
        // A negative pid sends the signal to the whole group, as a terminal's interrupt does.
        QVERIFY(::kill(toGroup ? -group : group, signal) == 0);

        QElapsedTimer stopped;
        stopped.start();
        QVERIFY(p.waitForFinished(15000));
        // QProcess reports CrashExit for a process ended by a signal, so vdy-cli must end by the
        // signal and not with an exit code.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal, as asked
        // For at most 10 s, waits until the group and the profile are both free of processes.
        while ((!inGroup().isEmpty() || !officesOn(profile).isEmpty()) && stopped.elapsed() < 10000)
            QTest::qWait(100);
        const QStringList helpers = inGroup();
        const QList<qint64> offices = officesOn(profile);
        // Whatever stayed is ended here, by id, so that no case leaves it running.
        for (const QString& id : helpers)
            ::kill(pid_t(id.toLongLong()), SIGKILL);
        // awaitNoOffice must have to kill exactly the offices seen above; both lists must then be
        // empty.
        QCOMPARE(awaitNoOffice(profile), int(offices.size()));
        QVERIFY2(helpers.isEmpty(), qPrintable(helpers.join(' ')));
        QVERIFY2(offices.isEmpty(), qPrintable(QString::number(offices.size())));
        // Hidden and system entries are listed too, so a lock file or temporary file left beside
        // the target also fails.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A schedule in a workbook (.xls, .xlsx, .ods, each made by the office from the same
    // CSV) imports by vdy-cli as the CSV does: the same positions, the same fans, and the same
    // line left out with its row and column.
    void projectScheduleFromWorkbook_data() {
        QTest::addColumn<QString>("format");
        // Each row is the --convert-to argument: extension, then optionally the export filter's
        // name after a colon.
        QTest::newRow("xls") << QStringLiteral("xls:MS Excel 97");
        QTest::newRow("xlsx") << QStringLiteral("xlsx:Calc MS Excel 2007 XML");
        QTest::newRow("ods") << QStringLiteral("ods");
    }
    void projectScheduleFromWorkbook() {
        requireOffice();
        QFETCH(QString, format);
        const QString cli = QStringLiteral(VDY_BIN_DIR "/vdy-cli");
        const QString db = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        if (!QFileInfo::exists(cli) || !QFileInfo::exists(db) ||
            !QFileInfo::exists(QStringLiteral(VDY_BIN_DIR "/libzrvdll.so")))
            QSKIP("vdy-cli, the stand-in library or the demo catalogue is not built");
        const QString out = freshFolder(QStringLiteral("project-workbook"));
        const QString profile = m_tmp.filePath(QStringLiteral("cli-profile"));
        if (!QFileInfo::exists(profile))
            QVERIFY(seedProfile(profile));
        const QString csv = out + QStringLiteral("/schedule.csv");
        QVERIFY(fixtures::writeFile(csv, "Позиция;Расход воздуха, м3/ч;Давление, Па;Серия;"
                                         "Количество;Примечание\n"
                                         "ДУ-1;12000.5;800;ГЕЛА;2;\"кровля; секция \"\"А\"\"\"\n"
                                         "ДУ-2;10000;600;1;1;\n"
                                         "ДУ-X;12a00;800;;1;буква в расходе\n"
                                         "ДУ-3;20000;900;2;4;подвал\n"
                                         "ДУ-4;90000;3500;0;1;\n"));
        // The office converts the CSV with the given import filter options into the row's format.
        const QString workbook =
            convert(csv, out, format.toLatin1().constData(), QStringLiteral("CSV:59,34,76,1"));
        QVERIFY(!workbook.isEmpty());

        // Imports a schedule into a job named after it and returns its positions as project show
        // prints them. The schedule's file name is replaced in the import messages, so CSV and
        // workbook messages can be compared directly. A failed import gives an undefined value.
        auto imported = [&](const QString& schedule, QString* said) {
            const QString job = out + QStringLiteral("/") + QFileInfo(schedule).fileName() +
                                QStringLiteral(".vdyproj");
            const Run r = run(cli, {"project", "import", schedule, "--db", db, "-o", job,
                                    "--criterion", "1", "--office-profile", profile});
            if (r.status != 0) {
                qWarning("import of %s: %s", qPrintable(schedule), r.err.constData());
                return QJsonValue();
            }
            *said = QString::fromUtf8(r.err).replace(QFileInfo(schedule).fileName(),
                                                     QStringLiteral("SCHEDULE"));
            return QJsonDocument::fromJson(
                run(cli, {"project", "show", job, "--format", "json"}).out)["positions"];
        };
        QString fromCsv, fromWorkbook;
        const QJsonValue expected = imported(csv, &fromCsv);
        // Four positions: every line but ДУ-X.
        QCOMPARE(expected.toArray().size(), 4);
        QVERIFY2(fromCsv.contains(QStringLiteral("строка 4, столбец 2")), qPrintable(fromCsv));
        QCOMPARE(expected[0]["note"].toString(), QStringLiteral("кровля; секция \"А\""));
        QVERIFY(!expected[0]["fan"].toString().isEmpty());
        // The workbook must give the same positions, fans and notes as the CSV, and the same
        // messages.
        QCOMPARE(imported(workbook, &fromWorkbook), expected);
        QCOMPARE(fromWorkbook, fromCsv);
        QCOMPARE(awaitNoOffice(profile), 0);
    }

private:
    // The office's own conversions, with a profile of their own (the test's office may be
    // running on the other one).
    // `inFilter`: the import filter and its options, for a CSV source.
    QString convert(const QString& file, const QString& outDir, const char* format,
                    const QString& inFilter = {}) {
        // The conversion profile is seeded once and reused, since seeding an existing profile
        // fails.
        const QString profile = m_tmp.filePath(QStringLiteral("convert-profile"));
        if (!QFileInfo::exists(profile) && !seedProfile(profile))
            return {};
        const QString dir = outDir + QStringLiteral("/converted");
        QDir().mkpath(dir);
        // Headless with no restore; the profile goes in as a file URL through
        // -env:UserInstallation, and the output goes to outDir/converted.
        QStringList args = {QStringLiteral("--headless"),
                            QStringLiteral("--norestore"),
                            QStringLiteral("-env:UserInstallation=") +
                                QUrl::fromLocalFile(profile).toString(),
                            QStringLiteral("--convert-to"),
                            QString::fromLatin1(format),
                            QStringLiteral("--outdir"),
                            dir};
        if (!inFilter.isEmpty())
            args << QStringLiteral("--infilter=") + inFilter;
        // The source file is appended last. Offices still on the conversion profile afterwards are
        // waited for or killed; how many is ignored.
        const Run r = run(QStringLiteral(VDY_OFFICE_PROGRAM), args << file);
        awaitNoOffice(profile);
        // The office names its output after the source's base name plus the extension before the
        // format's colon: "xls:MS Excel 97" turns schedule.csv into schedule.xls, and "fods" turns
        // KP000000 into KP000000.fods.
        QString result = dir + QLatin1Char('/') + QFileInfo(file).completeBaseName() +
                         QLatin1Char('.') +
                         QString::fromLatin1(format).section(QLatin1Char(':'), 0, 0);
        // A nonzero status or a missing output warns and returns an empty path, which the callers
        // check.
        if (r.status != 0 || !QFileInfo::exists(result)) {
            qWarning("conversion of %s failed: %s", qPrintable(file), r.err.constData());
            return {};
        }
        return result;
    }
    QString toFlat(const QString& file, const QString& outDir) {
        // The flat ODF form, in which the formulas subcommand reads the office's own formula text.
        return convert(file, outDir, "fods");
    }
    QString toXls(const QString& file, const QString& outDir) {
        // Back to .xls through the office, which recalculates the formulas on the way.
        return convert(file, outDir, "xls:MS Excel 97");
    }
};

QTEST_MAIN(TestExport)
#include "tst_export.moc"
