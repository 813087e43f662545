#pragma once
// Finding a stroke sequence and going to a time in the open steno file: the Find Steno,
// Find Next and Go To Timestamp commands without their windows. The viewer answers the
// questions with its dialogs and message boxes; vantor-cli answers them from its arguments
// and prints what the viewer would show. Both run these functions, so they cannot disagree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "steno/StenoTypes.h"

namespace XR2 {

class CStenoFile;

// What the commands ask of the window around them.
class INavigationWindow {
public:
    enum class EIcon { error, information };

    virtual ~INavigationWindow() = default;

    // The steno view's current stroke: a search continues after it.
    virtual int CurrentStroke() const = 0;
    // Makes the stroke current in the steno view, which brings the sample view along.
    virtual void GoToStroke(int index) = 0;
    virtual void ShowMessage(EIcon icon, const std::wstring& text) = 0;
    // The "Search for Steno" dialog, showing initialText. True with the strokes of the
    // confirmed text (read with ReadStenoPattern in the layout given), false when cancelled.
    virtual bool AskSteno(const std::wstring& initialText, const SStenoLayout& layout,
                          std::vector<SStenoTime>& pattern) = 0;
    // The "Go To Timestamp" dialog, showing time. True when it ends with OK, with time read
    // from the text (ParseTimestamp; after a refused text it keeps its value); false when
    // cancelled.
    virtual bool AskTime(std::uint32_t& time) = 0;
};

inline constexpr std::wstring_view kStenoNotFound = L"Sorry, the requested steno was not found.";
inline constexpr std::wstring_view kNoMoreOccurrences = L"No more occurrences of the requested steno were found.";
inline constexpr std::wstring_view kTimestampNotFound = L"Sorry, the requested timestamp was not found.";

// The Find dialog's reading of its text: a "/" is put in front of text without one, then the
// strokes are read in the layout. Empty text is an empty pattern. On failure, the parser's
// message.
bool ReadStenoPattern(std::wstring_view typed, const SStenoLayout& layout, std::vector<SStenoTime>& pattern,
                      std::wstring& error);

// The next occurrence of the pattern after the current stroke, wrapping to the first one;
// a message when there is none, or when the only one starts at the current stroke.
void SearchSteno(const CStenoFile& file, const std::vector<SStenoTime>& pattern, INavigationWindow& window);

// Find Steno: asks for a sequence (showing the last one) and searches for it; a confirmed
// sequence, even an empty one, becomes the last search. Nothing while no file is open.
void FindSteno(const CStenoFile& file, std::vector<SStenoTime>& lastSearch, INavigationWindow& window);

// Find Next: searches for the last sequence again; asks for one when there is none.
void FindNext(const CStenoFile& file, std::vector<SStenoTime>& lastSearch, INavigationWindow& window);

// Go To Timestamp: asks for a time (showing the last one), keeps it, and goes to the first
// stroke at or after it. Nothing while no file is open.
void GoToTimestamp(const CStenoFile& file, std::uint32_t& lastGoToTime, INavigationWindow& window);

}  // namespace XR2
