#include "jet/jet.h"

namespace jet {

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

} // namespace jet
