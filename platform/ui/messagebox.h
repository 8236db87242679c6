#pragma once
// Every message box of the program goes through showMessage(), so that tests can answer
// it without a modal loop: they install a handler that records the request and returns
// the button it would press.
#include <QMessageBox>
#include <QString>
#include <functional>

namespace ui {

struct MessageRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

using MessageHandler = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

// Shows the box modally (or hands it to the installed handler) and returns the button
// pressed; closing the box without a button gives the escape button's answer.
QMessageBox::StandardButton showMessage(const MessageRequest& request);

// The application title: the task-bar text and the caption of the error boxes.
QString applicationTitle();

// An error box: error icon, an OK button, the application title as caption.
void showError(const QString& text, QWidget* parent = nullptr);

// Installs a handler in place of the real boxes; an empty handler restores them.
// Returns the handler that was installed before.
MessageHandler setMessageHandler(MessageHandler handler);

} // namespace ui
