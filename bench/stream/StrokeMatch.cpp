// stroke_match PLAN.txt STROKES.txt
//
// Compares the strokes that `vantor-cli strokes` printed (STROKES.txt: "TIME 0xKEYS TEXT"
// lines, each timed at its first key frame) with the plan of the synthetic recording they were
// found in (PLAN.txt from `vantor-cli synth --plan`: "START STAMP 0xKEYS" lines). A printed
// stroke matches a planned one with the same keys that began (its first key half way down) at
// most 10 centiseconds away; each is used once. A matched stroke is in step when its stamp (the
// companion's time, when the stroke was complete) lies from the printed stroke's time up to the
// next printed stroke's: a viewer that pairs steno times with found strokes pairs these two.
// Prints one line: planned, printed, matched, worst time error (cs), in step.

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"

namespace {

bool ParseKeys(const std::string& text, std::uint32_t& bits) {
    return text.size() >= 3 && text.rfind("0x", 0) == 0 &&
           std::from_chars(text.c_str() + 2, text.c_str() + text.size(), bits, 16).ptr == text.c_str() + text.size();
}

// Reads "TIME [STAMP] 0xKEYS ..." lines; false (with a message) on the first bad one.
bool ReadStrokes(const char* path, bool withStamp, std::vector<sim::SynthStroke>& out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "stroke_match: cannot open %s\n", path);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        sim::SynthStroke s{0, 0, 0};
        std::string keys;
        if (!(fields >> s.time) || (withStamp && !(fields >> s.stamp)) || !(fields >> keys) || !ParseKeys(keys, s.keys)) {
            std::fprintf(stderr, "stroke_match: %s line %d is not \"%s\"\n", path, number,
                         withStamp ? "START STAMP 0xKEYS" : "TIME 0xKEYS TEXT");
            return false;
        }
        out.push_back(s);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stroke_match PLAN.txt STROKES.txt\n");
        return 2;
    }
    std::vector<sim::SynthStroke> planned, found;
    if (!ReadStrokes(argv[1], true, planned) || !ReadStrokes(argv[2], false, found)) return 1;
    const sim::SStrokeMatch m = sim::MatchStrokes(planned, found, 10);
    std::printf("%zu %zu %zu %u %zu\n", m.intended, m.detected, m.matched, m.worstTimeError, m.inStep);
    return 0;
}
