/*
 * Turns steno text into stroke key masks for synthetic recordings, and repeats a list to a wanted
 * length. ParseStrokeList splits the text into blank-separated words and hands each word to the
 * notation parser. It keeps the strokes only when every word parses and uses only keys that have a
 * sample channel. On the first failure it reports the line and leaves the caller's vector
 * untouched.
 */
#include "sim/StrokeList.h"

#include "sim/KeySignalModel.h"
#include "steno/StenoNotation.h"
#include "steno/WideText.h"

namespace sim {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The mask of keys 0 to kSynthKeys-1, the ones with a sample channel. A stroke with any bit
// outside it is rejected.
std::uint32_t ChannelKeys() {
    std::uint32_t bits = 0;
    for (int k = 0; k < kSynthKeys; ++k) bits |= XR2::StenoKeyBit(k);
    return bits;
}

}  // namespace

bool ParseStrokeList(std::string_view text, std::vector<std::uint32_t>& strokes, std::string& error) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The mark is dropped only at the very start of the text, not at the start of later lines.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    const XR2::CStenoNotation notation;
    const std::uint32_t channelKeys = ChannelKeys();
    std::vector<std::uint32_t> out;
    std::vector<XR2::SStenoTime> parsed;
    // Lines count from 1 and advance on each '\n'. In a "\r\n" ending the '\r' is a blank, so the
    // line counts once.
    std::size_t line = 1;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\n') {
            ++line;
            ++pos;
            continue;
        }
        if (IsBlank(text[pos])) {
            ++pos;
            continue;
        }
        // One word: everything up to the next blank or line end. Notation itself ignores
        // blanks inside a stroke, so words are split here.
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && !IsBlank(text[end])) ++end;
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        std::wstring why;
        bool interpreted = false;
        // A word may hold several strokes joined by "/". Every stroke it yields is checked and
        // appended in order.
        if (!notation.ParseSteno(XR2::Utf8ToWide(word), parsed, why, interpreted)) {
            error = "line " + std::to_string(line) + ": " + XR2::WideToUtf8(why);
            return false;
        }
        for (const XR2::SStenoTime& s : parsed) {
            if (s.stroke & ~channelKeys) {
                error = "line " + std::to_string(line) + ": \"" + std::string(word) +
                        "\" uses a key that has no sample channel";
                return false;
            }
            out.push_back(s.stroke);
        }
    }
    // The caller's vector is replaced only on success.
    strokes = std::move(out);
    return true;
}

std::vector<std::uint32_t> CycleStrokes(const std::vector<std::uint32_t>& list, std::size_t count) {
    std::vector<std::uint32_t> out;
    // An empty list gives an empty result whatever the count. Otherwise index i takes list[i mod
    // size]: list A,B with count 5 gives A,B,A,B,A, and a count below the list's size cuts it.
    if (list.empty()) return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(list[i % list.size()]);
    return out;
}

}  // namespace sim
