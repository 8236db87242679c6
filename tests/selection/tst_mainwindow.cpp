// The main window, driven headless through its controls found by name: the listing with each
// series, reordering, series change, deletion, the deviation edit, Enter, the mouse wheel,
// the caption, the size clamp and the red deviation rows.
#include "db/dm.h"
#include "platform/settings.h"
#include "platform/ui/apphook.h"
#include "platform/ui/messagebox.h"
#include "selection/calculation.h"
#include "selection/mainwindow.h"
#include "selection/resultactions.h"
#include "selection/resultgrid.h"
#include "selection/resultview.h"
#include "selection/seriespictures.h"
#include "tests/support/catalogue.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using selection::TfmMain;
using selection::TResultGrid;

namespace {

// Catalogue rows per series; the file holds them in the reverse order of their №, so only
// "Order by №" gives the catalogue order.
const int kRows[3] = {12, 4, 3};
// The third series' names carry a quote: the listing passes values as parameters.
const char* const kPrefix[3] = {"ГЕЛА", "ГЕНО", "ТН'"};

// Joins the series prefix and the number with a dash, so fanName(0, 3) gives "ГЕЛА-3" and
// fanName(2, 5) gives "ТН'-5". Later checks recover the number as the text after the dash.
QString fanName(int series, int number) {
    return QStringLiteral("%1-%2").arg(QString::fromUtf8(kPrefix[series])).arg(number);
}

// Builds the encrypted catalogue bytes for the given password. The callback runs per table. The
// three series tables get kRows rows each and every other table gets 3. Only the series tables
// have their Name cells rewritten from each row's own № value, so a name always matches its row's
// number, whatever order the rows are stored in.
QByteArray catalogueFile(const QString& password) {
    // Index i here lines up with kRows[i] and kPrefix[i]. A table that matches none of these names
    // keeps series at -1.
    const QString seriesTables[3] = {"VentDY_ZEV", "VentDY_GENO", "VentDY_TN"};
    return fixtures::catalogueOf(password, [&](const db::TableSchema& s, jet::TableData& t) {
        int series = -1;
        for (int i = 0; i < 3; ++i)
            if (s.name == seriesTables[i])
                series = i;
        fixtures::Options o;
        // For example, VentDY_GENO gets 4 rows and any unrelated table gets 3.
        o.rows = series >= 0 ? kRows[series] : 3;
        t = fixtures::tableFor(s, o);
        if (series < 0)
            return;
        // Columns are found by name, not by position, so the fixture's column order does not
        // matter.
        int nameCol = -1, noCol = -1;
        for (int c = 0; c < int(t.def.columns.size()); ++c) {
            if (t.def.columns[size_t(c)].name == QLatin1String("Name"))
                nameCol = c;
            if (t.def.columns[size_t(c)].name == QStringLiteral("№"))
                noCol = c;
        }
        // The № cell must hold an int32_t; otherwise std::get throws bad_variant_access and the
        // catalogue is not built.
        for (jet::Row& r : t.rows)
            r[size_t(nameCol)] = fanName(series, std::get<int32_t>(r[size_t(noCol)]));
    });
}

// Names of the grid's rows, top to bottom (from the "Тип вентилятора" column).
QStringList gridNames(const TResultGrid* g) {
    QStringList out;
    for (int r = 0; r < g->model()->rowCount(); ++r)
        out << g->model()->index(r, 1).data().toString();
    return out;
}

// The expected listing for a series in ascending № order. Series 1 gives ГЕНО-1 through ГЕНО-4.
QStringList catalogueOrder(int series) {
    QStringList out;
    for (int n = 1; n <= kRows[series]; ++n)
        out << fanName(series, n);
    return out;
}

// Counts VentDY_Calc through the data module's own connection, so it sees that module's rows. The
// where text is appended verbatim and must begin with a space, as in " WHERE Reserv IS NOT NULL".
// A failing query ends the whole run with qFatal rather than failing one test.
int calcRows(db::TDM& dm, const QString& where = {}) {
    QSqlQuery q(dm.ADOConnection->database());
    if (!q.exec("SELECT count(*) FROM VentDY_Calc" + where) || !q.next())
        qFatal("cannot count VentDY_Calc");
    return q.value(0).toInt();
}

// Sends a synthetic vertical wheel event at the widget's centre. It is delivered synchronously
// with sendEvent, so its effect can be checked right after the call. In Qt's angleDelta units one
// standard notch is 120, so 60 is half a notch and -240 is two notches back.
QWidget* sendWheel(QWidget* to, int delta) {
    const QPointF at(to->width() / 2.0, to->height() / 2.0);
    QWheelEvent e(at, to->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(to, &e);
    return to;
}

// Only exact pure red counts. Antialiased text or a blended selection colour would not match,
// which is why rowPixel samples away from the text.
bool isRed(QRgb c) {
    return qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0;
}

// A pixel inside the cell of the row's name column, right of any text.
QRgb rowPixel(TResultGrid* g, int row) {
    // grab() paints the whole grid into an image, so no explicit repaint is needed before
    // sampling. visualRect is in viewport coordinates, so the point is mapped into grid
    // coordinates before indexing the grabbed image. The sample sits 4 pixels inside the cell's
    // right edge.
    const QImage img = g->grab().toImage();
    const QRect cell = g->visualRect(g->model()->index(row, 1));
    const QPoint p = g->viewport()->mapTo(g, QPoint(cell.right() - 4, cell.center().y()));
    return img.pixel(p);
}

} // namespace

// Test fixture. initTestCase prepares a shared temporary folder holding vdy.ini and vdy.mdb, and
// installs the message handler once. init then builds a fresh data module and window for every
// test, and cleanup destroys them.
class TestMainWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owns the data module. While a test runs, the global db::DM points to it.
    std::unique_ptr<db::TDM> m_dm;
    std::unique_ptr<TfmMain> m_w;
    // Every message request captured by the handler during the current test. init clears it.
    QList<ui::MessageRequest> m_boxes;
    // The button the handler answers with. It is reset to Ok before each test, so only ctrlDelete
    // changes the answer.
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;

    // Looks up a window child by object name and type. A missing or retyped control stops the
    // whole run with qFatal, not just the current test.
    template <class T> T* control(const char* name) {
        T* c = m_w->findChild<T*>(QString::fromUtf8(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    TResultGrid* grid() { return control<TResultGrid>("dbgAnalogZEV"); }
    // Uses setCurrentIndex, so the combo's change signals fire as for a user choice. Choosing the
    // index that is already current emits nothing.
    void selectSeries(int i) { control<QComboBox>("cmbVent")->setCurrentIndex(i); }
    // Clicks the radio button named rgSortItem0, rgSortItem1 and so on, through a real mouse click
    // so its click signals fire.
    void clickCriterion(int i) {
        QTest::mouseClick(control<QRadioButton>(QStringLiteral("rgSortItem%1").arg(i).toUtf8()),
                          Qt::LeftButton);
    }
    void listAll() { QTest::mouseClick(control<QPushButton>("DY_All"), Qt::LeftButton); }
    // Focus checks such as focusWidget() need an active window. A failing QVERIFY or QCOMPARE here
    // returns only from this helper; the test is already marked failed, but the caller goes on.
    void showWindow() {
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        QApplication::setActiveWindow(m_w.get());
        // Without a window manager (a bare X server) the window is never activated by the
        // system; the application's own notion of the active window is all the focus needs.
        if (!QTest::qWaitForWindowActive(m_w.get(), 200))
            QApplication::setActiveWindow(m_w.get());
        // Confirms that one of the two activation paths took effect.
        QCOMPARE(QApplication::activeWindow(), m_w.get());
    }

private slots:
    // The font files' return values are ignored, so when they are absent the system fonts are used
    // instead.
    void initTestCase() {
        for (const char* f : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"})
            QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/") + f);
        // Copies the shipped vdy.ini into the temporary folder with the open pause set to zero.
        // The replace only acts on the exact text "OpenPauseMs=200".
        QFile ini(QStringLiteral(VDY_BIN_DIR "/vdy.ini"));
        QVERIFY2(ini.open(QIODevice::ReadOnly), "no shipped vdy.ini in the program folder");
        QString text = QString::fromUtf8(ini.readAll());
        text.replace(QStringLiteral("OpenPauseMs=200"), QStringLiteral("OpenPauseMs=0"));
        QVERIFY(fixtures::writeFile(m_dir.filePath("vdy.ini"), text.toUtf8()));
        // The catalogue file is encrypted with this password, so an empty one fails here, before
        // any file is written.
        const QString password =
            platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
        QVERIFY(!password.isEmpty());
        QVERIFY(fixtures::writeFile(m_dir.filePath("vdy.mdb"), catalogueFile(password)));
        // Installed once for the whole run. Every message box becomes a recorded request answered
        // with m_answer, so no dialog ever waits for input.
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            m_boxes << r;
            return m_answer;
        });
    }

    // The hooks keep the data module silent. Any error it reports ends the run with qFatal,
    // database choice always succeeds, and pauses return at once.
    void init() {
        m_boxes.clear();
        m_answer = QMessageBox::Ok;
        m_dm = std::make_unique<db::TDM>();
        m_dm->setProgramDir(m_dir.path());
        db::DmHooks hooks;
        hooks.progress = [](const QString&) {};
        hooks.showError = [](const QString& t) { qFatal("data module: %s", qPrintable(t)); };
        hooks.chooseDataBase = [] { return true; };
        hooks.pause = [](int) {};
        m_dm->setHooks(hooks);
        QVERIFY(m_dm->DataModuleCreate());
        // Set before the window is built and cleared in cleanup before the module is destroyed, so
        // it never points at a freed module.
        db::DM = m_dm.get();
        // A row left from before: the window's creation empties the table.
        db::Query* q = m_dm->aqHelpDY;
        q->setSql({"INSERT INTO VentDY_Calc (Name, Reserv) VALUES ('old', 1)"});
        q->execute();
        // startShowsOnlyTitlesAndChartsDoNothing proves, through calcRows, that the row inserted
        // just above is gone once this constructor has run.
        m_w = std::make_unique<TfmMain>();
        ui::installAppMessageHook(*m_w, *m_w);
    }

    // The window goes first, while its data module still exists. Then the global pointer is
    // cleared, and only then is the module freed.
    void cleanup() {
        m_w.reset();
        db::DM = nullptr;
        m_dm.reset();
    }

    // One row per control: its object name, the text it shows at start, and whether it is enabled
    // and visible. Enabled and visible default to true, so only the exceptions pass them.
    void controlsAtStart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("visible");
        auto row = [](const char* n, const char* t, bool e = true, bool v = true) {
            QTest::newRow(n) << QString::fromUtf8(n) << QString::fromUtf8(t) << e << v;
        };
        row("Label1", "Основные параметры:");
        row("Label2", "Модель вентилятора");
        row("cmbVent", "ГЕЛА");
        row("lblFlowRate", "Расход воздуха, м3/ч");
        row("edtFlowRate", "25000");
        row("LblPressure", "Давление, Па (при 20°С) ");
        row("EdtPressure", "1700");
        row("rgSort", "Критерии подбора:");
        row("chbReserv", "Отклонение");
        row("edtReserv", "10", false);
        row("Label74", "%");
        row("btnCalculate", "Рассчитать");
        row("DY_All", "Все");
        row("lblAnalogZEV", "Подобранная модель:");
        row("btnGraf", "Показать график");
        row("btnPower", "Показать мощность");
        row("SpeedButton1", "Подбор аналогов", false, false);
        row("Button1", "Button1", false, false);
        row("imgVentGELA", "");
        row("imgVentGENO", "", true, false);
        row("imgVentTN", "", true, false);
    }
    // The shown text is taken by widget type. Buttons of every kind, including check and radio
    // buttons, fall under QAbstractButton. A widget of any other type compares as an empty string.
    void controlsAtStart() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(bool, visible);
        showWindow();
        QWidget* w = m_w->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            shown = e->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            shown = c->currentText();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            shown = g->title();
        QCOMPARE(shown, text);
        QCOMPARE(w->isEnabled(), enabled);
        QCOMPARE(w->isVisible(), visible);
        // Every control lies on one of the three panels.
        const QString panel = w->parentWidget()->objectName();
        QVERIFY2(panel == "Panel1" || panel == "Panel2" || panel == "Panel3" || panel == "rgSort",
                 qPrintable(panel));
    }

    // Checks edit length limits, the series list, the default criterion and the scaling of the
    // three pictures.
    void limitsAndLists() {
        QCOMPARE(control<QLineEdit>("edtFlowRate")->maxLength(), 5);
        QCOMPARE(control<QLineEdit>("EdtPressure")->maxLength(), 4);
        QCOMPARE(control<QLineEdit>("EdtPressure")->toolTip(), QStringLiteral("при 20°С"));
        QCOMPARE(control<QLineEdit>("edtReserv")->width(), 20);
        auto* series = control<QComboBox>("cmbVent");
        QVERIFY(!series->isEditable());
        QCOMPARE(series->count(), 3);
        QCOMPARE(series->itemText(2), QStringLiteral("ТН-30-45"));
        QVERIFY(control<QRadioButton>("rgSortItem0")->isChecked());
        QCOMPARE(control<QRadioButton>("rgSortItem2")->text(), QStringLiteral("звуковой шум"));
        for (const char* img : {"imgVentGELA", "imgVentGENO", "imgVentTN"}) {
            auto* l = control<QLabel>(img);
            QCOMPARE(l->size(), QSize(120, 120));
            // Scaled keeping proportions: the 200 x 205 picture fills the height only.
            const QSize s = l->pixmap().size();
            QVERIFY(s.width() <= 120 && s.height() <= 120);
            QVERIFY(s.width() == 120 || s.height() == 120);
        }
        // The 200 x 205 picture scaled to fit 120 x 120 keeps its height at 120, and 200 × 120 /
        // 205 ≈ 117.07 truncates to a width of 117.
        QCOMPARE(control<QLabel>("imgVentGELA")->pixmap().size(), QSize(117, 120));
    }

    // The openChart seam records requests instead of opening charts. With an empty grid, both
    // chart buttons and a double click must produce none.
    void startShowsOnlyTitlesAndChartsDoNothing() {
        QList<selection::ChartRequest> requests;
        m_w->seams().openChart = [&](TfmMain&, const selection::ChartRequest& r) { requests << r; };
        showWindow();
        TResultGrid* g = grid();
        QCOMPARE(g->model()->rowCount(), 0);
        QStringList titles;
        for (int c = 0; c < g->model()->columnCount(); ++c)
            titles << g->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({"№", "Тип вентилятора", "N, кВт", "n, об/мин", "Двигатель",
                                      "Эф-ть, %", "Шум, дБ"}));
        // Column widths in pixels, in the order of the titles above.
        const int widths[] = {20, 195, 50, 65, 80, 60, 55};
        for (int c = 0; c < 7; ++c)
            QCOMPARE(g->columnWidth(c), widths[c]);
        QVERIFY(g->verticalHeader()->isHidden());
        QVERIFY(g->horizontalHeader()->isVisible());
        // The result dataset stays closed until something lists or recalculates.
        QVERIFY(!m_dm->aqVariant->isOpen());
        QCOMPARE(calcRows(*m_dm), 0); // emptied at creation
        QTest::mouseClick(control<QPushButton>("btnGraf"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>("btnPower"), Qt::LeftButton);
        QTest::mouseDClick(g->viewport(), Qt::LeftButton);
        QVERIFY(requests.isEmpty());
    }

    // One listing run per series, named after the combo's entries.
    void listingEachSeries_data() {
        QTest::addColumn<int>("series");
        QTest::newRow("ГЕЛА") << 0;
        QTest::newRow("ГЕНО") << 1;
        QTest::newRow("ТН-30-45") << 2;
    }
    // Lists a whole series, then checks row order, table contents, focus, cell texts and
    // colouring. It then switches sort criteria, which must reorder the listed rows without
    // listing them again.
    void listingEachSeries() {
        QFETCH(int, series);
        showWindow();
        // A criterion other than size: the listing still comes in catalogue order.
        clickCriterion(2);
        selectSeries(series);
        listAll();
        TResultGrid* g = grid();
        const QStringList expected = catalogueOrder(series);
        QCOMPARE(gridNames(g), expected);
        QCOMPARE(calcRows(*m_dm), expected.size());
        // A plain listing leaves Reserv null in every row, so no row should be drawn red.
        QCOMPARE(calcRows(*m_dm, " WHERE Reserv IS NOT NULL"), 0);
        QCOMPARE(QApplication::focusWidget(), g);
        for (int r = 0; r < g->model()->rowCount(); ++r) {
            // Num is the text of the catalogue's number (the fixture's Num is 10 x row).
            QVERIFY(!g->model()->index(r, 0).data().toString().isEmpty());
            QCOMPARE(g->model()->index(r, 5).data().toString(), QStringLiteral("0"));
            QCOMPARE(g->model()->index(r, 6).data().toString(), QStringLiteral("0"));
            // Only rows whose name cell lies inside the viewport are sampled. A row scrolled out
            // of view has no pixels in the grabbed image.
            if (g->viewport()->rect().contains(g->visualRect(g->model()->index(r, 1))))
                QVERIFY(!isRed(rowPixel(g, r)));
        }
        // The first row is "ГЕЛА-1" for series 0, so the current number is the text after its
        // dash.
        QCOMPARE(m_w->currentNumber(), QStringLiteral("1"));

        // Efficiency order is not pinned down here. Only the set of names must match, so both
        // lists are sorted before the comparison.
        clickCriterion(1);
        QVERIFY(control<QRadioButton>("rgSortItem1")->isChecked());
        QStringList byEfficiency = gridNames(g);
        byEfficiency.sort();
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(byEfficiency, sorted); // the same rows, nothing recalculated
        // Back on the size criterion, the grid must show catalogue order again.
        clickCriterion(0);
        QCOMPARE(gridNames(g), expected);

        // VDY_SCREENSHOT_DIR=folder keeps a picture of the window for a look at its layout.
        if (qEnvironmentVariableIsSet("VDY_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("VDY_SCREENSHOT_DIR");
            m_w->grab().save(QStringLiteral("%1/main-window-%2.png").arg(dir).arg(series));
        }
    }

    // Switching series must clear the listed rows, in both the grid and VentDY_Calc, and show only
    // the new series' picture. The dataset stays open on the empty table.
    void seriesChangeEmptiesAndSwitchesPicture() {
        showWindow();
        listAll();
        QCOMPARE(grid()->model()->rowCount(), kRows[0]);
        selectSeries(2);
        QCOMPARE(grid()->model()->rowCount(), 0);
        QCOMPARE(calcRows(*m_dm), 0);
        QVERIFY(m_dm->aqVariant->isOpen());
        QVERIFY(control<QLabel>("imgVentTN")->isVisible());
        QVERIFY(!control<QLabel>("imgVentGELA")->isVisible());
        QVERIFY(!control<QLabel>("imgVentGENO")->isVisible());
        selectSeries(1);
        QVERIFY(control<QLabel>("imgVentGENO")->isVisible());
        QVERIFY(!control<QLabel>("imgVentTN")->isVisible());
        listAll();
        QCOMPARE(gridNames(grid()), catalogueOrder(1));
    }

    // The answer given to the delete confirmation, and whether the row should be gone afterwards.
    void ctrlDelete_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("OK") << int(QMessageBox::Ok) << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
    }
    // Ctrl+Delete with no rows must not ask anything. With rows, plain Delete must not ask either,
    // and Ctrl+Delete asks once with OK and Cancel.
    void ctrlDelete() {
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        showWindow();
        // Without rows there is nothing to confirm.
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(m_boxes.isEmpty());
        listAll();
        TResultGrid* g = grid();
        // Row 2 holds "ГЕЛА-3", hence current number "3".
        g->setCurrentIndex(g->model()->index(2, 1));
        QCOMPARE(m_w->currentNumber(), QStringLiteral("3"));
        m_answer = QMessageBox::StandardButton(answer);
        QTest::keyClick(g, Qt::Key_Delete); // without Ctrl: nothing
        QVERIFY(m_boxes.isEmpty());
        QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Delete record?"));
        QCOMPARE(m_boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QStringList expected = catalogueOrder(0);
        if (deleted)
            expected.removeAt(2);
        QCOMPARE(gridNames(g), expected);
        QCOMPARE(calcRows(*m_dm), expected.size());
        // Only series 0 is listed here, and its names hold no quote, so the name can be placed
        // directly into the SQL text.
        QCOMPARE(calcRows(*m_dm, QStringLiteral(" WHERE Name = '%1'").arg(fanName(0, 3))),
                 deleted ? 0 : 1);
        // The grid and the dataset agree on the current row.
        QCOMPARE(g->currentIndex().row(), m_dm->aqVariant->recNo());
        QCOMPARE(m_w->currentNumber(),
                 g->model()->index(g->currentIndex().row(), 1).data().toString().section('-', 1));
    }

    // Typed text against the text the edit then holds. Here 45 shows as 30, -5 shows as 0, 30 and
    // 0 stay, and text that is not a number stays as typed.
    void deviationEdit_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("45") << "45"
                            << "30";
        QTest::newRow("-5") << "-5"
                            << "0";
        QTest::newRow("x") << "x"
                           << "x";
        QTest::newRow("30") << "30"
                            << "30";
        QTest::newRow("0") << "0"
                           << "0";
        QTest::newRow("12x") << "12x"
                             << "12x";
    }
    // Checking the box enables the edit and focuses it. selectAll makes the typing replace the
    // default "10". Unchecking disables the edit but keeps its text, and reservText() returns that
    // same text.
    void deviationEdit() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        showWindow();
        auto* box = control<QCheckBox>("chbReserv");
        auto* edit = control<QLineEdit>("edtReserv");
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(edit->isEnabled());
        QCOMPARE(QApplication::focusWidget(), edit);
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), shown);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!edit->isEnabled());
        QCOMPARE(edit->text(), shown); // the text stays
        QCOMPARE(m_w->reservText(), shown);
    }

    // Return in the flow edit moves to the pressure edit, and Return there moves to Calculate,
    // without running the calculate seam. Clicking the check box focuses the deviation edit, and
    // keypad Enter from there also lands on Calculate.
    void enterMovesFocus() {
        showWindow();
        auto* calculate = control<QPushButton>("btnCalculate");
        int calculations = 0;
        m_w->seams().calculate = [&](TfmMain&) { ++calculations; };
        control<QLineEdit>("edtFlowRate")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), control<QLineEdit>("EdtPressure"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), calculate);
        QCOMPARE(calculations, 0); // Enter only moved the focus
        QTest::mouseClick(control<QCheckBox>("chbReserv"), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(QApplication::focusWidget(), calculate);
        // The edits take any characters up to their limits.
        auto* flow = control<QLineEdit>("edtFlowRate");
        // maxLength is 5 and no validator filters letters, so "1a2b3c4" keeps its first five
        // characters, "1a2b3".
        flow->clear();
        QTest::keyClicks(flow, "1a2b3c4");
        QCOMPARE(flow->text(), QStringLiteral("1a2b3"));
    }

    // Starting from row 6 of the 12 rows, each step gives a wheel delta and the row expected after
    // it. A forward notch (+120) moves up one row and a back notch moves down one. -240 moves two
    // rows. The first +60 moves nothing and the second completes a notch and moves one row. -360
    // then moves three rows, from 6 to 9, and +480 moves four, back to 5.
    void wheelMovesOneRowPerNotch() {
        showWindow();
        listAll();
        TResultGrid* g = grid();
        QCOMPARE(QApplication::focusWidget(), g);
        g->setCurrentIndex(g->model()->index(6, 1));
        // One wheel event and the grid row it must leave current.
        struct Step {
            int delta;
            int row;
        };
        const Step steps[] = {{120, 5}, {120, 4}, {-120, 5}, {-240, 7},
                              {60, 7},  {60, 6},  {-360, 9}, {480, 5}};
        for (const Step& s : steps) {
            // Over the viewport and over the scroll bar alike: the row moves, never a page.
            sendWheel(s.delta == -240 ? static_cast<QWidget*>(g->verticalScrollBar())
                                      : g->viewport(),
                      s.delta);
            QCOMPARE(g->currentIndex().row(), s.row);
            // The dataset's record number must follow the grid on every step, not only its
            // highlighted row.
            QCOMPARE(m_dm->aqVariant->recNo(), s.row);
        }
        // At the top the wheel forward stays on the first row.
        g->setCurrentIndex(g->model()->index(0, 1));
        sendWheel(g->viewport(), 120);
        QCOMPARE(g->currentIndex().row(), 0);
    }

    // With the focus on the series combo, a back notch sent to the grid's viewport still advances
    // the combo from index 0 to 1. That empties the grid as a series change does. A forward notch
    // on the combo returns it to index 0.
    void wheelChangesSeriesInTheList() {
        showWindow();
        listAll();
        auto* series = control<QComboBox>("cmbVent");
        series->setFocus();
        // The wheel goes where the focus is, wherever the mouse stands.
        sendWheel(grid()->viewport(), -120);
        QCOMPARE(series->currentIndex(), 1);
        QCOMPARE(grid()->model()->rowCount(), 0);
        QVERIFY(control<QLabel>("imgVentGENO")->isVisible());
        sendWheel(series, 120);
        QCOMPARE(series->currentIndex(), 0);
    }

    // Minor version, build number and the text versionText makes of them. The build follows a dot
    // and a "0", so (10, 12) gives "10.012" and (3, 0) gives "3.00".
    void caption_data() {
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.10.0.2") << 10 << 2 << "10.02";
        QTest::newRow("build 12") << 10 << 12 << "10.012";
        QTest::newRow("build 0") << 3 << 0 << "3.00";
    }
    // The window title is the same "10.02" caption in every row; only the versionText call depends
    // on the data.
    void caption() {
        QFETCH(int, minor);
        QFETCH(int, build);
        QFETCH(QString, text);
        QCOMPARE(selection::versionText(minor, build), text);
        QCOMPARE(m_w->windowTitle(), QStringLiteral("Подбор вентилятора дымоудаления ZEV™ 10.02"));
    }

    // Requested outer size against the clamped size. In these rows the width becomes 555 whether
    // it was larger or smaller, a height below 390 is raised to 390, and 500 is kept.
    void sizeClamp_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("clamped");
        QTest::newRow("design size") << QSize(602, 381) << QSize(555, 390);
        QTest::newRow("low") << QSize(602, 300) << QSize(555, 390);
        QTest::newRow("tall, narrow") << QSize(300, 500) << QSize(555, 500);
    }
    // However the data row clamps, the shown window stays 555 x 390, and resize() does not change
    // it.
    void sizeClamp() {
        QFETCH(QSize, size);
        QFETCH(QSize, clamped);
        QCOMPARE(selection::clampOuterSize(size), clamped);
        // The window's own size follows the clamp, whatever frame a window manager adds.
        showWindow();
        QCOMPARE(m_w->size(), QSize(555, 390));
        // Not resizable.
        m_w->resize(700, 300);
        QCOMPARE(m_w->size(), QSize(555, 390));
    }

    // A stored Power value against its text in the grid. 0.1 + 0.2 is stored as
    // 0.30000000000000004 but is written "0,3", and a null value shows as an empty cell.
    void gridWritesDecimalCommas_data() {
        QTest::addColumn<QVariant>("power");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fraction") << QVariant(0.37) << "0,37";
        QTest::newRow("one decimal") << QVariant(5.5) << "5,5";
        QTest::newRow("whole") << QVariant(110.0) << "110";
        QTest::newRow("binary noise") << QVariant(0.1 + 0.2) << "0,3";
        QTest::newRow("empty") << QVariant() << "";
    }
    void gridWritesDecimalCommas() {
        // Floating values as a Russian system writes them; whole numbers without a group
        // separator; the stored value unchanged.
        QFETCH(QVariant, power);
        QFETCH(QString, shown);
        // The row goes straight into VentDY_Calc, bypassing any listing. reReadView(0) then
        // reloads the dataset so the grid picks it up.
        db::Query* q = m_dm->aqHelpDY;
        q->setSql({"INSERT INTO VentDY_Calc (№, Num, Name, Power, Rate, Eficiency, Noise) "
                   "VALUES (1, '12', 'x', ?, 2900, 71.25, 85)"});
        q->bind(0, power);
        q->execute();
        m_w->reReadView(0);
        const QAbstractItemModel* m = grid()->model();
        QCOMPARE(m->index(0, 2).data().toString(), shown);
        QCOMPARE(m->index(0, 3).data().toString(), QStringLiteral("2900"));
        QCOMPARE(m->index(0, 5).data().toString(), QStringLiteral("71,25"));
        // Column 0 shows the Num text "12", not the № value 1.
        QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("12"));
        const QVariant stored = m_dm->aqVariant->value(QStringLiteral("Power"));
        QCOMPARE(stored.isNull(), power.isNull());
        if (!power.isNull())
            QCOMPARE(stored.toDouble(), power.toDouble());
    }

    // Four rows are inserted with Reserv 0, 1, 0, 1. Only the rows with a non-zero Reserv may be
    // red. This is checked with a plain row current and again with a red row current, so the
    // current-row drawing does not hide or add red.
    void reservRowsAreRed() {
        showWindow();
        db::Query* q = m_dm->aqHelpDY;
        const int reserv[] = {0, 1, 0, 1};
        for (int i = 0; i < 4; ++i) {
            q->setSql({"INSERT INTO VentDY_Calc (№, Num, Name, Reserv) VALUES (?, ?, ?, ?)"});
            q->bind(0, i + 1);
            q->bind(1, QString::number(i + 1));
            q->bind(2, QStringLiteral("fan %1").arg(i + 1));
            q->bind(3, reserv[i]);
            q->execute();
        }
        m_w->reReadView(0);
        TResultGrid* g = grid();
        g->setFocus();
        for (int current : {0, 1}) {
            g->setCurrentIndex(g->model()->index(current, 1));
            for (int r = 0; r < 4; ++r)
                QVERIFY2(isRed(rowPixel(g, r)) == (reserv[r] != 0),
                         qPrintable(QStringLiteral("row %1, current %2").arg(r).arg(current)));
        }
        if (qEnvironmentVariableIsSet("VDY_SCREENSHOT_DIR"))
            m_w->grab().save(qEnvironmentVariable("VDY_SCREENSHOT_DIR") + "/main-window-red.png");
        // A view without Reserv draws every row in the default way.
        m_dm->aqVariant->close();
        m_dm->aqVariant->setSql({"Select Id, Num, Name, № from VentDY_Calc"});
        m_dm->aqVariant->open();
        for (int r = 0; r < 4; ++r)
            QVERIFY(!isRed(rowPixel(g, r)));
    }

    // "Копировать всё": every row in the grid's order under the grid's titles, and a last
    // column that marks the deviation pass's rows in the text as in the HTML table.
    void copyAllMarksReserveRows() {
        // The action is looked up among the grid's children. It stays disabled until the dataset
        // holds rows.
        showWindow();
        auto* copyAll = grid()->findChild<QAction*>(QStringLiteral("actCopyAll"));
        QVERIFY(copyAll);
        QVERIFY(!copyAll->isEnabled()); // no rows yet
        db::Query* q = m_dm->aqHelpDY;
        const int reserv[] = {0, 1, 0, 1, 0};
        for (int i = 0; i < 5; ++i) {
            q->setSql({"INSERT INTO VentDY_Calc (№, Num, Name, Power, Reserv) VALUES (?, ?, ?, ?, "
                       "?)"});
            q->bind(0, i + 1);
            q->bind(1, QString::number(i + 1));
            q->bind(2, QStringLiteral("fan %1").arg(i + 1));
            // Powers 1.5, 2.5, 3.5, 4.5 and 5.5, so every text cell needs a decimal comma.
            q->bind(3, 1.5 + i);
            q->bind(4, reserv[i]);
            q->execute();
        }
        m_w->reReadView(0);
        QVERIFY(copyAll->isEnabled());
        // The current row is moved to show that copy-all takes every row, not just the current
        // one.
        grid()->setCurrentIndex(grid()->model()->index(2, 1)); // not what this copies
        QGuiApplication::clipboard()->clear();
        copyAll->trigger();
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasText() && mime->hasHtml());
        // SkipEmptyParts drops the empty piece after a final newline. The cells below are split
        // without it, so an empty last cell still counts toward the 8.
        const QStringList lines = mime->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("№\tТип вентилятора\tN, кВт\tn, об/мин\tДвигатель\t"
                                          "Эф-ть, %\tШум, дБ\tОтклонение"));
        for (int i = 0; i < 5; ++i) {
            const QStringList cells = lines[i + 1].split(QLatin1Char('\t'));
            QCOMPARE(cells.size(), 8);
            QCOMPARE(cells[1], QStringLiteral("fan %1").arg(i + 1));
            // The expected text is Russian locale formatting, so 1.5 gives "1,5".
            QCOMPARE(cells[2], QLocale(QLocale::Russian).toString(1.5 + i));
            QCOMPARE(cells[7], reserv[i] ? QStringLiteral("резерв") : QString());
        }
        const QString html = mime->html();
        QVERIFY(html.contains(QStringLiteral("<th>Отклонение</th>")));
        // Exactly two reserve rows: each has one "резерв" cell and one red background in the HTML.
        QCOMPARE(html.count(QStringLiteral("<td>резерв</td>")), 2);
        QCOMPARE(html.count(QStringLiteral("background-color:#ff0000")), 2);
        // "Копировать" stays as it was: the current row, the grid's columns only.
        QGuiApplication::clipboard()->clear();
        // The single-row copy gives a title line plus the current row "fan 3", with the 7 grid
        // columns and no deviation column.
        selection::copySelectedResults(*m_w);
        const QStringList one =
            QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(one.size(), 2);
        QCOMPARE(one[1].split(QLatin1Char('\t')).size(), 7);
        QCOMPARE(one[1].split(QLatin1Char('\t')).value(1), QStringLiteral("fan 3"));
        // An emptied result copies nothing.
        selectSeries(1);
        QVERIFY(!copyAll->isEnabled());
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        selection::copyAllResults(*m_w);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    // Input the charts cannot use is refused before any chart opens, in the words
    // "Рассчитать" uses.
    void chartButtonsRefuseUnusableInput_data() {
        // Flow and pressure texts, with the message expected for each.
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("pressure");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty flow") << ""
                                    << "1700"
                                    << "Расход воздуха, м3/ч: введите число";
        QTest::newRow("negative flow") << "-100"
                                       << "1700"
                                       << "Расход воздуха, м3/ч: число не может быть отрицательным";
        QTest::newRow("negative pressure")
            << "25000"
            << "-5"
            << "Давление, Па (при 20°С): число не может быть отрицательным";
        QTest::newRow("empty pressure") << "25000"
                                        << ""
                                        << "Давление, Па (при 20°С): введите число";
    }
    // dutyPointError is checked on its own first. Then the graph button, the power button and
    // Enter in the grid must each show that message once as a critical box, and none may reach the
    // openChart seam.
    void chartButtonsRefuseUnusableInput() {
        QFETCH(QString, flow);
        QFETCH(QString, pressure);
        QFETCH(QString, message);
        QCOMPARE(selection::dutyPointError(flow, pressure).value_or(QString()), message);
        int requests = 0;
        m_w->seams().openChart = [&](TfmMain&, const selection::ChartRequest&) { ++requests; };
        showWindow();
        listAll();
        control<QLineEdit>("edtFlowRate")->setText(flow);
        control<QLineEdit>("EdtPressure")->setText(pressure);
        QTest::mouseClick(control<QPushButton>("btnGraf"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>("btnPower"), Qt::LeftButton);
        QTest::keyClick(grid(), Qt::Key_Return);
        QCOMPARE(requests, 0);
        QCOMPARE(m_boxes.size(), 3);
        for (const ui::MessageRequest& box : m_boxes) {
            QCOMPARE(box.text, message);
            QCOMPARE(box.icon, QMessageBox::Critical);
        }
    }

    void listingWithoutWindow() {
        // The listing is a plain function: the command-line tool calls it the same way.
        QCOMPARE(selection::listAllFans(*m_dm, 1), kRows[1]);
        QCOMPARE(m_dm->aqVariant->recordCount(), kRows[1]);
        QCOMPARE(m_dm->aqVariant->sql(),
                 QStringList({"Select * from VentDY_Calc", QStringLiteral("ORDER BY №")}));
        QCOMPARE(m_dm->aqVariant->asString("Name"), fanName(1, 1));
        // An index without a table empties the result table and lists nothing.
        QVERIFY_THROWS_EXCEPTION(db::DbError, selection::listAllFans(*m_dm, 3));
        QCOMPARE(calcRows(*m_dm), 0);
        QCOMPARE(selection::orderLine(1), QStringLiteral("ORDER BY Eficiency"));
        QCOMPARE(selection::orderLine(2), QStringLiteral("ORDER BY Noise"));
        QVERIFY(selection::orderLine(3).isEmpty());
        // 7 has no order line, so the query has only its SELECT line.
        selection::reReadResultView(*m_dm, 7); // any other index: the table's own order
        QCOMPARE(m_dm->aqVariant->sql(), QStringList({"Select * from VentDY_Calc"}));
    }

    // Runs only when a real catalogue sits in the program folder. Data module errors are collected
    // rather than fatal, so they can be reported in one message.
    void demoCatalogueListsEverySeries() {
        const QString bin = QStringLiteral(VDY_BIN_DIR);
        if (!QFile::exists(bin + "/vdy.mdb"))
            QSKIP("the demo catalogue vdy.mdb is not in the program folder of this build");
        db::TDM demo;
        demo.setProgramDir(bin);
        db::DmHooks hooks;
        QStringList errors;
        hooks.progress = [](const QString&) {};
        hooks.showError = [&](const QString& t) { errors << t; };
        hooks.chooseDataBase = [] { return true; };
        hooks.pause = [](int) {};
        demo.setHooks(hooks);
        QVERIFY(demo.DataModuleCreate());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        for (int series = 0; series < 3; ++series) {
            QSqlQuery cat(demo.ADOConnection->database());
            // The expected names come straight from the series table in № order. listAllFans must
            // return the same count and leave the dataset on the same names in the same order.
            QVERIFY(cat.exec(QStringLiteral("SELECT Name FROM %1 ORDER BY №")
                                 .arg(selection::seriesTable(series))));
            QStringList expected;
            while (cat.next())
                expected << cat.value(0).toString();
            QVERIFY(!expected.isEmpty());
            // Every catalogue row fits the result table's limits.
            QCOMPARE(selection::listAllFans(demo, series), expected.size());
            QStringList listed;
            for (demo.aqVariant->first(); !demo.aqVariant->eof(); demo.aqVariant->next())
                listed << demo.aqVariant->asString("Name");
            QCOMPARE(listed, expected);
        }
    }

    // Each series' picture and its pixel size; only series 0 is taller than it is wide.
    void seriesPictures_data() {
        QTest::addColumn<int>("series");
        QTest::addColumn<QSize>("size");
        QTest::newRow("ГЕЛА") << 0 << QSize(200, 205);
        QTest::newRow("ГЕНО") << 1 << QSize(200, 200);
        QTest::newRow("ТН-30-45") << 2 << QSize(200, 200);
    }
    // The bottom-left pixel must have the key colour. withTransparentBackground must make exactly
    // the key-coloured pixels fully transparent and every other pixel fully opaque, checked over
    // every pixel. Each group must cover more than a fifth of the picture, and the centre must not
    // be background.
    void seriesPictures() {
        QFETCH(int, series);
        QFETCH(QSize, size);
        const QImage picture = selection::seriesPicture(series);
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.depth(), 24);
        const QRgb key = qRgb(255, 128, 192);
        QCOMPARE(picture.pixel(0, size.height() - 1), key);
        const QImage shown = selection::withTransparentBackground(picture);
        int clear = 0, opaque = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const bool background = picture.pixel(x, y) == key;
                QCOMPARE(qAlpha(shown.pixel(x, y)), background ? 0 : 255);
                ++(background ? clear : opaque);
            }
        // A fan in the middle, background around it.
        QVERIFY(opaque > size.width() * size.height() / 5);
        QVERIFY(clear > size.width() * size.height() / 5);
        QVERIFY(picture.pixel(size.width() / 2, size.height() / 2) != key);
        // Index 3 has no picture and yields a null image.
        QVERIFY(selection::seriesPicture(3).isNull());
    }

    // With the grid empty, Enter asks for a chart with an empty number and both flags off. After
    // listing, row 4 ("ГЕЛА-5") makes the graph button, the power button and a double click each
    // ask with number "5" and both flags on.
    void chartRequestsCarryTheCurrentNumber() {
        QList<selection::ChartRequest> requests;
        m_w->seams().openChart = [&](TfmMain&, const selection::ChartRequest& r) { requests << r; };
        showWindow();
        // Enter in the grid opens the chart without testing the row.
        QTest::keyClick(grid(), Qt::Key_Return);
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests[0].number.isEmpty());
        QVERIFY(!requests[0].testNumber);
        QVERIFY(!requests[0].drawSystemCurve);
        listAll();
        grid()->setCurrentIndex(grid()->model()->index(4, 1));
        QTest::mouseClick(control<QPushButton>("btnGraf"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>("btnPower"), Qt::LeftButton);
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {},
                           grid()->visualRect(grid()->model()->index(4, 1)).center());
        QCOMPARE(requests.size(), 4);
        // Expected kinds for requests 1 to 3, in the order of the graph button, the power button
        // and the double click.
        const selection::ChartKind kinds[] = {selection::ChartKind::Aerodynamic,
                                              selection::ChartKind::Power,
                                              selection::ChartKind::Aerodynamic};
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(requests[i].number, QStringLiteral("5"));
            QCOMPARE(requests[i].kind, kinds[i - 1]);
            QVERIFY(requests[i].testNumber);
            QVERIFY(requests[i].drawSystemCurve);
        }
    }
};

// QTEST_MAIN creates the application object and runs every private slot in turn. The moc include
// below is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
