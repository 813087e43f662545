/*
 * Support code for the vantor-cli commands: splitting arguments into options and positionals,
 * parsing numbers and times, reading bounded files and reporting errors. ParseOptions checks each
 * "--" argument against the given specs. The three number parsers share ParseDigits and its
 * overflow check, and ParseTimeArg builds on them. LoadLayoutFile reads through ReadWholeFile with
 * the record size as its limit. Fail prints a message tagged with the command name and returns the
 * exit status.
 */
#include "cli/CliCommon.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "steno/StenoTypes.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"

namespace cli {

const std::string* ParsedArgs::Value(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
}

bool ParseOptions(const Args& args, std::initializer_list<OptionSpec> specs, ParsedArgs& out,
                  std::string& error) {
    out = {};
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument counts as an option only if it is at least three characters long and starts
        // with "--", so "-x" and "-" are positionals. A bare "--" ends option parsing and is
        // dropped. Every later argument, including another "--", is a positional.
        if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (!optionsEnded && arg == "--") {
                optionsEnded = true;
                continue;
            }
            out.positionals.push_back(arg);
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            // Names are compared with their leading dashes; if several specs share a name, the
            // last one wins.
            if (arg == s.name) spec = &s;
        }
        if (!spec) {
            error = "unknown option " + arg;
            return false;
        }
        // A repeated option is an error and does not override the earlier value.
        if (out.Has(arg)) {
            error = "option " + arg + " given twice";
            return false;
        }
        if (!spec->takesValue) {
            // A flag is stored with an empty value, so Value returns a non-null pointer for it.
            out.options[arg] = "";
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value";
            return false;
        }
        // The next argument is taken as the value as it stands, even when it begins with "--".
        out.options[arg] = args[++i];
    }
    return true;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool HasHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool ParseDigits(std::string_view text, unsigned base, std::uint64_t max, std::uint64_t& value) {
    // Empty digits fail, so a bare "0x" is also rejected.
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        // This rejects a digit when v * base + d would exceed max. With max 0xFFFFFFFF, v =
        // 429496729 and d = 6: (4294967295 - 6) / 10 = 429496728, which is less than v, so the
        // digit is refused.
        if (static_cast<std::uint64_t>(d) > max || v > (max - static_cast<std::uint64_t>(d)) / base) return false;
        v = v * base + static_cast<std::uint64_t>(d);
    }
    value = v;
    return true;
}

}  // namespace

bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    return ParseDigits(text, 10, max, value);
}

bool ParseHex(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (HasHexPrefix(text)) text.remove_prefix(2);
    return ParseDigits(text, 16, max, value);
}

bool ParseNumber32(std::string_view text, std::uint32_t& value) {
    std::uint64_t v = 0;
    const bool ok = HasHexPrefix(text) ? ParseHex(text, 0xFFFFFFFFu, v) : ParseUnsigned(text, 0xFFFFFFFFu, v);
    if (ok) value = static_cast<std::uint32_t>(v);
    return ok;
}

bool ParseTimeArg(std::string_view text, std::uint32_t& time, std::string& error) {
    // Text is treated as a number if it has a hex prefix or is all decimal digits. Anything else
    // is parsed as a timestamp.
    const bool numeric = !text.empty() && (HasHexPrefix(text) ||
                                           text.find_first_not_of("0123456789") == std::string_view::npos);
    if (numeric) {
        if (ParseNumber32(text, time)) return true;
        error = "\"" + std::string(text) + "\" is not a number of centiseconds below 2^32";
        return false;
    }
    std::wstring wideError;
    if (XR2::ParseTimestamp(XR2::Utf8ToWide(text), time, wideError)) return true;
    error = XR2::WideToUtf8(wideError);
    return false;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        // The check comes before appending, so bytes.size() never exceeds maxBytes and the
        // subtraction cannot wrap. A file of exactly maxBytes is accepted.
        if (got > maxBytes - bytes.size()) {
            error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A short read ends the loop; ferror then tells a read error apart from end of file.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool LoadLayoutFile(const std::string& path, XR2::SStenoLayout& layout, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // The size limit rejects longer files, and the exact-size check below rejects shorter ones.
    if (!ReadWholeFile(path, sizeof layout, bytes, error)) return false;
    if (bytes.size() != sizeof layout) {
        error = path + " is not a " + std::to_string(sizeof layout) + "-byte key layout record";
        return false;
    }
    std::memcpy(&layout, bytes.data(), sizeof layout);
    return true;
}

void PrintLine(std::wstring_view text, std::FILE* out) {
    const std::string utf8 = XR2::WideToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
    std::fputc('\n', out);
}

int Fail(const char* command, const std::string& text) {
    std::fprintf(stderr, "vantor-cli %s: %s\n", command, text.c_str());
    return 1;
}

}  // namespace cli
