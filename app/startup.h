#pragma once
// The program's start-up: single instance, leftover restart script, splash, data module,
// main window, the wait for the splash, the message hook and the message loop.
#include <QApplication>
#include <QPointer>
#include <functional>

namespace app {

class TSplash;

// The application object: an exception that leaves an event handler is shown in the
// standard error box and the program goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

struct StartupOptions {
    // The program's folder (default: the running program's folder).
    QString programDir;
    // Creates the main window fmMain after DM exists (default: createMainWindow()).
    std::function<QWidget*()> createMainWindow;
    // The database chooser: true when the run is to end. Default: db::ChooseDataBase(),
    // which hides the splash first.
    std::function<bool()> chooseDataBase;
    // For tests: called once the splash exists, once the main window exists, and
    // instead of the message loop when set (its result becomes the exit code).
    std::function<void(TSplash*)> splashCreated;
    std::function<void(QWidget*)> mainWindowCreated;
    std::function<int(QWidget*)> runLoop;
    // For tests: receives each pause the opening asks for, instead of sleeping it.
    std::function<void(int ms)> pause;
};

// The splash while it exists (the chooser hides it).
TSplash* Splash();

// Runs the start-up and the message loop; returns the exit code (0, or 1 after an
// unhandled error, which has been reported). The application object must exist.
int startUp(const StartupOptions& options = {});

// main(): creates the application object and calls startUp().
int runProgram(int argc, char** argv);

} // namespace app
