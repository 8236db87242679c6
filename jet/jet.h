#pragma once
#include "base/error.h"
// Jet 4 (.mdb) files: values and schema shared by the reader and the writer.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

namespace jet {

// Column type codes as stored in a table definition.
enum class ColumnType : uint8_t {
    Bool = 1,
    Byte = 2,
    Int = 3, // 16-bit
    Long = 4,
    Money = 5,
    Float = 6,
    Double = 7,
    DateTime = 8,
    Binary = 9,
    Text = 10,
    Ole = 11,
    Memo = 12,
    Guid = 15,
    Numeric = 16,
};

const char* columnTypeName(ColumnType t);
// Bytes a value of a fixed-size type takes in a row's fixed part (Bool: 0, it lives in the
// null mask); -1 for the types whose size the column declares (text, binary, memo, OLE).
int fixedTypeSize(ColumnType t);

struct Null {
    bool operator==(const Null&) const = default;
};
// OLE automation date: days since 1899-12-30, fraction = time of day.
struct DateTime {
    double days = 0;
    bool operator==(const DateTime&) const = default;
};
// Currency: the stored 64-bit integer, in units of 1/10000.
struct Money {
    int64_t scaled = 0;
    bool operator==(const Money&) const = default;
};
// Decimal and GUID columns are carried as their canonical text.
struct Decimal {
    QString text;
    bool operator==(const Decimal&) const = default;
};
struct Guid {
    QString text;
    bool operator==(const Guid&) const = default;
};

// One cell. Null is distinct from an empty text or an empty blob.
// Text and Memo columns give QString; Ole and Binary give QByteArray.
using Value = std::variant<Null, bool, uint8_t, int16_t, int32_t, float, double, DateTime, Money,
                           Decimal, Guid, QString, QByteArray>;

using Row = std::vector<Value>;

struct Column {
    QString name;
    ColumnType type = ColumnType::Long;
    int size = 0; // bytes in the file (Text: 2 x characters)
    bool nullable = true;
    bool autoNumber = false; // auto-increment long
    // Reader internals (ignored by the writer).
    int number = 0;
    int varIndex = 0;
    int fixedOffset = 0;
    bool fixed = false;
    bool compressedText = false;
};

struct TableDef {
    QString name;
    std::vector<Column> columns;
};

// Every failure to read or write a file. The message names what is wrong.
class Error : public vdy::Error {
public:
    using vdy::Error::Error;
};

} // namespace jet
