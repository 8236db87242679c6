/*
 * Implements Select_Fan. It first checks for null pointers. It then calls select, which loads the
 * model from the data file beside the library on every call and checks the id, the series and the
 * request fields in a fixed order, where the first failure decides the code. It asks the model for
 * candidates and writes them as whole comma-separated lines into answer. Exceptions become code 11
 * (DataError) or 82. Whenever error is non-null it receives two digits and a zero byte.
 */
#include "zrvdll.h"

#include "fanmodel.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <cstdio>
#include <windows.h>
// A .def file may name the export instead (ZRV_DEF_EXPORTS), under another name.
#if defined(ZRV_DEF_EXPORTS)
#define ZRV_EXPORT
#else
#define ZRV_EXPORT __declspec(dllexport)
#endif
#else
#include <dlfcn.h>
#define ZRV_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr std::size_t kIdBytes = 5;
constexpr std::size_t kSeriesBytes = 10;
// kAnswerBytes counts the closing zero byte, so at most 4999 characters of lines fit.
constexpr std::size_t kAnswerBytes = 5000;

// Writes only the last two decimal digits: 5 gives "05", 91 gives "91".
void putCode(char* error, int code) {
    error[0] = static_cast<char>('0' + code / 10 % 10);
    error[1] = static_cast<char>('0' + code % 10);
    error[2] = '\0';
}

// The data file lies beside this library, wherever the caller's current folder is.
#if defined(_WIN32)
// By its wide name, so folders in any script work.
fanmodel::Model loadModel() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Select_Fan), &self))
        throw fanmodel::DataError("cannot locate the library's own folder");
    // A result equal to the buffer size means the name was cut, so it is refused.
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        throw fanmodel::DataError("cannot locate the library's own folder");
    path.resize(n);
    const auto slash = path.find_last_of(L"\\/");
    // With no separator the folder is empty, and the file name alone is opened.
    path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    for (const char* c = fanmodel::kDataFileName; *c; ++c)
        path += static_cast<wchar_t>(*c);
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        throw fanmodel::DataError("cannot open the data file");
    std::string text;
    char chunk[65536];
    size_t got = 0;
    // One byte more than the model accepts, so an oversized file is refused, not cut.
    while (text.size() <= (1u << 20) && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw fanmodel::DataError("cannot read the data file");
    return fanmodel::Model::parse(text);
}
#else
std::string dataFilePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Select_Fan), &info) == 0 || info.dli_fname == nullptr)
        throw fanmodel::DataError("cannot locate the library's own folder");
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    // With no slash the data file is looked for in the current folder.
    path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    return path + fanmodel::kDataFileName;
}

fanmodel::Model loadModel() {
    return fanmodel::Model::load(dataFilePath());
}
#endif

// Text up to the first zero byte within n bytes; no value when there is none.
bool boundedText(const char* buf, std::size_t n, std::string& out) {
    // If no zero byte lies within n bytes, the text is rejected, so a series filling all 10 bytes
    // gets code 41.
    const void* z = std::memchr(buf, 0, n);
    if (z == nullptr)
        return false;
    out.assign(buf, static_cast<const char*>(z));
    return true;
}

// Byte 0 ends up lowest, so the result is the same whatever the host's byte order.
double readDouble(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    return std::bit_cast<double>(bits);
}

// NaN and infinities fail isfinite, so a density that is not a number gives 23.
bool inRange(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

void appendFixed(std::string& s, double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // If to_chars fails, r.ptr is replaced by buf and nothing is appended.
    s.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

void appendShortest(std::string& s, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

// Builds one answer line, with fields in the header's order; a diameter of 0.315 is written as
// 315.
std::string line(const fanmodel::Candidate& c) {
    std::string s = c.wheel->name;
    s += ',';
    s += std::to_string(std::lround(c.wheel->diameter * 1000.0));
    s += ',';
    appendFixed(s, c.efficiencyPercent(), 1);
    s += ',';
    s += std::to_string(c.noise());
    s += ',';
    appendShortest(s, c.motor.power);
    s += ',';
    appendFixed(s, c.point.shaftPower, 2);
    s += ',';
    s += c.motor.designation;
    s += ',';
    s += std::to_string(c.speed);
    s += "\r\n";
    return s;
}

int select(const char* id, const char* series, const unsigned char* request, char* answer) {
    // The model loads before any check, so a missing data file gives 11 even when the id is
    // malformed.
    const fanmodel::Model model = loadModel();

    std::string code;
    if (!boundedText(id, kIdBytes, code) || code.size() != 4 ||
        !std::all_of(code.begin(), code.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return 2;
    if (code != model.identification())
        return 1;

    std::string seriesCode;
    if (!boundedText(series, kSeriesBytes, seriesCode) ||
        std::find(model.seriesCodes().begin(), model.seriesCodes().end(), seriesCode) ==
            model.seriesCodes().end())
        return 41;

    const double density = readDouble(request + 0);
    const double flow = readDouble(request + 8);
    const double pressure = readDouble(request + 16);
    const double criterion = readDouble(request + 24);
    const double reserve = readDouble(request + 32);
    const double ambient = readDouble(request + 40);
    // A request wrong in several fields gets the code of the first check it fails: density, then
    // criterion, reserve, ambient, flow and pressure.
    if (!inRange(density, model.densityMin(), model.densityMax()))
        return 23;
    // The comparison is exact, so 1.5 gives 43, and only 0, 1 or 2 reaches the cast.
    if (!(criterion == 0 || criterion == 1 || criterion == 2))
        return 43;
    if (!inRange(reserve, model.reserveMin(), model.reserveMax()))
        return 44;
    if (!inRange(ambient, model.ambientMin(), model.ambientMax()))
        return 45;
    if (!(std::isfinite(flow) && flow > 0 && std::isfinite(pressure) && pressure > 0))
        return 42;

    const auto candidates = model.select({flow, pressure, density},
                                         static_cast<fanmodel::Criterion>(criterion), reserve);
    if (candidates.empty())
        return 42;
    std::string text;
    int result = 0;
    for (const auto& c : candidates) {
        const std::string l = line(c);
        // Stops at the first line that would not fit, leaving one byte for the zero terminator.
        if (text.size() + l.size() > kAnswerBytes - 1) {
            result = 91; // only whole lines: a cut line would be read as a wrong candidate
            break;
        }
        text += l;
    }
    // The text is at most 4999 characters, so the zero byte lands at index 4999 at the latest.
    std::memcpy(answer, text.data(), text.size());
    answer[text.size()] = '\0';
    return result;
}

} // namespace

extern "C" ZRV_EXPORT void ZRV_CALLCONV Select_Fan(char* id, char* series, void* request,
                                                   char* answer, char* error) {
    // With no error buffer there is nowhere to report a result, so answer is left untouched.
    if (error == nullptr)
        return;
    if (answer != nullptr)
        answer[0] = '\0';
    if (id == nullptr || series == nullptr || request == nullptr || answer == nullptr) {
        putCode(error, 21);
        return;
    }
    // Stays 82 only if select throws something that neither catch replaces.
    int code = 82;
    try {
        code = select(id, series, static_cast<const unsigned char*>(request), answer);
    } catch (const fanmodel::DataError&) {
        code = 11;
    } catch (...) {
        code = 82;
    }
    // Codes 0 and 91 keep the lines written; every other code empties the answer.
    if (code != 0 && code != 91)
        answer[0] = '\0';
    putCode(error, code);
}
