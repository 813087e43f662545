/*
 * Tests CCompletionPort: keys leave Wait in posting order, a timed Wait with nothing posted gives
 * no value, and a Wait blocked on another thread returns the key posted to it.
 */
#include "xr2/common/CompletionPort.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using XR2::CCompletionPort;

TEST(CompletionPort, KeysComeOutInPostingOrderAndAWaitCanTimeOut)
{
    CCompletionPort port;
    EXPECT_FALSE(port.Wait(0ms).has_value());
    EXPECT_FALSE(port.Wait(20ms).has_value());
    port.Post(7);
    port.Post(XR2::kStopKey);
    EXPECT_EQ(port.Wait(0ms), 7u);
    EXPECT_EQ(port.Wait(), XR2::kStopKey);
    EXPECT_FALSE(port.Wait(0ms).has_value());
}

TEST(CompletionPort, AWaitingWorkerWakesWhenAKeyIsPosted)
{
    CCompletionPort port;
    std::optional<std::uintptr_t> seen;
    std::thread worker([&] { seen = port.Wait(60s); });
    // The sleep lets the worker reach Wait first.
    std::this_thread::sleep_for(20ms);
    port.Post(XR2::kStopKey);
    worker.join();
    EXPECT_EQ(seen, XR2::kStopKey);
}
