#pragma once
// Block buffers of the paged store, carved from 2 MiB chunks of anonymous memory that the
// system may back with huge pages. A store takes its 128 buffers (8 MiB) in its first pass over
// a file; touched as 2048 separate 4 KiB pages they cost a page fault each, which on a virtual
// machine can take longer than reading the file. A chunk goes back to the system as soon as its
// last piece is freed, so nothing stays allocated once the stores have closed.
//
// Thread-safe: stores on different threads share the one arena of the system's file system.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace XR2 {

class CPageArena {
public:
    static constexpr std::size_t kPieceSize = 65536;
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
    static constexpr std::size_t kPiecesPerChunk = kChunkSize / kPieceSize;

    CPageArena() = default;
    ~CPageArena();
    CPageArena(const CPageArena&) = delete;
    CPageArena& operator=(const CPageArena&) = delete;

    // A zero-filled piece of kPieceSize bytes aligned to kPieceSize; nullptr with errno set
    // when the system has no memory for a new chunk.
    void* Allocate();
    // Gives back a piece that Allocate returned; any other pointer is left alone.
    void Free(void* piece);
    // Chunks held from the system, for tests.
    std::size_t ChunkCount() const;

private:
    static_assert(kPiecesPerChunk == 32, "one bit per piece in a 32-bit mask");
    struct SChunk {
        std::uint8_t* base = nullptr;
        std::uint32_t used = 0;     // bit i: piece i is handed out
        std::uint32_t touched = 0;  // bit i: piece i was handed out before (not zero any more)
    };

    mutable std::mutex m_lock;
    std::vector<SChunk> m_chunks;
};

}  // namespace XR2
