/*
 * Probes PE headers and keeps the bridge's settings. peMachine reads the 64-byte DOS header,
 * follows the offset stored at byte 60 to the "PE\0\0" signature and returns the machine word
 * after it. peBits turns that word into 32, 64 or 0. configure() ends any running bridge and
 * clears the resolved flag. resolveDefaults() then fills empty settings once, from the program
 * folder and the data folder.
 */
#include "platform/winebridge.h"

#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

std::optional<quint16> peMachine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray dos = f.read(64);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;
    const auto at = [](const QByteArray& b, int i) { return static_cast<unsigned char>(b[i]); };
    // Little-endian bytes 60 to 63; the top byte is widened to quint32 before its shift by 24.
    const quint32 peOffset =
        at(dos, 60) | at(dos, 61) << 8 | at(dos, 62) << 16 | quint32(at(dos, 63)) << 24;
    // The offset must lie past the DOS header and below the bound before seeking.
    if (peOffset < 64 || peOffset > 0x10000000 || !f.seek(peOffset))
        return std::nullopt;
    const QByteArray pe = f.read(6);
    if (pe.size() < 6 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return std::nullopt;
    // The machine word directly follows the 4-byte signature, little-endian.
    return static_cast<quint16>(at(pe, 4) | at(pe, 5) << 8);
}

int peBits(const QString& path) {
    const auto machine = peMachine(path);
    // An empty optional compares unequal to both values, so a missing or non-PE file gives 0.
    if (machine == 0x14c)
        return 32;
    if (machine == 0x8664)
        return 64;
    return 0;
}

QString WineBridge::preparingText() {
    return QStringLiteral("Первый запуск библиотеки подбора под Wine: подготовка окружения. "
                          "Это займёт до минуты…");
}

QString WineBridge::dataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/ZEV/Vent_DY");
}

WineBridge& WineBridge::instance() {
    static WineBridge bridge;
    return bridge;
}

WineBridge::~WineBridge() {
    shutdown();
}

void WineBridge::configure(const BridgeSettings& settings) {
    // The running bridge is ended before its settings are replaced.
    shutdown();
    m_settings = settings;
    // Makes the next resolveDefaults fill empty fields of the new settings.
    m_resolved = false;
}

BridgeSettings WineBridge::settings() const {
    return m_settings;
}

void WineBridge::resolveDefaults() {
    if (m_resolved)
        return;
    if (m_settings.bridgeFolder.isEmpty())
        m_settings.bridgeFolder = programDir();
    if (m_settings.prefix.isEmpty())
        m_settings.prefix = dataFolder() + QStringLiteral("/wine");
    if (m_settings.logFile.isEmpty())
        m_settings.logFile = dataFolder() + QStringLiteral("/zrvbridge.log");
    // The log path in the file system's encoding, kept as a std::string.
    m_logPath = QFile::encodeName(m_settings.logFile).toStdString();
    m_resolved = true;
}

} // namespace platform
