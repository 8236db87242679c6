/*
 * Maps column type codes to display names and to the width each fixed-size type takes in a row's
 * fixed part.
 */
#include "jet/jet.h"

namespace jet {

// Any code outside the enumerators falls through the switch to "Unknown". The reader casts a raw
// definition byte to ColumnType, so that can happen.
const char* columnTypeName(ColumnType t) {
    switch (t) {
    case ColumnType::Bool:
        return "Bool";
    case ColumnType::Byte:
        return "Byte";
    case ColumnType::Int:
        return "Int";
    case ColumnType::Long:
        return "Long";
    case ColumnType::Money:
        return "Money";
    case ColumnType::Float:
        return "Float";
    case ColumnType::Double:
        return "Double";
    case ColumnType::DateTime:
        return "DateTime";
    case ColumnType::Binary:
        return "Binary";
    case ColumnType::Text:
        return "Text";
    case ColumnType::Ole:
        return "OLE";
    case ColumnType::Memo:
        return "Memo";
    case ColumnType::Guid:
        return "GUID";
    case ColumnType::Numeric:
        return "Numeric";
    }
    return "Unknown";
}

int fixedTypeSize(ColumnType t) {
    switch (t) {
    case ColumnType::Bool:
        return 0;
    case ColumnType::Byte:
        return 1;
    case ColumnType::Int:
        return 2;
    case ColumnType::Long:
    case ColumnType::Float:
        return 4;
    case ColumnType::Money:
    case ColumnType::Double:
    case ColumnType::DateTime:
        return 8;
    case ColumnType::Guid:
        return 16;
    // 17 bytes: one sign byte and four 32-bit magnitude words, the layout decodeNumeric reads.
    case ColumnType::Numeric:
        return 17;
    default:
        return -1;
    }
}

} // namespace jet
