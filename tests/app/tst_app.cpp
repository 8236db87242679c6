// Start-up: the splash and its progress line, the order of creation, the single instance
// (with the real program started as a second process), the program folder and the
// leftover restart script.
#include "app/splash.h"
#include "app/startup.h"
#include "charts/chartrequests.h"
#include "charts/fmgraf.h"
#include "charts/fmgrafpower.h"
#include "db/chooser.h"
#include "db/dm.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"
#include "programfolder.h"
#include "project/projectactions.h"
#include "project/projectwindow.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tables whose opening texts the splash must show, in this order; the expected list is the
// connecting text followed by "Открытие таблицы: " plus each name, so these eleven names give
// twelve texts and eleven pauses.
const QStringList kOpenNames = {"VentDY_Calc", "ADODS_Images",  "ADODS_ZEV",   "VentDY_ZEV",
                                "VentDY_TN",   "ADODS_TN",      "VentDY_GENO", "ADODS_GENO",
                                "VentDY_Link", "VentDY_Analog", "ADODS_Analog"};

using fixtures::clearUserSettings;

using fixtures::ProgramFolder;
using fixtures::startProgram;

// Records the splash's progress texts, the pauses asked for while each one stood, and whether
// the splash closed only once its timer had fired. No clock: the order is what is checked,
// and the splash's timer is cut short after its interval has been read.
struct SplashWatch : QObject {
    // Null until watch(); a pause recorded before that is paired with an empty text.
    app::TSplash* splash = nullptr;
    QStringList shown;
    // One entry per pause call, taken while its text still stands, so the pause is tied to the
    // text shown before it.
    QList<QPair<QString, int>> pauses; // the text standing, the pause asked for
    // Set on the first Hide only, so a later hide cannot overwrite what was seen when the splash
    // first closed.
    bool hidden = false;
    // True when the splash's timer was no longer active at that first Hide, which is taken as the
    // timer having fired.
    bool timerFiredBeforeHide = false;
    // Records the text already standing first, because progressShown only reports later texts and
    // the first one would otherwise be missed.
    void watch(app::TSplash* s) {
        splash = s;
        shown << s->progress();
        connect(s, &app::TSplash::progressShown, this, [this](const QString& t) { shown << t; });
        s->installEventFilter(this);
        // Shortened to 1 ms only after splashCreated has checked the 1000 ms interval, so the test
        // does not sit through the real wait.
        s->Timer->setInterval(1);
    }
    // Stands in for the real pause; nothing sleeps, the request is only recorded.
    void pause(int ms) { pauses << qMakePair(splash ? splash->progress() : QString(), ms); }
    // Returns false so every event, Hide included, still reaches the splash.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide && !hidden) {
            hidden = true;
            timerFiredBeforeHide = !splash->Timer->isActive();
        }
        return false;
    }
};

// Ink of a picture: how much darker than its background (the top-left pixel) it is.
double ink(const QImage& image) {
    // Converted so pixel() and qGray() read every source format the same way.
    const QImage g = image.convertToFormat(QImage::Format_RGB32);
    // The top-left pixel is taken as background; textImage leaves a 4-pixel margin on each side so
    // that corner stays white.
    const int background = qGray(g.pixel(0, 0));
    double sum = 0;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x)
            sum += std::max(0, background - qGray(g.pixel(x, y)));
    // Divided by 255 so one black pixel on white counts as 1; for example, ten black pixels on
    // white give 10.
    return sum / 255;
}

// A text drawn in a font, black on white.
QImage textImage(const QString& text, const QFont& font) {
    // Eight pixels wider and higher than the text, with the text centred, so it never touches the
    // edges or the corner read as background.
    QImage image(QFontMetrics(font).horizontalAdvance(text) + 8, QFontMetrics(font).height() + 8,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

} // namespace

// Drives app::startUp in process through StartupOptions hooks, and in some tests starts the real
// program as a separate process.
class TestApp : public QObject {
    Q_OBJECT

private slots:
    // User settings are cleared so a location stored by one test, such as the string list written
    // below, cannot reach the next.
    void init() {
        clearUserSettings();
        // Any message a test did not expect is logged and answered Ok, so no dialog can block the
        // run.
        ui::setMessageHandler([](const ui::MessageRequest& r) {
            qWarning("unexpected message: %s", qPrintable(r.text));
            return QMessageBox::Ok;
        });
    }
    // Resets the handler so a test's own handler, which captures its locals, is not left in place.
    void cleanup() { ui::setMessageHandler({}); }

    void startsWithSplashThenMainWindow() {
        // The replacement in ProgramFolder writes 200 again, so the shipped pause stands.
        ProgramFolder folder(200); // the shipped pause
        SplashWatch watch;
        bool mainHiddenAtCreation = false;
        int calcRowsAfterMain = -1;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        // Pauses are recorded, not slept, so the order is checked without a clock.
        o.pause = [&](int ms) { watch.pause(ms); };
        o.splashCreated = [&](app::TSplash* s) {
            // Read before watch() shortens the interval to 1 ms.
            QCOMPARE(s->Timer->interval(), 1000);
            QCOMPARE(s->holdMs(), 200);
            watch.watch(s);
            QCOMPARE(s->objectName(), QStringLiteral("Splash"));
            QCOMPARE(s->size(), QSize(400, 229));
            QVERIFY(s->windowFlags() & Qt::FramelessWindowHint);
            QVERIFY(s->testAttribute(Qt::WA_TranslucentBackground));
            QCOMPARE(s->OpenTable->geometry(), QRect(96, 168, 160, 13));
            QCOMPARE(s->OpenTable->font().family(), QStringLiteral("Tahoma"));
            QCOMPARE(s->OpenTable->font().pointSize(), 8);
            QCOMPARE(s->OpenTable->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            QCOMPARE(s->windowTitle(), QStringLiteral("VDY"));
        };
        // Inserts one row, then deletes every row and counts them through the same query, so
        // calcRowsAfterMain is 0 only if the table is reachable and empty when the window is
        // returned.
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
        // Called before the loop, so visibility here shows whether the window stayed hidden at
        // creation.
        o.mainWindowCreated = [&](QWidget* w) { mainHiddenAtCreation = !w->isVisible(); };
        bool splashGoneBeforeLoop = false, mainShown = false;
        // Replaces the message loop; its return value becomes startUp's result, hence the
        // comparison with 0.
        o.runLoop = [&](QWidget* w) {
            splashGoneBeforeLoop = app::Splash() == nullptr;
            mainShown = w->isVisible();
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        // The font families are checked only where the Wine Tahoma file is installed.
        if (QFile::exists("/usr/share/wine/fonts/tahoma.ttf")) {
            QVERIFY(QFontDatabase::families().contains("Tahoma"));
            QVERIFY(QFontDatabase::families().contains("MS Sans Serif"));
        }
        QVERIFY(mainHiddenAtCreation);
        QVERIFY(splashGoneBeforeLoop);
        QVERIFY(mainShown);
        QCOMPARE(calcRowsAfterMain, 0);

        QStringList expected{"Подключение к базе данных..."};
        for (const QString& n : kOpenNames)
            expected << "Открытие таблицы: " + n;
        // A list comparison, so both the order and the absence of extra texts are checked.
        QCOMPARE(watch.shown, expected);
        // Every text stands through a pause of 200 ms asked for before the next one; the last
        // one's hold is the splash's own (checked above).
        QList<QPair<QString, int>> expectedPauses;
        // Stops one short of the end: twelve texts give eleven pauses, because the last text has
        // none.
        for (qsizetype i = 0; i + 1 < expected.size(); ++i)
            expectedPauses << qMakePair(expected[i], 200);
        QCOMPARE(watch.pauses, expectedPauses);
        // The splash may not close before its timer has fired.
        QVERIFY(watch.hidden);
        // Fails if the splash hid while its timer was still running.
        QVERIFY(watch.timerFiredBeforeHide);
    }

    // Needs the demo catalogue and library built beside the program; skipped otherwise.
    void demoWorldCalculatesThroughTheMainWindow() {
        // The real main window with its work wired in, on the demo catalogue and library.
        const QString bin = QStringLiteral(VDY_BIN_DIR);
        for (const char* f : {"vdy.mdb", "libzrvdll.so", "zrvdata.txt"})
            if (!QFile::exists(bin + "/" + f))
                QSKIP("the demo catalogue or library has not been built");
        QFile demo(bin + "/vdy.mdb");
        QVERIFY(demo.open(QIODevice::ReadOnly));
        // Pause 0 so the eleven openings do not wait.
        ProgramFolder folder(0, demo.readAll());
        for (const char* f : {"libzrvdll.so", "zrvdata.txt"})
            QVERIFY(QFile::copy(bin + "/" + f, folder.path(f)));
        int rows = -1;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.runLoop = [&](QWidget* w) {
            // A code other than 0 (2 here, 3 below) makes the startUp comparison fail and shows
            // which step went wrong.
            auto* main = dynamic_cast<selection::TfmMain*>(w);
            if (!main)
                return 2;
            // An exception is turned into exit code 3 with its text logged, instead of escaping
            // through startUp.
            try {
                main->btnCalculateClick();
            } catch (const std::exception& e) {
                qWarning("calculation failed: %s", e.what());
                return 3;
            }
            // -2 marks an unopened query so it is not confused with an empty result; the test
            // needs at least one row.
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
        // The loop ends at once, yet the assertions below still require the splash to have waited
        // for its timer.
        o.runLoop = [](QWidget*) { return 0; };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY(watch.hidden);
        QVERIFY(watch.timerFiredBeforeHide);
    }

    // Bytes that are not a database make the connection fail; the chooser is then asked exactly
    // once and no main window may follow.
    void failedConnectionEndsWithoutWindow() {
        ProgramFolder folder(0, QByteArray("not a database"));
        int chooserCalls = 0;
        bool splashHidden = false;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.chooseDataBase = [&] {
            ++chooserCalls;
            // Comma expression: hides the splash, then yields true; false when no splash exists at
            // that moment.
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

    // An error thrown while the main window is being created ends startUp with 1 after one report.
    void errorInStartupEndsWithOne() {
        ProgramFolder folder(0);
        QStringList messages;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            messages << r.caption + "|" + r.text;
            return QMessageBox::Ok;
        });
        bool splashAliveAtReport = true;
        // This handler is the one in effect; it also notes whether the splash still existed when
        // the error was reported.
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            splashAliveAtReport = app::Splash() != nullptr;
            messages << r.caption + "|" + r.text;
            return QMessageBox::Ok;
        });
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        // The text of the DbError must appear unchanged as the message text, under the caption
        // VDY.
        o.createMainWindow = []() -> QWidget* { throw db::DbError("сбой"); };
        QCOMPARE(app::startUp(o), 1);
        QCOMPARE(messages, QStringList{"VDY|сбой"});
        QVERIFY(!splashAliveAtReport);
    }

    void storedLocationNotTextIsReported() {
        // Reported by the general error handling; start-up goes on with the main window,
        // which opens without a connection.
        ProgramFolder folder(0);
        {
            // Stores a string list where a single location text is expected; the scope closes so
            // QSettings writes it before startUp reads it.
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
            s.setValue("DataBase/Name DataBase", QStringList{"a", "b"});
        }
        QStringList messages;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            // Each message becomes its caption, with " error" added for the Critical icon, so one
            // line shows both.
            messages << r.caption + (r.icon == QMessageBox::Critical ? " error" : "");
            return QMessageBox::Ok;
        });
        int chooserCalls = 0;
        bool mainShown = false;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        // Counts each call and answers true; the test expects no call, since start-up goes on
        // without the chooser.
        o.chooseDataBase = [&] { return ++chooserCalls, true; };
        o.runLoop = [&](QWidget* w) {
            mainShown = qobject_cast<selection::TfmMain*>(w) && w->isVisible();
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY(mainShown);
        QCOMPARE(messages, QStringList{"VDY error"});
        QCOMPARE(chooserCalls, 0);
    }

    void closingTheMainWindowEndsTheRun() {
        // Both chart windows open beside the main window; closing the main window closes
        // them and ends the message loop with exit code 0.
        if (!fixtures::demoWorldBuilt())
            QSKIP("the demo catalogue or library has not been built");
        auto folder = fixtures::demoFolder();
        QPointer<QWidget> graf, power;
        app::StartupOptions o;
        o.programDir = folder->dir.path();
        o.runLoop = [&](QWidget* w) {
            auto* main = qobject_cast<selection::TfmMain*>(w);
            if (!main)
                return 2;
            // Queued with delay 0 so the clicks run inside the loop that exec() starts; using main
            // as context drops the call if main is gone first.
            QTimer::singleShot(0, main, [&, main] {
                main->DY_AllClick();
                main->btnGrafClick();
                main->btnPowerClick();
                // QPointers become null when their windows are deleted, which is checked after
                // startUp returns.
                graf = charts::fmGraf();
                power = charts::fmGrafPower();
                main->close();
            });
            // A safety exit with 99 after 30 s, so a loop that never ends fails the comparison
            // instead of hanging.
            QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
            return QApplication::exec();
        };
        QCOMPARE(app::startUp(o), 0);
        QVERIFY(graf.isNull());
        QVERIFY(power.isNull());
        // Every remaining top-level widget must be hidden; a failure names the one still open.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName() + " is still open"));
    }

    void cancelOnAnUnsavedProjectKeepsTheProgram() {
        // Closing the main window asks the project window first; "Отмена" keeps every window
        // and the unsaved position, and the main window was still there when it was asked.
        if (!fixtures::demoWorldBuilt())
            QSKIP("the demo catalogue or library has not been built");
        auto folder = fixtures::demoFolder();
        QPointer<QWidget> main, projectWindow;
        int asked = 0;
        bool mainShownWhenAsked = false;
        // Cancel for the first close; switched to Discard below so the second close goes through.
        QMessageBox::StandardButton answer = QMessageBox::Cancel;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            // Only the save question is counted; any other message just gets the current answer.
            if (r.text.startsWith(QStringLiteral("Сохранить изменения"))) {
                ++asked;
                mainShownWhenAsked = main && main->isVisible();
            }
            return answer;
        });
        bool keptAfterCancel = false;
        qsizetype positions = -1;
        app::StartupOptions o;
        o.programDir = folder->dir.path();
        o.runLoop = [&](QWidget* w) {
            auto* m = qobject_cast<selection::TfmMain*>(w);
            if (!m)
                return 2;
            main = m;
            QTimer::singleShot(0, m, [&, m] {
                // Opens the project window and adds one position (flow 25000, pressure 1700), so
                // the project has unsaved changes to ask about.
                project::TfmProject* pw = project::showProjectWindow(*m);
                projectWindow = pw;
                project::Position p;
                p.tag = QStringLiteral("ДУ-1");
                p.flow = 25000;
                p.pressure = 1700;
                pw->addPosition(p);
                // First close, answered Cancel; both windows must still be visible right after it
                // returns.
                m->close();
                keptAfterCancel = m->isVisible() && pw->isVisible();
                positions = qsizetype(pw->project().positions.size());
                // The second close is answered Discard, which lets the run end with 0.
                answer = QMessageBox::Discard;
                m->close();
            });
            QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
            return QApplication::exec();
        };
        QCOMPARE(app::startUp(o), 0);
        ui::setMessageHandler({});
        // Two questions, one for each close.
        QCOMPARE(asked, 2);
        QVERIFY(mainShownWhenAsked);
        QVERIFY(keptAfterCancel);
        QCOMPARE(positions, qsizetype(1));
        // The project window may have been deleted or only hidden; either passes.
        QVERIFY(projectWindow.isNull() || !projectWindow->isVisible());
    }

    // Each row names a control by object name, the family it must resolve to and whether it is
    // drawn bold; "titles" is not an object name but stands for the grid's header.
    void windowsDrawTahomaAndBoldShows_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("bold");
        for (const char* name : {"Label1", "Label2", "lblFlowRate", "LblPressure", "btnCalculate",
                                 "DY_All", "lblAnalogZEV", "btnGraf", "btnPower"})
            QTest::newRow(name) << name << "Tahoma" << true;
        for (const char* name : {"cmbVent", "edtFlowRate", "EdtPressure", "chbReserv", "Label74",
                                 "rgSortItem1", "stbMainPanel0"})
            QTest::newRow(name) << name << "Tahoma" << false;
        QTest::newRow("grid cells") << "dbgAnalogZEV"
                                    << "MS Sans Serif" << false;
        QTest::newRow("grid titles") << "titles"
                                     << "MS Sans Serif" << true;
    }
    // Needs the Wine font files; without them the resolved family would differ.
    void windowsDrawTahomaAndBoldShows() {
        // What the font system resolves for each control, and whether bold text carries
        // visibly more ink than the same text regular.
        QFETCH(QString, control);
        QFETCH(QString, family);
        QFETCH(bool, bold);
        for (const char* f : {"tahoma.ttf", "ms_sans_serif.ttf"})
            if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/") + f))
                QSKIP("the Tahoma and MS Sans Serif files of fonts-wine are not installed");
        ProgramFolder folder(0);
        QString resolved;
        double boldInk = 0, regularInk = 0;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.runLoop = [&](QWidget* w) {
            auto* main = qobject_cast<selection::TfmMain*>(w);
            if (!main)
                return 2;
            // "titles" maps to the grid's horizontal header, since it cannot be found by name.
            QWidget* c = control == "titles"
                             ? static_cast<QWidget*>(main->grid()->horizontalHeader())
                             : w->findChild<QWidget*>(control);
            if (!c)
                return 3;
            // QFontInfo gives the family actually matched, not the one requested.
            resolved = QFontInfo(c->font()).family();
            // Rows that are not bold check only the family.
            if (!bold)
                return 0;
            if (control == "titles") {
                // The title of the second column, inside its borders.
                auto* header = main->grid()->horizontalHeader();
                // The second section's rectangle, inset by 3 px on each side so borders and
                // separators add no ink.
                const QRect cell(header->sectionViewportPosition(1) + 3, 3,
                                 header->sectionSize(1) - 6, header->height() - 6);
                boldInk = ink(header->grab(cell).toImage());
                const QFont keep = header->font();
                // The header is grabbed again in regular MS Sans Serif, and its font is then
                // restored.
                header->setFont(ui::msSansSerif(false));
                regularInk = ink(header->grab(cell).toImage());
                header->setFont(keep);
            } else {
                // The control's own text is drawn twice: in its font, and in a regular copy of
                // that font.
                const QString text = c->property("text").toString();
                boldInk = ink(textImage(text, c->font()));
                regularInk = ink(textImage(text, ui::withBold(c->font(), false)));
            }
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        QCOMPARE(resolved, family);
        // Bold must carry over 25% more ink; with regular at 100, bold must exceed 125.
        if (bold)
            QVERIFY2(
                boldInk > 1.25 * regularInk,
                qPrintable(QStringLiteral("bold %1, regular %2").arg(boldInk).arg(regularInk)));
    }

    // Skipped when Qt's Russian translation file is missing, since the labels would stay English.
    void standardDialogsSpeakRussian() {
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm"))
            QSKIP("Qt's Russian translations (qt6-translations-l10n) are not installed");
        ProgramFolder folder(0);
        QStringList texts;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.runLoop = [&](QWidget*) {
            // The message box's Cancel text is the first of the texts read.
            QMessageBox box(QMessageBox::Question, "VDY", "?",
                            QMessageBox::Ok | QMessageBox::Cancel);
            texts << box.button(QMessageBox::Cancel)->text();
            // The chooser's file dialog, read while it is open.
            db::TOpenDataBase chooser;
            // browse() blocks in a modal file dialog, so the reading is queued beforehand and runs
            // inside that dialog's loop, waiting up to 5 s for it to become the active modal
            // widget.
            QTimer::singleShot(0, &chooser, [&] {
                (void)QTest::qWaitFor(
                    [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                    5000);
                auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!files)
                    return;
                // Three labels plus the dialog's buttons, together with the Cancel text, must make
                // six texts.
                for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                    if (auto* l = files->findChild<QLabel*>(label))
                        texts << l->text();
                if (auto* buttons = files->findChild<QDialogButtonBox*>())
                    for (QAbstractButton* b : buttons->buttons())
                        texts << b->text();
                // Rejecting the dialog lets browse() return, so the loop hook can finish.
                files->reject();
            });
            chooser.browse();
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        QCOMPARE(texts.size(), 6);
        // The Cyrillic block, U+0400 to U+04FF; every text must contain at least one such letter.
        static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
        for (const QString& t : texts)
            QVERIFY2(t.contains(cyrillic), qPrintable(t));
    }

    // A script left in the folder before start-up must be gone afterwards.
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

    // Each row starts the second program at a different stage of the first one's start-up.
    void secondStartBringsFirstForward_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("splash shown") << "splash";
        QTest::newRow("tables opening") << "opening";
        QTest::newRow("main window created") << "main";
        QTest::newRow("message loop, minimised") << "loop";
    }
    void secondStartBringsFirstForward() {
        QFETCH(QString, stage);
        // The first folder is run in process; the second holds a copy of the program, which is
        // started as a separate process.
        ProgramFolder first(0);
        ProgramFolder second(0, {}, true);
        int exitCode = -1;
        bool finished = false;
        QByteArray output;
        // Blocks the in-process start-up for up to 20 s while the second program runs, so the
        // first stays at the stage that called it.
        auto runSecond = [&] {
            auto p = startProgram(second.dir.path());
            finished = p->waitForFinished(20000);
            exitCode = p->exitCode();
            output = p->readAllStandardOutput();
            // A second program that did not finish is killed and waited for, so it cannot outlive
            // the test.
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
            // A window never exposed ends the run with 2, which fails the comparison.
            if (!QTest::qWaitForWindowExposed(w))
                return 2;
            if (stage == "loop") {
                // For the loop stage the window is minimised first, so being brought forward must
                // also restore it.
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
        // The second program must have written nothing to its standard output.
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
        // A leftover script that the running program is expected to remove.
        fixtures::writeFile(folder.path(platform::restartScriptName()), "#!/bin/sh\n");
        // A working directory other than the program folder, so the program must locate its folder
        // by itself.
        auto first = startProgram(folder.dir.path(), elsewhere.path());
        QVERIFY(first->waitForStarted());
        // Still running after 4 s, which a failed connection would not allow.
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
        // The first program is killed and waited for, so it does not outlive the test.
        first->waitForFinished();
    }

    void brokenCatalogueWaitsForRealChooser_data() {
        QTest::addColumn<QByteArray>("bytes");
        // An empty file and 5000 bytes of 'x', neither of them an Access file.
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
        // Still running after 3 s, which the test takes as waiting in the chooser.
        QVERIFY(!p->waitForFinished(3000));
        QVERIFY(!QFile::exists(folder.path(platform::restartScriptName())));
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "ZEV", "Vent_DY");
        // No database location may have been stored.
        QVERIFY(!s.contains("DataBase/Name DataBase"));
        p->kill();
        p->waitForFinished();
    }
};

// Generates main(), which creates the application object and runs every private slot in turn, with
// init and cleanup around each.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
