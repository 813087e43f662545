// Header parsing followed by skimming to the end.

#include "FuzzFeed.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace XR2;
    // Static, so one codec serves every input in turn.
    static auto codec = std::make_unique<CKeyCodex>();
    // Sums what SkimStep reports across all steps, so it can be checked against the codec's own
    // count at the end.
    std::uint64_t consumed = 0;
    fuzz::Feed(*codec, data, size, [&](bool& failed) {
        bool any = false;
        for (int steps = 0; steps < 1000000; ++steps) {
            SSkimResult r;
            const std::uint64_t before = consumed;
            if (!codec->SkimStep(r, consumed)) {
                failed = true;
                return any;
            }
            // A step never moves consumption backward, nor past one input ring's capacity.
            fuzz::Require(consumed >= before && consumed - before <= std::uint64_t(kInputRingCapacity));
            fuzz::Require(!r.frameCompleted || r.progress);
            std::uint16_t type, length;
            std::uint32_t value;
            std::uint8_t settings[kKeyboardSettingsSize];
            while (codec->PeekSideItem(type, length, value)) fuzz::Require(codec->PopSideItem(settings));
            // No progress means the codec is stalled, so control returns and Feed can supply more
            // bytes.
            if (!r.progress) return any;
            any = true;
        }
        std::abort();
    });
    fuzz::Require(consumed == codec->ConsumedBytes());
    return 0;
}
