#include "platform/ui/messagebox.h"

namespace ui {

namespace {
MessageHandler& handlerSlot() {
    static MessageHandler handler;
    return handler;
}
} // namespace

QMessageBox::StandardButton showMessage(const MessageRequest& request) {
    if (const MessageHandler& handler = handlerSlot())
        return handler(request);
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, request.parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString applicationTitle() {
    return QStringLiteral("VDY");
}

void showError(const QString& text, QWidget* parent) {
    showMessage({parent, applicationTitle(), text, QMessageBox::Critical, QMessageBox::Ok});
}

MessageHandler setMessageHandler(MessageHandler handler) {
    MessageHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

} // namespace ui
