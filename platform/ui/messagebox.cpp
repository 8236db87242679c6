#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>

namespace ui {

namespace {

MessageHandler& handlerSlot() {
    static MessageHandler handler;
    return handler;
}

bool& onTopSlot() {
    static bool on = false;
    return on;
}

// Once the dialog is on the screen it is put in front and takes the focus: a window
// manager may map a new window behind the active one or leave the focus where it was.
// Found again by its name: without a meta-object of its own, findChild<FrontOnShow*> would
// take any child object for one.
const QString kFrontOnShowName = QStringLiteral("vdyFrontOnShow");

class FrontOnShow : public QObject {
public:
    explicit FrontOnShow(QWidget* dialog) : QObject(dialog) {
        setObjectName(kFrontOnShowName);
        dialog->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            QPointer<QWidget> w(static_cast<QWidget*>(watched));
            QTimer::singleShot(0, this, [w] {
                if (w && w->isVisible()) {
                    w->raise();
                    w->activateWindow();
                }
            });
        }
        return false;
    }
};

// Room in a title bar besides the caption's text: the window's icon, its buttons and the
// margins between them.
constexpr int kTitleBarExtras = 110;

} // namespace

QMessageBox::StandardButton showMessage(const MessageRequest& request) {
    if (const MessageHandler& handler = handlerSlot())
        return handler(request);
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, request.parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // A short text with a longer caption would make a box too narrow to show its caption.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int room = captionRoom(request.caption);
        grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    prepareModal(&box);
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

void setModalsOnTop(bool on) {
    onTopSlot() = on;
}

bool modalsOnTop() {
    return onTopSlot();
}

void prepareModal(QWidget* dialog) {
    if (!dialog)
        return;
    if (modalsOnTop() && !(dialog->windowFlags() & Qt::WindowStaysOnTopHint))
        dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    if (!dialog->findChild<QObject*>(kFrontOnShowName, Qt::FindDirectChildrenOnly))
        new FrontOnShow(dialog);
}

int captionRoom(const QString& caption) {
    // Title bars draw their caption in a bold face of about the size of the window font.
    QFont title = QApplication::font();
    title.setBold(true);
    title.setPointSizeF(std::max<qreal>(title.pointSizeF(), 10));
    return QFontMetrics(title).horizontalAdvance(caption) + kTitleBarExtras;
}

} // namespace ui
