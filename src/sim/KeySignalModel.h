#pragma once
// Synthetic key signals of a steno writer: what each of its 23 key sensors reads, 500 rows
// a second, while a list of strokes is written at a given speed. The model plans every
// stroke up front (the intended strokes and their times are known before any row exists)
// and then streams the rows in chunks, so an hour never has to be held in memory.
//
// Values are the raw channel values the writer sends (0..4095, larger = further down),
// i.e. what the frame encoder takes; a reader turns them into samples of 4096 - value.
//
// Times are centiseconds. Row r is timed start + r / 5 (five rows share a centisecond, as a
// reader computes them from one time mark a second). Times are not wrapped at midnight:
// past 8640000 they keep growing, exactly as a reader unwraps a recording whose time marks
// went back to 0; TimeOfDay() gives the wrapped time a time mark or steno record stores.
//
// Output is identical for a given seed on every platform: std::mt19937_64 and SplitMix64
// (both fully specified) with our own distributions, and only correctly rounded
// floating-point operations.
//
// The signals are shaped for what the writer's stroke detector expects:
// - Rest below 300 (a detector without calibration starts with up positions of 0 and a
//   minimum range of 300), drifting slowly by at most 12 so that rest stays within the
//   detector's tolerance (15) of the up positions it learned; the lead-in (default 20 s)
//   covers the 16.4 s in which an uncalibrated detector learns its rest positions.
// - Presses rise in 15-40 ms to 92-112% of the key's range, past the press position
//   (about 77% of the range), and hold at least 32 ms after the last chord key is down, so
//   the 16-row moving average reaches the press position while still rising.
// - Releases take 12-30 ms, fast enough for the release speed; at least 20 ms of rest
//   separate strokes, more than the 4 rows up that end a stroke.
// - Brushes of neighbour keys rise 40-180 above rest, below any press position.
// - In about 4% of the strokes a neighbour key goes part way down instead (a partial press):
//   its 16-row moving average peaks at 40-62% of the key's range, above the 30% (travel 1300)
//   at which a viewer marks it but well below the press position, so the detector never
//   counts it. Only recordings that carry the calibration table have them: without one the
//   detector's range of a key is its own excursion and any key 300 above rest is pressed.
// - A key pressed twice inside a stroke dips while the other keys hold.
// The calibration table has five levels 80 apart (the level being the keys' common rest
// position), each key's up and down positions at its own offset from it, and level
// references that cancel that offset; the keyboard settings are the built-in defaults.
// Apart from the partial presses, the signals do not depend on whether the recording carries
// the calibration table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "xr2/detect/DetectorTables.h"

namespace sim {

constexpr int kSynthKeys = 23;               // channels 0..22, channel k is key k
constexpr int kRowsPerSecond = 500;
constexpr std::uint32_t kDayCs = 8640000;     // centiseconds in a day

constexpr std::uint32_t TimeOfDay(std::uint32_t time) { return time % kDayCs; }

struct SynthStroke {
    std::uint32_t keys;       // stroke bits
    std::uint32_t time;       // centiseconds, unwrapped: when its first key is half way down
    // Centiseconds, unwrapped: when the stroke is complete, its last key back at rest. A writer
    // stamps a stroke then, and the companion holds this time. It comes before the next
    // stroke's first key goes down.
    std::uint32_t stamp = 0;
};

struct SynthRow {
    std::uint16_t values[kSynthKeys];  // raw channel values, 1..4095
    std::uint32_t time;                // centiseconds, unwrapped
};

struct SynthOptions {
    std::vector<std::uint32_t> strokes;  // one stroke a word; bits of keys 0..22 only
    double wordsPerMinute = 180;         // mean rate; gaps vary around it
    std::uint64_t seed = 1;
    std::uint32_t startTime = 0;         // time of day of row 0, below 8640000
    bool calibration = true;             // whether the recording carries a calibration block
    double leadInSeconds = 20;           // keys at rest before the first stroke
    double tailSeconds = 2;              // keys at rest after the last stroke
};

class CKeySignalModel {
public:
    // Plans the recording. Throws std::invalid_argument for a stroke without keys or with
    // a key that has no channel, a speed outside (0, 400] words per minute, a start time of
    // a day or more, or a negative lead-in or tail.
    explicit CKeySignalModel(SynthOptions options);

    const SynthOptions& Options() const { return m_options; }
    const std::vector<SynthStroke>& IntendedStrokes() const { return m_intended; }
    std::uint64_t RowCount() const { return m_rowCount; }
    std::uint64_t RowsRead() const { return m_nextRow; }

    // Writes the next rows (at most capacity); 0 once every row was read.
    std::size_t ReadRows(SynthRow* rows, std::size_t capacity);
    void Rewind();

    // The calibration block (chunk 1) matching the signals, or none when the options ask
    // for a recording without calibration.
    bool HasCalibration() const { return m_options.calibration; }
    const XR2::SCalibrationTable& Calibration() const { return m_calibration; }
    std::array<std::uint8_t, XR2::kCalibrationTableSize> CalibrationChunk() const;
    // The keyboard settings block (chunk 2) the writer ran with.
    std::array<std::uint8_t, XR2::kKeyboardSettingsSize> SettingsChunk() const;

private:
    struct SWaypoint {
        double row;
        double value;  // travel above rest, raw units
    };
    struct SKeyModel {
        double offset;     // rest position relative to the common level
        double range;      // travel from rest to the down position at the middle level
        double noise;      // standard deviation of the sensor noise
        std::vector<SWaypoint> curve;  // travel; smooth steps between waypoints
        std::vector<double> drift;     // the key's own rest drift, one knot per span
        std::size_t cursor = 0;
    };

    double RangeAt(const SKeyModel& key, double level) const;
    double LevelAt(double row) const;
    void Plan(std::mt19937_64& rng);
    void BuildCalibration();

    SynthOptions m_options;
    std::vector<SynthStroke> m_intended;
    std::array<SKeyModel, kSynthKeys> m_keys;
    std::vector<double> m_level;  // common rest level, one knot per span
    std::uint64_t m_rowCount = 0;
    std::uint64_t m_nextRow = 0;
    std::uint64_t m_noiseSeed = 0;
    XR2::SCalibrationTable m_calibration{};
};

// A small built-in vocabulary: common English words, one stroke each, in ordinary steno
// theory, most frequent first.
const std::vector<std::uint32_t>& CommonWordStrokes();
// `words` strokes drawn from CommonWordStrokes(), frequent words more often.
std::vector<std::uint32_t> RandomWords(std::size_t words, std::uint64_t seed);

// How well detected strokes match the intended ones: a detected stroke (its time: its first
// key frame) matches an intended stroke with equal keys whose time is at most `tolerance`
// centiseconds away; each is used at most once. Detected strokes are in time order.
struct SStrokeMatch {
    std::size_t intended = 0;
    std::size_t detected = 0;
    std::size_t matched = 0;
    std::uint32_t worstTimeError = 0;  // over the matched strokes
    // Matched strokes whose stamp lies from the detected stroke's time up to the next detected
    // stroke's: a viewer that pairs steno times with detected strokes pairs these two.
    std::size_t inStep = 0;
    double Recovered() const { return intended ? double(matched) / double(intended) : 1.0; }
    double Extra() const { return intended ? double(detected - matched) / double(intended) : 0.0; }
};
SStrokeMatch MatchStrokes(const std::vector<SynthStroke>& intended,
                          const std::vector<SynthStroke>& detected, std::uint32_t tolerance = 10);

}  // namespace sim
