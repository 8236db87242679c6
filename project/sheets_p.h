#pragma once
// What the table of positions and its PDF page share: the columns and the cells of a row.
#include "project/project.h"

#include <QStringList>

namespace project {

// The table's columns: title, width in points on the page, right-aligned.
struct Column {
    const char* title;
    double width;
    bool right;
};
inline constexpr Column kColumns[] = {
    {"Позиция", 58, false}, {"Расход, м³/ч", 56, true}, {"Давление, Па", 62, true},
    {"Серия", 44, false},   {"Вентилятор", 141, false}, {"Кол-во", 32, true},
    {"Цена", 65, true},     {"Сумма", 65, true},
};

// The cells of a position's row, as the table shows them.
QStringList cellsOf(const Position& p);
// The sum of the positions' totals.
double projectTotal(const Project& p);

} // namespace project
