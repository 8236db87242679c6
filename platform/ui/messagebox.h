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

// While the splash is on the screen it stays above every other window; a box or dialog
// shown then has to stay above it, or the user cannot see what waits for an answer.
// Start-up switches this on for as long as the splash exists.
void setModalsOnTop(bool on);
bool modalsOnTop();

// Prepares a box or dialog before it is shown: above the splash while that is on (see
// setModalsOnTop), and raised and given the focus once it is on the screen.
void prepareModal(QWidget* dialog);

// The width a window needs for its caption to be read in full in the title bar (the
// caption, the window's icon and its buttons).
int captionRoom(const QString& caption);

} // namespace ui
