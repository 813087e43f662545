#include "insertfile/PageArena.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace XR2 {

namespace {

// A chunk aligned to its size (so the system can map it as one huge page): twice the size is
// reserved and the unaligned head and tail go back.
std::uint8_t* MapChunk() {
    constexpr std::size_t size = CPageArena::kChunkSize;
    void* mapping =
        ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::uint8_t*>(mapping);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    auto* base = reinterpret_cast<std::uint8_t*>((address + size - 1) & ~std::uintptr_t{size - 1});
    if (base > start) ::munmap(start, static_cast<std::size_t>(base - start));
    std::uint8_t* const tail = base + size;
    std::uint8_t* const end = start + 2 * size;
    if (end > tail) ::munmap(tail, static_cast<std::size_t>(end - tail));
#if defined(MADV_HUGEPAGE)
    ::madvise(base, size, MADV_HUGEPAGE);  // a hint: without huge pages the chunk still works
#endif
    return base;
}

}  // namespace

CPageArena::~CPageArena() {
    for (const SChunk& chunk : m_chunks) ::munmap(chunk.base, kChunkSize);
}

void* CPageArena::Allocate() {
    std::lock_guard<std::mutex> lock(m_lock);
    SChunk* chunk = nullptr;
    for (SChunk& c : m_chunks)
        if (c.used != ~std::uint32_t{0}) {
            chunk = &c;
            break;
        }
    if (chunk == nullptr) {
        try {
            m_chunks.reserve(m_chunks.size() + 1);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return nullptr;
        }
        std::uint8_t* base = MapChunk();
        if (base == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        chunk = &m_chunks.emplace_back(SChunk{base, 0, 0});
    }
    const int index = std::countr_one(chunk->used);
    const std::uint32_t bit = std::uint32_t{1} << index;
    std::uint8_t* piece = chunk->base + static_cast<std::size_t>(index) * kPieceSize;
    // Fresh memory is zero; a piece used before is cleared so no bytes pass between stores.
    if (chunk->touched & bit) std::memset(piece, 0, kPieceSize);
    chunk->used |= bit;
    chunk->touched |= bit;
    return piece;
}

void CPageArena::Free(void* piece) {
    if (piece == nullptr) return;
    auto* at = static_cast<std::uint8_t*>(piece);
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto c = m_chunks.begin(); c != m_chunks.end(); ++c) {
        if (at < c->base || at >= c->base + kChunkSize) continue;
        const auto offset = static_cast<std::size_t>(at - c->base);
        if (offset % kPieceSize != 0) return;
        c->used &= ~(std::uint32_t{1} << (offset / kPieceSize));
        if (c->used == 0) {
            ::munmap(c->base, kChunkSize);
            m_chunks.erase(c);
        }
        return;
    }
}

std::size_t CPageArena::ChunkCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chunks.size();
}

}  // namespace XR2
