#include "xr2/session/SampleStrokes.h"

#include "xr2/detect/StrokeDetector.h"
#include "xr2/doc/XR2Reader.h"

#include <array>

namespace XR2 {

namespace {

constexpr int kBatchRows = 2000;

}  // namespace

StrokeComputation StrokesFromSamples()
{
    return &DetectStrokesInSamples;
}

CXR2Doc::StreamerFactory DocumentStreamerFactory()
{
    return {};
}

std::vector<SStenoTime> DetectStrokesInSamples(CXR2Doc& doc)
{
    std::vector<SStenoTime> strokes;
    if (!doc.IsOpen())
        return strokes;

    CStrokeDetector detector;
    detector.SetSettingsSource(&doc);
    detector.SetKeyCount(doc.GetChannelCount());
    {
        auto lock = doc.Lock();
        const CXR2Doc::SChunk* chunk = doc.FindChunk(ChunkTag::calibration);
        std::array<std::uint8_t, kCalibrationTableSize> calibration{};
        if (chunk && chunk->length == calibration.size() &&
            doc.ReadChunk(ChunkTag::calibration, calibration.data(), std::uint32_t(calibration.size())))
            detector.LoadCalibration(calibration.data(), calibration.size());
    }

    XR2Reader reader(doc);
    if (!reader.IsAttached() || !reader.SeekToTime(0))
        return strokes;
    std::vector<SSampleRow> batch(kBatchRows);
    bool first = true;
    for (;;) {
        int count = 0;
        // A damaged stream still delivers the good rows before the damage: they count.
        const bool more = reader.ReadRows(batch.data(), kBatchRows, count);
        if (count > 0) {
            detector.InputRows().insert(detector.InputRows().end(), batch.begin(), batch.begin() + count);
            if (first)
                detector.ProcessAll();
            else
                detector.ProcessNew();
            first = false;
            for (const SDetectedStroke& stroke : detector.Strokes())
                strokes.push_back({stroke.keys, detector.KeyFrames()[std::size_t(stroke.firstFrame)].time});
            detector.Strokes().clear();
            // A stroke still in progress keeps its frames and comes out whole with the next batch.
            detector.DiscardProcessed(detector.ProcessedCount());
        }
        if (!more || count < kBatchRows)
            break;
    }
    return strokes;
}

}  // namespace XR2
