#pragma once
// Turns groups of three bytes into four characters of a 64-character alphabet (base64,
// uuencode) through a table of the two characters of every 12-bit value: two lookups per
// group instead of four shifts and masks, and two groups written as one 8-byte store.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace tolvane
