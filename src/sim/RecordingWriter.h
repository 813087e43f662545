#pragma once
// Writes a synthetic recording as a writer would leave it: the key-sample file (".ovxr2")
// and its steno companion (".ovstn").
//
// The key-sample file holds a header block (23 channels, 2000 us a row, 28 rows a frame,
// quantisation shift 4, initial time = the start time of day, channel table 0..22) with the
// calibration block (chunk 1, unless the options leave it out), the keyboard settings
// (chunk 2) and the default key layout (chunk 3); then the sample stream, each second's first
// row carrying a time mark wrapped to the time of day (so marks fall back to 0 at midnight),
// closed by an end frame. Index chunks are left to the viewer, as for a writer's file.
//
// The companion holds the intended strokes (default layout, format value 2816). A writer
// stamps each stroke when it is complete, after its keys were released, and so does this one:
// the time is the model's stamp (the last key back at rest), unwrapped past midnight (8640000
// added) as the viewer unwraps the times of the samples; so the times ascend through a
// recording that crosses midnight and FindByTime works on them.
//
// Rows are produced and encoded a second at a time, so any length takes little memory. The
// output depends only on the model's options and the stream version: the same bytes every time.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"
#include "xr2/codec/KeyEncoder.h"

namespace sim {

constexpr int kSynthRowsPerFrame = 28;

// The stream format of a synthetic recording; version 1 or 2 (std::invalid_argument else).
XR2::SKeyStreamFormat RecordingFormat(int version, std::uint32_t startTime);

// The header block: fixed fields, channel table, chunks 1 (when the model has calibration),
// 2 and 3, terminator.
std::vector<std::uint8_t> RecordingHeader(const CKeySignalModel& model, int version);

// Rows the sample stream holds: the model's, except that a last partial frame that would
// hold a time mark is left out (at most 27 resting rows of the tail): an end frame has no
// room for a second mark.
std::uint64_t RecordingRows(const CKeySignalModel& model);

// Encodes the sample stream (rows from the model's start, end frames included) into `sink`.
// Returns the rows encoded.
std::uint64_t EncodeRecordingStream(CKeySignalModel& model, int version, const XR2::CKeyEncoder::Sink& sink);

struct SRecordingInfo {
    std::size_t strokes = 0;
    std::uint64_t rows = 0;
    std::uint64_t sampleFileBytes = 0;
    std::string samplePath;
    std::string companionPath;
    double Seconds() const { return double(rows) / kRowsPerSecond; }
};

// Writes `path` and its companion (StenoCompanionName). Throws std::invalid_argument for a
// bad version and std::runtime_error when a file cannot be written; the files it made are then
// removed again.
SRecordingInfo WriteRecording(CKeySignalModel& model, const std::string& path, int version = 2);

}  // namespace sim
