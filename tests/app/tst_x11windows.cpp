// The windows as a user sees them on an X server with a window manager: the boxes and
// dialogs of start-up above the splash and with the focus, the splash's see-through
// corners, the main window's size through minimising and restoring, exact captions, frames
// with the close box only, no scaling on a dense screen, and the run ending with the main
// window.
//
// Run through with-window-manager.sh (CTest does); started otherwise the tests skip. With
// VDY_SCREENSHOT_DIR set they save what the screen showed there.
#include "app/splash.h"
#include "app/startup.h"
#include "charts/chartrequests.h"
#include "charts/fmgraf.h"
#include "charts/fmgrafpower.h"
#include "db/chooser.h"
#include "db/dm.h"
#include "platform/ui/messagebox.h"
#include "programfolder.h"
#include "selection/mainwindow.h"
#include "selection/resultgrid.h"

#include <QAction>
#include <QFileDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

namespace {

QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString hexId(quint64 id) {
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

QList<quint64> windowIds(const QString& xpropLine) {
    QList<quint64> ids;
    const qsizetype hash = xpropLine.indexOf('#');
    if (hash < 0)
        return ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(xpropLine.mid(hash)); it.hasNext();)
        ids << it.next().captured().toULongLong(nullptr, 16);
    return ids;
}

// The managed windows, bottom to top, as the window manager stacks them.
QList<quint64> stacking() {
    return windowIds(runTool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
}

quint64 activeWindow() {
    const QList<quint64> ids = windowIds(runTool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}));
    return ids.isEmpty() ? 0 : ids.first();
}

// The caption the window system shows for a window.
QString shownCaption(quint64 id) {
    const QString out = runTool("xprop", {"-id", hexId(id), "-notype", "_NET_WM_NAME"}).trimmed();
    const qsizetype first = out.indexOf('"'), last = out.lastIndexOf('"');
    return first >= 0 && last > first ? out.mid(first + 1, last - first - 1) : QString();
}

// What the window manager offers on a window's frame (_NET_WM_ALLOWED_ACTIONS), by short
// name: "CLOSE", "MINIMIZE", "MAXIMIZE_HORZ", ...
QStringList allowedActions(quint64 id) {
    const QString out = runTool("xprop", {"-id", hexId(id), "_NET_WM_ALLOWED_ACTIONS"});
    static const QRegularExpression name(QStringLiteral("_NET_WM_ACTION_([A-Z_]+)"));
    QStringList actions;
    for (auto it = name.globalMatch(out); it.hasNext();)
        actions << it.next().captured(1);
    return actions;
}

// The Motif hints a window asks the window manager with: the functions and the decorations
// it wants (_MOTIF_WM_HINTS: flags, functions, decorations, ...).
struct MotifHints {
    quint32 flags = 0, functions = 0, decorations = 0;
};
MotifHints motifHints(quint64 id) {
    const QString out = runTool("xprop", {"-id", hexId(id), "_MOTIF_WM_HINTS"});
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    QList<quint32> v;
    for (auto it = hex.globalMatch(out.section('=', 1)); it.hasNext();)
        v << it.next().captured().toUInt(nullptr, 16);
    return v.size() >= 3 ? MotifHints{v[0], v[1], v[2]} : MotifHints{};
}

// Gives the window manager time to map, place, stack and focus what was just shown.
void settle() {
    QTest::qWait(600);
}

QImage screenShot() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void saveShot(const QImage& image, const QString& name) {
    const QString dir = qEnvironmentVariable("VDY_SCREENSHOT_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(QDir(dir).filePath(name));
}

QRect outerRect(QWidget* w) {
    return w->frameGeometry().adjusted(-8, -8, 8, 8);
}

// Answers the boxes and dialogs of a start-up as a user would, each once it has settled on
// the screen, noting where it stood and whether it had the focus.
class ModalDriver : public QObject {
public:
    struct Seen {
        QString kind;
        QString text;
        quint64 id = 0;
        QList<quint64> stacking;
        quint64 active = 0;
    };
    QList<Seen> seen;

    ModalDriver() {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(100);
    }

private:
    void poll() {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || m != m_current) {
            m_current = m;
            m_since.restart();
            return;
        }
        if (m_since.elapsed() < 600 || !m->isVisible())
            return;
        m_current = nullptr; // whatever shows next is new
        Seen s;
        s.id = m->winId();
        s.stacking = stacking();
        s.active = activeWindow();
        if (auto* box = qobject_cast<QMessageBox*>(m)) {
            s.kind = "box";
            s.text = box->text();
            if (seen.isEmpty())
                saveShot(screenShot(), "startup-message-box.png");
            seen << s;
            box->button(QMessageBox::Ok)->click();
        } else if (auto* files = qobject_cast<QFileDialog*>(m)) {
            s.kind = "file dialog";
            seen << s;
            files->reject();
        } else if (auto* chooser = qobject_cast<db::TOpenDataBase*>(m)) {
            if (chooser == m_browsedChooser.data()) {
                chooser->BitBtn2->click(); // back from its file dialog: "Отмена"
                return;
            }
            s.kind = "chooser";
            seen << s;
            if (!m_browsed) {
                m_browsed = true;
                m_browsedChooser = chooser;
                QTimer::singleShot(0, chooser->DataBaseNameBrowse, &QAction::trigger);
            } else {
                chooser->BitBtn2->click();
            }
        } else {
            s.kind = QString::fromLatin1(m->metaObject()->className());
            seen << s;
            m->close();
        }
    }

    QTimer m_timer;
    QPointer<QWidget> m_current;
    QElapsedTimer m_since;
    bool m_browsed = false;
    QPointer<QWidget> m_browsedChooser;
};

} // namespace

class TestWindowsUnderX : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server with a window manager: run through with-window-manager.sh");
        if (!runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
            QSKIP("no window manager runs on this X server");
    }

    void init() {
        fixtures::clearUserSettings();
        ui::setMessageHandler({});
    }

    void startupBoxesAreOnTopWithTheFocus() {
        // A catalogue without VentDY_GENO: a box, the chooser (and its file dialog), then
        // the box about ADODS_GENO and the chooser again, all while the splash exists.
        fixtures::Options o;
        o.password = platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or("");
        o.dropTable = "VentDY_GENO";
        fixtures::ProgramFolder folder(0, fixtures::catalogue(o));
        ModalDriver driver;
        app::StartupOptions so;
        so.programDir = folder.dir.path();
        QCOMPARE(app::startUp(so), 0); // "Отмена" ends the run
        QStringList kinds;
        for (const auto& s : driver.seen)
            kinds << s.kind;
        QCOMPARE(kinds, (QStringList{"box", "chooser", "file dialog", "box", "chooser"}));
        QVERIFY(driver.seen[0].text.contains("VentDY_GENO"));
        QVERIFY(driver.seen[3].text.contains("ADODS_GENO"));
        for (const auto& s : driver.seen) {
            QVERIFY2(!s.stacking.isEmpty() && s.stacking.last() == s.id,
                     qPrintable(s.kind + " is not above every other window"));
            QVERIFY2(s.active == s.id, qPrintable(s.kind + " does not have the focus"));
        }
    }

    void splashCornersShowWhatIsBeneath() {
        QWidget beneath;
        beneath.setWindowTitle("beneath");
        QPalette pal = beneath.palette();
        pal.setColor(QPalette::Window, Qt::white);
        beneath.setPalette(pal);
        beneath.setAutoFillBackground(true);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        beneath.setGeometry(QRect(0, 0, 640, 420).translated(screen.center() - QPoint(320, 210)));
        beneath.show();
        QVERIFY(QTest::qWaitForWindowExposed(&beneath));
        app::TSplash splash(0);
        splash.showNow();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        settle();
        const QImage shot = screenShot();
        saveShot(shot.copy(outerRect(&beneath)), "splash-over-window.png");
        const QPoint at = splash.geometry().topLeft();
        for (const QPoint corner : {QPoint(1, 1), QPoint(398, 1), QPoint(1, 227), QPoint(398, 227)})
            QCOMPARE(QColor(shot.pixel(at + corner)), QColor(Qt::white));
        QVERIFY(QColor(shot.pixel(at + QPoint(200, 60))) != QColor(Qt::white));
    }

    void mainWindowKeepsItsSize() {
        fixtures::ProgramFolder folder(0);
        fixtures::ProgramFolder second(0, {}, true);
        QList<QPair<QString, QSize>> sizes;
        QList<int> gridHeights;
        app::StartupOptions o;
        o.programDir = folder.dir.path();
        o.runLoop = [&](QWidget* w) {
            auto* main = qobject_cast<selection::TfmMain*>(w);
            if (!main || !QTest::qWaitForWindowExposed(w))
                return 2;
            auto note = [&](const char* when) {
                settle();
                sizes << qMakePair(QString::fromLatin1(when), w->size());
                gridHeights << main->grid()->height();
            };
            note("shown");
            saveShot(screenShot().copy(outerRect(w)), "main-window.png");
            w->showMinimized();
            (void)QTest::qWaitFor([w] { return w->isMinimized(); }, 5000);
            runTool("wmctrl", {"-i", "-a", hexId(w->winId())});
            (void)QTest::qWaitFor([w] { return !w->isMinimized() && w->isVisible(); }, 5000);
            note("restored by the window manager");
            w->showMinimized();
            (void)QTest::qWaitFor([w] { return w->isMinimized(); }, 5000);
            auto p = fixtures::startProgram(second.dir.path());
            p->waitForFinished(20000);
            (void)QTest::qWaitFor([w] { return !w->isMinimized() && w->isVisible(); }, 5000);
            note("restored by a second start");
            return 0;
        };
        QCOMPARE(app::startUp(o), 0);
        QCOMPARE(sizes.size(), 3);
        for (int i = 0; i < sizes.size(); ++i) {
            QVERIFY2(sizes[i].second == QSize(555, 390),
                     qPrintable(QStringLiteral("%1: %2 x %3")
                                    .arg(sizes[i].first)
                                    .arg(sizes[i].second.width())
                                    .arg(sizes[i].second.height())));
            QCOMPARE(gridHeights[i], gridHeights[0]);
        }
    }

    void captionsAndTheEndOfTheRun() {
        // The demo world: the chart windows open beside the main window; closing the main
        // window through the window manager closes them and ends the run with 0.
        if (!fixtures::demoWorldBuilt())
            QSKIP("the demo catalogue or library has not been built");
        auto folder = fixtures::demoFolder();
        QString splashCaption;
        QMap<QString, QString> captions;
        QMap<QString, QStringList> actions;
        QMap<QString, MotifHints> asked;
        int deleteBoxWidth = -1;
        QPointer<QWidget> graf, power;
        app::StartupOptions o;
        o.programDir = folder->dir.path();
        o.splashCreated = [&](app::TSplash* s) {
            s->showNow();
            splashCaption = shownCaption(s->winId());
        };
        o.runLoop = [&](QWidget* w) {
            auto* main = qobject_cast<selection::TfmMain*>(w);
            if (!main || !QTest::qWaitForWindowExposed(w))
                return 2;
            QTimer::singleShot(0, w, [&, main] {
                main->DY_AllClick();
                settle();
                saveShot(screenShot().copy(outerRect(main).adjusted(0, -40, 0, 0)),
                         "main-window-frame.png");
                main->btnGrafClick();
                main->btnPowerClick();
                graf = charts::fmGraf();
                power = charts::fmGrafPower();
                settle();
                captions["main"] = shownCaption(main->winId());
                actions["main"] = allowedActions(main->winId());
                asked["main"] = motifHints(main->winId());
                if (graf) {
                    captions["aero"] = shownCaption(graf->winId());
                    actions["aero"] = allowedActions(graf->winId());
                    asked["aero"] = motifHints(graf->winId());
                    saveShot(screenShot().copy(outerRect(graf)), "aero-window-frame.png");
                }
                if (power) {
                    captions["power"] = shownCaption(power->winId());
                    actions["power"] = allowedActions(power->winId());
                    asked["power"] = motifHints(power->winId());
                }
                // The confirmation of Ctrl+Delete, read while it is open, then cancelled.
                QTimer::singleShot(0, main, [&] {
                    (void)QTest::qWaitFor([] { return QApplication::activeModalWidget(); }, 5000);
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        settle();
                        captions["delete"] = shownCaption(box->winId());
                        saveShot(screenShot().copy(outerRect(box)), "delete-box.png");
                        deleteBoxWidth = box->width();
                        box->button(QMessageBox::Cancel)->click();
                    }
                });
                main->dbgAnalogZEVDelete();
                // Closed as the title bar's close button closes it.
                runTool("wmctrl", {"-i", "-c", hexId(main->winId())});
            });
            QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
            return QApplication::exec();
        };
        QCOMPARE(app::startUp(o), 0);
        QCOMPARE(splashCaption, QStringLiteral("VDY"));
        QCOMPARE(captions.value("main"),
                 QStringLiteral("Подбор вентилятора дымоудаления ZEV™ 10.02"));
        QCOMPARE(captions.value("aero"), QStringLiteral("Аэродинамические характеристики"));
        QCOMPARE(captions.value("power"), QStringLiteral("Мощностные характеристики"));
        QCOMPARE(captions.value("delete"), QStringLiteral("Confirm"));
        // Dialog frames. Each window asks for a title with the close box only: Motif
        // functions and decorations with close and without minimise and maximise. The window
        // manager then offers closing and moving, and neither maximising nor a change of
        // size. (Openbox keeps minimising whatever a window asks: it lets no Motif hint take
        // that button away.)
        constexpr quint32 kFunctions = 1 << 0, kDecorations = 1 << 1;
        constexpr quint32 kFuncMinimize = 1 << 3, kFuncMaximize = 1 << 4, kFuncClose = 1 << 5;
        constexpr quint32 kDecorTitle = 1 << 3, kDecorMinimize = 1 << 5, kDecorMaximize = 1 << 6;
        for (const char* window : {"main", "aero", "power"}) {
            const MotifHints h = asked.value(QLatin1String(window));
            const QStringList a = actions.value(QLatin1String(window));
            const QByteArray what = QByteArray(window) + ": " + a.join(' ').toUtf8() +
                                    QByteArray(" / Motif ") + QByteArray::number(h.flags, 16) +
                                    ' ' + QByteArray::number(h.functions, 16) + ' ' +
                                    QByteArray::number(h.decorations, 16);
            QVERIFY2((h.flags & kFunctions) && (h.flags & kDecorations), what.constData());
            QVERIFY2((h.functions & kFuncClose) && !(h.functions & (kFuncMinimize | kFuncMaximize)),
                     what.constData());
            QVERIFY2((h.decorations & kDecorTitle) &&
                         !(h.decorations & (kDecorMinimize | kDecorMaximize)),
                     what.constData());
            QVERIFY2(a.contains("CLOSE") && a.contains("MOVE"), what.constData());
            for (const char* refused : {"MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"})
                QVERIFY2(!a.contains(QLatin1String(refused)), what.constData());
        }
        QVERIFY2(deleteBoxWidth >= ui::captionRoom("Confirm"),
                 qPrintable(QString::number(deleteBoxWidth)));
        // The chart windows went with the main window.
        QVERIFY(!graf);
        QVERIFY(!power);
    }

    void denseScreenDoesNotScaleTheWindows() {
        // A screen of 192 dpi: the real program's main window keeps its pixel size. Closing
        // it through the window manager ends the program with exit code 0.
        fixtures::ProgramFolder folder(0, {}, true);
        runTool("xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                          "Xft.dpi:\t192\n"});
        auto p = fixtures::startProgram(folder.dir.path());
        QVERIFY(p->waitForStarted());
        const QString caption = QStringLiteral("Подбор вентилятора дымоудаления ZEV™ 10.02");
        quint64 id = 0;
        (void)QTest::qWaitFor(
            [&] {
                for (quint64 w : stacking())
                    if (shownCaption(w) == caption)
                        id = w;
                return id != 0;
            },
            20000);
        runTool("xprop", {"-root", "-remove", "RESOURCE_MANAGER"});
        QVERIFY2(id != 0, "the main window did not appear");
        settle();
        const QString info = runTool("xwininfo", {"-id", hexId(id)});
        static const QRegularExpression width(QStringLiteral("Width: (\\d+)")),
            height(QStringLiteral("Height: (\\d+)"));
        QCOMPARE(width.match(info).captured(1), QStringLiteral("555"));
        QCOMPARE(height.match(info).captured(1), QStringLiteral("390"));
        runTool("wmctrl", {"-i", "-c", hexId(id)});
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
};

QTEST_MAIN(TestWindowsUnderX)
#include "tst_x11windows.moc"
