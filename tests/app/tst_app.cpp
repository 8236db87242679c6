// Start-up: the splash and its progress line, the order of creation, the single instance
// (with the real program started as a second process), the program folder and the
// leftover restart script.
#include "tests/support/catalogue.h"
#include "app/splash.h"
#include "app/startup.h"
#include "db/dm.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/ui/messagebox.h"
#include "selection/mainwindow.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList kOpenNames = {"VentDY_Calc", "ADODS_Images",  "ADODS_ZEV",   "VentDY_ZEV",
                                "VentDY_TN",   "ADODS_TN",      "VentDY_GENO", "ADODS_GENO",
                                "VentDY_Link", "VentDY_Analog", "ADODS_Analog"};

using fixtures::clearUserSettings;

// A program folder like the installed one: the program, vdy.ini and a catalogue.
struct ProgramFolder {
    QTemporaryDir dir;
    explicit ProgramFolder(int pauseMs, const QByteArray& catalogue = {},
                           bool withProgram = false) {
        QFile in(QStringLiteral(VDY_BIN_DIR "/vdy.ini"));
        if (!in.open(QIODevice::ReadOnly))
            qFatal("no shipped vdy.ini");
        QString text = QString::fromUtf8(in.readAll());
        text.replace("OpenPauseMs=200", QStringLiteral("OpenPauseMs=%1").arg(pauseMs));
        fixtures::writeFile(path("vdy.ini"), text.toUtf8());
        fixtures::Options o;
        o.password = platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or("");
        fixtures::writeFile(path("vdy.mdb"),
                            catalogue.isNull() ? fixtures::catalogue(o) : catalogue);
        if (withProgram) {
            QFile::copy(VDY_BIN_DIR "/vdy", path("vdy"));
            QFile::setPermissions(path("vdy"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Runs the real program from a folder; the caller waits.
std::unique_ptr<QProcess> startProgram(const QString& folder, const QString& workDir = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QDir(folder).filePath("vdy"));
    p->setWorkingDirectory(workDir.isEmpty() ? folder : workDir);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start();
    return p;
}

// Records where the splash's progress line stood and for how long.
struct SplashWatch : QObject {
    QElapsedTimer clock;
    QList<QPair<QString, qint64>> shown; // text, time it appeared
    qint64 hiddenAt = -1;
    void watch(app::TSplash* s) {
        clock.start();
        shown << qMakePair(s->progress(), qint64(0));
        connect(s, &app::TSplash::progressShown, this,
                [this](const QString& t) { shown << qMakePair(t, clock.elapsed()); });
        s->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide && hiddenAt < 0)
            hiddenAt = clock.elapsed();
        return false;
    }
};

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void init() {
        clearUserSettings();
        ui::setMessageHandler([](const ui::MessageRequest& r) {
            qWarning("unexpected message: %s", qPrintable(r.text));
            return QMessageBox::Ok;
        });
    }
    void cleanup() { ui::setMessageHandler({}); }

    void startsWithSplashThenMainWindow() {
        ProgramFolder folder(200); // the shipped pause
        SplashWatch watch;
        bool mainHiddenAtCreation = false;
        int calcRowsAfterMain = -1;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.splashCreated = [&](app::TSplash* s) {
            watch.watch(s);
            QCOMPARE(s->objectName(), QStringLiteral("Splash"));
            QCOMPARE(s->size(), QSize(400, 229));
            QVERIFY(s->windowFlags() & Qt::FramelessWindowHint);
            QVERIFY(s->testAttribute(Qt::WA_TranslucentBackground));
            QCOMPARE(s->OpenTable->geometry(), QRect(96, 168, 160, 13));
            QCOMPARE(s->OpenTable->font().family(), QStringLiteral("Tahoma"));
            QCOMPARE(s->OpenTable->font().pointSize(), 8);
            QCOMPARE(s->OpenTable->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            QCOMPARE(s->Timer->interval(), 1000);
            QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("VDY"));
        };
        o.createMainWindow = [&]() -> QWidget* {
            // The main window's creation empties the result table.
            db::Query* q = db::DM->aqHelpDY;
            q->setSql({"INSERT INTO VentDY_Calc (Name) VALUES (?)"});
            q->bind(0, "x");
            q->execute();
            auto* w = new QMainWindow;
            w->setObjectName("fmMain");
            q->setSql({"DELETE * From VentDY_Calc"});
            q->execute();
            q->setSql({"Select * from VentDY_Calc"});
            q->open();
            calcRowsAfterMain = q->recordCount();
            return w;
        };
        o.mainWindowCreated = [&](QWidget* w) { mainHiddenAtCreation = !w->isVisible(); };
        bool splashGoneBeforeLoop = false, mainShown = false;
        o.runLoop = [&](QWidget* w) {
            splashGoneBeforeLoop = app::Splash() == nullptr;
            mainShown = w->isVisible();
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        if (QFile::exists("/usr/share/wine/fonts/tahoma.ttf")) {
            QVERIFY(QFontDatabase::families().contains("Tahoma"));
            QVERIFY(QFontDatabase::families().contains("MS Sans Serif"));
        }
        QVERIFY(mainHiddenAtCreation);
        QVERIFY(splashGoneBeforeLoop);
        QVERIFY(mainShown);
        QCOMPARE(calcRowsAfterMain, 0);

        QStringList texts;
        for (const auto& s : watch.shown)
            texts << s.first;
        QStringList expected{"Подключение к базе данных..."};
        for (const QString& n : kOpenNames)
            expected << "Открытие таблицы: " + n;
        QCOMPARE(texts, expected);
        // Each text stays on the screen at least 200 ms (the last until the splash goes).
        QVERIFY(watch.hiddenAt > 0);
        for (int i = 1; i < watch.shown.size(); ++i) {
            const qint64 until =
                i + 1 < watch.shown.size() ? watch.shown[i + 1].second : watch.hiddenAt;
            QVERIFY2(until - watch.shown[i].second >= 200,
                     qPrintable(QStringLiteral("%1 shown %2 ms")
                                    .arg(watch.shown[i].first)
                                    .arg(until - watch.shown[i].second)));
        }
        // The splash may not close before its timer has fired.
        QVERIFY(watch.hiddenAt >= 1000);
    }

    void demoWorldCalculatesThroughTheMainWindow() {
        // The real main window with its work wired in, on the demo catalogue and library.
        const QString bin = QStringLiteral(VDY_BIN_DIR);
        for (const char* f : {"vdy.mdb", "libzrvdll.so", "zrvdata.txt"})
            if (!QFile::exists(bin + "/" + f))
                QSKIP("the demo catalogue or library has not been built");
        QFile demo(bin + "/vdy.mdb");
        QVERIFY(demo.open(QIODevice::ReadOnly));
        ProgramFolder folder(0, demo.readAll());
        for (const char* f : {"libzrvdll.so", "zrvdata.txt"})
            QVERIFY(QFile::copy(bin + "/" + f, folder.path(f)));
        int rows = -1;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.runLoop = [&](QWidget* w) {
            auto* main = dynamic_cast<selection::TfmMain*>(w);
            if (!main)
                return 2;
            try {
                main->btnCalculateClick();
            } catch (const std::exception& e) {
                qWarning("calculation failed: %s", e.what());
                return 3;
            }
            rows = db::DM->aqVariant->isOpen() ? db::DM->aqVariant->recordCount() : -2;
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY2(rows > 0, qPrintable(QString::number(rows)));
    }

    void splashWaitsForItsTimer() {
        // With no pause the opening is quick; the splash still stays until its timer fired.
        ProgramFolder folder(0);
        SplashWatch watch;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.splashCreated = [&](app::TSplash* s) { watch.watch(s); };
        o.runLoop = [](QWidget*) { return 0; };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY2(watch.hiddenAt >= 1000, qPrintable(QString::number(watch.hiddenAt)));
    }

    void failedConnectionEndsWithoutWindow() {
        ProgramFolder folder(0, QByteArray("not a database"));
        int chooserCalls = 0;
        bool splashHidden = false;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.chooseDataBase = [&] {
            ++chooserCalls;
            splashHidden = app::Splash() && (app::Splash()->hide(), true);
            return true;
        };
        bool mainCreated = false;
        o.createMainWindow = [&]() -> QWidget* {
            mainCreated = true;
            return new QWidget;
        };
        QCOMPARE(app::startUp(o), 0);
        QCOMPARE(chooserCalls, 1);
        QVERIFY(splashHidden);
        QVERIFY(!mainCreated);
        QVERIFY(app::Splash() == nullptr);
    }

    void errorInStartupEndsWithOne() {
        ProgramFolder folder(0);
        QStringList messages;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            messages << r.caption + "|" + r.text;
            return QMessageBox::Ok;
        });
        bool splashAliveAtReport = true;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            splashAliveAtReport = app::Splash() != nullptr;
            messages << r.caption + "|" + r.text;
            return QMessageBox::Ok;
        });
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.createMainWindow = []() -> QWidget* { throw db::DbError("сбой"); };
        QCOMPARE(app::startUp(o), 1);
        QCOMPARE(messages, QStringList{"VDY|сбой"});
        QVERIFY(!splashAliveAtReport);
    }

    void storedLocationNotTextIsReported() {
        // Reported by the general error handling; start-up goes on with the main window,
        // whose creation then fails on the missing connection and ends the run with 1.
        ProgramFolder folder(0);
        {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
            s.setValue("DataBase/Name DataBase", QStringList{"a", "b"});
        }
        QStringList messages;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            messages << r.caption + (r.icon == QMessageBox::Critical ? " error" : "");
            return QMessageBox::Ok;
        });
        int chooserCalls = 0;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.chooseDataBase = [&] { return ++chooserCalls, true; };
        QCOMPARE(app::startUp(o), 1);
        QCOMPARE(messages, (QStringList{"VDY error", "VDY error"}));
        QCOMPARE(chooserCalls, 0);
    }

    void leftoverRestartScriptIsRemoved() {
        ProgramFolder folder(0);
        const QString script = folder.path(platform::restartScriptName());
        fixtures::writeFile(script, "#!/bin/sh\n");
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.runLoop = [](QWidget*) { return 0; };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY(!QFile::exists(script));
    }

    void secondStartBringsFirstForward_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("splash shown") << "splash";
        QTest::newRow("tables opening") << "opening";
        QTest::newRow("main window created") << "main";
        QTest::newRow("message loop, minimised") << "loop";
    }
    void secondStartBringsFirstForward() {
        QFETCH(QString, stage);
        ProgramFolder first(0);
        ProgramFolder second(0, {}, true);
        int exitCode = -1;
        bool finished = false;
        QByteArray output;
        auto runSecond = [&] {
            auto p = startProgram(second.dir.path());
            finished = p->waitForFinished(20000);
            exitCode = p->exitCode();
            output = p->readAllStandardOutput();
            if (!finished)
                p->kill(), p->waitForFinished();
        };
        app::StartupOptions o;
        o.programDir = first.dir.path();
        o.splashCreated = [&](app::TSplash* s) {
            if (stage == "splash")
                runSecond();
            if (stage == "opening")
                QObject::connect(s, &app::TSplash::progressShown, s, [&](const QString& t) {
                    if (t.endsWith("VentDY_TN"))
                        runSecond();
                });
        };
        o.mainWindowCreated = [&](QWidget*) {
            if (stage == "main")
                runSecond();
        };
        bool active = false, minimised = true;
        o.runLoop = [&](QWidget* w) -> int {
            if (!QTest::qWaitForWindowExposed(w))
                return 2;
            if (stage == "loop") {
                w->showMinimized();
                (void)QTest::qWaitFor([w] { return w->isMinimized(); }, 5000);
                runSecond();
            }
            (void)QTest::qWaitFor([w] { return w->isActiveWindow() && !w->isMinimized(); }, 5000);
            active = w->isActiveWindow();
            minimised = w->isMinimized();
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY(finished);
        QCOMPARE(exitCode, 0);
        QVERIFY(output.isEmpty());
        QVERIFY(active);
        QVERIFY(!minimised);
        // The second start was not taken for a first one: it left the folder alone.
        QVERIFY(QFile::exists(second.path("vdy.mdb")));
    }

    void programFolderIsFoundFromAnyDirectory() {
        // The real program, started from elsewhere, without a stored location: it finds
        // vdy.mdb in its own folder, leaves the settings container behind and keeps running
        // (a failed connection would end it at once, exit code 0).
        ProgramFolder folder(0, {}, true);
        QTemporaryDir elsewhere;
        fixtures::writeFile(folder.path(platform::restartScriptName()), "#!/bin/sh\n");
        auto first = startProgram(folder.dir.path(), elsewhere.path());
        QVERIFY(first->waitForStarted());
        QVERIFY(!first->waitForFinished(4000));
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
        QVERIFY(QFile::exists(s.fileName()));
        QVERIFY(!QFile::exists(folder.path(platform::restartScriptName())));
        // A second real start ends at once, exit code 0, the first one running on.
        auto second = startProgram(folder.dir.path(), elsewhere.path());
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        first->kill();
        first->waitForFinished();
    }

    void brokenCatalogueWaitsForRealChooser_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("not access") << QByteArray(5000, 'x');
    }
    void brokenCatalogueWaitsForRealChooser() {
        // The real program with a broken catalogue neither crashes nor ends by itself: it
        // waits in the database chooser, having stored and written nothing.
        QFETCH(QByteArray, bytes);
        ProgramFolder folder(0, bytes, true);
        auto p = startProgram(folder.dir.path());
        QVERIFY(p->waitForStarted());
        QVERIFY(!p->waitForFinished(3000));
        QVERIFY(!QFile::exists(folder.path(platform::restartScriptName())));
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
        QVERIFY(!s.contains("DataBase/Name DataBase"));
        p->kill();
        p->waitForFinished();
    }
};

QTEST_MAIN(TestApp)
#include "tst_app.moc"
