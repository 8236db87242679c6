#include "charts/chartview.h"
#include "catalog/pictures.h"
#include "charts/chartframe.h"
#include "db/dm.h"

#include <QImage>
#include <QPainter>
#include <limits>

namespace charts {

int toWholeNumber(const QString& text) {
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    const int digitsFrom = i;
    long long v = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || v > (1LL << 32))
            break;
        v = v * 10 + (c.unicode() - '0');
    }
    if (negative)
        v = -v;
    if (i != n || i == digitsFrom || v > std::numeric_limits<int>::max() ||
        v < std::numeric_limits<int>::min())
        throw ChartError(QStringLiteral("\"%1\" не является целым числом").arg(text));
    return int(v);
}

CurveParams& aeroCurveParams() {
    static CurveParams params;
    return params;
}

CurveParams& powerCurveParams() {
    static CurveParams params;
    return params;
}

void resetCurveParams() {
    aeroCurveParams() = {};
    powerCurveParams() = {};
}

namespace {

const std::optional<wmf::Metafile>& aeroBackground() {
    static const std::optional<wmf::Metafile> picture =
        builtInPicture(catalog::pictures::kAeroBackground);
    return picture;
}

const std::optional<wmf::Metafile>& powerSample() {
    static const std::optional<wmf::Metafile> picture =
        builtInPicture(catalog::pictures::kPowerSample);
    return picture;
}

// The catalogue rows of the series whose № equals the number, on aqHelpDY, at the first row.
// The number is always a bound value; a text that is not a whole number matches no row.
db::Query* queryCatalogue(db::TDM& dm, int series, const QString& number) {
    db::Query* q = dm.aqHelpDY;
    q->clearSql();
    q->addLine(QStringLiteral("Select * From ") + db::seriesTable(series));
    q->addLine(QStringLiteral("Where № = :num"));
    bool ok = false;
    const qlonglong n = number.toLongLong(&ok);
    q->bind(QStringLiteral(":num"), ok ? QVariant(n) : QVariant(number));
    q->open();
    q->first();
    return q;
}

// The № of the current row as a whole number for the flow full scale; 0 when missing.
int numberValue(const QString& number) {
    bool ok = false;
    const int n = number.trimmed().toInt(&ok);
    return ok ? n : 0;
}

QImage renderArea(QSize size, const std::function<void(QPainter&)>& layers,
                  const std::optional<CurveParams>& curve) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(kFormColor);
    QPainter p(&img);
    layers(p);
    p.end();
    if (curve)
        drawSystemCurve(img, *curve);
    return img;
}

} // namespace

AeroChart::AeroChart()
    : Img_Graf(makeLayer("Img_Graf", {0, 0, kAreaWidth, kAreaHeight})),
      Image2(redLayer("Image2", {247, 581, 10, 10})),
      Image3(redLayer("Image3", {105, 584, 798, 2})), Image4(redLayer("Image4", {251, 90, 2, 496})),
      img_Pict(makeLayer("img_Pict", {0, 0, kAreaWidth, kAreaHeight})) {
    Img_Graf.picture = aeroBackground();
}

void AeroChart::GrafPaint(db::TDM& dm, const ChartInputs& in) {
    QString number = in.currentNumber();
    // Provisional placement in frame A; each value converts the texts anew, so a failing
    // conversion leaves what was placed before it.
    setMarkerLeft(placeFlow(FrameA, toWholeNumber(in.flowRateText())).markerLeft);
    setMarkerTop(placePressure(FrameA, toWholeNumber(in.pressureText())).markerTop);
    setVLineLeft(placeFlow(FrameA, toWholeNumber(in.flowRateText())).vLineLeft);
    setHLineTop(placePressure(FrameA, toWholeNumber(in.pressureText())).hLineTop);
    // An empty number is 0.
    if (number.isEmpty())
        number = QStringLiteral("0");
    const int series = in.seriesIndex();
    const db::TDM::SeriesComponents data = dm.seriesComponents(series);
    if (!data.dataset)
        return; // no such series: no catalogue to ask
    db::Query* q = queryCatalogue(dm, series, number);
    if (q->isEmpty())
        return;
    // Background and frame by GrafType.
    if (const auto bg = backgroundFor(q->asInt(QStringLiteral("GrafType")), series)) {
        dm.ADODS_Images->locate(QStringLiteral("Name"), QString::fromLatin1(bg->name));
        const ChartFrame& f = bg->frame;
        setMarkerLeft(placeFlow(f, toWholeNumber(in.flowRateText())).markerLeft);
        setMarkerTop(placePressure(f, toWholeNumber(in.pressureText())).markerTop);
        setVLineLeft(placeFlow(f, toWholeNumber(in.flowRateText())).vLineLeft);
        setHLineTop(placePressure(f, toWholeNumber(in.pressureText())).hLineTop);
        Image3.rect = QRect(f.hLineLeft, Image3.rect.top(), f.hLineWidth, Image3.rect.height());
        Image4.rect = QRect(Image4.rect.left(), f.vLineTop, Image4.rect.width(), f.vLineHeight);
        aeroCurveParams() = curveParamsFor(f, Image4.rect.left(), Image3.rect.top());
    }
    // Whatever the positioning found, the row where the dataset stands is read.
    loadInto(Img_Graf, dm.ADODS_ImagesImage);
    // The fan's curves, from its row of the series' dataset, found by name.
    img_Pict.visible = false;
    data.dataset->locate(QStringLiteral("Name"), q->value(QStringLiteral("Name")));
    loadInto(img_Pict, data.graf);
}

void AeroChart::paint(QPainter& p) const {
    for (const ChartLayer* l : {&Img_Graf, &Image2, &Image3, &Image4, &img_Pict})
        l->paint(p);
}

PowerChart::PowerChart()
    : Img_Graf(makeLayer("Img_Graf", {0, 0, kAreaWidth, kAreaHeight})),
      Img_point(redLayer("Img_point", {63, 654, 10, 10})),
      img_Gor(redLayer("img_Gor", {67, 658, 479, 3})),
      img_Vert(redLayer("img_Vert", {544, 16, 3, 645})) {
    Img_Graf.fit = wmf::Fit::Stretch;
    Img_Graf.picture = powerSample();
}

void PowerChart::GrafPaint(db::TDM& dm, const ChartInputs& in) {
    QString number = in.currentNumber();
    // The pressure scale is the same for every fan.
    const ChartFrame& base = PowerFrameBase;
    Img_point.rect.moveTop(placePressure(base, toWholeNumber(in.pressureText())).markerTop);
    img_Gor.rect.moveTop(placePressure(base, toWholeNumber(in.pressureText())).hLineTop);
    // The flow scale only when the fan has a full scale; otherwise the columns stay.
    const int series = in.seriesIndex();
    if (const auto f = powerFrame(series, numberValue(number))) {
        img_Vert.rect.moveLeft(placeFlow(*f, toWholeNumber(in.flowRateText())).vLineLeft);
        Img_point.rect.moveLeft(placeFlow(*f, toWholeNumber(in.flowRateText())).markerLeft);
    }
    // The curve parameters, whatever the catalogue holds.
    powerCurveParams() = curveParamsFor(base, img_Vert.rect.left(), img_Gor.rect.top());
    if (number.isEmpty())
        number = QStringLiteral("0");
    const db::TDM::SeriesComponents data = dm.seriesComponents(series);
    if (!data.dataset)
        return;
    db::Query* q = queryCatalogue(dm, series, number);
    if (q->isEmpty())
        return;
    // The power chart is read from the series' dataset, found there by the row's name.
    data.dataset->locate(QStringLiteral("Name"), q->value(QStringLiteral("Name")));
    loadInto(Img_Graf, data.grafPower);
}

void PowerChart::paint(QPainter& p) const {
    for (const ChartLayer* l : {&Img_Graf, &Img_point, &img_Gor, &img_Vert})
        l->paint(p);
}

QImage renderChart(const AeroChart& c, QSize size, const std::optional<CurveParams>& curve) {
    return renderArea(
        size, [&](QPainter& p) { c.paint(p); }, curve);
}

QImage renderChart(const PowerChart& c, QSize size, const std::optional<CurveParams>& curve) {
    return renderArea(
        size, [&](QPainter& p) { c.paint(p); }, curve);
}

} // namespace charts
