#pragma once
// The splash window: a frameless, centred 400 x 229 window whose black pixels are
// see-through, showing the splash picture and the progress line OpenTable.
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace app {

class TSplash : public QWidget {
    Q_OBJECT
public:
    // holdMs: how long the last progress text stays at least before the splash may close.
    explicit TSplash(int holdMs = 200, QWidget* parent = nullptr);
    int holdMs() const { return m_holdMs; }

    QLabel* OpenTable = nullptr;
    QTimer* Timer = nullptr;

    // The picture drawn on the window (700 x 400, black where the window is see-through).
    static QImage splashPicture();

    // New progress text, painted at once without waiting for the event loop.
    void setProgress(const QString& text);
    QString progress() const;

    // Shows the window and waits (briefly, bounded) until it is on the screen.
    void showNow();

    // The close rule: the window may close once its timer has fired and the last progress
    // text has been on the screen for holdMs.
    bool FormCloseQuery() const;

signals:
    void progressShown(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void FormCreate();
    void TimerTimer();

    QImage m_image; // the picture scaled into the client area, black made transparent
    QTimer m_hold;
    int m_holdMs;
};

} // namespace app
