// Time text. Byte 0: bit 1 = the text is UTF-8. Then the text.


#include "FuzzSupport.h"
#include "steno/Timestamp.h"
#include "xr2/common/XR2Types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::wstring text = FuzzWideText(data + 1, size - 1, (data[0] & 2) != 0);
    constexpr std::uint32_t kBefore = 123456;
    std::uint32_t time = kBefore;
    std::wstring error;
    if (!XR2::ParseTimestamp(text, time, error)) {
        FuzzCheck(time == kBefore);
        FuzzCheck(error == L"Nothing was entered." || error == L"Too many values were entered." ||
              error == L"The time entered is too large." ||
              error == L"The character \"-\" is not allowed in a time.");
        return 0;
    }
    FuzzCheck(time != XR2::kNoTime);
    const std::wstring shown = XR2::FormatTimestamp(time);
    FuzzCheck(shown.size() == 11);
    // Below 60 hours the shown text reads back to the same time.
    if (time < 60u * 360000u) {
        std::uint32_t again = 0;
        FuzzCheck(XR2::ParseTimestamp(shown, again, error) && again == time);
    }
    return 0;
}
