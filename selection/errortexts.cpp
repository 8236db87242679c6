/*
 * Maps the selection library's numeric error codes 0..99 to display texts. The documented codes
 * come from a fixed table of UTF-8 strings. table() builds a 100-entry array on first use: every
 * code starts as its two-digit number, then the documented ones are overwritten. A code without a
 * documented text therefore still shows as its digits. SelectErrorTexts range-checks the code and
 * indexes that array.
 */
#include "selection/errortexts.h"

#include <array>

namespace selection {

namespace {

// One documented code and its text. The code must lie in 0..99, because table() uses it as an
// index without a check.
struct Entry {
    int code;
    const char* text; // UTF-8
};

// Letter for letter as the library's documentation gives them, typos included. Code 49 starts
// its second word with a Latin capital C.
constexpr Entry kTexts[] = {
    {0, "00 - Нет ошибки"},
    {1, "01 - Недействительный артикул. продукта не существует"},
    {2, "02 - Недействительные символы в акрикуле"},
    {9, "09 - Нет цены, доступной для этого продукта"},
    {11, "11 - База данных zrv.mdb, отсутствует или повреждена"},
    {12, "12 - database zrv.mdb invalid"},
    {13, "13 - База данных zrv.mdb устарела"},
    {14, "14 - База данных zrv.mdb не может быть открыта"},
    {15, "15 - База данных yyy.mdb не может быть открыта"},
    {16, "16 - price database yyy.mdb invalid (x)"},
    {19, "19 - Неизвестная ошибка базы данных"},
    {21, "21 - Неверная опция"},
    {22, "22 - invalid assembly position"},
    {23, "23 - Неверная плотность"},
    {24, "24 - invalid operating height for fans with IEC motor"},
    {25, "25 - invalid operating height for wheels without motor"},
    {26, "26 - invalid operating height for ETAvent/FREvent"},
    {31, "31 - invalid rotational speed, convergence failure"},
    {32, "32 - Скорость слишком высокая"},
    {33, "33 - Скорость слишком низкая"},
    {34, "34 - Эффективность слишком низкая, воздушный объем слишком низкий"},
    {35, "35 - efficiency too low, air volume too high"},
    {36, "36 - Слишком низкая мощность мотора"},
    {41, "41 - Неизвестная серия"},
    {42, "42 - нет подходящего вентиллятора"},
    {43, "43 - invalid sorting criteria"},
    {44, "44 - invalid motor reserve capacity"},
    {45, "45 - invalid ambient temperature for fans with motor"},
    {46, "46 - invalid ambient temperature for wheels without motor"},
    {47, "47 - invalid ambient temperature for ETAvent/FREvent"},
    {49, "49 - Cлишком много найденных типов"},
    {51, "51 - drawing file not found/unreadable"},
    {52, "52 - drawing prototype not found"},
    {53, "53 - drawing not found"},
    {54, "54 - unable to create wmf file"},
    {55, "55 - unable to create emf file"},
    {61, "61 - invalid number of curves"},
    {62, "62 - invalid number of data points"},
    {71, "71 - invalid box dimensions"},
    {72, "72 - box dimensions below recommended values"},
    {81, "81 - exception calculating max. air volume"},
    {82, "82 - exception calculating air data"},
    {83, "83 - exception calculationg sound data"},
    {91, "91 - too many items, output field truncated"},
    {99, "99 - function not yet implemented"},
};

const std::array<QString, 100>& table() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. Every later call returns the same array.
    static const std::array<QString, 100> texts = [] {
        std::array<QString, 100> t;
        for (int i = 0; i < 100; ++i)
            t[i] = QString::asprintf("%02d", i);
        for (const Entry& e : kTexts)
            t[e.code] = QString::fromUtf8(e.text);
        return t;
    }();
    return texts;
}

} // namespace

QString SelectErrorTexts(int code) {
    // Outside 0..99 an empty QString is returned instead of indexing past the array.
    if (code < 0 || code > 99)
        return {};
    return table()[static_cast<size_t>(code)];
}

} // namespace selection
