/*
 * Turns the selection library's answer bytes into FanCandidate values. ParseCandidates splits the
 * bytes into CR-ended records and hands each one to parseCandidateLine. That function cuts
 * comma-separated fields with skipFields and fieldInFront and converts them with readDecimal and
 * readWhole. A field that does not convert becomes 0; the line itself is never rejected. The
 * number readers check their grammar by hand, so results do not depend on the locale.
 */
#include "selection/candidates.h"

#include "base/codepages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace selection {

namespace {

// Removes the text up to and including the first comma; without a comma the text stays.
std::string_view skipField(std::string_view s) {
    const size_t comma = s.find(',');
    return comma == std::string_view::npos ? s : s.substr(comma + 1);
}

// Drops n fields from the front. Once no comma is left, further calls change nothing, so a line
// with too few commas yields its last field here.
std::string_view skipFields(std::string_view s, int n) {
    for (int i = 0; i < n; ++i)
        s = skipField(s);
    return s;
}

// The text before the first comma; without a comma, nothing.
std::string_view fieldInFront(std::string_view s) {
    const size_t comma = s.find(',');
    return comma == std::string_view::npos ? std::string_view() : s.substr(0, comma);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimLeadingSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return s;
}

} // namespace

std::optional<double> readDecimal(std::string_view text) {
    std::string_view s = trimLeadingSpaces(text);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    // Check the grammar ourselves; from_chars then only converts what we accepted.
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // numberStart lies past the sign, because from_chars takes no '+'. The sign is applied after
    // conversion, so "-0.5" converts "0.5" and then negates it.
    const size_t numberStart = i;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits are counted on both sides of the point, so "5." and ".5" pass while a lone "." or a
    // bare sign gives nothing.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    double value = 0.0;
    const char* first = s.data() + numberStart;
    const char* last = s.data() + s.size();
    // from_chars takes no '+' and needs the leading digit; "5." and ".5" are handled by it.
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    // A value too large for a double, such as 1e999, is rejected: from_chars reports an error or
    // the result is not finite.
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<int> readWhole(std::string_view text) {
    std::string_view s = trimLeadingSpaces(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    long long value = 0;
    for (char c : s) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is INT_MAX + 1 so that "-2147483648" still fits before negation. "2147483648"
        // passes this check and is rejected by the range test after it. Stopping early also keeps
        // a long digit string from overflowing long long.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

FanCandidate parseCandidateLine(std::string_view line) {
    FanCandidate c;
    // Field 0 is cut by bytes, at most five. Windows-1251 uses one byte per character, so this is
    // at most five characters.
    c.WheelType = vdy::fromCp1251(
        QByteArray(line.data(), static_cast<qsizetype>(std::min<size_t>(line.size(), 5))));
    // Fields count from 0: 2 is efficiency, 3 noise, 4 power, and 7 onward is rate. Rate is the
    // whole rest of the line, not one field. E.g. "AB123,x,78.5,85,1.1,y,z,1450" gives 78.5, 85,
    // 1.1 and 1450.
    c.Efficiency = readDecimal(fieldInFront(skipFields(line, 2))).value_or(0.0);
    c.Noise = readWhole(fieldInFront(skipFields(line, 3))).value_or(0);
    c.Power = readDecimal(fieldInFront(skipFields(line, 4))).value_or(0.0);
    // Field 6 is read by the library's protocol and not used; nothing to keep.
    c.Rate = readWhole(skipFields(line, 7)).value_or(0);
    return c;
}

std::vector<FanCandidate> ParseCandidates(const char* data, size_t size) {
    std::vector<FanCandidate> out;
    if (!data)
        return out;
    std::string line;
    // A zero byte ends the text even when size is larger; a size of 0 yields no candidates.
    for (size_t i = 0; i < size && data[i] != '\0'; ++i) {
        const char b = data[i];
        if (b == '\r') {
            // An empty CR-ended record still produces a candidate, with a short or empty WheelType
            // and every number 0.
            out.push_back(parseCandidateLine(line));
            line.clear();
        } else if (b != '\n') {
            line.push_back(b);
        }
    }
    // What is left after the last CR is not a line.
    return out;
}

std::vector<FanCandidate> ParseCandidates(const QByteArray& answer) {
    return ParseCandidates(answer.constData(), static_cast<size_t>(answer.size()));
}

} // namespace selection
