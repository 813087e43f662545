#pragma once
// Shared parts of the document fuzzers: a memory file system per input, and the walk over
// what an opened recording offers (rows, stroke spans, the strokes of the whole file).

#include "insertfile/MemoryFileSystem.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace XR2::fuzz {

// A broken invariant names its line, so that a finding says which promise failed.
inline void Require(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "invariant failed at %s:%d\n", file, line);
    std::abort();
}

constexpr const char* kPath = "/data/rec.ovxr2";

// An order-sensitive digest of every row a reader delivers from time 0, and their count.
struct SRowDigest {
    std::uint64_t hash = 1469598103934665603ull;
    std::uint64_t rows = 0;
    bool operator==(const SRowDigest&) const = default;
};

inline SRowDigest ReadEveryRow(CXR2Doc& doc) {
    SRowDigest digest;
    XR2Reader reader(doc);
    if (!reader.IsAttached() || !reader.SeekToTime(0)) return digest;
    const int channels = doc.GetChannelCount();
    std::vector<SSampleRow> rows(512);
    std::uint32_t last = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        int count = 0;
        reader.ReadRows(rows.data(), int(rows.size()), count);
        if (count == 0) return digest;
        for (int r = 0; r < count; ++r) {
            const SSampleRow& row = rows[std::size_t(r)];
            Require(row.time >= last && row.time != kNoTime);  // rows never go back in time
            last = row.time;
            auto mix = [&](std::uint64_t v) { digest.hash = (digest.hash ^ v) * 1099511628211ull; };
            mix(row.time);
            for (int c = 0; c < channels; ++c) mix(row.samples[c]);
        }
        digest.rows += std::uint64_t(count);
    }
    std::abort();  // a bounded file cannot give rows without end
}

// The index a document built keeps its promises.
inline void CheckIndex(const CXR2Doc& doc) {
    const std::vector<SIndexEntry>& index = doc.GetIndex();
    if (index.empty()) return;
    Require(index.front().offset == 0);
    for (std::size_t i = 1; i < index.size(); ++i) {
        Require(index[i].offset > index[i - 1].offset);
        Require(index[i].time >= index[i - 1].time + 100);
    }
    Require(index.back().offset <= doc.GetFileLength() - doc.GetSampleStreamStart());
}

// Walks the stroke spans (a bounded number) and computes the strokes of the whole file.
inline void WalkStrokes(CXR2Doc& doc) {
    CVirtualQuobinStreamer* streamer = doc.GetStreamer();
    if (streamer) {
        try {
            int n = 0;
            for (auto p = streamer->begin(); p != streamer->end() && n < 2000; ++p, ++n) {
                const SStrokeSpan& span = *p;
                Require(span.activityStart >= 0 && span.activityStart <= span.activityEnd);
                Require(std::size_t(span.activityStart) < span.rows.size());
            }
        } catch (int) {
            // A block that cannot be computed is the iterator's documented error.
        }
    }
    CVirtualQuobinStreamer::ComputeStrokesFromSamples(doc);
}

}  // namespace XR2::fuzz
