// The analog lookup window on a small written catalogue, driven through its controls
// offscreen: the cascade's lists and texts, which pictures show, the catalogue table that
// outlives the window, failures that leave the window open, the add step, the main window's
// button and its setting, and vdy-cli analogs / chart --kind analog on the demo catalogue.
#include "analog/podboranalog.h"
#include "app/mainwindow.h"
#include "db/dm.h"
#include "platform/settings.h"
#include "platform/ui/messagebox.h"
#include "selection/mainwindow.h"
#include "tests/support/catalogue.h"
#include "tests/support/pictures.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace analog;

namespace {

// The chart area's own size: fixture pictures map onto it one to one.
const QSize kArea(681, 457);
// Where each layer shows in the chart area: the background everywhere, a catalogue fan's
// curves top left, a competitor's curves beside them.
const QPoint kBackgroundProbe(600, 300);
// Both probes fall inside exactly one curves box: kZevProbe (20,20) inside zevCurves' box
// {0,0,100,60}, kAnalogProbe (220,20) inside analogCurves' box {200,0,100,60}. kBackgroundProbe
// (600,300) lies outside both, so it reads only the background layer.
const QPoint kZevProbe(20, 20);
const QPoint kAnalogProbe(220, 20);

// Hands kArea to fixtures::boxPicture so every fixture picture has the chart area's size. The
// probe coordinates above can then be read straight off the grabbed area.
QByteArray boxPicture(QRgb c, QRect box) {
    return fixtures::boxPicture(QColor::fromRgb(c), box, kArea);
}
// Fills the whole area with c, so any probe reads c unless a layer above covers that point.
QByteArray background(QRgb c) {
    return boxPicture(c, QRect({0, 0}, kArea));
}
// A catalogue fan's curves occupy the 100×60 box at the origin, which covers kZevProbe and nothing
// of the competitor's box.
QByteArray zevCurves(QRgb c) {
    return boxPicture(c, {0, 0, 100, 60});
}
// A competitor's curves occupy the 100×60 box starting at x=200, which covers kAnalogProbe and
// leaves kZevProbe's box untouched.
QByteArray analogCurves(QRgb c) {
    return boxPicture(c, {200, 0, 100, 60});
}

// Four distinct background colours, so the background probe alone tells which images row the
// window drew. The cases expect GrafType 1 to draw Graf_1 or Graf_31 and GrafType 2 to draw Graf_2
// or Graf_32, depending on the series.
constexpr QRgb kGraf1 = 0xFF0000FF, kGraf2 = 0xFF00A000, kGraf31 = 0xFF00A0A0, kGraf32 = 0xFFA000A0;
// One row of the images table: the Name column's text and the colour its whole-area background
// picture is filled with.
struct Image {
    const char* name;
    QRgb color;
};
// A fresh images dataset stands on Graf_1.
const Image kImages[] = {
    {"Graf_1", kGraf1}, {"Graf_2", kGraf2}, {"Graf_31", kGraf31}, {"Graf_32", kGraf32}};

// One row of the catalogue fan tables (kZev and kTn). grafType picks the background image the
// window draws. curves 0 writes the bytes "no picture" into Graf instead of a picture.
struct CatalogueFan {
    int id;
    const char* name;
    int grafType;
    QRgb curves; // 0: an unreadable picture
};
// Z-3's GrafType 5 serves the case where no background image matches and the background stays. Z-4
// has an unreadable picture and no row in kLinks; unreadablePicture adds its link at run time.
const CatalogueFan kZev[] = {{1, "Z-1", 1, 0xFFC8C800},
                             {2, "Z-2", 2, 0xFF0064C8},
                             {3, "Z-3", 5, 0xFF643200},
                             {4, "Z-4", 1, 0}};
// kTn reuses IDs 1 and 2 from kZev, so a link's ID_ZEV names a fan in either table. Which fan is
// listed depends only on which table the window reads.
const CatalogueFan kTn[] = {{1, "T-1", 1, 0xFF102030}, {2, "T-2", 2, 0xFF302010}};

// The makers' names the cases expect in lblFirm come from the text before '-': "Альфа" from
// kAlpha, "Бета" from kBeta, "Дельта" from kDelta. kGamma has no '-', so its maker is empty.
const char* const kAlpha = "Альфа-Г (аналог ГЕЛА)";
const char* const kBeta = "Бета-ТН";
const char* const kGamma = "Гамма ГЕЛА ТН";
const char* const kDelta = "Дельта-нет";

// One row of the competitor table. A null firm or type is written as a database null through
// text(), not as an empty string.
struct Competitor {
    int id;
    const char* firm; // nullptr: no value
    int order;
    const char* type; // nullptr: no value
    const char* name;
    QRgb graf1, graf2;
};
// The first row's firm names no series: the first firm of an opening.
const Competitor kCompetitors[] = {
    {1, kDelta, 1, "A1", "D1-a", 0xFF808000, 0xFF800080},
    {2, kAlpha, 1, "A1", "A1-a", 0xFFFF8000, 0xFFFF0080},
    {3, kAlpha, 2, "A2", "A2-a", 0xFF80FF00, 0xFF00FF80},
    {4, kAlpha, 1, "A1", "A1-b", 0xFF8000FF, 0xFF0080FF},
    {5, kBeta, 1, "B1", "B1-a", 0xFF404000, 0xFF004040},
    {6, kGamma, 1, "C1", "C1-a", 0xFF400040, 0xFF204060},
    {7, nullptr, 1, "E1", "E1-a", 0xFF606020, 0xFF602060},
    {8, kAlpha, 3, nullptr, "A3-x", 0xFF206060, 0xFF602020},
};

// One link row: analog is a Competitor id, zev a CatalogueFan id in whichever catalogue table the
// lookup reads.
struct Link {
    int analog, zev;
    const char* note; // nullptr: no value
};
// A1-a's first link names Z-2, so its note stands whichever linked fan is chosen.
const Link kLinks[] = {{2, 2, "n1"}, {2, 1, "n2"}, {3, 3, nullptr}, {5, 1, "t1"},
                       {5, 2, "t2"}, {6, 2, "c"},  {1, 1, "d"}};

// Firms whose makers' names hold "-"; the ГЕЛА and the ТН firm share both their types, and
// the first type also with a firm without series. The links' IDs are in both catalogue
// tables, so a link read in the other firm's table names a wrong fan rather than none.
const char* const kVentAlfa = "Вент-Альфа-М (аналог ГЕЛА)";
// The three firm names share the type "ОС-8" (rows 1 to 3). The first two also share "КР-4". This
// lets a fan's links be read under a firm other than the one that owns the fan.
const char* const kTeploBeta = "Тепло-Бета-К (аналог ТН)";
const char* const kNordVent = "Норд-Вент-ДУ";
// Row order interleaves the firms, so a firm's fans do not sit together in ID order.
const Competitor kShared[] = {
    {1, kVentAlfa, 1, "ОС-8", "ОС-8-А", 0xFF808000, 0xFF800080},
    {2, kTeploBeta, 1, "ОС-8", "ОС-8-Б", 0xFFFF8000, 0xFFFF0080},
    {3, kNordVent, 1, "ОС-8", "ОС-8-Н", 0xFF80FF00, 0xFF00FF80},
    {4, kTeploBeta, 2, "КР-4", "КР-4-Б", 0xFF8000FF, 0xFF0080FF},
    {5, kVentAlfa, 2, "КР-4", "КР-4-А", 0xFF404000, 0xFF004040},
};
// Links for competitor IDs 1, 2, 4 and 5. oneAnswer expects ОС-8-А (ID 1, the kVentAlfa fan) to
// show Z-1 even when chosen under kTeploBeta. It expects ОС-8-Б (ID 2) to show T-2 under
// kNordVent.
const Link kSharedLinks[] = {
    {1, 1, "Полная замена"}, {2, 2, "Замена ТН"}, {4, 1, "Крышный ТН"}, {5, 2, "Крышный ГЕЛА"}};

// Linear search of kCompetitors by name. graf 1 returns graf1 and any other value returns graf2.
// An unknown name aborts the run through qFatal, so a misspelt case fails loudly instead of
// comparing against garbage.
QRgb colorOf(const char* competitor, int graf) {
    for (const Competitor& c : kCompetitors)
        if (QByteArray(c.name) == competitor)
            return graf == 1 ? c.graf1 : c.graf2;
    qFatal("no competitor %s", competitor);
}

// Maps nullptr to a jet::Null value, so the column stores a database null; any other pointer is
// decoded as UTF-8.
jet::Value text(const char* s) {
    return s ? jet::Value(QString::fromUtf8(s)) : jet::Value(jet::Null{});
}

// The firm entries of kCompetitors, in the order the window lists them (the null one last).
constexpr int kFirmsListed = 5;

// The images, kZev and kTn, and the competitors and links given.
QByteArray writeCatalogue(const QString& password, const std::vector<Competitor>& competitors,
                          const std::vector<Link>& links);

// `firms` below kFirmsListed keeps the competitors of the first firms only; above it adds
// firms of one competitor fan each.
QByteArray catalogueFile(const QString& password, bool noCompetitors, int firms = kFirmsListed) {
    // With noCompetitors the images and both fan tables are still written, but the competitor and
    // link tables get no rows.
    if (noCompetitors)
        return writeCatalogue(password, {}, {});
    // Keeps rows of the first `firms` distinct firm values in row order, with a null firm counted
    // as one value (an empty QByteArray). With firms=4, kDelta, kAlpha, kBeta and kGamma are kept.
    // Row 7 (null firm) is dropped, and row 8 stays because kAlpha is already kept.
    std::vector<Competitor> competitors;
    QList<QByteArray> kept;
    for (const Competitor& a : kCompetitors) {
        const QByteArray f = a.firm ? QByteArray(a.firm) : QByteArray();
        // A firm enters `kept` only while there is room. A later row of an already-kept firm still
        // passes the check below.
        if (!kept.contains(f) && kept.size() < firms)
            kept << f;
        if (kept.contains(f))
            competitors.push_back(a);
    }
    // The rows below store constData() pointers into this list. It is filled completely before any
    // row takes a pointer, and it lives until writeCatalogue has returned.
    QList<QByteArray> extraFirms; // the texts the rows point to
    for (int i = kFirmsListed; i < firms; ++i)
        extraFirms << QStringLiteral("Фирма %1-ГЕЛА").arg(i).toUtf8();
    // Each extra firm gets one row with ID 100+i, type A1 and name A1-a. For firms=8 that is IDs
    // 105 to 107. None of these IDs appears in kLinks, so the extra fans list no catalogue fans.
    for (int i = kFirmsListed; i < firms; ++i)
        competitors.push_back({100 + i, extraFirms[i - kFirmsListed].constData(), 1, "A1", "A1-a",
                               0xFF808080, 0xFF808080});
    // All of kLinks is written whatever firms were kept.
    return writeCatalogue(password, competitors, {std::begin(kLinks), std::end(kLinks)});
}

QByteArray writeCatalogue(const QString& password, const std::vector<Competitor>& competitors,
                          const std::vector<Link>& links) {
    // The callback fills a table according to its schema's name. A table that matches none of the
    // four names below gets no rows from here.
    return fixtures::catalogueOf(password, [&](const db::TableSchema& ts, jet::TableData& t) {
        const db::TableSchema* s = &ts;
        // A row is given as a function from column name to value. Columns answered with
        // std::nullopt are left to fixtures::addRow.
        auto add = [&](const fixtures::RowValues& f) { fixtures::addRow(t, f); };
        if (s->name == db::imagesTable().name)
            for (const Image& im : kImages)
                add([&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QLatin1String("Name"))
                        return QString::fromLatin1(im.name);
                    if (c == QLatin1String("Image"))
                        return background(im.color);
                    return std::nullopt;
                });
        // The two catalogue tables take the same columns. Only the array of fans differs: kZev or
        // kTn.
        const bool zev = s->name == db::zevTable().name, tn = s->name == db::tnTable().name;
        if (zev || tn) {
            const auto fans = zev ? std::vector<CatalogueFan>(std::begin(kZev), std::end(kZev))
                                  : std::vector<CatalogueFan>(std::begin(kTn), std::end(kTn));
            for (const CatalogueFan& f : fans)
                add([&](const QString& c) -> std::optional<jet::Value> {
                    // The fan's id goes into both "ID" and "№" when a table has them.
                    if (c == QLatin1String("ID") || c == QStringLiteral("№"))
                        return int32_t(f.id);
                    if (c == QLatin1String("Name"))
                        return QString::fromUtf8(f.name);
                    // Num is 40+id and Power 1.5×id, so Z-2 gets Num 42 and Power 3.0. addStep
                    // reads back exactly these values.
                    if (c == QLatin1String("Num"))
                        return int32_t(40 + f.id);
                    if (c == QLatin1String("Power"))
                        return 1.5 * f.id;
                    if (c == QLatin1String("Rate"))
                        return int16_t(1450);
                    if (c == QLatin1String("GrafType"))
                        return uint8_t(f.grafType);
                    // curves 0 writes bytes that are not a picture; unreadablePicture depends on
                    // this.
                    if (c == QLatin1String("Graf"))
                        return f.curves ? zevCurves(f.curves) : QByteArray("no picture");
                    return std::nullopt;
                });
        }
        // The competitor table takes the rows passed in, not kCompetitors, so catalogueFile and
        // oneAnswer can write different competitor sets.
        if (s->name == db::analogTable().name)
            for (const Competitor& a : competitors)
                add([&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QLatin1String("ID"))
                        return int32_t(a.id);
                    if (c == QLatin1String("Firm"))
                        return text(a.firm);
                    if (c == QLatin1String("Order"))
                        return int32_t(a.order);
                    if (c == QLatin1String("Type"))
                        return text(a.type);
                    if (c == QLatin1String("Name"))
                        return QString::fromUtf8(a.name);
                    if (c == QLatin1String("Graf_1"))
                        return analogCurves(a.graf1);
                    if (c == QLatin1String("Graf_2"))
                        return analogCurves(a.graf2);
                    return std::nullopt;
                });
        if (s->name == db::linkTable().name)
            for (const Link& l : links)
                add([&](const QString& c) -> std::optional<jet::Value> {
                    if (c == QLatin1String("ID_Analog"))
                        return int32_t(l.analog);
                    if (c == QLatin1String("ID_ZEV"))
                        return int32_t(l.zev);
                    if (c == QLatin1String("Note"))
                        return text(l.note);
                    return std::nullopt;
                });
    });
}

using fixtures::openCatalogue;

// Read from the program folder's settings. It is empty when the setting is absent, which
// initTestCase turns into a failure before any catalogue is written.
QString password() {
    return platform::systemSetting("Database", "Password", VDY_BIN_DIR).value_or(QString());
}

// Finds the control by object name among all descendants. A missing control aborts the run with
// its name rather than handing back a null pointer.
template <class W> W* control(QWidget* window, const char* name) {
    auto* w = window->findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Every entry's text in list order, which the cases compare against whole lists.
QStringList items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

QStringList items(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

// A user's choices, in order.
struct Step {
    // Each kind drives one control in perform(). value is used by Firm and TypeText, index by
    // Type, Name and Fan.
    enum Kind { Firm, Type, TypeText, Name, Fan } kind;
    QString value; // firm entry or typed text
    int index = 0; // entry of the list
};

// Drives a control the way a user would, so the window's own signal handlers run the cascade.
void perform(TPodborAnalog& w, const Step& s) {
    switch (s.kind) {
    case Step::Firm: {
        // Clicks the radio button whose text equals value. A step built from nullptr has a null
        // value, which matches the button with empty text that a null firm gets.
        auto* group = control<QButtonGroup>(&w, "rgAnalogItems");
        for (QAbstractButton* b : group->buttons())
            if (b->text() == s.value) {
                b->click();
                return;
            }
        // qFatal does not return, so control never falls through into the next case.
        qFatal("no firm %s", qPrintable(s.value));
    }
    case Step::Type:
        // Setting the index fires the combo's index-change signal. TypeText instead replaces only
        // the editable text, which the window must match against its types itself.
        control<QComboBox>(&w, "cmbShortName")->setCurrentIndex(s.index);
        return;
    case Step::TypeText:
        control<QComboBox>(&w, "cmbShortName")->setEditText(s.value);
        return;
    case Step::Name:
        // A choice from the list: the signal the list sends when a user picks an entry.
        emit control<QComboBox>(&w, "cmbFullName")->activated(s.index);
        return;
    case Step::Fan:
        // Selecting a row changes the current catalogue fan, which picks the background and
        // catalogue curves.
        control<QListWidget>(&w, "lbZEV")->setCurrentRow(s.index);
        return;
    }
}

// firm(nullptr) gives a null QString, which compares equal to the empty text of the null firm's
// button.
Step firm(const char* f) {
    return {Step::Firm, f ? QString::fromUtf8(f) : QString(), 0};
}
Step type(int i) {
    return {Step::Type, {}, i};
}
Step typed(const char* t) {
    return {Step::TypeText, QString::fromUtf8(t), 0};
}
Step name(int i) {
    return {Step::Name, {}, i};
}
Step fan(int i) {
    return {Step::Fan, {}, i};
}

// What the window shows afterwards. kKeep: the colour the probe showed before the last step.
constexpr QRgb kKeep = 1, kHidden = 0;
// What to compare after the last step: the three controls' lists, both label texts, and the colour
// each probe must read. kKeep means the probe's reading just before the last step, with a hidden
// layer read as kHidden (0).
struct Expect {
    QStringList types, names, fans;
    QString lblFirm, lblZEV;
    QRgb background, zev, competitor;
};

// title names the data row. steps run in order on a freshly opened window.
struct Case {
    const char* title;
    std::vector<Step> steps;
    Expect expect;
};

const QString kFirmAlpha = QStringLiteral("Название вентилятора \"Альфа\":");
// The empty entry comes from row 8, whose type is null.
const QStringList kAlphaTypes{"A1", "A2", ""};
// Names are listed for type A1 across firms in ID order: D1-a (1, kDelta), A1-a (2), A1-b (4).
// That is why the kDelta case expects the same list.
const QStringList kA1Names{"D1-a", "A1-a", "A1-b"};

std::vector<Case> cases() {
    const QString z = kZevLabelBlank;
    // Worked first case: kAlpha, type 0 (A1), name 1 (A1-a, ID 2). Its links are Z-2 "n1" and Z-1
    // "n2", shown as {"Z-1","Z-2"}. Fan 0 is Z-1 with GrafType 1, so the background is Graf_1, yet
    // the label keeps the first link's note "n1".
    return {
        {"ГЕЛА, GrafType 1: Graf_1 and the competitor's Graf_1; the first link's note",
         {firm(kAlpha), type(0), name(1), fan(0)},
         {kAlphaTypes,
          kA1Names,
          {"Z-1", "Z-2"},
          kFirmAlpha,
          z + "n1",
          kGraf1,
          kZev[0].curves,
          colorOf("A1-a", 1)}},
        {"ГЕЛА, GrafType 2: Graf_2 and Graf_2; the note stays the first link's",
         {firm(kAlpha), type(0), name(1), fan(1)},
         {kAlphaTypes,
          kA1Names,
          {"Z-1", "Z-2"},
          kFirmAlpha,
          z + "n1",
          kGraf2,
          kZev[1].curves,
          colorOf("A1-a", 2)}},
        {"other GrafType and an empty note: the background stays, Graf_2, no error",
         {firm(kAlpha), type(1)},
         {kAlphaTypes,
          {"A2-a"},
          {"Z-3"},
          kFirmAlpha,
          z,
          kKeep,
          kZev[2].curves,
          colorOf("A2-a", 2)}},
        {"no links: not chosen, both fan pictures hidden, background unchanged",
         {firm(kAlpha), type(0), name(2)},
         {kAlphaTypes, kA1Names, {}, kFirmAlpha, kZevLabelNone, kKeep, kHidden, kHidden}},
        {"ТН, GrafType 1: Graf_31",
         {firm(kBeta)},
         {{"B1"},
          {"B1-a"},
          {"T-1", "T-2"},
          "Название вентилятора \"Бета\":",
          z + "t1",
          kGraf31,
          kTn[0].curves,
          colorOf("B1-a", 1)}},
        {"ТН, GrafType 2: Graf_32",
         {firm(kBeta), fan(1)},
         {{"B1"},
          {"B1-a"},
          {"T-1", "T-2"},
          "Название вентилятора \"Бета\":",
          z + "t1",
          kGraf32,
          kTn[1].curves,
          colorOf("B1-a", 2)}},
        {"both codes and no '-': series ТН, an empty maker",
         {firm(kGamma)},
         {{"C1"},
          {"C1-a"},
          {"T-2"},
          "Название вентилятора \"\":",
          z + "c",
          kGraf32,
          kTn[1].curves,
          colorOf("C1-a", 2)}},
        {"no series: the previous table, no background or catalogue picture, the frame kept",
         {firm(kBeta), firm(kDelta), name(0)},
         {{"A1"},
          kA1Names,
          {"T-1"},
          "Название вентилятора \"Дельта\":",
          z + "d",
          kKeep,
          kHidden,
          colorOf("D1-a", 1)}},
        {"a firm without types: empty lists, the heading and the pictures stay",
         {firm(kAlpha), type(0), name(1), fan(0), firm(nullptr)},
         {{}, {}, {}, kFirmAlpha, z, kKeep, kKeep, kKeep}},
        {"a type without names: only the name list empties",
         {firm(kAlpha), type(0), name(1), fan(0), type(2)},
         {kAlphaTypes, {}, {"Z-1", "Z-2"}, kFirmAlpha, z + "n1", kKeep, kKeep, kKeep}},
        {"typed text that names no type: only the name list empties, no error",
         {firm(kAlpha), type(0), name(1), fan(0), typed("A9")},
         {kAlphaTypes, {}, {"Z-1", "Z-2"}, kFirmAlpha, z + "n1", kKeep, kKeep, kKeep}},
        {"typed text that names a type chooses it",
         {firm(kAlpha), typed("A2")},
         {kAlphaTypes,
          {"A2-a"},
          {"Z-3"},
          kFirmAlpha,
          z,
          kKeep,
          kZev[2].curves,
          colorOf("A2-a", 2)}},
    };
}

// A hidden layer reads as kHidden, whatever colour lies beneath it in the grab.
QRgb probe(const QImage& area, QPoint p, bool visible) {
    return visible ? area.pixel(p) : kHidden;
}

} // namespace

// Each test opens the catalogue afresh in init() and installs it as db::DM. Message boxes are
// recorded in m_boxes instead of shown, so a failure never blocks the run.
class TestAnalog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<db::TDM> m_dm;
    QList<ui::MessageRequest> m_boxes;
    QList<QPointer<TPodborAnalog>> m_shown;

    // show() rather than a blocking run, so the test drives the window's controls and reads its
    // state itself.
    std::unique_ptr<TPodborAnalog> open() {
        auto w = std::make_unique<TPodborAnalog>(*m_dm);
        w->show();
        return w;
    }

private slots:
    // Writes the shared catalogue once for all tests. The handler answers every box with Ok and
    // records it; tests then assert that m_boxes is empty or check its contents.
    void initTestCase() {
        QVERIFY2(!password().isEmpty(), "no shipped vdy.ini in the program folder");
        m_file = m_dir.filePath("analog.mdb");
        QVERIFY(fixtures::writeFile(m_file, catalogueFile(password(), false)));
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            m_boxes << r;
            return QMessageBox::Ok;
        });
    }

    // CatalogTable() outlives windows, so it is reset before each test. Tests that need a starting
    // table set it themselves.
    void init() {
        m_boxes.clear();
        CatalogTable() = QString();
        m_dm = openCatalogue(m_file, password());
        db::DM = m_dm.get();
    }

    // Clears the global before destroying the TDM it points to, so no code finds a dangling db::DM
    // between tests.
    void cleanup() {
        db::DM = nullptr;
        m_dm.reset();
    }

    void windowLayout() {
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        auto w = open();
        QCOMPARE(w->objectName(), QStringLiteral("PodborAnalog"));
        QCOMPARE(w->windowTitle(),
                 QStringLiteral("Подбор аналогов для других производителей 09.05"));
        QVERIFY(w->isModal());
        QCOMPARE(w->size(), QSize(700, 688));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // The frame's centre may differ from the screen's available centre by at most 2 pixels in
        // total, to allow for rounding.
        QVERIFY((w->frameGeometry().center() - centre).manhattanLength() <= 2);
        const struct {
            const char* name;
            QRect geometry;
        } placed[] = {{"pAnalog", {8, 8, 681, 120}},  {"rgAnalog", {15, 40, 255, 70}},
                      {"pZEV", {8, 135, 681, 80}},    {"lbZEV", {15, 32, 362, 40}},
                      {"btnAdd", {400, 32, 60, 40}},  {"imgGrag", {8, 220, 681, 457}},
                      {"imgZEV", {8, 220, 681, 457}}, {"imgAnalog", {8, 220, 681, 457}},
                      {"Image1", {128, 640, 521, 33}}};
        for (const auto& p : placed)
            QCOMPARE(control<QWidget>(w.get(), p.name)->geometry(), p.geometry);
        QCOMPARE(control<QComboBox>(w.get(), "cmbShortName")->width(), 260);
        QCOMPARE(control<QComboBox>(w.get(), "cmbFullName")->width(), 260);
        QVERIFY(control<QComboBox>(w.get(), "cmbShortName")->isEditable());
        auto* add = control<QPushButton>(w.get(), "btnAdd");
        QVERIFY(add->isHidden() && !add->isEnabled());
        QCOMPARE(add->text(), QStringLiteral("Добавить"));
        const struct {
            const char* name;
            const char* text;
        } texts[] = {{"lblAnalogName1", "Производитель, для которого"},
                     {"lblAnalogName2", "подбирается аналог ZEV™:"},
                     {"lblShortName", " - кракое название"},
                     {"lblFullName", " - полное название"}};
        for (const auto& t : texts)
            QCOMPARE(control<QLabel>(w.get(), t.name)->text(), QString::fromUtf8(t.text));
        // Bottom to top: background, catalogue fan, competitor, legend.
        QStringList order;
        // For widgets, children() lists siblings in stacking order, bottom first, so this order is
        // the order the layers paint.
        for (QObject* c : w->children())
            if (c->objectName().startsWith("img") || c->objectName() == "Image1")
                order << c->objectName();
        QCOMPARE(order, QStringList({"imgGrag", "imgZEV", "imgAnalog", "Image1"}));
        // The legend bitmap covers the foot of the area over any background.
        const QImage area = w->grabChartArea();
        // Image1 sits at (128,640) in the window and the chart area at (8,220), so the legend
        // starts at (120,420) in area coordinates. The probe lies 30,9 inside it.
        QCOMPARE(area.pixel(QPoint(120, 420) + QPoint(30, 9)), qRgb(0, 124, 195));
        QVERIFY(m_boxes.isEmpty());
    }

    // Rows carry only an index. cascade() rebuilds cases() and picks the one it names.
    void cascade_data() {
        QTest::addColumn<int>("index");
        const auto all = cases();
        for (size_t i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].title) << int(i);
    }

    void cascade() {
        QFETCH(int, index);
        const Case c = cases()[size_t(index)];
        // The window's first firm names no series: start from a table a firm named before.
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        auto w = open();
        QImage before;
        bool zevBefore = false, competitorBefore = false;
        // The area and visibility are grabbed before every step, so after the loop they hold the
        // state just before the last step, which is what kKeep refers to.
        for (const Step& s : c.steps) {
            before = w->grabChartArea();
            zevBefore = w->lookup().imgZEV.visible;
            competitorBefore = w->lookup().imgAnalog.visible;
            perform(*w, s);
        }
        const Expect& e = c.expect;
        QCOMPARE(items(control<QComboBox>(w.get(), "cmbShortName")), e.types);
        QCOMPARE(items(control<QComboBox>(w.get(), "cmbFullName")), e.names);
        QCOMPARE(items(control<QListWidget>(w.get(), "lbZEV")), e.fans);
        QCOMPARE(control<QLabel>(w.get(), "lblFirm")->text(), e.lblFirm);
        QCOMPARE(control<QLabel>(w.get(), "lblZEV")->text(), e.lblZEV);
        const QImage area = w->grabChartArea();
        const bool zevShown = !control<QWidget>(w.get(), "imgZEV")->isHidden();
        const bool competitorShown = !control<QWidget>(w.get(), "imgAnalog")->isHidden();
        QVERIFY(!control<QWidget>(w.get(), "imgGrag")->isHidden());
        // kKeep resolves to the earlier grab's pixel, or to kHidden if that layer was hidden
        // before the last step. Any other value is compared as given.
        auto expected = [&](QRgb want, QPoint p, bool wasVisible) {
            return want == kKeep ? probe(before, p, wasVisible) : want;
        };
        // The background layer must be visible (checked above), so its probe is always read.
        QCOMPARE(area.pixel(kBackgroundProbe), expected(e.background, kBackgroundProbe, true));
        QCOMPARE(probe(area, kZevProbe, zevShown), expected(e.zev, kZevProbe, zevBefore));
        QCOMPARE(probe(area, kAnalogProbe, competitorShown),
                 expected(e.competitor, kAnalogProbe, competitorBefore));
        // The first recorded box's text goes into the failure message.
        QVERIFY2(m_boxes.isEmpty(), m_boxes.isEmpty() ? "" : qPrintable(m_boxes[0].text));
        QVERIFY(w->isVisible());
    }

    // An unreadable catalogue picture leaves imgZEV hidden without a word.
    void unreadablePicture() {
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        auto w = open();
        // Z-4 is linked to nothing: choose it through the window's own statement path.
        QSqlQuery q(m_dm->ADOConnection->database());
        // Links A1-b (ID 4) to Z-4. After kAlpha chooses the catalogue table, name(2) picks A1-b
        // from D1-a, A1-a, A1-b, and Z-4 becomes its only fan.
        QVERIFY(q.exec("INSERT INTO VentDY_Link (ID_Analog, ID_ZEV, Note) VALUES (4, 4, 'x')"));
        perform(*w, firm(kAlpha));
        perform(*w, name(2));
        QCOMPARE(items(control<QListWidget>(w.get(), "lbZEV")), QStringList{"Z-4"});
        // Z-4's Graf bytes are not a picture, so the catalogue layer stays hidden while the
        // competitor's curves still show.
        QVERIFY(control<QWidget>(w.get(), "imgZEV")->isHidden());
        QVERIFY(!control<QWidget>(w.get(), "imgAnalog")->isHidden());
        QVERIFY(m_boxes.isEmpty());
    }

    // CatalogTable outlives the window; before any firm named a series the statements fail,
    // the failure is reported and the window still opens.
    void catalogTableAcrossOpenings() {
        // init() cleared it, as at program start.
        QCOMPARE(CatalogTable(), QString());
        {
            // The inner scope destroys the first window before the second opens, so only
            // CatalogTable() carries state across.
            auto w = open();
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
            QVERIFY(w->isVisible());
            // The first firm, in ID order, is kDelta, which names no series. With no table chosen
            // yet, its statements fail and produce the single critical box.
            QCOMPARE(w->lookup().firms.value(0), QString::fromUtf8(kDelta));
            // The failure ended the event: the heading keeps its design-time text.
            QCOMPARE(control<QLabel>(w.get(), "lblFirm")->text(), kFirmLabel);
            perform(*w, firm(kBeta));
            // Choosing kBeta sets CatalogTable() to the ТН table, and the value survives the
            // window checked next.
            QCOMPARE(CatalogTable(), QStringLiteral("VentDY_TN"));
        }
        QCOMPARE(CatalogTable(), QStringLiteral("VentDY_TN"));
        m_boxes.clear();
        auto w = open();
        QVERIFY(m_boxes.isEmpty());
        // The first firm has no series: D1-a's link (ID 1) reads in VentDY_TN.
        QCOMPARE(items(control<QListWidget>(w.get(), "lbZEV")), QStringList({"T-1"}));
        QCOMPARE(control<QLabel>(w.get(), "lblFirm")->text(),
                 QStringLiteral("Название вентилятора \"Дельта\":"));
    }

    // Up to four firms share the group's height as they always did; more keep a readable
    // line each and scroll inside the group, which keeps its place and size. Every entry can
    // be read, and chosen by keyboard and by mouse.
    void manyFirms_data() {
        // Four firms fit the group without scrolling; five and eight need the scroll area (firms >
        // 4).
        QTest::addColumn<int>("firms");
        QTest::newRow("four") << 4;
        QTest::newRow("five") << 5;
        QTest::newRow("eight") << 8;
    }
    // Replaces m_dm with a catalogue holding `firms` firms; cleanup() releases it as usual.
    void manyFirms() {
        QFETCH(int, firms);
        const QString file = m_dir.filePath(QStringLiteral("firms%1.mdb").arg(firms));
        QVERIFY(fixtures::writeFile(file, catalogueFile(password(), false, firms)));
        m_dm = openCatalogue(file, password());
        db::DM = m_dm.get();
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        auto w = open();
        // Waits until the window is exposed, so geometry and visibility are settled before they
        // are measured.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(int(w->lookup().firms.size()), firms);
        auto* group = control<QGroupBox>(w.get(), "rgAnalog");
        QCOMPARE(group->geometry(), QRect(15, 40, 255, 70));
        const QList<QAbstractButton*> buttons =
            control<QButtonGroup>(w.get(), "rgAnalogItems")->buttons();
        QCOMPARE(int(buttons.size()), firms);
        auto* scroll = control<QScrollArea>(w.get(), "rgAnalogScroll");
        // The scroll area appears only when there are more than four firms.
        QCOMPARE(scroll->isVisible(), firms > 4);
        const QRect inside = group->rect();
        for (int i = 0; i < firms; ++i) {
            QAbstractButton* b = buttons[i];
            QCOMPARE(b->text(), w->lookup().firms[i]);
            // A whole line of text, the whole text, in the group, overlapping no other entry.
            const QFontMetrics fm(b->font());
            QVERIFY2(b->height() >= fm.height(), qPrintable(b->text()));
            // A size hint that fits the button's width means the text is not clipped.
            QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(b->text()));
            const QRect r(b->mapTo(group, QPoint(0, 0)), b->size());
            // With four or fewer firms the buttons are the group's direct children and lie wholly
            // inside it.
            if (firms <= 4) {
                QCOMPARE(b->parentWidget(), group);
                QVERIFY(inside.contains(r));
            }
            // Each entry's top lies below the previous entry's bottom, so no two entries overlap.
            if (i > 0) {
                const QAbstractButton* prev = buttons[i - 1];
                QVERIFY(QRect(prev->mapTo(group, QPoint(0, 0)), prev->size()).bottom() < r.top());
            }
        }
        // Screenshots are saved only when VDY_SCREENSHOT_DIR is set.
        if (qEnvironmentVariableIsSet("VDY_SCREENSHOT_DIR"))
            w->grab().save(qEnvironmentVariable("VDY_SCREENSHOT_DIR") +
                           QStringLiteral("/analog-firms-%1.png").arg(firms));

        // The keyboard: from the first entry down to the last, which comes into sight.
        QAbstractButton* last = buttons.last();
        // The window must be active for key clicks to reach the focused button.
        QApplication::setActiveWindow(w.get());
        buttons.first()->setFocus();
        // The first entry is already checked when the window opens.
        QVERIFY(buttons.first()->isChecked());
        // Down arrow moves the check through the exclusive radio group, one entry per press.
        for (int i = 1; i < firms; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(last->isChecked());
        QCOMPARE(w->lookup().firmIndex, firms - 1);
        // With scrolling, an entry is in sight when it lies inside the viewport; otherwise it must
        // lie inside the group.
        const auto inSight = [&](QAbstractButton* b) {
            const QRect r(b->mapTo(group, QPoint(0, 0)), b->size());
            const QWidget* view = firms > 4 ? scroll->viewport() : group;
            return QRect(view->mapTo(group, QPoint(0, 0)), view->size()).contains(r);
        };
        QVERIFY(inSight(last));

        // The mouse: back to the first entry, then scroll down and click the last one.
        if (firms > 4)
            scroll->verticalScrollBar()->setValue(0);
        QVERIFY(inSight(buttons.first()));
        // On the circle: a radio button takes clicks on its circle and text only.
        const auto circle = [](QAbstractButton* b) { return QPoint(6, b->height() / 2); };
        QTest::mouseClick(buttons.first(), Qt::LeftButton, {}, circle(buttons.first()));
        QCOMPARE(w->lookup().firmIndex, 0);
        if (firms > 4) {
            // Once scrolled back to the top with five or more firms, the last entry is out of
            // sight, so the later click proves the scroll brought it in.
            QVERIFY(!inSight(last));
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        QVERIFY(inSight(last));
        QTest::mouseClick(last, Qt::LeftButton, {}, circle(last));
        QVERIFY(last->isChecked());
        QCOMPARE(w->lookup().firmIndex, firms - 1);
        QVERIFY(m_boxes.isEmpty());
    }

    // No table is chosen (init() cleared it), and still no box is shown when there are no
    // competitors.
    void emptyCompetitorTable() {
        const QString file = m_dir.filePath("empty.mdb");
        QVERIFY(fixtures::writeFile(file, catalogueFile(password(), true)));
        m_dm = openCatalogue(file, password());
        db::DM = m_dm.get();
        auto w = open();
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(w->lookup().firms.isEmpty());
        QVERIFY(control<QButtonGroup>(w.get(), "rgAnalogItems")->buttons().isEmpty());
        QVERIFY(items(control<QComboBox>(w.get(), "cmbShortName")).isEmpty());
        QCOMPARE(control<QLabel>(w.get(), "lblZEV")->text(), kZevLabel);
        QCOMPARE(control<QLabel>(w.get(), "lblFirm")->text(), kFirmLabel);
        // The design-time background and legend, as a fresh lookup paints them.
        QCOMPARE(w->grabChartArea(), AnalogLookup(*m_dm).renderChartArea());
    }

    // A statement that fails mid-cascade is reported; the window stays open with what the
    // steps before it did.
    void databaseErrorInStep() {
        // The link table is dropped after kAlpha is chosen, so only the next step's link statement
        // fails.
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        auto w = open();
        perform(*w, firm(kAlpha));
        QSqlQuery q(m_dm->ADOConnection->database());
        QVERIFY(q.exec("DROP TABLE VentDY_Link"));
        m_boxes.clear();
        perform(*w, name(2));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].caption, QStringLiteral("VDY"));
        QVERIFY(w->isVisible());
        // The name combo has already moved to entry 2 when the failing statement runs. The fan
        // list, its label and the catalogue picture are reset, as the checks below show.
        QCOMPARE(control<QComboBox>(w.get(), "cmbFullName")->currentIndex(), 2);
        QVERIFY(items(control<QListWidget>(w.get(), "lbZEV")).isEmpty());
        QCOMPARE(control<QLabel>(w.get(), "lblZEV")->text(), kZevLabel);
        QVERIFY(control<QWidget>(w.get(), "imgZEV")->isHidden());
    }

    // The hidden button's action: one row with Num, Name, Power and Rate; the others empty.
    void addStep() {
        // kAlpha, name 1 (A1-a), fan 1 (Z-2). The added row then holds Num 42 = 40+2, Power 3.0 =
        // 1.5×2 and Rate 1450, as writeCatalogue wrote them.
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        auto w = open();
        perform(*w, firm(kAlpha));
        perform(*w, name(1));
        perform(*w, fan(1));
        w->btnAddClick();
        QVERIFY(m_boxes.isEmpty());
        db::TableCursor* v = m_dm->atVariant;
        QVERIFY(v->isOpen());
        QCOMPARE(v->recordCount(), 1);
        // Num was written as an integer but reads back from atVariant as the text "42".
        QCOMPARE(v->value("Num"), QVariant(QStringLiteral("42")));
        QCOMPARE(v->asString("Name"), QStringLiteral("Z-2"));
        QCOMPARE(v->asDouble("Power"), 3.0);
        QCOMPARE(v->asInt("Rate"), 1450);
        QVERIFY(v->isNull("№") && v->isNull("Reserv") && v->isNull("Eficiency"));
    }

    // The main window's button: hidden and disabled unless vdy.ini reveals it; it and
    // btnAnalogClick open the same modal window.
    void mainWindowButton_data() {
        // Each row writes this text as vdy.ini. Only ShowAnalogs=1 is expected to reveal the
        // button.
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no setting") << "" << false;
        QTest::newRow("ShowAnalogs=0") << "[Functions]\nShowAnalogs=0\n" << false;
        QTest::newRow("ShowAnalogs=1") << "[Functions]\nShowAnalogs=1\n" << true;
    }

    void mainWindowButton() {
        QFETCH(QString, ini);
        QFETCH(bool, shown);
        QTemporaryDir programDir;
        QVERIFY(fixtures::writeFile(programDir.filePath("vdy.ini"), ini.toUtf8()));
        // Points the TDM at the temporary folder so the main window reads this vdy.ini.
        m_dm->setProgramDir(programDir.path());
        CatalogTable() = QStringLiteral("VentDY_ZEV");
        std::unique_ptr<QWidget> main(app::createMainWindow());
        auto* button = control<QToolButton>(main.get(), "SpeedButton1");
        QCOMPARE(!button->isHidden(), shown);
        QCOMPARE(button->isEnabled(), shown);
        // Revealed, it covers none of the other commands.
        const QRect at(button->mapTo(main.get(), QPoint(0, 0)), button->size());
        // Only visible push buttons count; hidden ones may share the button's place.
        for (QPushButton* other : main->findChildren<QPushButton*>())
            if (!other->isHidden())
                QVERIFY2(
                    !at.intersects(QRect(other->mapTo(main.get(), QPoint(0, 0)), other->size())),
                    qPrintable(other->objectName()));
        QStringList opened;
        // Replaces running the modal window: the handler checks that PodborAnalog() points at this
        // window and records its first firm.
        setModalHandler([&](TPodborAnalog& w) {
            QCOMPARE(PodborAnalog(), &w);
            opened << w.lookup().firms.value(0);
        });
        // The button is clicked only when shown, while btnAnalogClick runs in every row, so the
        // window opens twice or once.
        if (shown)
            button->click();
        static_cast<selection::TfmMain*>(main.get())->btnAnalogClick();
        setModalHandler({});
        QCOMPARE(opened.size(), shown ? 2 : 1);
        QCOMPARE(opened.last(), QString::fromUtf8(kDelta));
        // PodborAnalog() is null again once the modal run has ended.
        QVERIFY(!PodborAnalog());
    }

    // The window and vdy-cli analogs give one answer for every firm, type and competitor fan:
    // a fan's links are read in its own firm's catalogue table, whichever firm lists it under
    // a shared type and whichever firm was chosen before. The window is opened afresh for each
    // firm, down the list and up it, as users come to a firm; the CLI walks the list once.
    void oneAnswer_data() {
        // The rest of each row names one firm and competitor fan, with the replacement and label
        // expected for it.
        QTest::addColumn<QString>("file"); // empty: the demo catalogue
        QTest::addColumn<QString>("firm");
        QTest::addColumn<QString>("competitor");
        QTest::addColumn<QString>("analog"); // the competitor fan's own replacement
        QTest::addColumn<QString>("label");
        QTest::newRow("demo catalogue: ОСА-8 of Дымсталь listed under Бореас")
            << QString() << QStringLiteral("Бореас-ДУ") << QStringLiteral("ОСА-8-7,5/1450")
            << QStringLiteral("ГЕЛА-094-18,5/1450-01") << kZevLabelBlank + "Полная замена";
        QTest::newRow("firms with '-': a ГЕЛА fan listed under the ТН firm")
            << QStringLiteral("shared.mdb") << QString::fromUtf8(kTeploBeta)
            << QStringLiteral("ОС-8-А") << QStringLiteral("Z-1")
            << kZevLabelBlank + "Полная замена";
        QTest::newRow("firms with '-': a ТН fan listed under the firm without series")
            << QStringLiteral("shared.mdb") << QString::fromUtf8(kNordVent)
            << QStringLiteral("ОС-8-Б") << QStringLiteral("T-2") << kZevLabelBlank + "Замена ТН";
    }
    void oneAnswer() {
        QFETCH(QString, file);
        QFETCH(QString, firm);
        QFETCH(QString, competitor);
        QFETCH(QString, analog);
        QFETCH(QString, label);
        // An empty file means the demo catalogue in the program folder. The row is skipped when
        // that file is absent.
        const QString path =
            file.isEmpty() ? QStringLiteral(VDY_BIN_DIR "/vdy.mdb") : m_dir.filePath(file);
        if (file.isEmpty() && !QFile::exists(path))
            QSKIP("no demo catalogue in the program folder");
        // shared.mdb holds kShared and kSharedLinks only.
        if (!file.isEmpty())
            QVERIFY(fixtures::writeFile(
                path, writeCatalogue(password(), {std::begin(kShared), std::end(kShared)},
                                     {std::begin(kSharedLinks), std::end(kSharedLinks)})));
        QProcess p;
        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"),
                {"analogs", "--db", path, "--format", "json"});
        // Waits at most 60 seconds for the CLI to finish.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonArray cliFirms =
            QJsonDocument::fromJson(p.readAllStandardOutput()).object()["firms"].toArray();
        QVERIFY(!cliFirms.isEmpty());

        // The window reads the same file the CLI read.
        m_dm = openCatalogue(path, password());
        db::DM = m_dm.get();
        bool seen = false;
        // Two passes, down the list and up it. Each pass starts with no table, and the window is
        // reopened per firm, so a firm without series meets a different table left by the previous
        // firm in each direction.
        for (const bool upwards : {false, true}) {
            CatalogTable() = QString(); // as the program starts
            for (int k = 0; k < cliFirms.size(); ++k) {
                // Upwards, k=0 takes the last firm.
                const int f = upwards ? int(cliFirms.size()) - 1 - k : k;
                const QJsonObject cf = cliFirms[f].toObject();
                m_boxes.clear();
                auto w = open();
                // The window's firm list must be in the CLI's order, so index f names the same
                // firm in both.
                QCOMPARE(w->lookup().firms.value(f), cf["firm"].toString());
                // Built directly because the firm's text comes from the JSON, not from a const
                // char*.
                perform(*w, {Step::Firm, cf["firm"].toString(), 0});
                const QJsonArray types = cf["types"].toArray();
                QCOMPARE(int(w->lookup().shortNames.size()), int(types.size()));
                for (int t = 0; t < types.size(); ++t) {
                    perform(*w, type(t));
                    const QJsonArray fans = types[t]["fans"].toArray();
                    QCOMPARE(int(w->lookup().fullNames.size()), int(fans.size()));
                    for (int n = 0; n < fans.size(); ++n) {
                        perform(*w, name(n));
                        const QJsonObject cli = fans[n].toObject();
                        const QString where = cf["firm"].toString() + " / " +
                                              types[t]["type"].toString() + " / " +
                                              cli["name"].toString();
                        QStringList analogs;
                        for (const QJsonValue a : cli["analogs"].toArray())
                            analogs << a.toString();
                        const QStringList shown = items(control<QListWidget>(w.get(), "lbZEV"));
                        QVERIFY2(w->lookup().currentFullName() == cli["name"].toString(),
                                 qPrintable(where));
                        QVERIFY2(control<QLabel>(w.get(), "lblZEV")->text() ==
                                     cli["label"].toString(),
                                 qPrintable(where));
                        QVERIFY2(shown == analogs, qPrintable(where + ": " + shown.join(", ")));
                        // A replacement is drawn beside the competitor's curve.
                        QVERIFY2(control<QWidget>(w.get(), "imgZEV")->isHidden() ==
                                     analogs.isEmpty(),
                                 qPrintable(where));
                        QVERIFY2(m_boxes.isEmpty(), qPrintable(where));
                        // Records that the row's firm and competitor pair was met, and checks its
                        // single replacement and label each time it is met.
                        if (cf["firm"].toString() == firm && cli["name"].toString() == competitor) {
                            seen = true;
                            QCOMPARE(analogs, QStringList{analog});
                            QCOMPARE(cli["label"].toString(), label);
                        }
                    }
                }
            }
        }
        // Fails the row if its firm and competitor never appeared in the CLI output.
        QVERIFY(seen);
    }

    // vdy-cli on the demo catalogue: the lists as the window shows them, and the chart area
    // the window shows, pixel for pixel.
    void cliOnDemoCatalogue() {
        const QString demo = QStringLiteral(VDY_BIN_DIR "/vdy.mdb");
        if (!QFile::exists(demo))
            QSKIP("no demo catalogue in the program folder");
        QProcess p;
        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"),
                {"analogs", "--db", demo, "--format", "json"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QMap<QString, QJsonObject> fans;
        QStringList firms;
        QString table;
        // `table` follows the catalogue table the window would use. A firm with a series sets it,
        // a firm without one keeps the previous value, and leading firms without series expect an
        // empty string.
        for (const QJsonValue f : root["firms"].toArray()) {
            firms << f["firm"].toString();
            // A firm without series works with the table the firm before it left.
            if (seriesOf(firms.last()))
                table = tableOf(seriesOf(firms.last()));
            QCOMPARE(f["catalogTable"].toString(), table);
            for (const QJsonValue t : f["types"].toArray())
                for (const QJsonValue n : t["fans"].toArray())
                    fans.insert(n["name"].toString(), n.toObject());
        }
        QVERIFY(firms.contains(QStringLiteral("Вентмаш ГЕЛА")));
        // The empty firm comes from a competitor row whose firm is null.
        QVERIFY(firms.contains(QString()));
        const QJsonObject full = fans.value(QStringLiteral("ВОД-5-7,5/2900"));
        QCOMPARE(full["analogs"].toArray().size(), 2);
        QCOMPARE(full["label"].toString(),
                 QStringLiteral("Аналог ZEV™ : Полная замена, запас по расходу и давлению"));
        QCOMPARE(fans.value(QStringLiteral("ВОД-6,3-15/2900"))["label"].toString(), kZevLabelBlank);
        QCOMPARE(fans.value(QStringLiteral("ОСА-8Б-7,5/1450"))["label"].toString(), kZevLabelNone);
        QCOMPARE(fans.value(QStringLiteral("ТВ-4-2,2/2900"))["analogs"].toArray().at(0),
                 QJsonValue(QStringLiteral("ТН-30-45-042-2,2/2900-01")));

        // An unknown name ends with exit code 1 and names itself on standard error.
        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"),
                {"analogs", "--db", demo, "--name", "нет такого"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("нет такого"));

        const QString name = QStringLiteral("ВОД-5-7,5/2900");
        const QString fan = QStringLiteral("ГЕЛА-056-11/2900-02");
        const QString out = m_dir.filePath("analog.png");
        // A chart for a named competitor and catalogue fan is written at the chart area's size.
        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"), {"chart", "--db", demo, "--kind", "analog",
                                                         "--name", name, "--fan", fan, "-o", out});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QImage img(out);
        QCOMPARE(img.size(), kArea);
        // Without --name and --fan the chart command ends with exit code 2.
        p.start(QStringLiteral(VDY_BIN_DIR "/vdy-cli"),
                {"chart", "--db", demo, "--kind", "analog", "-o", out});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);

        m_dm = openCatalogue(demo, password());
        db::DM = m_dm.get();
        // Reset as at program start, so the window chooses its table as the CLI did.
        CatalogTable() = QString();
        auto w = open();
        w->chooseCompetitor(name, fan);
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(w->lookup().currentZev(), fan);
        // The PNG read back is converted so both images compare in the same pixel format.
        QCOMPARE(img.convertToFormat(QImage::Format_RGB32), w->grabChartArea());
    }
};

// Creates the application object the widget tests need and runs every private slot as a test.
QTEST_MAIN(TestAnalog)
#include "tst_analog.moc"
