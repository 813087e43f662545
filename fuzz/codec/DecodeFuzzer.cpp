// Header parsing followed by decoding to the end, with rows read now and then.

#include "FuzzFeed.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace XR2;
    static auto codec = std::make_unique<CKeyCodex>();
    std::uint32_t rowsTaken = 0;
    fuzz::Feed(*codec, data, size, [&](bool& failed) {
        bool any = false;
        for (int steps = 0; steps < 1000000; ++steps) {
            bool progress = false;
            if (!codec->DecodeStep(progress)) {
                failed = true;
                return any;
            }
            if (progress) {
                any = true;
                continue;
            }
            std::uint16_t type, length;
            std::uint32_t value;
            std::uint8_t settings[kKeyboardSettingsSize];
            while (codec->PeekSideItem(type, length, value)) fuzz::Require(codec->PopSideItem(settings));
            // Read a few rows when stalled, so that full channel rings are met too.
            SSampleRow row;
            std::uint32_t base;
            std::int32_t offset;
            int got = 0;
            const int want = (rowsTaken++ & 7) == 0 ? 1 : 1 << 20;
            while (got < want && codec->ReadRow(row, base, offset)) ++got;
            fuzz::Require(codec->RowsAvailable() >= 0);
            if (got == 0) return any;
            any = true;
        }
        std::abort();
    });
    return 0;
}
