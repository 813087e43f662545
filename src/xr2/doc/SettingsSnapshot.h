#pragma once
// The keyboard settings of a document as they stood when copied: a detector that runs on
// another thread asks it instead of the document, so it takes no lock per row and gets the
// answers the document gave at the time of the copy.

#include "xr2/common/XR2Types.h"
#include "xr2/doc/DocRecords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace XR2 {

class CSettingsSnapshot : public IConstSource {
public:
    CSettingsSnapshot() = default;
    // current: the settings at the start of the stream; null when nothing is open.
    template <typename History>
    CSettingsSnapshot(const History& history, const std::uint8_t* current)
        : m_history(history.begin(), history.end()), m_hasCurrent(current != nullptr) {
        if (current) std::copy(current, current + kKeyboardSettingsSize, m_current.begin());
    }

    const std::uint8_t* GetSettingsAt(std::uint32_t time) override {
        return SettingsInForce(m_history, time, m_hasCurrent ? m_current.data() : nullptr);
    }

private:
    std::vector<SSettingsAtTime> m_history;
    std::array<std::uint8_t, kKeyboardSettingsSize> m_current{};
    bool m_hasCurrent = false;
};

}  // namespace XR2
