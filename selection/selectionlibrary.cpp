/*
 * Binds the outside selection library and calls its one export with five fixed-size byte buffers.
 * The constructor picks a route: a host process the caller gives (isolated), the shared Wine
 * bridge for the Windows DLL, or the native library loaded in this process. Select then either
 * calls the resolved function pointer directly or copies the buffers through selectBridged. The
 * buffers live as long as the object and carry over between calls; each call rewrites only the
 * first 48 request bytes, plus whatever the library writes. parseErrorCode turns the error
 * buffer's first two bytes into the result code.
 */
#include "selection/selectionlibrary.h"

#include "platform/winebridge.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace selection {

namespace {

// Bytes are stored least significant first, whatever the machine's own order. For 1.0 (bits
// 0x3FF0000000000000), offsets 6 and 7 hold 0xF0 and 0x3F.
void putDouble(unsigned char* at, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// The fields lie 8 bytes apart in SelectRequest's order; bytes 48..167 of the record are not
// touched.
void writeSelectRequest(const SelectRequest& r, unsigned char* record) {
    putDouble(record + 0, r.Density);
    putDouble(record + 8, r.FlowRate);
    putDouble(record + 16, r.Pressure);
    putDouble(record + 24, r.SortCriterion);
    putDouble(record + 32, r.MotorReserve);
    putDouble(record + 40, r.AmbientTemp);
}

// "07" gives 7 and "42" gives 42. A null buffer, a size under 2 or a non-digit byte throws,
// showing at most the first two bytes: "4" followed by a zero byte shows as "34 00".
int parseErrorCode(const char* errorBuffer, size_t size) {
    if (errorBuffer && size >= 2 && isDigit(errorBuffer[0]) && isDigit(errorBuffer[1]))
        return (errorBuffer[0] - '0') * 10 + (errorBuffer[1] - '0');
    // The bytes may be anything; show them as hexadecimal, never as text.
    QString shown;
    for (size_t i = 0; i < 2 && errorBuffer && i < size; ++i) {
        if (i)
            shown += QLatin1Char(' ');
        shown += QStringLiteral("%1").arg(static_cast<unsigned char>(errorBuffer[i]), 2, 16,
                                          QLatin1Char('0'));
    }
    throw SelectionError(
        QStringLiteral("Библиотека подбора вернула недопустимый код ошибки (байты: %1)!")
            .arg(shown.toUpper())
            .toStdString());
}

QString SelectionLibrary::libraryFileName() {
    return platform::Library::fileName(QString::fromLatin1(kBaseName));
}

SelectionLibrary::SelectionLibrary(const QByteArray& identificationCode, const QString& folder,
                                   platform::WineBridge* host)
    : m_identification(kIdentificationSize, '\0'), m_series(kSeriesSize, '\0'),
      m_request(kRequestSize, 0), m_answer(kAnswerSize, '\0'), m_error(kErrorSize, '\0') {
    const QString where = folder.isEmpty() ? platform::Library::programFolder() : folder;
    const QFileInfo beside(QDir(where).absoluteFilePath(libraryFileName()));
    // The host route is taken when the native file lies beside the program, or when no Windows DLL
    // is found at all. Otherwise a local load is tried first, and the Windows DLL is bridged only
    // when that load fails.
    if (host && (beside.isFile() || findWindowsLibrary(where).isEmpty())) {
        // The file beside the program, else the bare name for the host's system search.
        m_bridge = host;
        m_isolated = true;
        // With no file beside the program, the bare file name is passed so that the host's own
        // system search finds the library.
        openBridged(beside.isFile() ? beside.absoluteFilePath() : libraryFileName(),
                    platform::WineBridge::kNativeBits);
    } else if (!m_lib.load(QString::fromLatin1(kBaseName), where)) {
        const QString windows = findWindowsLibrary(where);
        if (windows.isEmpty())
            throw SelectionError(
                QStringLiteral("Не найден файл \"%1\"!").arg(libraryFileName()).toStdString());
        m_bridge = &platform::WineBridge::instance();
        // Only a library of a machine the bridge is built for; anything else never reaches
        // Wine.
        const int bits = platform::peBits(windows);
        // Zero means neither 32 nor 64 bits. The user sees the same not-found message as for a
        // missing file, while the bridge log records the reason.
        if (bits == 0) {
            m_bridge->log(QStringLiteral("%1 is not a 32- or 64-bit Windows library").arg(windows));
            throw SelectionError(QStringLiteral("Не найден файл \"%1\"!")
                                     .arg(QString::fromLatin1(kWindowsFileName)));
        }
        openBridged(windows, bits);
    } else {
        // Unloading before the throw matters because the destructor does not run for a constructor
        // that throws.
        m_selectFan = reinterpret_cast<SelectFanFn>(m_lib.resolve(kExport));
        if (!m_selectFan) {
            m_lib.unload();
            throw SelectionError("Ошибка вызова процедуры подбора!");
        }
    }
    // The code is four characters followed by the zero byte; the buffer holds no more.
    const size_t idLen =
        std::min<size_t>(static_cast<size_t>(identificationCode.size()), kIdentificationSize - 1);
    std::memcpy(m_identification.data(), identificationCode.constData(), idLen);
    // Only three bytes are copied; the rest of the ten-byte series buffer stays zero, which ends
    // the text.
    std::memcpy(m_series.data(), "RHC", 3);
}

// The bridge is not owned, so only its use is closed here; unload is called on every route.
SelectionLibrary::~SelectionLibrary() {
    if (m_bridge)
        m_bridge->close();
    m_lib.unload();
}

// The first folder holding the file wins, so a DLL beside the program hides one in the data
// folder; an empty folder name is skipped.
QString SelectionLibrary::findWindowsLibrary(const QString& folder) {
    const QString name = QString::fromLatin1(kWindowsFileName);
    for (const QString& dir : {folder.isEmpty() ? platform::Library::programFolder() : folder,
                               platform::WineBridge::dataFolder()}) {
        if (dir.isEmpty())
            continue;
        const QFileInfo file(QDir(dir).absoluteFilePath(name));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

// An unavailable bridge passes on its own message, and a missing export gives the call-failure
// text. Any other kind is reported as not found, naming the native file for an isolated host and
// zrvdll.dll for Wine. Path and bits are stored only after a successful open, for the restart in
// selectBridged.
void SelectionLibrary::openBridged(const QString& path, int bits) {
    using platform::BridgeError;
    const QString notFound =
        QStringLiteral("Не найден файл \"%1\"!")
            .arg(m_isolated ? libraryFileName() : QString::fromLatin1(kWindowsFileName));
    try {
        m_bridge->open(path, bits);
    } catch (const BridgeError& e) {
        switch (e.kind()) {
        case BridgeError::Kind::Unavailable:
            throw SelectionError(e.message());
        case BridgeError::Kind::NoEntry:
            throw SelectionError(QStringLiteral("Ошибка вызова процедуры подбора!"));
        default:
            throw SelectionError(notFound);
        }
    }
    m_bits = bits;
    m_bridgedLibrary = path;
}

void SelectionLibrary::selectBridged() {
    // The five buffers are packed end to end into one frame of 5283 bytes (5 + 10 + 168 + 5000 +
    // 100). The bridge writes the frame back in place, and it is unpacked in the same order, so
    // append and take must stay in step.
    std::vector<unsigned char> frame;
    frame.reserve(kIdentificationSize + kSeriesSize + kRequestSize + kAnswerSize + kErrorSize);
    const auto append = [&frame](const auto& buffer) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer.data());
        frame.insert(frame.end(), p, p + buffer.size());
    };
    append(m_identification);
    append(m_series);
    append(m_request);
    append(m_answer);
    append(m_error);
    // A host that ended with the previous call (a crash, a time-out) is started afresh.
    if (m_isolated && !m_bridge->running())
        openBridged(m_bridgedLibrary, m_bits);
    try {
        m_bridge->call(frame.data(), frame.size());
    } catch (const platform::BridgeError&) {
        throw LibraryFailed(QStringLiteral("Ошибка вызова процедуры подбора!"));
    }
    const unsigned char* p = frame.data();
    const auto take = [&p](auto& buffer) {
        std::memcpy(buffer.data(), p, buffer.size());
        p += buffer.size();
    };
    take(m_identification);
    take(m_series);
    take(m_request);
    take(m_answer);
    take(m_error);
}

SelectResult SelectionLibrary::Select(double flowRate, double pressure, int criterion) {
    SelectRequest r;
    r.FlowRate = flowRate;
    r.Pressure = pressure;
    // The criterion travels as a double (2 becomes 2.0). Density, reserve and temperature keep
    // SelectRequest's defaults.
    r.SortCriterion = static_cast<double>(criterion);
    writeSelectRequest(r, m_request.data());
    if (m_bridge)
        selectBridged();
    else
        m_selectFan(m_identification.data(), m_series.data(), m_request.data(), m_answer.data(),
                    m_error.data());
    SelectResult result;
    // The code is parsed on every call, before the answer; a bad code throws, and no result is
    // returned.
    result.ErrorCode = parseErrorCode(m_error.data(), m_error.size());
    if (result.ErrorCode == 0) {
        // The answer ends at its first zero byte, or fills all 5000 bytes when there is none.
        const void* zero = std::memchr(m_answer.data(), 0, m_answer.size());
        const size_t len =
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - m_answer.data())
                 : m_answer.size();
        result.Answer = QByteArray(m_answer.data(), static_cast<qsizetype>(len));
    }
    return result;
}

} // namespace selection
