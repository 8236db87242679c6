/*
 * Saves a project to indented JSON and reads it back, checking every member and naming where a bad
 * value sits. It also fingerprints the catalogue file, compares chosen fans with the catalogue
 * database, and builds offer lines. Saving runs saveProject, toJson, then an atomic write. Loading
 * runs loadProject, a capped read, then fromJson, which hands each object to a Fields reader. Each
 * Fields carries a place prefix such as "positions[2].fan.", so nested errors name their full
 * path, and loadProject adds the file path in front.
 */
#include "project/project.h"

#include "base/boundedread.h"
#include "base/safefile.h"
#include "db/dm.h"
#include "db/series.h"
#include "selection/calculation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace project {

// A position with no fan has no price. Execution 600 takes cost600 and any other value takes
// cost400. Either cost may itself be empty.
std::optional<double> Position::unitPrice() const {
    if (!fan)
        return std::nullopt;
    return execution == kExecution600 ? fan->cost600 : fan->cost400;
}

// Multiplies the unit price by the quantity, so a price of 1500 and a quantity of 3 give 4500.
// With no price there is no total, never zero.
std::optional<double> Position::total() const {
    const auto price = unitPrice();
    if (!price)
        return std::nullopt;
    return *price * quantity;
}

// A series index the catalogue does not know is shown as its number.
QString seriesName(int series) {
    if (const db::SeriesInfo* s = db::seriesAt(series))
        return s->name;
    return QString::number(series);
}

// Codes 0 to 2 are the same range that readPosition and fromJson accept for a criterion; any other
// code is shown as a number.
QString criterionName(int criterion) {
    switch (criterion) {
    case 0:
        return QStringLiteral("размер");
    case 1:
        return QStringLiteral("эффективность");
    case 2:
        return QStringLiteral("звуковой шум");
    default:
        return QString::number(criterion);
    }
}

// Hashes the file in 1 MiB pieces with SHA-256. The recorded size is the byte count actually read,
// not the size the file system reports.
CatalogueIdentity identifyCatalogue(const QString& path) {
    const QFileInfo info(path);
    // The catalogue is read as a file of pages, never from a device or a pipe, which would
    // not end either.
    if (info.exists() && !info.isFile())
        throw ProjectError(
            QStringLiteral("Не удалось прочитать каталог %1: это не обычный файл").arg(path));
    // A path that does not exist passes the check above and fails here, with the open error in the
    // message.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ProjectError(
            QStringLiteral("Не удалось прочитать каталог %1: %2").arg(path, f.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Counted as it is read: a file still growing stops at the cap as well.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = f.read(piece.data(), piece.size());
        if (n < 0)
            throw ProjectError(
                QStringLiteral("Не удалось прочитать каталог %1: %2").arg(path, f.errorString()));
        if (n == 0)
            break;
        total += n;
        // The cap is checked before the piece that crosses it is hashed, so an oversized file
        // never yields an identity.
        if (total > kMaxCatalogueSize)
            throw ProjectError(QStringLiteral("Каталог %1: больше %2 (предел формата Access)")
                                   .arg(path, vdy::capText(kMaxCatalogueSize)));
        hash.addData(QByteArrayView(piece.constData(), qsizetype(n)));
    }
    CatalogueIdentity id;
    id.fileName = info.fileName();
    id.size = total;
    // The time is kept in UTC so it compares equal to the value toJson writes and fromJson reads
    // back.
    id.modified = info.lastModified().toUTC();
    id.sha256 = hash.result().toHex();
    return id;
}

// Returns an empty string when sameContent holds. Otherwise it lists each differing name, size or
// time, and always ends with the content remark.
QString catalogueDifference(const CatalogueIdentity& recorded, const CatalogueIdentity& current) {
    if (recorded.sameContent(current))
        return {};
    QStringList what;
    if (recorded.fileName != current.fileName)
        what << QStringLiteral("файл %1, а не %2").arg(current.fileName, recorded.fileName);
    if (recorded.size != current.size)
        what << QStringLiteral("размер %1 байт, а не %2").arg(current.size).arg(recorded.size);
    if (recorded.modified != current.modified)
        what << QStringLiteral("изменён %1, а не %2")
                    .arg(current.modified.toString(Qt::ISODate),
                         recorded.modified.toString(Qt::ISODate));
    what << QStringLiteral("другое содержимое");
    return QStringLiteral("Проект подобран по другому каталогу (%1)")
        .arg(what.join(QStringLiteral(", ")));
}

namespace {

// An empty price becomes JSON null, which Fields::optionalNumber reads back as empty.
QJsonValue optionalNumber(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonObject fanJson(const ChosenFan& f) {
    QJsonObject o;
    o[QStringLiteral("number")] = f.number;
    o[QStringLiteral("num")] = f.num;
    o[QStringLiteral("name")] = f.name;
    o[QStringLiteral("power")] = f.power;
    o[QStringLiteral("rate")] = f.rate;
    o[QStringLiteral("driveType")] = f.driveType;
    o[QStringLiteral("efficiency")] = f.efficiency;
    o[QStringLiteral("noise")] = f.noise;
    o[QStringLiteral("reserve")] = f.reserve;
    o[QStringLiteral("cost400")] = optionalNumber(f.cost400);
    o[QStringLiteral("cost600")] = optionalNumber(f.cost600);
    return o;
}

QJsonObject positionJson(const Position& p) {
    QJsonObject o;
    o[QStringLiteral("tag")] = p.tag;
    o[QStringLiteral("flow")] = p.flow;
    o[QStringLiteral("pressure")] = p.pressure;
    o[QStringLiteral("series")] = p.series;
    o[QStringLiteral("criterion")] = p.criterion;
    // No deviation pass is written as null rather than left out, because reading requires the key
    // to be present.
    o[QStringLiteral("deviation")] = p.deviation ? QJsonValue(*p.deviation) : QJsonValue();
    o[QStringLiteral("quantity")] = p.quantity;
    o[QStringLiteral("note")] = p.note;
    o[QStringLiteral("execution")] = p.execution;
    // A position with no chosen fan gets "fan": null; readPosition tests for null before it reads
    // a fan object.
    o[QStringLiteral("fan")] = p.fan ? QJsonValue(fanJson(*p.fan)) : QJsonValue();
    o[QStringLiteral("reason")] = p.reason;
    return o;
}

// Line and column (both from 1) of a byte offset, for a parse error a user can find.
std::pair<int, int> lineColumn(const QByteArray& bytes, qsizetype offset) {
    int line = 1;
    int column = 1;
    const qsizetype end = std::min(offset, bytes.size());
    for (qsizetype i = 0; i < end; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            ++column; // a character, not a continuation byte of one
        }
    }
    return {line, column};
}

// Reads the members of one object, naming the place of a value that does not fit.
class Fields {
public:
    // The place is put before every key in a message, so "catalogue." with key "size" reports
    // "catalogue.size: …".
    Fields(const QJsonObject& o, QString place) : m_o(o), m_place(std::move(place)) {}

    [[noreturn]] void fail(const QString& key, const QString& what) const {
        throw ProjectError(QStringLiteral("%1%2: %3").arg(m_place, key, what));
    }
    // A missing key fails here, but an explicit null passes, so optional members must still be
    // present as null.
    QJsonValue get(const QString& key) const {
        QJsonValue v = m_o.value(key);
        if (v.isUndefined())
            fail(key, QStringLiteral("нет значения"));
        return v;
    }
    QString text(const QString& key) const {
        const QJsonValue v = get(key);
        if (!v.isString())
            fail(key, QStringLiteral("ожидается текст"));
        return v.toString();
    }
    double number(const QString& key, double min, double max) const {
        const QJsonValue v = get(key);
        // A JSON number is never NaN or infinite, but the finite check keeps the rule explicit.
        // The range test below includes both ends.
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            fail(key, QStringLiteral("ожидается число"));
        const double d = v.toDouble();
        if (d < min || d > max)
            fail(key, QStringLiteral("число %1 вне пределов %2…%3").arg(d).arg(min).arg(max));
        return d;
    }
    int whole(const QString& key, int min, int max) const {
        // The range is checked first and the integral test second: 2.5 in the range 0..30 fails as
        // not whole, and 31 fails as out of range. Because of the range check, int(d) cannot
        // overflow.
        const double d = number(key, min, max);
        if (d != std::floor(d))
            fail(key, QStringLiteral("ожидается целое число"));
        return int(d);
    }
    bool flag(const QString& key) const {
        const QJsonValue v = get(key);
        if (!v.isBool())
            fail(key, QStringLiteral("ожидается true или false"));
        return v.toBool();
    }
    // Calls get, so a missing key is an error even where the value is optional.
    bool isNull(const QString& key) const { return get(key).isNull(); }
    std::optional<double> optionalNumber(const QString& key, double min, double max) const {
        if (isNull(key))
            return std::nullopt;
        return number(key, min, max);
    }
    std::optional<int> optionalWhole(const QString& key, int min, int max) const {
        if (isNull(key))
            return std::nullopt;
        return whole(key, min, max);
    }
    QJsonObject object(const QString& key) const {
        const QJsonValue v = get(key);
        if (!v.isObject())
            fail(key, QStringLiteral("ожидается объект"));
        return v.toObject();
    }
    const QString& place() const { return m_place; }

private:
    QJsonObject m_o;
    QString m_place;
};

// Upper bound on free numbers, such as power or price, that are read from a file.
constexpr double kMaxNumber = 1e9;

// A flow or pressure read by the rules of a typed one, in the field's words: a project file
// edited by hand or made by another program gets no datasheet for a point no command takes.
double dutyNumber(const Fields& f, const QString& key, const QString& field) {
    // First the general bound, then the same rule a typed flow or pressure must meet. Any message
    // from dutyNumberError becomes a failure for this key, worded for the field.
    const double v = f.number(key, -kMaxNumber, kMaxNumber);
    if (const std::optional<QString> why = selection::dutyNumberError(field, v))
        f.fail(key, *why);
    return v;
}

// Members are read in a fixed order, so the first bad one is the one reported. Prices may be null
// but not negative.
ChosenFan readFan(const Fields& f) {
    ChosenFan fan;
    fan.number = f.whole(QStringLiteral("number"), 0, std::numeric_limits<int>::max());
    fan.num = f.text(QStringLiteral("num"));
    fan.name = f.text(QStringLiteral("name"));
    fan.power = f.number(QStringLiteral("power"), -kMaxNumber, kMaxNumber);
    fan.rate = f.whole(QStringLiteral("rate"), -kMaxQuantity, kMaxQuantity);
    fan.driveType = f.text(QStringLiteral("driveType"));
    fan.efficiency = f.number(QStringLiteral("efficiency"), -kMaxNumber, kMaxNumber);
    fan.noise = f.whole(QStringLiteral("noise"), -kMaxQuantity, kMaxQuantity);
    fan.reserve = f.flag(QStringLiteral("reserve"));
    fan.cost400 = f.optionalNumber(QStringLiteral("cost400"), 0, kMaxNumber);
    fan.cost600 = f.optionalNumber(QStringLiteral("cost600"), 0, kMaxNumber);
    return fan;
}

Position readPosition(const Fields& f) {
    Position p;
    p.tag = f.text(QStringLiteral("tag"));
    p.flow = dutyNumber(f, QStringLiteral("flow"), selection::flowFieldName());
    p.pressure = dutyNumber(f, QStringLiteral("pressure"), selection::pressureFieldName());
    // The series must index an existing catalogue series, from 0 to seriesCount() - 1.
    p.series = f.whole(QStringLiteral("series"), 0, db::seriesCount() - 1);
    p.criterion = f.whole(QStringLiteral("criterion"), 0, 2);
    p.deviation = f.optionalWhole(QStringLiteral("deviation"), 0, 30);
    p.quantity = f.whole(QStringLiteral("quantity"), 1, kMaxQuantity);
    p.note = f.text(QStringLiteral("note"));
    // The range check allows anything between the two executions, and the test below narrows it to
    // exactly those two. For example, 500 passes the range but fails the second test.
    p.execution = f.whole(QStringLiteral("execution"), kExecution400, kExecution600);
    if (p.execution != kExecution400 && p.execution != kExecution600)
        f.fail(QStringLiteral("execution"), QStringLiteral("ожидается 400 или 600"));
    // A nested fan reports its errors with a prefix such as "positions[3].fan.".
    if (!f.isNull(QStringLiteral("fan")))
        p.fan =
            readFan(Fields(f.object(QStringLiteral("fan")), f.place() + QStringLiteral("fan.")));
    p.reason = f.text(QStringLiteral("reason"));
    return p;
}

} // namespace

// The size is stored as a JSON number (a double). fromJson caps it at 9e15, which is below 2^53,
// so every accepted size is exact.
QByteArray toJson(const Project& p) {
    QJsonObject catalogue;
    catalogue[QStringLiteral("file")] = p.catalogue.fileName;
    catalogue[QStringLiteral("size")] = double(p.catalogue.size);
    // An invalid time is written as an empty string, which fromJson accepts and reads back as an
    // invalid time.
    catalogue[QStringLiteral("modified")] = p.catalogue.modified.toUTC().toString(Qt::ISODate);
    catalogue[QStringLiteral("sha256")] = QString::fromLatin1(p.catalogue.sha256);
    QJsonArray positions;
    for (const Position& pos : p.positions)
        positions.append(positionJson(pos));
    QJsonObject root;
    root[QStringLiteral("format")] = QString::fromLatin1(kFormatName);
    root[QStringLiteral("version")] = kFormatVersion;
    root[QStringLiteral("catalogue")] = catalogue;
    root[QStringLiteral("criterion")] = p.criterion;
    root[QStringLiteral("deviation")] = p.deviation ? QJsonValue(*p.deviation) : QJsonValue();
    root[QStringLiteral("positions")] = positions;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Checks in order: syntax, then object, then format name, then version, then members. Each step
// throws ProjectError with a message the user can act on.
Project fromJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        const auto [line, column] = lineColumn(bytes, error.offset);
        throw ProjectError(QStringLiteral("файл повреждён: строка %1, столбец %2: %3")
                               .arg(line)
                               .arg(column)
                               .arg(error.errorString()));
    }
    if (!doc.isObject())
        throw ProjectError(QStringLiteral("файл не является проектом: ожидается объект JSON"));
    const QJsonObject root = doc.object();
    // A missing or non-text format reads as an empty string and fails this comparison, so the
    // message names the expected format.
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName))
        throw ProjectError(QStringLiteral("файл не является проектом: нет формата \"%1\"")
                               .arg(QLatin1String(kFormatName)));
    const Fields top(root, QString());
    // Older versions are accepted and read with the same member rules; only a version newer than
    // kFormatVersion is refused.
    const int version = top.whole(QStringLiteral("version"), 1, std::numeric_limits<int>::max());
    if (version > kFormatVersion)
        throw ProjectError(QStringLiteral("проект записан более новой версией программы (формат "
                                          "%1, эта версия читает формат до %2)")
                               .arg(version)
                               .arg(kFormatVersion));
    Project p;
    const Fields cat(top.object(QStringLiteral("catalogue")), QStringLiteral("catalogue."));
    p.catalogue.fileName = cat.text(QStringLiteral("file"));
    p.catalogue.size = qint64(cat.number(QStringLiteral("size"), 0, 9e15));
    const QString modified = cat.text(QStringLiteral("modified"));
    p.catalogue.modified = QDateTime::fromString(modified, Qt::ISODate).toUTC();
    // An empty time is allowed and leaves an invalid date; text that is present but unparsable is
    // an error.
    if (!modified.isEmpty() && !p.catalogue.modified.isValid())
        cat.fail(QStringLiteral("modified"), QStringLiteral("ожидается дата и время"));
    p.catalogue.sha256 = cat.text(QStringLiteral("sha256")).toLatin1();
    p.criterion = top.whole(QStringLiteral("criterion"), 0, 2);
    p.deviation = top.optionalWhole(QStringLiteral("deviation"), 0, 30);
    const QJsonValue list = top.get(QStringLiteral("positions"));
    if (!list.isArray())
        top.fail(QStringLiteral("positions"), QStringLiteral("ожидается список"));
    const QJsonArray positions = list.toArray();
    for (qsizetype i = 0; i < positions.size(); ++i) {
        // Places are counted from 1 for the user, so index 0 becomes "positions[1].". chopped
        // drops the trailing dot when the element itself is not an object.
        const QString place = QStringLiteral("positions[%1].").arg(i + 1);
        if (!positions[i].isObject())
            throw ProjectError(place.chopped(1) + QStringLiteral(": ожидается объект"));
        p.positions.push_back(readPosition(Fields(positions[i].toObject(), place)));
    }
    return p;
}

// Writes through writeFileAtomically.
void saveProject(const Project& p, const QString& path) {
    vdy::writeFileAtomically(path, toJson(p));
}

Project loadProject(const QString& path) {
    QFile f(path);
    // Opened unbuffered, and the read is capped at kMaxProjectSize, so an oversized or endless
    // file is never read in full.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ProjectError(
            QStringLiteral("Не удалось открыть проект %1: %2").arg(path, f.errorString()));
    const vdy::BoundedRead read = vdy::readAtMost(f, kMaxProjectSize);
    // An oversized file is reported as too large even if the read also failed.
    if (read.tooLarge)
        throw ProjectError(QStringLiteral("Проект %1: больше %2 — проект столько не занимает")
                               .arg(path, vdy::capText(kMaxProjectSize)));
    if (read.failed)
        throw ProjectError(
            QStringLiteral("Не удалось прочитать проект %1: %2").arg(path, f.errorString()));
    try {
        return fromJson(read.bytes);
    } catch (const ProjectError& e) {
        // Parse errors from fromJson carry no path, so the path is added here, once.
        throw ProjectError(QStringLiteral("Проект %1: %2").arg(path, e.message()));
    }
}

// Positions with no fan or an unknown series are skipped. For the rest, the fan is looked up by
// its catalogue number. A changed name is reported first; otherwise power, rate and drive type
// must match exactly, and power is compared as a double with no tolerance. Each reported mismatch
// carries the position's index in the project.
std::vector<Mismatch> positionsNotMatching(const Project& p, db::TDM& dm) {
    std::vector<Mismatch> out;
    // One shared query from the data module is reused for every position and closed again
    // afterwards.
    db::Query* q = dm.aqAnalogZEV;
    for (size_t i = 0; i < p.positions.size(); ++i) {
        const Position& pos = p.positions[i];
        if (!pos.fan)
            continue;
        const db::SeriesInfo* series = db::seriesAt(pos.series);
        if (!series)
            continue;
        const ChosenFan& fan = *pos.fan;
        // The table name is one of the series' fixed texts; the number is bound.
        q->close();
        q->clearSql();
        q->addLine(QStringLiteral("Select Name, Power, Rate, DriveType From ") + series->table);
        q->addLine(QStringLiteral("Where № = :no"));
        q->bind(QStringLiteral(":no"), fan.number);
        q->open();
        QString what;
        if (q->isEmpty()) {
            what = QStringLiteral("в каталоге нет вентилятора № %1 серии %2")
                       .arg(fan.number)
                       .arg(series->name);
        } else {
            q->first();
            const QString name = q->asString(QStringLiteral("Name"));
            if (name != fan.name)
                what = QStringLiteral("вентилятор № %1 в каталоге теперь «%2»")
                           .arg(fan.number)
                           .arg(name);
            else if (q->asDouble(QStringLiteral("Power")) != fan.power ||
                     q->asInt(QStringLiteral("Rate")) != fan.rate ||
                     q->asString(QStringLiteral("DriveType")) != fan.driveType)
                what = QStringLiteral("у вентилятора «%1» в каталоге другие мощность, частота "
                                      "вращения или двигатель")
                           .arg(name);
        }
        q->close();
        if (!what.isEmpty())
            out.push_back(
                {int(i), QStringLiteral("%1: %2 (выбран «%3»)").arg(pos.tag, what, fan.name)});
    }
    return out;
}

// Only positions with a chosen fan give a line. The price may be empty when the catalogue has no
// price for that execution.
std::vector<OfferLine> offerLines(const Project& p) {
    std::vector<OfferLine> lines;
    for (const Position& pos : p.positions)
        if (pos.fan)
            lines.push_back({pos.fan->name, pos.quantity, pos.unitPrice()});
    return lines;
}

} // namespace project
