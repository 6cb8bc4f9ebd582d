#include "runtime/asio/ReplyFraming.h"

namespace tolvane {

std::size_t CompleteReplyLength(std::string_view buffered) {
    for (std::size_t start = 0;;) {
        const auto end = buffered.find('\n', start);
        if (end == std::string_view::npos) return 0;
        const bool continued = end - start >= 4 && buffered[start + 3] == '-';
        if (!continued) return end + 1;
        start = end + 1;
    }
}

}  // namespace tolvane
