#include "app/startup.h"

#include "base/error.h"

#include "app/fonts.h"
#include "app/language.h"
#include "app/mainwindow.h"
#include "app/splash.h"
#include "db/chooser.h"
#include "db/dm.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/singleinstance.h"
#include "platform/ui/apphook.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"

#include <QFontDatabase>
#include <QTimer>
#include <memory>
#include <optional>

namespace app {

namespace {

QPointer<TSplash> g_splash;

void bringToFront(QWidget* window) {
    if (!window || !window->isVisible()) {
        // Not shown yet: it comes up in front when it is shown.
        if (TSplash* s = Splash())
            s->raise();
        return;
    }
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

// The run ends when the main window has been closed: the other windows (charts, the project),
// which belong to the application and not to the main window, are asked first, before the main
// window goes. One that refuses (an unsaved project answered "Отмена") keeps the whole program
// running, the main window too, so nothing is lost on Cancel.
class EndWithMainWindow : public QObject {
public:
    explicit EndWithMainWindow(QWidget* mainWindow) : QObject(mainWindow), m_main(mainWindow) {
        mainWindow->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_main || event->type() != QEvent::Close)
            return false;
        if (!closeOthers(m_main)) {
            event->ignore();
            return true;
        }
        // Whether the close went through is known only once the window has handled it.
        QTimer::singleShot(0, this, [this] {
            if (!m_main->isVisible())
                QCoreApplication::exit(0);
        });
        return false;
    }

private:
    static bool closeOthers(QWidget* mainWindow) {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows)
            if (w != mainWindow && w->isVisible() && !w->close())
                return false;
        return true;
    }

    QWidget* m_main;
};

// Keeps boxes and dialogs above the splash for as long as it exists.
struct ModalsOnTop {
    ModalsOnTop() { ui::setModalsOnTop(true); }
    ~ModalsOnTop() { ui::setModalsOnTop(false); }
};

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e));
    } catch (...) {
        ui::showError(QStringLiteral("Неизвестная ошибка"));
    }
    return false;
}

TSplash* Splash() {
    return g_splash.data();
}

namespace {

// The splash and what keeps message boxes above it; gone, hidden first, whichever way the
// opening ends, so that an error is reported with no splash in front of it.
struct SplashScope {
    std::unique_ptr<TSplash> splash;
    std::optional<ModalsOnTop> onTop;
    SplashScope() = default;
    SplashScope(const SplashScope&) = delete;
    SplashScope& operator=(const SplashScope&) = delete;
    ~SplashScope() {
        if (splash)
            splash->hide();
        splash.reset();
        onTop.reset();
    }
};

// The data module's location, connection and opens, reported on the splash. False when the
// run is to end (the chooser's answer). A database failure is reported like any unhandled
// error and the start-up goes on with the main window.
bool openDataModule(db::TDM& dm, const StartupOptions& options) {
    db::DM = &dm;
    db::DmHooks hooks;
    hooks.progress = [](const QString& text) {
        if (TSplash* s = Splash())
            s->setProgress(text);
    };
    hooks.showError = [](const QString& text) { ui::showError(text); };
    hooks.chooseDataBase = options.chooseDataBase ? options.chooseDataBase : [] {
        db::ChooserContext context;
        context.hideSplash = [] {
            if (TSplash* s = Splash())
                s->hide();
        };
        return db::ChooseDataBase(context);
    };
    if (options.pause)
        hooks.pause = options.pause;
    dm.setHooks(std::move(hooks));
    try {
        return dm.DataModuleCreate();
    } catch (const db::DbError& e) {
        ui::showError(e.message());
        return true;
    }
}

} // namespace

int startUp(const StartupOptions& options) {
    const QString dir = options.programDir.isEmpty() ? platform::programDir() : options.programDir;

    // One instance per user; a second start brings the first forward and ends.
    platform::SingleInstance instance(QStringLiteral("VDY"));
    if (!instance.acquire()) {
        instance.notifyRunning();
        return 0;
    }

    // The framework: the fonts the layouts were made for, and the standard dialogs in
    // the program's language.
    registerWineFonts();
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        QApplication::setFont(ui::tahoma());
    installQtTranslations();

    // What a restart left behind.
    platform::removeLeftoverRestartScript(dir);

    std::unique_ptr<db::TDM> dm;
    std::unique_ptr<QWidget> mainWindow;
    QObject::connect(&instance, &platform::SingleInstance::activateRequested, &instance,
                     [&mainWindow] { bringToFront(mainWindow.get()); });
    try {
        SplashScope scope;
        // The splash, on the screen at once.
        dm = std::make_unique<db::TDM>();
        dm->setProgramDir(dir);
        scope.splash = std::make_unique<TSplash>(dm->openPauseMs());
        g_splash = scope.splash.get();
        scope.onTop.emplace();
        if (options.splashCreated)
            options.splashCreated(scope.splash.get());
        scope.splash->showNow();

        if (!openDataModule(*dm, options))
            return 0;

        // The main window (hidden until the message loop).
        mainWindow.reset(options.createMainWindow ? options.createMainWindow()
                                                  : createMainWindow());
        if (options.mainWindowCreated)
            options.mainWindowCreated(mainWindow.get());

        while (!scope.splash->FormCloseQuery())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e));
        return 1;
    }

    // The main window's message hook.
    if (auto* handler = dynamic_cast<ui::AppMessageHandler*>(mainWindow.get()))
        ui::installAppMessageHook(*handler, *mainWindow);

    // The message loop, until the main window closes.
    new EndWithMainWindow(mainWindow.get());
    mainWindow->show();
    const int code = options.runLoop ? options.runLoop(mainWindow.get()) : QApplication::exec();
    // The windows closed with the main window go before the data module they read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mainWindow.reset();
    db::DM = nullptr;
    return code;
}

int runProgram(int argc, char** argv) {
    // The windows are laid out in pixels: no scaling by the screen's density.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);
    try {
        return startUp();
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e));
        return 1;
    } catch (...) {
        // Not one of ours nor a standard one (a foreign library's own type): nothing to read
        // from it, but the user still learns that the program ended on an error.
        ui::showError(QStringLiteral("Неизвестная ошибка"));
        return 1;
    }
}

} // namespace app
