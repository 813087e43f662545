// The strokes of a whole key-sample file, for a steno file made from the samples.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/BlockDetection.h"
#include "xr2/stream/DetectorSetup.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {
namespace {

using Streamer = CVirtualQuobinStreamer;

constexpr std::uint32_t kSettleTime = 100;  // centiseconds
// The second half's run offers itself at the start of this many blocks from the middle one.
constexpr std::uint32_t kJoinBlocks = 64;

bool SameRow(const SSampleRow& a, const SSampleRow& b) {
    return a.time == b.time && std::memcmp(a.samples, b.samples, sizeof a.samples) == 0;
}

// Where the second half's run stood just before the first row at or after a block's start.
struct SJoinPoint {
    std::uint32_t time = 0;  // the block's start
    bool ran = false;        // the run had processed rows (its state means something)
    SSampleRow row{};        // the first row at or after `time`
    CStrokeDetector::SRunState state{};
    std::size_t strokesBefore = 0;  // strokes the run had found before it
};

// How far both halves are, as times covered; shown as one figure.
struct SCoverage {
    Streamer::SProgress& progress;
    std::uint32_t firstTime, lastTime;
    std::atomic<std::uint32_t> first{0}, second{0};

    void Report() {
        if (lastTime <= firstTime) return;
        const std::uint64_t covered = std::uint64_t(first.load()) + second.load();
        progress.permille = std::uint32_t(std::min<std::uint64_t>(1000, covered * 1000 / (lastTime - firstTime)));
    }
};

// The second half of the file, run by a detector of its own from a block's warm-up onwards on
// a thread of its own. It publishes its state at each join point, for the first half's run
// to compare with its own when it gets there. It gives up (and is of no use) when a stroke
// stays open long enough that the one run could give it up at its own batch boundaries.
class CSecondHalf {
public:
    CSecondHalf(CXR2Doc& document, const CStrokeDetector& fresh, CSettingsSnapshot settings, std::uint32_t warmUp,
                std::vector<std::uint32_t> joinTimes, SCoverage& coverage)
        : m_doc(document), m_settings(std::move(settings)), m_detector(fresh), m_warmUp(warmUp),
          m_joinTimes(std::move(joinTimes)), m_coverage(coverage) {
        m_detector.SetSettingsSource(&m_settings);
        m_points.reserve(m_joinTimes.size());  // published points never move
    }

    void Run() {
        XR2Reader reader(m_doc, XR2Reader::EFollow::notListening);
        bool usable = reader.IsAttached() && reader.SeekToTime(m_warmUp);
        std::vector<SSampleRow> batch(Streamer::kBatchRows);
        bool fresh = true;
        while (usable) {
            if (m_stop || m_coverage.progress.cancel) {
                usable = false;
                break;
            }
            int count = 0;
            const bool ok = reader.ReadRows(batch.data(), Streamer::kBatchRows, count);
            int pos = 0;
            while (pos < count) {
                const std::size_t next = m_points.size();
                int cut = count;
                if (next < m_joinTimes.size())
                    cut = int(std::find_if(batch.begin() + pos, batch.begin() + count,
                                           [&](const SSampleRow& r) { return r.time >= m_joinTimes[next]; }) -
                              batch.begin());
                if (cut > pos) {
                    m_detector.InputRows().insert(m_detector.InputRows().end(), batch.begin() + pos, batch.begin() + cut);
                    if (fresh) fresh = !m_detector.ProcessAll();
                    else m_detector.ProcessNewFollowingSettings();
                    for (const SDetectedStroke& stroke : m_detector.Strokes())
                        m_strokes.push_back({stroke.keys, m_detector.FrameTime(std::size_t(stroke.firstFrame))});
                    m_detector.Strokes().clear();
                }
                pos = cut;
                if (cut < count) {
                    SJoinPoint point{m_joinTimes[next], !fresh, batch[std::size_t(cut)], {}, m_strokes.size()};
                    if (point.ran) point.state = m_detector.RunState();
                    std::lock_guard lock(m_mutex);
                    m_points.push_back(point);
                    m_changed.notify_all();
                }
            }
            if (count > 0) {
                m_detector.DiscardProcessed(m_detector.ProcessedCount());
                if (m_detector.ProcessedCount() > Streamer::kMaxOpenStrokeRows - Streamer::kBatchRows) usable = false;
                const std::uint32_t at = batch[std::size_t(count - 1)].time;
                const std::uint32_t from = m_joinTimes.empty() ? at : m_joinTimes.front();
                if (!m_stop) {  // a stopped run no longer counts
                    m_coverage.second = at > from ? at - from : 0;
                    m_coverage.Report();
                }
            }
            if (!ok || count < Streamer::kBatchRows) break;
        }
        if (reader.GetState() == XR2Reader::EReadState::damaged) m_damagedAfter = reader.GetDamagedAfter();
        std::lock_guard lock(m_mutex);
        m_usable = usable;
        m_done = true;
        m_changed.notify_all();
    }

    // Join point i once published; null when it never will be (the run ended or gave up
    // first) or the computation was cancelled.
    const SJoinPoint* WaitFor(std::size_t i) {
        std::unique_lock lock(m_mutex);
        while (m_points.size() <= i && !m_done) {
            if (m_coverage.progress.cancel) return nullptr;
            m_changed.wait_for(lock, std::chrono::milliseconds(50));  // cancel is not notified
        }
        return i < m_points.size() ? &m_points[i] : nullptr;
    }

    // Waits for the run's end: true when it read on to the end of the data without giving up.
    bool Finish() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
        return m_usable;
    }

    void Stop() { m_stop = true; }

    const std::vector<SStenoTime>& Strokes() const { return m_strokes; }
    const std::optional<std::uint32_t>& DamagedAfter() const { return m_damagedAfter; }

private:
    CXR2Doc& m_doc;
    CSettingsSnapshot m_settings;
    CStrokeDetector m_detector;
    const std::uint32_t m_warmUp;
    const std::vector<std::uint32_t> m_joinTimes;
    SCoverage& m_coverage;
    std::atomic<bool> m_stop{false};
    std::vector<SStenoTime> m_strokes;  // every stroke the run found, in order
    std::optional<std::uint32_t> m_damagedAfter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SJoinPoint> m_points;
    bool m_done = false;
    bool m_usable = false;
};

}  // namespace

// One detector run over the file in batches of rows, which follows every settings change as
// the blocks of the sample view do. After each batch the processed rows and key frames are
// dropped, except those of a stroke still in progress: it comes out once, whole, from the
// batch in which it ends, timed by its first key frame. A stroke that stays open longer than
// kMaxOpenStrokeRows is given up and the run starts afresh, so that a key stuck down cannot
// make the kept frames grow with the file; as in a block of the sample view, strokes in the
// first second of the new run (while its filters settle) are not told.
//
// With two threads, the second half is run at the same time from the warm-up of its first
// block (CSecondHalf). A detector's output depends on the rows before only through its run
// state, so where the one run arrives at a join point with the state the second half's run
// had there, everything the second half found from there on is what the one run would find.
// Where the states never meet (or the second half gave up), the one run goes on alone.
//
// It may run on a thread of its own: its readers do not listen to the document and its
// detectors ask copies of the settings history, so it takes the document's lock only to read.
std::optional<std::vector<SStenoTime>> CVirtualQuobinStreamer::ComputeStrokesFromSamples(
    CXR2Doc& document, SProgress& progress, std::optional<std::uint32_t>* damagedAfter, unsigned threads) {
    std::vector<SStenoTime> result;
    if (!document.IsOpen()) return result;
    CSettingsSnapshot settings = document.SettingsSnapshot();
    CStrokeDetector detector;
    ConfigureDetector(detector, document);
    detector.SetKeyFramesKept(false);  // only the strokes are wanted
    const CStrokeDetector unrun = detector;  // for the second half
    detector.SetSettingsSource(&settings);
    std::vector<SIndexEntry> index;
    {
        auto lock = document.Lock();
        index = document.GetIndex();
    }
    XR2Reader reader(document, XR2Reader::EFollow::notListening);
    if (!reader.IsAttached() || !reader.SeekToTime(0)) return result;
    SCoverage coverage{progress, index.empty() ? 0 : index.front().time, index.empty() ? 0 : index.back().time};

    if (threads == 0) threads = std::thread::hardware_concurrency();
    const std::size_t blocks = (index.size() + kEntriesPerBlock - 1) / kEntriesPerBlock;
    std::unique_ptr<CSecondHalf> second;
    std::vector<std::uint32_t> joinTimes;
    SBlockTimes middle{};
    if (threads >= 2 && blocks >= 2 && BlockTimes(index, std::uint32_t(blocks / 2), middle)) {
        for (std::uint32_t b = std::uint32_t(blocks / 2); b < blocks && joinTimes.size() < kJoinBlocks; ++b) {
            SBlockTimes times;
            if (BlockTimes(index, b, times)) joinTimes.push_back(times.start);
        }
        second = std::make_unique<CSecondHalf>(document, unrun, settings, middle.warmUp, joinTimes, coverage);
    }
    std::thread secondThread;
    if (second) secondThread = std::thread([&] { second->Run(); });
    struct SStopSecond {
        std::unique_ptr<CSecondHalf>& second;
        std::thread& thread;
        ~SStopSecond() {
            if (second) second->Stop();
            if (thread.joinable()) thread.join();
        }
    } stopSecond{second, secondThread};
    std::size_t nextJoin = second ? 0 : joinTimes.size();  // the join point looked for next
    auto goAlone = [&] {
        nextJoin = joinTimes.size();
        if (second) second->Stop();
        coverage.second = 0;
    };

    std::vector<SSampleRow> batch(kBatchRows);
    bool fresh = true;
    bool restarted = false;    // a stroke was given up: strokes before `settled` are not told
    std::uint32_t settled = 0;
    for (;;) {
        if (progress.cancel) return std::nullopt;
        int count = 0;
        const bool ok = reader.ReadRows(batch.data(), kBatchRows, count);
        // A damaged stream still delivers the good rows before the damage.
        int pos = 0;
        while (pos < count) {
            int cut = count;
            if (nextJoin < joinTimes.size())
                cut = int(std::find_if(batch.begin() + pos, batch.begin() + count,
                                       [&](const SSampleRow& r) { return r.time >= joinTimes[nextJoin]; }) -
                          batch.begin());
            if (cut > pos) {
                detector.InputRows().insert(detector.InputRows().end(), batch.begin() + pos, batch.begin() + cut);
                if (fresh) fresh = !detector.ProcessAll();
                else detector.ProcessNewFollowingSettings();
                for (const SDetectedStroke& stroke : detector.Strokes()) {
                    const std::uint32_t time = detector.FrameTime(std::size_t(stroke.firstFrame));
                    if (time >= settled) result.push_back({stroke.keys, time});
                }
                detector.Strokes().clear();
            }
            pos = cut;
            if (cut == count) break;
            const SJoinPoint* point = second->WaitFor(nextJoin);
            if (progress.cancel) return std::nullopt;
            if (point == nullptr) {
                goAlone();
            } else if (point->ran && !fresh && !restarted && SameRow(point->row, batch[std::size_t(cut)]) &&
                       point->state == detector.RunState()) {
                if (!second->Finish()) {
                    goAlone();
                    continue;
                }
                if (progress.cancel) return std::nullopt;
                const std::vector<SStenoTime>& rest = second->Strokes();
                result.insert(result.end(), rest.begin() + std::ptrdiff_t(point->strokesBefore), rest.end());
                if (damagedAfter && second->DamagedAfter()) *damagedAfter = second->DamagedAfter();
                progress.joinedAt = point->time;
                progress.permille = 1000;
                return result;
            } else {
                ++nextJoin;
                if (nextJoin == joinTimes.size()) goAlone();
            }
        }
        if (count > 0) {
            detector.DiscardProcessed(detector.ProcessedCount());
            if (detector.ProcessedCount() > kMaxOpenStrokeRows) {
                detector.ResetForBlock();
                fresh = true;
                restarted = true;
                settled = batch[std::size_t(count - 1)].time + 1 + kSettleTime;
            }
            const std::uint32_t at = batch[std::size_t(count - 1)].time;
            coverage.first = at > coverage.firstTime ? at - coverage.firstTime : 0;
            coverage.Report();
        }
        if (!ok || count < kBatchRows) break;
    }
    if (damagedAfter && reader.GetState() == XR2Reader::EReadState::damaged) *damagedAfter = reader.GetDamagedAfter();
    progress.permille = 1000;
    return result;
}

std::vector<SStenoTime> CVirtualQuobinStreamer::ComputeStrokesFromSamples(CXR2Doc& document,
                                                                         std::optional<std::uint32_t>* damagedAfter) {
    SProgress progress;
    return *ComputeStrokesFromSamples(document, progress, damagedAfter);
}

}  // namespace XR2
