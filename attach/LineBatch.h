#pragma once
// An encoder's lines gathered here and written to the sink as one text, so that the sinks
// and the socket below are called once per batch instead of once per line. Whatever the
// writer writes itself comes after a Flush, so the message's bytes keep their order.
#include <cstddef>
#include <string_view>

#include "codec/MessageSink.h"

namespace tolvane {

class LineBatch {
public:
    static constexpr std::size_t kBytes = 8 * 1024;

    explicit LineBatch(MessageSink& sink) : sink_(sink) {}
    LineBatch(const LineBatch&) = delete;
    LineBatch& operator=(const LineBatch&) = delete;

    // Room for a line of at most `bytes` (kBytes at most); Add then keeps what was written there.
    char* Room(std::size_t bytes) {
        if (used_ + bytes > kBytes) Flush();
        return bytes_ + used_;
    }
    void Add(std::size_t bytes) { used_ += bytes; }
    void Flush() {
        const std::size_t bytes = used_;
        used_ = 0;
        if (bytes > 0) sink_.Write(std::string_view(bytes_, bytes), MessageSink::Kind::EncodedLine);
    }
    // On a cancel or a failure: the lines go where they still can, as they would have gone
    // one by one; a sink that refuses them now changes nothing of the outcome.
    void FlushIfPossible() noexcept {
        try {
            Flush();
        } catch (...) {}
    }

private:
    MessageSink& sink_;
    std::size_t used_ = 0;
    char bytes_[kBytes];
};

}  // namespace tolvane
