/*
 * Pure string helpers for '/'-separated paths: finding a path's folder, folding "." and ".." out
 * of an absolute path, and shortening a path's last name so that a suffix still fits within
 * kMaxNameBytes. None of them touches the file system.
 */
#include "insertfile/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace XR2 {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NormalisePath(const std::string& absolutePath) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The loop runs while at <= size, so text after the last '/' is still visited. Empty parts and
    // "." are skipped, and ".." drops the previous part; at the root it is ignored. "/a/./b/../c"
    // gives "/a/c" and "/../x" gives "/x".
    while (at <= absolutePath.size()) {
        std::size_t end = absolutePath.find('/', at);
        if (end == std::string::npos) end = absolutePath.size();
        const std::string part = absolutePath.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

std::string PathWithRoom(const std::string& path, std::size_t suffixBytes) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t nameBytes = path.size() - nameAt;
    if (nameBytes + suffixBytes <= kMaxNameBytes) return path;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = nameAt; i < path.size(); ++i) {
        hash ^= static_cast<unsigned char>(path[i]);
        hash *= 16777619u;
    }
    char tag[10];
    std::snprintf(tag, sizeof tag, "~%08x", static_cast<unsigned>(hash));
    // The 9 counts the tag: "~" and eight hex digits. With a 300-byte name and suffixBytes 4, room
    // is 255 - 13 = 242, so the name becomes 242 + 9 = 251 bytes and the suffix brings it to
    // exactly 255.
    const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffixBytes + 9);
    std::size_t keep = std::min(room, nameBytes);
    // Not inside a UTF-8 character: continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(path[nameAt + keep]) & 0xC0) == 0x80) --keep;
    return path.substr(0, nameAt + keep) + tag;
}

}  // namespace XR2
