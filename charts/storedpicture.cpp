/*
 * Finds a stored metafile in a blob by scanning the first bytes for a fixed four-byte key. It then
 * parses strictly from that key onward and turns any parse exception into an empty result.
 */
#include "charts/storedpicture.h"

#include <algorithm>
#include <exception>

namespace charts {

namespace {
constexpr unsigned char kKey[4] = {0xD7, 0xCD, 0xC6, 0x9A};
constexpr int kLastKeyOffset = 1019;
} // namespace

int findPictureKey(const QByteArray& field) {
    // Only the first 1024 bytes are scanned. A 10-byte field checks offsets 0 to 6, since all four
    // key bytes must fit.
    const int n = static_cast<int>(std::min<qsizetype>(field.size(), 1024));
    const auto* b = reinterpret_cast<const unsigned char*>(field.constData());
    for (int i = 0; i <= kLastKeyOffset && i + 4 <= n; ++i) {
        if (b[i] == kKey[0] && b[i + 1] == kKey[1] && b[i + 2] == kKey[2] && b[i + 3] == kKey[3])
            return i;
    }
    return -1;
}

std::optional<wmf::Metafile> LoadStoredPicture(const QByteArray& field) {
    const int at = findPictureKey(field);
    if (at < 0)
        return std::nullopt;
    try {
        // The bytes before the key are dropped, so the parse starts exactly at the key.
        return wmf::Metafile::parse(field.mid(at), wmf::Strictness::Strict);
    } catch (const std::exception&) {
        // An unreadable picture is never reported; the caller shows less.
        return std::nullopt;
    }
}

} // namespace charts
