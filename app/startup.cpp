#include "app/startup.h"

#include "base/error.h"

#include "app/fonts.h"
#include "app/mainwindow.h"
#include "app/splash.h"
#include "db/chooser.h"
#include "db/dm.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "platform/singleinstance.h"
#include "platform/ui/apphook.h"
#include "platform/ui/messagebox.h"

#include <memory>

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

int startUp(const StartupOptions& options) {
    const QString dir = options.programDir.isEmpty() ? platform::programDir() : options.programDir;

    // 1. One instance per user; a second start brings the first forward and ends.
    platform::SingleInstance instance(QStringLiteral("VDY"));
    if (!instance.acquire()) {
        instance.notifyRunning();
        return 0;
    }

    // 2. The framework: the fonts the layouts were made for.
    registerWineFonts();

    // 3. What a restart left behind.
    platform::removeLeftoverRestartScript(dir);

    std::unique_ptr<db::TDM> dm;
    std::unique_ptr<QWidget> mainWindow;
    QObject::connect(&instance, &platform::SingleInstance::activateRequested, &instance,
                     [&mainWindow] { bringToFront(mainWindow.get()); });
    try {
        std::unique_ptr<TSplash> splash;
        try {
            // 4. The splash, on the screen at once.
            dm = std::make_unique<db::TDM>();
            dm->setProgramDir(dir);
            splash = std::make_unique<TSplash>(dm->openPauseMs());
            g_splash = splash.get();
            if (options.splashCreated)
                options.splashCreated(splash.get());
            splash->showNow();

            // 5. The data module: location, connection, the eleven opens.
            db::DM = dm.get();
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
            dm->setHooks(std::move(hooks));
            bool goOn = true;
            try {
                goOn = dm->DataModuleCreate();
            } catch (const db::DbError& e) {
                // Reported like any unhandled error; start-up goes on with the main window.
                ui::showError(e.message());
            }
            if (!goOn)
                return 0;

            // 6. The main window (hidden until the message loop).
            mainWindow.reset(options.createMainWindow ? options.createMainWindow()
                                                      : createMainWindow());
            if (options.mainWindowCreated)
                options.mainWindowCreated(mainWindow.get());

            // 7. Wait until the splash may close.
            while (!splash->FormCloseQuery())
                QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } catch (...) {
            // 8 (on an error): the splash goes before the error is reported.
            if (splash)
                splash->hide();
            splash.reset();
            throw;
        }
        // 8. Hide and destroy the splash.
        splash->hide();
        splash.reset();
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e));
        return 1;
    }

    // 9. The main window's message hook.
    if (auto* handler = dynamic_cast<ui::AppMessageHandler*>(mainWindow.get()))
        ui::installAppMessageHook(*handler, *mainWindow);

    // 10. The message loop, until the main window closes.
    mainWindow->show();
    const int code = options.runLoop ? options.runLoop(mainWindow.get()) : QApplication::exec();
    mainWindow.reset();
    db::DM = nullptr;
    return code;
}

int runProgram(int argc, char** argv) {
    TApplication application(argc, argv);
    try {
        return startUp();
    } catch (const std::exception& e) {
        ui::showError(vdy::messageOf(e));
        return 1;
    } catch (...) {
        return 1;
    }
}

} // namespace app
