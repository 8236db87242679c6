#pragma once
// Decoding the selection library's answer text into candidates.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace selection {

struct FanCandidate {
    QString WheelType; // first five characters of the line (fewer when it is shorter)
    double Efficiency = 0.0;
    int Noise = 0;
    double Power = 0.0;
    int Rate = 0;

    bool operator==(const FanCandidate&) const = default;
};

// The answer text: lines ended by CR (13); LF (10) is dropped wherever it occurs; the text
// after the last CR is not a line. Stops at the first zero byte or at the end of the data,
// whichever comes first, so a buffer without a zero byte is never read past its end.
// Bytes are Windows-1251.
std::vector<FanCandidate> ParseCandidates(const QByteArray& answer);
std::vector<FanCandidate> ParseCandidates(const char* data, size_t size);

// One line (without its CR) to a candidate.
FanCandidate parseCandidateLine(std::string_view line);

// The number readings of the answer fields, independent of the locale. A field that is not
// wholly a number gives nothing (the caller reads that as 0).
//  decimal: optional spaces, optional sign, digits with at most one point (at least one
//           digit), optional exponent (e or E, optional sign, digits), optional spaces;
//           the value must be finite. "78,5", "inf", "0x1A" and "" are not numbers.
//  whole:   optional leading spaces, optional sign, decimal digits, nothing after them;
//           the value must fit in 32 bits. "85 ", "8.5", "$55" are not whole numbers.
std::optional<double> readDecimal(std::string_view text);
std::optional<int> readWhole(std::string_view text);

} // namespace selection
