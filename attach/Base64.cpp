#include "attach/Base64.h"

namespace tolvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void AppendBase64Group(std::string& out, unsigned char b0, unsigned char b1, unsigned char b2) {
    const char group[4] = {kAlphabet[b0 >> 2], kAlphabet[((b0 & 3) << 4) | (b1 >> 4)],
                           kAlphabet[((b1 & 15) << 2) | (b2 >> 6)], kAlphabet[b2 & 63]};
    out.append(group, 4);
}

void AppendBase64Tail(std::string& out, const unsigned char* bytes, std::size_t count) {
    const unsigned char b0 = bytes[0];
    const unsigned char b1 = count > 1 ? bytes[1] : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    if (count > 1) {
        out += kAlphabet[(b1 & 15) << 2];
        out += '=';
    } else {
        out += "==";
    }
}

}  // namespace tolvane
