#include "attach/Base64.h"

#include "modules/SextetEncoder.h"

namespace tolvane {
namespace {

constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr SextetEncoder kBase64(kAlphabet);

}  // namespace

char* EncodeBase64Groups(const unsigned char* in, std::size_t groups, char* out) {
    return kBase64.Encode(in, groups, out);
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
