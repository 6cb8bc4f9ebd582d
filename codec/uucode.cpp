/*
 * Encodes uuencode characters through the shared sextet encoder, with SSSE3 where the processor
 * has it. AppendUuencodeLine pads a copy of the block, grows the string and encodes straight into
 * the new room.
 */
#include "codec/uucode.h"

#include <algorithm>

#include "codec/SextetEncoder.h"

namespace tolvane {
namespace {

// Character 32 + value, the classic alphabet (zero is a space).
constexpr char kAlphabet[65] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr SextetEncoder kUucode(kAlphabet);

#if defined(__x86_64__)
// The alphabet runs in byte order from 32, so one addition does for the lookup.
struct UuCharacters {
    __attribute__((target("ssse3"))) __m128i operator()(__m128i indices) const {
        return _mm_add_epi8(indices, _mm_set1_epi8(32));
    }
};
#endif

}  // namespace

char* EncodeUuGroups(const unsigned char* in, std::size_t groups, char* out) {
#if defined(__x86_64__)
    if (HasSsse3()) return EncodeWide(kUucode, in, groups, out, UuCharacters());
#endif
    return kUucode.Encode(in, groups, out);
}

void AppendUuencodeLine(std::string& out, const unsigned char* block, std::size_t length) {
    unsigned char padded[48];
    // Bytes past 45 are dropped, and an empty block appends nothing. Five bytes make (5 + 2) / 3 =
    // 2 groups: the sixth byte is a space, and eight characters are added.
    const std::size_t groups = (std::min<std::size_t>(length, 45) + 2) / 3;
    std::fill(std::copy(block, block + std::min<std::size_t>(length, 45), padded), padded + 48, 32);
    const std::size_t at = out.size();
    out.resize(at + groups * 4);
    EncodeUuGroups(padded, groups, out.data() + at);
}

std::string UuencodeLine(const std::string& block) {
    std::string out;
    AppendUuencodeLine(out, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    return out;
}

}  // namespace tolvane
