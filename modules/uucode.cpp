#include "modules/uucode.h"

namespace tolvane {

void AppendUuencodeLine(std::string& out, const unsigned char* block, std::size_t length) {
    std::size_t at = out.size();
    out.resize(at + (length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const unsigned a = block[i];
        const unsigned b = i + 1 < length ? block[i + 1] : 32u;
        const unsigned c = i + 2 < length ? block[i + 2] : 32u;
        out[at++] = static_cast<char>(32 + (a >> 2));
        out[at++] = static_cast<char>(32 + ((a & 3u) << 4) + (b >> 4));
        out[at++] = static_cast<char>(32 + ((b & 15u) << 2) + (c >> 6));
        out[at++] = static_cast<char>(32 + (c & 63u));
    }
}

std::string UuencodeLine(const std::string& block) {
    std::string out;
    AppendUuencodeLine(out, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    return out;
}

}  // namespace tolvane
