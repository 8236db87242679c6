#pragma once
// The application's message hook: a main window that implements this interface sees every
// event the application dispatches, before its receiver does. Returning true swallows it.
class QObject;
class QEvent;

namespace ui {

class AppMessageHandler {
public:
    virtual ~AppMessageHandler() = default;
    virtual bool AppMessage(QObject* receiver, QEvent* event) = 0;
};

// Makes `handler` see every event of the application from now on, until `owner` is destroyed
// (the filter is owner's child). The one way the hook is installed, by start-up and by tests.
void installAppMessageHook(AppMessageHandler& handler, QObject& owner);

} // namespace ui
