#pragma once
// The widgets of the chart windows: an image control that shows one layer of a chart, the
// overlay that keeps the system curve above everything, and the window frame both windows share.
#include "charts/chartview.h"

#include <QWidget>
#include <optional>

namespace charts {

// The open marker: the window's modal-result field while it is open; 1 once it is closed.
inline constexpr int kOpenMarker = 14121984; // 0xD77C00
inline constexpr int kClosedMarker = 1;

// Shows one layer of a chart model (its object name is the layer's name). The layer lives in
// the model; sync() takes its position, size, visibility and picture.
class TChartImage : public QWidget {
    Q_OBJECT
public:
    TChartImage(const ChartLayer& layer, QWidget* parent);
    void sync();
    const ChartLayer& layer() const { return m_layer; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ChartLayer& m_layer;
};

// Above every control: the system curve of the last request, painted after every repaint of
// the window, until the next request changes the chart. Mouse events pass through it.
class TCurveOverlay : public QWidget {
    Q_OBJECT
public:
    explicit TCurveOverlay(QWidget* parent);
    void setCurve(const std::optional<CurveParams>& curve);
    const std::optional<CurveParams>& curve() const { return m_curve; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<CurveParams> m_curve;
};

// What both chart windows share: the fixed dialog frame with the close button only, the open
// marker, the curve overlay, and closing (marker 1, then the window is destroyed).
class TChartWindow : public QWidget {
    Q_OBJECT
public:
    int modalResult() const { return m_modalResult; }
    // GrOfFunc: the system curve with this chart kind's current parameters, kept on top.
    void GrOfFunc();
    // The curve the window shows, if any.
    std::optional<CurveParams> shownCurve() const { return m_overlay->curve(); }
    // The client area as the window paints it (pictures, marker, lines, curve).
    QImage grabArea();

    void FormClose();

    // Sets the open marker, then GrafPaint; a failure is shown in the error box and the
    // window goes on with what was placed before it.
    void FormCreate(const ChartInputs& in);
    virtual void GrafPaint(const ChartInputs& in) = 0;

    // Shows a request's failure in the application's standard error box.
    static void showFailure(const std::exception& e);

protected:
    TChartWindow(const char* objectName, const QString& caption, QSize client);
    void finishControls(); // the overlay goes above every control made so far
    void clearCurve() { m_overlay->setCurve(std::nullopt); }
    virtual const CurveParams& curveParams() const = 0;
    void closeEvent(QCloseEvent* e) override;

    int m_modalResult = kOpenMarker;

private:
    TCurveOverlay* m_overlay = nullptr;
};

} // namespace charts
