// Labels, key bits, shading, the glow and the time column shared by both presenters.

#include "PresenterTestSupport.h"

#include <cmath>
#include <cstring>

namespace XR2::test {
namespace {

std::u16string RowText(const char16_t* row, int count)
{
    return std::u16string(row, std::size_t(count));
}

TEST(PresenterLabels, BuiltInAndLayoutRows)
{
    const SKeyLabels builtIn = MakeKeyLabels(nullptr);
    EXPECT_EQ(RowText(builtIn.letters, 24), u"STKPWHRAO*EUFRPBLGTSDZ#!");
    EXPECT_EQ(RowText(builtIn.numbers, 24), u"STKPWHRAO*EUFRPBLGTSDZ#!");
    EXPECT_EQ(builtIn.numberBar, 22);

    const SKeyLabels fromLayout = MakeKeyLabels(&DefaultStenoLayout());
    EXPECT_EQ(RowText(fromLayout.letters, 25), u"STKPWHRAO*EUFRPBLGTSDZ#(!");
    EXPECT_EQ(RowText(fromLayout.numbers, 25), u"12K3W4R50*EU6R7B8G9SDZ#(!");
    EXPECT_EQ(fromLayout.numberBar, 22);
    EXPECT_TRUE(IsNumberStroke(fromLayout, Bits({22, 3})));
    EXPECT_FALSE(IsNumberStroke(fromLayout, Bits({0, 3})));
}

TEST(PresenterLabels, OddLayoutRecordsStayUsable)
{
    SStenoLayout layout{};
    std::memcpy(layout.letters, "ABC#EFGHIJKLMNOPQRSTUVWXYZ", 26);
    layout.letters[30] = '#';
    layout.letters[5] = char(0xE9);  // Latin-1, never a negative code
    layout.letters[6] = '\n';        // control characters show as '?'
    layout.numbers[7] = char(0x9B);
    // The last "#" names the number bar; key 30 owns no bit, so no stroke is a number stroke.
    SKeyLabels labels = MakeKeyLabels(&layout);
    EXPECT_EQ(labels.numberBar, 30);
    EXPECT_EQ(labels.letters[5], u'\u00E9');
    EXPECT_EQ(labels.letters[6], u'?');
    EXPECT_EQ(labels.numbers[7], u'?');
    EXPECT_EQ(labels.letters[31], u'\0');
    EXPECT_FALSE(IsNumberStroke(labels, 0xFFFFFFFFu));

    // Without any "#" the number bar is key 22, as for the notation, not key 0.
    layout.letters[3] = 'D';
    layout.letters[30] = 0;
    labels = MakeKeyLabels(&layout);
    EXPECT_EQ(labels.numberBar, 22);
    EXPECT_FALSE(IsNumberStroke(labels, Bit(0)));
    EXPECT_TRUE(IsNumberStroke(labels, Bit(22)));
}

TEST(PresenterKeyBits, StrokeBitOrderAndNoBitFromKey23)
{
    EXPECT_EQ(PresenterKeyBit(0), 0x80u);
    EXPECT_EQ(PresenterKeyBit(7), 0x01u);
    EXPECT_EQ(PresenterKeyBit(8), 0x8000u);
    EXPECT_EQ(PresenterKeyBit(18), 0x200000u);
    EXPECT_EQ(PresenterKeyBit(22), 0x20000u);
    EXPECT_EQ(PresenterKeyBit(23), 0u) << "key 23 has a stroke bit, but never counts as pressed here";
    EXPECT_EQ(PresenterKeyBit(24), 0u);
}

TEST(PresenterShade, TowardBlackOnDarkAndTowardWhiteOnPaper)
{
    struct SCase {
        COLORREF colour;
        COLORREF background;
        float weight;
        COLORREF expected;
    } const cases[] = {
        {0x00FF00, 0x000000, 1.0f, 0x00FF00},
        {0x00FF00, 0x000000, 0.4f, 0x006600},
        {0x00FF00, 0x000000, 0.75f, 0x00BF00},
        {0x00FF00, 0x000000, 0.0f, 0x000000},
        {0x204080, 0x303030, 0.5f, 0x102040},  // every channel on its own
        {0x00FF00, 0xFFFFFFFF, 0.0f, 0x000000}, // only exactly 0xFFFFFF is paper
        {0x000000, 0xFFFFFF, 0.4f, 0x999999},
        {0x000000, 0xFFFFFF, 0.0f, 0xFFFFFF},
        {0x000000, 0xFFFFFF, 1.0f, 0x000000},
        {0x00FF00, 0xFFFFFF, 0.5f, 0x80FF80},
        {0xFF00FFFF, 0x000000, 1.0f, 0x00FFFF}, // the top byte never comes through
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Shade(c.colour, c.background, c.weight), c.expected)
            << std::hex << c.colour << " on " << c.background << " at " << c.weight;
}

TEST(PresenterGlow, CopiesOnTheLowerHalfOfACircleGrowWithTheWeight)
{
    const SRect cell{0, 0, 300, 1000};  // radius 25
    struct SCase {
        float weight;
        SPoint pixel;
        std::size_t copies;
    } const cases[] = {
        {1.0f, {15, 15}, 7},    // 0.7 * 2 * 25 * pi / 15 = 7.33
        {0.5f, {15, 15}, 3},
        {0.2f, {15, 15}, 1},    // 1.47: one copy, and at the centre
        {0.0f, {15, 15}, 1},
        {1.0f, {1, 1}, 109},    // a fine printer: many copies
    };
    for (const SCase& c : cases) {
        CRecordingSurface dc;
        GlowText(dc, cell, u'S', c.weight, 600, c.pixel);
        const auto texts = dc.CallsOf(ESurfaceCall::DrawText);
        ASSERT_EQ(texts.size(), c.copies) << c.weight;
        const double r = c.copies == 1 ? 0.0 : 25.0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const double theta = double(i) * 3.14159 / double(texts.size());
            EXPECT_EQ(texts[i].point.x, (2 * int(r * std::cos(theta)) + 300) / 2) << i;
            EXPECT_EQ(texts[i].point.y, 600 + int(r * std::sin(theta))) << i;
            EXPECT_GE(texts[i].point.y, 600) << "copies lie below the baseline";
            EXPECT_EQ(texts[i].align, TextAlign::Baseline | TextAlign::Center);
            EXPECT_EQ(texts[i].text, u"S");
        }
    }
}

TEST(PresenterTimeText, OneCentredCharacterPerCell)
{
    CRecordingSurface dc;
    DrawTimeText(dc, TimeText(4527878), 100, 30000, 5, 30, 50);  // 12:34:38.78
    const auto texts = dc.CallsOf(ESurfaceCall::DrawText);
    ASSERT_EQ(texts.size(), 11u);
    std::u16string all;
    for (const auto& t : texts) {
        all += t.text;
        EXPECT_EQ(t.align, TextAlign::Center | TextAlign::Top);
        EXPECT_EQ(t.point.y, 50);
    }
    EXPECT_EQ(all, u"12:34:38.78");
    // Cells of 30000 * 5 / (11 * 30) units from the left edge.
    EXPECT_EQ(texts[0].point.x, (100 + 100 + 454) / 2);
    EXPECT_EQ(texts[10].point.x, (100 + 4545 + 100 + 5000) / 2);
}

// In a narrow pane the characters are wider than their cells: centred in the first cell, the
// first would reach past the left edge and be cut off. The text moves right to start just inside.
TEST(PresenterTimeText, AFirstCharacterWiderThanItsCellStartsAtTheLeftEdge)
{
    CRecordingSurface dc;
    dc.SelectFontId(dc.MakeFont(MakeLogFont(1000, 400, "Courier New")));
    const int advance = dc.GetTextExtent(u"1").cx;
    ASSERT_GT(advance, 454) << "wider than a cell";
    DrawTimeText(dc, TimeText(4527878), 100, 30000, 5, 30, 50);
    const auto texts = dc.CallsOf(ESurfaceCall::DrawText);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0].point.x - advance / 2, 100 + 2 * PixelSize(dc).x) << "two pixels inside the edge";
    // The cells keep their widths: the whole text moved alike.
    const int shift = texts[0].point.x - (100 + 100 + 454) / 2;
    EXPECT_GT(shift, 0);
    EXPECT_EQ(texts[10].point.x, (100 + 4545 + 100 + 5000) / 2 + shift);
}

TEST(PresenterPixelSize, OnePixelInLogicalUnitsWhateverTheOrigin)
{
    CRecordingSurface dc(CRecordingSurface::ScreenCaps(100, 100, 96));
    dc.SetLogicalMapping();
    dc.SetWindowOrg(-7000, 333);
    EXPECT_EQ(PixelSize(dc), (SPoint{15, 15}));
    CRecordingSurface fine(CRecordingSurface::ScreenCaps(100, 100, 4800));
    fine.SetLogicalMapping();
    EXPECT_EQ(PixelSize(fine), (SPoint{1, 1})) << "never 0: the glow divides by it";
}

}  // namespace
}  // namespace XR2::test
