#include "selection/mainwindow.h"

#include "db/dm.h"
#include "db/series.h"
#include "platform/settings.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"
#include "selection/calculation.h"
#include "selection/explainwindow.h"
#include "selection/resultactions.h"
#include "selection/resultgrid.h"
#include "selection/resultview.h"
#include "selection/seriespictures.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QWheelEvent>

namespace selection {

namespace {

using ui::tahoma;

QFrame* panel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setFrameStyle(QFrame::Panel | QFrame::Raised);
    p->setLineWidth(1);
    p->setGeometry(geometry);
    return p;
}

template <class W> W* place(W* w, const char* name, const QRect& geometry) {
    w->setObjectName(QString::fromUtf8(name));
    w->setGeometry(geometry);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, QPoint at,
              const QFont& font) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(font);
    l->adjustSize();
    l->move(at);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                    bool bold) {
    auto* b = place(new QPushButton(text, parent), name, geometry);
    b->setFont(tahoma(11, bold));
    b->setAutoDefault(true); // Enter on a focused button presses it
    return b;
}

// The wheel movement of one notch.
constexpr int kNotch = 120;

} // namespace

QSize clampOuterSize(const QSize& outer) {
    return {kOuterWidth, std::max(outer.height(), kMinOuterHeight)};
}

TfmMain::TfmMain(QWidget* parent) : TfmMain(db::DM, parent) {}

TfmMain::TfmMain(db::TDM* dm, QWidget* parent) : QWidget(parent), m_dm(dm) {
    if (!m_dm)
        throw db::DbError(QStringLiteral("Нет модуля данных"));
    build();
    installResultActions(*this);
    installExplainAction(*this);
    FormCreate();
    FormResize();
}

TfmMain::~TfmMain() {
    // The application's event filter that calls AppMessage (parented here by start-up)
    // goes first: the teardown of the QWidget part still sends events, and by
    // then this object is no longer a TfmMain.
    const QList<QObject*> children = findChildren<QObject*>(Qt::FindDirectChildrenOnly);
    for (QObject* child : children)
        if (!child->isWidgetType())
            delete child;
}

void TfmMain::build() {
    setObjectName(QStringLiteral("fmMain"));
    // A dialog frame: caption and close box only, not resizable.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(tahoma());
    resize(kDesignClientWidth, kDesignClientHeight);

    buildInputPanel();
    buildPicturePanel();
    buildResultPanel();

    // Tab goes down the inputs, then to the commands and the grid.
    QWidget* const order[] = {cmbVent,   edtFlowRate, EdtPressure,  rgSortItems->button(0),
                              chbReserv, edtReserv,   btnCalculate, DY_All,
                              btnGraf,   btnPower,    dbgAnalogZEV};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    connectHandlers();
}

void TfmMain::buildInputPanel() {
    const QFont bold = tahoma(11, true);
    const QFont larger = tahoma(13, true);
    // Inputs and the two commands, left top.
    Panel1 = panel(this, "Panel1", {0, 0, 425, 182});
    Label1 = label(Panel1, "Label1", QStringLiteral("Основные параметры:"), {8, 6}, larger);
    Label2 = label(Panel1, "Label2", QStringLiteral("Модель вентилятора"), {8, 36}, bold);
    cmbVent = place(new QComboBox(Panel1), "cmbVent", {160, 32, 110, 21});
    cmbVent->setEditable(false);
    for (const db::SeriesInfo& s : db::seriesList())
        cmbVent->addItem(s.name);
    cmbVent->setCurrentIndex(0);
    lblFlowRate =
        label(Panel1, "lblFlowRate", QStringLiteral("Расход воздуха, м3/ч"), {8, 63}, bold);
    edtFlowRate =
        place(new QLineEdit(QStringLiteral("25000"), Panel1), "edtFlowRate", {160, 59, 60, 21});
    edtFlowRate->setMaxLength(5);
    LblPressure =
        label(Panel1, "LblPressure", QStringLiteral("Давление, Па (при 20°С) "), {8, 90}, bold);
    EdtPressure =
        place(new QLineEdit(QStringLiteral("1700"), Panel1), "EdtPressure", {160, 86, 60, 21});
    EdtPressure->setMaxLength(4);
    EdtPressure->setToolTip(QStringLiteral("при 20°С"));
    chbReserv =
        place(new QCheckBox(QStringLiteral("Отклонение"), Panel1), "chbReserv", {8, 116, 100, 19});
    chbReserv->setChecked(false);
    edtReserv = place(new QLineEdit(QStringLiteral("10"), Panel1), "edtReserv", {160, 114, 20, 21});
    edtReserv->setEnabled(false);
    edtReserv->setTextMargins(0, 0, 0, 0);
    Label74 = label(Panel1, "Label74", QStringLiteral("%"), {184, 118}, tahoma());
    btnCalculate =
        button(Panel1, "btnCalculate", QStringLiteral("Рассчитать"), {8, 148, 110, 25}, true);
    DY_All = button(Panel1, "DY_All", QStringLiteral("Все"), {126, 148, 94, 25}, true);

    rgSort = place(new QGroupBox(QStringLiteral("Критерии подбора:"), Panel1), "rgSort",
                   {284, 30, 132, 84});
    rgSortItems = new QButtonGroup(rgSort);
    rgSortItems->setObjectName(QStringLiteral("rgSortItems"));
    const QStringList criteria = {QStringLiteral("размер"), QStringLiteral("эффективность"),
                                  QStringLiteral("звуковой шум")};
    for (int i = 0; i < criteria.size(); ++i) {
        auto* r = new QRadioButton(criteria[i], rgSort);
        r->setObjectName(QStringLiteral("rgSortItem%1").arg(i));
        r->setGeometry(10, 18 + i * 21, 116, 19);
        rgSortItems->addButton(r, i);
    }
    rgSortItems->button(0)->setChecked(true);
}

void TfmMain::buildPicturePanel() {
    // The picture of the series, right top (its right part lies beyond the window's width).
    Panel3 = panel(this, "Panel3", {425, 0, 177, 182});
    auto picture = [this](const char* name, int series) {
        auto* img = place(new QLabel(Panel3), name, {4, 31, 120, 120});
        img->setAlignment(Qt::AlignCenter);
        img->setPixmap(seriesPixmap(series, img->size()));
        return img;
    };
    imgVentGELA = picture("imgVentGELA", 0);
    imgVentGENO = picture("imgVentGENO", 1);
    imgVentTN = picture("imgVentTN", 2);
}

void TfmMain::buildResultPanel() {
    const QFont larger = tahoma(13, true);
    // The results, bottom.
    Panel2 = panel(this, "Panel2", {0, 182, 602, 180});
    lblAnalogZEV =
        label(Panel2, "lblAnalogZEV", QStringLiteral("Подобранная модель:"), {8, 9}, larger);
    btnGraf = button(Panel2, "btnGraf", QStringLiteral("Показать график"), {232, 5, 150, 25}, true);
    btnPower =
        button(Panel2, "btnPower", QStringLiteral("Показать мощность"), {390, 5, 155, 25}, true);
    // Before the grid, so the focus chain keeps the order it always had.
    buildDormantCommands();
    dbgAnalogZEV = new TResultGrid(m_dm->dsVariant, Panel2);
    dbgAnalogZEV->setObjectName(QStringLiteral("dbgAnalogZEV"));
    dbgAnalogZEV->setGeometry(6, 35, 541, 140);

    stbMain = place(new QStatusBar(this), "stbMain", {0, 362, 602, 19});
    stbMain->setSizeGripEnabled(false);
    stbMainPanel = new QLabel(stbMain);
    stbMainPanel->setObjectName(QStringLiteral("stbMainPanel0"));
    stbMain->addWidget(stbMainPanel, 1);
}

void TfmMain::buildDormantCommands() {
    const QFont bold = tahoma(11, true);
    // Beside the two commands, clear of the chart buttons, for when vdy.ini reveals it.
    SpeedButton1 = place(new QToolButton(Panel1), "SpeedButton1", {284, 148, 132, 25});
    SpeedButton1->setText(QStringLiteral("Подбор аналогов"));
    SpeedButton1->setFont(bold);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setEnabled(false);
    SpeedButton1->hide();
    // Dormant unless vdy.ini reveals it: [Functions] ShowAnalogs=1.
    if (platform::systemSetting(QStringLiteral("Functions"), QStringLiteral("ShowAnalogs"),
                                m_dm->programDir()) == QStringLiteral("1")) {
        SpeedButton1->setEnabled(true);
        SpeedButton1->show();
    }
    // Outside the visible width, as it always was.
    Button1 = button(Panel2, "Button1", QStringLiteral("Button1"), {560, 5, 40, 25}, false);
    Button1->setEnabled(false);
    Button1->hide();
    // Dormant unless vdy.ini reveals it ([Functions] ShowOfferExport=1); then it sits inside
    // the window, right of the deviation controls, with a caption a user can read.
    if (platform::systemSetting(QStringLiteral("Functions"), QStringLiteral("ShowOfferExport"),
                                m_dm->programDir()) == QStringLiteral("1")) {
        Button1->setParent(Panel1);
        Button1->setGeometry(228, 118, 188, 25);
        Button1->setText(QStringLiteral("Коммерческое предложение"));
        Button1->setEnabled(true);
        Button1->show();
    }
}

void TfmMain::connectHandlers() {
    connect(cmbVent, &QComboBox::currentIndexChanged, this, [this] { cmbVentChange(); });
    connect(edtFlowRate, &QLineEdit::returnPressed, this, [this] { edtFlowRateKeyPress(); });
    connect(EdtPressure, &QLineEdit::returnPressed, this, [this] { EdtPressureKeyPress(); });
    connect(edtReserv, &QLineEdit::returnPressed, this, [this] { edtReservKeyPress(); });
    connect(edtReserv, &QLineEdit::textChanged, this, [this] { edtReservChange(); });
    connect(chbReserv, &QCheckBox::toggled, this, [this] { chbReservClick(); });
    connect(rgSortItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            rgSortClick();
    });
    connect(btnCalculate, &QPushButton::clicked, this, [this] { btnCalculateClick(); });
    connect(DY_All, &QPushButton::clicked, this, [this] { DY_AllClick(); });
    connect(btnGraf, &QPushButton::clicked, this, [this] { btnGrafClick(); });
    connect(btnPower, &QPushButton::clicked, this, [this] { btnPowerClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(dbgAnalogZEV, &TResultGrid::doubleClickedAnywhere, this,
            [this] { dbgAnalogZEVDblClick(); });
    connect(dbgAnalogZEV, &TResultGrid::enterPressed, this, [this] { dbgAnalogZEVKeyPress(); });
    connect(dbgAnalogZEV, &TResultGrid::deleteRequested, this, [this] { dbgAnalogZEVDelete(); });
}

// ---------------------------------------------------------------- what others read

QString TfmMain::flowRateText() const {
    return edtFlowRate->text();
}
QString TfmMain::pressureText() const {
    return EdtPressure->text();
}
QString TfmMain::reservText() const {
    return edtReserv->text();
}
void TfmMain::setReservText(const QString& text) {
    edtReserv->setText(text);
}
bool TfmMain::reservChecked() const {
    return chbReserv->isChecked();
}
int TfmMain::seriesIndex() const {
    return cmbVent->currentIndex();
}
int TfmMain::criterionIndex() const {
    return rgSortItems->checkedId();
}
QString TfmMain::statusText() const {
    return stbMainPanel->text();
}
void TfmMain::setStatusText(const QString& text) {
    stbMainPanel->setText(text);
}
void TfmMain::setFlowRateText(const QString& text) {
    edtFlowRate->setText(text);
}
void TfmMain::setPressureText(const QString& text) {
    EdtPressure->setText(text);
}
void TfmMain::setSeriesIndex(int series) {
    cmbVent->setCurrentIndex(series); // as if chosen: the series switch follows
}

void TfmMain::reReadView(int criterion) {
    reReadResultView(*m_dm, criterion == -2 ? criterionIndex() : criterion);
}

QString TfmMain::currentNumber() const {
    const db::Query* v = m_dm->aqVariant;
    if (!v->isOpen() || v->isEmpty() || !v->hasField(QStringLiteral("№")))
        return {};
    return v->asString(QStringLiteral("№"));
}

// ---------------------------------------------------------------- handlers

void TfmMain::FormCreate() {
    showSeries(0);
    setWindowTitle(mainCaption(programVersionText()));
    // The view stays closed until the first listing, calculation, reordering or series
    // change: the grid shows only its titles.
    m_dm->aqVariant->close();
    // Without a connection (start-up went on after a failure the data module reported)
    // there is no result table to empty; the window still opens.
    if (m_dm->ADOConnection->isConnected())
        clearResults(*m_dm);
}

void TfmMain::FormResize() {
    // The clamp holds for the window as the program draws it. The frame around it is the
    // window manager's: it differs between window managers and is not even known while the
    // window is minimised, and counting it made the window change size on every restore.
    const QSize client = clampOuterSize({kDesignClientWidth, kDesignClientHeight});
    if (client != size() || minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
}

void TfmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
    // The status bar keeps to the bottom edge; the result panel and its grid take the height
    // between the top panels and the status bar.
    const int barHeight = 19;
    stbMain->setGeometry(0, height() - barHeight, width(), barHeight);
    const int resultsHeight = std::max(60, stbMain->y() - Panel2->y());
    Panel2->resize(Panel2->width(), resultsHeight);
    dbgAnalogZEV->resize(dbgAnalogZEV->width(), resultsHeight - dbgAnalogZEV->y() - 5);
}

void TfmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormResize();
    if (!m_centred && !parentWidget()) {
        m_centred = true;
        if (const QScreen* s = screen()) {
            QRect outer = frameGeometry();
            outer.moveCenter(s->availableGeometry().center());
            move(outer.topLeft());
        }
    }
}

void TfmMain::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void TfmMain::showSeries(int series) {
    if (series < 0 || series >= seriesCount())
        return;
    imgVentGELA->setVisible(series == 0);
    imgVentGENO->setVisible(series == 1);
    imgVentTN->setVisible(series == 2);
}

void TfmMain::cmbVentChange() {
    clearResults(*m_dm);
    reReadView();
    showSeries(seriesIndex());
}

void TfmMain::DY_AllClick() {
    listAllFans(*m_dm, seriesIndex());
    dbgAnalogZEV->setFocus();
}

void TfmMain::rgSortClick() {
    reReadView();
}

void TfmMain::btnCalculateClick() {
    if (m_seams.calculate)
        m_seams.calculate(*this);
}

void TfmMain::chbReservClick() {
    if (chbReserv->isChecked()) {
        edtReserv->setEnabled(true);
        edtReserv->setFocus();
    } else {
        edtReserv->setEnabled(false);
    }
}

void TfmMain::edtReservChange() {
    bool ok = false;
    const int value = edtReserv->text().toInt(&ok);
    if (!ok)
        return; // left as typed; the calculation takes 10
    if (value < 0)
        edtReserv->setText(QStringLiteral("0"));
    else if (value > 30)
        edtReserv->setText(QStringLiteral("30"));
}

void TfmMain::edtFlowRateKeyPress() {
    EdtPressure->setFocus();
}

void TfmMain::EdtPressureKeyPress() {
    btnCalculate->setFocus();
}

void TfmMain::edtReservKeyPress() {
    btnCalculate->setFocus();
}

void TfmMain::requestChart(ChartKind kind, bool testNumber, bool drawCurve) {
    const QString number = currentNumber();
    if (testNumber && number.isEmpty())
        return;
    // Refused as "Рассчитать" refuses it, before a chart places a point it cannot use.
    if (const std::optional<QString> e = dutyPointError(flowRateText(), pressureText())) {
        ui::showError(*e, this);
        return;
    }
    if (m_seams.openChart)
        m_seams.openChart(*this, ChartRequest{kind, number, testNumber, drawCurve});
}

void TfmMain::btnGrafClick() {
    requestChart(ChartKind::Aerodynamic, true, true);
}

void TfmMain::btnPowerClick() {
    requestChart(ChartKind::Power, true, true);
}

void TfmMain::dbgAnalogZEVDblClick() {
    requestChart(ChartKind::Aerodynamic, true, true);
}

void TfmMain::dbgAnalogZEVKeyPress() {
    // Enter opens or refreshes the chart without testing the row and without the curve.
    requestChart(ChartKind::Aerodynamic, false, false);
}

void TfmMain::dbgAnalogZEVDelete() {
    db::Query* v = m_dm->aqVariant;
    if (!v->isOpen() || v->isEmpty())
        return;
    const auto answer =
        ui::showMessage({this, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                         QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel});
    if (answer != QMessageBox::Ok)
        return;
    // Id identifies the row: the same fan may be listed more than once.
    v->deleteCurrent(QStringLiteral("VentDY_Calc"), QStringLiteral("Id"));
}

void TfmMain::SpeedButton1Click() {
    if (m_seams.openAnalogs)
        m_seams.openAnalogs(*this);
}

void TfmMain::btnAnalogClick() {
    SpeedButton1Click();
}

void TfmMain::Button1Click() {
    if (m_seams.exportOffer)
        m_seams.exportOffer(*this);
}

// ---------------------------------------------------------------- the message hook

bool TfmMain::AppMessage(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::Wheel)
        return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const int delta = wheel->angleDelta().y();
    if (delta == 0)
        return false; // not the vertical wheel
    if ((delta > 0) != (m_wheelRest > 0))
        m_wheelRest = 0; // a turn the other way starts afresh
    m_wheelRest += delta;
    int presses = m_wheelRest / kNotch;
    m_wheelRest %= kNotch;
    QWidget* target = QApplication::focusWidget();
    if (!target && receiver && receiver->isWidgetType())
        target = static_cast<QWidget*>(receiver);
    if (!target)
        return true;
    const Qt::Key key = presses > 0 ? Qt::Key_Up : Qt::Key_Down;
    // At most a screenful of notches per event, so that a wild device cannot hang the loop.
    presses = std::min(std::abs(presses), 64);
    QPointer<QWidget> guard(target);
    for (int i = 0; i < presses && guard; ++i) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(guard, &press);
        if (!guard)
            break;
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(guard, &release);
    }
    return true;
}

} // namespace selection
