#include "app/splash.h"

#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QBitmap>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace app {

namespace {
constexpr int kWidth = 400;
constexpr int kHeight = 229;
constexpr QRgb kKey = qRgb(0, 0, 0); // see-through colour
} // namespace

QImage TSplash::splashPicture() {
    QImage img(700, 400, QImage::Format_RGB32);
    img.fill(kKey);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The card: a rounded steel-blue plate; everything outside it stays black (see-through).
    const QRectF card(14, 14, 672, 372);
    QLinearGradient plate(card.topLeft(), card.bottomRight());
    plate.setColorAt(0, QColor(38, 70, 112));
    plate.setColorAt(1, QColor(12, 30, 58));
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 28, 28);
    p.fillPath(cardPath, plate);
    p.setPen(QPen(QColor(150, 178, 210), 3));
    p.drawPath(cardPath);

    // A fan wheel in its housing.
    const QPointF c(170, 150);
    QRadialGradient housing(c, 118);
    housing.setColorAt(0, QColor(210, 218, 228));
    housing.setColorAt(1, QColor(120, 132, 150));
    p.setPen(QPen(QColor(60, 70, 86), 4));
    p.setBrush(housing);
    p.drawEllipse(c, 112, 112);
    p.setBrush(QColor(70, 80, 96));
    p.drawEllipse(c, 96, 96);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 40.0);
        QPainterPath blade;
        blade.moveTo(14, -6);
        blade.cubicTo(40, -34, 78, -30, 90, -8);
        blade.cubicTo(70, -10, 40, 4, 14, 8);
        blade.closeSubpath();
        QLinearGradient bg(0, -30, 90, 0);
        bg.setColorAt(0, QColor(230, 236, 242));
        bg.setColorAt(1, QColor(150, 162, 178));
        p.fillPath(blade, bg);
        p.restore();
    }
    p.setBrush(QColor(200, 40, 30));
    p.drawEllipse(c, 20, 20);
    p.setBrush(QColor(240, 240, 240));
    p.drawEllipse(c, 7, 7);

    // Smoke leaving upwards, in warm colours.
    for (int i = 0; i < 3; ++i) {
        QPainterPath s;
        const double x = 300 + i * 26;
        s.moveTo(x, 260);
        s.cubicTo(x - 30, 200, x + 40, 150, x + 4, 60);
        p.setPen(QPen(QColor(235, 120 + i * 40, 40), 7 - i * 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(s);
    }

    // Title.
    p.setFont(ui::tahoma(92, true));
    p.setPen(QColor(245, 248, 252));
    p.drawText(QRectF(380, 40, 290, 110), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VDY"));
    p.setFont(ui::tahoma(24));
    p.setPen(QColor(200, 215, 235));
    p.drawText(QRectF(384, 150, 290, 80), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Подбор вентиляторов дымоудаления"));

    // A light band under the progress line (window 96,168 160x13 is 168,294 280x23 here).
    QPainterPath band;
    band.addRoundedRect(QRectF(150, 286, 420, 38), 10, 10);
    p.fillPath(band, QColor(236, 240, 246));
    p.end();
    return img;
}

TSplash::TSplash(int holdMs, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_holdMs(holdMs) {
    setObjectName(QStringLiteral("Splash"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFixedSize(kWidth, kHeight);

    // The picture scaled into the client area keeping its proportions, centred, then its
    // black pixels made see-through.
    const QImage pic = splashPicture();
    QImage scaled = pic.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < scaled.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(scaled.scanLine(y));
        for (int x = 0; x < scaled.width(); ++x)
            if ((line[x] & 0x00FFFFFF) == (kKey & 0x00FFFFFF))
                line[x] = 0;
    }
    m_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    {
        QPainter p(&m_image);
        p.drawImage((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    }
    // The see-through pixels are cut out of the window itself: without a compositor a
    // translucent window shows black where it is transparent.
    setMask(QBitmap::fromImage(m_image.createAlphaMask()));

    OpenTable = new QLabel(this);
    OpenTable->setObjectName(QStringLiteral("OpenTable"));
    OpenTable->setGeometry(96, 168, 160, 13);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    OpenTable->setFont(f);
    QPalette pal = OpenTable->palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    OpenTable->setPalette(pal);
    OpenTable->setAttribute(Qt::WA_TranslucentBackground);
    OpenTable->setAutoFillBackground(false);
    OpenTable->setText(QStringLiteral("Подключение к базе данных..."));

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(1000);
    Timer->setTimerType(Qt::PreciseTimer); // never earlier than its interval
    connect(Timer, &QTimer::timeout, this, &TSplash::TimerTimer);

    m_hold.setSingleShot(true);
    m_hold.setTimerType(Qt::PreciseTimer);

    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    FormCreate();
    Timer->start();
}

void TSplash::FormCreate() {
    // The application title is the splash's own title (its task-bar text). It is not made
    // the application's display name, which the window system would append to every caption.
    setWindowTitle(ui::applicationTitle());
}

void TSplash::TimerTimer() {
    Timer->stop();
}

bool TSplash::FormCloseQuery() const {
    return !Timer->isActive() && !m_hold.isActive();
}

void TSplash::setProgress(const QString& text) {
    const QRect before = OpenTable->geometry();
    OpenTable->setText(text);
    // The label grows to the right with a longer text, as an auto-sized label does.
    OpenTable->resize(std::max(160, OpenTable->sizeHint().width()), 13);
    // Only the line is painted again, at once: the rest of the splash has not changed.
    repaint(before.united(OpenTable->geometry()));
    m_hold.start(m_holdMs);
    emit progressShown(text);
}

QString TSplash::progress() const {
    return OpenTable->text();
}

void TSplash::showNow() {
    show();
    // The window must be on the screen before the blocking work starts; handle only what
    // it takes to get there, for a bounded time.
    QElapsedTimer t;
    t.start();
    while (windowHandle() && !windowHandle()->isExposed() && t.elapsed() < 500)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    repaint();
}

void TSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_image);
}

} // namespace app
