// The arena that the system's file system takes the store's block buffers from: pieces never
// overlap, come zero-filled also when used before (no bytes pass from one store to another),
// and a chunk goes back to the system only when none of its pieces is in use.

#include "insertfile/PageArena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace XR2::test {
namespace {

constexpr std::size_t kPiece = CPageArena::kPieceSize;
constexpr std::size_t kPerChunk = CPageArena::kPiecesPerChunk;

bool AllZero(const void* piece) {
    const auto* bytes = static_cast<const std::uint8_t*>(piece);
    return std::all_of(bytes, bytes + kPiece, [](std::uint8_t b) { return b == 0; });
}

TEST(PageArena, PiecesAreAlignedDisjointAndKeepTheirBytes) {
    CPageArena arena;
    std::vector<std::uint8_t*> pieces;
    for (std::size_t i = 0; i < kPerChunk + 3; ++i) {  // more than one chunk holds
        auto* piece = static_cast<std::uint8_t*>(arena.Allocate());
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % kPiece, 0u);
        EXPECT_TRUE(AllZero(piece));
        std::memset(piece, static_cast<int>(i + 1), kPiece);
        pieces.push_back(piece);
    }
    EXPECT_EQ(arena.ChunkCount(), 2u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(pieces[i][0], i + 1) << "piece " << i << " was overwritten";
        ASSERT_EQ(pieces[i][kPiece - 1], i + 1) << "piece " << i << " was overwritten";
    }
    for (std::uint8_t* piece : pieces) arena.Free(piece);
    EXPECT_EQ(arena.ChunkCount(), 0u) << "freed chunks go back to the system";
}

TEST(PageArena, APieceUsedBeforeComesBackZeroFilled) {
    CPageArena arena;
    void* keep = arena.Allocate();  // keeps the chunk mapped
    void* used = arena.Allocate();
    std::memset(used, 0xA5, kPiece);
    arena.Free(used);
    void* again = arena.Allocate();
    EXPECT_EQ(again, used) << "the freed piece is handed out again";
    EXPECT_TRUE(AllZero(again));
    arena.Free(again);
    arena.Free(keep);
}

TEST(PageArena, AChunkStaysWhileAnyOfItsPiecesIsInUse) {
    CPageArena arena;
    std::vector<void*> pieces;
    for (std::size_t i = 0; i < kPerChunk; ++i) pieces.push_back(arena.Allocate());
    for (std::size_t i = 0; i + 1 < kPerChunk; ++i) arena.Free(pieces[i]);
    int outside = 0;
    arena.Free(&outside);                                  // not a piece: ignored
    arena.Free(static_cast<char*>(pieces.back()) + 100);  // inside a piece: ignored
    ASSERT_EQ(arena.ChunkCount(), 1u);
    std::memset(pieces.back(), 0x5A, kPiece);  // would fault on an unmapped chunk
    EXPECT_EQ(static_cast<std::uint8_t*>(pieces.back())[kPiece - 1], 0x5A);
    arena.Free(pieces.back());
    EXPECT_EQ(arena.ChunkCount(), 0u);
}

}  // namespace
}  // namespace XR2::test
