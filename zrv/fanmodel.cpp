/*
 * Loads a line-based data file of settings, dimensionless curves and wheel types into a Model,
 * rejecting the whole file on the first bad line. It then answers selection questions on that
 * data. It finds where a wheel at a speed crosses the duty's quadratic system curve, sizes a motor
 * from a list of standard powers, ranks the candidates, and samples a wheel's characteristic for
 * charts. parse fills the Model's private fields through one reader lambda per keyword. Curves
 * live only during parsing and are copied into each wheel. A curve line must come before any wheel
 * that names it, and a group line applies to the wheels after it.
 */
#include "fanmodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>

namespace fanmodel {

namespace {

// Bounds on what a plausible data file holds; anything beyond is treated as damage.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Counts physical lines, including blank and comment-only lines.
constexpr std::size_t kMaxLines = 20000;
// tokens fails on the 65th word, so a line holds at most 64 words counting its keyword.
constexpr std::size_t kMaxTokens = 64;
constexpr std::size_t kMaxWheels = 5000;
constexpr std::size_t kMaxCurves = 1000;
// Compared with the word count including the keyword, so a motor list holds at most 99 values.
constexpr std::size_t kMaxMotorEntries = 100;
constexpr int kMaxCharacteristicPoints = 10000;

// Every parse error message starts with "line N: " so the caller can point at the bad line.
[[noreturn]] void fail(std::size_t line, const std::string& what) {
    throw DataError("line " + std::to_string(line) + ": " + what);
}

// The whole token must parse, so "1.5x" fails because the parse stops short of the end. Infinities
// and NaN are also rejected, which leaves every stored setting finite.
double number(std::size_t line, std::string_view token) {
    double v = 0;
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v))
        fail(line, "not a number: " + std::string(token));
    return v;
}

int wholeNumber(std::size_t line, std::string_view token, int lo, int hi) {
    int v = 0;
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, v);
    if (ec != std::errc() || ptr != end || v < lo || v > hi)
        fail(line, "not a whole number in " + std::to_string(lo) + ".." + std::to_string(hi) +
                       ": " + std::string(token));
    return v;
}

// Splits on spaces and tabs only. A '#' starts a comment only at the start of a word, so "a#b"
// stays one word.
std::vector<std::string_view> tokens(std::size_t line, std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size() || text[i] == '#')
            break;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        out.push_back(text.substr(i, j - i));
        if (out.size() > kMaxTokens)
            fail(line, "too many fields");
        i = j;
    }
    return out;
}

// Names travel inside a comma-separated answer line: no separators, no control bytes.
bool plainName(std::string_view s, std::size_t maxLen) {
    // Only bytes 33..126 other than comma pass, so spaces, control bytes and any non-ASCII (UTF-8)
    // byte make the name invalid.
    if (s.empty() || s.size() > maxLen)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && c != ',';
    });
}

// Runs after all eight numbers of a curve are read and rejects the whole line on the first broken
// rule.
void checkCurve(std::size_t line, const Curve& c) {
    if (!(c.phiStall > 0 && c.phiStall < c.phiMax && c.phiMax <= 2))
        fail(line, "stable range must satisfy 0 < phi_stall < phi_max <= 2");
    // A falling, positive pressure curve crosses each system curve at most once.
    if (!(c.psi(c.phiMax) > 0 && c.psi(c.phiStall) > c.psi(c.phiMax)))
        fail(line, "pressure coefficient must be positive and falling over the stable range");
    // The slope a1 + 2 a2 phi is linear in phi, so a slope that is not positive at both ends is
    // not positive anywhere in the stable range.
    if (c.a1 + 2 * c.a2 * c.phiStall > 0 || c.a1 + 2 * c.a2 * c.phiMax > 0)
        fail(line, "pressure coefficient must not rise inside the stable range");
    // phiOpt must lie in the stable range, but it may sit at either end of it.
    if (!(c.etaOpt > 0 && c.etaOpt <= 1 && c.phiOpt >= c.phiStall && c.phiOpt <= c.phiMax &&
          c.width > 0))
        fail(line, "efficiency peak must lie in the stable range with 0 < eta <= 1, width > 0");
    // Shaft power is defined only where the efficiency is positive.
    if (!(c.eta(c.phiStall) > 0 && c.eta(c.phiMax) > 0))
        fail(line, "efficiency must stay positive over the stable range");
}

// Gives the shortest text that reads back to the same value, so 18.5 prints as "18.5" and 4.0 as
// "4". The result falls back to "0" if the buffer is too small.
std::string formatNumber(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

} // namespace

// The width is relative to phiOpt: with phiOpt 0.2 and width 0.5, phi 0.3 gives x = 0.1 / 0.1 = 1
// and an efficiency of 0.
double Curve::eta(double phi) const {
    const double x = (phi - phiOpt) / (width * phiOpt);
    return std::max(0.0, etaOpt * (1.0 - x * x));
}

// Returning 0 where the efficiency is clipped keeps pointAt's shaft power finite instead of
// dividing by zero.
double Curve::lambda(double phi) const {
    const double e = eta(phi);
    return e > 0 ? phi * psi(phi) / e : 0.0;
}

double WheelType::area() const {
    return std::numbers::pi * diameter * diameter / 4.0;
}

// Converts rpm to revolutions per second. A 0.63 m wheel at 1450 rpm runs at about 47.8 m/s.
double WheelType::tipSpeed(double n) const {
    return std::numbers::pi * diameter * n / 60.0;
}

// Ties round away from zero, so 70.5 dB becomes 71.
int Candidate::noise() const {
    return static_cast<int>(std::lround(point.soundPower));
}

// Flow goes with n D^3. Doubling the speed at the same diameter doubles the flow.
double scaleFlow(double q, double n1, double n2, double d1, double d2) {
    return q * (n2 / n1) * std::pow(d2 / d1, 3);
}

// Pressure goes with n^2 D^2 rho. Doubling the speed multiplies it by 4.
double scalePressure(double p, double n1, double n2, double d1, double d2, double rho1,
                     double rho2) {
    return p * std::pow(n2 / n1, 2) * std::pow(d2 / d1, 2) * (rho2 / rho1);
}

// Power goes with n^3 D^5 rho. Doubling the speed multiplies it by 8.
double scalePower(double power, double n1, double n2, double d1, double d2, double rho1,
                  double rho2) {
    return power * std::pow(n2 / n1, 3) * std::pow(d2 / d1, 5) * (rho2 / rho1);
}

// Doubling the speed adds 50 log10 2, about 15 dB. Equal speeds and diameters give 0.
double soundPowerChange(double n1, double n2, double d1, double d2) {
    return 50.0 * std::log10(n2 / n1) + 70.0 * std::log10(d2 / d1);
}

// Equals 1 at 20 C and about 0.62 at 200 C (293 / 473).
double temperatureFactor(double celsius) {
    return 293.0 / (273.0 + celsius);
}

double densityAt(double celsius, double rho20) {
    return rho20 * temperatureFactor(celsius);
}

// Flow is converted to m3/s inside the logarithm. For 3600 m3/h at 1000 Pa the result is 40 + 0 +
// 60 = 100 dB.
double baseSoundPower(double flow, double pressure) {
    return 40.0 + 10.0 * std::log10(flow / 3600.0) + 20.0 * std::log10(pressure);
}

// Tested from the top down, so a ratio of 0.8 fails the 0.90 and 0.85 tests and gets 6 dB.
double offPeakAddition(double etaRatio) {
    if (etaRatio >= 0.90)
        return 0;
    if (etaRatio >= 0.85)
        return 3;
    if (etaRatio >= 0.75)
        return 6;
    if (etaRatio >= 0.65)
        return 9;
    if (etaRatio >= 0.55)
        return 12;
    return 15;
}

// 3.6e6 is 3600 s/h times 1000 W/kW. For example, 3600 m3/h at 1000 Pa and efficiency 0.5 needs 2
// kW.
double shaftPower(double flow, double pressure, double efficiency) {
    return flow * pressure / (3.6e6 * efficiency);
}

// Reads one byte more than the limit, so a single read shows whether the file is too large.
// Reaching end of file sets failbit, not badbit, so only bad() counts as a read error.
Model Model::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw DataError("cannot open " + path);
    std::string text;
    text.resize(kMaxFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        throw DataError("cannot read " + path);
    // gcount is the number of bytes actually read, which is the whole file for any file within the
    // limit.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes)
        throw DataError(path + " is too large");
    return parse(text);
}

namespace {

// One line of the data file, split into words; `need` checks the count of values after the key.
struct Line {
    // Physical line number used in error messages.
    std::size_t no;
    std::vector<std::string_view> words;

    // n counts the keyword too, so need(3) means exactly two values.
    void need(std::size_t n) const {
        if (words.size() != n)
            fail(no, std::string(words[0]) + ": expected " + std::to_string(n - 1) + " values");
    }
    [[nodiscard]] double value(std::size_t i) const { return number(no, words[i]); }
    // Equal bounds are allowed. Both values are already known to be finite.
    [[nodiscard]] std::pair<double, double> ascendingRange() const {
        need(3);
        const double lo = value(1), hi = value(2);
        if (!(lo <= hi))
            fail(no, "range must be ascending");
        return {lo, hi};
    }
};

// A curve line has 11 words: the keyword, a name, a family and eight numbers in the order
// phiStall, phiMax, a0, a1, a2, phiOpt, etaOpt, width.
Curve readCurve(const Line& l, const std::vector<Curve>& curves) {
    l.need(11);
    if (curves.size() >= kMaxCurves)
        fail(l.no, "too many curves");
    Curve c;
    if (!plainName(l.words[1], 32))
        fail(l.no, "bad curve name");
    c.name = std::string(l.words[1]);
    // Linear scan for a repeated name, bounded by kMaxCurves.
    for (const auto& other : curves)
        if (other.name == c.name)
            fail(l.no, "repeated curve " + c.name);
    if (l.words[2] == "axial")
        c.family = Family::Axial;
    else if (l.words[2] == "centrifugal")
        c.family = Family::Centrifugal;
    else
        fail(l.no, "family must be axial or centrifugal");
    c.phiStall = l.value(3);
    c.phiMax = l.value(4);
    c.a0 = l.value(5);
    c.a1 = l.value(6);
    c.a2 = l.value(7);
    c.phiOpt = l.value(8);
    c.etaOpt = l.value(9);
    c.width = l.value(10);
    checkCurve(l.no, c);
    return c;
}

// known reports whether a wheel name is already in the model. This keeps the check against the
// Model's own list without giving this function access to it.
WheelType readWheel(const Line& l, const std::vector<Curve>& curves,
                    const std::function<bool(std::string_view)>& known) {
    if (l.words.size() < 5)
        fail(l.no, "wheel: name, curve, diameter and at least one speed");
    WheelType w;
    if (!plainName(l.words[1], 5))
        fail(l.no, "wheel name must be 1-5 printable characters without commas");
    w.name = std::string(l.words[1]);
    if (known(w.name))
        fail(l.no, "repeated wheel " + w.name);
    auto c = std::find_if(curves.begin(), curves.end(),
                          [&](const Curve& x) { return x.name == l.words[2]; });
    if (c == curves.end())
        fail(l.no, "unknown curve " + std::string(l.words[2]));
    // Copied by value, so the wheel stays valid after the local curve list is gone.
    w.curve = *c;
    // The diameter is written in whole millimetres (50..5000) and stored in metres, so 630 becomes
    // 0.63.
    w.diameter = wholeNumber(l.no, l.words[3], 50, 5000) / 1000.0;
    for (std::size_t i = 4; i < l.words.size(); ++i) {
        const int n = wholeNumber(l.no, l.words[i], 100, 30000);
        // Speeds must strictly fall, so a repeated speed is also rejected.
        if (!w.speeds.empty() && n >= w.speeds.back())
            fail(l.no, "wheel speeds must be descending");
        w.speeds.push_back(n);
    }
    return w;
}

} // namespace

// Checks the size again because text may come straight from a caller rather than from load.
Model Model::parse(std::string_view text) {
    if (text.size() > kMaxFileBytes)
        throw DataError("data too large");
    Model m;
    std::vector<Curve> curves;
    std::string group;

    // The keys of the file: settings appear once (all but the motor prefix are required);
    // curves, groups and wheels repeat, a wheel taking the group named last.
    enum class Kind { Required, Once, Repeats };
    struct Key {
        std::string_view name;
        Kind kind;
        std::function<void(const Line&)> read;
    };
    // Each reader captures m, curves and group by reference and writes them as lines arrive. A
    // key's position in this table is its index in seen.
    const Key keys[] = {
        {"identification", Kind::Required,
         [&](const Line& l) {
             l.need(2);
             if (l.words[1].size() != 4 || !plainName(l.words[1], 4))
                 fail(l.no, "identification code must be 4 printable characters");
             m.m_identification = std::string(l.words[1]);
         }},
        {"series-codes", Kind::Required,
         [&](const Line& l) {
             if (l.words.size() < 2)
                 fail(l.no, "series-codes: at least one code");
             for (std::size_t i = 1; i < l.words.size(); ++i) {
                 if (!plainName(l.words[i], 9))
                     fail(l.no, "series code must be 1-9 printable characters");
                 m.m_seriesCodes.emplace_back(l.words[i]);
             }
         }},
        {"density", Kind::Required,
         [&](const Line& l) {
             // Density must be above 0 so later divisions by density stay defined.
             const auto [lo, hi] = l.ascendingRange();
             if (!(lo > 0))
                 fail(l.no, "density must be positive");
             m.m_densityMin = lo, m.m_densityMax = hi;
         }},
        {"reserve", Kind::Required,
         [&](const Line& l) {
             const auto [lo, hi] = l.ascendingRange();
             // Above -100 % keeps the factor 1 + reserve/100 positive at the low end of the range.
             if (!(lo > -100))
                 fail(l.no, "reserve must exceed -100 %");
             m.m_reserveMin = lo, m.m_reserveMax = hi;
         }},
        {"ambient", Kind::Required,
         [&](const Line& l) {
             const auto [lo, hi] = l.ascendingRange();
             if (!(lo > -273))
                 fail(l.no, "temperature below absolute zero");
             m.m_ambientMin = lo, m.m_ambientMax = hi;
         }},
        {"oversize", Kind::Required,
         [&](const Line& l) {
             l.need(2);
             m.m_oversize = l.value(1);
             if (!(m.m_oversize >= 1 && m.m_oversize <= 100))
                 fail(l.no, "oversize must be in 1..100");
         }},
        {"min-efficiency", Kind::Required,
         [&](const Line& l) {
             l.need(2);
             m.m_minEfficiencyRatio = l.value(1);
             if (!(m.m_minEfficiencyRatio > 0 && m.m_minEfficiencyRatio <= 1))
                 fail(l.no, "min-efficiency must be in (0, 1]");
         }},
        {"motor-powers", Kind::Required,
         [&](const Line& l) {
             // Four values here can be read as 4 <= power, so the ascending test also rules out
             // duplicates.
             if (l.words.size() < 2 || l.words.size() > kMaxMotorEntries)
                 fail(l.no, "motor-powers: 1 to 99 values");
             for (std::size_t i = 1; i < l.words.size(); ++i) {
                 const double p = l.value(i);
                 if (!(p > 0 && p <= 10000) ||
                     (!m.m_motorPowers.empty() && p <= m.m_motorPowers.back()))
                     fail(l.no, "motor powers must be positive and ascending");
                 m.m_motorPowers.push_back(p);
             }
         }},
        {"motor-speeds", Kind::Required,
         [&](const Line& l) {
             if (l.words.size() < 2 || l.words.size() > kMaxMotorEntries)
                 fail(l.no, "motor-speeds: 1 to 99 values");
             for (std::size_t i = 1; i < l.words.size(); ++i) {
                 // Uses the same 100..30000 range as wheel speeds, so the later cross-check can
                 // match them exactly.
                 const int n = wholeNumber(l.no, l.words[i], 100, 30000);
                 if (!m.m_motorSpeeds.empty() && n >= m.m_motorSpeeds.back())
                     fail(l.no, "motor speeds must be descending");
                 m.m_motorSpeeds.push_back(n);
             }
         }},
        // The motor code's prefix has a default.
        {"motor-prefix", Kind::Once,
         [&](const Line& l) {
             l.need(2);
             if (!plainName(l.words[1], 3))
                 fail(l.no, "motor prefix must be 1-3 printable characters");
             m.m_motorPrefix = std::string(l.words[1]);
         }},
        {"curve", Kind::Repeats, [&](const Line& l) { curves.push_back(readCurve(l, curves)); }},
        {"group", Kind::Repeats,
         [&](const Line& l) {
             l.need(2);
             // The group word is taken as is, without the plainName rule, so it may hold UTF-8.
             // Wheels read before any group line get an empty group.
             group = std::string(l.words[1]);
         }},
        {"wheel", Kind::Repeats,
         [&](const Line& l) {
             if (m.m_wheels.size() >= kMaxWheels)
                 fail(l.no, "too many wheels");
             // Names are checked against wheels already stored, so a repeated wheel name fails on
             // its second line.
             WheelType w = readWheel(
                 l, curves, [&](std::string_view name) { return m.findWheel(name) != nullptr; });
             w.group = group;
             m.m_wheels.push_back(std::move(w));
         }},
    };
    // One flag per key, all false at first.
    bool seen[std::size(keys)] = {};

    std::size_t lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (++lineNo > kMaxLines)
            throw DataError("too many lines");
        // A last line without a newline runs to the end of the text. Setting pos past the end then
        // stops the loop, so a trailing newline adds no empty line.
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Strips the carriage return of CRLF files so it cannot end up glued to the last word.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos)
            fail(lineNo, "zero byte");
        Line l{lineNo, tokens(lineNo, line)};
        if (l.words.empty())
            continue;
        auto key = std::find_if(std::begin(keys), std::end(keys),
                                [&](const Key& k) { return k.name == l.words[0]; });
        if (key == std::end(keys))
            fail(lineNo, "unknown keyword " + std::string(l.words[0]));
        // Repeating keys also set their flag. That is harmless, because the required check below
        // looks only at Required keys.
        bool& once = seen[key - std::begin(keys)];
        if (key->kind != Kind::Repeats && once)
            fail(lineNo, "repeated " + std::string(key->name));
        once = true;
        key->read(l);
    }
    // Checked only after the last line, so settings may appear anywhere in the file. An absent
    // motor-prefix keeps the default "M".
    for (std::size_t i = 0; i < std::size(keys); ++i)
        if (keys[i].kind == Kind::Required && !seen[i])
            throw DataError("missing " + std::string(keys[i].name));
    if (m.m_wheels.empty())
        throw DataError("no wheel types");
    // Runs after the full parse, so motor-speeds may follow the wheels that use them. Each wheel
    // speed must appear exactly in the motor speed list.
    for (const auto& w : m.m_wheels)
        for (int n : w.speeds)
            if (std::find(m.m_motorSpeeds.begin(), m.m_motorSpeeds.end(), n) ==
                m.m_motorSpeeds.end())
                throw DataError("wheel " + w.name + ": speed " + std::to_string(n) +
                                " is not a motor speed");
    return m;
}

// Returns the first match. parse keeps names unique, so the first match is the only match.
const WheelType* Model::findWheel(std::string_view name) const {
    for (const auto& w : m_wheels)
        if (w.name == name)
            return &w;
    return nullptr;
}

// The result holds pointers into this Model's wheel list.
std::vector<const WheelType*> Model::wheelsOfGroup(std::string_view group) const {
    std::vector<const WheelType*> out;
    for (const auto& w : m_wheels)
        if (w.group == group)
            out.push_back(&w);
    return out;
}

std::optional<OperatingPoint> Model::operatingPoint(const WheelType& wheel, double speed,
                                                    const Duty& duty) const {
    if (!(duty.flow > 0 && duty.pressure > 0 && duty.density > 0 && speed > 0) ||
        !std::isfinite(duty.flow) || !std::isfinite(duty.pressure) ||
        !std::isfinite(duty.density) || !std::isfinite(speed))
        return std::nullopt;
    const Curve& cv = wheel.curve;
    // The system curve is p = k Q^2 with Q in m3/s, passing through the duty point.
    const double q = duty.flow / 3600.0;
    const double k = duty.pressure / (q * q);
    const double area = wheel.area();
    // Putting Q = phi A u and p = psi rho u^2 / 2 into p = k Q^2 gives psi = c phi^2. Speed
    // cancels, so phi does not depend on speed; speed only scales the flow and pressure below.
    const double c = 2.0 * k * area * area / duty.density;
    if (!std::isfinite(c) || c <= 0)
        return std::nullopt;
    // (a2 - c) phi^2 + a1 phi + a0 = 0; the curve falls and the system curve rises, so the
    // root in the stable range is unique if it exists.
    const double a = cv.a2 - c, b = cv.a1, z = cv.a0;
    double phi = 0;
    // When a2 is practically equal to c the equation is linear in phi.
    if (std::abs(a) < 1e-15) {
        if (b == 0)
            return std::nullopt;
        phi = -z / b;
    } else {
        const double disc = b * b - 4 * a * z;
        if (disc < 0)
            return std::nullopt;
        // The stable formulation avoids cancellation for large c.
        const double s = std::sqrt(disc);
        // The two roots are taken as qq / a and z / qq, whose product z / a matches the quadratic.
        // This avoids subtracting two nearly equal numbers.
        const double qq = -0.5 * (b + (b >= 0 ? s : -s));
        const double r1 = qq / a, r2 = qq != 0 ? z / qq : r1;
        // The lower bound keeps a 10 % margin above stall.
        const double lo = 1.1 * cv.phiStall, hi = cv.phiMax;
        auto inside = [&](double r) { return std::isfinite(r) && r >= lo && r <= hi; };
        if (inside(r1))
            phi = r1;
        else if (inside(r2))
            phi = r2;
        else
            return std::nullopt;
    }
    // Repeats the range test so the linear branch, which skips inside(), obeys the same bounds.
    if (!(phi >= 1.1 * cv.phiStall && phi <= cv.phiMax))
        return std::nullopt;
    const double u = wheel.tipSpeed(speed);
    OperatingPoint op;
    op.phi = phi;
    // Converts from m3/s back to m3/h.
    op.flow = phi * area * u * 3600.0;
    op.pressure = cv.psi(phi) * duty.density * u * u / 2.0;
    op.efficiency = cv.eta(phi);
    // Shaft power divides by the efficiency, so a zero efficiency must not reach it.
    if (!(op.efficiency > 0))
        return std::nullopt;
    op.shaftPower = shaftPower(op.flow, op.pressure, op.efficiency);
    op.soundPower =
        baseSoundPower(op.flow, op.pressure) + offPeakAddition(op.efficiency / cv.etaOpt);
    return op;
}

// Poles are twice the rounded 3000 / speed: 1450 rpm gives 2 x 2 = 4, 2900 rpm gives 2 and 960 rpm
// gives 6. The result reads, for example, "M18.5-4".
std::string Model::motorDesignation(double power, int speed) const {
    const long poles = speed > 0 ? 2 * std::lround(3000.0 / speed) : 0;
    return m_motorPrefix + formatNumber(power) + "-" + std::to_string(poles);
}

std::optional<Motor> Model::chooseMotor(double shaftPowerKw, int speed,
                                        double reservePercent) const {
    if (!(shaftPowerKw >= 0) || !std::isfinite(shaftPowerKw) || speed <= 0 ||
        !std::isfinite(reservePercent))
        return std::nullopt;
    // For example, 10 kW with a 15 % reserve needs 11.5 kW. The first ascending power at or above
    // that is chosen.
    const double needed = shaftPowerKw * (1.0 + reservePercent / 100.0);
    for (double p : m_motorPowers)
        if (p >= needed * (1 - 1e-12))
            return Motor{p, speed, motorDesignation(p, speed)};
    return std::nullopt;
}

std::optional<Motor> Model::catalogueMotor(const WheelType& wheel, int speed, double reservePercent,
                                           double density) const {
    double worst = 0;
    // Samples 201 points over the full stable range and sizes the motor on the largest power among
    // them. With no points the worst case stays 0 and the smallest power is chosen.
    const auto pts = characteristic(wheel, speed, 201, density);
    for (const auto& p : pts)
        worst = std::max(worst, p.shaftPower);
    return chooseMotor(worst, speed, reservePercent);
}

std::vector<Candidate> Model::select(const Duty& duty, Criterion criterion,
                                     double reservePercent) const {
    std::vector<Candidate> out;
    for (const auto& w : m_wheels) {
        for (int n : w.speeds) {
            auto op = operatingPoint(w, n, duty);
            if (!op)
                continue;
            // Keeps points that deliver the duty flow (allowing for rounding) up to oversize times
            // the flow.
            if (op->flow < duty.flow * (1 - 1e-12) || op->flow > duty.flow * m_oversize)
                continue;
            // The minimum efficiency is a fraction of the wheel's own peak efficiency, not an
            // absolute value.
            if (op->efficiency < m_minEfficiencyRatio * w.curve.etaOpt)
                continue;
            auto motor = chooseMotor(op->shaftPower, n, reservePercent);
            if (!motor)
                continue;
            // Stores a pointer into m_wheels, so candidates depend on this Model staying alive.
            out.push_back(Candidate{&w, n, *op, *motor});
        }
    }
    // Tie-break order: smaller diameter, then lower speed, then the wheel name.
    auto bySize = [](const Candidate& a, const Candidate& b) {
        if (a.wheel->diameter != b.wheel->diameter)
            return a.wheel->diameter < b.wheel->diameter;
        if (a.speed != b.speed)
            return a.speed < b.speed;
        return a.wheel->name < b.wheel->name;
    };
    // Noise compares whole dB, so 70.6 and 71.4 both round to 71 and fall through to size.
    // Efficiency compares exact values. stable_sort keeps fully tied candidates in wheel and speed
    // order.
    std::stable_sort(out.begin(), out.end(), [&](const Candidate& a, const Candidate& b) {
        switch (criterion) {
        case Criterion::Efficiency:
            if (a.point.efficiency != b.point.efficiency)
                return a.point.efficiency > b.point.efficiency;
            break;
        case Criterion::Noise:
            if (a.noise() != b.noise())
                return a.noise() < b.noise();
            break;
        case Criterion::Size:
            break;
        }
        return bySize(a, b);
    });
    return out;
}

std::pair<double, double> Model::flowRange(const WheelType& wheel, double speed) const {
    // f is the flow in m3/h for phi = 1, so the range is simply phiStall and phiMax scaled by it.
    const double f = wheel.area() * wheel.tipSpeed(speed) * 3600.0;
    return {wheel.curve.phiStall * f, wheel.curve.phiMax * f};
}

std::optional<CurvePoint> Model::pointAt(const WheelType& wheel, double speed, double flow,
                                         double density) const {
    if (!(speed > 0 && density > 0) || !std::isfinite(flow))
        return std::nullopt;
    const double u = wheel.tipSpeed(speed);
    const double phi = flow / 3600.0 / (wheel.area() * u);
    // The relative tolerance lets the endpoints that characteristic computes survive rounding.
    // Unlike operatingPoint, there is no 1.1 stall margin here.
    const double tol = 1e-9 * wheel.curve.phiMax;
    if (phi < wheel.curve.phiStall - tol || phi > wheel.curve.phiMax + tol)
        return std::nullopt;
    CurvePoint p;
    p.flow = flow;
    p.pressure = wheel.curve.psi(phi) * density * u * u / 2.0;
    p.efficiency = wheel.curve.eta(phi);
    // lambda keeps the power finite where the efficiency parabola reaches zero.
    p.shaftPower = wheel.curve.lambda(phi) * density * u * u * u * wheel.area() / 2.0 / 1000.0;
    return p;
}

std::vector<CurvePoint> Model::characteristic(const WheelType& wheel, double speed, int count,
                                              double density) const {
    std::vector<CurvePoint> out;
    // Counts below 2 become 2, so there are always two ends to step between.
    count = std::clamp(count, 2, kMaxCharacteristicPoints);
    const auto [q0, q1] = flowRange(wheel, speed);
    for (int i = 0; i < count; ++i) {
        // The last point is set to q1 itself so rounding cannot push it past phiMax. A count of 3
        // gives q0, the midpoint and q1.
        const double q = i + 1 == count ? q1 : q0 + (q1 - q0) * i / (count - 1);
        if (auto p = pointAt(wheel, speed, q, density))
            out.push_back(*p);
    }
    return out;
}

} // namespace fanmodel
