#pragma once
// What the chart windows read of the main window, at the moment of use and never copied: the
// duty-point texts, the series index and the current result row's № as text.
#include <QString>

namespace charts {

class ChartInputs {
public:
    virtual ~ChartInputs() = default;
    virtual QString flowRateText() const = 0;  // edtFlowRate
    virtual QString pressureText() const = 0;  // EdtPressure
    virtual int seriesIndex() const = 0;       // cmbVent: 0 ГЕЛА, 1 ГЕНО, 2 ТН-30-45
    virtual QString currentNumber() const = 0; // № of aqVariant's current row; empty: no row
};

// Inputs of fixed values, for batch use and tests.
struct FixedChartInputs : ChartInputs {
    QString flow = QStringLiteral("25000");
    QString pressure = QStringLiteral("1700");
    int series = 0;
    QString number;

    QString flowRateText() const override { return flow; }
    QString pressureText() const override { return pressure; }
    int seriesIndex() const override { return series; }
    QString currentNumber() const override { return number; }
};

// The inputs of any window that offers the four readers under these names (the main window
// does), without this library depending on that window.
template <class Window> class InputsOf : public ChartInputs {
public:
    explicit InputsOf(const Window& w) : m_w(w) {}
    QString flowRateText() const override { return m_w.flowRateText(); }
    QString pressureText() const override { return m_w.pressureText(); }
    int seriesIndex() const override { return m_w.seriesIndex(); }
    QString currentNumber() const override { return m_w.currentNumber(); }

private:
    const Window& m_w;
};

} // namespace charts
