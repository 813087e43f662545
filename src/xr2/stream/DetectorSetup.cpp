/*
 * Points a stroke detector at a document's settings, key count and calibration table.
 */
#include "xr2/stream/DetectorSetup.h"

#include <array>

#include "xr2/doc/DocRecords.h"

namespace XR2 {

void ConfigureDetector(CStrokeDetector& detector, CXR2Doc& document) {
    detector.SetSettingsSource(&document);
    detector.SetKeyCount(document.GetChannelCount());
    std::array<std::uint8_t, kCalibrationTableSize> calibration{};
    auto lock = document.Lock();
    const CXR2Doc::SChunk* chunk = document.FindChunk(ChunkTag::calibration);
    // The table is loaded only when the chunk exists, is exactly kCalibrationTableSize bytes and
    // reads whole, all under the document's lock; otherwise an empty table is loaded.
    if (chunk != nullptr && chunk->length == kCalibrationTableSize &&
        document.ReadChunk(ChunkTag::calibration, calibration.data(), kCalibrationTableSize))
        detector.LoadCalibration(calibration.data(), calibration.size());
    else
        detector.LoadCalibration(nullptr, 0);
}

}  // namespace XR2
