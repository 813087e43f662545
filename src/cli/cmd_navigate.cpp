// Finding and going to strokes in a steno file, as the viewer's Find Steno, Find Next and
// Go To Timestamp commands do: find-sequence, find-time, search, goto.
//
// search and goto run the viewer's own command code (xr2/session/StenoNavigation) with the
// dialogs answered from the arguments, and print what the viewer would do:
//   search: one line, "goto N", "dialog" (Find Next would open the Find dialog) or the
//           message that would be shown;
//   goto:   the messages, one a line, then "last TIME_CS" (4294967295: none), then "goto N"
//           when the views would move.

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"
#include "xr2/files/StenoFile.h"
#include "xr2/session/StenoNavigation.h"

namespace {

constexpr const char* kFindSequence = "find-sequence";
constexpr const char* kFindTime = "find-time";
constexpr const char* kSearch = "search";
constexpr const char* kGoTo = "goto";

// Read-only: the file is never changed and may be open in the viewer meanwhile.
bool OpenStenoFile(const char* command, const std::string& path, XR2::CStenoFile& file, int& exitCode)
{
    if (file.OpenStenoFileReadOnly(path))
        return true;
    exitCode = cli::Fail(command, "cannot open " + path + ": " + file.LastError());
    return false;
}

bool ParseIndex(std::string_view text, int& index)
{
    std::uint64_t value = 0;
    if (!cli::ParseUnsigned(text, INT_MAX, value))
        return false;
    index = static_cast<int>(value);
    return true;
}

// The answers the viewer's window would give, from the arguments.
class CScriptedWindow final : public XR2::INavigationWindow {
public:
    CScriptedWindow(int current, std::optional<std::wstring> typedSteno, std::wstring typedTime)
        : m_current(current), m_typedSteno(std::move(typedSteno)), m_typedTime(std::move(typedTime))
    {
    }

    int CurrentStroke() const override { return m_current; }
    void GoToStroke(int index) override { m_goTo = index; }
    void ShowMessage(EIcon, const std::wstring& text) override { cli::PrintLine(text); }

    // The dialog is confirmed with the typed text; when that does not read, the viewer shows
    // the message and the dialog stays open, which is where this stops (as if cancelled).
    // Without typed text, the dialog is only said to open.
    bool AskSteno(const std::wstring&, const XR2::SStenoLayout& layout, std::vector<XR2::SStenoTime>& pattern) override
    {
        if (!m_typedSteno) {
            std::puts("dialog");
            return false;
        }
        std::wstring error;
        if (XR2::ReadStenoPattern(*m_typedSteno, layout, pattern, error))
            return true;
        ShowMessage(EIcon::error, error);
        return false;
    }

    // The dialog ends with OK after a refused text too, keeping the time it had.
    bool AskTime(std::uint32_t& time) override
    {
        std::wstring error;
        if (!XR2::ParseTimestamp(m_typedTime, time, error))
            ShowMessage(EIcon::error, error);
        return true;
    }

    // "goto N" when the views would have moved.
    void PrintDestination() const
    {
        if (m_goTo)
            std::printf("goto %d\n", *m_goTo);
    }

private:
    int m_current;
    std::optional<std::wstring> m_typedSteno;
    std::wstring m_typedTime;
    std::optional<int> m_goTo;
};

int FindSequenceCommand(const cli::Args& args)
{
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--start", true}}, parsed, error))
        return cli::UsageError(kFindSequence, error);
    if (parsed.positionals.size() != 2)
        return cli::UsageError(kFindSequence, "give one steno file and one PATTERN (quote it)");
    int start = 0;
    if (const std::string* value = parsed.Value("--start"); !value || !ParseIndex(*value, start))
        return cli::UsageError(kFindSequence, "--start takes a stroke index");
    XR2::CStenoFile file;
    int exitCode = 0;
    if (!OpenStenoFile(kFindSequence, parsed.positionals[0], file, exitCode))
        return exitCode;
    std::vector<XR2::SStenoTime> pattern;
    std::wstring wideError;
    if (!XR2::ReadStenoPattern(XR2::Utf8ToWide(parsed.positionals[1]), file.Layout(), pattern, wideError))
        return cli::Fail(kFindSequence, XR2::WideToUtf8(wideError));
    std::printf("%d\n", file.FindSequence(start, pattern));
    return 0;
}

int FindTimeCommand(const cli::Args& args)
{
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {}, parsed, error))
        return cli::UsageError(kFindTime, error);
    if (parsed.positionals.size() != 2)
        return cli::UsageError(kFindTime, "give one steno file and one time");
    std::uint32_t time = 0;
    if (!cli::ParseTimeArg(parsed.positionals[1], time, error))
        return cli::UsageError(kFindTime, error);
    XR2::CStenoFile file;
    int exitCode = 0;
    if (!OpenStenoFile(kFindTime, parsed.positionals[0], file, exitCode))
        return exitCode;
    std::printf("%d\n", file.FindByTime(time));
    return 0;
}

int SearchCommand(const cli::Args& args)
{
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--current", true}, {"--next", false}}, parsed, error))
        return cli::UsageError(kSearch, error);
    if (parsed.positionals.empty() || parsed.positionals.size() > 2)
        return cli::UsageError(kSearch, "give one steno file and at most one PATTERN (quote it)");
    int current = 0;
    if (const std::string* value = parsed.Value("--current"); !value || !ParseIndex(*value, current))
        return cli::UsageError(kSearch, "--current takes a stroke index");
    XR2::CStenoFile file;
    int exitCode = 0;
    if (!OpenStenoFile(kSearch, parsed.positionals[0], file, exitCode))
        return exitCode;
    // The steno view's current stroke is always one of the file's (0 in an empty file).
    if (current > 0 && current >= file.Count())
        return cli::UsageError(kSearch, "--current " + std::to_string(current) + " is past the last stroke (" +
                                            std::to_string(file.Count()) + " strokes)");
    const std::wstring typed = parsed.positionals.size() == 2 ? XR2::Utf8ToWide(parsed.positionals[1]) : L"";

    std::vector<XR2::SStenoTime> lastSearch;
    if (parsed.Has("--next")) {
        // PATTERN is the last search; Find Next opens the dialog when there is none.
        std::wstring wideError;
        if (!XR2::ReadStenoPattern(typed, file.Layout(), lastSearch, wideError))
            return cli::UsageError(kSearch, XR2::WideToUtf8(wideError));
        CScriptedWindow window(current, std::nullopt, {});
        XR2::FindNext(file, lastSearch, window);
        window.PrintDestination();
    } else {
        CScriptedWindow window(current, typed, {});
        XR2::FindSteno(file, lastSearch, window);
        window.PrintDestination();
    }
    return 0;
}

int GoToCommand(const cli::Args& args)
{
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--last", true}}, parsed, error))
        return cli::UsageError(kGoTo, error);
    if (parsed.positionals.size() != 2)
        return cli::UsageError(kGoTo, "give one steno file and one TEXT (quote it; \"\" is empty)");
    std::uint32_t last = XR2::kNoTime;
    if (const std::string* value = parsed.Value("--last"); value && !cli::ParseTimeArg(*value, last, error))
        return cli::UsageError(kGoTo, "--last: " + error);
    XR2::CStenoFile file;
    int exitCode = 0;
    if (!OpenStenoFile(kGoTo, parsed.positionals[0], file, exitCode))
        return exitCode;
    CScriptedWindow window(0, std::nullopt, XR2::Utf8ToWide(parsed.positionals[1]));
    XR2::GoToTimestamp(file, last, window);
    std::printf("last %u\n", last);
    window.PrintDestination();
    return 0;
}

}  // namespace

VANTOR_CLI_COMMAND(kFindSequence, "FILE.ovstn --start N PATTERN", FindSequenceCommand);
VANTOR_CLI_COMMAND(kFindTime, "FILE.ovstn TIME_CS", FindTimeCommand);
VANTOR_CLI_COMMAND(kSearch, "FILE.ovstn --current N [--next] [PATTERN]", SearchCommand);
VANTOR_CLI_COMMAND(kGoTo, "FILE.ovstn [--last TIME_CS] TEXT", GoToCommand);
