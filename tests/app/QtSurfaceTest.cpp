// The drawing surface over QPainter, checked on the pixels it leaves in an image.

#include "app/QtSurface.h"
#include "render/OffScreenDC.h"
#include "render/RecordingSurface.h"

#include <QFileInfo>
#include <QWidget>
#include <QFontInfo>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace XR2;

namespace {

// The box of the pixels that differ from white; empty when there are none.
QRect InkBox(const QImage& image)
{
    // QRect's |= with a null rect returns the other rect, so the box starts null and grows to the
    // bounding rectangle of every pixel darker than mid-grey. Antialiased edge pixels lighter than
    // that are left out, which is why the text tests allow a pixel or two of slack.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

// A 1440-per-inch surface at 96 dpi: 15 logical units per pixel.
struct SLogicalImage {
    // 200 by 120 pixels, which is 3000 by 1800 logical units at 15 units per pixel.
    CQtImageSurface dc{200, 120};
    SLogicalImage()
    {
        dc.SetLogicalMapping();
        // The fill comes after the mapping, so this rect is the whole image in logical units; a
        // white ground lets InkBox see only what a test draws.
        dc.FillSolidRect(SRect{0, 0, 3000, 1800}, 0xFFFFFF);
        // A transparent background keeps text from painting its cell, so only glyph strokes count
        // as ink.
        dc.SetBkMode(EBkMode::Transparent);
        dc.SetTextColor(0x000000);
    }
};

}  // namespace

TEST(QtSurface, FillsCoverWholeMappedPixelsAndNothingWhenInverted)
{
    SLogicalImage img;
    // SRect is left, top, right, bottom. 150/15 = 10 for the first pixel, and 450/15 = 30 and
    // 300/15 = 20 are the first pixels outside, so the fill covers columns 10..29 and rows 10..19.
    img.dc.FillSolidRect(SRect{150, 150, 450, 300}, 0x0000FF);  // pixels 10..29 x 10..19
    img.dc.FillSolidRect(SRect{900, 900, 600, 1200}, 0x000000);   // right before left: nothing
    img.dc.FillSolidRect(SRect{900, 900, 1200, 900}, 0x000000);   // no height: nothing
    const QImage& image = img.dc.Image();
    EXPECT_EQ(image.pixelColor(10, 10), QColor(255, 0, 0)) << "COLORREF 0x0000FF is red";
    EXPECT_EQ(image.pixelColor(29, 19), QColor(255, 0, 0));
    // The right and bottom edges are exclusive: column 30 and row 20 stay white.
    EXPECT_EQ(image.pixelColor(30, 19), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(29, 20), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(9, 10), QColor(Qt::white));
    // The copy covers pixels 35..199 by 35..119. That takes in the area from 900/15 = 60 where the
    // two empty fills would have drawn, and leaves out the red fill.
    EXPECT_EQ(InkBox(image.copy(35, 35, 165, 85)), QRect()) << "the empty fills drew nothing";
}

TEST(QtSurface, ACentredBaselineCharacterSitsOnItsPoint)
{
    SLogicalImage img;
    // A negative height gives the em height: 300 units / 15 = 20 pixels.
    CScopedFont font(img.dc, MakeLogFont(-300, FontWeight::Bold, "Courier New"));  // 20 px em
    img.dc.SelectFontId(font.Id());
    img.dc.SetTextAlign(TextAlign::Center | TextAlign::Baseline);
    // With Center | Baseline, (1500, 1200) is the glyph's horizontal centre on the baseline, pixel
    // (100, 80).
    img.dc.DrawTextAt(1500, 1200, u'H');  // pixel (100, 80)
    const STextMetrics tm = img.dc.GetFontMetrics();
    // Reselects the stock font while the scoped font is still alive, before it goes out of scope.
    img.dc.SelectFontId(kStockFont);

    const QRect ink = InkBox(img.dc.Image());
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 100, 2);
    // The baseline is pixel row 80, so a capital's last ink row is at most 79.
    EXPECT_LE(ink.bottom(), 79) << "H has no descender: it ends on the baseline";
    EXPECT_GE(ink.bottom(), 77);
    EXPECT_GE(ink.height(), 12) << "a bold capital of a 20-pixel em";
    EXPECT_LE(ink.height(), 17);

    // Metrics come back in logical units: 15 per pixel.
    EXPECT_EQ(tm.height, tm.ascent + tm.descent);
    // The ascent must be at least 15 pixels, which is 225 logical units.
    EXPECT_GE(tm.ascent, 15 * 15);
    // Internal leading is the cell height less the 300-unit em that was asked for.
    EXPECT_EQ(tm.internalLeading, tm.height - 300);
    EXPECT_EQ(tm.weight, 700);
    EXPECT_GE(tm.aveCharWidth, 10 * 15);
}

TEST(QtSurface, LeftTopTextStartsAtItsPointAndOpaqueTextFillsItsCell)
{
    SLogicalImage img;
    CScopedFont font(img.dc, MakeLogFont(-300, FontWeight::Normal, "Courier New"));
    img.dc.SelectFontId(font.Id());
    img.dc.SetTextAlign(TextAlign::Left | TextAlign::Top);
    img.dc.DrawTextAt(300, 300, u"T");  // pixel (20, 20)
    const QFontMetrics fm(img.dc.QtFontOf(img.dc.SelectedLogFont()));
    const QRect ink = InkBox(img.dc.Image());
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 20);
    EXPECT_LE(ink.left(), 23);
    // The cell's top is at the point: the capital starts its cap height above the baseline.
    EXPECT_NEAR(ink.top(), 20 + fm.ascent() - fm.capHeight(), 1);
    EXPECT_NEAR(ink.bottom(), 20 + fm.ascent() - 1, 1);

    const SSize extent = img.dc.GetTextExtent(u"TT");
    img.dc.SetBkMode(EBkMode::Opaque);
    img.dc.SetBkColor(0x00FF00);
    img.dc.DrawTextAt(1500, 300, u"TT");  // pixel (100, 20)
    const QImage& image = img.dc.Image();
    // The extent is converted back from logical units to pixels. For example, cx = 360 gives 24
    // pixels and a last cell column of 123.
    const int right = 100 + extent.cx / 15 - 1;
    const int bottom = 20 + extent.cy / 15 - 1;
    EXPECT_EQ(image.pixelColor(100, 20), QColor(0, 255, 0)) << "the cell's corner is background";
    EXPECT_EQ(image.pixelColor(right, bottom), QColor(0, 255, 0));
    // Two columns past the cell, which gives a pixel of slack for rounding, the image is still
    // white.
    EXPECT_EQ(image.pixelColor(right + 2, 20), QColor(Qt::white));
    img.dc.SelectFontId(kStockFont);
}

TEST(QtSurface, FontHeightsAreCharacterOrCellHeightsAndCourierStaysMonospaced)
{
    // Under the default text mapping, one unit is one pixel.
    CQtImageSurface dc(10, 10);  // text mapping: units are pixels
    const QFont em = dc.QtFontOf(MakeLogFont(-40, FontWeight::Normal, "Courier New"));
    EXPECT_EQ(em.pixelSize(), 40);
    const QFontMetrics emMetrics(em);
    // In a monospaced face 'i' and 'W' advance alike; on failure the message names the family
    // actually matched.
    EXPECT_EQ(emMetrics.horizontalAdvance(u'i'), emMetrics.horizontalAdvance(u'W')) << QFontInfo(em).family().toStdString();
    // A positive height is the cell height, ascent plus descent, so the em that fits inside it is
    // smaller than 40.
    const QFont cell = dc.QtFontOf(MakeLogFont(40, FontWeight::Normal, "Courier New"));
    const QFontMetrics fm(cell);
    EXPECT_NEAR(fm.ascent() + fm.descent(), 40, 1);
    EXPECT_LT(cell.pixelSize(), 40);
    // Under the 1440 mapping at 96 dpi, -600 units are 40 pixels.
    dc.SetLogicalMapping();
    // 600 units / 15 = 40 pixels.
    EXPECT_EQ(dc.QtFontOf(MakeLogFont(-600, FontWeight::Normal, "Courier New")).pixelSize(), 40);
}

TEST(QtSurface, TheBackBufferReachesTheTargetOnlyWhenCopied)
{
    CQtImageSurface screen(60, 40);
    screen.FillSolidRect(SRect{0, 0, 60, 40}, 0xFFFFFF);
    COffScreenDC off(screen, SRect{0, 0, 60, 40});
    // Over an image surface the off-screen DC draws into a memory buffer of its own.
    ASSERT_TRUE(off.IsMemory());
    off.Dc().SetLogicalMapping();
    off.Dc().FillSolidRect(SRect{0, 0, 900, 600}, 0x000000);    // the whole buffer black
    off.Dc().FillSolidRect(SRect{150, 150, 300, 300}, 0xFF0000);  // a blue square at 10..19
    // Drawing into the buffer leaves the screen untouched until it is copied.
    EXPECT_EQ(screen.Image().pixelColor(5, 5), QColor(Qt::white));

    screen.SetLogicalMapping();
    // 900 by 600 units is the whole 60 by 40 pixel surface. The COLORREF 0xFF0000 is blue, hence
    // QColor(0, 0, 255) at pixel 15.
    screen.BitBlt(0, 0, 900, 600, off.Dc(), 0, 0);
    const QImage& image = screen.Image();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(15, 15), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(59, 39), QColor(Qt::black));

    // Only image surfaces can be copied from.
    CRecordingSurface recorder;
    EXPECT_THROW(screen.BitBlt(0, 0, 1, 1, recorder, 0, 0), std::invalid_argument);
}

TEST(QtSurface, PdfPagesAreDrawnDirectlyWithThePagesGeometry)
{
    QTemporaryDir dir;
    QPdfWriter pdf(dir.filePath("page.pdf"));
    // At 600 dpi a Letter page is 5100 by 6600 pixels. The quarter-inch margins leave 8 inches
    // across, 4800 pixels.
    pdf.setResolution(600);
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    pdf.setPageMargins(QMarginsF(0.25, 0.25, 0.25, 0.25), QPageLayout::Inch);
    CQtSurface printer(&pdf);
    EXPECT_TRUE(printer.IsPrinting());
    const SDeviceCaps caps = printer.GetDeviceCaps();
    EXPECT_EQ(caps.logPixelsX, 600);
    EXPECT_EQ(caps.physicalWidth, 5100);  // 8.5 inches
    EXPECT_EQ(caps.physicalHeight, 6600);
    EXPECT_EQ(caps.horzRes, 4800);  // less the margins
    printer.SetLogicalMapping();
    // 5100 pixels are 8.5 inches, and 8.5 × 1440 = 12240 units.
    EXPECT_EQ(printer.DPtoLP(SPoint{caps.physicalWidth, 0}).x, 12240);

    COffScreenDC off(printer, SRect{0, 0, caps.horzRes, caps.vertRes});
    // On a printing surface there is no buffer: Dc() is the printer itself.
    EXPECT_FALSE(off.IsMemory());
    EXPECT_EQ(&off.Dc(), &printer);
    printer.FillSolidRect(SRect{0, 0, 1440, 1440}, 0);
    EXPECT_TRUE(printer.NewPage());
    printer.End();
    EXPECT_GT(QFileInfo(dir.filePath("page.pdf")).size(), 0);
}

namespace {

// A view's drawing: a back buffer made on every resize over the window's own surface, the
// page composed on it and copied to the window in its paint event.
class CBufferedView : public QWidget {
public:
    CQtSurface classDc{this};
    int paints = 0;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // A new buffer is made at each resize, sized in widget pixels. Until the first one m_back
        // is null and paintEvent draws nothing.
        m_back = std::make_unique<COffScreenDC>(classDc, SRect{0, 0, width(), height()});
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_back)
            return;
        ++paints;
        IDrawingSurface& dc = m_back->Dc();
        dc.SetLogicalMapping();
        // At 80 by 60 pixels this gives a logical rect of 1200 by 900.
        const SRect r = dc.DPtoLP(SRect{0, 0, width(), height()});
        dc.FillSolidRect(r, 0xFF0000);
        dc.FillSolidRect(SRect{150, 150, 300, 300}, 0x0000FF);
        // When Begin fails nothing reaches the window, and the buffer keeps what was composed.
        if (!classDc.Begin())
            return;
        classDc.SetLogicalMapping();
        // Source and destination use the same logical coordinates, so the buffer lands unshifted.
        classDc.BitBlt(r.left, r.top, r.Width(), r.Height(), dc, r.left, r.top);
        classDc.End();
    }

private:
    std::unique_ptr<COffScreenDC> m_back;
};

}  // namespace

TEST(QtSurface, AWidgetPaintsThroughItsBackBufferOnlyInItsPaintEvent)
{
    CBufferedView view;
    view.resize(80, 60);
    // Outside a paint event the window's surface draws nothing and still answers queries.
    view.classDc.FillSolidRect(SRect{0, 0, 10, 10}, 0);
    EXPECT_FALSE(view.classDc.IsActive());
    view.classDc.SetLogicalMapping();
    // One pixel is 15 units.
    EXPECT_EQ(view.classDc.DPtoLP(SPoint{1, 1}), (SPoint{15, 15})) << "positions convert as the mouse needs";
    EXPECT_EQ(view.classDc.GetDeviceCaps().horzRes, 80);

    // grab() renders the widget through its paintEvent, which is what raises paints.
    const QImage shot = view.grab().toImage();
    EXPECT_GE(view.paints, 1);
    // On a high-dpi screen the grabbed image has more pixels than the widget, so widget
    // coordinates are scaled by this ratio.
    const qreal ratio = shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(int(5 * ratio), int(5 * ratio)), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(int(15 * ratio), int(15 * ratio)), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(int(79 * ratio), int(59 * ratio)), QColor(0, 0, 255));
}
