#pragma once
// The bytes a socket has not yet handed to a write, in chunks of at most kChunkBytes, so
// that each write is bounded (a progress event per chunk) and a chunk is handed over
// whole, without a copy. A sender may write a text straight into the free end of the last
// chunk (Room, then Put) instead of having it copied in. Written chunks come
// back for reuse, up to the high-water mark's worth: a long send allocates nothing after
// its first megabyte, and the heap is not shrunk and grown again chunk by chunk; they go
// when a burst ends.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class ChunkQueue {
public:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    // Above this the socket's host holds the sender in its yields until writes catch up.
    static constexpr std::size_t kHighWaterBytes = 1024 * 1024;

    // A chunk's bytes are zeroed when they go: a command may have carried credentials.
    struct Wiping {
        std::size_t capacity = 0;
        void operator()(char* bytes) const {
            explicit_bzero(bytes, capacity);
            delete[] bytes;
        }
    };
    struct Chunk {
        std::unique_ptr<char[], Wiping> bytes;  // not zero-filled: every byte handed to a write was written first
        std::size_t size = 0, capacity = 0;
        const char* data() const { return bytes.get(); }
    };

    // `streaming`: more is coming (a write is in flight), so a new chunk gets its full size
    // at once; a lone command gets only what it needs.
    void Append(std::string_view text, bool streaming) {
        room_ = nullptr;
        while (!text.empty()) {
            if (chunks_.empty() || chunks_.back().size >= kChunkBytes)
                NewChunk(streaming || !chunks_.empty(), text.size());
            Chunk& chunk = chunks_.back();
            if (chunk.size == chunk.capacity) Grow(chunk);
            const std::size_t take = std::min(chunk.capacity - chunk.size, text.size());
            std::copy_n(text.data(), take, chunk.bytes.get() + chunk.size);
            chunk.size += take;
            text.remove_prefix(take);
            bytes_ += take;
        }
    }

    // Lends room for a text of `bytes` (at most kChunkBytes) at the end of the queue: the
    // free end of the last chunk, or, when the text would not fit there, a buffer of its
    // own (Put then copies the text in). Valid until the queue next changes.
    std::span<char> Room(std::size_t bytes) {
        if (chunks_.empty() || chunks_.back().size >= kChunkBytes) NewChunk(true, bytes);
        Chunk& chunk = chunks_.back();
        if (chunk.capacity < kChunkBytes && chunk.size + bytes > chunk.capacity) Grow(chunk);
        if (chunk.size + bytes > chunk.capacity) {
            if (scratch_.size() < bytes) scratch_.resize(bytes);
            room_ = nullptr;
            return {scratch_.data(), bytes};
        }
        room_ = chunk.bytes.get() + chunk.size;
        roomBytes_ = bytes;
        return {room_, bytes};
    }

    // Queues a text: where it lies when it was written in the room Room lent, else copied
    // in (Append). True when it began or filled a chunk, or was copied: only then can the
    // next write or the socket's pressure change.
    bool Put(std::string_view text, bool streaming) {
        if (text.empty() || text.data() != room_ || text.size() > roomBytes_) {
            Append(text, streaming);
            return true;
        }
        room_ = nullptr;
        Chunk& chunk = chunks_.back();
        const bool began = chunk.size == 0;
        chunk.size += text.size();
        bytes_ += text.size();
        return began || chunk.size >= kChunkBytes;
    }

    bool Empty() const { return bytes_ == 0; }
    bool FrontFull() const { return !chunks_.empty() && chunks_.front().size >= kChunkBytes; }
    std::size_t Bytes() const { return bytes_; }
    Chunk TakeFront() {
        room_ = nullptr;
        Chunk chunk = std::move(chunks_.front());
        chunks_.erase(chunks_.begin());
        bytes_ -= chunk.size;
        return chunk;
    }
    void Recycle(Chunk&& chunk) {
        if (spare_.size() >= kSpareChunks || chunk.capacity != kChunkBytes) return;
        chunk.size = 0;
        spare_.push_back(std::move(chunk));
    }
    // At the end of a burst (a short chunk written, nothing queued): the spare chunks go,
    // so that a connection waiting for its server holds no buffer.
    void ReleaseSpares() {
        spare_.clear();
        spare_.shrink_to_fit();
    }
    // At the end of a connection: everything goes, the spare chunks too.
    void Clear() {
        room_ = nullptr;
        chunks_.clear();
        bytes_ = 0;
        ReleaseSpares();
        scratch_ = std::string();
    }

private:
    static constexpr std::size_t kSpareChunks = kHighWaterBytes / kChunkBytes;

    void NewChunk(bool streaming, std::size_t wanted) {
        if (!spare_.empty()) {
            chunks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
            return;
        }
        const std::size_t capacity = streaming ? kChunkBytes : std::clamp<std::size_t>(wanted, 1, kChunkBytes);
        chunks_.push_back(Chunk{Allocate(capacity), 0, capacity});
    }

    // A lone command's chunk that more text follows: it grows to the full size.
    static void Grow(Chunk& chunk) {
        auto bytes = Allocate(kChunkBytes);
        std::copy_n(chunk.bytes.get(), chunk.size, bytes.get());
        chunk.bytes = std::move(bytes);
        chunk.capacity = kChunkBytes;
    }

    static std::unique_ptr<char[], Wiping> Allocate(std::size_t capacity) {
        return std::unique_ptr<char[], Wiping>(new char[capacity], Wiping{capacity});
    }

    std::vector<Chunk> chunks_;  // up to the high-water mark's 16; none allocated while empty
    std::size_t bytes_ = 0;
    std::vector<Chunk> spare_;
    char* room_ = nullptr;  // what Room lent in the last chunk, until the queue changes
    std::size_t roomBytes_ = 0;
    std::string scratch_;  // the room for a text that would straddle two chunks
};

}  // namespace tolvane
