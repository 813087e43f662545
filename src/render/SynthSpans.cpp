/*
 * Drives the synthetic key model through a real stroke detector and turns the detector's output
 * into stroke spans. Rows are read from the model in batches and converted into detector sample
 * rows, and the detector processes them all in one pass. Each detected stroke then becomes a span
 * over a contiguous range of key frames. The ranges cover every frame once, and each span's
 * activity range is relative to its own first frame.
 */
#include "render/SynthSpans.h"

#include <array>

#include "xr2/detect/StrokeDetector.h"

namespace XR2 {

namespace {

class CFixedSettings : public IConstSource {
public:
    explicit CFixedSettings(const std::array<std::uint8_t, kKeyboardSettingsSize>& bytes) : m_bytes(bytes) {}
    // Returns the same settings block for every time, so the detector never sees a settings
    // change.
    const std::uint8_t* GetSettingsAt(std::uint32_t) override { return m_bytes.data(); }

private:
    std::array<std::uint8_t, kKeyboardSettingsSize> m_bytes;
};

}  // namespace

SSynthSpans SynthStrokeSpans(const sim::SynthOptions& options)
{
    sim::CKeySignalModel model(options);
    CFixedSettings source(model.SettingsChunk());
    CStrokeDetector detector;
    detector.SetSettingsSource(&source);
    detector.SetKeyCount(sim::kSynthKeys);
    if (model.HasCalibration()) {
        const auto table = model.CalibrationChunk();
        detector.LoadCalibration(table.data(), table.size());
    }

    std::vector<sim::SynthRow> batch(4096);
    std::vector<SSampleRow>& input = detector.InputRows();
    input.reserve(std::size_t(model.RowCount()));
    while (const std::size_t n = model.ReadRows(batch.data(), batch.size())) {
        for (std::size_t i = 0; i < n; ++i) {
            SSampleRow row{};
            // The writer sends travel; a reader delivers 4096 minus it.
            for (int k = 0; k < sim::kSynthKeys; ++k)
                row.samples[k] = std::uint16_t(4096 - batch[i].values[k]);
            row.time = batch[i].time;
            input.push_back(row);
        }
    }

    SSynthSpans out;
    out.settings = SKeyboardSettings::Default();
    // If processing fails, the result has no spans and the built-in settings block.
    if (!detector.ProcessAll())
        return out;
    out.settings = detector.CurrentSettings();
    const std::vector<SKeyFrame>& frames = detector.KeyFrames();
    const std::vector<SDetectedStroke>& strokes = detector.Strokes();
    out.spans.reserve(strokes.size());
    std::size_t regionStart = 0;
    for (std::size_t s = 0; s < strokes.size(); ++s) {
        const std::size_t regionEnd = s + 1 < strokes.size() ? std::size_t(strokes[s + 1].firstFrame) : frames.size();
        SStrokeSpan span;
        span.keys = strokes[s].keys;
        // The first region starts at frame 0, so its span also holds the frames before its stroke.
        // For strokes at frames 5 and 12 with lengths 3 and 4, and 20 frames in all: span 0 covers
        // frames 0 to 11 with activity 5 to 8, and span 1 covers frames 12 to 19 with activity 0
        // to 4.
        span.activityStart = strokes[s].firstFrame - std::int32_t(regionStart);
        span.activityEnd = span.activityStart + strokes[s].length;
        span.rows.assign(frames.begin() + std::ptrdiff_t(regionStart), frames.begin() + std::ptrdiff_t(regionEnd));
        out.spans.push_back(std::move(span));
        regionStart = regionEnd;
    }
    return out;
}

}  // namespace XR2
