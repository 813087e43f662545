// The device-context state shared by every surface, the recording surface and the back
// buffer.

#include "render/OffScreenDC.h"
#include "render/RecordingSurface.h"

#include <gtest/gtest.h>

using namespace XR2;

namespace {

// Tests the recording surface's device-context rules and the off-screen buffer built on it.
// Mapping tests convert between logical units and pixels at several resolutions and show that
// extents only take effect in anisotropic mode. Font tests follow fonts from creation through
// selection to freeing, where refused calls are logged as faults. Later tests check what each draw
// call records, the metrics model, buffering for screens but not printers, and MulDivRound's
// rounding and saturation.
struct SMapCase {
    int dpi;
    SPoint logical;
    SPoint device;
};

}  // namespace

TEST(SurfaceMapping, LogicalUnitsAre1440PerInchRoundedToThePixel)
{
    // At 96 dpi a pixel is 15 units: 7 rounds down, 8 rounds up, halves go away from zero.
    const SMapCase cases[] = {
        {96, {0, 0}, {0, 0}},       {96, {1440, 720}, {96, 48}}, {96, {7, 8}, {0, 1}},
        {96, {-8, -7}, {-1, 0}},    {96, {22, 23}, {1, 2}},      {120, {1440, 12}, {120, 1}},
        {600, {1440, 7}, {600, 3}}, {72, {10, 30}, {1, 2}},
    };
    // Other resolutions follow the same rule. At 120 dpi, 12 units is exactly 1 pixel; at 600 dpi,
    // 7 units is 2.92 and rounds to 3; at 72 dpi, 10 units is 0.5 and rounds to 1, and 30 units is
    // 1.5 and rounds to 2.
    for (const SMapCase& c : cases) {
        // Each case gets a fresh surface, because the dpi comes from the caps it is built with.
        CRecordingSurface dc(CRecordingSurface::ScreenCaps(100, 100, c.dpi));
        dc.SetLogicalMapping();
        EXPECT_EQ(dc.LPtoDP(c.logical), c.device) << c.dpi << " dpi, " << c.logical.x << "," << c.logical.y;
    }
    CRecordingSurface dc(CRecordingSurface::ScreenCaps(100, 100, 96));
    dc.SetLogicalMapping();
    // The size of one device pixel in logical units, as the presenters measure it.
    EXPECT_EQ(dc.DPtoLP(SPoint{1, 1}), (SPoint{15, 15}));
    // 800 x 600 pixels map back to 12000 x 9000 units, 15 per pixel.
    EXPECT_EQ(dc.DPtoLP(SRect{0, 0, 800, 600}), (SRect{0, 0, 12000, 9000}));
}

TEST(SurfaceMapping, TextModeIgnoresExtentsButKeepsOrigins)
{
    // A default surface starts in text mode, where one logical unit is one pixel.
    CRecordingSurface dc;
    dc.SetWindowExt(1440, 1440);
    dc.SetViewportExt(96, 96);
    EXPECT_EQ(dc.LPtoDP(SPoint{30, 40}), (SPoint{30, 40}));
    dc.SetWindowOrg(10, 20);
    // The window origin is subtracted: (30 - 10, 40 - 20) = (20, 20).
    EXPECT_EQ(dc.LPtoDP(SPoint{30, 40}), (SPoint{20, 20}));
    EXPECT_EQ(dc.DPtoLP(SPoint{0, 0}), (SPoint{10, 20}));
    // Switching to the anisotropic mode applies the extents set before.
    dc.SetMapMode(EMapMode::Anisotropic);
    // (1450 - 10) * 96 / 1440 = 96 and (2900 - 20) * 96 / 1440 = 192.
    EXPECT_EQ(dc.LPtoDP(SPoint{10 + 1440, 20 + 2880}), (SPoint{96, 192}));
    // A zero extent is refused and the mapping stays usable.
    EXPECT_EQ(dc.SetWindowExt(0, 5), (SSize{1440, 1440}));
    // The refused call returns the unchanged extent, so 1440 units still map to 96 pixels.
    EXPECT_EQ(dc.LPtoDP(SPoint{10 + 1440, 20}), (SPoint{96, 0}));
}

TEST(SurfaceFonts, SelectionAndFreeingFollowTheDeviceContextRules)
{
    CRecordingSurface dc;
    const FontId a = dc.MakeFont(MakeLogFont(-200, FontWeight::Bold, "Courier New"));
    const FontId b = dc.MakeFont(MakeLogFont(300, FontWeight::Thin, "Courier New"));
    EXPECT_NE(a, b);
    EXPECT_EQ(dc.LiveFontCount(), 2u);

    // SelectFontId returns the font it replaces; the first selection replaces the stock font.
    EXPECT_EQ(dc.SelectFontId(a), kStockFont);
    EXPECT_FALSE(dc.FreeFont(a)) << "the selected font cannot be freed";
    EXPECT_FALSE(dc.FreeFont(kStockFont));
    EXPECT_EQ(dc.SelectFontId(b), a);
    // Once b has taken its place, a is no longer selected and can be freed.
    EXPECT_TRUE(dc.FreeFont(a));
    EXPECT_FALSE(dc.FreeFont(a)) << "freed twice";
    // Selecting a freed font changes nothing.
    EXPECT_EQ(dc.SelectFontId(a), kStockFont);
    EXPECT_EQ(dc.GetSelectedFont(), b);
    // Selecting the stock font back deselects b, so b can then be freed.
    EXPECT_EQ(dc.SelectFontId(kStockFont), b);
    EXPECT_TRUE(dc.FreeFont(b));
    EXPECT_EQ(dc.LiveFontCount(), 0u);
    EXPECT_EQ(dc.Faults().size(), 4u);  // the four refused calls above
}

TEST(SurfaceFonts, ScopedFontsAreFreedAfterTheOldFontIsBack)
{
    CRecordingSurface dc;
    {
        // The scoped font is freed when the block ends, after the old font has been selected back.
        // Freeing it while still selected would be refused and logged as a fault, which the check
        // below rules out.
        CScopedFont font(dc, MakeLogFont(-100, FontWeight::Normal, "x"));
        const FontId old = dc.SelectFontId(font.Id());
        dc.DrawTextAt(0, 0, u'A');
        dc.SelectFontId(old);
    }
    EXPECT_EQ(dc.LiveFontCount(), 0u);
    EXPECT_TRUE(dc.Faults().empty());
}

TEST(SurfaceFonts, FaceNamesKeepAtMost31Characters)
{
    EXPECT_EQ(MakeLogFont(-1, 0, "Courier New").face, "Courier New");
    const std::string longAscii(40, 'a');
    // 40 ASCII characters are cut to the first 31.
    EXPECT_EQ(MakeLogFont(-1, 0, longAscii).face, std::string(31, 'a'));
    // 32 two-byte characters: cut after the 31st, never inside one.
    std::string accents;
    for (int i = 0; i < 32; ++i)
        accents += "\xC3\xA9";
    // Each character is two bytes, so the first 31 characters are 62 bytes; a plain 31-byte cut
    // would split the 16th character.
    EXPECT_EQ(TruncateFaceName(accents), accents.substr(0, 62));
    // Faces stored by a surface are cut the same way.
    CRecordingSurface dc;
    SLogFont lf;
    lf.face = longAscii;
    // A face set directly on the SLogFont, bypassing MakeLogFont, is still cut when the surface
    // stores it.
    EXPECT_EQ(dc.LogFontOf(dc.MakeFont(lf)).face.size(), 31u);
}

TEST(RecordingSurface, TextKeepsTheStateItWasDrawnWith)
{
    CRecordingSurface dc;
    // SetLogicalMapping switches the surface to anisotropic mode, which each text record shows.
    dc.SetLogicalMapping();
    dc.SetBkMode(EBkMode::Transparent);
    dc.SetTextAlign(TextAlign::Baseline | TextAlign::Center);
    dc.SetTextColor(0x208020);
    const SLogFont lf = MakeLogFont(-240, FontWeight::Bold, "Courier New");
    const FontId font = dc.MakeFont(lf);
    dc.SelectFontId(font);
    dc.DrawTextAt(100, 200, u'S');
    // Changing the colour after the first call leaves the first record as it was: each record
    // keeps the state it was drawn with.
    dc.SetTextColor(0x00FF00);
    dc.DrawTextAt(300, 200, u"TK");
    dc.FillSolidRect(SRect{0, 0, 10, 20}, 0xFFE0E0E0);

    const auto texts = dc.CallsOf(ESurfaceCall::DrawText);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].point, (SPoint{100, 200}));
    EXPECT_EQ(texts[0].text, u"S");
    EXPECT_EQ(texts[0].colour, 0x208020u);
    EXPECT_EQ(texts[0].bkMode, EBkMode::Transparent);
    EXPECT_EQ(texts[0].align, TextAlign::Baseline | TextAlign::Center);
    EXPECT_EQ(texts[0].mapMode, EMapMode::Anisotropic);
    EXPECT_EQ(texts[0].font, font);
    EXPECT_EQ(texts[0].logFont, lf);
    EXPECT_EQ(texts[1].colour, 0x00FF00u);
    EXPECT_EQ(texts[1].text, u"TK");

    const auto fills = dc.CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].rect, (SRect{0, 0, 10, 20}));
    EXPECT_EQ(fills[0].colour, 0xE0E0E0u) << "the top byte is not part of the colour";
}

TEST(RecordingSurface, MetricsFollowTheDocumentedModel)
{
    CRecordingSurface dc;
    struct SCase {
        int height;
        STextMetrics expected;
    } const cases[] = {
        // height, ascent, descent, internal leading, external, average, max, weight
        {-200, {250, 200, 50, 50, 0, 120, 120, 700}},
        {250, {250, 200, 50, 50, 0, 120, 120, 700}},
        {-1, {1, 0, 1, 0, 0, 1, 1, 700}},
    };
    for (const SCase& c : cases) {
        const FontId id = dc.MakeFont(MakeLogFont(c.height, FontWeight::Bold, "f"));
        dc.SelectFontId(id);
        const STextMetrics tm = dc.GetFontMetrics();
        EXPECT_EQ(tm.height, c.expected.height) << c.height;
        EXPECT_EQ(tm.ascent, c.expected.ascent) << c.height;
        EXPECT_EQ(tm.descent, c.expected.descent) << c.height;
        EXPECT_EQ(tm.internalLeading, c.expected.internalLeading) << c.height;
        EXPECT_EQ(tm.aveCharWidth, c.expected.aveCharWidth) << c.height;
        EXPECT_EQ(tm.weight, 700);
        // The text extent is the average width times the character count, by the height: 3 * 120 =
        // 360 by 250 for the first two cases.
        EXPECT_EQ(dc.GetTextExtent(u"abc"), (SSize{3 * c.expected.aveCharWidth, c.expected.height}));
    }
    // Each GetFontMetrics call is recorded, one per case.
    EXPECT_EQ(dc.CallsOf(ESurfaceCall::GetFontMetrics).size(), 3u);
}

TEST(OffScreenDC, ScreenTargetsGetABackBufferOfTheRectangle)
{
    CRecordingSurface screen(CRecordingSurface::ScreenCaps(1920, 1080, 120));
    // The 400 x 300 rectangle at (5, 7) becomes a 400 x 300 memory buffer that keeps the screen's
    // 120 dpi.
    COffScreenDC off(screen, SRect{5, 7, 405, 307});
    ASSERT_TRUE(off.IsMemory());
    IDrawingSurface& dc = off.Dc();
    ASSERT_NE(&dc, &screen);
    const SDeviceCaps caps = dc.GetDeviceCaps();
    EXPECT_EQ(caps.horzRes, 400);
    EXPECT_EQ(caps.vertRes, 300);
    EXPECT_EQ(caps.logPixelsX, 120);
    EXPECT_FALSE(dc.IsPrinting());
    // The rectangle's corner is the buffer's first pixel.
    EXPECT_EQ(dc.LPtoDP(SPoint{5, 7}), (SPoint{0, 0}));

    dc.FillSolidRect(SRect{5, 7, 10, 10}, 0x123456);
    EXPECT_TRUE(screen.Calls().empty()) << "nothing reaches the target until it is copied";
    // The copy takes the buffer from its logical corner (5, 7), and it is the only call the screen
    // records.
    screen.BitBlt(0, 0, 400, 300, dc, 5, 7);
    const auto copies = screen.CallsOf(ESurfaceCall::BitBlt);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].source, &dc);
    EXPECT_EQ(copies[0].rect, (SRect{0, 0, 400, 300}));
    EXPECT_EQ(copies[0].point, (SPoint{5, 7}));
}

TEST(OffScreenDC, PrintersAreDrawnOnDirectly)
{
    SDeviceCaps letter{600, 600, 4800, 6360, 5100, 6600};
    // The true flag makes the surface a printer, so COffScreenDC returns the printer itself and
    // draws go straight to it.
    CRecordingSurface printer(letter, true);
    COffScreenDC off(printer, SRect{0, 0, 4800, 6360});
    EXPECT_FALSE(off.IsMemory());
    EXPECT_EQ(&off.Dc(), &printer);
    off.Dc().FillSolidRect(SRect{0, 0, 1, 1}, 0);
    EXPECT_EQ(printer.CallsOf(ESurfaceCall::FillSolidRect).size(), 1u);
}

TEST(MulDivRound, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(MulDivRound(1, 1, 2), 1);
    EXPECT_EQ(MulDivRound(-1, 1, 2), -1);
    EXPECT_EQ(MulDivRound(1, 1, 3), 0);
    // 5 * 2 / -3 = -3.33, which rounds to -3.
    EXPECT_EQ(MulDivRound(5, 2, -3), -3);
    EXPECT_EQ(MulDivRound(100'000'000, 1440, 96), 1'500'000'000) << "the product is wider than 32 bits";
    EXPECT_EQ(MulDivRound(2'000'000'000, 1440, 96), INT32_MAX) << "results beyond an int saturate";
    EXPECT_EQ(MulDivRound(-2'000'000'000, 1440, 96), INT32_MIN);
    // A zero divisor gives 0 rather than failing.
    EXPECT_EQ(MulDivRound(7, 3, 0), 0);
}
