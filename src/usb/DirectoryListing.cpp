/*
 * Turns a writer's listing payload into file records. The payload holds fixed-size 8.3 entries,
 * each followed by a NUL-ended long name when the kind is 1 or 2. Each entry's packed date and
 * time become local epoch seconds.
 */
#include "usb/DirectoryListing.h"

#include <cstring>
#include <ctime>

#include "usb/WriterPacket.h"

namespace OvUsb {

namespace {

constexpr std::size_t kDateOffset = 24;
constexpr std::size_t kTimeOffset = 22;
constexpr std::size_t kAttrOffset = 11;
constexpr std::size_t kSizeOffset = 28;

int DaysInMonth(int year, int month)
{
    // This is only reached with a month from 1 to 12, because FatToTime tests month > 12 first and
    // the || stops there.
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The 8.3 name: the name field up to its first space, then "." and the extension up to its
// first space when the extension is not blank.
std::string ShortName(const std::uint8_t* entry)
{
    // The name and extension fields are space padded, so "README  TXT" gives "README.TXT".
    std::string name;
    for (int i = 0; i < 8 && entry[i] != ' '; ++i)
        name += char(entry[i]);
    if (entry[8] != ' ') {
        name += '.';
        for (int i = 8; i < 11 && entry[i] != ' '; ++i)
            name += char(entry[i]);
    }
    return name;
}

}  // namespace

std::optional<std::int64_t> FatToTime(std::uint16_t date, std::uint16_t time)
{
    // The date packs years since 1980, month and day in 7, 4 and 5 bits. The time packs hours,
    // minutes and halved seconds in 5, 6 and 5 bits, so (13 << 11) | (45 << 5) | 10 reads as
    // 13:45:20.
    const int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    int second = (time & 0x1F) * 2;
    // A zero month or day is read as 1, and hours and seconds past their range are clamped (the
    // seconds field reaches 62). A bad minute, month or day refuses the whole time.
    month = month == 0 ? 1 : month;
    day = day == 0 ? 1 : day;
    hour = hour > 23 ? 23 : hour;
    second = second > 59 ? 59 : second;
    if (month > 12 || minute > 59 || day > DaysInMonth(year, month))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // the system decides daylight saving
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return std::nullopt;
    return std::int64_t(t);
}

SListingPage ParseListing(const std::uint8_t* payload, std::size_t length, std::uint32_t kind,
                          const std::string& folder, std::vector<WriterFileInfo>& out)
{
    SListingPage page;
    // An unknown kind yields no entries and sets knownKind to false, leaving out untouched.
    if (kind > 2) {
        page.knownKind = false;
        return page;
    }
    const bool longNames = kind != 0;
    std::size_t pos = 0;
    // pos never passes length, so the unsigned difference cannot wrap; a tail shorter than one
    // entry is left unread.
    while (length - pos >= kEntrySize) {
        const std::uint8_t* entry = payload + pos;
        if (entry[0] == 0)
            break;
        pos += kEntrySize;
        ++page.walked;
        std::string longName;
        if (longNames) {
            // The long name ends at its NUL, or at the end of what arrived.
            const void* nul = std::memchr(payload + pos, 0, length - pos);
            const std::size_t end = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - payload) : length;
            longName.assign(reinterpret_cast<const char*>(payload + pos), end - pos);
            pos = nul ? end + 1 : end;
        }
        // Entries that start with a space are counted in walked and their long name is consumed,
        // so the next entry is still found, but they are not reported.
        if (entry[0] == ' ')
            continue;
        WriterFileInfo info;
        info.name = longNames && longName != "." && longName != ".." ? longName : ShortName(entry);
        info.folder = folder;
        info.time = FatToTime(LoadLE16(entry + kDateOffset), LoadLE16(entry + kTimeOffset));
        info.size = LoadLE32(entry + kSizeOffset);
        info.attributes = entry[kAttrOffset];
        out.push_back(std::move(info));
    }
    return page;
}

}  // namespace OvUsb
