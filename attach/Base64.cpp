#include "attach/Base64.h"

#include "modules/SextetEncoder.h"

namespace tolvane {
namespace {

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr SextetEncoder kBase64(kAlphabet);

#if defined(__x86_64__)
// 0-25 'A'.., 26-51 'a'.., 52-61 '0'.., 62 '+', 63 '/': the offset to add, chosen with one
// byte shuffle (W. Muła's method).
struct Base64Characters {
    __attribute__((target("ssse3"))) __m128i operator()(__m128i indices) const {
        __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        const __m128i letters = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
        range = _mm_or_si128(range, _mm_and_si128(letters, _mm_set1_epi8(13)));
        const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                              '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
        return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    }
};
#endif

}  // namespace

char* EncodeBase64Groups(const unsigned char* in, std::size_t groups, char* out) {
#if defined(__x86_64__)
    if (HasSsse3()) return EncodeWide(kBase64, in, groups, out, Base64Characters());
#endif
    return kBase64.Encode(in, groups, out);
}

std::string Base64Bytes(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') break;
        else continue;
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
    const unsigned char b1 = count > 1 ? bytes[1] : 0;
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = count > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
    *out++ = '=';
    return out;
}

}  // namespace tolvane
