// Characters larger than Qt's own glyph cache keeps (a full-screen steno page draws them
// some 80 pixels high) are drawn from images the surface keeps; they must land exactly where
// and as Qt draws them in place.

#include "app/QtSurface.h"

#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

using namespace XR2;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 160;

// Largest difference of one colour channel between two images, and how many pixels differ
// by more than a trace of antialiasing.
std::pair<int, int> Difference(const QImage& a, const QImage& b)
{
    int largest = 0;
    int visible = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                    std::abs(p.blue() - q.blue())});
            largest = std::max(largest, d);
            visible += d > 48;
        }
    return {largest, visible};
}

}  // namespace

TEST(LargeGlyphs, LandWhereAndAsQtDrawsThemInPlace)
{
    const SLogFont lf = MakeLogFont(-100, FontWeight::Bold, "Courier New");  // 100-pixel em
    for (const char16_t ch : std::u16string(u"Hg#9(")) {
        CQtImageSurface dc(kWidth, kHeight);
        dc.FillSolidRect(SRect{0, 0, kWidth, kHeight}, 0xE0E0E0);
        CScopedFont font(dc, lf);
        dc.SelectFontId(font.Id());
        dc.SetBkMode(EBkMode::Transparent);
        dc.SetTextAlign(TextAlign::Center | TextAlign::Top);
        dc.SetTextColor(0x208020);
        dc.DrawTextAt(100, 20, ch);
        dc.DrawTextAt(300, 20, ch);  // from the kept image
        dc.SelectFontId(kStockFont);
        const QImage drawn = dc.Image();

        QImage expected(kWidth, kHeight, QImage::Format_RGB32);
        expected.fill(QColor(0xE0, 0xE0, 0xE0));
        {
            const QFont qfont = dc.QtFontOf(lf);
            const QFontMetrics fm(qfont);
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            painter.setFont(qfont);
            painter.setPen(QtColor(0x208020));
            const int width = fm.horizontalAdvance(QChar(ch));
            for (int x : {100, 300})
                painter.drawText(QPoint(x - width / 2, 20 + fm.ascent()), QString(QChar(ch)));
        }
        const auto [largest, visible] = Difference(drawn, expected);
        EXPECT_LE(visible, 8) << "character " << char(ch) << ": largest difference " << largest;
        EXPECT_EQ(drawn.copy(0, 0, 200, kHeight), drawn.copy(200, 0, 200, kHeight)) << char(ch);
    }
}

TEST(LargeGlyphs, AreKeptPerColour)
{
    CQtImageSurface dc(kWidth, kHeight);
    dc.FillSolidRect(SRect{0, 0, kWidth, kHeight}, 0x000000);
    CScopedFont font(dc, MakeLogFont(-100, FontWeight::Bold, "Courier New"));
    dc.SelectFontId(font.Id());
    dc.SetBkMode(EBkMode::Transparent);
    dc.SetTextColor(0x00FF00);
    dc.DrawTextAt(20, 20, u'H');
    dc.SetTextColor(0x0000FF);
    dc.DrawTextAt(220, 20, u'H');
    dc.SelectFontId(kStockFont);
    const QImage image = dc.Image();
    int green = 0;
    int red = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QColor c = image.pixelColor(x, y);
            green += x < 200 && c == QColor(0, 255, 0);
            red += x >= 200 && c == QColor(255, 0, 0);
        }
    EXPECT_GT(green, 200);
    EXPECT_GT(red, 200);
}
