#pragma once
// Strokes of common English words in ordinary steno theory, with times a writer would give
// them, for the steno view's tests, its benchmark and its demo.

#include "steno/StenoNotation.h"
#include "steno/StenoTypes.h"
#include "xr2/files/StenoFile.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace XR2::testing_app {

// the, and, to, of, a, in, is, that, it, was, for, on, are, with, he, I, be, you, go, if,
// like, now, day, time, but, what, can, see, fine, work, house, free, place, number, 12,
// 1990 and a few more.
inline constexpr const wchar_t* kCommonWords =
    L"/-T/SKP/TO/-F/AEU/TPH/S/THA/T/WAS/TP-R/OPB/R/W/E/EU/-B/KWRU/TKPWO/STPH/HRAOEUBG/TPHOU"
    L"/TKAEU/TAOEUPL/PWUT/WHA/KAPB/SAOE/TPEUPB/WORBG/HOUS/TPRE/PHRAEUS/TPHUPL/#12/#19/#0EU"
    L"/PEPL/KWRAOER/HRAOBG/TKPWAOD/TKPWEUF/THEUPBG/TKAOU/PHAEUBG/HEP/SKWRUFT/RAOEUT/*";

// count strokes cycling through the words above, from startTime on, 15 to 49 centiseconds
// apart.
inline std::vector<SStenoTime> WordStrokes(int count, std::uint32_t startTime = 3690000)
{
    std::vector<SStenoTime> words;
    std::wstring error;
    bool interpreted = false;
    if (!CStenoNotation().ParseSteno(kCommonWords, words, error, interpreted))
        throw std::logic_error("the word list does not parse");
    std::vector<SStenoTime> strokes;
    strokes.reserve(std::size_t(count));
    std::uint32_t time = startTime;
    for (int i = 0; i < count; ++i) {
        strokes.push_back({words[std::size_t(i) % words.size()].stroke, time});
        time += 15 + std::uint32_t(i * 7) % 35;
    }
    return strokes;
}

// A stroke file in memory (never opened or saved) with the default layout.
inline void FillWithWords(CStenoFile& file, int count, std::uint32_t startTime = 3690000)
{
    file.SetLayout(DefaultStenoLayout());
    file.Records() = WordStrokes(count, startTime);
}

}  // namespace XR2::testing_app
