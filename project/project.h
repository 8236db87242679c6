#pragma once
// A project: a building's fan schedule as a list of positions, each a duty point with the fan
// chosen for it (or why none was), kept in one JSON file together with the identity of the
// catalogue it was selected from. No widgets: the project window and vdy-cli share it.
#include "base/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace db {
class TDM;
}

namespace project {

class ProjectError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// The result row a position's fan came from, as the result grid showed it, with the
// catalogue's prices of that fan.
struct ChosenFan {
    int number = 0; // №: the catalogue row's order number
    QString num;    // Num, the grid's "№"
    QString name;
    double power = 0.0; // kW
    int rate = 0;       // rpm
    QString driveType;
    double efficiency = 0.0; // %
    int noise = 0;           // dB
    bool reserve = false;    // found only by the deviation pass
    std::optional<double> cost400, cost600;
};

// The largest quantity of one position: what a project file, a schedule and the window take.
inline constexpr int kMaxQuantity = 1000000;

// The executions a catalogue prices: for smoke of 400 °C and of 600 °C.
inline constexpr int kExecution400 = 400;
inline constexpr int kExecution600 = 600;

struct Position {
    QString tag;           // free text, e.g. "ДУ-3"
    double flow = 0.0;     // m³/h
    double pressure = 0.0; // Pa at 20 °C
    int series = 0;
    int criterion = 0;
    std::optional<int> deviation; // per cent; none: no deviation pass
    int quantity = 1;
    QString note;
    int execution = kExecution400;
    std::optional<ChosenFan> fan;
    QString reason; // why no fan was chosen; empty with a fan

    // The catalogue's price of one fan in the position's execution; none without a fan or
    // without a price in the catalogue.
    std::optional<double> unitPrice() const;
    // unitPrice() times the quantity.
    std::optional<double> total() const;
};

// The catalogue a project was selected from: opened against another one, the difference is
// noticed and said.
struct CatalogueIdentity {
    QString fileName; // without its folder
    qint64 size = 0;
    QDateTime modified; // UTC
    QByteArray sha256;  // hexadecimal

    bool sameContent(const CatalogueIdentity& other) const { return sha256 == other.sha256; }
};

// The largest catalogue: the Jet format's own limit.
inline constexpr qint64 kMaxCatalogueSize = 2LL * 1024 * 1024 * 1024;
// The identity of a catalogue file: its name, size, modification time and content hash.
// Throws ProjectError when it cannot be read, is not a regular file or is larger than
// kMaxCatalogueSize.
CatalogueIdentity identifyCatalogue(const QString& path);

struct Project {
    CatalogueIdentity catalogue;
    int criterion = 0;            // the default for new positions and imports
    std::optional<int> deviation; // the default for new positions and imports
    std::vector<Position> positions;
};

// The file's format name and the newest version this program reads and writes.
inline constexpr const char* kFormatName = "vdy-project";
inline constexpr int kFormatVersion = 1;

// The project as a UTF-8 JSON document (indented, human-readable).
QByteArray toJson(const Project& p);
// Reads a document written by toJson(). Throws ProjectError naming the place of the fault:
// line and column for a document that is not JSON, the position and field for a value that
// does not fit, and the versions for a file of a newer program.
Project fromJson(const QByteArray& bytes);

// Writes the file whole or not at all: an earlier file of that name stays as it was when
// anything fails. Throws vdy::Error with the reason.
void saveProject(const Project& p, const QString& path);
// The largest file taken as a project: some 100 000 positions, twenty times the largest offer.
inline constexpr qint64 kMaxProjectSize = 64LL * 1024 * 1024;
// Throws ProjectError (with the file's name) for a file that cannot be read or used: larger
// than kMaxProjectSize whatever the file is (a device, a pipe), damaged, or with a duty point
// that a command would refuse typed (0, below 0,001, above 1 000 000).
Project loadProject(const QString& path);

// What differs between the catalogue a project records and another one, in words; empty
// when the content is the same.
QString catalogueDifference(const CatalogueIdentity& recorded, const CatalogueIdentity& current);

// A position whose fan the catalogue no longer has as it was chosen.
struct Mismatch {
    int position = 0; // 0-based
    QString text;     // "ДУ-3: …"
};
// Looks up every chosen fan in the data module's catalogue (by series and №) and names the
// positions whose fan is missing or whose name, power, speed or motor differ. The positions
// themselves are left as they are. The series' tables must be open. Throws db::DbError.
std::vector<Mismatch> positionsNotMatching(const Project& p, db::TDM& dm);

// One line of an offer for the project: what the offer export needs of a position.
struct OfferLine {
    QString fanName;
    int quantity = 1;
    std::optional<double> price; // per fan; none: the offer leaves the price to be filled in
};
// The positions with a fan, in order, as offer lines; positions without a fan are left out.
std::vector<OfferLine> offerLines(const Project& p);

// The series' name as users read it ("ГЕЛА"), or the index as a number.
QString seriesName(int series);
// The criterion in words ("размер", "эффективность", "звуковой шум").
QString criterionName(int criterion);

} // namespace project
