/*
 * A Qt dialog over an AnalogLookup. It builds fixed-pixel widgets, passes each user action to the
 * lookup step of the same name, and after every step, failed or not, copies the lookup's lists,
 * indexes, labels and layers back into the widgets. m_syncing is set during that copy so the
 * signals it fires do not re-enter the steps. showPodborAnalog runs the dialog modally and exposes
 * it through PodborAnalog() while it lives; a handler set with setModalHandler can replace exec().
 */
#include "analog/podboranalog.h"

#include "db/dm.h"
#include "platform/ui/fonts.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/placement.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>

namespace analog {

namespace {

// Tahoma 8 pt at 96 dpi; the layout is in pixels.
QFont tahoma(bool bold = false) {
    // 8 × 96 / 72 ≈ 10.7, which rounds to the 11 passed here.
    return ui::tahoma(11, bold);
}

// Returns the widget with its own type, so callers can keep configuring it in the same expression.
template <class W> W* place(W* w, const char* name, const QRect& geometry) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

QFrame* panel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* p = place(new QFrame(parent), name, geometry);
    p->setFrameStyle(QFrame::Panel | QFrame::Raised);
    p->setLineWidth(1);
    return p;
}

// The label sizes itself to its text and is only moved, so a longer text widens it.
QLabel* label(QWidget* parent, const char* name, const QString& text, QPoint at, bool bold) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(tahoma(bold));
    l->adjustSize();
    l->move(at);
    return l;
}

QComboBox* comboBox(QWidget* parent, const char* name, const QRect& geometry) {
    auto* c = place(new QComboBox(parent), name, geometry);
    // Editable so that text can be typed. NoInsert keeps typed text from ever becoming an entry.
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr); // typed text stays as typed
    return c;
}

// The items are rebuilt only when the count or any text differs, so an unchanged list keeps its
// state. Example: index -1 with a non-empty list sets no edit text, so whatever was typed stays.
void setItems(QComboBox* c, const QStringList& items, int index) {
    if (c->count() != items.size() || [&] {
            for (int i = 0; i < items.size(); ++i)
                if (c->itemText(i) != items[i])
                    return true;
            return false;
        }()) {
        c->clear();
        c->addItems(items);
    }
    c->setCurrentIndex(index);
    // An emptied list leaves no text behind; a kept entry shows its own text.
    if (index >= 0)
        c->setEditText(items[index]);
    else if (items.isEmpty())
        c->setEditText(QString());
}

// Up to this many firms share the group's height as they always did; more would get less
// than a line each, so they keep a line's height and the group scrolls.
constexpr int kFirmsWithoutScrolling = 4;
// Used only when scrolling. Six firms, for example, make the entries widget 6 × 17 = 102 px tall.
constexpr int kFirmEntryHeight = 17;

// Points at the open dialog while showPodborAnalog runs, and is null otherwise.
TPodborAnalog*& reference() {
    static TPodborAnalog* ref = nullptr;
    return ref;
}

ModalHandler& handlerSlot() {
    static ModalHandler handler;
    return handler;
}

} // namespace

// Widgets are built before FormCreate, because its sync writes into them.
TPodborAnalog::TPodborAnalog(db::TDM& dm, QWidget* parent) : QDialog(parent), m_lookup(dm) {
    build();
    ui::centreOnScreen(this);
    FormCreate();
}

void TPodborAnalog::build() {
    setObjectName(QStringLiteral("PodborAnalog"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setFont(tahoma());
    setFixedSize(AnalogLookup::kClientWidth, AnalogLookup::kClientHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(charts::kFormColor));
    setPalette(pal);
    setAutoFillBackground(true);

    pAnalog = panel(this, "pAnalog", {8, 8, 681, 120});
    lblAnalogName1 = label(pAnalog, "lblAnalogName1", QStringLiteral("Производитель, для которого"),
                           {15, 6}, true);
    lblAnalogName2 = label(pAnalog, "lblAnalogName2", QStringLiteral("подбирается аналог ZEV™:"),
                           {15, 20}, true);
    rgAnalog = place(new QGroupBox(pAnalog), "rgAnalog", {15, 40, 255, 70});
    rgAnalogItems = new QButtonGroup(rgAnalog);
    rgAnalogItems->setObjectName(QStringLiteral("rgAnalogItems"));
    // Inset 2 px inside the group. It stays hidden until sync finds more firms than
    // kFirmsWithoutScrolling.
    rgAnalogScroll =
        place(new QScrollArea(rgAnalog), "rgAnalogScroll", rgAnalog->rect().adjusted(2, 2, -2, -2));
    rgAnalogScroll->setFrameShape(QFrame::NoFrame);
    rgAnalogScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rgAnalogScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rgAnalogScroll->setFocusPolicy(Qt::NoFocus);
    rgAnalogScroll->setWidget(new QWidget);
    rgAnalogScroll->widget()->setObjectName(QStringLiteral("rgAnalogEntries"));
    rgAnalogScroll->widget()->setAutoFillBackground(false);
    rgAnalogScroll->viewport()->setAutoFillBackground(false);
    rgAnalogScroll->hide();
    lblFirm = label(pAnalog, "lblFirm", kFirmLabel, {290, 14}, true);
    cmbShortName = comboBox(pAnalog, "cmbShortName", {290, 40, 260, 21});
    lblShortName =
        label(pAnalog, "lblShortName", QStringLiteral(" - кракое название"), {552, 44}, false);
    cmbFullName = comboBox(pAnalog, "cmbFullName", {290, 72, 260, 21});
    lblFullName =
        label(pAnalog, "lblFullName", QStringLiteral(" - полное название"), {552, 76}, false);

    pZEV = panel(this, "pZEV", {8, 135, 681, 80});
    lblZEV = label(pZEV, "lblZEV", kZevLabel, {15, 10}, true);
    lblZEV->setFixedWidth(660);
    lbZEV = place(new QListWidget(pZEV), "lbZEV", {15, 32, 362, 40});
    lbZEV->setSelectionMode(QAbstractItemView::SingleSelection);
    btnAdd = place(new QPushButton(QStringLiteral("Добавить"), pZEV), "btnAdd", {400, 32, 60, 40});
    // Disabled and hidden, so btnAddClick is reached only through its signal or a direct call.
    btnAdd->setEnabled(false);
    btnAdd->hide();

    // Bottom to top: background, the catalogue fan's curves, the competitor's, the legend.
    imgGrag = new charts::TChartImage(m_lookup.imgGrag, this);
    imgZEV = new charts::TChartImage(m_lookup.imgZEV, this);
    imgAnalog = new charts::TChartImage(m_lookup.imgAnalog, this);
    Image1 = new charts::TChartImage(m_lookup.Image1, this);

    // idToggled fires for both the button turned off and the button turned on, so only the checked
    // one acts.
    connect(rgAnalogItems, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // The chosen firm stays in sight, however it was chosen (arrow keys, a click).
        if (checked && !rgAnalogScroll->isHidden())
            if (QAbstractButton* b = rgAnalogItems->button(id))
                rgAnalogScroll->ensureWidgetVisible(b, 0, 0);
        if (checked && !m_syncing)
            rgAnalogClick(id);
    });
    // Choosing an entry fires both this signal and editTextChanged. The second call returns early
    // in cmbShortNameChange because the index already matches shortIndex.
    connect(cmbShortName, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_syncing)
            cmbShortNameChange();
    });
    connect(cmbShortName, &QComboBox::editTextChanged, this, [this] {
        if (!m_syncing)
            cmbShortNameChange();
    });
    // activated fires only on a user choice, not on setCurrentIndex from sync.
    connect(cmbFullName, &QComboBox::activated, this, [this](int index) {
        if (!m_syncing)
            cmbFullNameClick(index);
    });
    // currentRowChanged also fires from setCurrentRow in sync, which is why the m_syncing check is
    // needed.
    connect(lbZEV, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_syncing)
            lbZEVClick(row);
    });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
}

// The whole window, frame included, in the middle of the screen; again at the first showing,
// when the frame's size is known.
void TPodborAnalog::route(const std::function<void()>& step) {
    // Any std::exception is caught. sync runs on both paths, so after a failure the widgets show
    // whatever the step had already changed before the error box opens.
    try {
        step();
    } catch (const std::exception& e) {
        sync();
        ui::showError(vdy::messageOf(e), this);
        return;
    }
    sync();
}

void TPodborAnalog::FormCreate() {
    route([this] { m_lookup.FormCreate(); });
}

void TPodborAnalog::rgAnalogClick(int index) {
    route([this, index] { m_lookup.rgAnalogClick(index); });
}

void TPodborAnalog::cmbShortNameChange() {
    // A typed text that equals an entry chooses it; any other text chooses none.
    const QString text = cmbShortName->currentText();
    int index = cmbShortName->currentIndex();
    // When the current index's text no longer matches the edit, the index is found by exact,
    // case-sensitive match. Typed text that is not an entry gives -1, which always reaches the
    // lookup and empties the name list.
    if (index < 0 || cmbShortName->itemText(index) != text)
        index = cmbShortName->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index == m_lookup.shortIndex && index >= 0)
        return;
    route([this, index] { m_lookup.cmbShortNameChange(index); });
}

void TPodborAnalog::cmbFullNameClick(int index) {
    route([this, index] { m_lookup.cmbFullNameClick(index); });
}

void TPodborAnalog::lbZEVClick(int index) {
    route([this, index] { m_lookup.lbZEVClick(index); });
}

void TPodborAnalog::btnAddClick() {
    route([this] { m_lookup.btnAddClick(); });
}

void TPodborAnalog::chooseCompetitor(const QString& name, const QString& fan) {
    route([&] { m_lookup.chooseCompetitor(name, fan); });
}

void TPodborAnalog::sync() {
    // Set first, so widget signals fired while copying state are ignored until the end.
    m_syncing = true;
    const AnalogLookup& l = m_lookup;
    // One radio button per firm, in one column, sharing the group's height.
    const QList<QAbstractButton*> old = rgAnalogItems->buttons();
    // Buttons are rebuilt only when the firm texts differ, so the user's scroll position and focus
    // survive an unchanged list.
    bool same = old.size() == l.firms.size();
    for (int i = 0; same && i < old.size(); ++i)
        same = old[i]->text() == l.firms[i];
    if (!same) {
        for (QAbstractButton* b : old) {
            rgAnalogItems->removeButton(b);
            delete b;
        }
        const int n = int(l.firms.size());
        const bool scrolls = n > kFirmsWithoutScrolling;
        QWidget* entries = rgAnalogScroll->widget();
        // The entries leave room for the vertical scroll bar, which is always shown.
        const int entryWidth = rgAnalogScroll->width() -
                               rgAnalogScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        if (scrolls)
            entries->resize(entryWidth, n * kFirmEntryHeight);
        const int top = 6, height = rgAnalog->height() - 2 * top;
        for (int i = 0; i < n; ++i) {
            auto* r = new QRadioButton(l.firms[i], scrolls ? entries : rgAnalog);
            r->setObjectName(QStringLiteral("rgAnalogItem%1").arg(i));
            r->setToolTip(l.firms[i]);
            if (scrolls) {
                r->setGeometry(6, i * kFirmEntryHeight, entryWidth - 6, kFirmEntryHeight);
            } else {
                // Example with a 70 px group and 3 firms: height is 70 − 12 = 58, so the bands are
                // 6–25, 25–44 and 44–64. Integer division puts the leftover pixel in the last
                // band.
                const int y0 = top + height * i / n, y1 = top + height * (i + 1) / n;
                r->setGeometry(8, y0, rgAnalog->width() - 16, std::max(y1 - y0, 1));
            }
            rgAnalogItems->addButton(r, i);
            r->show();
        }
        rgAnalogScroll->setVisible(scrolls);
    }
    // With firmIndex -1, button() returns null and no button is touched.
    if (QAbstractButton* b = rgAnalogItems->button(l.firmIndex)) {
        b->setChecked(true);
        if (!rgAnalogScroll->isHidden())
            rgAnalogScroll->ensureWidgetVisible(b, 0, 0);
    }
    lblFirm->setText(l.lblFirm);
    lblFirm->adjustSize();
    // Typed text that chose no entry stays in the edit.
    if (l.shortIndex >= 0 || l.shortNames.isEmpty())
        setItems(cmbShortName, l.shortNames, l.shortIndex);
    setItems(cmbFullName, l.fullNames, l.fullIndex);
    lblZEV->setText(l.lblZEV);
    QStringList shown;
    for (int i = 0; i < lbZEV->count(); ++i)
        shown << lbZEV->item(i)->text();
    // The list is refilled only when its texts differ, so an unchanged list keeps its items.
    if (shown != l.zevNames) {
        lbZEV->clear();
        lbZEV->addItems(l.zevNames);
    }
    // Row -1 clears the selection, matching a lookup with no linked fan chosen.
    lbZEV->setCurrentRow(l.zevIndex);
    for (charts::TChartImage* img : {imgGrag, imgZEV, imgAnalog, Image1})
        img->sync();
    m_syncing = false;
}

QImage TPodborAnalog::grabChartArea() {
    // Cut to the chart area and converted to RGB32, the same format renderChartArea produces.
    return grab(AnalogLookup::kChartArea).toImage().convertToFormat(QImage::Format_RGB32);
}

TPodborAnalog* PodborAnalog() {
    return reference();
}

ModalHandler setModalHandler(ModalHandler handler) {
    // Swaps in the new handler and returns the previous one, so a caller can put it back.
    ModalHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void showPodborAnalog(db::TDM& dm, QWidget* parent) {
    // The window lives on the stack for the length of this call.
    TPodborAnalog window(dm, parent);
    reference() = &window;
    // clear is declared after window, so its destructor runs first and resets the reference before
    // the window is destroyed, even when an exception leaves.
    struct Clear {
        ~Clear() { reference() = nullptr; }
    } clear;
    // An installed handler receives the window in place of exec().
    if (const ModalHandler& handler = handlerSlot())
        handler(window);
    else
        window.exec();
}

} // namespace analog
