/*
 * Derives a file name and its title from the stored path, shortening overlong names.
 */
#include "insertfile/FilePath.h"

namespace XR2 {

std::string CFilePath::FileName() const {
    const std::size_t slash = m_path.find_last_of('/');
    std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (name.size() > kMaxFileName) {
        // Backs up over UTF-8 continuation bytes so that a character cut at the limit is dropped
        // whole.
        std::size_t cut = kMaxFileName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

std::string CFilePath::FileTitle() const {
    std::string name = FileName();
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace XR2
