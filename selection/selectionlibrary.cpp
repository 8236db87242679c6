#include "selection/selectionlibrary.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace selection {

namespace {

void putDouble(unsigned char* at, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void WriteSelectRequest(const SelectRequest& r, unsigned char* record) {
    putDouble(record + 0, r.Density);
    putDouble(record + 8, r.FlowRate);
    putDouble(record + 16, r.Pressure);
    putDouble(record + 24, r.SortCriterion);
    putDouble(record + 32, r.MotorReserve);
    putDouble(record + 40, r.AmbientTemp);
}

int ParseErrorCode(const char* errorBuffer, size_t size) {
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

SelectionLibrary::SelectionLibrary(const QByteArray& identificationCode, const QString& folder)
    : m_identification(kIdentificationSize, '\0'), m_series(kSeriesSize, '\0'),
      m_request(kRequestSize, 0), m_answer(kAnswerSize, '\0'), m_error(kErrorSize, '\0') {
    const QString where = folder.isEmpty() ? platform::Library::programFolder() : folder;
    if (!m_lib.load(QString::fromLatin1(kBaseName), where))
        throw SelectionError(
            QStringLiteral("Не найден файл \"%1\"!").arg(libraryFileName()).toStdString());
    m_selectFan = reinterpret_cast<SelectFanFn>(m_lib.resolve(kExport));
    if (!m_selectFan) {
        m_lib.unload();
        throw SelectionError("Ошибка вызова процедуры подбора!");
    }
    // The code is four characters followed by the zero byte; the buffer holds no more.
    const size_t idLen =
        std::min<size_t>(static_cast<size_t>(identificationCode.size()), kIdentificationSize - 1);
    std::memcpy(m_identification.data(), identificationCode.constData(), idLen);
    std::memcpy(m_series.data(), "RHC", 3);
}

SelectionLibrary::~SelectionLibrary() {
    m_lib.unload();
}

SelectResult SelectionLibrary::Select(double flowRate, double pressure, int criterion) {
    SelectRequest r;
    r.FlowRate = flowRate;
    r.Pressure = pressure;
    r.SortCriterion = static_cast<double>(criterion);
    WriteSelectRequest(r, m_request.data());
    m_selectFan(m_identification.data(), m_series.data(), m_request.data(), m_answer.data(),
                m_error.data());
    SelectResult result;
    result.ErrorCode = ParseErrorCode(m_error.data(), m_error.size());
    if (result.ErrorCode == 0) {
        const void* zero = std::memchr(m_answer.data(), 0, m_answer.size());
        const size_t len =
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - m_answer.data())
                 : m_answer.size();
        result.Answer = QByteArray(m_answer.data(), static_cast<qsizetype>(len));
    }
    return result;
}

} // namespace selection
