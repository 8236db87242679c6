/*
 * Centres a window on the primary screen's available area by its frame size. It does so at once,
 * then again at the first Show through a one-shot event filter that removes and deletes itself.
 */
#include "platform/ui/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

namespace {

void centreNow(QWidget* window) {
    // Without a primary screen the window is left where it is.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QSize outer = window->frameGeometry().size();
        // Available 1920x1040 at 0,0 has centre (959,519); an 800x600 frame moves to (559,219).
        window->move(s->availableGeometry().center() -
                     QPoint(outer.width() / 2, outer.height() / 2));
    }
}

// Centres its window again at the first showing, then goes away.
class CentreAtFirstShow : public QObject {
public:
    explicit CentreAtFirstShow(QWidget* window) : QObject(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            // Removed before deleteLater so no later Show reaches the filter.
            window->removeEventFilter(this);
            centreNow(window);
            deleteLater();
        }
        // The Show still goes on to the window.
        return false;
    }
};

} // namespace

void centreOnScreen(QWidget* window) {
    centreNow(window);
    new CentreAtFirstShow(window);
}

} // namespace ui
