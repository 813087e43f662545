// stroke_match COMPANION.ovstn STROKES.txt
//
// Compares the strokes that `vantor-cli strokes` printed (STROKES.txt: "TIME 0xKEYS TEXT"
// lines) with the intended strokes that a synthetic recording's steno companion holds: a
// printed stroke matches an intended one with the same keys at most 10 centiseconds away,
// each used once. Prints one line: intended, printed, matched, worst time error (cs).

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"
#include "xr2/files/StenoFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stroke_match COMPANION.ovstn STROKES.txt\n");
        return 2;
    }
    XR2::CStenoFile companion;
    if (!companion.OpenStenoFileReadOnly(argv[1])) {
        std::fprintf(stderr, "stroke_match: cannot open %s: %s\n", argv[1], companion.LastError().c_str());
        return 1;
    }
    std::vector<sim::SynthStroke> intended;
    for (const XR2::SStenoTime& s : companion.Records()) intended.push_back({s.stroke, s.time});

    std::ifstream in(argv[2]);
    if (!in) {
        std::fprintf(stderr, "stroke_match: cannot open %s\n", argv[2]);
        return 1;
    }
    std::vector<sim::SynthStroke> found;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::uint32_t time = 0;
        std::string keys;
        std::uint32_t bits = 0;
        if (!(fields >> time >> keys) || keys.size() < 3 || keys.rfind("0x", 0) != 0 ||
            std::from_chars(keys.c_str() + 2, keys.c_str() + keys.size(), bits, 16).ptr != keys.c_str() + keys.size()) {
            std::fprintf(stderr, "stroke_match: %s line %d is not \"TIME 0xKEYS TEXT\"\n", argv[2], number);
            return 1;
        }
        found.push_back({bits, time});
    }
    const sim::SStrokeMatch m = sim::MatchStrokes(intended, found, 10);
    std::printf("%zu %zu %zu %u\n", m.intended, m.detected, m.matched, m.worstTimeError);
    return 0;
}
