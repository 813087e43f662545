#pragma once
// CStrokeDetector decides, row by row, which keys of the writer are down and groups the
// keys pressed together into strokes. Positions are c = 4095 - sample (larger is further
// down); most quantities are fixed point with `shift` fraction bits. Integer work is done in
// 64 bits and wrapped to the 32-bit fields, so no input can overflow a signed type; the lane
// path works in 32 bits only where its values are bounded well inside them (see LanesFit).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xr2/common/XR2Types.h"
#include "xr2/detect/DetectorTables.h"

namespace XR2 {

// The detector's output for one input row.
struct SKeyFrame {
    std::uint32_t keys;                  // keys down after this row (stroke bits)
    std::uint32_t time;                  // centiseconds
    std::uint32_t calibrationPosition;   // bracket * 100 + position in the bracket (0..98)
    std::uint16_t travel[kDetectorKeys]; // 1000 at the up position, 2000 at the down position
    double speed[kDetectorKeys];         // positions per row * 1024 / range
};

struct SDetectedStroke {
    std::uint32_t keys;
    std::int32_t firstFrame;  // index of the stroke's first key frame
    std::int32_t length;      // key frames from the first key down to the stroke's end

    friend bool operator==(const SDetectedStroke&, const SDetectedStroke&) = default;
};

struct SKeyState {
    std::uint16_t window[16];
    int windowPosition;
    int windowFill;
    std::uint16_t windowSum;  // 16 samples of 4095 fit in 16 bits
    int average;
    int previousAverage;
    int position;
    std::uint16_t up;    // unshifted
    std::uint16_t down;  // unshifted
    std::int32_t levelOffset;
    std::int32_t speed;       // positions per row
    std::int32_t speedFixed;  // fixed point
    bool isDown;
    std::int32_t pressThreshold;  // interpolated press threshold
    std::uint16_t heldPeak;
    std::uint16_t peakHoldCount;
    std::uint32_t depthSum;
    std::int32_t slowAverage;    // fixed point
    std::int32_t levelEstimate;  // fixed point

    friend bool operator==(const SKeyState&, const SKeyState&) = default;
};

class CStrokeDetector {
public:
    static constexpr int kDefaultKeyCount = 23;
    static constexpr int kCalibratedMode = 5;

    CStrokeDetector();

    // Configuration by the owner.
    void SetSettingsSource(IConstSource* source) { m_source = source; }
    IConstSource* SettingsSource() const { return m_source; }
    void SetKeyCount(int count);  // the recording's channel count, clamped to 0..24
    int KeyCount() const { return m_keyCount; }
    void SetCalibration(const SCalibrationTable& table) { m_calibration = table; }
    // Loads a stored calibration block; anything but exactly 4676 bytes loads an empty table
    // and returns false.
    bool LoadCalibration(const std::uint8_t* bytes, std::size_t size);
    const SCalibrationTable& Calibration() const { return m_calibration; }
    // The settings in force; the renderers read key 0's press offset from them.
    const SKeyboardSettings& CurrentSettings() const { return m_settings; }

    // Input and output. The owner appends rows, reads frames and strokes, and may empty
    // the stroke list.
    std::vector<SSampleRow>& InputRows() { return m_rows; }
    const std::vector<SSampleRow>& InputRows() const { return m_rows; }
    // Empty while key frames are not kept (SetKeyFramesKept).
    const std::vector<SKeyFrame>& KeyFrames() const { return m_frames; }
    std::vector<SDetectedStroke>& Strokes() { return m_strokes; }
    const std::vector<SDetectedStroke>& Strokes() const { return m_strokes; }
    std::size_t ProcessedCount() const { return m_processed; }
    // The time of processed row i, the time of its key frame whether frames are kept or not
    // (strokes refer to rows by the index of their key frame).
    std::uint32_t FrameTime(std::size_t i) const { return m_rows[i].time; }

    // A run that only looks for strokes keeps no key frames: it skips their travel and speed
    // fields, which nothing in the detector reads back, and finds the same strokes. Kept by
    // default.
    void SetKeyFramesKept(bool kept) { m_keepFrames = kept; }
    bool KeyFramesKept() const { return m_keepFrames; }

    // Most settings let a row's keys be worked on together, in 32-bit lanes, which gives the
    // same frames, strokes and state as the key-by-key steps (and is several times faster).
    // Allowed by default; turned off, every row takes the key-by-key steps, to compare the two.
    void SetLanesAllowed(bool allowed) { m_lanesAllowed = allowed; }
    // Rows processed in lanes since the detector was made.
    std::size_t LaneRows() const { return m_laneRows; }

    // A stroke is in progress while keys have been accumulated and not yet released.
    bool StrokeInProgress() const { return m_strokeKeys != 0; }
    std::int32_t StrokeFirstFrame() const { return m_strokeFirst; }
    std::uint32_t StrokeKeys() const { return m_strokeKeys; }

    // Processes every input row from the first, discarding earlier frames and strokes and
    // resetting the filters (the calibration level is kept). False without input rows.
    bool ProcessAll();
    // Processes the rows added since the last run, carrying every state over. It does not
    // look for settings changes.
    void ProcessNew();
    // As ProcessNew, but each row first takes the settings in force at its time, as
    // ProcessAll does: a long run fed in pieces then follows every settings change.
    void ProcessNewFollowingSettings();
    // Prepares for a new block of rows: empties the input rows and key frames and forgets
    // the stroke in progress.
    void ResetForBlock();
    // Drops up to `count` processed rows and their key frames from the front, never the
    // frames of the stroke in progress; stroke indices move with them. Returns how many
    // were dropped.
    std::size_t DiscardProcessed(std::size_t count);

    // Sets the keys' up and down positions from the calibration table at `level`
    // (unshifted). Does nothing with fewer than two calibration entries.
    void ApplyCalibration(std::uint32_t level);

    // Everything of a run that the rows after it depend on (what is kept only to save work is
    // left out, and so are window slots a window of the length in force never reads): two
    // detectors with equal run states find the same strokes, at the same rows, in the rows
    // that follow. The stroke in progress is told by its keys and how many processed rows
    // ago it began.
    struct SRunState {
        std::uint8_t settings[kKeyboardSettingsSize];
        int windowLength;
        std::uint32_t strokeKeys;
        std::size_t strokeAge;
        std::uint32_t keysDown;
        std::int32_t rowsUp;
        int mode;
        std::int32_t drift, relearn;
        std::uint32_t level, calibrationPosition;
        std::int32_t levelFraction;
        int keyCount;
        SKeyState keys[kDetectorKeys];

        friend bool operator==(const SRunState&, const SRunState&) = default;
    };
    SRunState RunState() const;

    int Mode() const { return m_mode; }
    std::uint32_t CurrentLevel() const { return m_level; }
    std::uint32_t CalibrationPosition() const { return m_calibrationPosition; }
    SKeyState KeyState(int key) const;  // a copy, put together from the lanes

private:
    // The keys' state, a field at a time with a lane per key, so that a row's work on every
    // key runs as one loop over contiguous values. Each lane holds what SKeyState's field of
    // the same name holds (16-bit fields keep their 16-bit values).
    struct SKeyLanes {
        alignas(64) std::int32_t window[16][kDetectorKeys];  // window[slot][key]
        alignas(64) std::int32_t windowPosition[kDetectorKeys];
        alignas(64) std::int32_t windowFill[kDetectorKeys];
        alignas(64) std::int32_t windowSum[kDetectorKeys];
        alignas(64) std::int32_t average[kDetectorKeys];
        alignas(64) std::int32_t previousAverage[kDetectorKeys];
        alignas(64) std::int32_t position[kDetectorKeys];
        alignas(64) std::int32_t up[kDetectorKeys];
        alignas(64) std::int32_t down[kDetectorKeys];
        alignas(64) std::int32_t levelOffset[kDetectorKeys];
        alignas(64) std::int32_t speed[kDetectorKeys];
        alignas(64) std::int32_t speedFixed[kDetectorKeys];
        alignas(64) std::int32_t isDown[kDetectorKeys];  // 0 or 1
        alignas(64) std::int32_t pressThreshold[kDetectorKeys];
        alignas(64) std::int32_t heldPeak[kDetectorKeys];
        alignas(64) std::int32_t peakHoldCount[kDetectorKeys];
        alignas(64) std::uint32_t depthSum[kDetectorKeys];
        alignas(64) std::int32_t slowAverage[kDetectorKeys];
        alignas(64) std::int32_t levelEstimate[kDetectorKeys];
    };
    // What the key loop of the lane path writes, for a key it must leave as it was.
    struct SLoopFields {
        std::int32_t window[16];
        std::int32_t windowPosition, windowFill, windowSum, average, previousAverage, position;
        std::int32_t speed, speedFixed, isDown, slowAverage, levelEstimate;
    };

    int Shift() const;
    int WindowLength() const;
    void AdoptSettings(const std::uint8_t* bytes);
    bool FollowSettings(std::uint32_t time);
    void ForgetSettingsTime() { m_settingsTimeKnown = false; }
    void ResetKeys();
    void ResetWindows();
    // What a row's steps read from the settings, looked up once a row rather than once a key.
    struct SStepConstants;
    SStepConstants StepConstants() const;
    // Refreshes what the steps keep of the calibration table; every run starts with it, as
    // the table may have been replaced between runs.
    void PrepareTable();
    // Processes rows [from, m_rows.size()), row `from` having frame index `from`.
    template <bool kFrames>
    void StepRows(std::size_t from, bool followSettings);
    template <bool kFrames>
    void StepRow(const SSampleRow& row, std::int32_t index, SKeyFrame& frame, SStepConstants& c);
    void KeyStep(const SSampleRow& row, int key, const SStepConstants& c);
    template <bool kFrames>
    bool KeyDecision(int key, SKeyFrame& frame, SStepConstants& c);
    void RowStep(std::int32_t index, SKeyFrame& frame, std::uint32_t keysDown, const SStepConstants& c);
    void AutoLevel();
    int LevelBin(int key, std::int64_t estimate);  // works out and keeps the key's bin
    // The peak of the bin counts: whether a level comes from it, its bins and its keys.
    void FindLevelPeak();
    // The level reference of a key's bracket at a slow average (the key's bracket is kept).
    std::int64_t LevelReference(int key, std::int64_t slow);

    // The lane path: the same steps for every key at once, for the settings and states where
    // 32-bit lanes give exactly what the 64-bit steps give (LanesFit). A stretch of rows on it
    // begins with BeginLanes and ends with EndLanes, before anything else reads the keys.
    bool LanesFit(const SStepConstants& c) const;
    void BeginLanes();
    void EndLanes();
    template <bool kFrames>
    void StepRowLanes(const SSampleRow& row, std::int32_t index, SKeyFrame& frame, SStepConstants& c);
    // Takes each key's bracket afresh where its slow average left the one it kept.
    void NewBracketLanes(std::uint32_t lanes);

    SKeyboardSettings m_settings;
    std::uint8_t m_settingsBytes[kKeyboardSettingsSize];
    int m_windowLength = 16;  // the length every key window was built with
    IConstSource* m_source = nullptr;
    // The source answers for a time, and rows share times: it is asked once per time in a run.
    bool m_settingsTimeKnown = false;
    std::uint32_t m_settingsTime = 0;
    bool m_keepFrames = true;
    std::vector<SSampleRow> m_rows;
    std::vector<SKeyFrame> m_frames;
    std::vector<SDetectedStroke> m_strokes;
    std::size_t m_processed = 0;
    std::int32_t m_strokeFirst = 0;
    std::uint32_t m_strokeKeys = 0;
    std::uint32_t m_keysDown = 0;
    std::int32_t m_rowsUp = 0;
    int m_mode = 0;
    std::int32_t m_drift = 0;
    std::int32_t m_relearn = 0;
    std::uint32_t m_level = 0;
    std::uint32_t m_calibrationPosition = 0;
    std::int32_t m_levelFraction = 0;
    int m_keyCount = kDefaultKeyCount;
    SCalibrationTable m_calibration;
    SKeyLanes m_keys;

    // A stretch on the lane path: the window slot every key writes next, the lanes down (a
    // bit per key), the lanes in use and what the keys past the key count held when it began.
    bool m_lanesAllowed = true;
    std::size_t m_laneRows = 0;
    bool m_onLanes = false;
    int m_laneSlot = 0;
    std::uint32_t m_lanesDown = 0;
    alignas(64) std::int32_t m_laneActive[kDetectorKeys] = {};  // -1 below the key count, else 0
    SLoopFields m_restLanes[kDetectorKeys];

    // The table's levels as a running maximum: the first entry above a level is the first
    // whose running maximum is above it, and the running maximum is sorted, so each key's
    // search starts from its last bracket and moves a step or none. Each key also keeps what
    // it reads of its bracket's two entries.
    struct SBracket {
        std::uint32_t level0, level1;
        std::uint32_t reference0, reference1;
    };
    int m_tableEntries = 0;
    std::int64_t m_levelMax[kCalibrationEntries] = {};
    int m_bracket[kDetectorKeys] = {};  // -1 when the key keeps none
    SBracket m_keyBracket[kDetectorKeys] = {};
    // The same for the lane path: the running maximum capped at 2^30 (above every slow
    // average the lane path meets), and each key's bracket as the slow averages it holds,
    // [m_laneSlowFrom, m_laneSlowTo), with its lower entry's reference and whether the upper
    // entry's differs (the key's estimate is then interpolated, off the lanes).
    std::int32_t m_laneLevelMax[kCalibrationEntries] = {};
    alignas(64) std::int32_t m_laneSlowFrom[kDetectorKeys] = {};
    alignas(64) std::int32_t m_laneSlowTo[kDetectorKeys] = {};
    alignas(64) std::int32_t m_laneReference[kDetectorKeys] = {};
    alignas(64) std::int32_t m_laneInterpolated[kDetectorKeys] = {};  // 0 or -1
    // AutoLevel's bins: the first level and the bin width of the table, and each key's last
    // bin with the estimates it holds, [m_binFrom, m_binTo), which rarely change from a row
    // to the next. The keys in each bin are counted as keys move between bins, and the peak
    // is looked for again only when a count changed.
    std::int64_t m_binFirst = 0;
    std::int64_t m_binBand = 0;
    double m_binInverse = 0;
    std::int64_t m_binFrom[kDetectorKeys] = {};
    std::int64_t m_binTo[kDetectorKeys] = {};
    // The same ranges where they fit 32 bits, and empty where they do not, so that a key whose
    // estimate is in its 32-bit range is in its range.
    alignas(64) std::int32_t m_binFrom32[kDetectorKeys] = {};
    alignas(64) std::int32_t m_binTo32[kDetectorKeys] = {};
    alignas(64) std::int32_t m_bin[kDetectorKeys] = {};  // -1: counted in no bin
    int m_binCount[16] = {};
    bool m_binCountsChanged = true;
    int m_peakFirst = 0, m_peakLast = -1;  // the peak's bins; none when m_peakKeys is 0
    int m_peakKeys = 0;
};

// Stroke bit of detector key k (keys 0..22; key 23 has none and gives 0).
std::uint32_t DetectorKeyBit(int key);

}  // namespace XR2
