#include "export/offerline.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace offer {

namespace {

// The spreadsheet application's alignment constants, and the old short form of centre.
constexpr int kAlignLeft = -4131;
constexpr int kAlignCentre = -4108;
constexpr int kAlignRight = -4152;
constexpr int kAlignGeneral = 1;
constexpr int kAlignCentreShort = 3;

// The second worksheet's formula refers to the first by this name.
const QString kFirstSheetName = QStringLiteral("КП");

QString cell(const char* column, int row) {
    return QString::fromLatin1(column) + QString::number(row);
}

// A range text as the line names it: the first corner, " :", the second corner.
QString rangeText(const char* from, const char* to, int row) {
    return QString::fromLatin1(from) + QString::number(row) + QStringLiteral(" :") +
           QString::fromLatin1(to) + QString::number(row);
}

} // namespace

QString notSavedMessage() {
    return QStringLiteral("Файл не сохранен!");
}

std::optional<QString> fanText(const std::optional<QString>& name) {
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    return QStringLiteral("Вентилятор ДУ ") + *name;
}

HorizontalAlignment alignmentOf(int value) {
    switch (value) {
    case kAlignLeft:
        return HorizontalAlignment::Left;
    case kAlignCentre:
    case kAlignCentreShort:
        return HorizontalAlignment::Centre;
    case kAlignRight:
        return HorizontalAlignment::Right;
    case kAlignGeneral:
        return HorizontalAlignment::General;
    default:
        throw OfferError(QStringLiteral("unknown horizontal alignment %1").arg(value));
    }
}

QString alignmentName(HorizontalAlignment a) {
    switch (a) {
    case HorizontalAlignment::Left:
        return QStringLiteral("left");
    case HorizontalAlignment::Centre:
        return QStringLiteral("centre");
    case HorizontalAlignment::Right:
        return QStringLiteral("right");
    case HorizontalAlignment::General:
        break;
    }
    return QStringLiteral("general");
}

QString rangeOf(const QString& text) {
    // Column letters A..XFD at most, rows 1..1048576; "$" marks are not expected here.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*([A-Za-z]{1,3}[1-9][0-9]{0,6})\\s*(?::\\s*([A-Za-z]{1,3}[1-9][0-9]{0,6}))?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        throw OfferError(QStringLiteral("not a cell range: \"%1\"").arg(text));
    const QString from = m.captured(1).toUpper();
    const QString to = m.captured(2).toUpper();
    return to.isEmpty() ? from : from + QLatin1Char(':') + to;
}

namespace {

// The line of item `itemNumber` (1 for the first), on row kOfferRow + number - 1 of the first
// worksheet and the matching row of the second, with the quantity and price as cell texts.
std::vector<Step> lineSteps(const QString& fan, int itemNumber, const QString& quantity,
                            const QString& price) {
    using K = Step::Kind;
    const int r = kOfferRow + itemNumber - 1;
    const int s = kSecondSheetRow + itemNumber - 1;
    const QString rs = QString::number(r);
    const QString ss = QString::number(s);
    const QString item = QString::number(itemNumber);
    auto text = [](int sheet, const QString& ref, const QString& value) {
        return Step{sheet, K::Text, ref, value, HorizontalAlignment::General};
    };
    // The line's item number, quantity, price and discount are given as the texts "1" and
    // "0", which a spreadsheet takes as numbers: a price typed over them then counts.
    auto number = [](int sheet, const QString& ref, const QString& value) {
        return Step{sheet, K::Number, ref, value, HorizontalAlignment::General};
    };
    auto formula = [](int sheet, const QString& ref, const QString& value) {
        return Step{sheet, K::Formula, ref, value, HorizontalAlignment::General};
    };
    auto align = [](int sheet, const QString& ref, int value) {
        return Step{sheet, K::Align, ref, {}, alignmentOf(value)};
    };
    auto merge = [](int sheet, const QString& range) {
        return Step{sheet, K::Merge, rangeOf(range), {}, HorizontalAlignment::General};
    };
    return {
        text(0, cell("C", r), fan),
        align(0, cell("C", r), kAlignLeft),
        number(0, cell("B", r), item),
        number(1, cell("B", s), item),
        text(1, cell("C", s), fan),
        align(1, cell("C", s), kAlignLeft),
        number(0, cell("F", r), quantity),
        formula(1, cell("D", s), QStringLiteral("=") + kFirstSheetName + QStringLiteral("!F") + rs),
        merge(0, rangeText("G", "H", r)),
        number(0, cell("G", r), price),
        merge(0, rangeText("I", "J", r)),
        formula(0, cell("I", r),
                QStringLiteral("=Sum(F") + rs + QStringLiteral("*G") + rs + QStringLiteral(")")),
        formula(1, cell("F", s),
                QStringLiteral("=Sum(D") + ss + QStringLiteral("*E") + ss + QStringLiteral(")")),
        formula(1, cell("H", s),
                QStringLiteral("=Sum(D") + ss + QStringLiteral("*G") + ss + QStringLiteral(")")),
        number(0, cell("K", r), QStringLiteral("0")),
        text(0, cell("M", r), QStringLiteral("-")),
        align(0, cell("M", r), kAlignCentreShort),
        merge(0, rangeText("C", "E", r)),
        formula(0, cell("L", r),
                QStringLiteral("=I") + rs + QStringLiteral("-K") + rs + QStringLiteral("/100*I") +
                    rs),
    };
}

// The template's total: the column of the discounted sums, in the row below the line. Its
// formula covers the line's one cell, and rows put in below a range stay outside it.
constexpr const char* kTotalColumn = "L";

} // namespace

std::vector<Step> offerLine(const QString& fan) {
    return lineSteps(fan, 1, QStringLiteral("1"), QStringLiteral("0"));
}

std::vector<Step> offerLines(const std::vector<OfferItem>& items) {
    if (items.empty())
        throw OfferError(QStringLiteral("an offer needs at least one position"));
    if (items.size() > size_t(kMaxOfferLines))
        throw OfferError(QStringLiteral("an offer takes at most %1 positions, not %2")
                             .arg(kMaxOfferLines)
                             .arg(items.size()));
    const int n = int(items.size());
    std::vector<Step> steps;
    steps.reserve(size_t(n) * 19 + 3);
    if (n > 1) {
        // Put in below the line's row, so that the new rows take its borders and formats.
        auto rows = [n](int first) {
            return QString::number(first + 1) + QLatin1Char(':') + QString::number(first + n - 1);
        };
        steps.push_back(
            {0, Step::Kind::InsertRows, rows(kOfferRow), {}, HorizontalAlignment::General});
        steps.push_back(
            {1, Step::Kind::InsertRows, rows(kSecondSheetRow), {}, HorizontalAlignment::General});
    }
    for (int i = 0; i < n; ++i) {
        const OfferItem& item = items[size_t(i)];
        const std::optional<QString> fan = fanText(item.fanName);
        if (!fan)
            throw OfferError(QStringLiteral("position %1 names no fan").arg(i + 1));
        if (item.quantity < 1)
            throw OfferError(QStringLiteral("position %1: quantity %2 is below 1")
                                 .arg(i + 1)
                                 .arg(item.quantity));
        if (item.price && !(std::isfinite(*item.price) && *item.price >= 0))
            throw OfferError(QStringLiteral("position %1: the price %2 is not a price")
                                 .arg(i + 1)
                                 .arg(*item.price));
        // The shortest text that reads back as the same number: a price of 1234.5 stays that.
        const QString price =
            item.price ? QString::number(*item.price, 'g', QLocale::FloatingPointShortest)
                       : QStringLiteral("0");
        const std::vector<Step> line =
            lineSteps(*fan, i + 1, QString::number(item.quantity), price);
        steps.insert(steps.end(), line.begin(), line.end());
    }
    if (n > 1) {
        const QString column = QString::fromLatin1(kTotalColumn);
        const int lastRow = kOfferRow + n - 1;
        steps.push_back({0, Step::Kind::Formula, column + QString::number(lastRow + 1),
                         QStringLiteral("=Sum(") + column + QString::number(kOfferRow) +
                             QLatin1Char(':') + column + QString::number(lastRow) +
                             QLatin1Char(')'),
                         HorizontalAlignment::General});
    }
    return steps;
}

} // namespace offer
