#pragma once
// Argument and output helpers shared by the vantor-cli subcommands.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Command.h"

namespace XR2 {
struct SStenoLayout;
}

namespace cli {

struct OptionSpec {
    const char* name;  // with its dashes: "--layout"
    bool takesValue;
};

struct ParsedArgs {
    std::map<std::string, std::string> options;  // flags map to ""
    std::vector<std::string> positionals;

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    const std::string* Value(const std::string& name) const;
};

// Options are "--name" or "--name VALUE", anywhere before a "--", which ends them. Anything
// else, "-T" included (steno text may start with a hyphen), is positional. Unknown, repeated
// or value-less options are errors.
bool ParseOptions(const Args& args, std::initializer_list<OptionSpec> specs, ParsedArgs& out,
                  std::string& error);

// Decimal digits only: no sign, blanks or prefix; false past max.
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value);
// Hexadecimal digits with an optional "0x"/"0X"; false past max.
bool ParseHex(std::string_view text, std::uint64_t max, std::uint64_t& value);
// Decimal, or hexadecimal after "0x"/"0X": a u32.
bool ParseNumber32(std::string_view text, std::uint32_t& value);

// A time argument: a number is centiseconds (decimal or "0x" hex; 0xFFFFFFFF is the no-time
// value and is let through), anything else is time text ("13:14:15.75").
bool ParseTimeArg(std::string_view text, std::uint32_t& time, std::string& error);

// Reads a whole file (a pipe too) of at most maxBytes.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// A 68-byte key layout record from a file.
bool LoadLayoutFile(const std::string& path, XR2::SStenoLayout& layout, std::string& error);

// Writes the text as UTF-8 and a newline.
void PrintLine(std::wstring_view text, std::FILE* out = stdout);

// ---- commands on key-sample files ---------------------------------------------------------

// Prints "vantor-cli COMMAND: TEXT" on stderr; returns 1.
int Fail(const char* command, const std::string& text);

// Runs a command body, reporting what the file store raises.
template <typename Body>
int Guarded(const char* command, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return Fail(command, e.what());
    }
}

}  // namespace cli
