#pragma once
// Turns groups of three bytes into four characters of a 64-character alphabet (base64,
// uuencode) through a table of the two characters of every 12-bit value: two lookups per
// group instead of four shifts and masks, and two groups written as one 8-byte store.
// On x86-64 with SSSE3, EncodeWide does four groups at a time (SextetIndices below gives
// their 16 six-bit values; the caller maps them to its alphabet).
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolvane {

class SextetEncoder {
public:
    explicit constexpr SextetEncoder(const char (&alphabet)[65]) : pairs_() {
        for (unsigned v = 0; v < 4096; ++v) {
            const auto first = static_cast<unsigned char>(alphabet[v >> 6]);
            const auto second = static_cast<unsigned char>(alphabet[v & 63]);
            const bool little = std::endian::native == std::endian::little;
            pairs_[v] = static_cast<std::uint16_t>(little ? first | second << 8 : first << 8 | second);
        }
    }

    // Writes four characters for each of `groups` groups of three bytes; returns the end.
    char* Encode(const unsigned char* in, std::size_t groups, char* out) const {
        for (; groups >= 2; groups -= 2, in += 6, out += 8) {
            const std::uint64_t v = std::uint64_t{in[0]} << 40 | std::uint64_t{in[1]} << 32 |
                                    std::uint64_t{in[2]} << 24 | std::uint64_t{in[3]} << 16 |
                                    std::uint64_t{in[4]} << 8 | in[5];
            const std::uint16_t quad[4] = {pairs_[v >> 36], pairs_[(v >> 24) & 0xFFF], pairs_[(v >> 12) & 0xFFF],
                                           pairs_[v & 0xFFF]};
            std::memcpy(out, quad, 8);
        }
        if (groups == 1) {
            const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
            const std::uint16_t pair[2] = {pairs_[v >> 12], pairs_[v & 0xFFF]};
            std::memcpy(out, pair, 4);
            out += 4;
        }
        return out;
    }

private:
    std::array<std::uint16_t, 4096> pairs_;
};

#if defined(__x86_64__)
inline bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// The sixteen 6-bit values of the four groups in in[0..12), in output order; reads 16 bytes.
__attribute__((target("ssse3"))) inline __m128i SextetIndices(const unsigned char* in) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    v = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

// Encodes four groups at a time while at least 16 bytes can be read, then the rest through
// the table; Map turns sixteen 6-bit values into characters.
template <class Map>
__attribute__((target("ssse3"))) char* EncodeWide(const SextetEncoder& table, const unsigned char* in,
                                                  std::size_t groups, char* out, Map map) {
    for (; groups >= 6; groups -= 4, in += 12, out += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), map(SextetIndices(in)));
    return table.Encode(in, groups, out);
}
#endif

}  // namespace tolvane
