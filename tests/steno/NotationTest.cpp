#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "steno/StenoNotation.h"

namespace XR2 {
namespace {

std::vector<std::uint32_t> Bits(const std::vector<SStenoTime>& strokes) {
    std::vector<std::uint32_t> bits;
    for (const SStenoTime& s : strokes) bits.push_back(s.stroke);
    return bits;
}

struct ParseCase {
    const wchar_t* text;
    std::vector<std::uint32_t> strokes;
};

TEST(StenoNotation, KeyBitsFollowTheByteOrder) {
    const std::uint32_t expected[kStenoKeyCount] = {
        0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x8000, 0x4000, 0x2000, 0x1000, 0x800,
        0x400, 0x200, 0x100, 0x800000, 0x400000, 0x200000, 0x100000, 0x80000, 0x40000, 0x20000,
        0x10000, 0x80000000};
    std::uint32_t all = 0;
    for (int j = 0; j < kStenoKeyCount; ++j) {
        EXPECT_EQ(StenoKeyBit(j), expected[j]) << "key " << j;
        all |= StenoKeyBit(j);
    }
    EXPECT_EQ(all, kStenoKeyMask);
}

TEST(StenoNotation, ParsesSequencesWithTheDefaultLayout) {
    const ParseCase cases[] = {
        {L"/E/SAT/AT/-T/SET", {0x00002000, 0x00200081, 0x00200001, 0x00200000, 0x00202080}},
        {L"/sat", {0x00200081}},                          // lower case reads as upper case
        {L"/EK", {0x00002000, 0x00000020}},               // out-of-order key starts a new stroke
        {L"", {}},
        {L"   ", {}},
        {L" /SAT", {0x00200081}},
        {L"/S A T", {0x00200081}},                        // blanks inside a stroke are ignored
        {L"SAT/AT", {0x00200081, 0x00200001}},            // no leading slash
        {L"#", {0x00020000}},
        {L"/#S", {0x00120000}},                           // number mode matches the number row only
        {L"/1-9", {0x00220080}},                          // a digit sets the number bar by itself
        {L"/#1-9", {0x00220080}},
        {L"/1#2", {0x000200C0}},                          // "#" repeated sets nothing more
        {L"/-!", {0x80000000}},
        {L"/-T-S", {0x00300000}},                         // a hyphen can move back
        {L"/AS", {0x00100001}},                           // S after a vowel is the right-bank S
        {L"/R-R", {0x00000402}},
        {L"/1234506789", {0x00A28AD5}},
        {L"/12345067890", {0x00A28AD5, 0x00028000}},      // no second "0" after "9"
        {L"/STKPWHRAO*EUFRPBLGTSDZ#(!", {0x80FFFFFF}},    // after "#" the number row goes on
    };
    const CStenoNotation notation;
    for (const ParseCase& c : cases) {
        std::vector<SStenoTime> strokes;
        std::wstring error;
        bool interpreted = true;
        ASSERT_TRUE(notation.ParseSteno(c.text, strokes, error, interpreted)) << c.text;
        EXPECT_FALSE(interpreted);
        EXPECT_EQ(Bits(strokes), c.strokes) << c.text;
        for (const SStenoTime& s : strokes) EXPECT_EQ(s.time, kNoTime);
    }
}

struct ErrorCase {
    const wchar_t* text;
    const wchar_t* error;
};

TEST(StenoNotation, ReportsWhatItCannotRead) {
    const ErrorCase cases[] = {
        {L"/x", L"Unable to understand \"/x\": Character \"x\" is either invalid or in a bad location"},
        {L"/STK/x/AT",
         L"Unable to understand \"/x/AT\": Character \"x\" is either invalid or in a bad location"},
        {L"SAT/x", L"Unable to understand \"/x\": Character \"x\" is either invalid or in a bad location"},
        {L"SATx", L"Unable to understand \"x\": Character \"x\" is either invalid or in a bad location"},
        {L"/-", L"Unable to understand \"/-\": Character \"-\" is either invalid or in a bad location"},
        {L"/- ", L"Unable to understand \"/- \": Character \" \" is either invalid or in a bad location"},
        {L"/STK/", L"Unable to understand \"/\": Cannot interpret empty string"},
        {L"//", L"Unable to understand \"//\": Cannot interpret empty string"},
        {L"/", L"Unable to understand \"/\": Cannot interpret empty string"},
        {L"/S\u00e9", L"Unable to understand \"\u00e9\": Character \"\u00e9\" is either invalid or in a bad location"},
    };
    const CStenoNotation notation;
    for (const ErrorCase& c : cases) {
        std::vector<SStenoTime> strokes;
        std::wstring error;
        bool interpreted = true;
        EXPECT_FALSE(notation.ParseSteno(c.text, strokes, error, interpreted)) << c.text;
        EXPECT_FALSE(interpreted);
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(StenoNotation, EmbeddedZeroIsAnInvalidCharacterNotTheEnd) {
    const CStenoNotation notation;
    std::vector<SStenoTime> strokes;
    std::wstring error;
    bool interpreted = false;
    const std::wstring text(L"/S\0A", 4);
    EXPECT_FALSE(notation.ParseSteno(text, strokes, error, interpreted));
    EXPECT_EQ(error, std::wstring(L"Unable to understand \"\0A\": Character \"\0\" is either invalid or in a bad location", 79));
}

TEST(StenoNotation, ParseStrokeLeavesTheCursorWhereTheStrokeEnded) {
    const CStenoNotation notation;
    const std::wstring text = L"SAT/EK";
    std::size_t cursor = 0;
    std::uint32_t stroke = 0;
    std::wstring error;
    ASSERT_TRUE(notation.ParseStroke(text, cursor, stroke, error));
    EXPECT_EQ(cursor, 3u);  // on the "/"
    cursor = 4;
    ASSERT_TRUE(notation.ParseStroke(text, cursor, stroke, error));
    EXPECT_EQ(stroke, 0x00002000u);
    EXPECT_EQ(cursor, 5u);  // on the "K" that did not fit
    ASSERT_TRUE(notation.ParseStroke(text, cursor, stroke, error));
    EXPECT_EQ(cursor, text.size());
}

TEST(StenoNotation, WritesStrokesWithTheDefaultLayout) {
    const struct {
        std::uint32_t stroke;
        const wchar_t* text;
    } cases[] = {
        {0x00200081, L"/SAT"},
        {0x00200080, L"/S-T"},
        {0x00200000, L"/-T"},
        {0x00220080, L"/#1-9"},
        {0x00020000, L"/#"},
        {0x80000000, L"/-!"},
        {0x00010000, L"/-("},
        {0x00000000, L"/"},
        {0x7F000000, L"/"},                    // bits 24 to 30 belong to no key
        {0x00A28AD5, L"/#1234506789"},         // digits of S T P H A O F P L T
        {0x80FFFFFF, L"/#12K3W4R50*EU6R7B8G9SDZ(!"},
        {0x80FDFFFF, L"/STKPWHRAO*EUFRPBLGTSDZ(!"},
    };
    const CStenoNotation notation;
    for (const auto& c : cases) EXPECT_EQ(notation.StrokeText(c.stroke), c.text) << std::hex << c.stroke;

    std::vector<SStenoTime> strokes = {{0x00002000, 1}, {0x00200081, 2}, {0x00200001, 3},
                                       {0x00200000, 4}, {0x00202080, 5}};
    std::wstring text = L"stale";
    notation.StenoText(strokes, text);
    EXPECT_EQ(text, L"/E/SAT/AT/-T/SET");
    notation.StenoText({}, text);
    EXPECT_EQ(text, L"");
}

// With the default layout every stroke that has a key reads back from its own text.
TEST(StenoNotation, DefaultLayoutTextReadsBackToTheSameStroke) {
    const CStenoNotation notation;
    std::mt19937 random(12345);
    std::vector<SStenoTime> sequence;
    for (int i = 0; i < 200000; ++i) {
        // Random key sets, biased toward few keys as real strokes have.
        std::uint32_t bits = random() & random() & random() & kStenoKeyMask;
        if (i % 2) bits = random() & kStenoKeyMask;
        if (bits == 0) continue;
        const std::wstring text = notation.StrokeText(bits);
        std::vector<SStenoTime> strokes;
        std::wstring error;
        bool interpreted = false;
        ASSERT_TRUE(notation.ParseSteno(text, strokes, error, interpreted)) << std::hex << bits;
        ASSERT_EQ(strokes.size(), 1u) << std::hex << bits;
        ASSERT_EQ(strokes[0].stroke, bits) << std::hex << bits;
        if (sequence.size() < 50) sequence.push_back({bits, kNoTime});
    }
    std::wstring text;
    notation.StenoText(sequence, text);
    std::vector<SStenoTime> again;
    std::wstring error;
    bool interpreted = false;
    ASSERT_TRUE(notation.ParseSteno(text, again, error, interpreted));
    EXPECT_EQ(again, sequence);
}

SStenoLayout MakeLayout(const char* letters, const char* numbers, int left, int middle, int right) {
    SStenoLayout layout{};
    std::strncpy(layout.letters, letters, sizeof layout.letters);
    std::strncpy(layout.numbers, numbers, sizeof layout.numbers);
    layout.left = static_cast<std::uint8_t>(left);
    layout.middle = static_cast<std::uint8_t>(middle);
    layout.right = static_cast<std::uint8_t>(right);
    return layout;
}

// Key names are shown and printed: a control character of a layout record never reaches a
// terminal or breaks a line; Latin-1 letters and nameless keys stay as they are.
TEST(StenoNotation, KeyNamesShowOnlyPrintableCharacters) {
    const SStenoLayout layout = MakeLayout("\n\x1b\x7f\x85\xe9\tZ", "\r", 3, 2, 2);
    const CStenoNotation notation(&layout);
    EXPECT_EQ(notation.StrokeText(0xFE), L"/????\u00e9?Z");
    EXPECT_EQ(notation.StrokeText(0x20080), L"/#?");
    const wchar_t expected[][2] = {{0, 0}, {L'?', L'\x1f'}, {L'?', L'\x7f'}, {L'?', L'\x9f'},
                                   {L' ', L' '}, {L'~', L'~'}, {L'\xa0', L'\xa0'}, {L'\xff', L'\xff'}};
    for (const auto& e : expected) EXPECT_EQ(KeyNameChar(char(e[1])), e[0]) << int(e[1]);
}

TEST(StenoNotation, AnotherLayoutRenamesKeysAndMovesTheHyphenPoint) {
    // Three left keys, two middle: the hyphen goes before key 5.
    const SStenoLayout layout = MakeLayout("ABCDEFGHIJKLMNOPQRSTUV#XY", "1BC2EF3HIJKLMNOPQRSTUV#XY", 3, 2, 17);
    const CStenoNotation notation(&layout);
    EXPECT_EQ(notation.StrokeText(StenoKeyBit(0) | StenoKeyBit(5)), L"/A-F");
    EXPECT_EQ(notation.StrokeText(StenoKeyBit(3) | StenoKeyBit(5)), L"/DF");
    EXPECT_EQ(notation.StrokeText(StenoKeyBit(0) | StenoKeyBit(kNumberBarKey)), L"/#1");

    std::vector<SStenoTime> strokes;
    std::wstring error;
    bool interpreted = false;
    ASSERT_TRUE(notation.ParseSteno(L"/A-F/DF/3", strokes, error, interpreted));
    EXPECT_EQ(Bits(strokes), (std::vector<std::uint32_t>{StenoKeyBit(0) | StenoKeyBit(5),
                                                          StenoKeyBit(3) | StenoKeyBit(5),
                                                          StenoKeyBit(6) | StenoKeyBit(kNumberBarKey)}));
    // A left key cannot follow the hyphen.
    EXPECT_FALSE(notation.ParseSteno(L"/-A", strokes, error, interpreted));
    EXPECT_EQ(error, L"Unable to understand \"/-A\": Character \"A\" is either invalid or in a bad location");
}

// A layout comes from files and the writer: whatever its bytes, reading and writing strokes
// stays inside the record and gives plain results.
TEST(StenoNotation, HostileLayoutsNeverReadOutsideTheRecord) {
    SStenoLayout zeros{};
    SStenoLayout bigCounts = DefaultStenoLayout();
    bigCounts.left = 255, bigCounts.middle = 255, bigCounts.right = 255;
    SStenoLayout full{};  // no zero byte anywhere: a C-string reader would run off the end
    std::memset(&full, 'Q', sizeof full);
    SStenoLayout highBytes = DefaultStenoLayout();
    highBytes.letters[0] = static_cast<char>(0xE9);
    highBytes.numbers[0] = static_cast<char>(0xFF);

    const SStenoLayout* layouts[] = {&zeros, &bigCounts, &full, &highBytes};
    const wchar_t* texts[] = {L"/SAT/-T/#1-9", L"/Q/QQ/-Q", L"/\u00e9A", L"/#\u00ff", L"/-", L"/-!", L""};
    for (const SStenoLayout* layout : layouts) {
        const CStenoNotation notation(layout);
        for (const wchar_t* text : texts) {
            std::vector<SStenoTime> strokes;
            std::wstring error;
            bool interpreted = false;
            if (notation.ParseSteno(text, strokes, error, interpreted)) {
                for (const SStenoTime& s : strokes) {
                    EXPECT_NE(s.stroke, 0u);
                    EXPECT_EQ(s.stroke & ~kStenoKeyMask, 0u);
                }
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
        for (std::uint32_t bits : {0xFFFFFFFFu, 0x00220080u, 0x80000000u}) {
            const std::wstring text = notation.StrokeText(bits);
            EXPECT_LE(text.size(), 1u + 1 + 1 + 24);  // "/", "#", "-", one character per key
            EXPECT_EQ(text.find(L'\0'), std::wstring::npos);  // nameless keys show nothing
        }
    }

    // All-zero rows name no key: nothing can be typed, not even the zero character.
    const CStenoNotation none(&zeros);
    std::vector<SStenoTime> strokes;
    std::wstring error;
    bool interpreted = false;
    EXPECT_FALSE(none.ParseSteno(std::wstring(L"/\0", 2), strokes, error, interpreted));
    EXPECT_EQ(none.StrokeText(0x00220080), L"/#-");

    // Bank counts past the last key: there is no hyphen point, so no hyphen is written
    // and nothing can follow one.
    const CStenoNotation big(&bigCounts);
    EXPECT_EQ(big.StrokeText(0x00200000), L"/T");
    EXPECT_FALSE(big.ParseSteno(L"/-T", strokes, error, interpreted));
    EXPECT_EQ(error, L"Unable to understand \"/-T\": Character \"T\" is either invalid or in a bad location");

    // Bytes above 0x7F are Latin-1 characters, in both directions.
    const CStenoNotation high(&highBytes);
    EXPECT_EQ(high.StrokeText(StenoKeyBit(0) | StenoKeyBit(7)), L"/\u00e9A");
    EXPECT_EQ(high.StrokeText(StenoKeyBit(0) | StenoKeyBit(kNumberBarKey)), L"/#\u00ff");
    ASSERT_TRUE(high.ParseSteno(L"/\u00e9A/\u00ff", strokes, error, interpreted));
    EXPECT_EQ(Bits(strokes), (std::vector<std::uint32_t>{StenoKeyBit(0) | StenoKeyBit(7),
                                                          StenoKeyBit(0) | StenoKeyBit(kNumberBarKey)}));

    // Duplicate names: the first in layout order at or after the next position wins.
    const CStenoNotation dup(&full);
    ASSERT_TRUE(dup.ParseSteno(L"/QQQ", strokes, error, interpreted));
    EXPECT_EQ(Bits(strokes), (std::vector<std::uint32_t>{StenoKeyBit(0) | StenoKeyBit(1) | StenoKeyBit(2)}));
}

}  // namespace
}  // namespace XR2
