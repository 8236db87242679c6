/*
 * Installs an application-wide event filter that hands every event to an AppMessageHandler. The
 * filter is owner's child, so it is deleted with owner.
 */
#include "platform/ui/apphook.h"

#include <QCoreApplication>
#include <QObject>

namespace ui {

namespace {

class MessageHook : public QObject {
public:
    MessageHook(AppMessageHandler& handler, QObject& owner) : QObject(&owner), m_handler(handler) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        return m_handler.AppMessage(watched, event);
    }

private:
    AppMessageHandler& m_handler;
};

} // namespace

void installAppMessageHook(AppMessageHandler& handler, QObject& owner) {
    QCoreApplication::instance()->installEventFilter(new MessageHook(handler, owner));
}

} // namespace ui
