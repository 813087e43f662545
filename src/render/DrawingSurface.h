#pragma once
// The drawing surface: what the views, the presenters and printing need of a device
// context. Coordinates are logical units that a mapping (origins and extents, as on a
// classic device context) turns into device pixels; colours are COLORREF values.
//
// Implementations: CRecordingSurface (records every call, for tests) and the Qt one over
// QPainter (widget back buffer, QImage, printer, PDF) in the application.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace XR2 {

// 0x00BBGGRR, as on Windows.
using COLORREF = std::uint32_t;

constexpr COLORREF MakeRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr std::uint8_t RedOf(COLORREF c) { return std::uint8_t(c & 0xFF); }
constexpr std::uint8_t GreenOf(COLORREF c) { return std::uint8_t((c >> 8) & 0xFF); }
constexpr std::uint8_t BlueOf(COLORREF c) { return std::uint8_t((c >> 16) & 0xFF); }

struct SPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const SPoint&, const SPoint&) = default;
};

struct SSize {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const SSize&, const SSize&) = default;
};

// Right and bottom are exclusive, as on a device context.
struct SRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(SPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    friend bool operator==(const SRect&, const SRect&) = default;
};

// One logical unit of the views and of printing is 1/1440 inch.
constexpr int kLogicalUnitsPerInch = 1440;

enum class EMapMode {
    Text = 1,         // one logical unit is one device pixel; extents are ignored
    Anisotropic = 8,  // window and viewport extents scale each axis
};

enum class EBkMode {
    Transparent = 1,
    Opaque = 2,
};

// Text alignment flags; combine one horizontal and one vertical flag.
namespace TextAlign {
constexpr unsigned Left = 0;
constexpr unsigned Right = 2;
constexpr unsigned Center = 6;
constexpr unsigned Top = 0;
constexpr unsigned Bottom = 8;
constexpr unsigned Baseline = 24;
constexpr unsigned HorizontalMask = 6;
constexpr unsigned VerticalMask = 24;
}  // namespace TextAlign

// Font description fields with their device-context values.
namespace FontWeight {
constexpr int DontCare = 0;
constexpr int Thin = 100;
constexpr int Normal = 400;
constexpr int Bold = 700;
}  // namespace FontWeight
constexpr std::uint8_t kOutTtPrecis = 4;
constexpr std::uint8_t kClipDefaultPrecis = 0;
constexpr std::uint8_t kDefaultQuality = 0;
constexpr std::uint8_t kNonAntialiasedQuality = 3;
constexpr std::uint8_t kAntialiasedQuality = 4;
constexpr std::uint8_t kDefaultPitch = 0;
constexpr std::uint8_t kFixedPitch = 1;
constexpr std::uint8_t kFamilyModern = 0x30;  // fixed-width faces
constexpr std::size_t kMaxFaceChars = 31;     // the face field holds 31 characters and a terminator

// A logical font. height < 0: character (em) height; height > 0: cell height (ascent plus
// descent); 0: a default size. Heights and widths are logical units.
struct SLogFont {
    int height = 0;
    int width = 0;  // 0: the face's natural width
    int weight = FontWeight::DontCare;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charSet = 0;
    std::uint8_t outPrecision = kOutTtPrecis;
    std::uint8_t clipPrecision = kClipDefaultPrecis;
    std::uint8_t quality = kAntialiasedQuality;
    std::uint8_t pitchAndFamily = kFamilyModern | kDefaultPitch;
    std::string face;  // UTF-8, at most kMaxFaceChars characters (see MakeLogFont)

    friend bool operator==(const SLogFont&, const SLogFont&) = default;
};

// The fields the views and presenters use; the face is cut to kMaxFaceChars characters.
SLogFont MakeLogFont(int height, int weight, std::string_view face);

// Cuts a UTF-8 face name to at most kMaxFaceChars characters, never inside a character.
std::string TruncateFaceName(std::string_view face);

// Metrics of the selected font, in logical units.
struct STextMetrics {
    int height = 0;  // ascent + descent
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;  // height minus the em height
    int externalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    int weight = 0;
};

// What a device reports of itself, in device pixels and dots per inch.
struct SDeviceCaps {
    int logPixelsX = 96;
    int logPixelsY = 96;
    int horzRes = 0;         // drawable width
    int vertRes = 0;         // drawable height
    int physicalWidth = 0;   // whole page on a printer; the drawable size elsewhere
    int physicalHeight = 0;
};

// Fonts are owned by the surface that created them. 0 is the surface's stock font, which
// is selected at the start and can never be deleted.
using FontId = std::uint32_t;
constexpr FontId kStockFont = 0;

class IDrawingSurface {
public:
    virtual ~IDrawingSurface() = default;

    // Device.
    virtual SDeviceCaps GetDeviceCaps() const = 0;
    virtual bool IsPrinting() const = 0;
    // A memory surface of the given pixel size with this device's resolution (COffScreenDC).
    virtual std::unique_ptr<IDrawingSurface> CreateCompatibleSurface(int widthPx, int heightPx) const = 0;

    // Mapping between logical units and device pixels.
    virtual EMapMode SetMapMode(EMapMode mode) = 0;  // returns the previous mode
    virtual EMapMode GetMapMode() const = 0;
    virtual SPoint SetWindowOrg(int x, int y) = 0;
    virtual SSize SetWindowExt(int cx, int cy) = 0;
    virtual SPoint SetViewportOrg(int x, int y) = 0;
    virtual SSize SetViewportExt(int cx, int cy) = 0;
    // Anisotropic, window extent (1440, 1440), viewport extent (dpi x, dpi y).
    virtual void SetLogicalMapping() = 0;
    virtual SPoint LPtoDP(SPoint p) const = 0;
    virtual SPoint DPtoLP(SPoint p) const = 0;
    virtual SRect LPtoDP(const SRect& r) const = 0;
    virtual SRect DPtoLP(const SRect& r) const = 0;

    // Drawing state.
    virtual COLORREF SetTextColor(COLORREF c) = 0;
    virtual COLORREF GetTextColor() const = 0;
    virtual COLORREF SetBkColor(COLORREF c) = 0;
    virtual COLORREF GetBkColor() const = 0;
    virtual EBkMode SetBkMode(EBkMode mode) = 0;
    virtual EBkMode GetBkMode() const = 0;
    virtual unsigned SetTextAlign(unsigned flags) = 0;
    virtual unsigned GetTextAlign() const = 0;
    // Clip to a logical rectangle (converted at the call), or no clipping with nullptr.
    virtual void SelectClipRect(const SRect* r) = 0;

    // Fonts. MakeFont returns a new id; SelectFontId returns the previously selected id, or
    // kStockFont with nothing changed when the id is unknown; FreeFont refuses (false) the
    // selected font, the stock font and unknown ids. (The names keep clear of the macros
    // of the Windows headers.)
    virtual FontId MakeFont(const SLogFont& lf) = 0;
    virtual FontId SelectFontId(FontId id) = 0;
    virtual FontId GetSelectedFont() const = 0;
    virtual bool FreeFont(FontId id) = 0;
    virtual STextMetrics GetFontMetrics() = 0;
    virtual SSize GetTextExtent(std::u16string_view text) = 0;

    // Drawing. FillSolidRect fills nothing when the rectangle is empty or inverted.
    virtual void FillSolidRect(const SRect& r, COLORREF c) = 0;
    // Text at (x, y) under the current alignment, colour and font; with an opaque background
    // mode the text's cell is filled with the background colour first.
    virtual void DrawTextAt(int x, int y, std::u16string_view text) = 0;
    // Copies (width x height) from the source at (xSrc, ySrc) to (x, y): logical units of
    // each surface.
    virtual void BitBlt(int x, int y, int width, int height, IDrawingSurface& source, int xSrc, int ySrc) = 0;

    // Conveniences over the operations above.
    void DrawTextAt(int x, int y, char16_t ch) { DrawTextAt(x, y, std::u16string_view(&ch, 1)); }
};

// Deletes a font of a surface when it goes out of scope; restore the previous font before.
class CScopedFont {
public:
    CScopedFont(IDrawingSurface& surface, const SLogFont& lf) : m_surface(&surface), m_id(surface.MakeFont(lf)) {}
    CScopedFont(CScopedFont&& other) noexcept : m_surface(other.m_surface), m_id(other.m_id) { other.m_surface = nullptr; }
    CScopedFont& operator=(CScopedFont&&) = delete;
    CScopedFont(const CScopedFont&) = delete;
    CScopedFont& operator=(const CScopedFont&) = delete;
    ~CScopedFont()
    {
        if (m_surface)
            m_surface->FreeFont(m_id);
    }
    FontId Id() const { return m_id; }

private:
    IDrawingSurface* m_surface;
    FontId m_id;
};

}  // namespace XR2
