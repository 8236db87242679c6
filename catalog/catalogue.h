#pragma once
#include "base/error.h"
// The demo catalogue: readable sources (catalog/data) and the fan model in, the seven tables
// of the catalogue file out, with every chart picture drawn from the same model.
#include "catalog/charts.h"
#include "jet/writer.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace fanmodel {
class Model;
struct WheelType;
} // namespace fanmodel

namespace catalog {

// A source file or the model does not fit; the message names the file, line and field.
class Error : public vdy::Error {
public:
    using vdy::Error::Error;
};

// The motor reserve the program always asks the selection library for, per cent.
inline constexpr double kMotorReserve = 10.0;

// A source file: the first line that is not a comment names the fields, ';' separates them.
struct TextTable {
    QString file;
    QStringList columns;
    std::vector<QStringList> rows;
    std::vector<int> lines;                // line number of each row, for messages
    int column(const QString& name) const; // -1 when absent
};
TextTable readTextTable(const QString& path);

// Pictures of the windows, compiled into the program.
struct BuiltinPictures {
    QByteArray aeroBackground;   // frame A with the three pressure scales
    QByteArray powerSample;      // blank power chart, 0-45000 m3/h
    QByteArray analogBackground; // frame A with the analog window's legend
    QImage analogLegend;         // 813 x 52, 24 bits
};
BuiltinPictures builtinPictures();

// The characteristics of a wheel at its catalogue speeds; `speed` is the main one. Other
// speeds are kept only when they lie wholly within maxFlow and maxPressure.
std::vector<SpeedCurve> wheelCurves(const fanmodel::Model& model, const fanmodel::WheelType& wheel,
                                    int speed, double maxFlow, double maxPressure);

// A stored picture as the database keeps embedded objects: `prefix` bytes of an object header
// (starting 15 1C, with a class name) before the metafile. prefix >= 64.
QByteArray wrapAsObject(const QByteArray& metafile, int prefix);
// The same metafile with a checksum that does not match its header.
QByteArray withWrongChecksum(QByteArray metafile);

// The power charts of the demo fans, in the order of the series and their rows, as the
// catalogue's Graf_Power pictures draw them.
std::vector<PowerChart> demoPowerCharts(const fanmodel::Model& model, const QString& dataDir);

// All seven tables, ready for the Jet writer.
std::vector<jet::TableData> buildTables(const fanmodel::Model& model, const QString& dataDir);

} // namespace catalog
