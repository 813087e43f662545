#pragma once
// How the two views keep each other in step. A view tells its partner what the user
// selected; the partner selects and scrolls to it and never calls back.

#include <cstdint>

namespace XR2 {

class ISync {
public:
    // Select what lies between firstTime (of the first selected item) and lastTime (of the
    // last one), times of day in centiseconds; firstKeys are the stroke bits of the first
    // selected item.
    virtual void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) = 0;

protected:
    ~ISync() = default;  // views are never owned through this interface
};

}  // namespace XR2
