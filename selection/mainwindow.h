#pragma once
// The main window fmMain: duty-point inputs, series, criterion, deviation, the two commands
// that fill the result table, the result grid, the chart buttons and the status bar.
//
// The handlers only route: the work lives in selection/resultview.h and in the seams below,
// which the calculation and the chart windows fill.
#include "platform/ui/apphook.h"

#include <QWidget>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace db {
class TDM;
}

namespace selection {

class TResultGrid;

enum class ChartKind { Aerodynamic, Power };

// A request for a chart window. `number` is the current result row's № as text; the window
// has already tested it when `testNumber` is set (the buttons and the double click: never
// empty then), while the grid's Enter does not test it (it may be empty). `drawSystemCurve`
// tells whether the system curve is drawn after the window has been opened or refreshed.
struct ChartRequest {
    ChartKind kind = ChartKind::Aerodynamic;
    QString number;
    bool testNumber = true;
    bool drawSystemCurve = true;
};

class TfmMain;
class Explainer;

// What the window hands to the work that is not its own. Empty functions do nothing.
struct MainWindowSeams {
    std::function<void(TfmMain&)> calculate;                      // "Рассчитать"
    std::function<void(TfmMain&, const ChartRequest&)> openChart; // chart buttons, grid
    std::function<void(TfmMain&)> openAnalogs;                    // "Подбор аналогов"
    std::function<void(TfmMain&)> exportOffer;                    // Button1
    // Where "Почему не подобран?" finds the library (empty: as "Рассчитать" does).
    std::function<void(TfmMain&, Explainer&)> configureExplainer;
};

// The window's design size (client area) and its size clamp.
inline constexpr int kDesignClientWidth = 602;
inline constexpr int kDesignClientHeight = 381;
inline constexpr int kOuterWidth = 555;
inline constexpr int kMinOuterHeight = 390;

// The size clamp: width always 555, height at least 390. The window applies it to the size
// it draws; a window manager's frame comes on top, whatever it is.
QSize clampOuterSize(const QSize& outer);

class TfmMain : public QWidget, public ui::AppMessageHandler {
    Q_OBJECT
public:
    // Uses the program-wide data module db::DM (it must exist). Throws db::DbError when
    // there is no data module, or when it is connected and the result table cannot be
    // emptied.
    explicit TfmMain(QWidget* parent = nullptr);
    // For tests and tools: a data module of its own.
    explicit TfmMain(db::TDM* dm, QWidget* parent = nullptr);
    ~TfmMain() override;

    MainWindowSeams& seams() { return m_seams; }
    db::TDM& dm() const { return *m_dm; }

    // The application-wide hook: the mouse wheel becomes arrow-key presses, one per notch,
    // sent to the widget that has the focus (where the wheel's message goes). Every other
    // event passes unchanged. Returns true when the event has been replaced.
    bool AppMessage(QObject* receiver, QEvent* event) override;

    // What the calculation and the chart windows read and write, at the moment of use.
    QString flowRateText() const;
    QString pressureText() const;
    QString reservText() const;
    void setReservText(const QString& text);
    bool reservChecked() const;
    int seriesIndex() const;
    int criterionIndex() const;
    QString statusText() const;
    void setStatusText(const QString& text);
    // What the explanation window applies: a suggested duty point or series.
    void setFlowRateText(const QString& text);
    void setPressureText(const QString& text);
    void setSeriesIndex(int series);
    // Re-reads the result view in the criterion's order (of rgSort when -2).
    void reReadView(int criterion = -2);
    // The current result row's № as text; empty when the view is closed or has no rows.
    QString currentNumber() const;
    TResultGrid* grid() const { return dbgAnalogZEV; }

    // Event handlers (the controls call them; tests may too).
    void FormCreate();
    void FormResize();
    void cmbVentChange();
    void DY_AllClick();
    void rgSortClick();
    void btnCalculateClick();
    void chbReservClick();
    void edtReservChange();
    void edtFlowRateKeyPress();
    void EdtPressureKeyPress();
    void edtReservKeyPress();
    void btnGrafClick();
    void btnPowerClick();
    void dbgAnalogZEVDblClick();
    void dbgAnalogZEVKeyPress();
    void dbgAnalogZEVDelete();
    void SpeedButton1Click();
    // The same as SpeedButton1Click, bound to no control.
    void btnAnalogClick();
    void Button1Click();

signals:
    // The window has been closed: the run ends.
    void closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void buildInputPanel();
    void buildPicturePanel();
    void buildResultPanel();
    void buildDormantCommands();
    void connectHandlers();
    void showSeries(int series);
    void requestChart(ChartKind kind, bool testNumber, bool drawCurve);

    db::TDM* m_dm;
    MainWindowSeams m_seams;
    bool m_centred = false;
    int m_wheelRest = 0; // wheel movement short of a notch

    QFrame* Panel1;
    QFrame* Panel2;
    QFrame* Panel3;
    QLabel* Label1;
    QLabel* Label2;
    QComboBox* cmbVent;
    QLabel* lblFlowRate;
    QLineEdit* edtFlowRate;
    QLabel* LblPressure;
    QLineEdit* EdtPressure;
    QGroupBox* rgSort;
    QButtonGroup* rgSortItems;
    QCheckBox* chbReserv;
    QLineEdit* edtReserv;
    QLabel* Label74;
    QPushButton* btnCalculate;
    QPushButton* DY_All;
    QLabel* lblAnalogZEV;
    QPushButton* btnGraf;
    QPushButton* btnPower;
    TResultGrid* dbgAnalogZEV;
    QStatusBar* stbMain;
    QLabel* stbMainPanel;
    QLabel* imgVentGELA;
    QLabel* imgVentGENO;
    QLabel* imgVentTN;
    QToolButton* SpeedButton1;
    QPushButton* Button1;
};

} // namespace selection
