/*
 * Builds and paints the one-page A4 fan selection sheet. makeDatasheet collects every text of the
 * page from the inputs, the result row, the series catalogue and the company settings, and fills
 * its own copies of both chart models through their GrafPaint, putting the datasets' rows and the
 * shared curve parameters back afterwards; whatever it cannot show becomes a note. Page positions
 * are in points: layoutFor measures by calling the same paint functions with a null painter, and
 * paintDatasheet then draws with a real one, so measuring and drawing follow one arithmetic. The
 * PNG and PDF outputs only scale points to device pixels.
 */
#include "charts/datasheet.h"

#include "base/safefile.h"

#include "charts/chartframe.h"
#include "db/dm.h"
#include "db/series.h"
#include "platform/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <cmath>

namespace charts {

namespace {

const QString kNoData = QStringLiteral("нет данных");
// Decimal comma and no thousands grouping, so 1234.5 prints as "1234,5".
QLocale sheetLocale() {
    QLocale l(QLocale::Russian, QLocale::Russia);
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

// A number with at most `decimals` places, no trailing zeros, decimal comma.
QString numberText(double v, int decimals) {
    QString s = sheetLocale().toString(v, 'f', decimals);
    // Zeros are trimmed only after a decimal comma: 2.50 with two places gives "2,50", then "2,5";
    // 3.0 gives "3"; a whole "100" printed with no places is left as it is.
    if (s.contains(QLatin1Char(','))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char(',')))
            s.chop(1);
    }
    return s;
}

QString valueText(const QVariant& v, int decimals = 2) {
    // Null or absent values, and texts that are blank after trimming, both read as kNoData; a
    // value that converts to a finite number is formatted, and any other is shown as its trimmed
    // text.
    if (!v.isValid() || v.isNull())
        return kNoData;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok && std::isfinite(d))
        return numberText(d, decimals);
    const QString s = v.toString().trimmed();
    return s.isEmpty() ? kNoData : s;
}

// Money as a reader expects it: thousands apart, the currency after ("194 200 руб.").
QString moneyText(const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Anything that is not a finite number is left to valueText, which shows kNoData or the text
    // as stored.
    if (!v.isValid() || v.isNull() || !ok || !std::isfinite(d))
        return valueText(v);
    const QLocale l(QLocale::Russian, QLocale::Russia);
    // This locale keeps thousands grouping; a whole sum such as 194200 gets no decimals and any
    // other, such as 1234.5, gets two. The non-breaking space keeps the currency on the number's
    // line.
    return l.toString(d, 'f', std::fmod(d, 1.0) == 0.0 ? 0 : 2) + QStringLiteral("\u00A0руб.");
}

// A value whose label already names its unit: a unit the catalogue wrote after the number
// ("172 кг") is not repeated.
QString withoutUnit(const QVariant& v, const QString& unit, int decimals) {
    QString s = valueText(v, decimals);
    // A stored "172 кг" is not a number, so valueText returns it whole; chopping the unit and
    // trimming leaves "172". A value that was only the unit ends as kNoData.
    if (s.endsWith(unit)) {
        s.chop(unit.size());
        s = s.trimmed();
    }
    return s.isEmpty() ? kNoData : s;
}

QString textOr(const QString& s) {
    return s.trimmed().isEmpty() ? kNoData : s.trimmed();
}

QString seriesName(int series) {
    // An index the series list does not know is shown as its number.
    const db::SeriesInfo* s = db::seriesAt(series);
    return s ? s->name : QString::number(series);
}

// The catalogue's lines for the fan; empty when the catalogue has no row for it.
std::vector<SheetLine> catalogueLines(db::TDM& dm, int series, const QString& number) {
    const QString table = db::seriesTable(series);
    bool ok = false;
    const qlonglong n = number.trimmed().toLongLong(&ok);
    // An unknown series (no table) or a № that is not a whole number gives no lines, which
    // makeDatasheet reports as a missing catalogue row.
    if (table.isEmpty() || !ok)
        return {};
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("Select * From ") + table);
    q->addLine(QStringLiteral("Where № = :num"));
    q->bind(QStringLiteral(":num"), n);
    q->open();
    q->first();
    if (q->isEmpty())
        return {};
    // A column this series' table lacks gives an invalid value, shown as kNoData.
    auto field = [&](const char* name) {
        const QString f = QString::fromUtf8(name);
        return q->hasField(f) ? q->value(f) : QVariant();
    };
    // The dimensions each series keeps: D x H, B x H or L x C x H.
    QStringList dims;
    // Only present, non-null dimensions are kept, in this order, so a row with D 500 and H 600
    // shows "D 500 × H 600".
    for (const char* d : {"D", "B", "L", "C", "H"}) {
        const QVariant v = field(d);
        if (v.isValid() && !v.isNull())
            dims << QString::fromUtf8(d) + u' ' + valueText(v, 0);
    }
    return {
        {QStringLiteral("Артикул"), valueText(field("Art"))},
        {QStringLiteral("Цена, исполнение 400 °C"), moneyText(field("Cost_400"))},
        {QStringLiteral("Цена, исполнение 600 °C"), moneyText(field("Cost_600"))},
        {QStringLiteral("Масса, кг"), withoutUnit(field("Weight"), QStringLiteral("кг"), 2)},
        {QStringLiteral("Габариты, мм"),
         dims.isEmpty() ? kNoData : dims.join(QStringLiteral(" × "))},
        {QStringLiteral("Примечание"), valueText(field("Note"))},
    };
}

// Puts a dataset back on the row it stood on.
struct KeepRow {
    // Records the dataset's current record number on construction and restores it when the scope
    // ends; a null dataset records -1 and restores nothing, and a closed one is left alone.
    db::Dataset* d;
    int row;
    explicit KeepRow(db::Dataset* dataset) : d(dataset), row(dataset ? dataset->recNo() : -1) {}
    ~KeepRow() {
        if (d && row >= 0 && d->isOpen())
            d->setRecNo(row);
    }
};

// The dataset holding each series' fan rows; any other index gives nullptr, which KeepRow accepts.
db::TableCursor* seriesDataset(const db::TDM& dm, int series) {
    switch (series) {
    case 0:
        return dm.ADODS_ZEV;
    case 1:
        return dm.ADODS_GENO;
    case 2:
        return dm.ADODS_TN;
    default:
        return nullptr;
    }
}

// The plot of a frame: from the zero lines (and the curve's origin beside them) to the
// lines at full flow and full pressure, each line's whole width included.
QRectF plotOf(const ChartFrame& f) {
    // For frame A: left is CurveX0 = 250, top 90, right max(105 + 798, 251 + 651 + 3) = 905,
    // bottom 90 + 496 = 586.
    return QRectF(
        QPointF(f.CurveX0(), f.vLineTop),
        QPointF(std::max(f.hLineLeft + f.hLineWidth, f.xL + f.Wx + 3), f.vLineTop + f.vLineHeight));
}

} // namespace

std::optional<ResultRow> resultRowAt(const db::Dataset& view, int row) {
    // A row outside the view gives nothing; a column the view lacks gives an invalid value in that
    // field.
    if (row < 0 || row >= view.recordCount())
        return std::nullopt;
    auto v = [&](const char* name) {
        const int c = view.fieldIndex(QString::fromUtf8(name));
        return c >= 0 ? view.valueAt(row, c) : QVariant();
    };
    ResultRow r;
    r.num = db::Dataset::variantToString(v("Num"));
    r.name = db::Dataset::variantToString(v("Name"));
    r.power = v("Power");
    r.rate = v("Rate");
    r.driveType = db::Dataset::variantToString(v("DriveType"));
    r.efficiency = v("Eficiency");
    r.noise = v("Noise");
    r.number = db::Dataset::variantToString(v("№"));
    // Any nonzero Reserv marks a row of the deviation pass.
    r.reserv = v("Reserv").toInt() != 0;
    return r;
}

bool ResultRow::listedFromCatalogue() const {
    // A row counts as listed straight from the catalogue when it is not a reserve row and neither
    // efficiency nor noise holds a nonzero value.
    auto none = [](const QVariant& v) { return !v.isValid() || v.isNull() || v.toDouble() == 0.0; };
    return !reserv && none(efficiency) && none(noise);
}

bool CompanyBlock::isEmpty() const {
    // True only when all five fields are blank after trimming.
    return name.trimmed().isEmpty() && address.trimmed().isEmpty() && phone.trimmed().isEmpty() &&
           email.trimmed().isEmpty() && logoFile.trimmed().isEmpty();
}

std::optional<CompanyBlock> companyFromSettings(const QString& folder) {
    auto value = [&](const char* key) {
        return platform::systemSetting(QStringLiteral("Company"), QString::fromLatin1(key), folder)
            .value_or(QString());
    };
    CompanyBlock c{value("Name"), value("Address"), value("Phone"), value("Email"), value("Logo")};
    // Settings that are all blank mean no letterhead at all.
    if (c.isEmpty())
        return std::nullopt;
    // A logo named without its folder lies beside the user's settings file, or else beside
    // the program's.
    if (!c.logoFile.isEmpty() && QFileInfo(c.logoFile).isRelative()) {
        const QString user =
            QFileInfo(platform::userSystemSettingsPath()).dir().filePath(c.logoFile);
        // An absolute path is kept as written; a relative one is tried beside the user's settings,
        // and only when no file is there is it joined to the given folder, or to the program's
        // folder when none was given.
        c.logoFile =
            QFileInfo::exists(user)
                ? user
                : QDir(folder.isEmpty() ? platform::programDir() : folder).filePath(c.logoFile);
    }
    return c;
}

std::optional<std::pair<double, double>> reducedDuty(double flow, double pressure, int percent) {
    // Zero flow would divide by zero in the pressure formula.
    if (flow == 0.0)
        return std::nullopt;
    const double q = flow - flow * (percent / 100.0);
    // The pressure follows a quadratic system curve through the requested point: 20000 m3/h, 1000
    // Pa and 10 % give q = 18000 and p = 1000 × (18000 / 20000)² = 810.
    const double p = pressure / (flow * flow) * q * q;
    // A non-finite input or result also gives nothing.
    if (!std::isfinite(q) || !std::isfinite(p))
        return std::nullopt;
    return std::make_pair(q, p);
}

double airDensity(int celsius) {
    // 1.2 kg/m3 at 20 °C, scaled inversely with absolute temperature: 400 °C gives 1.2 × 293 / 673
    // ≈ 0.522.
    return 1.2 * 293.0 / (273.0 + celsius);
}

double pressureAt(double pressure20, int celsius) {
    // Same flow, pressure in proportion to density: 1000 Pa at 20 °C becomes about 435 Pa at 400
    // °C and 336 Pa at 600 °C.
    return pressure20 * airDensity(celsius) / airDensity(20);
}

Datasheet makeDatasheet(db::TDM& dm, const DatasheetInputs& in) {
    Datasheet s;
    // Both texts must be whole numbers; a ChartError here ends the sheet before anything is read
    // from the database.
    const int flow = toWholeNumber(in.flow);
    const int pressure = toWholeNumber(in.pressure);
    const ResultRow& r = in.row;
    s.fanName = textOr(r.name);

    const QFileInfo file(in.catalogueFile);
    // The three heading entries are used by position: 0 under the fan's name, 1 and 2 in the foot,
    // and 2 also as the PDF's creator.
    s.heading << QStringLiteral("Серия %1 · %2")
                     .arg(seriesName(in.series), in.date.toString(QStringLiteral("dd.MM.yyyy")));
    s.heading << QStringLiteral("Каталог: %1, изменён %2")
                     .arg(file.fileName(), file.exists() ? file.lastModified().toString(
                                                               QStringLiteral("dd.MM.yyyy HH:mm"))
                                                         : QStringLiteral("нет сведений"));
    s.heading << in.programText;

    s.tableNumber = r.num.trimmed();
    s.company = in.company;

    // A row of the deviation pass was found for the reduced duty point: the sheet names both
    // and the charts show the one the fan was chosen for.
    std::optional<std::pair<long, long>> reduced;
    if (r.reserv) {
        // A reserve row's charts use the reduced point, rounded to whole units; with zero flow
        // there is none, and a note says the charts show the requested point instead.
        if (const auto d = reducedDuty(flow, pressure, in.deviationPercent))
            reduced = std::make_pair(std::lround(d->first), std::lround(d->second));
        else
            s.missing << QStringLiteral("При расходе 0 точку с отклонением рассчитать нельзя: на "
                                        "характеристиках запрошенная точка.");
    }
    s.reducedPoint = reduced.has_value();

    s.dutyPoint = {
        {QStringLiteral("Расход воздуха, м³/ч"), QString::number(flow)},
        {QStringLiteral("Давление при 20 °C, Па"), QString::number(pressure)},
    };
    if (reduced) {
        s.dutyPoint.emplace_back(
            QStringLiteral("Резерв, расход −%1 %, м³/ч").arg(in.deviationPercent),
            QString::number(reduced->first));
        s.dutyPoint.emplace_back(QStringLiteral("Резерв, давление на той же сети, Па"),
                                 QString::number(reduced->second));
    }
    // With 1000 Pa this adds "435 (ρ = 0,522 кг/м³)" for 400 °C and "336 (ρ = 0,403 кг/м³)" for
    // 600 °C.
    for (int t : {400, 600})
        s.dutyPoint.emplace_back(QStringLiteral("Давление в дыму %1 °C, Па").arg(t),
                                 QStringLiteral("%1 (ρ = %2 кг/м³)")
                                     .arg(QString::number(std::lround(pressureAt(pressure, t))),
                                          numberText(airDensity(t), 3)));

    const bool listed = r.listedFromCatalogue();
    const QString notComputed = QStringLiteral("—");
    QString how = QStringLiteral("основной");
    // Reserve is checked first, so a reserve row is never labelled as taken from the catalogue. A
    // listed row shows a dash for efficiency and noise, which are empty or zero for it.
    if (r.reserv)
        how = reduced ? QStringLiteral("резерв, для %1 м³/ч и %2 Па")
                            .arg(QString::number(reduced->first), QString::number(reduced->second))
                      : QStringLiteral("резерв");
    else if (listed)
        how = QStringLiteral("из каталога");
    s.result = {
        {QStringLiteral("Мощность двигателя, кВт"), valueText(r.power)},
        {QStringLiteral("Частота вращения, об/мин"), valueText(r.rate, 0)},
        {QStringLiteral("Двигатель"), textOr(r.driveType)},
        {QStringLiteral("Эффективность, %"), listed ? notComputed : valueText(r.efficiency, 1)},
        {QStringLiteral("Шум, дБ"), listed ? notComputed : valueText(r.noise, 0)},
        {QStringLiteral("Подбор"), how},
    };
    if (s.company && !s.company->logoFile.isEmpty()) {
        // An SVG is rendered at a size fitting 1000 × 340 with its proportions kept; a raster logo
        // is read at its own size. A logo that cannot be read leaves s.logo null, so the
        // letterhead has text only.
        QImageReader reader(s.company->logoFile);
        // Drawn about 40 pt high: enough pixels for print at 600 dpi.
        if (reader.format() == "svg" || reader.format() == "svgz")
            reader.setScaledSize(reader.size().scaled(QSize(1000, 340), Qt::KeepAspectRatio));
        s.logo = reader.read();
        if (s.logo.isNull())
            s.missing << QStringLiteral("Логотип «%1» не читается (%2): лист без логотипа.")
                             .arg(QDir::toNativeSeparators(s.company->logoFile),
                                  reader.errorString());
    }

    {
        // This block's guards are destroyed in reverse order at its end, even when GrafPaint
        // throws: first the curve parameters are put back, then the series dataset's row, then the
        // images dataset's row. The charts' GrafPaint moves or overwrites all of these.
        KeepRow images(dm.ADODS_Images);
        KeepRow fans(seriesDataset(dm, in.series));
        const CurveParams aeroBefore = aeroCurveParams();
        const CurveParams powerBefore = powerCurveParams();
        struct Restore {
            CurveParams a, p;
            ~Restore() {
                aeroCurveParams() = a;
                powerCurveParams() = p;
            }
        } restore{aeroBefore, powerBefore};

        // This query leaves aqHelpDY on the fan's catalogue row; the GrafType below is read from
        // it.
        s.catalogue = catalogueLines(dm, in.series, r.number);
        FixedChartInputs ci;
        // The charts of a reserve row are drawn at the reduced point.
        ci.flow = reduced ? QString::number(reduced->first) : in.flow;
        ci.pressure = reduced ? QString::number(reduced->second) : in.pressure;
        ci.series = in.series;
        ci.number = r.number;
        // Without a catalogue row no chart is painted and both are shown as missing.
        if (s.catalogue.empty()) {
            s.missing << QStringLiteral("В каталоге серии %1 нет строки № %2: данные каталога "
                                        "и характеристики не показаны.")
                             .arg(seriesName(in.series), textOr(r.number));
            s.aeroShown = s.powerShown = false;
        } else {
            // Only what this fan's rows supply: the built-in pictures are not the fan's.
            s.aero.Img_Graf.picture.reset();
            s.power.Img_Graf.picture.reset();
            dm.aqHelpDY->first();
            const int grafType = dm.aqHelpDY->asInt(QStringLiteral("GrafType"));
            s.aero.GrafPaint(dm, ci);
            // The same lookup GrafPaint used for the frame; without it GrafPaint kept the
            // provisional frame A placement and set no curve, so the aerodynamic chart is left
            // out.
            const auto background = backgroundFor(grafType, in.series);
            if (!background) {
                s.missing << QStringLiteral("У вентилятора нет типа графика 1 или 2 (указан %1): "
                                            "аэродинамическая характеристика не показана.")
                                 .arg(grafType);
                s.aeroShown = false;
            } else {
                // Copied before the guard puts the global parameters back.
                s.aeroCurve = aeroCurveParams();
                s.aeroPlot = plotOf(background->frame);
                // A missing background row leaves the fan's curves without scales; a missing curve
                // picture leaves the background with the duty point.
                if (!s.aero.Img_Graf.picture)
                    s.missing << QStringLiteral("Фон аэродинамической характеристики «%1» не "
                                                "читается: показаны кривые без шкал.")
                                     .arg(QString::fromLatin1(background->name));
                if (!s.aero.img_Pict.visible || !s.aero.img_Pict.picture)
                    s.missing << QStringLiteral("Рисунок аэродинамической характеристики "
                                                "вентилятора не читается: показаны фон и "
                                                "рабочая точка.");
            }

            s.power.GrafPaint(dm, ci);
            // The plot is that of the shared pressure frame, whatever the fan's flow scale.
            s.powerPlot = plotOf(PowerFrameBase);
            if (!s.power.Img_Graf.picture) {
                s.missing << QStringLiteral("Рисунок мощностной характеристики вентилятора не "
                                            "читается: мощностная характеристика не показана.");
                s.powerShown = false;
            } else if (!flowFullScale(in.series, r.number.trimmed().toInt())) {
                s.missing << QStringLiteral("Для вентилятора № %1 серии %2 нет шкалы расхода "
                                            "мощностной характеристики: рабочая точка нанесена "
                                            "только по давлению.")
                                 .arg(textOr(r.number), seriesName(in.series));
                s.power.Img_point.visible = false;
                s.power.img_Vert.visible = false;
            } else {
                // The sheet carries the power curve only when it has both the picture and a flow
                // scale.
                s.powerCurve = powerCurveParams();
            }
        }
    }
    return s;
}

// ---- the page ---------------------------------------------------------------------------

QFont datasheetFont(int pixelSize, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize); // the painter's unit is the point
    f.setBold(bold);
    // Prefers outline fonts, which scale to any output resolution.
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

namespace {

// A4 in points; the foot keeps at least 15 mm (42.5 pt) clear for printers that cannot print
// to the edge.
constexpr double kPageW = 595.0, kPageH = 842.0, kMargin = 36.0, kBottomMargin = 45.0;
// 523 pt between the side margins.
constexpr double kContentW = kPageW - 2 * kMargin;
constexpr double kPowerH = 230.0;
constexpr double kLogoH = 40.0, kLogoMaxW = 110.0;
const QColor kInk(0x20, 0x20, 0x20);
const QColor kMuted(0x60, 0x60, 0x60);
const QColor kRule(0xB0, 0xB0, 0xB0);
const QString kLegend = QStringLiteral(
    "Красным: рабочая точка, её линии и характеристика сети. Давление в дыму — давление "
    "того же вентилятора при том же расходе, пересчитанное по плотности; его показывают "
    "шкалы 400 °C и 600 °C аэродинамической характеристики.");
const QString kReserveLegend = QStringLiteral(
    " Для вентилятора резерва рабочая точка на характеристиках — точка с отклонением, для "
    "которой он подобран; запрошенная точка лежит на той же характеристике сети.");

// The height of a text wrapped into `width`.
double wrappedHeight(const QFont& f, double width, const QString& text) {
    // The box is 1000 pt tall, so the height is limited only by the wrapped text.
    return QFontMetricsF(f)
        .boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, text)
        .height();
}

// A table of label and value lines under a title; returns the y below it. Without a painter
// it only measures.
double paintTable(QPainter* p, double x, double y, double width, const QString& title,
                  const std::vector<SheetLine>& lines) {
    // The y steps are the same with or without a painter, so a measurement matches the drawing:
    // title 14 pt, rule at 15, rows from 17, and 8 pt after the last row.
    if (p) {
        p->setFont(datasheetFont(10, true));
        p->setPen(kInk);
        p->drawText(QRectF(x, y, width, 14), Qt::AlignLeft | Qt::AlignVCenter, title);
        p->setPen(QPen(kRule, 0.5));
        p->drawLine(QPointF(x, y + 15), QPointF(x + width, y + 15));
    }
    y += 17;
    // Labels take 52 % of the width, ending 4 pt short of the values' column.
    const double labelW = width * 0.52;
    for (const auto& [label, value] : lines) {
        const QRectF labelRect(x, y, labelW - 4, 40);
        const QRectF valueRect(x + labelW, y, width - labelW, 40);
        // Each row is as tall as the taller of its wrapped label and bold value, plus 2.5 pt.
        const double h = std::max(wrappedHeight(datasheetFont(8), labelRect.width(), label),
                                  wrappedHeight(datasheetFont(8, true), valueRect.width(), value));
        if (p) {
            p->setFont(datasheetFont(8));
            p->setPen(kMuted);
            p->drawText(labelRect, Qt::TextWordWrap, label);
            p->setFont(datasheetFont(8, true));
            p->setPen(kInk);
            p->drawText(valueRect, Qt::TextWordWrap, value);
        }
        y += h + 2.5;
    }
    return y + 8;
}

double tableWidth(const QRectF& powerArea) {
    // From the left margin to 18 pt before the power chart: 375 − 36 − 18 = 321 pt on the standard
    // layout.
    return powerArea.left() - kMargin - 18;
}

// The three tables one below the other; returns the y below them.
double paintTables(QPainter* p, const Datasheet& s, double top, double width) {
    double y = paintTable(p, kMargin, top, width, QStringLiteral("Рабочая точка"), s.dutyPoint);
    y = paintTable(p, kMargin, y, width, QStringLiteral("Подобранный вентилятор"), s.result);
    // The catalogue table is left out when the fan has no catalogue row.
    if (!s.catalogue.empty())
        y = paintTable(p, kMargin, y, width, QStringLiteral("Данные каталога"), s.catalogue);
    return y;
}

// The company's lines under its name: the address; phone and e-mail together.
QStringList companyLines(const CompanyBlock& c) {
    QStringList contacts;
    // Blank parts are dropped; a company with only a name gives no lines.
    if (!c.phone.trimmed().isEmpty())
        contacts << QStringLiteral("Тел. ") + c.phone.trimmed();
    if (!c.email.trimmed().isEmpty())
        contacts << QStringLiteral("E-mail: ") + c.email.trimmed();
    QStringList lines;
    if (!c.address.trimmed().isEmpty())
        lines << c.address.trimmed();
    if (!contacts.isEmpty())
        lines << contacts.join(QStringLiteral(" · "));
    return lines;
}

QSizeF logoSize(const QImage& logo) {
    if (logo.isNull() || logo.height() <= 0 || logo.width() <= 0)
        return {};
    // The smaller of the two factors wins, so the logo fits within 40 pt high and 110 pt wide: a
    // 300 × 100 image gets min(0.4, 0.367) and is drawn at about 110 × 36.7 pt.
    const double k = std::min(kLogoH / logo.height(), kLogoMaxW / logo.width());
    return QSizeF(logo.width() * k, logo.height() * k);
}

// The company's letterhead across the top: the logo, then the name and the contacts.
// Returns the y below it.
double paintCompany(QPainter* p, const CompanyBlock& c, const QImage& logo, double y) {
    const QSizeF size = logoSize(logo);
    if (p && !size.isEmpty())
        p->drawImage(QRectF(QPointF(kMargin, y), size), logo);
    // The text starts 10 pt to the right of the logo, or at the margin when there is none.
    const double x = size.isEmpty() ? kMargin : kMargin + size.width() + 10;
    const double w = kPageW - kMargin - x;
    double ty = y;
    if (!c.name.trimmed().isEmpty()) {
        if (p) {
            p->setFont(datasheetFont(10, true));
            p->setPen(kInk);
            p->drawText(QRectF(x, ty, w, 13), Qt::AlignLeft | Qt::AlignVCenter, c.name.trimmed());
        }
        ty += 13;
    }
    for (const QString& line : companyLines(c)) {
        if (p) {
            p->setFont(datasheetFont(8));
            p->setPen(kMuted);
            p->drawText(QRectF(x, ty, w, 11), Qt::AlignLeft | Qt::AlignVCenter, line);
        }
        ty += 11;
    }
    // Goes below whichever is lower, the text or the logo, then draws the rule and adds 6 pt more.
    y = std::max(ty, y + size.height()) + 4;
    if (p) {
        p->setPen(QPen(kRule, 0.75));
        p->drawLine(QPointF(kMargin, y), QPointF(kPageW - kMargin, y));
    }
    return y + 6;
}

// The top of the page: the company when there is one; what the sheet is, the fan, its
// series and the date. Returns the y below it.
double paintTop(QPainter* p, const Datasheet& s) {
    double y = kMargin;
    if (s.company)
        y = paintCompany(p, *s.company, s.logo, y);
    if (p) {
        p->setFont(datasheetFont(9));
        p->setPen(kMuted);
        p->drawText(QRectF(kMargin, y, kContentW, 12), Qt::AlignLeft,
                    QStringLiteral("Лист подбора вентилятора дымоудаления"));
        p->setFont(datasheetFont(18, true));
        p->setPen(kInk);
        p->drawText(QRectF(kMargin, y + 13, kContentW, 24), Qt::AlignLeft | Qt::AlignVCenter,
                    s.fanName);
        p->setFont(datasheetFont(8));
        p->setPen(kMuted);
        p->drawText(QRectF(kMargin, y + 39, kContentW, 11), Qt::AlignLeft | Qt::AlignVCenter,
                    s.heading.value(0));
    }
    // The top's height is fixed at 13 + 26 + 11 + 4 = 54 pt whether or not a painter draws, which
    // layoutFor relies on.
    y += 13 + 26 + 11 + 4;
    if (p) {
        p->setPen(QPen(kRule, 0.75));
        p->drawLine(QPointF(kMargin, y), QPointF(kPageW - kMargin, y));
    }
    return y;
}

QString legendOf(const Datasheet& s) {
    return s.reducedPoint ? kLegend + kReserveLegend : kLegend;
}

// The legend and the notes under the aerodynamic chart; returns the y below them.
double paintNotes(QPainter* p, const Datasheet& s, double y) {
    const QString legend = legendOf(s);
    if (p) {
        p->setFont(datasheetFont(8));
        p->setPen(kMuted);
        p->drawText(QRectF(kMargin, y, kContentW, 60), Qt::TextWordWrap, legend);
    }
    // Measured at the full content width, the same width it is drawn in.
    y += wrappedHeight(datasheetFont(8), kContentW, legend) + 6;
    // No notes heading when nothing is missing.
    if (s.missing.isEmpty())
        return y;
    if (p) {
        p->setFont(datasheetFont(9, true));
        p->setPen(kInk);
        p->drawText(QRectF(kMargin, y, kContentW, 12), Qt::AlignLeft, QStringLiteral("Примечания"));
    }
    y += 13;
    for (const QString& m : s.missing) {
        const QString text = QStringLiteral("• ") + m;
        if (p) {
            p->setFont(datasheetFont(8));
            p->setPen(kInk);
            p->drawText(QRectF(kMargin, y, kContentW, 40), Qt::TextWordWrap, text);
        }
        y += wrappedHeight(datasheetFont(8), kContentW, text) + 2;
    }
    return y;
}

// The small print at the foot: the catalogue, the row's number in the result table, the
// program.
QStringList footLines(const Datasheet& s) {
    // Heading entry 1 with the result table's number, then entry 2.
    QString first = s.heading.value(1);
    if (!s.tableNumber.isEmpty())
        first += QStringLiteral(" · № в таблице ") + s.tableNumber;
    return {first, s.heading.value(2)};
}
constexpr double kFootLine = 10.0;
double footTop() {
    // 842 − 45 − 2 × 10 = 777 pt, so two foot lines fit above the bottom margin.
    return kPageH - kBottomMargin - 2 * kFootLine;
}

DatasheetLayout layoutFor(const Datasheet& s) {
    DatasheetLayout l;
    l.page = QRectF(0, 0, kPageW, kPageH);
    l.contentBottom = kPageH - kBottomMargin;
    // The power chart beside the tables, the aerodynamic chart across the page below them.
    const double top = paintTop(nullptr, s) + 20;
    // At 230 pt tall and the power chart's 560 : 700 proportions, the chart is 184 pt wide, so the
    // area starts at 595 − 36 − 184 = 375.
    const double powerW = kPowerH * PowerChart::kAreaWidth / PowerChart::kAreaHeight;
    l.powerArea = QRectF(kPageW - kMargin - powerW, top, powerW, kPowerH);
    // The tables start at the height of the power chart's title, where paintDatasheet draws them.
    const double tablesBottom = paintTables(nullptr, s, top - 16, tableWidth(l.powerArea));
    // The aerodynamic chart starts below both the tables and the power chart, with room for its
    // title.
    const double aeroTop = std::max(l.powerArea.bottom() + 8, tablesBottom) + 24;
    // What goes under the chart decides its height; it keeps its proportions.
    const double below = paintNotes(nullptr, s, 0) + 10 + 6;
    const double fullH = kContentW * AeroChart::kAreaHeight / AeroChart::kAreaWidth;
    // The chart fills the height down to the foot, minus the notes. It is never taller than its
    // full-width height, 523 × 670 / 998 ≈ 351 pt, nor shorter than 60 pt; its width follows from
    // the height.
    const double aeroH = std::clamp(footTop() - aeroTop - below, 60.0, fullH);
    l.aeroArea =
        QRectF(kMargin, aeroTop, aeroH * AeroChart::kAreaWidth / AeroChart::kAreaHeight, aeroH);
    return l;
}

// Draws the system curve as one line through its pixels' centres: sharp in print.
void paintCurve(QPainter& p, const CurveParams& c) {
    QPainterPath path;
    std::optional<QPoint> last;
    // Consecutive visits of the same pixel add nothing; the path runs through pixel centres
    // (+0.5).
    forEachCurvePixel(c, [&](int col, int row) {
        const QPoint pt(col, row);
        if (last == pt)
            return;
        if (!last)
            path.moveTo(col + 0.5, row + 0.5);
        else
            path.lineTo(col + 0.5, row + 0.5);
        last = pt;
    });
    // A single point makes no line, so nothing is drawn.
    if (path.elementCount() < 2)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor::fromRgb(kRed), 1.5);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

// A chart's layers: under the duty point, the marker and its lines, above them.
struct Layers {
    // Drawing order: under first, then the red marker and lines clipped to the plot, then over.
    std::vector<const ChartLayer*> under, red, over;
};
Layers layersOf(const AeroChart& c) {
    // The fan's curve picture lies over the marker and its lines.
    return {{&c.Img_Graf}, {&c.Image2, &c.Image3, &c.Image4}, {&c.img_Pict}};
}
Layers layersOf(const PowerChart& c) {
    return {{&c.Img_Graf}, {&c.Img_point, &c.img_Gor, &c.img_Vert}, {}};
}

// One chart: its layers scaled from window pixels into the area, clipped to it, the duty
// point's marker and lines and the system curve clipped to the chart's plot; or, when it is
// not shown, a frame with a word in its middle.
template <class Chart>
void paintChart(QPainter& p, const QRectF& area, const QString& title, const Chart& chart,
                bool shown, const std::optional<CurveParams>& curve, const QRectF& plot) {
    p.setFont(datasheetFont(10, true));
    // The title sits in the 16 pt above the area that layoutFor reserved.
    p.setPen(kInk);
    p.drawText(QRectF(area.left(), area.top() - 16, area.width(), 14),
               Qt::AlignLeft | Qt::AlignVCenter, title);
    // The frame goes on last, over the pictures' white ground.
    const auto frame = [&] {
        p.setPen(QPen(kRule, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(area);
    };
    p.save();
    p.setClipRect(area);
    // A chart that is not shown keeps its frame and a pointer to the notes.
    if (!shown) {
        p.setFont(datasheetFont(9));
        p.setPen(kMuted);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("нет данных (см. примечания)"));
        p.restore();
        frame();
        return;
    }
    p.translate(area.topLeft());
    // Maps window pixels to page points: the power chart's 560 × 700 pixels into 184 × 230 pt is
    // about 0.329 on both axes.
    p.scale(area.width() / Chart::kAreaWidth, area.height() / Chart::kAreaHeight);
    const Layers layers = layersOf(chart);
    for (const ChartLayer* l : layers.under)
        l->paint(p);
    const QRectF inside =
        plot.isEmpty() ? QRectF(0, 0, Chart::kAreaWidth, Chart::kAreaHeight) : plot;
    p.save();
    // The marker, lines and curve stop at the plot, so a duty point beyond the frame is cut off at
    // its edge.
    p.setClipRect(inside, Qt::IntersectClip);
    for (const ChartLayer* l : layers.red)
        l->paint(p);
    p.restore();
    for (const ChartLayer* l : layers.over)
        l->paint(p);
    if (curve) {
        p.save();
        p.setClipRect(inside, Qt::IntersectClip);
        paintCurve(p, *curve);
        p.restore();
    }
    // The frame is drawn after the scale is undone, so its pen is 0.5 pt of the page.
    p.restore();
    frame();
}

} // namespace

DatasheetLayout datasheetLayout(const Datasheet& sheet) {
    return layoutFor(sheet);
}

void paintDatasheet(QPainter& p, const Datasheet& s) {
    // The same layout that layoutFor measured; the tables and notes below are given the positions
    // it assumed, so drawn heights match measured ones.
    const DatasheetLayout l = layoutFor(s);
    paintTop(&p, s);
    paintTables(&p, s, l.powerArea.top() - 16, tableWidth(l.powerArea));
    paintChart(p, l.powerArea, QStringLiteral("Мощностная характеристика"), s.power, s.powerShown,
               s.powerCurve, s.powerPlot);
    paintChart(p, l.aeroArea, QStringLiteral("Аэродинамическая характеристика"), s.aero,
               s.aeroShown, s.aeroCurve, s.aeroPlot);
    paintNotes(&p, s, l.aeroArea.bottom() + 10);

    double y = footTop();
    p.setPen(QPen(kRule, 0.5));
    // The rule sits 3 pt above the two foot lines.
    p.drawLine(QPointF(kMargin, y - 3), QPointF(kPageW - kMargin, y - 3));
    p.setFont(datasheetFont(7));
    p.setPen(kMuted);
    for (const QString& line : footLines(s)) {
        p.drawText(QRectF(kMargin, y, kContentW, kFootLine), Qt::AlignLeft | Qt::AlignVCenter,
                   line);
        y += kFootLine;
    }
}

QImage renderDatasheet(const Datasheet& sheet, int dpi) {
    // Points to pixels: at 150 dpi the page is 595 × 150 / 72 ≈ 1240 by 1754 pixels.
    const double scale = dpi / 72.0;
    QImage img(int(std::lround(kPageW * scale)), int(std::lround(kPageH * scale)),
               QImage::Format_RGB32);
    // An image too large to allocate is null.
    if (img.isNull())
        throw DatasheetError(QStringLiteral("Недостаточно памяти для изображения листа"));
    img.fill(Qt::white);
    // The resolution is stored in the image; 150 dpi is 5906 dots per metre.
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.scale(scale, scale);
    paintDatasheet(p, sheet);
    return img;
}

bool beginDatasheetPdf(QPdfWriter& pdf, QPainter& p, const QString& creator, const QString& title) {
    constexpr int kDpi = 600;
    pdf.setResolution(kDpi);
    pdf.setCreator(creator);
    pdf.setTitle(title);
    // Zero margins make the whole A4 page the painting area, so point coordinates start at its
    // corner.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    if (!p.begin(&pdf))
        return false;
    p.setRenderHint(QPainter::Antialiasing, true);
    // Scaling by 600 / 72 lets all painting be done in points.
    p.scale(kDpi / 72.0, kDpi / 72.0);
    return true;
}

void saveDatasheet(const Datasheet& sheet, const QString& path) {
    // Painted into a temporary file that replaces `path` only when complete, so a full disk
    // never leaves half a sheet in place of an earlier one.
    vdy::SaveFile file(path);
    // A .png name in any letter case gives a 150 dpi image; any other name gives a PDF.
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        if (!renderDatasheet(sheet, 150).save(file.device(), "PNG"))
            file.abandon(file.device()->errorString());
        file.commit();
        return;
    }
    // The PDF writer stops at its first short write and still ends "successfully": the
    // device, not its answer, says whether every byte arrived, and commit() asks it.
    if (!writeDatasheetPdf(sheet, file.device()))
        file.abandon();
    file.commit();
}

bool writeDatasheetPdf(const Datasheet& sheet, QIODevice* device) {
    QPdfWriter pdf(device);
    QPainter p;
    // The PDF's creator is heading entry 2.
    if (!beginDatasheetPdf(pdf, p, sheet.heading.value(2),
                           QStringLiteral("Лист подбора: ") + sheet.fanName))
        return false;
    paintDatasheet(p, sheet);
    // end() reports whether the painter finished the document.
    return p.end();
}

QString proposedDatasheetName(const QString& fanName) {
    QString s = fanName.trimmed();
    for (QChar& c : s)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    if (s.isEmpty())
        s = QStringLiteral("Лист подбора");
    return s + QStringLiteral(".pdf");
}

} // namespace charts
