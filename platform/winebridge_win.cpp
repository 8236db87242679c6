#include "platform/winebridge.h"

namespace platform {

// On Windows the program loads the library itself; a DLL that did not load natively will not
// load here either.
void WineBridge::open(const QString&, int) {
    throw BridgeError(BridgeError::Kind::CannotLoad, QStringLiteral("no bridge on Windows"));
}
void WineBridge::call(unsigned char*, size_t) {
    throw BridgeError(BridgeError::Kind::CallFailed, QStringLiteral("no bridge"));
}
void WineBridge::close() noexcept {}
void WineBridge::shutdown() noexcept {}
void WineBridge::log(const QString&) noexcept {}

} // namespace platform
