// Find Steno, Find Next and Go To Timestamp without their windows: what is asked, what is
// shown and where the views go, over a small steno file.

#include "files/StenoFileFixture.h"
#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"
#include "xr2/files/StenoFile.h"
#include "xr2/session/StenoNavigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace XR2 {
namespace {

// Answers the questions as scripted and logs every call, in order, as text.
class CFakeWindow final : public INavigationWindow {
public:
    int current = 0;
    std::optional<std::wstring> typedSteno;  // what the Find dialog is confirmed with; nullopt: Cancel
    std::optional<std::wstring> typedTime;   // the same for the Go To dialog
    std::vector<std::wstring> log;

    int CurrentStroke() const override { return current; }
    void GoToStroke(int index) override
    {
        log.push_back(L"goto " + std::to_wstring(index));
        current = index;
    }
    void ShowMessage(EIcon icon, const std::wstring& text) override
    {
        log.push_back((icon == EIcon::error ? L"error: " : L"info: ") + text);
    }
    bool AskSteno(const std::wstring& initialText, const SStenoLayout& layout,
                  std::vector<SStenoTime>& pattern) override
    {
        log.push_back(L"find dialog: " + initialText);
        std::wstring error;
        if (!typedSteno)
            return false;
        EXPECT_TRUE(ReadStenoPattern(*typedSteno, layout, pattern, error)) << "scripted text must read";
        return true;
    }
    bool AskTime(std::uint32_t& time) override
    {
        log.push_back(L"go to dialog: " + std::to_wstring(time));
        if (!typedTime)
            return false;
        std::wstring error;
        if (!ParseTimestamp(*typedTime, time, error))
            ShowMessage(EIcon::error, error);
        return true;
    }
};

std::vector<SStenoTime> Strokes(const std::wstring& text, const std::vector<std::uint32_t>& times = {})
{
    std::vector<SStenoTime> strokes;
    std::wstring error;
    bool interpreted = false;
    EXPECT_TRUE(CStenoNotation().ParseSteno(text, strokes, error, interpreted)) << error;
    for (std::size_t i = 0; i < times.size() && i < strokes.size(); ++i)
        strokes[i].time = times[i];
    return strokes;
}

const std::wstring kNotFound = L"info: Sorry, the requested steno was not found.";
const std::wstring kNoMore = L"info: No more occurrences of the requested steno were found.";
const std::wstring kTimeNotFound = L"info: Sorry, the requested timestamp was not found.";

class StenoNavigation : public testing_files::TempFolder {
protected:
    // Strokes 0-6; stroke 4 and 5 share a time, and "/SAT/AT" occurs at 0 and 3.
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_TRUE(file.CreateStenoFile(Path("nav.ovstn"), nullptr, CStenoFile::kFormatValue));
        file.Records() = Strokes(L"/SAT/AT/-T/SAT/AT/E/SET", {100, 200, 300, 400, 500, 500, 700});
        ASSERT_TRUE(empty.CreateStenoFile(Path("empty.ovstn"), nullptr, CStenoFile::kFormatValue));
    }

    CStenoFile file;
    CStenoFile empty;
    CFakeWindow window;
};

TEST_F(StenoNavigation, SearchGoesToTheNextOccurrenceAfterTheCurrentStrokeAndWraps)
{
    const struct {
        int current;
        std::wstring pattern;
        std::wstring result;
    } cases[] = {
        {0, L"/SAT/AT", L"goto 3"},
        {2, L"/SAT/AT", L"goto 3"},
        {3, L"/SAT/AT", L"goto 0"},  // wraps to the first occurrence
        {6, L"/AT", L"goto 1"},
        {2, L"/SET", L"goto 6"},
        {6, L"/SET", kNoMore},  // the only occurrence is the current stroke
        {0, L"/SAT/AT/-T/SAT/AT/E/SET", kNoMore},
        {0, L"/STKPW", kNotFound},
        {0, L"/SAT/AT/-T/SAT/AT/E/SET/E", kNotFound},  // longer than the file
        {0, L"/#SAT", kNotFound},                      // the number bar counts
        {2, L"", L"goto 3"},                           // the empty pattern matches everywhere
        {6, L"", L"goto 0"},
    };
    for (const auto& c : cases) {
        window.current = c.current;
        window.log.clear();
        SearchSteno(file, Strokes(c.pattern), window);
        EXPECT_EQ(window.log, std::vector<std::wstring>{c.result}) << c.pattern << " from " << c.current;
    }
}

TEST_F(StenoNavigation, InAFileWithoutStrokesNothingIsFoundNotEvenTheEmptyPattern)
{
    for (const wchar_t* pattern : {L"", L"/SAT"}) {
        window.log.clear();
        SearchSteno(empty, Strokes(pattern), window);
        EXPECT_EQ(window.log, std::vector<std::wstring>{kNotFound}) << pattern;
    }
}

TEST_F(StenoNavigation, TheFindDialogReadsTextWithOrWithoutALeadingSlashInTheFilesLayout)
{
    SStenoLayout layout = DefaultStenoLayout();
    layout.letters[7] = 'Q';  // key 7 is called Q, not A
    const struct {
        std::wstring typed;
        bool ok;
        std::wstring pattern;  // in the default layout's names; or the error text
    } cases[] = {
        {L"SQT/QT", true, L"/SAT/AT"},
        {L"/SQT/QT", true, L"/SAT/AT"},
        {L"", true, L""},
        {L"SAT", false, L"Unable to understand \"AT\": Character \"A\" is either invalid or in a bad location"},
        {L"/SQT/", false, L"Unable to understand \"/\": Cannot interpret empty string"},
    };
    for (const auto& c : cases) {
        std::vector<SStenoTime> pattern;
        std::wstring error;
        ASSERT_EQ(ReadStenoPattern(c.typed, layout, pattern, error), c.ok) << c.typed;
        if (c.ok)
            EXPECT_EQ(pattern, Strokes(c.pattern)) << c.typed;
        else
            EXPECT_EQ(error, c.pattern) << c.typed;
    }
}

TEST_F(StenoNavigation, FindStenoShowsTheLastSearchInTheFilesLayoutAndKeepsItOnCancel)
{
    SStenoLayout layout = DefaultStenoLayout();
    layout.letters[7] = 'Q';
    file.SetLayout(layout);
    std::vector<SStenoTime> lastSearch = Strokes(L"/SAT/AT");

    window.typedSteno.reset();  // Cancel
    FindSteno(file, lastSearch, window);
    EXPECT_EQ(window.log, std::vector<std::wstring>{L"find dialog: /SQT/QT"});
    EXPECT_EQ(lastSearch, Strokes(L"/SAT/AT"));

    window.log.clear();
    window.typedSteno = L"SET";
    FindSteno(file, lastSearch, window);
    EXPECT_EQ(window.log, (std::vector<std::wstring>{L"find dialog: /SQT/QT", L"goto 6"}));
    EXPECT_EQ(lastSearch, Strokes(L"/SET"));
}

TEST_F(StenoNavigation, FindNextRepeatsTheLastSearchAndAsksWhenThereIsNone)
{
    std::vector<SStenoTime> lastSearch;
    window.typedSteno = L"/AT";
    FindNext(file, lastSearch, window);  // no search yet: the dialog
    FindNext(file, lastSearch, window);
    FindNext(file, lastSearch, window);  // after the last occurrence: the first again
    EXPECT_EQ(window.log, (std::vector<std::wstring>{L"find dialog: ", L"goto 1", L"goto 4", L"goto 1"}));

    // An empty confirmed search moves on one stroke, and leaves nothing to repeat.
    window.log.clear();
    window.typedSteno = L"";
    FindSteno(file, lastSearch, window);
    EXPECT_TRUE(lastSearch.empty());
    FindNext(file, lastSearch, window);
    EXPECT_EQ(window.log, (std::vector<std::wstring>{L"find dialog: /AT", L"goto 2", L"find dialog: ", L"goto 3"}));
}

TEST_F(StenoNavigation, WithoutAnOpenFileTheCommandsDoNothing)
{
    CStenoFile closed;
    std::vector<SStenoTime> lastSearch = Strokes(L"/SAT");
    std::uint32_t lastTime = 100;
    window.typedSteno = L"/SAT";
    window.typedTime = L"1";
    FindSteno(closed, lastSearch, window);
    FindNext(closed, lastSearch, window);
    GoToTimestamp(closed, lastTime, window);
    EXPECT_TRUE(window.log.empty());
}

TEST_F(StenoNavigation, GoToTimestampGoesToTheFirstStrokeAtOrAfterTheTimeAndRemembersIt)
{
    const struct {
        std::uint32_t last;
        std::optional<std::wstring> typed;
        std::vector<std::wstring> log;  // after the dialog's own line
        std::uint32_t lastAfter;
    } cases[] = {
        {kNoTime, L"4", {L"goto 3"}, 400},          // "4" is seconds
        {kNoTime, L".5", {L"goto 0"}, 5},           // before the first stroke
        {kNoTime, L"2.50", {L"goto 2"}, 250},       // between strokes 1 and 2
        {kNoTime, L"0:0:5", {L"goto 4"}, 500},      // the first of two strokes at one time
        {kNoTime, L"7", {L"goto 6"}, 700},          // the last stroke
        {kNoTime, L"7.01", {kTimeNotFound}, 701},   // after the last stroke
        {300, L"", {L"error: Nothing was entered.", L"goto 2"}, 300},
        {kNoTime, L"", {L"error: Nothing was entered.", kTimeNotFound}, kNoTime},
        {200, L"1:2:3:4:5:6", {L"error: Too many values were entered.", L"goto 1"}, 200},
        {200, L"1-2", {L"error: The character \"-\" is not allowed in a time.", L"goto 1"}, 200},
        {200, std::nullopt, {}, 200},  // Cancel
    };
    for (const auto& c : cases) {
        std::uint32_t last = c.last;
        window.typedTime = c.typed;
        window.log.clear();
        GoToTimestamp(file, last, window);
        std::vector<std::wstring> expected{L"go to dialog: " + std::to_wstring(c.last)};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(window.log, expected) << c.typed.value_or(L"(cancel)");
        EXPECT_EQ(last, c.lastAfter) << c.typed.value_or(L"(cancel)");
    }
}

TEST_F(StenoNavigation, NoTimeIsNeverLookedUpSoAStrokeWithoutATimeIsNotTakenForIt)
{
    // A stroke made from text has no time and sorts last.
    file.Records().push_back({0x80000000, kNoTime});
    std::uint32_t last = kNoTime;
    window.typedTime = L"";
    GoToTimestamp(file, last, window);
    EXPECT_EQ(window.log, (std::vector<std::wstring>{L"go to dialog: 4294967295", L"error: Nothing was entered.",
                                                     kTimeNotFound}));
}

TEST_F(StenoNavigation, InAFileWithoutStrokesNoTimeIsFound)
{
    std::uint32_t last = kNoTime;
    window.typedTime = L"0";
    GoToTimestamp(empty, last, window);
    EXPECT_EQ(window.log, (std::vector<std::wstring>{L"go to dialog: 4294967295", kTimeNotFound}));
    EXPECT_EQ(last, 0u);
}

}  // namespace
}  // namespace XR2
