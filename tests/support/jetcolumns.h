#pragma once
// Small pieces for writing Jet tables by hand: a column, and bytes that do not compress.
#include "jet/jet.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace fixtures {

inline jet::Column column(const QString& name, jet::ColumnType type, int size = 0,
                          bool nullable = true, bool autoNumber = false) {
    jet::Column c;
    c.name = name;
    c.type = type;
    c.size = size;
    c.nullable = nullable && !autoNumber;
    c.autoNumber = autoNumber;
    return c;
}

// n bytes of a fixed pseudo-random sequence per seed: the same every run, never compressible.
inline QByteArray pattern(int n, int seed) {
    QByteArray b(n, '\0');
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

} // namespace fixtures
