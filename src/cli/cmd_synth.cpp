// synth: writes a synthetic recording (key-sample file and steno companion) from a stroke list,
// and on request its plan: when each stroke began and when it was complete.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "sim/StrokeList.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"

namespace {

constexpr const char* kSynth = "synth";
// 16u << 20 is 16,777,216 bytes, the most ReadWholeFile may read from --strokes-file.
constexpr std::size_t kMaxStrokeFile = 16u << 20;
constexpr std::uint64_t kMaxWords = 1000000;
constexpr std::uint64_t kMaxWordsPerMinute = 400;
constexpr std::uint64_t kMaxDuration = 86400;  // one day: a recording crosses midnight at most once

// Failures after the arguments were accepted exit 1; bad arguments go through UsageError instead.
int Failed(const std::string& message) {
    std::fprintf(stderr, "vantor-cli %s: %s\n", kSynth, message.c_str());
    return 1;
}

// Reads an unsigned option into value (left as it was when the option is absent).
bool UnsignedOption(const cli::ParsedArgs& parsed, const char* name, std::uint64_t min, std::uint64_t max,
                    std::uint64_t& value, std::string& error) {
    const std::string* text = parsed.Value(name);
    if (!text) return true;
    // A number above max fails inside ParseUnsigned and one below min fails here, both with the
    // same message; for example --wpm 0 gives "--wpm takes a whole number from 1 to 400".
    if (cli::ParseUnsigned(*text, max, value) && value >= min) return true;
    error = std::string(name) + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
}

// One line per intended stroke: "START STAMP 0xKEYS", the times in centiseconds (unwrapped):
// when its first key went half way down and when it was complete (the companion's time).
bool WritePlan(const sim::CKeySignalModel& model, const std::string& path, std::string& error) {
    // The plan is a plain text file opened for writing, so an existing file at that path is
    // replaced.
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    for (const sim::SynthStroke& s : model.IntendedStrokes()) std::fprintf(out, "%u %u 0x%08X\n", s.time, s.stamp, s.keys);
    // The error flag is read before fclose, and a failing fclose is also reported, because data
    // still buffered is written at close and can fail there; in both cases the message carries no
    // errno text.
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

int SynthCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args,
                           {{"--strokes", true}, {"--strokes-file", true}, {"--words", true}, {"--duration", true},
                            {"--wpm", true}, {"--seed", true}, {"--start", true}, {"--no-calibration", false},
                            {"--version", true}, {"--plan", true}},
                           parsed, error))
        return cli::UsageError(kSynth, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kSynth, "give one OUT.ovxr2");
    // Exactly one stroke source is allowed: the three presence flags are summed, so none or two of
    // them give a usage error.
    const int sources = int(parsed.Has("--strokes")) + int(parsed.Has("--strokes-file")) + int(parsed.Has("--words"));
    if (sources != 1) return cli::UsageError(kSynth, "give one of --strokes, --strokes-file and --words");

    sim::SynthOptions options;
    std::uint64_t wpm = 180, words = 0, duration = 0, version = 2;
    // An hour is 360000 centiseconds, so 9 * 360000 = 3,240,000 is the default start.
    options.startTime = 9 * 360000;  // 09:00:00
    // The chain stops at the first bad option, leaving its message in error; options that are
    // absent keep the defaults above, or the seed SynthOptions starts with.
    if (!UnsignedOption(parsed, "--wpm", 1, kMaxWordsPerMinute, wpm, error) ||
        !UnsignedOption(parsed, "--seed", 0, std::numeric_limits<std::uint64_t>::max(), options.seed, error) ||
        !UnsignedOption(parsed, "--words", 1, kMaxWords, words, error) ||
        !UnsignedOption(parsed, "--duration", 1, kMaxDuration, duration, error) ||
        !UnsignedOption(parsed, "--version", 1, 2, version, error))
        return cli::UsageError(kSynth, error);
    options.wordsPerMinute = double(wpm);
    options.calibration = !parsed.Has("--no-calibration");
    if (const std::string* start = parsed.Value("--start")) {
        std::wstring why;
        std::uint32_t time = 0;
        if (!XR2::ParseTimestamp(XR2::Utf8ToWide(*start), time, why)) return cli::UsageError(kSynth, "--start: " + XR2::WideToUtf8(why));
        // kDayCs bounds the start to a time within one day.
        if (time >= sim::kDayCs) return cli::UsageError(kSynth, "--start must be a time of day before 24:00:00");
        options.startTime = time;
    }
    // The writing must leave room for the rest before the first stroke and after the last.
    const double restSeconds = options.leadInSeconds + options.tailSeconds;
    // duration 0 means no --duration; otherwise the seconds must exceed lead-in plus tail plus
    // one, so if those were 4 seconds, --duration 5 would be refused and 6 accepted.
    if (duration != 0 && double(duration) <= restSeconds + 1)
        return cli::UsageError(kSynth, "--duration must be above " + std::to_string(int(restSeconds + 1)) + " seconds");

    std::vector<std::uint32_t> strokes;
    if (const std::string* text = parsed.Value("--strokes")) {
        if (!sim::ParseStrokeList(*text, strokes, error)) return Failed("--strokes: " + error);
    } else if (const std::string* path = parsed.Value("--strokes-file")) {
        std::vector<std::uint8_t> bytes;
        if (!cli::ReadWholeFile(*path, kMaxStrokeFile, bytes, error)) return Failed(error);
        const std::string contents(bytes.begin(), bytes.end());
        if (!sim::ParseStrokeList(contents, strokes, error)) return Failed(*path + ": " + error);
    } else {
        // This branch is reached only with --words, so words is at least 1 here.
        strokes = sim::RandomWords(static_cast<std::size_t>(words), options.seed);
    }
    // An empty list, from a stroke text or file that names none, is refused before any file is
    // written.
    if (strokes.empty()) return Failed("no strokes to write");
    if (duration != 0) {
        // The strokes that fit the writing time at the chosen speed: with --duration 70, 10
        // seconds of lead-in and tail and 180 wpm, (70 - 10) * 180 / 60 = 180, and that count, cut
        // to a whole number, is given to CycleStrokes.
        const double writing = (double(duration) - restSeconds) * options.wordsPerMinute / 60;
        strokes = sim::CycleStrokes(strokes, static_cast<std::size_t>(writing));
        // A writing time that yields less than one stroke gives an empty list and exit 1.
        if (strokes.empty()) return Failed("--duration leaves no time for a stroke");
    }
    options.strokes = std::move(strokes);

    try {
        // options is moved into the model and not used afterwards.
        sim::CKeySignalModel model(std::move(options));
        const sim::SRecordingInfo info = sim::WriteRecording(model, parsed.positionals[0], int(version));
        // The plan is written only after the recording; a plan that cannot be written gives exit 1
        // although the recording files are already there.
        if (const std::string* plan = parsed.Value("--plan"); plan && !WritePlan(model, *plan, error)) return Failed(error);
        std::printf("%zu strokes, %.1f seconds -> %s, %s\n", info.strokes, info.Seconds(), info.samplePath.c_str(),
                    info.companionPath.c_str());
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
    return 0;
}

}  // namespace

VANTOR_CLI_COMMAND(kSynth,
                   "OUT.ovxr2 (--strokes TEXT | --strokes-file FILE | --words N) [--duration SECONDS] [--wpm N] "
                   "[--seed N] [--start HH:MM:SS] [--no-calibration] [--version 1|2] [--plan PLAN.txt]",
                   SynthCommand);
