// Encoder and decoder together: random and realistic signals in every format, decoded back
// exactly (as the encoder reports its reproduced values), fed in random-sized pieces.

#include "CodecTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace XR2::test {
namespace {

enum class ESignal { Random, Smooth, Realistic };

struct SScenario {
    SKeyStreamFormat format;
    ESignal signal = ESignal::Realistic;
    int rows = 0;
    double markChance = 0;
    double sideChance = 0;
};

struct SEncoded {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> stream;
    std::vector<std::vector<std::uint16_t>> input;    // rows as given to the encoder
    std::vector<std::vector<std::uint16_t>> decoded;  // rows as the encoder says they decode
    std::vector<std::pair<std::uint32_t, std::int32_t>> times;  // expected time base, row offset
    std::vector<SSideItem> items;                                // expected type-1 items
};

// Key travel: a rest level with slow drift and noise, and now and then a smooth press.
class CKeySignal {
public:
    explicit CKeySignal(std::uint32_t seed) : m_rng(seed) {
        m_rest = 3000 + double(m_rng() % 600);
    }
    std::uint16_t Next() {
        m_rest += std::normal_distribution<double>(0, 0.05)(m_rng);
        double v = m_rest + std::normal_distribution<double>(0, 2.0)(m_rng);
        if (m_pressLeft == 0 && m_rng() % 900 == 0) {
            m_pressLength = 10 + int(m_rng() % 20);
            m_pressLeft = m_pressLength;
            m_depth = 1500 + double(m_rng() % 1500);
        }
        if (m_pressLeft > 0) {
            const double phase = double(m_pressLength - m_pressLeft) / m_pressLength;
            v -= m_depth * std::sin(phase * 3.14159265);
            --m_pressLeft;
        }
        return std::uint16_t(std::clamp(v, 0.0, 4095.0));
    }

private:
    std::mt19937 m_rng;
    double m_rest;
    double m_depth = 0;
    int m_pressLeft = 0;
    int m_pressLength = 1;
};

SEncoded Encode(const SScenario& s, std::uint32_t seed) {
    SEncoded e;
    std::mt19937 rng(seed);
    const int channels = s.format.channelCount;
    e.header = BuildHeaderBlock(s.format, {});
    CKeyEncoder encoder(s.format, e.stream);
    encoder.SetRowObserver([&](const std::uint16_t* v) { e.decoded.emplace_back(v, v + channels); });

    std::vector<CKeySignal> keys;
    for (int c = 0; c < channels; ++c) keys.emplace_back(seed * 31 + std::uint32_t(c));
    std::vector<int> walk(std::size_t(channels), 2048);
    std::uint32_t clock = 100000;
    std::uint32_t base = s.format.initialTime;
    std::int32_t offset = -1;
    int markedFrame = -1;
    for (int r = 0; r < s.rows; ++r) {
        std::vector<std::uint16_t> row(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            int& w = walk[std::size_t(c)];
            switch (s.signal) {
            case ESignal::Random:  // jumps far beyond what one delta can carry
                w = std::clamp(w + int(rng() % 4001) - 2000, 0, 4095);
                break;
            case ESignal::Smooth:
                w = std::clamp(w + int(rng() % 201) - 100, 0, 4095);
                break;
            case ESignal::Realistic:
                w = keys[std::size_t(c)].Next();
                break;
            }
            row[std::size_t(c)] = std::uint16_t(w);
        }
        const bool wantMark = std::uniform_real_distribution<double>(0, 1)(rng) < s.markChance;
        clock += 1 + rng() % 500;
        const int frame = r / s.format.samplesPerFrame;
        if (wantMark && frame == markedFrame) {
            EXPECT_FALSE(encoder.AddRow(row.data(), clock)) << "second mark in a frame";
        }
        if (wantMark && frame != markedFrame) {
            EXPECT_TRUE(encoder.AddRow(row.data(), clock));
            markedFrame = frame;
            base = clock;
            offset = 0;
        } else {
            EXPECT_TRUE(encoder.AddRow(row.data()));
            ++offset;
        }
        e.input.push_back(row);
        e.times.emplace_back(base, offset);
        // A version-1 frame can be made to end on a byte boundary (where a side record must
        // start) only by widening deltas: that needs an odd number of deltas and some room,
        // and a few frames after the record.
        const bool sidePossible = s.format.version == 2 ||
                                  (s.format.samplesPerFrame % 2 == 0 && s.signal != ESignal::Random &&
                                   r + 8 * s.format.samplesPerFrame < s.rows);
        if (sidePossible && std::uniform_real_distribution<double>(0, 1)(rng) < s.sideChance) {
            std::vector<std::uint8_t> settings(kKeyboardSettingsSize);
            for (auto& b : settings) b = std::uint8_t(rng());
            if (rng() % 2) {
                EXPECT_TRUE(encoder.AddSettingsChange(clock, settings));
                e.items.push_back({kSideItemSettings, std::uint16_t(settings.size()), clock, settings});
            } else {  // a record of two items, and one of another type that is not kept
                std::vector<std::uint8_t> payload;
                AppendSideItem(payload, 9, clock, {});
                AppendSideItem(payload, 2, clock + 1, std::span(settings).first(100));
                EXPECT_TRUE(encoder.AddSideRecord(kSideRecordItems, payload));
                EXPECT_TRUE(encoder.AddSideRecord(4, payload));
                settings.resize(100);
                settings.resize(kKeyboardSettingsSize, 0);
                e.items.push_back({9, 0, clock, std::vector<std::uint8_t>(kKeyboardSettingsSize, 0)});
                e.items.push_back({2, 100, clock + 1, settings});
            }
        }
    }
    EXPECT_TRUE(encoder.Finish());
    // Rows that completed a marked last frame continue its count.
    while (e.times.size() < e.decoded.size()) e.times.emplace_back(base, ++offset);
    return e;
}

std::vector<std::uint16_t> AsRead(const std::vector<std::uint16_t>& values) {
    std::vector<std::uint16_t> out;
    for (std::uint16_t v : values) out.push_back(std::uint16_t(4096 - v));
    return out;
}

void CheckRoundTrip(const SScenario& s, std::uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " version " + std::to_string(s.format.version) +
                 " shift " + std::to_string(s.format.quantShift) + " channels " +
                 std::to_string(s.format.channelCount) + " rows/frame " +
                 std::to_string(s.format.samplesPerFrame));
    const SEncoded e = Encode(s, seed);
    const int spf = s.format.samplesPerFrame;
    ASSERT_GE(e.decoded.size(), e.input.size());
    ASSERT_LT(e.decoded.size(), e.input.size() + std::size_t(spf));

    // The encoder's reproduction stays within half a step of its input when the signal
    // allows it (near 0 and 4095 the nearest step may lie outside the range).
    if (s.signal != ESignal::Random) {
        const int step = 1 << s.format.quantShift;
        for (std::size_t r = 0; r < e.input.size(); ++r)
            for (std::size_t c = 0; c < e.input[r].size(); ++c) {
                const int in = e.input[r][c];
                if (in < step || in > 4095 - step) continue;
                ASSERT_LE(std::abs(int(e.decoded[r][c]) - in), step / 2) << r << "," << c;
            }
    }

    // Trailing bytes let the closing end frame be seen.
    std::vector<std::uint8_t> stream = e.stream;
    stream.insert(stream.end(), 16, 0xFF);
    const std::size_t maxPiece = seed % 3 == 0 ? 3 : seed % 3 == 1 ? 200 : 30000;
    const SDecodeRun run = DecodeAll(e.header, stream, seed, maxPiece);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.endReached);
    ASSERT_EQ(run.rows.size(), e.decoded.size());
    for (std::size_t r = 0; r < run.rows.size(); ++r) {
        ASSERT_EQ(run.rows[r].values, AsRead(e.decoded[r])) << "row " << r;
        ASSERT_EQ(run.rows[r].timeBase, e.times[r].first) << "row " << r;
        ASSERT_EQ(run.rows[r].rowOffset, e.times[r].second) << "row " << r;
    }
    EXPECT_EQ(run.items, e.items);

    // Skimming finds every frame, ends each at the time the next row would get, and takes
    // exactly the bytes up to the end frame.
    const SSkimRun skim = SkimAll(e.header, stream, seed + 1, maxPiece);
    ASSERT_TRUE(skim.ok);
    const std::size_t frames = (run.rows.size() + std::size_t(spf) - 1) / std::size_t(spf);
    ASSERT_EQ(skim.frames.size(), frames);
    EXPECT_EQ(skim.consumed, e.stream.size());
    EXPECT_EQ(skim.items, e.items);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t last = std::min((f + 1) * std::size_t(spf), run.rows.size()) - 1;
        const SDecodedRow& row = run.rows[last];
        const std::uint32_t expected =
            row.timeBase + std::uint32_t(std::int64_t(row.rowOffset + 1) * s.format.samplePeriod / 10000);
        ASSERT_EQ(skim.frames[f].endTime, expected) << "frame " << f;
        if (s.format.version == 2) {
            ASSERT_TRUE(skim.frames[f].byteAligned) << "frame " << f;
        }
    }

    // Decoding restarts at any frame that ended on a byte boundary.
    int restarts = 0;
    for (std::size_t f = frames / 2; f + 1 < frames && restarts < 2; ++f) {
        if (!skim.frames[f].byteAligned) continue;
        ++restarts;
        const std::vector<std::uint8_t> tail(stream.begin() + std::ptrdiff_t(skim.frames[f].offset), stream.end());
        const SDecodeRun again = DecodeAll(e.header, tail, seed + 2, maxPiece);
        ASSERT_TRUE(again.ok);
        const std::size_t first = (f + 1) * std::size_t(spf);
        ASSERT_EQ(again.rows.size(), run.rows.size() - first);
        for (std::size_t r = 0; r < again.rows.size(); ++r)
            ASSERT_EQ(again.rows[r].values, run.rows[first + r].values) << "frame " << f << " row " << r;
    }
}

TEST(KeyCodexRoundTrip, RandomFormatsAndSignals) {
    const int framesSizes[] = {1, 2, 3, 7, 9, 28, 64, 511};
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed);
        SScenario s;
        s.format.version = 1 + int(seed % 2);
        s.format.quantShift = int(seed % 5);
        s.format.channelCount = 1 + int(rng() % 24);
        s.format.samplesPerFrame = framesSizes[rng() % std::size(framesSizes)];
        s.format.samplePeriod = 1000 + int(rng() % 3000);
        s.format.initialTime = rng() % 8640000;
        s.signal = ESignal(rng() % 3);
        s.rows = int(rng() % 1500);
        s.markChance = (rng() % 4) * 0.05;
        s.sideChance = (rng() % 3) * 0.01;
        CheckRoundTrip(s, seed);
        if (HasFatalFailure()) return;
    }
}

TEST(KeyCodexRoundTrip, RealisticRecordingInBothVersions) {
    // Two minutes of 23 keys at 500 rows a second with a time mark every second.
    for (int version : {1, 2}) {
        SScenario s;
        s.format.version = version;
        s.rows = 60000;
        s.markChance = 1.0 / 500;
        s.sideChance = 0.0005;
        CheckRoundTrip(s, 77 + std::uint32_t(version));
    }
}

TEST(KeyCodexRoundTrip, EncoderShapesTheEndOfAStream) {
    SKeyStreamFormat f = SmallFormat(1, 2, 4, 4);
    const std::uint16_t row[2] = {100, 200};
    {
        // Unfinished frame without a mark: an end frame with its rows.
        std::vector<std::uint8_t> out;
        CKeyEncoder enc(f, out);
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(enc.AddRow(row));
        ASSERT_TRUE(enc.Finish());
        EXPECT_FALSE(enc.AddRow(row));
        out.insert(out.end(), 16, 0);
        const SDecodeRun run = DecodeAll(BuildHeaderBlock(f, {}), out);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.rows.size(), 6u);
        EXPECT_TRUE(run.endReached);
    }
    {
        // Unfinished frame with a mark: completed with copies of its last row.
        std::vector<std::uint8_t> out;
        CKeyEncoder enc(f, out);
        ASSERT_TRUE(enc.AddRow(row));
        ASSERT_TRUE(enc.AddRow(row, 4242));
        ASSERT_TRUE(enc.Finish());
        out.insert(out.end(), 16, 0);
        const SDecodeRun run = DecodeAll(BuildHeaderBlock(f, {}), out);
        ASSERT_EQ(run.rows.size(), 4u);
        EXPECT_EQ(run.rows[3].timeBase, 4242u);
        EXPECT_EQ(run.rows[3].rowOffset, 2);
    }
    EXPECT_THROW(CKeyEncoder(SmallFormat(2, 25), [](const std::uint8_t*, std::size_t) {}), std::invalid_argument);
    std::vector<std::uint8_t> out;
    CKeyEncoder enc(f, out);
    EXPECT_FALSE(enc.AddSideRecord(1, std::vector<std::uint8_t>(1004)));
    EXPECT_TRUE(enc.AddSideRecord(1, std::vector<std::uint8_t>(1003)));
}

}  // namespace
}  // namespace XR2::test
