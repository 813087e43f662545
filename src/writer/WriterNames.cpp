/*
 * Checks names from the writer as single path components, renders them for messages, and splits
 * writer folder strings into names. UnsafeNameReason walks the name one character at a time with
 * Utf8Length, then checks the trailing character and reserved device names. PrintableName uses the
 * same decoder to decide which bytes to escape.
 */
#include "writer/WriterNames.h"

#include <cctype>
#include <cstdio>

namespace writer {

namespace {

// The length of the UTF-8 character at text[i], or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    // Lead bytes 0x80 to 0xC1 give 0, so two-byte overlong forms are refused here; the later check
    // covers three- and four-byte overlong forms.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > text.size())
        return 0;
    // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    unsigned value = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (byte(i + k) & 0x3F);
    }
    if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

bool IsReservedDeviceName(const std::string& name)
{
    // Only the part before the first dot counts, without trailing spaces: "com1 .txt" becomes
    // "COM1" and is reserved.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    // Only digits 1 to 9 count, so "COM0" and "LPT10" pass.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

}  // namespace

std::optional<std::string> UnsafeNameReason(const std::string& name)
{
    if (name.empty())
        return "the name is empty";
    if (name == "." || name == "..")
        return "the name is \"" + name + "\"";
    if (name.size() > kMaxNameBytes)
        return "the name is longer than 255 bytes";
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // NUL is tested before the wider control-character test so that it gets its own reason.
        if (c == 0)
            return "the name holds a NUL byte";
        if (c < 0x20 || c == 0x7F)
            return "the name holds a control character";
        if (c == '/' || c == '\\' || c == ':')
            return std::string("the name holds \"") + char(c) + "\"";
        const std::size_t n = Utf8Length(name, i);
        if (n == 0)
            return "the name is not valid UTF-8";
        i += n;
    }
    // The name is known to be non-empty here, so back() is valid.
    if (name.back() == '.' || name.back() == ' ')
        return "the name ends in a dot or a space";
    if (IsReservedDeviceName(name))
        return "the name is a reserved device name";
    return std::nullopt;
}

std::string PrintableName(const std::string& name)
{
    std::string text;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++characters) {
        // Counts characters, not bytes, and an escape counts as one, so at most 80 characters come
        // before "...".
        if (characters == 80) {
            text += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Control bytes are forced to an escape because Utf8Length would accept them as one-byte
        // characters.
        const std::size_t n = c < 0x20 || c == 0x7F ? 0 : Utf8Length(name, i);
        if (n == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
            ++i;
        } else {
            text.append(name, i, n);
            i += n;
        }
    }
    return text;
}

bool SplitWriterFolder(const std::string& folder, std::vector<std::string>& parts)
{
    parts.clear();
    // Because the last character is a backslash, find below always finds one: "\A\B\" gives "A"
    // and "B", and "\" gives no names and true.
    if (folder.empty() || folder.front() != '\\' || folder.back() != '\\')
        return false;
    std::size_t start = 1;
    while (start < folder.size()) {
        const std::size_t end = folder.find('\\', start);
        if (end == start)
            return false;  // "\\" inside: an empty name
        parts.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

}  // namespace writer
