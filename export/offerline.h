#pragma once
// The fan's line of a commercial offer: what is written into the workbook made from the
// template, cell by cell, in the order it is written. The spreadsheet side only carries out
// these steps; what they mean is decided here.
#include "base/error.h"

#include <QString>
#include <optional>
#include <vector>

namespace offer {

class OfferError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// The message of every failed export.
QString notSavedMessage();

// The line's row on the first worksheet ("КП") and on the second one.
inline constexpr int kOfferRow = 17;
inline constexpr int kSecondSheetRow = kOfferRow - 14;

// "Вентилятор ДУ " followed by the fan's name. A missing or blank name gives no fan text:
// the export must fail rather than write a line without a fan.
std::optional<QString> fanText(const std::optional<QString>& name);

enum class HorizontalAlignment { General, Left, Centre, Right };

// The workbook's horizontal alignment for a value of the spreadsheet application's
// alignment constants (-4131 left, -4108 centre, -4152 right, 1 general) and the old short
// form 3, which means centre there. Throws OfferError for any other value.
HorizontalAlignment alignmentOf(int value);
// "left", "centre", "right", "general".
QString alignmentName(HorizontalAlignment a);

// The A1 range named by a range text such as "G17 :H17" (blanks around the colon and at
// the ends are allowed): "G17:H17", with the corners in upper case. A single cell gives
// that cell. Throws OfferError for anything else.
QString rangeOf(const QString& text);

struct Step {
    // Number: the value is a decimal number (C locale) that the cell takes as a number, as a
    // spreadsheet takes "1" typed into a cell; its number format stays the template's.
    // InsertRows: whole rows put in before the first row named, everything from there down
    // moving below them, the new rows formatted like the row above them.
    enum class Kind { Text, Number, Formula, Merge, Align, InsertRows };
    int sheet = 0; // 0 the first worksheet, 1 the second
    Kind kind = Kind::Text;
    QString ref;   // a cell; a range for Merge (normalised by rangeOf); rows "18:41" for InsertRows
    QString value; // the text, the number or the formula (Excel syntax)
    HorizontalAlignment alignment = HorizontalAlignment::General;
};

// The steps that write the line for the fan text, in the order they are written.
std::vector<Step> offerLine(const QString& fanText);

// One position of a project's offer: the fan's Name (as a result row has it), how many, and
// the price of one when the catalogue gives it.
struct OfferItem {
    QString fanName;
    int quantity = 1;
    std::optional<double> price;
};

// The most lines one offer takes: far beyond any building's schedule, and well inside the
// 65,536 rows of the workbook's format.
inline constexpr int kMaxOfferLines = 5000;

// The steps that write the positions as lines 1...N from the line's row down: the template's
// rows below the line (the total, the conditions) first move down by N - 1 rows, then every
// line is written as offerLine writes its one, with the position's quantity and price, and
// the total is made to cover every line. One position of quantity 1 without a price gives
// exactly offerLine's steps. Throws OfferError, naming the position, for no positions, more
// than kMaxOfferLines, a position without a fan name, a quantity below 1, or a price that is
// negative or not a number.
std::vector<Step> offerLines(const std::vector<OfferItem>& items);

} // namespace offer
