#pragma once
// The fan datasheet: one A4 page for the customer with a result row at the duty point, the
// pressures the same fan gives in hot smoke, the catalogue data and both charts as the chart
// windows draw them, played as vectors. No widgets: the main window and vdy-cli make the same
// page. What the catalogue cannot supply (a picture that does not read, a fan without a flow
// scale) is left out of the page and named on it.
#include "base/error.h"
#include "charts/chartview.h"

#include <QDate>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;
class QPdfWriter;
class QPainter;

namespace db {
class Dataset;
class TDM;
} // namespace db

namespace charts {

class DatasheetError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// A row of the result view (VentDY_Calc) as the grid shows it; a null value is missing.
struct ResultRow {
    QString num;    // Num, the grid's "№"
    QString name;   // Name
    QVariant power; // Power, kW
    QVariant rate;  // Rate, rpm
    QString driveType;
    QVariant efficiency; // Eficiency, %
    QVariant noise;      // Noise, dB
    QString number;      // №: the catalogue row
    bool reserv = false; // found only by the deviation pass

    // A row of "Все": copied from the catalogue, so the library computed neither its
    // efficiency nor its noise (both are 0 or missing).
    bool listedFromCatalogue() const;
};

// The row `row` of a dataset over the result table (aqVariant); nothing outside its rows.
std::optional<ResultRow> resultRowAt(const db::Dataset& view, int row);

// The firm that hands the sheet out, printed at its top: the [Company] section of the
// settings (Name, Address, Phone, Email, Logo: a PNG or SVG file).
struct CompanyBlock {
    QString name, address, phone, email;
    QString logoFile;
    bool isEmpty() const;
};
// The [Company] section, the user's settings file first as for every setting; nothing when
// neither file has a value in it. `folder`: where vdy.ini lies (the program's folder by
// default).
std::optional<CompanyBlock> companyFromSettings(const QString& folder = {});

struct DatasheetInputs {
    int series = 0;         // 0 ГЕЛА, 1 ГЕНО, 2 ТН-30-45
    QString flow, pressure; // the duty point as typed (whole numbers)
    ResultRow row;          //
    // The deviation in per cent the calculation took for a row of the deviation pass: the
    // fan was found for the flow reduced by it, on the same system curve.
    int deviationPercent = 10;
    QString catalogueFile; // the catalogue's path, for the small print
    QString programText;   // the program's name and version
    std::optional<CompanyBlock> company;
    QDate date = QDate::currentDate();
};

// The duty point of the deviation pass: the flow reduced by `percent`, the pressure on the
// same system curve (proportional to the square of the flow). Nothing for a flow of 0.
std::optional<std::pair<double, double>> reducedDuty(double flow, double pressure, int percent);

// Air density (kg/m³) at t °C: 1.2 at 20 °C, scaled by 293 / (273 + t).
double airDensity(int celsius);
// The pressure the fan gives at the same flow in air of t °C, from its pressure at 20 °C.
double pressureAt(double pressure20, int celsius);

// A line of one of the page's tables.
using SheetLine = std::pair<QString, QString>;

struct Datasheet {
    QString fanName;
    // Series and date (under the fan's name); catalogue; program (both in the small print at
    // the foot, with the row's number in the result table).
    QStringList heading;
    QString tableNumber; // the result grid's "№"
    std::vector<SheetLine> dutyPoint, result, catalogue;
    AeroChart aero;
    PowerChart power;
    std::optional<CurveParams> aeroCurve, powerCurve; // none: no system curve on that chart
    bool aeroShown = true, powerShown = true;         // false: only the note in its place
    // Where each chart plots, in its window's pixels: the duty point's lines and the system
    // curve stay inside.
    QRectF aeroPlot, powerPlot;
    bool reducedPoint = false; // the charts show the deviation pass's duty point
    std::optional<CompanyBlock> company;
    QImage logo;         // the company's logo, read; null: none
    QStringList missing; // what the page could not show
};

// Gathers the page from the catalogue. Uses aqHelpDY and the image datasets like the chart
// windows do, and puts back the datasets' rows and both charts' curve parameters, so an open
// chart window goes on as before. Throws ChartError for a flow or pressure that is not a whole
// number and db::DbError for a failing query.
Datasheet makeDatasheet(db::TDM& dm, const DatasheetInputs& in);

// Where things are on the page, in points (1/72 inch) of A4 portrait (595 x 842).
struct DatasheetLayout {
    QRectF page;
    QRectF aeroArea;          // the aerodynamic chart's 998 x 670 area, scaled
    QRectF powerArea;         // the power chart's 560 x 700 area, scaled
    double contentBottom = 0; // nothing is printed below it: the bottom margin is 15 mm or more
};
// The layout of a sheet: the aerodynamic chart takes the room its tables and notes leave.
DatasheetLayout datasheetLayout(const Datasheet& sheet);

// The sheet's typeface at a size in points (the painter's unit), for pages painted beside it.
QFont datasheetFont(int pixelSize, bool bold = false);
// Paints the page with the painter's coordinates in points.
void paintDatasheet(QPainter& p, const Datasheet& sheet);
// The page as an image at the given resolution, on white.
QImage renderDatasheet(const Datasheet& sheet, int dpi);
// Sets a PDF up for datasheet pages (A4 portrait without margins, at the resolution the pages
// are painted with) and begins `p` on it in points, as paintDatasheet paints. False when the
// painter cannot begin on it.
bool beginDatasheetPdf(QPdfWriter& pdf, QPainter& p, const QString& creator, const QString& title);
// Writes the page as PDF (vectors) or, for a name ending in .png, as an image at 150 dpi.
// Throws vdy::Error when the file cannot be written (every byte is checked, the PDF's too).
void saveDatasheet(const Datasheet& sheet, const QString& path);
// The PDF of saveDatasheet written into an open device (the selection service's answer);
// false when the painting or the device fails.
bool writeDatasheetPdf(const Datasheet& sheet, QIODevice* device);

// A file name for the sheet from the fan's name: characters a file name may not hold become
// "_" ("ГЕЛА-10_5.pdf" for "ГЕЛА-10/5").
QString proposedDatasheetName(const QString& fanName);

} // namespace charts
