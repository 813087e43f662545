#pragma once
// Small span fixtures and a recording surface set up as the sample view sets up its back
// buffer, for the presenter tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "render/DefaultXR2Render.h"
#include "render/MechanicalNotes.h"
#include "render/PresenterHelpers.h"
#include "render/RecordingSurface.h"
#include "render/SpanVectorPosition.h"

namespace XR2::test {

using Pos = CSpanVectorPosition;
using HitList = std::vector<std::pair<SRect, Pos>>;

// A key frame at `time` with the given keys down (stroke bits) and travels (key -> value);
// keys not named rest at 1000.
inline SKeyFrame Frame(std::uint32_t time, std::uint32_t keysDown = 0, std::map<int, int> travel = {})
{
    SKeyFrame f{};
    f.keys = keysDown;
    f.time = time;
    for (int k = 0; k < kDetectorKeys; ++k)
        f.travel[k] = 1000;
    for (const auto& [k, v] : travel)
        f.travel[k] = std::uint16_t(v);
    return f;
}

// `count` resting rows timed start, start + 1, ...
inline std::vector<SKeyFrame> RestRows(int count, std::uint32_t start)
{
    std::vector<SKeyFrame> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(Frame(start + std::uint32_t(i)));
    return rows;
}

inline SStrokeSpan Span(std::uint32_t keys, int activityStart, int activityEnd, std::vector<SKeyFrame> rows)
{
    SStrokeSpan s;
    s.keys = keys;
    s.activityStart = activityStart;
    s.activityEnd = activityEnd;
    s.rows = std::move(rows);
    return s;
}

constexpr std::uint32_t Bit(int key) { return PresenterKeyBit(key); }
inline std::uint32_t Bits(std::initializer_list<int> keys)
{
    std::uint32_t b = 0;
    for (int k : keys)
        b |= Bit(k);
    return b;
}

// The sample view's settings on a dark background, or the print job's on paper.
template <class Presenter>
void ViewSettings(Presenter& p)
{
    p.SetColours(0x00FF00, 0x000000, 0x000000, 0xFFFFFF);
    p.SetShowTime(true);
}
template <class Presenter>
void PaperSettings(Presenter& p)
{
    p.SetColours(0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF);
    p.SetShowTime(true);
}

// A 96-dpi surface in the logical mapping (a pixel is 15 units) with a font of its own
// selected, so that the presenters' restoring of the previous font shows.
class CPresenterSurface : public CRecordingSurface {
public:
    CPresenterSurface() : CRecordingSurface(ScreenCaps(2000, 2000, 96))
    {
        SetLogicalMapping();
        m_own = MakeFont(MakeLogFont(-100, FontWeight::Normal, "own"));
        SelectFontId(m_own);
        ClearCalls();
    }
    // After a draw: no misuse, every font of the draw freed, the previous font back.
    void ExpectCleanAfterDraw() const
    {
        EXPECT_TRUE(Faults().empty()) << Faults().front();
        EXPECT_EQ(LiveFontCount(), 1u) << "fonts of the draw left alive";
        EXPECT_EQ(GetSelectedFont(), m_own) << "the previous font was not restored";
    }
    // Key glyphs: text drawn on the baseline (time characters are drawn top-aligned).
    std::vector<SSurfaceCall> Glyphs() const
    {
        std::vector<SSurfaceCall> out;
        for (const SSurfaceCall& c : CallsOf(ESurfaceCall::DrawText))
            if ((c.align & TextAlign::VerticalMask) == TextAlign::Baseline)
                out.push_back(c);
        return out;
    }
    // Time texts, one per line, in drawing order: top-aligned characters with one top.
    std::vector<std::pair<int, std::u16string>> TimeTexts() const
    {
        std::vector<std::pair<int, std::u16string>> out;
        for (const SSurfaceCall& c : CallsOf(ESurfaceCall::DrawText)) {
            if ((c.align & TextAlign::VerticalMask) != TextAlign::Top)
                continue;
            if (out.empty() || out.back().first != c.point.y)
                out.emplace_back(c.point.y, u"");
            out.back().second += c.text;
        }
        return out;
    }
    // Index of a font among those made by the last draw (in order of making), or -1.
    int FontIndex(FontId id) const
    {
        int index = 0;
        for (const SSurfaceCall& c : CallsOf(ESurfaceCall::MakeFont)) {
            if (c.font == id)
                return index;
            ++index;
        }
        return -1;
    }
    std::vector<SSurfaceCall> FillsOf(COLORREF colour) const
    {
        std::vector<SSurfaceCall> out;
        for (const SSurfaceCall& c : CallsOf(ESurfaceCall::FillSolidRect))
            if (c.colour == colour)
                out.push_back(c);
        return out;
    }

private:
    FontId m_own;
};

inline std::u16string TimeOf(std::uint32_t time)
{
    return TimeText(time);
}

}  // namespace XR2::test
