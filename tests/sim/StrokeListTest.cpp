/*
 * Checks that stroke lists are read from text into stroke values and that a list is repeated or
 * cut to a given length. Each parse case starts from a one-element vector and compares the vector
 * and the error text after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/StrokeList.h"

namespace sim {
namespace {

TEST(StrokeList, ReadsWordsSeparatedBySlashesBlanksAndLines) {
    struct SCase {
        std::string text;
        std::vector<std::uint32_t> strokes;
    };
    const SCase cases[] = {
        {"TPHOT -T/KAT\r\nSKP", {0x00208054, 0x00200000, 0x00200021, 0x000000B0}},
        {"\xEF\xBB\xBF" "TO\n\n\tAEU  ", {0x00008040, 0x00003001}},  // byte order mark, blank lines
        {"#1-9 STKPWHR", {0x00220080, 0x000000FE}},  // number bar (key 22) has a channel
        {" \n\t\r\n", {}},
    };
    for (const SCase& c : cases) {
        // The 0xDEAD seed shows that a successful parse replaces the vector instead of appending
        // to it, so the blank-only case must end with it empty.
        std::vector<std::uint32_t> strokes{0xDEAD};
        std::string error;
        EXPECT_TRUE(ParseStrokeList(c.text, strokes, error)) << c.text << ": " << error;
        EXPECT_EQ(strokes, c.strokes) << c.text;
    }
}

TEST(StrokeList, RefusesTextThatIsNotNotationNamingTheLine) {
    struct SCase {
        std::string text;
        std::string error;
    };
    const SCase cases[] = {
        {"TO\nTPHOT\nTO XYZ", "line 3: Unable to understand \"XYZ\": Character \"X\""},
        {"TO/", "line 1: Unable to understand \"/\": Cannot interpret empty string"},
        {"TO\n\nKAT-(", "line 3: \"KAT-(\" uses a key that has no sample channel"},  // key 23
        {"-!", "line 1: \"-!\" uses a key that has no sample channel"},               // key 24
    };
    for (const SCase& c : cases) {
        std::vector<std::uint32_t> strokes{0xDEAD};
        std::string error;
        EXPECT_FALSE(ParseStrokeList(c.text, strokes, error)) << c.text;
        // rfind at position 0 matches only at the start, so the error must begin with the expected
        // line and message but may carry more text after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(strokes, std::vector<std::uint32_t>{0xDEAD}) << "left as it was";
    }
}

TEST(StrokeList, CycleRepeatsOrCutsTheList) {
    const std::vector<std::uint32_t> list{1, 2, 3};
    // Seven strokes from a list of three repeat it twice and add its first element, two strokes
    // cut it short, and an empty list stays empty whatever count is asked.
    EXPECT_EQ(CycleStrokes(list, 7), (std::vector<std::uint32_t>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(CycleStrokes(list, 2), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(CycleStrokes({}, 5).empty());
}

}  // namespace
}  // namespace sim
