#pragma once
// The drawing surface over QPainter: a widget (inside its paint event), a QImage (back
// buffers, PNG output), a printer or a PDF writer. Logical coordinates are mapped to device
// pixels exactly as the mapping says; fonts are sized in device pixels from their logical
// height, so text is hinted and cached like any other text on the device.
//
// Needs a QGuiApplication (fonts); a command-line tool can run one on the "offscreen"
// platform.

#include "render/SurfaceBase.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <optional>
#include <unordered_map>

class QPaintDevice;

namespace XR2 {

class CQtSurface : public CSurfaceBase {
public:
    // Painting starts by itself at the first drawing call on images, printers and PDF
    // writers. On a widget it happens only between Begin and End, inside a paint event;
    // outside them a widget surface still answers mapping and metric queries.
    explicit CQtSurface(QPaintDevice* device);
    ~CQtSurface() override;
    CQtSurface(const CQtSurface&) = delete;
    CQtSurface& operator=(const CQtSurface&) = delete;

    bool Begin();
    void End();
    bool IsActive() const { return m_painter.isActive(); }
    // Starts the next page of a printer or PDF writer; false elsewhere.
    bool NewPage();

    SDeviceCaps GetDeviceCaps() const override;
    bool IsPrinting() const override { return m_printing; }
    std::unique_ptr<IDrawingSurface> CreateCompatibleSurface(int widthPx, int heightPx) const override;

    void SelectClipRect(const SRect* r) override;
    STextMetrics GetFontMetrics() override;
    SSize GetTextExtent(std::u16string_view text) override;
    void FillSolidRect(const SRect& r, COLORREF c) override;
    void DrawTextAt(int x, int y, std::u16string_view text) override;
    void BitBlt(int x, int y, int width, int height, IDrawingSurface& source, int xSrc, int ySrc) override;
    using IDrawingSurface::DrawTextAt;

    // The QFont that a font description becomes on this device under the current mapping.
    QFont QtFontOf(const SLogFont& lf) const;

protected:
    CQtSurface(QPaintDevice* device, const SDeviceCaps& caps, qreal devicePixelRatio);
    void OnFontFreed(FontId id) override;
    // The image behind the surface, for copies; null when the device is no image.
    virtual const QImage* SourceImage() const { return nullptr; }

private:
    struct SGlyph {
        quint32 index;  // 0: the face has no glyph for the character
        int advance;
    };
    // A glyph drawn once in one colour, for sizes that Qt's own glyph cache does not keep.
    struct SGlyphImage {
        QImage image;
        QPoint offset;  // of the image's top-left corner from the pen on the baseline
    };
    struct SRealizedFont {
        int deviceHeight;  // the logical height in device pixels when it was realised
        int emPx;
        QFont font;
        QFontMetrics metrics;
        QRawFont raw;
        QHash<char16_t, SGlyph> glyphs;  // single characters, drawn without text layout
        QHash<quint64, SGlyphImage> images;  // by glyph index and colour
    };
    QPainter* ActivePainter();
    SRealizedFont& Realized();
    static const SGlyph& GlyphOf(SRealizedFont& rf, char16_t ch);
    const SGlyphImage& GlyphImageOf(SRealizedFont& rf, quint32 glyph, COLORREF colour) const;
    bool UsesGlyphImages(const SRealizedFont& rf) const;

    QPaintDevice* m_device;
    std::optional<SDeviceCaps> m_fixedCaps;  // an image's own; others ask the device
    qreal m_devicePixelRatio;
    bool m_printing;
    bool m_autoBegin;
    QPainter m_painter;
    std::optional<QRect> m_clip;
    std::unordered_map<FontId, SRealizedFont> m_realized;
};

// A surface that owns its image: back buffers and pictures for files.
class CQtImageSurface : public CQtSurface {
public:
    // widthPx x heightPx device pixels at (dpiX, dpiY); with a device pixel ratio above 1
    // the image holds that many more pixels per device pixel, for sharp high-DPI screens.
    CQtImageSurface(int widthPx, int heightPx, int dpiX = 96, int dpiY = 96, qreal devicePixelRatio = 1.0);
    ~CQtImageSurface() override;

    // Ends painting (the next drawing call starts it again) and returns the picture.
    const QImage& Image();
    bool SavePng(const QString& path);

protected:
    const QImage* SourceImage() const override { return m_image.get(); }

private:
    // The image is made before the base class, which paints on it, and ends painting on it
    // in this class's destructor.
    CQtImageSurface(std::unique_ptr<QImage> image, int widthPx, int heightPx, int dpiX, int dpiY, qreal ratio);
    std::unique_ptr<QImage> m_image;
};

// The colour of a COLORREF.
QColor QtColor(COLORREF c);

}  // namespace XR2
