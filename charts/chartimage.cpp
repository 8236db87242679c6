/*
 * Widgets of the chart windows. TChartImage holds its ChartLayer by reference, so after the
 * model's GrafPaint moves a layer, sync() copies its rect and visibility and schedules a repaint.
 * TChartWindow is the fixed dialog both chart kinds derive from. Its TCurveOverlay covers the
 * whole client area, and a derived window must call finishControls() after creating its controls
 * to raise the overlay above them. The modal-result marker set here is what the request functions
 * test before reusing a window.
 */
#include "charts/chartimage.h"
#include "base/error.h"
#include "db/connection.h"
#include "platform/ui/messagebox.h"

#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace charts {

TChartImage::TChartImage(const ChartLayer& layer, QWidget* parent)
    : QWidget(parent), m_layer(layer) {
    setObjectName(QString::fromLatin1(layer.name));
    // Clicks go to the window beneath instead of the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Takes the layer's start rect and visibility before the first paint.
    sync();
}

void TChartImage::sync() {
    setGeometry(m_layer.rect);
    setVisible(m_layer.visible);
    update();
}

// The widget sits at the layer's rect; shifting by the negative top-left puts that rect on this
// widget's own origin.
void TChartImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The layer paints in its parent's coordinates.
    p.translate(-m_layer.rect.topLeft());
    m_layer.paint(p);
}

TCurveOverlay::TCurveOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SystemCurve"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TCurveOverlay::setCurve(const std::optional<CurveParams>& curve) {
    m_curve = curve;
    update();
}

void TCurveOverlay::paintEvent(QPaintEvent*) {
    // With no curve nothing is painted, so the controls below show through.
    if (!m_curve)
        return;
    QPainter p(this);
    drawSystemCurve(p, *m_curve);
}

TChartWindow::TChartWindow(const char* objectName, const QString& caption, QSize client)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(caption);
    // Qt deletes the window once it has closed, which clears the QPointer references the request
    // functions hold.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(client);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(kFormColor));
    setPalette(pal);
    setAutoFillBackground(true);
    // Made before any control, so it starts beneath them until finishControls() raises it.
    m_overlay = new TCurveOverlay(this);
    m_overlay->setGeometry(0, 0, client.width(), client.height());
}

void TChartWindow::finishControls() {
    m_overlay->raise();
}

void TChartWindow::GrOfFunc() {
    m_overlay->setCurve(curveParams());
}

QImage TChartWindow::grabArea() {
    return grab(rect()).toImage().convertToFormat(QImage::Format_RGB32);
}

void TChartWindow::FormCreate(const ChartInputs& in) {
    // Set before GrafPaint, so the window counts as open even when painting fails.
    m_modalResult = kOpenMarker;
    try {
        GrafPaint(in);
    } catch (const std::exception& e) {
        showFailure(e);
    }
}

void TChartWindow::FormClose() {
    m_modalResult = kClosedMarker;
}

void TChartWindow::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept(); // destroyed after the close (WA_DeleteOnClose)
}

void TChartWindow::showFailure(const std::exception& e) {
    ui::showError(vdy::messageOf(e));
}

} // namespace charts
