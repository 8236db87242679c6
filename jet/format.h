#pragma once
// Byte-level facts of the Jet 4 format shared by the reader and the writer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jet::format {

constexpr int kPageSize = 4096;

// Page types (first byte of a page).
constexpr uint8_t kPageHeader = 0x00;
constexpr uint8_t kPageData = 0x01;
constexpr uint8_t kPageTdef = 0x02;
constexpr uint8_t kPageIndexNode = 0x03;
constexpr uint8_t kPageIndexLeaf = 0x04;
constexpr uint8_t kPageUsageMap = 0x05;

// Header page (page 0).
constexpr int kVersionOffset = 0x14;
constexpr uint8_t kVersionJet3 = 0x00;
constexpr uint8_t kVersionJet4 = 0x01;
constexpr int kScrambledOffset = 0x18;
constexpr int kScrambledLength = 128;
constexpr std::array<uint8_t, 4> kHeaderKey{0xC7, 0xDA, 0x39, 0x6B};
// Offsets inside the page (not inside the scrambled block).
constexpr int kCodePageOffset = 0x3C;
constexpr int kDbKeyOffset = 0x3E;
constexpr int kPasswordOffset = 0x42;
constexpr int kPasswordBytes = 40;
constexpr int kSortOrderOffset = 0x6E;
constexpr int kCreationDateOffset = 0x72;

constexpr int kMsysObjectsTdefPage = 2;

inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t le24(const uint8_t* p) {
    return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline double leDouble(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void putDouble(uint8_t* p, double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// RC4 in place; symmetric, so it both scrambles and descrambles.
inline void rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t len) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[size_t(i) % keyLen]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t n = 0, i = 0, j = 0; n < len; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

// The 4-byte mask that hides the password: the creation date truncated to a 32-bit integer.
inline std::array<uint8_t, 4> passwordMask(double creationDate) {
    const auto d = uint32_t(int32_t(creationDate));
    return {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

} // namespace jet::format
