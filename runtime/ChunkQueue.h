#pragma once
// The bytes a socket has not yet handed to a write, in chunks of at most kChunkBytes, so
// that each write is bounded (a progress event per chunk) and a chunk is handed over
// whole, without a copy. Written chunks may come back for reuse, sparing the allocator.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class ChunkQueue {
public:
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // `streaming`: more is coming (a write is in flight), so a new chunk gets its full size
    // at once; a lone command gets only what it needs.
    void Append(std::string_view text, bool streaming) {
        while (!text.empty()) {
            if (chunks_.empty() || chunks_.back().size() >= kChunkBytes) NewChunk(streaming || !chunks_.empty(), text.size());
            std::string& chunk = chunks_.back();
            const std::size_t take = std::min(kChunkBytes - chunk.size(), text.size());
            chunk.append(text.data(), take);
            text.remove_prefix(take);
            bytes_ += take;
        }
    }
    bool Empty() const { return chunks_.empty(); }
    bool FrontFull() const { return !chunks_.empty() && chunks_.front().size() >= kChunkBytes; }
    std::size_t Bytes() const { return bytes_; }
    std::string TakeFront() {
        std::string chunk = std::move(chunks_.front());
        chunks_.pop_front();
        bytes_ -= chunk.size();
        return chunk;
    }
    void Recycle(std::string&& chunk) {
        if (spare_.size() >= kSpareChunks || chunk.capacity() != kChunkBytes) return;
        chunk.clear();
        spare_.push_back(std::move(chunk));
    }
    void Clear() {
        chunks_.clear();
        bytes_ = 0;
        spare_.clear();
        spare_.shrink_to_fit();
    }

private:
    static constexpr std::size_t kSpareChunks = 2;

    void NewChunk(bool streaming, std::size_t wanted) {
        if (!spare_.empty()) {
            chunks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
            return;
        }
        chunks_.emplace_back();
        chunks_.back().reserve(streaming ? kChunkBytes : std::min(kChunkBytes, wanted));
    }

    std::deque<std::string> chunks_;
    std::size_t bytes_ = 0;
    std::vector<std::string> spare_;
};

}  // namespace tolvane
