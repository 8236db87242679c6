#pragma once
#include "base/error.h"
// The binding to the outside selection library: loading it for one calculation, the five
// argument buffers, the request record and the error code.
#include "platform/library.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace platform {
class WineBridge;
}

namespace selection {

// Failures of the binding; what() is the user-visible text (UTF-8).
class SelectionError : public vdy::Error {
public:
    using vdy::Error::Error;
};

// A call that did not come back from a library hosted in another process: it crashed, timed
// out or its host ended. The host is gone; the next call starts a fresh one.
class LibraryFailed : public SelectionError {
public:
    using SelectionError::SelectionError;
};

// The six numbers of the request record, in its field order.
struct SelectRequest {
    double Density = 1.205;
    double FlowRate = 0.0;
    double Pressure = 0.0;
    double SortCriterion = 0.0;
    double MotorReserve = 10.0;
    double AmbientTemp = 20.0;
};

inline constexpr size_t kIdentificationSize = 5;
inline constexpr size_t kSeriesSize = 10;
inline constexpr size_t kRequestSize = 168;
inline constexpr size_t kAnswerSize = 5000;
inline constexpr size_t kErrorSize = 100;
// Only offsets 0..47 of the request record are ours; the rest is left as it is.
inline constexpr size_t kRequestFieldsSize = 48;

// Writes the six doubles little-endian at offsets 0..47 of a record of at least 48 bytes.
void writeSelectRequest(const SelectRequest& r, unsigned char* record);

// The error code from the first two bytes of the error buffer: two decimal digits, 0..99.
// Anything else (a sign, a space, a letter, a zero byte) throws SelectionError with a message
// that shows the bytes in hexadecimal.
int parseErrorCode(const char* errorBuffer, size_t size);

struct SelectResult {
    int ErrorCode = 0;
    // The answer text up to its zero byte (at most the 5000-byte buffer); read only when the
    // code is 0, empty otherwise.
    QByteArray Answer;
};

// One object per calculation. The library is loaded by the constructor and released by the
// destructor, so it is released on every path out of the calculation.
//
// On Linux, where no native library is found but the maker's Windows library zrvdll.dll is
// (in the program's folder, else in the user's data folder), it is hosted by the Wine bridge
// (platform/winebridge.h) of the DLL's bitness; the buffers then travel to the bridge and
// back on every call, and a crash or time-out there fails the call with the library's
// message.
class SelectionLibrary {
public:
    using SelectFanFn = void (*)(char*, char*, void*, char*, char*);

    static constexpr const char* kBaseName = "zrvdll";
    static constexpr const char* kExport = "Select_Fan";

    // Loads the library from `folder` first (empty: the program's folder), then by the
    // system's search, and looks up the export. Prepares the five zero-filled buffers with
    // the identification code (its first four bytes at most) and the series code "RHC".
    // Throws SelectionError: "Не найден файл "<file>"!" when the library does not load;
    // "Ошибка вызова процедуры подбора!" (after releasing it) when the export is missing.
    //
    // With a host (a WineBridge set up for the native host), the native library is loaded in
    // the host's process instead of this one (from `folder`, else by the system's search), so
    // that its crash or hang is the host's end, not ours; a failed call throws LibraryFailed.
    // Where only the Windows library is found, the Wine bridge hosts it, as without a host.
    explicit SelectionLibrary(const QByteArray& identificationCode,
                              const QString& folder = QString(),
                              platform::WineBridge* host = nullptr);
    ~SelectionLibrary();
    SelectionLibrary(const SelectionLibrary&) = delete;
    SelectionLibrary& operator=(const SelectionLibrary&) = delete;

    // Rewrites the six request fields (density 1.205, flow, pressure, criterion, 10, 20) and
    // calls the library on the same buffers, which are not cleared between calls. Throws
    // SelectionError when the error code is not two decimal digits.
    SelectResult Select(double flowRate, double pressure, int criterion);

    // Where the library was loaded from (for messages and tests).
    QString loadedFrom() const { return m_bridge ? m_bridgedLibrary : m_lib.loadedFrom(); }
    // The library is hosted in another process (the Wine bridge or the native host).
    bool bridged() const { return m_bridge != nullptr; }
    // The library is in a host process of this object's own, not shared with any other.
    bool isolated() const { return m_bridge != nullptr && m_isolated; }

    // The platform's file name of the library: "libzrvdll.so", "zrvdll.dll".
    static QString libraryFileName();
    // The Windows library's file name, looked for where no native library loads.
    static constexpr const char* kWindowsFileName = "zrvdll.dll";
    // Where the Windows library is looked for: the given folder (empty: the program's),
    // then the user's data folder. Empty when it is in neither.
    static QString findWindowsLibrary(const QString& folder);

private:
    void openBridged(const QString& path, int bits);
    void selectBridged();

    platform::Library m_lib;
    SelectFanFn m_selectFan = nullptr;
    platform::WineBridge* m_bridge = nullptr; // not owned
    bool m_isolated = false;
    int m_bits = 0;
    QString m_bridgedLibrary;
    // Separate allocations of the exact sizes, so an overrun by either side shows up.
    std::vector<char> m_identification;
    std::vector<char> m_series;
    std::vector<unsigned char> m_request;
    std::vector<char> m_answer;
    std::vector<char> m_error;
};

} // namespace selection
