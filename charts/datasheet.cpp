#include "charts/datasheet.h"

#include "base/safefile.h"

#include "charts/chartframe.h"
#include "db/dm.h"

#include <QFileInfo>
#include <QImage>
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
const char* const kSeriesNames[] = {"ГЕЛА", "ГЕНО", "ТН-30-45"};

QLocale sheetLocale() {
    QLocale l(QLocale::Russian, QLocale::Russia);
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

// A number with at most `decimals` places, no trailing zeros, decimal comma.
QString numberText(double v, int decimals) {
    QString s = sheetLocale().toString(v, 'f', decimals);
    if (s.contains(QLatin1Char(','))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char(',')))
            s.chop(1);
    }
    return s;
}

QString valueText(const QVariant& v, int decimals = 2) {
    if (!v.isValid() || v.isNull())
        return kNoData;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok && std::isfinite(d))
        return numberText(d, decimals);
    const QString s = v.toString().trimmed();
    return s.isEmpty() ? kNoData : s;
}

QString textOr(const QString& s) {
    return s.trimmed().isEmpty() ? kNoData : s.trimmed();
}

QString seriesName(int series) {
    return series >= 0 && series < 3 ? QString::fromUtf8(kSeriesNames[series])
                                     : QString::number(series);
}

// The catalogue's lines for the fan; empty when the catalogue has no row for it.
std::vector<SheetLine> catalogueLines(db::TDM& dm, int series, const QString& number) {
    const QString table = db::seriesTable(series);
    bool ok = false;
    const qlonglong n = number.trimmed().toLongLong(&ok);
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
    auto field = [&](const char* name) {
        const QString f = QString::fromUtf8(name);
        return q->hasField(f) ? q->value(f) : QVariant();
    };
    // The dimensions each series keeps: D x H, B x H or L x C x H.
    QStringList dims;
    for (const char* d : {"D", "B", "L", "C", "H"}) {
        const QVariant v = field(d);
        if (v.isValid() && !v.isNull())
            dims << QString::fromUtf8(d) + u' ' + valueText(v, 0);
    }
    return {
        {QStringLiteral("Артикул"), valueText(field("Art"))},
        {QStringLiteral("Цена, исполнение 400 °C"), valueText(field("Cost_400"))},
        {QStringLiteral("Цена, исполнение 600 °C"), valueText(field("Cost_600"))},
        {QStringLiteral("Масса, кг"), valueText(field("Weight"))},
        {QStringLiteral("Габариты, мм"),
         dims.isEmpty() ? kNoData : dims.join(QStringLiteral(" × "))},
        {QStringLiteral("Примечание"), valueText(field("Note"))},
    };
}

// Puts a dataset back on the row it stood on.
struct KeepRow {
    db::Dataset* d;
    int row;
    explicit KeepRow(db::Dataset* dataset) : d(dataset), row(dataset ? dataset->recNo() : -1) {}
    ~KeepRow() {
        if (d && row >= 0 && d->isOpen())
            d->setRecNo(row);
    }
};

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

} // namespace

std::optional<ResultRow> resultRowAt(const db::Dataset& view, int row) {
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
    r.reserv = v("Reserv").toInt() != 0;
    return r;
}

double airDensity(int celsius) {
    return 1.2 * 293.0 / (273.0 + celsius);
}

double pressureAt(double pressure20, int celsius) {
    return pressure20 * airDensity(celsius) / airDensity(20);
}

Datasheet MakeDatasheet(db::TDM& dm, const DatasheetInputs& in) {
    Datasheet s;
    const int flow = ToWholeNumber(in.flow);
    const int pressure = ToWholeNumber(in.pressure);
    const ResultRow& r = in.row;
    s.fanName = textOr(r.name);

    const QFileInfo file(in.catalogueFile);
    s.heading << QStringLiteral("Серия %1 · %2")
                     .arg(seriesName(in.series), in.date.toString(QStringLiteral("dd.MM.yyyy")));
    s.heading << QStringLiteral("Каталог: %1, изменён %2")
                     .arg(file.fileName(), file.exists() ? file.lastModified().toString(
                                                               QStringLiteral("dd.MM.yyyy HH:mm"))
                                                         : QStringLiteral("нет сведений"));
    s.heading << in.programText;

    s.dutyPoint = {
        {QStringLiteral("Расход воздуха, м³/ч"), QString::number(flow)},
        {QStringLiteral("Давление при 20 °C, Па"), QString::number(pressure)},
    };
    for (int t : {400, 600})
        s.dutyPoint.emplace_back(QStringLiteral("Давление в дыму %1 °C, Па").arg(t),
                                 QStringLiteral("%1 (ρ = %2 кг/м³)")
                                     .arg(QString::number(std::lround(pressureAt(pressure, t))),
                                          numberText(airDensity(t), 3)));

    s.result = {
        {QStringLiteral("№ в таблице"), textOr(r.num)},
        {QStringLiteral("Мощность двигателя, кВт"), valueText(r.power)},
        {QStringLiteral("Частота вращения, об/мин"), valueText(r.rate, 0)},
        {QStringLiteral("Двигатель"), textOr(r.driveType)},
        {QStringLiteral("Эффективность, %"), valueText(r.efficiency, 1)},
        {QStringLiteral("Шум, дБ"), valueText(r.noise, 0)},
        {QStringLiteral("Подбор"),
         r.reserv ? QStringLiteral("резерв") : QStringLiteral("основной")},
    };

    {
        KeepRow images(dm.ADODS_Images);
        KeepRow fans(seriesDataset(dm, in.series));
        const CurveParams aeroBefore = AeroCurveParams();
        const CurveParams powerBefore = PowerCurveParams();
        struct Restore {
            CurveParams a, p;
            ~Restore() {
                AeroCurveParams() = a;
                PowerCurveParams() = p;
            }
        } restore{aeroBefore, powerBefore};

        s.catalogue = catalogueLines(dm, in.series, r.number);
        FixedChartInputs ci;
        ci.flow = in.flow;
        ci.pressure = in.pressure;
        ci.series = in.series;
        ci.number = r.number;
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
            const auto background = BackgroundFor(grafType, in.series);
            if (!background) {
                s.missing << QStringLiteral("У вентилятора нет типа графика 1 или 2 (указан %1): "
                                            "аэродинамическая характеристика не показана.")
                                 .arg(grafType);
                s.aeroShown = false;
            } else {
                s.aeroCurve = AeroCurveParams();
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
            if (!s.power.Img_Graf.picture) {
                s.missing << QStringLiteral("Рисунок мощностной характеристики вентилятора не "
                                            "читается: мощностная характеристика не показана.");
                s.powerShown = false;
            } else if (!FlowFullScale(in.series, r.number.trimmed().toInt())) {
                s.missing << QStringLiteral("Для вентилятора № %1 серии %2 нет шкалы расхода "
                                            "мощностной характеристики: рабочая точка нанесена "
                                            "только по давлению.")
                                 .arg(textOr(r.number), seriesName(in.series));
                s.power.Img_point.visible = false;
                s.power.img_Vert.visible = false;
            } else {
                s.powerCurve = PowerCurveParams();
            }
        }
    }
    return s;
}

// ---- the page ---------------------------------------------------------------------------

namespace {

constexpr double kPageW = 595.0, kPageH = 842.0, kMargin = 36.0;
const QColor kInk(0x20, 0x20, 0x20);
const QColor kMuted(0x60, 0x60, 0x60);
const QColor kRule(0xB0, 0xB0, 0xB0);

QFont sheetFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize); // the painter's unit is the point
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

DatasheetLayout makeLayout() {
    DatasheetLayout l;
    l.page = QRectF(0, 0, kPageW, kPageH);
    const double contentW = kPageW - 2 * kMargin;
    // The power chart beside the tables, the aerodynamic chart across the page below them.
    const double powerH = 250.0;
    const double powerW = powerH * PowerChart::kAreaWidth / PowerChart::kAreaHeight;
    l.powerArea = QRectF(kPageW - kMargin - powerW, 128, powerW, powerH);
    const double aeroH = contentW * AeroChart::kAreaHeight / AeroChart::kAreaWidth;
    l.aeroArea = QRectF(kMargin, 418, contentW, aeroH);
    return l;
}

// A table of label and value lines under a title; returns the y below it.
double paintTable(QPainter& p, double x, double y, double width, const QString& title,
                  const std::vector<SheetLine>& lines) {
    p.setFont(sheetFont(10, true));
    p.setPen(kInk);
    p.drawText(QRectF(x, y, width, 14), Qt::AlignLeft | Qt::AlignVCenter, title);
    y += 15;
    p.setPen(QPen(kRule, 0.5));
    p.drawLine(QPointF(x, y), QPointF(x + width, y));
    y += 2;
    const double labelW = width * 0.52;
    for (const auto& [label, value] : lines) {
        p.setFont(sheetFont(8));
        p.setPen(kMuted);
        const QRectF labelRect(x, y, labelW - 4, 40);
        const QRectF valueRect(x + labelW, y, width - labelW, 40);
        const QRectF lb = p.boundingRect(labelRect, Qt::TextWordWrap, label);
        p.drawText(labelRect, Qt::TextWordWrap, label);
        p.setFont(sheetFont(8, true));
        p.setPen(kInk);
        const QRectF vb = p.boundingRect(valueRect, Qt::TextWordWrap, value);
        p.drawText(valueRect, Qt::TextWordWrap, value);
        y += std::max(lb.height(), vb.height()) + 2.5;
    }
    return y + 8;
}

// Draws the system curve as one line through its pixels' centres: sharp in print.
void paintCurve(QPainter& p, const CurveParams& c) {
    QPainterPath path;
    std::optional<QPoint> last;
    ForEachCurvePixel(c, [&](int col, int row) {
        const QPoint pt(col, row);
        if (last == pt)
            return;
        if (!last)
            path.moveTo(col + 0.5, row + 0.5);
        else
            path.lineTo(col + 0.5, row + 0.5);
        last = pt;
    });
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

// One chart: its layers scaled from window pixels into the area, clipped to it, the system
// curve on top; or, when it is not shown, a frame with a word in its middle.
template <class Chart>
void paintChart(QPainter& p, const QRectF& area, const QString& title, const Chart& chart,
                bool shown, const std::optional<CurveParams>& curve) {
    p.setFont(sheetFont(10, true));
    p.setPen(kInk);
    p.drawText(QRectF(area.left(), area.top() - 16, area.width(), 14),
               Qt::AlignLeft | Qt::AlignVCenter, title);
    p.save();
    p.setPen(QPen(kRule, 0.5));
    p.drawRect(area);
    p.setClipRect(area);
    if (!shown) {
        p.setFont(sheetFont(9));
        p.setPen(kMuted);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("нет данных (см. примечания)"));
        p.restore();
        return;
    }
    p.translate(area.topLeft());
    p.scale(area.width() / Chart::kAreaWidth, area.height() / Chart::kAreaHeight);
    chart.paint(p);
    if (curve)
        paintCurve(p, *curve);
    p.restore();
}

} // namespace

const DatasheetLayout& datasheetLayout() {
    static const DatasheetLayout layout = makeLayout();
    return layout;
}

void PaintDatasheet(QPainter& p, const Datasheet& s) {
    const DatasheetLayout& l = datasheetLayout();
    const double contentW = kPageW - 2 * kMargin;
    double y = kMargin;
    p.setFont(sheetFont(9));
    p.setPen(kMuted);
    p.drawText(QRectF(kMargin, y, contentW, 12), Qt::AlignLeft,
               QStringLiteral("Лист подбора вентилятора дымоудаления"));
    y += 13;
    p.setFont(sheetFont(18, true));
    p.setPen(kInk);
    p.drawText(QRectF(kMargin, y, contentW, 24), Qt::AlignLeft | Qt::AlignVCenter, s.fanName);
    y += 26;
    p.setFont(sheetFont(8));
    p.setPen(kMuted);
    for (const QString& line : s.heading) {
        p.drawText(QRectF(kMargin, y, contentW, 11), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 11;
    }
    y += 4;
    p.setPen(QPen(kRule, 0.75));
    p.drawLine(QPointF(kMargin, y), QPointF(kPageW - kMargin, y));

    const double tableW = l.powerArea.left() - kMargin - 18;
    double ty = l.powerArea.top() - 16;
    ty = paintTable(p, kMargin, ty, tableW, QStringLiteral("Рабочая точка"), s.dutyPoint);
    ty = paintTable(p, kMargin, ty, tableW, QStringLiteral("Подобранный вентилятор"), s.result);
    if (!s.catalogue.empty())
        paintTable(p, kMargin, ty, tableW, QStringLiteral("Данные каталога"), s.catalogue);

    paintChart(p, l.powerArea, QStringLiteral("Мощностная характеристика"), s.power, s.powerShown,
               s.powerCurve);
    paintChart(p, l.aeroArea, QStringLiteral("Аэродинамическая характеристика"), s.aero,
               s.aeroShown, s.aeroCurve);

    y = l.aeroArea.bottom() + 10;
    p.setFont(sheetFont(8));
    p.setPen(kMuted);
    const QString legend = QStringLiteral(
        "Красным: рабочая точка, её линии и характеристика сети. Давление в дыму — давление "
        "того же вентилятора при том же расходе, пересчитанное по плотности; его показывают "
        "шкалы 400 °C и 600 °C аэродинамической характеристики.");
    const QRectF legendRect(kMargin, y, contentW, 40);
    p.drawText(legendRect, Qt::TextWordWrap, legend);
    y += p.boundingRect(legendRect, Qt::TextWordWrap, legend).height() + 6;
    if (!s.missing.isEmpty()) {
        p.setFont(sheetFont(9, true));
        p.setPen(kInk);
        p.drawText(QRectF(kMargin, y, contentW, 12), Qt::AlignLeft, QStringLiteral("Примечания"));
        y += 13;
        p.setFont(sheetFont(8));
        for (const QString& m : s.missing) {
            const QRectF r(kMargin, y, contentW, 40);
            const QString text = QStringLiteral("• ") + m;
            p.drawText(r, Qt::TextWordWrap, text);
            y += p.boundingRect(r, Qt::TextWordWrap, text).height() + 2;
        }
    }
}

QImage RenderDatasheet(const Datasheet& sheet, int dpi) {
    const double scale = dpi / 72.0;
    QImage img(int(std::lround(kPageW * scale)), int(std::lround(kPageH * scale)),
               QImage::Format_RGB32);
    if (img.isNull())
        throw DatasheetError(QStringLiteral("Недостаточно памяти для изображения листа"));
    img.fill(Qt::white);
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.scale(scale, scale);
    PaintDatasheet(p, sheet);
    return img;
}

void SaveDatasheet(const Datasheet& sheet, const QString& path) {
    // Painted into a temporary file that replaces `path` only when complete, so a full disk
    // never leaves half a sheet in place of an earlier one.
    vdy::SaveFile file(path);
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        if (!RenderDatasheet(sheet, 150).save(file.device(), "PNG"))
            throw DatasheetError(vdy::writeFailureMessage(path, 0, file.device()->errorString()));
        file.commit();
        return;
    }
    constexpr int kDpi = 600;
    {
        QPdfWriter pdf(file.device());
        pdf.setResolution(kDpi);
        pdf.setCreator(sheet.heading.value(2));
        pdf.setTitle(QStringLiteral("Лист подбора: ") + sheet.fanName);
        pdf.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        QPainter p;
        if (!p.begin(&pdf))
            throw DatasheetError(vdy::writeFailureMessage(path, 0));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(kDpi / 72.0, kDpi / 72.0);
        PaintDatasheet(p, sheet);
        if (!p.end())
            throw DatasheetError(vdy::writeFailureMessage(path, 0));
    }
    file.commit();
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
