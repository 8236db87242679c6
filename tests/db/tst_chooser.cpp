// The database chooser: the dialog and its results, the stored choice, the restart script
// (its text, its safe creation, its run with awkward folder names) and the real program
// restarting itself on a chosen catalogue.
#include "db/chooser.h"
#include "db/dm.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "tests/support/catalogue.h"

#include <QAction>
#include <QDirIterator>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exact texts the chooser shows. Each recorded message is compared with them character for
// character, so any change in wording fails okChecksTheExtension and unwritableFolder.
const char* kWrongFile = "Ошибка! Выбран неверный файл Access!";
const char* kFileSystem = "Ошибка файловой системы!";

// This is the user-scope store the chooser writes its choice to, opened afresh on each call. The
// organisation and application names must match the program's own, or storedLocation reads a
// different store.
QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
}

using fixtures::clearUserSettings;

// Gives an invalid QVariant when nothing has been stored, and enterAndEscPressNothing relies on
// that. init clears the settings before every test.
QVariant storedLocation() {
    return userSettings().value("DataBase/Name DataBase");
}

// A stand-in program: when started it writes its own path into "started" beside itself.
QString writeFakeProgram(const QString& folder) {
    QString path = QDir(folder).filePath("vdy");
    fixtures::writeFile(path, "#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/started\"\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A process that stays until the test ends it: the old program the script waits for.
std::unique_ptr<QProcess> startSleeper() {
    // The sleep lasts far longer than any wait in these tests. So the script's wait for this
    // process ends only when endProcess kills it.
    auto p = std::make_unique<QProcess>();
    p->start("sleep", {"600"});
    p->waitForStarted();
    return p;
}

// Waiting after the kill means the process has really exited before the test looks for the effects
// of the script that waits on it.
void endProcess(QProcess& p) {
    p.kill();
    p.waitForFinished();
}

// Gives an empty string when the file cannot be opened. A missing "started" file then just
// compares unequal to the program path.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Records the message boxes instead of showing them.
// The chooser of a program in the given folder, answered with a new file and OK; whether
// the run ends.
bool chooseNewFileFor(const QString& programFolder) {
    db::TDM dm;
    // The runner takes the place of the dialog's modal run. It types /data/new.mdb, clicks OK and
    // hands back the dialog's result, so ChooseDataBase goes on as if the user had accepted.
    db::setChooserRunner([](db::TOpenDataBase& d) {
        d.DataBaseName->setText("/data/new.mdb");
        d.BitBtn1->click();
        return d.result();
    });
    db::ChooserContext c;
    c.dm = &dm;
    c.programPath = QDir(programFolder).filePath("vdy");
    // The process to wait for is this test process itself, which is still running while the
    // callers make their checks.
    c.pid = QCoreApplication::applicationPid();
    return db::ChooseDataBase(c);
}

struct Messages {
    QList<ui::MessageRequest> seen;
    // The handler records every request and answers Ok. The destructor removes the handler, so an
    // instance must stay alive across the calls whose messages are checked.
    Messages() {
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            seen << r;
            return QMessageBox::Ok;
        });
    }
    ~Messages() { ui::setMessageHandler({}); }
};

// Processes whose program file is the given one, other than the excluded id.
QList<qint64> processesOf(const QString& program, qint64 except) {
    QList<qint64> out;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    // Scans the numeric entries of /proc. Each /proc/<pid>/exe link is compared with the canonical
    // path of the program. When the link cannot be read, the target is empty and that process is
    // passed over.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Since /proc has no entry 0, passing 0 as except excludes nothing, which is how Reaper
        // uses it.
        if (!ok || pid == except)
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted)
            out << pid;
    }
    return out;
}

// Whether the process has the file mapped (the catalogue stays mapped while connected).
bool hasMapped(qint64 pid, const QString& file) {
    // Canonical paths are compared because the maps file lists resolved paths. When the process
    // has gone, the text is empty and the result is false.
    return readText(QStringLiteral("/proc/%1/maps").arg(pid))
        .contains(QFileInfo(file).canonicalFilePath());
}

} // namespace

class TestChooser : public QObject {
    Q_OBJECT

private slots:
    // Clearing the settings means every test starts with no stored location.
    void init() { clearUserSettings(); }
    // Both handlers are global. Resetting them stops a lambda that captures the locals of one test
    // from being called by the next.
    void cleanup() {
        db::setChooserRunner({});
        ui::setFileDialogHandler({});
    }

    void dialogLayout() {
        db::TDM dm;
        dm.setDataBaseFile("каталог/vdy.mdb");
        // The fonts the program registers at start-up, for a faithful picture.
        QFontDatabase::addApplicationFont("/usr/share/wine/fonts/tahoma.ttf");
        db::TOpenDataBase d(&dm);
        QCOMPARE(d.objectName(), QString("OpenDataBase"));
        QCOMPARE(d.geometry().center(),
                 QGuiApplication::primaryScreen()->availableGeometry().center());
        QCOMPARE(d.windowTitle(), QString("База данных"));
        QCOMPARE(d.size(), QSize(444, 98));
        // Equal minimum and maximum sizes make the dialog fixed-size at 444 by 98.
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.font().family(), QString("Tahoma"));
        QCOMPARE(d.font().pixelSize(), 11); // 8 pt at 96 dpi, whatever the screen's density
        QCOMPARE(d.findChild<QLabel*>("JvLabel1")->text(), QString("Имя Файла базы данных"));
        QCOMPARE(d.findChild<QLabel*>("JvLabel1")->pos(), QPoint(10, 8));
        QCOMPARE(d.findChild<QLineEdit*>("DataBaseName")->geometry(), QRect(10, 30, 420, 21));
        QCOMPARE(d.DataBaseName->text(), QString("каталог/vdy.mdb")); // FormCreate
        const auto* ok = d.findChild<QPushButton*>("BitBtn1");
        const auto* cancel = d.findChild<QPushButton*>("BitBtn2");
        QCOMPARE(ok->geometry(), QRect(210, 65, 90, 25));
        QCOMPARE(cancel->geometry(), QRect(330, 65, 90, 25));
        QCOMPARE(ok->text(), QString("OK"));
        QCOMPARE(cancel->text(), QString("Отмена"));
        QVERIFY(!ok->icon().isNull() && !cancel->icon().isNull());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The screenshot is kept in the build folder for inspection. If it cannot be saved, the
        // test fails.
        QVERIFY(d.grab().save(QStringLiteral(VDY_TEST_BUILD_DIR "/chooser.png")));
    }

    // Enter and Esc press neither button; the dialog stays open and nothing is stored.
    void enterAndEscPressNothing() {
        db::TDM dm;
        dm.setDataBaseFile("vdy.mdb");
        db::TOpenDataBase d(&dm);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Each of the three focusable widgets gets Return, Enter and Escape in turn. A result of 0
        // afterwards shows that neither accept nor reject ran.
        for (QWidget* focus :
             {static_cast<QWidget*>(d.DataBaseName), static_cast<QWidget*>(d.BitBtn1),
              static_cast<QWidget*>(d.BitBtn2)}) {
            focus->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(focus, key);
            QVERIFY(d.isVisible());
        }
        QCOMPARE(d.result(), 0);
        QVERIFY(!storedLocation().isValid());
    }

    void browseButtonAsksTheFileDialog() {
        db::TDM dm;
        dm.setDataBaseFile("/data/old.mdb");
        db::TOpenDataBase d(&dm);
        QList<ui::FileDialogRequest> asked;
        std::optional<QString> answer = QStringLiteral("/data/новая база.mdb");
        // The handler returns whatever answer holds at the time of the call. Resetting answer
        // later simulates a cancelled file dialog.
        ui::setFileDialogHandler([&](const ui::FileDialogRequest& r) {
            asked << r;
            return answer;
        });
        d.DataBaseNameBrowse->trigger();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].kind, ui::FileDialogKind::Open);
        QCOMPARE(asked[0].parent, &d);
        QCOMPARE(asked[0].caption, QString("Открыть"));
        QCOMPARE(asked[0].filter, QString("Файлы Microsoft Access (*.mdb)"));
        // The folder comes from the file already shown: "/data/old.mdb" gives "/data".
        QCOMPARE(asked[0].directory, QString("/data")); // the folder of the file shown
        QCOMPARE(asked[0].objectName, QString("DataBaseNameDialog"));
        QCOMPARE(d.DataBaseName->text(), QString("/data/новая база.mdb"));
        answer.reset(); // cancelled file dialog: the text stays
        d.DataBaseNameBrowse->trigger();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(d.DataBaseName->text(), QString("/data/новая база.mdb"));
    }

    void okChecksTheExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // The rows pin down the rule. The text after the last point of the file name must be
        // exactly "mdb". "/data/vdy.mdb.bak" ends in "bak" and is refused. "/data/base.mdb/vdy"
        // has no point in its name and is refused too.
        QTest::newRow("plain") << "/data/vdy.mdb" << true;
        QTest::newRow("no extension") << "/data/vdy" << false;
        QTest::newRow("capitals") << "/data/vdy.MDB" << false;
        QTest::newRow("longer") << "/data/vdy.mdbx" << false;
        QTest::newRow("point in folder") << "/data/v1.0/vdy.mdb" << true;
        QTest::newRow("point only in folder") << "/data/base.mdb/vdy" << false;
        QTest::newRow("last point counts") << "/data/vdy.mdb.bak" << false;
        QTest::newRow("empty") << "" << false;
    }
    void okChecksTheExtension() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // A stored value is set beforehand so that a refusal can be seen to leave it untouched.
        userSettings().setValue("DataBase/Name DataBase", "old.mdb");
        db::TDM dm;
        dm.setDataBaseFile("old.mdb");
        db::TOpenDataBase d(&dm);
        d.show();
        d.DataBaseName->setText(name);
        // Created after the name is typed, so only messages from the OK click are recorded.
        Messages messages;
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        if (accepted) {
            QVERIFY(messages.seen.isEmpty());
            QCOMPARE(d.result(), 1);
            QCOMPARE(dm.DataBaseFile(), name);
            QCOMPARE(storedLocation().toString(), name);
        } else {
            QCOMPARE(messages.seen.size(), 1);
            QCOMPARE(messages.seen[0].text, QString(kWrongFile));
            QCOMPARE(messages.seen[0].caption, QString("VDY"));
            QCOMPARE(messages.seen[0].icon, QMessageBox::Critical);
            QVERIFY(d.isVisible());
            QCOMPARE(d.DataBaseName->text(), name);
            QCOMPARE(dm.DataBaseFile(), QString("old.mdb"));
            QCOMPARE(storedLocation().toString(), QString("old.mdb"));
        }
    }

    // The three ways out of the chooser, with a stand-in program the restart starts.
    void chooserOutcomes_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("result");
        // Result codes as the rows expect them: OK gives 1, closing from the title bar gives 2,
        // Отмена gives 3. Only Отмена writes no script. Closing still restarts, on the old file.
        QTest::newRow("Отмена") << "cancel" << false << "old.mdb" << 3;
        QTest::newRow("title-bar close") << "close" << true << "old.mdb" << 2;
        QTest::newRow("accepted") << "ok" << true << "/data/new.mdb" << 1;
    }
    void chooserOutcomes() {
        QFETCH(QString, way);
        QFETCH(bool, restarts);
        QFETCH(QString, stored);
        QFETCH(int, result);
        userSettings().setValue("DataBase/Name DataBase", "old.mdb");
        QTemporaryDir folder;
        const QString program = writeFakeProgram(folder.path());
        auto old = startSleeper();
        db::TDM dm;
        dm.setDataBaseFile("old.mdb");
        int seenResult = 0;
        db::setChooserRunner([&](db::TOpenDataBase& d) {
            d.show();
            if (way == "cancel")
                QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
            else if (way == "close")
                d.close();
            else {
                d.DataBaseName->setText("/data/new.mdb");
                QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
            }
            seenResult = d.result();
            return d.result();
        });
        bool splashHidden = false;
        db::ChooserContext c;
        c.dm = &dm;
        c.hideSplash = [&] { splashHidden = true; };
        c.programPath = program;
        c.pid = old->processId();
        Messages messages;
        // The return value is true in all three rows, Отмена included. Only whether a script is
        // written differs.
        QVERIFY(db::ChooseDataBase(c)); // the run ends in every case
        QVERIFY(splashHidden);
        QVERIFY(messages.seen.isEmpty());
        QCOMPARE(seenResult, result);
        QCOMPARE(storedLocation().toString(), stored);
        const QString script = folder.filePath(platform::restartScriptName());
        QCOMPARE(QFile::exists(script), restarts);
        endProcess(*old);
        if (restarts) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath("started")), 30000);
            QCOMPARE(readText(folder.filePath("started")), program);
        }
    }

    // Nothing in the folder's name reaches the shell as a command.
    void scriptWithAwkwardFolderRuns() {
        QTemporaryDir root;
        // The name holds a quote, command substitutions, backticks, a variable and Cyrillic. If
        // any of it reached the shell as a command, x or y would appear in the working folder, or
        // extra files would show up under root.
        const QString folder = root.filePath("a'b $(touch x) \"c\" `touch y` $HOME; папка");
        QVERIFY(QDir().mkpath(folder));
        const QString program = writeFakeProgram(folder);
        // An old script that is a link: it is replaced, never written through.
        const QString script = QDir(folder).filePath(platform::restartScriptName());
        const QString outside = root.filePath("outside");
        fixtures::writeFile(outside, "keep");
        // A link already sits at the script's path and points outside. Afterwards the target must
        // still read "keep", and the path must be a plain file.
        QVERIFY(QFile::link(outside, script));
        auto old = startSleeper();
        Messages messages;
        QVERIFY(db::RunRestartScript(program, old->processId()));
        QVERIFY(messages.seen.isEmpty());
        QCOMPARE(readText(outside), QString("keep"));
        QFileInfo info(script);
        QVERIFY(!info.isSymLink() && info.isFile());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(script).constData(), &st), 0);
        // Only the owner may read, write or run the script: 0700 and no other bits.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        // Still waiting for the old process.
        QVERIFY(!QFile::exists(QDir(folder).filePath("started")));
        endProcess(*old);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(folder).filePath("started")), 30000);
        QCOMPARE(readText(QDir(folder).filePath("started")), program);
        // Every file under root is listed, hidden ones included. Exactly four names are expected,
        // so a stray file would show.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << QFileInfo(it.next()).fileName();
        files.sort();
        QCOMPARE(files, QStringList({platform::restartScriptName(), "outside", "started", "vdy"}));
        QVERIFY(!QFile::exists("x") && !QFile::exists("y"));
    }

    void unwritableFolder_data() {
        QTest::addColumn<QString>("kind");
        // Both rows make creating the script fail: its folder does not exist, or a directory
        // already has the script's name.
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("script name taken by a folder") << "taken";
    }
    void unwritableFolder() {
        QFETCH(QString, kind);
        QTemporaryDir root;
        QString folder = root.path();
        if (kind == "missing")
            folder = root.filePath("gone");
        else
            QVERIFY(QDir(folder).mkdir(platform::restartScriptName()));
        Messages messages;
        // A false return means the program keeps running. Exactly one file-system error must have
        // been shown.
        QVERIFY(!chooseNewFileFor(folder)); // the run goes on
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(messages.seen.size(), 1);
        QCOMPARE(messages.seen[0].text, QString(kFileSystem));
        QCOMPARE(messages.seen[0].caption, QString("VDY"));
        QCOMPARE(messages.seen[0].icon, QMessageBox::Critical);
    }

    // An installed program's folder belongs to the system: the script goes to the user's
    // runtime folder instead, and the run ends to come back on the chosen file.
    void programFolderOfTheSystem_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder of the system") << "proc";
        QTest::newRow("read-only folder") << "readonly";
    }
    void programFolderOfTheSystem() {
        QFETCH(QString, kind);
        QTemporaryDir root;
        // /proc/self stands for a folder where no file can be created.
        QString folder = "/proc/self";
        if (kind == "readonly") {
            folder = root.path();
            // Leaves the owner read and search rights only. Root ignores this, so the row is
            // skipped when the folder stays writable.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            if (QFileInfo(folder).isWritable())
                QSKIP("file permissions do not bind this user (root)");
        }
        if (platform::restartScriptFolder(folder) == folder)
            QSKIP("this system keeps the restart script in the program's folder");
        Messages messages;
        const bool ends = chooseNewFileFor(folder);
        const QString script =
            QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                .filePath(platform::restartScriptName());
        // Checked before the leftover is removed. The cleanup and the permission restore run
        // before any QVERIFY, so a failure neither leaves the script in the runtime folder nor
        // blocks QTemporaryDir from deleting root.
        const bool written = QFile::exists(script);
        platform::removeLeftoverRestartScript(folder);
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(ends);
        QVERIFY(written);
        QVERIFY(!QFile::exists(script));
        QVERIFY(messages.seen.isEmpty());
    }

    // The real program: it ends after the choice and comes back by itself on the chosen file.
    void realProgramRestartsOnChosenFile() {
        QTemporaryDir folder;
        QFile ini(QStringLiteral(VDY_BIN_DIR "/vdy.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(ini.readAll());
        text.replace("OpenPauseMs=200", "OpenPauseMs=0");
        fixtures::writeFile(folder.filePath("vdy.ini"), text.toUtf8());
        fixtures::Options o;
        // The password comes from the installed settings, or is empty if there is none. Both
        // catalogues use it, so the program can open either.
        o.password = platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or("");
        fixtures::writeFile(folder.filePath("vdy.mdb"), fixtures::catalogue(o));
        QVERIFY(QDir(folder.path()).mkdir("другая база"));
        const QString chosen = folder.filePath("другая база/second.mdb");
        fixtures::writeFile(chosen, fixtures::catalogue(o));
        const QString program = folder.filePath("vdy");
        // The copy lives in the temporary folder. processesOf then finds its instances by path,
        // and the restart script is written beside it.
        QVERIFY(QFile::copy(VDY_BIN_DIR "/vdy", program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Whatever the outcome, no copy of the program outlives the test.
        struct Reaper {
            QString program;
            // Runs on every way out of the test, failed checks included. It kills each process
            // whose executable is the copy.
            ~Reaper() {
                for (qint64 pid : processesOf(program, 0))
                    ::kill(pid_t(pid), SIGKILL);
            }
        } reaper{program};
        QProcess first;
        first.setProgram(program);
        first.setWorkingDirectory(folder.path());
        first.start();
        QVERIFY(first.waitForStarted());
        const qint64 firstPid = first.processId();
        // Having the catalogue mapped shows that the first instance has connected before the
        // choice is made.
        QTRY_VERIFY_WITH_TIMEOUT(hasMapped(firstPid, folder.filePath("vdy.mdb")), 30000);

        // The choice, as the first process's chooser makes it.
        db::TDM dm;
        db::setChooserRunner([&](db::TOpenDataBase& d) {
            d.DataBaseName->setText(chosen);
            d.BitBtn1->click();
            return d.result();
        });
        db::ChooserContext c;
        c.dm = &dm;
        c.programPath = program;
        c.pid = firstPid;
        // The choice is made in the test process but names the first instance's pid. The script
        // therefore waits for that process, which terminate ends next.
        QVERIFY(db::ChooseDataBase(c));
        QCOMPARE(storedLocation().toString(), chosen);

        first.terminate();
        QVERIFY(first.waitForFinished(20000));
        qint64 second = 0;
        // Looks for an instance other than the first that has the chosen file mapped. The lambda
        // stores its pid in second.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (qint64 pid : processesOf(program, firstPid))
                    if (hasMapped(pid, chosen))
                        return (second = pid) != 0;
                return false;
            }(),
            60000);
        // Its start removed the script.
        QVERIFY(!QFile::exists(folder.filePath(platform::restartScriptName())));
        // The restarted instance has only the chosen catalogue open, not the one beside the
        // program.
        QVERIFY(!hasMapped(second, folder.filePath("vdy.mdb")));
        ::kill(pid_t(second), SIGKILL);
        // Waits until no copy of the program is left after the kill.
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program, firstPid).isEmpty(), 20000);
    }
};

QTEST_MAIN(TestChooser)
#include "tst_chooser.moc"
