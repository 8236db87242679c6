#include "platform/ui/busynote.h"

#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>

namespace ui {

void showBusyNote(QWidget* parent, const QString& text, bool shown) {
    static QPointer<QProgressDialog> note;
    if (!shown) {
        delete note.data();
        return;
    }
    if (!note) {
        note = new QProgressDialog(parent);
        note->setObjectName(QStringLiteral("dlgBusyNote"));
        note->setWindowTitle(applicationTitle());
        note->setCancelButton(nullptr);
        note->setRange(0, 0); // no measure of progress: a moving bar
        note->setMinimumDuration(0);
        note->setWindowModality(Qt::NonModal);
    }
    note->setLabelText(text);
    note->show();
    note->raise();
    // Painted now: the step that follows keeps the event loop from running.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace ui
