#pragma once
// A path holder: an empty path reads as none.

#include <string>

namespace XR2 {

class CFilePath {
public:
    static constexpr std::size_t kMaxFileName = 256;  // characters of GetFileName

    void Set(std::string path) { m_path = std::move(path); }
    void Clear() { m_path.clear(); }
    bool IsEmpty() const { return m_path.empty(); }
    const std::string& Get() const { return m_path; }

    // The part after the last separator, at most kMaxFileName bytes (cut at a character).
    std::string FileName() const;
    // The file name without its extension (from the last '.').
    std::string FileTitle() const;

private:
    std::string m_path;
};

}  // namespace XR2
