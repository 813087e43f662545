#pragma once
// Stroke lists for synthetic recordings: steno notation on the default key layout, as typed
// on a command line or kept in a text file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Reads strokes from UTF-8 text. Strokes are separated by "/" or by white space (blanks, tabs,
// line ends), so a file may hold one or more strokes (or words of several strokes) a line; a
// leading byte order mark is skipped. False with a message that names the line for text that
// is not notation, or for a stroke that uses a key without a sample channel (keys 23 and 24).
bool ParseStrokeList(std::string_view text, std::vector<std::uint32_t>& strokes, std::string& error);

// The list repeated from its start (or cut) to `count` strokes.
std::vector<std::uint32_t> CycleStrokes(const std::vector<std::uint32_t>& list, std::size_t count);

}  // namespace sim
