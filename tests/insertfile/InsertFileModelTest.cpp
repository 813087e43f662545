// Random operations on the store, checked step by step against a plain byte vector.

#include "StoreTestSupport.h"

#include <algorithm>
#include <filesystem>

namespace XR2::test {
namespace {

// Drives a store on the real file system through up to 3000 random seeks, reads, writes, inserts,
// removals, replacements and length changes, applying each one also to SModel, a byte vector with
// a position, and after every step requiring the store's length, position and block layout to
// agree with it. Periodic flushes and close-and-reopen cycles compare the target file with the
// model and reset the model's position to zero, as the store's is. Every 250 steps the whole
// content is read back. At the end the target must equal the model, with no working copy or
// staging file left. kNoPosition is what Seek returns when it refuses a move.
constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// The store's behaviour on a byte vector.
struct SModel {
    // The content the store should hold; its size is the expected GetLength.
    Bytes data;
    // The expected GetPosition, always within 0..data.size().
    std::size_t position = 0;

    // moved: the position changed; refused: the store returns kNoPosition and keeps its position;
    // beyond: the store raises lineSeekBeyondEnd and the position stays.
    enum class ESeek { moved, refused, beyond };
    // The target is computed in 64 bits so a huge forward offset cannot wrap round: with length
    // 100, forward 0xFFFFFFF0 from the end gives a target far above 100, hence beyond, not a small
    // position. Any origin other than begin or end counts as current.
    ESeek Seek(std::uint32_t offset, int origin, bool forward) {
        std::uint64_t target = 0;
        if (origin == Store::begin) {
            // A backward seek from the beginning is refused even with offset 0.
            if (!forward) return ESeek::refused;
            target = offset;
        } else {
            const std::uint64_t from = origin == Store::end ? data.size() : position;
            // Moving back past zero is refused rather than clamped: position 5, back 10 is
            // refused.
            if (!forward && offset > from) return ESeek::refused;
            target = forward ? from + offset : from - offset;
        }
        // The end itself is a valid position: on 100 bytes, 100 from the beginning moves and 101
        // is beyond.
        if (target > data.size()) return ESeek::beyond;
        position = target;
        return ESeek::moved;
    }
    std::uint32_t Read(std::uint8_t* out, std::uint32_t count) {
        // A zero-byte read returns at once and leaves the caller's buffer untouched.
        if (count == 0) return 0;
        const std::size_t n = std::min<std::size_t>(count, data.size() - position);
        std::copy_n(data.begin() + position, n, out);
        // Bytes asked for past the end are zeroed, as the store does: length 10, position 7, count
        // 5 copies 3, zeroes 2, returns 3 and leaves the position at 10.
        std::fill(out + n, out + count, 0);
        position += n;
        return static_cast<std::uint32_t>(n);
    }
    void Insert(const std::uint8_t* bytes, std::size_t count) {
        // Inserts at the position, shifting the rest, and moves past the new bytes.
        data.insert(data.begin() + position, bytes, bytes + count);
        position += count;
    }
    void Write(const std::uint8_t* bytes, std::size_t count) {
        // Overwrites what remains before the end and appends the rest through Insert at the end:
        // size 10, position 8, five bytes overwrite 2 and append 3, giving size 13 and position
        // 13.
        const std::size_t over = std::min(count, data.size() - position);
        std::copy_n(bytes, over, data.begin() + position);
        position += over;
        Insert(bytes + over, count - over);
    }
    void Remove(std::size_t count) {
        // Clamped to the bytes after the position; the position does not move.
        count = std::min(count, data.size() - position);
        data.erase(data.begin() + position, data.begin() + position + count);
    }
    // Overwrites the common part, then removes the surplus old bytes or inserts the surplus new
    // ones. Either way the position ends newCount past where it started: old 5 and new 3 writes 3
    // and removes 2.
    void Replace(std::size_t oldCount, const std::uint8_t* bytes, std::size_t newCount) {
        Write(bytes, std::min(oldCount, newCount));
        if (newCount < oldCount) Remove(oldCount - newCount);
        else Insert(bytes + oldCount, newCount - oldCount);
    }
    void SetLength(std::size_t length) {
        // An unchanged length keeps the position; any other length moves it to the new end, and
        // growth fills with zeros.
        if (length == data.size()) return;
        position = length;
        data.resize(length, 0);
    }
};

struct SScenario {
    const char* name;
    // Seeds std::mt19937_64, so each scenario replays the same steps.
    std::uint64_t seed;
    std::size_t initialSize;
    int steps;
    std::uint32_t smallChange;  // usual largest insert/remove/read
    std::uint32_t largeChange;  // occasional large one (spreads over several blocks)
    // Every this many steps the store is flushed, unless a reopen falls on the same step.
    int flushEvery;
    // Every this many steps the store is closed and reopened; this is checked before flushEvery.
    int reopenEvery;
};

// Lets GoogleTest print a scenario by its name in failure messages.
void PrintTo(const SScenario& value, std::ostream* out) { *out << value.name; }

class InsertFileModelTest : public ::testing::TestWithParam<SScenario> {};

TEST_P(InsertFileModelTest, MatchesByteVectorStepByStep) {
    const SScenario& scenario = GetParam();
    std::mt19937_64 random(scenario.seed);
    // A value in [0, limit); a zero limit gives 0 instead of dividing by zero.
    const auto below = [&](std::uint64_t limit) { return limit == 0 ? 0 : random() % limit; };
    const auto changeSize = [&] {
        // About 4 changes in 100 draw from largeChange; the +1 keeps every change at least one
        // byte.
        const std::uint64_t size = below(100) < 4 ? below(scenario.largeChange) : below(scenario.smallChange);
        return static_cast<std::uint32_t>(size + 1);
    };

    CScratchFolder folder;
    const std::string path = folder.File("rec.ovxr2");
    const std::string temporary = folder.File("tmp");
    std::filesystem::create_directory(temporary);
    SModel model{RandomBytes(random, scenario.initialSize)};
    WriteFile(path, model.data);

    Store store;
    store.SetTemporaryFolder(temporary);
    CFileException error;
    // 0x3002 are the create, no-truncate, read-write flags that InsertFileTest calls
    // kCreateNoTruncate.
    ASSERT_TRUE(store.Open(path, 0x3002, &error)) << error.m_osError;
    // Only used to check the store's blocks against the files on disk.
    IFileSystem& fs = SystemFileSystem();

    for (int step = 0; step < scenario.steps; ++step) {
        const std::uint64_t pick = below(100);
        // Taken before the step, to bound seek offsets and new lengths.
        const std::uint32_t length = static_cast<std::uint32_t>(model.data.size());
        if (step > 0 && step % scenario.reopenEvery == 0) {
            store.Close();
            ASSERT_EQ(ReadFile(path), model.data) << "after close at step " << step;
            ASSERT_TRUE(store.Open(path, 0x3002, &error)) << error.m_osError;
            model.position = 0;
        } else if (step > 0 && step % scenario.flushEvery == 0) {
            store.Flush();
            ASSERT_EQ(ReadFile(path), model.data) << "after flush at step " << step;
            // Flush leaves the store at position 0, so the model follows.
            model.position = 0;
        } else if (pick < 15) {
            const int origin = static_cast<int>(below(3));
            const bool forward = below(4) != 0;
            // Offsets run up to 63 past the length so that some seeks land beyond the end.
            std::uint32_t offset = static_cast<std::uint32_t>(below(std::uint64_t{length} + 64));
            // One seek in 20 uses an offset just under 2^32 to test wrap-round.
            if (below(20) == 0) offset = 0xFFFFFFF0u - static_cast<std::uint32_t>(below(16));
            const std::size_t before = model.position;
            const SModel::ESeek expected = model.Seek(offset, origin, forward);
            if (expected == SModel::ESeek::beyond) {
                const SRaised raised = CatchRaise([&] { store.Seek(offset, origin, 0, forward); });
                ASSERT_TRUE(raised.recognised && raised.file) << "step " << step;
                ASSERT_EQ(raised.line, lineSeekBeyondEnd);
                // A raising seek must not have moved the model either, as model.Seek leaves it on
                // beyond.
                ASSERT_EQ(model.position, before);
            } else {
                const std::uint32_t got = store.Seek(offset, origin, 0, forward);
                ASSERT_EQ(got, expected == SModel::ESeek::moved ? model.position : kNoPosition)
                    << "step " << step << " origin " << origin << " forward " << forward;
            }
        } else if (pick < 35) {
            // One read in ten asks for zero bytes.
            const std::uint32_t count = below(10) == 0 ? 0 : changeSize();
            // Each buffer has one spare 0xAA byte, so a store writing past count shows as a
            // mismatch.
            Bytes got(count + 1, 0xAA), expected(count + 1, 0xAA);
            ASSERT_EQ(store.Read(got.data(), count), model.Read(expected.data(), count)) << "step " << step;
            ASSERT_EQ(got, expected) << "read at step " << step;
        } else if (pick < 50) {
            const Bytes bytes = RandomBytes(random, changeSize());
            store.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            model.Write(bytes.data(), bytes.size());
        } else if (pick < 70) {
            const Bytes bytes = RandomBytes(random, changeSize());
            store.Insert(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            model.Insert(bytes.data(), bytes.size());
        } else if (pick < 88) {
            const std::uint32_t count = changeSize();
            store.Remove(count);
            model.Remove(count);
        } else if (pick < 97) {
            const std::uint32_t oldCount = changeSize();
            // One replacement in three has no new bytes, so it acts as a removal.
            const Bytes bytes = RandomBytes(random, below(3) == 0 ? 0 : changeSize());
            store.Replace(oldCount, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            model.Replace(oldCount, bytes.data(), bytes.size());
        } else {
            // New lengths run to a quarter beyond the current one plus 200000, so both shrinking
            // and zero-filled growth occur.
            const std::uint32_t target = static_cast<std::uint32_t>(
                below(std::uint64_t{length} + length / 4 + 200000));
            store.SetLength(target);
            model.SetLength(target);
        }
        ASSERT_TRUE(BlocksConsistent(store, fs)) << "after step " << step;
        ASSERT_EQ(store.GetLength(), model.data.size()) << "after step " << step;
        ASSERT_EQ(store.GetPosition(), model.position) << "after step " << step;
        if (step % 250 == 249) {
            // The whole content, read back through the store.
            const std::size_t position = model.position;
            // The full read moves the store's position; it is put back afterwards so later steps
            // still match the model.
            ASSERT_EQ(store.Seek(0, Store::begin), 0u);
            Bytes all(model.data.size());
            ASSERT_EQ(store.Read(all.data(), static_cast<std::uint32_t>(all.size())), all.size());
            ASSERT_EQ(all, model.data) << "content after step " << step;
            store.Seek(static_cast<std::uint32_t>(position), Store::begin);
        }
    }
    store.Close();
    EXPECT_EQ(ReadFile(path), model.data);
    EXPECT_TRUE(ListFolder(temporary).empty()) << "working copies left behind";
    // Besides the target only the temporary folder remains, so no staging or backup name was left
    // beside it.
    EXPECT_EQ(ListFolder(folder.Path()), (std::vector<std::string>{"rec.ovxr2", "tmp"}));
}

// 3u << 20 is 3 MiB and 24u << 20 is 24 MiB; the last lambda names each instance after its
// scenario.
INSTANTIATE_TEST_SUITE_P(
    Stores, InsertFileModelTest,
    ::testing::Values(
        SScenario{"FromEmpty", 11, 0, 3000, 3000, 200000, 450, 700},
        SScenario{"ThreeMiB", 23, 3u << 20, 3000, 6000, 400000, 500, 900},
        SScenario{"TwentyFourMiB", 37, 24u << 20, 1500, 4096, 1500000, 600, 1000}),
    [](const ::testing::TestParamInfo<SScenario>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace XR2::test
