/*
 * Turns bytes into base64 and back. Whole groups of three bytes go through the fastest engine that
 * the processor supports, chosen once: AVX-512, SSSE3 or a table of character pairs. Base64Text
 * sends its whole groups there and leaves the last one or two bytes to EncodeBase64Tail, which
 * pads them. Decoding is a plain loop over the characters.
 */
#include "codec/Base64.h"

#include <cstdint>

#include "codec/SextetEncoder.h"

namespace tolvane {
namespace {

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr SextetEncoder kBase64(kAlphabet);

#if defined(__x86_64__)
// 0-25 'A'.., 26-51 'a'.., 52-61 '0'.., 62 '+', 63 '/': the offset to add, chosen with one
// byte shuffle (W. Muła's method).
struct Base64Characters {
    __attribute__((target("ssse3"))) __m128i operator()(__m128i indices) const {
        // The saturating subtraction gives a shuffle index: 0 to 51 become 0, 52 to 61 become 1 to
        // 10, 62 becomes 11 and 63 becomes 12. Index 0 still mixes both letter cases, so values
        // below 26 are moved to 13. For example, 5 takes the offset 'A' and gives 'F'; 52 takes
        // '0' - 52 and gives '0'.
        __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        const __m128i letters = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
        range = _mm_or_si128(range, _mm_and_si128(letters, _mm_set1_epi8(13)));
        const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                              '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
        return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    }
};

bool HasVbmi() {
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
}

// With AVX-512 VBMI, sixteen groups at a time, the last ones under masks so that nothing is
// read or written past the groups: each group's bytes gathered as b1 b0 b2 b1, its four
// six-bit values picked by one multishift, then looked up in the 64-character alphabet
// (W. Muła and D. Lemire's method).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) char* EncodeVbmi(const unsigned char* in, std::size_t groups,
                                                                        char* out) {
    const __m512i gather = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                                             0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                                             0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    // Each byte is the bit position in a 64-bit lane where eight bits are taken, lowest byte
    // first: 10, 4, 22, 16, then the same plus 32 for the second group. At 10 lie the top six bits
    // of b0. The two surplus high bits do no harm, as the lookup uses only six index bits.
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);
    const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
    while (groups > 0) {
        const std::size_t now = groups < 16 ? groups : 16;
        const __m512i bytes = _mm512_maskz_loadu_epi8((std::uint64_t{1} << (3 * now)) - 1, in);
        // The zero-masking forms with every lane kept: GCC 12 warns about the plain ones.
        const __m512i ordered = _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, gather, bytes);
        const __m512i sextets = _mm512_maskz_multishift_epi64_epi8(~std::uint64_t{0}, shifts, ordered);
        const __m512i characters = _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, sextets, alphabet);
        // A full block needs the plain store: its mask would take a shift by 64, which is
        // undefined for a 64-bit value.
        if (now == 16)
            _mm512_storeu_si512(out, characters);
        else
            _mm512_mask_storeu_epi8(out, (std::uint64_t{1} << (4 * now)) - 1, characters);
        in += 3 * now;
        out += 4 * now;
        groups -= now;
    }
    return out;
}
#endif

}  // namespace

std::vector<Base64Engine> Base64EnginesHere() {
    std::vector<Base64Engine> engines;
#if defined(__x86_64__)
    if (HasVbmi()) engines.push_back(Base64Engine::Vbmi);
    if (HasSsse3()) engines.push_back(Base64Engine::Ssse3);
#endif
    engines.push_back(Base64Engine::Table);
    return engines;
}

// The engine must be one that Base64EnginesHere lists, as the wide ones use instructions that
// other processors lack.
char* EncodeBase64GroupsWith(Base64Engine engine, const unsigned char* in, std::size_t groups, char* out) {
#if defined(__x86_64__)
    if (engine == Base64Engine::Vbmi) return EncodeVbmi(in, groups, out);
    if (engine == Base64Engine::Ssse3) return EncodeWide(kBase64, in, groups, out, Base64Characters());
#endif
    return kBase64.Encode(in, groups, out);
}

char* EncodeBase64Groups(const unsigned char* in, std::size_t groups, char* out) {
    static const Base64Engine fastest = Base64EnginesHere().front();
    return EncodeBase64GroupsWith(fastest, in, groups, out);
}

std::string Base64Bytes(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            break;
        else
            continue;
        // Old bits may run off the top, since fewer than eight are still pending after each step.
        // "TW" gives 19 and 22: bits is 1238, count is 12, and 1238 >> 4 is 77, 'M'. Bits left
        // over at the end are dropped.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string Base64Text(std::string_view text) {
    std::string out((text.size() + 2) / 3 * 4, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    char* end = EncodeBase64Groups(bytes, text.size() / 3, out.data());
    if (const std::size_t rest = text.size() % 3; rest > 0) EncodeBase64Tail(bytes + text.size() - rest, rest, end);
    return out;
}

char* EncodeBase64Tail(const unsigned char* bytes, std::size_t count, char* out) {
    const unsigned char b0 = bytes[0];
    // The count must be 1 or 2. A single byte 77 gives "TQ==", and bytes[1] is then not read.
    const unsigned char b1 = count > 1 ? bytes[1] : 0;
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = count > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
    *out++ = '=';
    return out;
}

}  // namespace tolvane
