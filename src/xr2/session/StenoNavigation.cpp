/*
 * Runs the Find Steno, Find Next and Go To Timestamp commands over an open steno file, talking to
 * the user only through INavigationWindow. The caller owns the last pattern and the last time and
 * passes them by reference. Each command shows them as the dialog's starting value and overwrites
 * them only when the dialog is confirmed.
 */
#include "xr2/session/StenoNavigation.h"

#include "steno/StenoNotation.h"
#include "xr2/common/XR2Types.h"
#include "xr2/files/StenoFile.h"

namespace XR2 {

bool ReadStenoPattern(std::wstring_view typed, const SStenoLayout& layout, std::vector<SStenoTime>& pattern,
                      std::wstring& error)
{
    std::wstring text(typed);
    // Prefixing a slash makes typed strokes such as KAT read as /KAT; empty text stays empty and
    // parses to an empty pattern.
    if (!text.empty() && text.front() != L'/')
        text.insert(text.begin(), L'/');
    bool interpreted = false;
    return CStenoNotation(&layout).ParseSteno(text, pattern, error, interpreted);
}

void SearchSteno(const CStenoFile& file, const std::vector<SStenoTime>& pattern, INavigationWindow& window)
{
    const int current = window.CurrentStroke();
    // A negative result means the pattern does not occur from that stroke on; starting at current
    // + 1 skips a match at the current stroke.
    int found = file.FindSequence(current + 1, pattern);
    if (found < 0) {
        found = file.FindSequence(0, pattern);  // wrap to the first stroke
        if (found < 0) {
            window.ShowMessage(INavigationWindow::EIcon::information, std::wstring(kStenoNotFound));
            return;
        }
        // After wrapping, a match at the current stroke is the only one. With current 5 and the
        // pattern only at 5, the search from 6 fails and the one from 0 returns 5.
        if (found == current) {
            window.ShowMessage(INavigationWindow::EIcon::information, std::wstring(kNoMoreOccurrences));
            return;
        }
    }
    window.GoToStroke(found);
}

void FindSteno(const CStenoFile& file, std::vector<SStenoTime>& lastSearch, INavigationWindow& window)
{
    if (!file.IsOpen())
        return;
    std::wstring initialText;
    CStenoNotation(&file.Layout()).StenoText(lastSearch, initialText);
    std::vector<SStenoTime> pattern;
    if (!window.AskSteno(initialText, file.Layout(), pattern))
        return;  // Cancel keeps the last search
    lastSearch = std::move(pattern);
    SearchSteno(file, lastSearch, window);
}

void FindNext(const CStenoFile& file, std::vector<SStenoTime>& lastSearch, INavigationWindow& window)
{
    if (!file.IsOpen())
        return;
    // An empty last search, as after confirming empty text, makes Find Next ask again instead of
    // searching.
    if (lastSearch.empty())
        FindSteno(file, lastSearch, window);
    else
        SearchSteno(file, lastSearch, window);
}

void GoToTimestamp(const CStenoFile& file, std::uint32_t& lastGoToTime, INavigationWindow& window)
{
    if (!file.IsOpen())
        return;
    // Working on a copy leaves the last time untouched when the dialog is cancelled.
    std::uint32_t time = lastGoToTime;
    if (!window.AskTime(time))
        return;
    lastGoToTime = time;
    // The no-time value is what no time set yet looks like: it is never looked up, or a
    // stroke without a time (which sorts last) would be taken for the answer.
    const int index = time == kNoTime ? -1 : file.FindByTime(time);
    if (index < 0)
        window.ShowMessage(INavigationWindow::EIcon::information, std::wstring(kTimestampNotFound));
    else
        window.GoToStroke(index);
}

}  // namespace XR2
