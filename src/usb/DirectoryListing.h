#pragma once
// The writer's directory listings: FAT directory entries of 32 bytes, each followed under
// listing kinds 1 and 2 by its NUL-terminated UTF-8 long name. Everything here reads only
// the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OvUsb {

constexpr std::uint8_t kAttrFolder = 0x10;
constexpr std::size_t kEntrySize = 32;

// One file or folder stored on the writer.
struct WriterFileInfo {
    std::string name;    // the name's bytes as the writer sent them (UTF-8 if it is sane)
    std::string folder;  // the folder listed: starts and ends with "\"; the root is "\"
    std::optional<std::int64_t> time;  // seconds since the epoch; none for an invalid FAT date
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;

    bool IsFolder() const { return (attributes & kAttrFolder) != 0; }
    friend bool operator==(const WriterFileInfo&, const WriterFileInfo&) = default;
};

// A FAT date and time taken as local time. Day 0 and month 0 count as 1, hours above 23 as
// 23 and seconds above 59 as 59; a month above 12, a minute above 59 or a day past the
// month's end is no time at all.
std::optional<std::int64_t> FatToTime(std::uint16_t date, std::uint16_t time);

// What one listing reply held.
struct SListingPage {
    bool knownKind = true;      // kinds 0, 1 and 2; nothing is read from another
    std::size_t walked = 0;     // entries walked, blank ones included (the next entry index)
};

// Appends one WriterFileInfo per entry of a listing reply's payload.
SListingPage ParseListing(const std::uint8_t* payload, std::size_t length, std::uint32_t kind,
                          const std::string& folder, std::vector<WriterFileInfo>& out);

}  // namespace OvUsb
