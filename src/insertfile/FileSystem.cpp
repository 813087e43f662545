#include "insertfile/FileSystem.h"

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

}  // namespace XR2
