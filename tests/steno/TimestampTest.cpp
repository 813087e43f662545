#include <gtest/gtest.h>

#include <string>

#include "steno/Timestamp.h"
#include "xr2/common/XR2Types.h"

namespace XR2 {
namespace {

TEST(Timestamp, FormatsHoursModuloSixty) {
    const struct {
        std::uint32_t time;
        const wchar_t* text;
    } cases[] = {
        {kNoTime, L"00:00:00.00"},
        {0, L"00:00:00.00"},
        {4765575, L"13:14:15.75"},
        {kOneDay, L"24:00:00.00"},           // past midnight of the same recording
        {kOneDay + 4765575, L"37:14:15.75"},
        {21600000, L"00:00:00.00"},          // 60 hours wrap
        {kNoTime - 1, L"50:27:52.94"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.time), c.text) << c.time;
}

TEST(Timestamp, ReadsTheShortForms) {
    const struct {
        const wchar_t* text;
        std::uint32_t time;
    } cases[] = {
        {L"13:14:15.75", 4765575},
        {L"13:14:15", 4765500},
        {L"13:14", 4764000},          // two plain fields: hours and minutes
        {L"13", 1300},                // one field: seconds
        {L"13.5", 1305},              // the fraction counts hundredths
        {L".75", 75},
        {L"1.234", 199},              // a fraction above 99 is 99
        {L"1:13:14:15", 13405500},    // a day field in front
        {L"1:2:3:4:5", 18384500},     // five plain fields: the first counts for nothing
        {L"13 14", 4764000},
        {L"13:14:", 4764000},         // an empty seconds field
        {L"13.", 1300},
        {L"0:75:90", 75 * 6000 + 90 * 100},  // no range check
        {L"1.2.3", 102},              // only the first "." opens the fraction
        {L"13h14m15", 4765500},       // letters separate fields like colons
        {L"497:2:27:52.94", 0xFFFFFFFEu},  // the largest time
        {L"0000000000013", 1300},     // leading zeros do not overflow
    };
    for (const auto& c : cases) {
        std::uint32_t time = 42;
        std::wstring error;
        EXPECT_TRUE(ParseTimestamp(c.text, time, error)) << c.text << ": " << std::string(error.begin(), error.end());
        EXPECT_EQ(time, c.time) << c.text;
    }
}

TEST(Timestamp, RefusesTextThatIsNoTimeAndKeepsThePreviousTime) {
    const std::wstring nothing = L"Nothing was entered.";
    const std::wstring tooMany = L"Too many values were entered.";
    const std::wstring tooLarge = L"The time entered is too large.";
    const std::wstring hyphen = L"The character \"-\" is not allowed in a time.";
    const struct {
        const wchar_t* text;
        const std::wstring& error;
    } cases[] = {
        {L"", nothing},
        {L"1:2:3:4:5:6", tooMany},
        {L"1:2:3:4:5:", tooMany},     // the end closes a sixth, empty field
        {L"1:2:3:4:5.6", tooMany},
        {L"497:2:27:52.95", tooLarge},  // exactly the no-time value
        {L"497:2:27:53", tooLarge},
        {L"4294967296", tooLarge},      // a field past 32 bits
        {L"42949673", tooLarge},        // seconds whose sum passes 32 bits
        {L".99999999999999999999", tooLarge},
        {L"99999999999999999999999999:1:2:3:4", tooLarge},  // even in the ignored field
        {L"-5", hyphen},
        {L"13-14", hyphen},
        {L"13:14:15.-7", hyphen},
    };
    for (const auto& c : cases) {
        std::uint32_t time = 4765575;
        std::wstring error;
        EXPECT_FALSE(ParseTimestamp(c.text, time, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(time, 4765575u) << c.text;
    }
}

}  // namespace
}  // namespace XR2
