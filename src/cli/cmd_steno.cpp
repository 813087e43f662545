// Steno notation and time text: steno-text, parse-steno, format-time, parse-time.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"

namespace {

// Each name is used both to register its command below and as the prefix of that command's usage
// errors.
constexpr const char* kStenoText = "steno-text";
constexpr const char* kParseSteno = "parse-steno";
constexpr const char* kFormatTime = "format-time";
constexpr const char* kParseTime = "parse-time";

// Splits the arguments of a command that takes --layout; the layout is the default unless
// the option names a file.
bool ArgsWithLayout(const char* name, const cli::Args& args, cli::ParsedArgs& parsed,
                    XR2::SStenoLayout& layout, int& exitCode) {
    std::string error;
    if (!cli::ParseOptions(args, {{"--layout", true}}, parsed, error)) {
        exitCode = cli::UsageError(name, error);
        return false;
    }
    // The default is set before --layout is looked at, so without the option the commands use it,
    // and LoadLayoutFile gets it as its starting value.
    layout = XR2::DefaultStenoLayout();
    if (const std::string* path = parsed.Value("--layout");
        path && !cli::LoadLayoutFile(*path, layout, error)) {
        exitCode = cli::UsageError(name, error);
        return false;
    }
    return true;
}

int StenoTextCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    XR2::SStenoLayout layout;
    int exitCode = 0;
    if (!ArgsWithLayout(kStenoText, args, parsed, layout, exitCode)) return exitCode;
    if (parsed.positionals.empty()) return cli::UsageError(kStenoText, "no stroke bits given");
    std::vector<std::uint32_t> strokes;
    // Every argument is checked before anything is printed, so one bad argument gives a usage
    // error and no partial output.
    for (const std::string& arg : parsed.positionals) {
        std::uint64_t bits = 0;
        // The limit 0xFFFFFFFF is what makes the cast below lossless: a value with more than 32
        // bits is refused here.
        if (!cli::ParseHex(arg, 0xFFFFFFFFu, bits)) {
            return cli::UsageError(kStenoText, "\"" + arg + "\" is not 32-bit hexadecimal stroke bits");
        }
        strokes.push_back(static_cast<std::uint32_t>(bits));
    }
    const XR2::CStenoNotation notation(&layout);
    for (std::uint32_t stroke : strokes) cli::PrintLine(notation.StrokeText(stroke));
    return 0;
}

int ParseStenoCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    XR2::SStenoLayout layout;
    int exitCode = 0;
    if (!ArgsWithLayout(kParseSteno, args, parsed, layout, exitCode)) return exitCode;
    if (parsed.positionals.size() != 1) return cli::UsageError(kParseSteno, "give one TEXT (quote it)");
    const XR2::CStenoNotation notation(&layout);
    std::vector<XR2::SStenoTime> strokes;
    std::wstring error;
    bool interpreted = false;
    // A text the notation cannot parse prints the parser's own message and exits 1, not the usage
    // code.
    if (!notation.ParseSteno(XR2::Utf8ToWide(parsed.positionals[0]), strokes, error, interpreted)) {
        cli::PrintLine(error);
        return 1;
    }
    // Each stroke is printed as eight upper-case hex digits, for example 0x0000001F.
    for (const XR2::SStenoTime& s : strokes) std::printf("0x%08X\n", s.stroke);
    return 0;
}

int FormatTimeCommand(const cli::Args& args) {
    if (args.empty()) return cli::UsageError(kFormatTime, "no time given");
    std::vector<std::uint32_t> times;
    // All times are checked before printing, as in steno-text.
    for (const std::string& arg : args) {
        std::uint32_t cs = 0;
        if (!cli::ParseNumber32(arg, cs)) {
            return cli::UsageError(kFormatTime, "\"" + arg + "\" is not a number of centiseconds below 2^32");
        }
        times.push_back(cs);
    }
    for (std::uint32_t cs : times) cli::PrintLine(XR2::FormatTimestamp(cs));
    return 0;
}

int ParseTimeCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--previous", true}}, parsed, error)) {
        return cli::UsageError(kParseTime, error);
    }
    if (parsed.positionals.size() != 1) return cli::UsageError(kParseTime, "give one TEXT (quote it)");
    // time is kNoTime, or the --previous value, when ParseTimestamp is called, and holds the
    // parsed centiseconds once it succeeds.
    std::uint32_t time = XR2::kNoTime;
    if (const std::string* previous = parsed.Value("--previous");
        previous && !cli::ParseNumber32(*previous, time)) {
        return cli::UsageError(kParseTime, "--previous takes centiseconds below 2^32");
    }
    std::wstring wideError;
    if (!XR2::ParseTimestamp(XR2::Utf8ToWide(parsed.positionals[0]), time, wideError)) {
        cli::PrintLine(wideError);
        return 1;
    }
    // The number and its formatted form share one line: the number, a space, then the text
    // PrintLine writes.
    std::printf("%u ", time);
    cli::PrintLine(XR2::FormatTimestamp(time));
    return 0;
}

}  // namespace

VANTOR_CLI_COMMAND(kStenoText, "[--layout FILE] BITS...", StenoTextCommand);
VANTOR_CLI_COMMAND(kParseSteno, "[--layout FILE] TEXT", ParseStenoCommand);
VANTOR_CLI_COMMAND(kFormatTime, "CS...", FormatTimeCommand);
VANTOR_CLI_COMMAND(kParseTime, "[--previous CS] TEXT", ParseTimeCommand);
