/*
 * Escapes octet by octet; "+" marks an escape, so it is escaped itself: "a+b=c" becomes
 * "a+2Bb+3Dc".
 */
#include "codec/Xtext.h"

namespace tolvane {

std::string Xtext(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that octets from 128 up do not index kHex with a negative number.
        const auto octet = static_cast<unsigned char>(c);
        if (octet >= '!' && octet <= '~' && octet != '+' && octet != '=') {
            out += c;
            continue;
        }
        out += '+';
        out += kHex[octet >> 4];
        out += kHex[octet & 15];
    }
    return out;
}

}  // namespace tolvane
