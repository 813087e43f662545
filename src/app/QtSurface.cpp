/*
 * Carries out the renderer's device-context-style drawing calls (fonts, text, fills, clipping and
 * blits) on Qt paint devices through a QPainter. Logical coordinates are mapped to device pixels
 * by LPtoDP. Each selected SLogFont is resolved to a QFont through per-family caches, and each
 * surface keeps a per-font cache of realized fonts and glyphs. On non-widget devices painting
 * begins lazily on the first draw. CQtImageSurface owns an offscreen QImage that serves as a
 * compatible surface and as a BitBlt source; painting is ended before its image is read or
 * destroyed.
 */
#include "app/QtSurface.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPagedPaintDevice>
#include <QPageLayout>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

namespace XR2 {

namespace {

// Converts dots per inch to the dots per metre QImage expects: 96 dpi gives 3780.
constexpr double kMetersPerInch = 0.0254;

bool WantsFixedPitch(const SLogFont& lf, const QString& face)
{
    // A font counts as fixed-pitch when its family nibble is the modern family, its pitch bits are
    // fixed, or its face is Courier New in any letter case.
    return (lf.pitchAndFamily & 0xF0) == kFamilyModern || (lf.pitchAndFamily & 0x03) == kFixedPitch ||
           face.compare(QStringLiteral("Courier New"), Qt::CaseInsensitive) == 0;
}

// The family that draws a face: the face itself where installed. Where not, for a
// fixed-pitch request, the platform's substitute when it is fixed-pitch too (its aliases
// give a missing face a metric-compatible one, as Courier New gets Liberation Mono or
// Nimbus Mono PS, so characters keep their place in a line), else the system's fixed-pitch
// face (so "Courier New" stays monospaced); Qt's own substitution otherwise.
QString ResolveFamily(const SLogFont& lf)
{
    static std::mutex mutex;
    // Keyed by face and fixed-pitch flag. The tables are shared by every surface, and the mutex
    // keeps concurrent callers from racing on the map.
    static std::map<std::pair<std::string, bool>, QString> cache;
    const QString face = QString::fromStdString(lf.face);
    const bool fixed = WantsFixedPitch(lf, face);
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(lf.face, fixed);
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;
    QString family;
    // An empty face takes the system fixed-pitch font or the application's default font.
    if (face.isEmpty())
        family = fixed ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : QGuiApplication::font().family();
    else if (QFontDatabase::hasFamily(face))
        family = face;
    else if (!fixed)
        family = face;
    else {
        // Without a style hint, which would steer the choice away from the aliases.
        const QFontInfo substitute{QFont(face)};
        // QFontInfo reports the family Qt actually matched for the missing face, and that family
        // is checked for fixed pitch.
        family = substitute.fixedPitch() ? substitute.family() : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }
    cache.emplace(key, family);
    return family;
}

// Em height per pixel of cell height (ascent plus descent) of a family.
double EmPerCellPixel(const QString& family)
{
    static std::mutex mutex;
    static std::map<QString, double> cache;
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(family); it != cache.end())
        return it->second;
    QFont probe(family);
    // Measured at 1000 px for precision. Example: ascent 900 and descent 250 give a cell of 1150,
    // a ratio of about 0.87, so a 23-pixel cell height becomes a 20-pixel em.
    probe.setPixelSize(1000);
    const QFontMetricsF metrics(probe);
    const double cell = metrics.ascent() + metrics.descent();
    // A family that reports no height falls back to a ratio of 1.
    const double ratio = cell > 0 ? 1000.0 / cell : 1.0;
    cache.emplace(family, ratio);
    return ratio;
}

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

}  // namespace

QColor QtColor(COLORREF c)
{
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

CQtSurface::CQtSurface(QPaintDevice* device)
    : m_device(device),
      m_devicePixelRatio(device->devicePixelRatioF()),
      m_printing(dynamic_cast<QPagedPaintDevice*>(device) != nullptr),
      m_autoBegin(device->devType() != QInternal::Widget)
{
}

// Used by image surfaces: their capabilities are fixed at construction, and they never count as
// printing.
CQtSurface::CQtSurface(QPaintDevice* device, const SDeviceCaps& caps, qreal devicePixelRatio)
    : m_device(device), m_fixedCaps(caps), m_devicePixelRatio(devicePixelRatio), m_printing(false), m_autoBegin(true)
{
}

CQtSurface::~CQtSurface()
{
    End();
}

SDeviceCaps CQtSurface::GetDeviceCaps() const
{
    // Fixed capabilities take precedence over anything read from the device.
    if (m_fixedCaps)
        return *m_fixedCaps;
    SDeviceCaps caps;
    caps.logPixelsX = m_device->logicalDpiX();
    caps.logPixelsY = m_device->logicalDpiY();
    caps.horzRes = caps.physicalWidth = m_device->width();
    caps.vertRes = caps.physicalHeight = m_device->height();
    // On a paged device the physical size is the whole sheet at the X resolution, while the
    // resolution fields keep the device's own width and height.
    if (const auto* paged = dynamic_cast<const QPagedPaintDevice*>(m_device)) {
        const QRect page = paged->pageLayout().fullRectPixels(caps.logPixelsX);
        caps.physicalWidth = page.width();
        caps.physicalHeight = page.height();
    }
    return caps;
}

bool CQtSurface::Begin()
{
    // Already painting counts as success, so repeated calls are cheap.
    if (m_painter.isActive())
        return true;
    // Nothing can be drawn on an empty device (a minimised window's buffer).
    if (m_device->width() <= 0 || m_device->height() <= 0 || !m_painter.begin(m_device))
        return false;
    // Fills land on whole pixels, as on a device context; text stays smooth.
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    // A clip selected before painting began is applied here.
    if (m_clip)
        m_painter.setClipRect(*m_clip);
    return true;
}

void CQtSurface::End()
{
    if (m_painter.isActive())
        m_painter.end();
}

bool CQtSurface::NewPage()
{
    auto* paged = dynamic_cast<QPagedPaintDevice*>(m_device);
    // Short-circuits: a non-paged device, or one whose painter cannot start, gives false without
    // asking for a page.
    return paged && ActivePainter() && paged->newPage();
}

QPainter* CQtSurface::ActivePainter()
{
    // On a widget surface this returns null until Begin has been called.
    if (m_painter.isActive() || (m_autoBegin && Begin()))
        return &m_painter;
    return nullptr;
}

std::unique_ptr<IDrawingSurface> CQtSurface::CreateCompatibleSurface(int widthPx, int heightPx) const
{
    const SDeviceCaps caps = GetDeviceCaps();
    // The new image surface keeps this surface's dpi and pixel ratio, so a later BitBlt maps
    // pixels one to one.
    return std::make_unique<CQtImageSurface>(widthPx, heightPx, caps.logPixelsX, caps.logPixelsY, m_devicePixelRatio);
}

void CQtSurface::SelectClipRect(const SRect* r)
{
    if (r) {
        const SRect d = LPtoDP(*r);
        // SRect's right and bottom edges are exclusive while QRect's corner form is inclusive,
        // hence the minus one: {0,0,10,5} becomes a 10×5 rectangle. normalized() handles a mapping
        // that flips an axis.
        m_clip = QRect(QPoint(d.left, d.top), QPoint(d.right - 1, d.bottom - 1)).normalized();
    } else {
        m_clip.reset();
    }
    // While painting, the clip takes effect at once; otherwise Begin applies it.
    if (m_painter.isActive()) {
        if (m_clip)
            m_painter.setClipRect(*m_clip);
        else
            m_painter.setClipping(false);
    }
}

QFont CQtSurface::QtFontOf(const SLogFont& lf) const
{
    const QString family = ResolveFamily(lf);
    QFont font(family);
    int em = 0;
    // A negative height is the em height itself. A positive height is the cell height, scaled by
    // EmPerCellPixel. Zero gives 9 points, which is 12 px at 96 dpi.
    if (lf.height < 0)
        em = DeviceLengthY(-lf.height);
    else if (lf.height > 0)
        em = int(std::lround(DeviceLengthY(lf.height) * EmPerCellPixel(family)));
    else
        em = MulDivRound(9, GetDeviceCaps().logPixelsY, 72);  // a 9-point default
    font.setPixelSize(std::max(em, 1));
    // DontCare becomes Normal, and the weight is clamped to Qt's range of 1..1000.
    font.setWeight(QFont::Weight(std::clamp(lf.weight == FontWeight::DontCare ? FontWeight::Normal : lf.weight, 1, 1000)));
    font.setItalic(lf.italic);
    font.setUnderline(lf.underline);
    font.setStrikeOut(lf.strikeOut);
    font.setKerning(false);
    if (WantsFixedPitch(lf, QString::fromStdString(lf.face)))
        font.setStyleHint(QFont::TypeWriter);
    if (lf.quality == kNonAntialiasedQuality)
        font.setStyleStrategy(QFont::NoAntialias);
    // A requested width becomes a stretch percentage: a natural average of 8 px against 12 device
    // pixels requested gives 150.
    if (lf.width > 0) {
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(MulDivRound(100, DeviceLengthX(lf.width), natural), 1, 4000));
    }
    return font;
}

CQtSurface::SRealizedFont& CQtSurface::Realized()
{
    const FontId id = GetSelectedFont();
    const SLogFont& lf = SelectedLogFont();
    const int deviceHeight = lf.height < 0 ? -DeviceLengthY(-lf.height) : DeviceLengthY(lf.height);
    auto it = m_realized.find(id);
    // Realized fonts are cached by font id and rebuilt when the font's device height changes, as
    // it does when the mapping changes.
    if (it == m_realized.end() || it->second.deviceHeight != deviceHeight) {
        QFont font = QtFontOf(lf);
        // Each realized font starts with empty glyph and glyph-image caches.
        SRealizedFont realized{deviceHeight, font.pixelSize(), font, QFontMetrics(font), QRawFont::fromFont(font), {}};
        it = m_realized.insert_or_assign(id, std::move(realized)).first;
    }
    return it->second;
}

const CQtSurface::SGlyph& CQtSurface::GlyphOf(SRealizedFont& rf, char16_t ch)
{
    auto it = rf.glyphs.find(ch);
    if (it == rf.glyphs.end()) {
        SGlyph glyph{0, 0};
        const QChar c(ch);
        int count = 1;
        // Surrogate halves are not looked up, and a character the face lacks also leaves index 0.
        // Index 0 sends DrawTextAt to the text-layout path.
        if (!c.isSurrogate() && rf.raw.isValid() && !rf.raw.glyphIndexesForChars(&c, 1, &glyph.index, &count))
            glyph.index = 0;
        glyph.advance = rf.metrics.horizontalAdvance(c);
        it = rf.glyphs.insert(ch, glyph);
    }
    return *it;
}

bool CQtSurface::UsesGlyphImages(const SRealizedFont& rf) const
{
    // Qt keeps rendered glyphs only up to 64 device pixels and draws larger ones from their
    // outlines every time, which a full-screen page of large characters cannot afford.
    // Printers and PDF writers keep their outlines.
    constexpr qreal kLargestCachedGlyph = 64;
    // Example: a 40 px em at a pixel ratio of 2 is 80 device pixels, above 64, so glyph images are
    // used.
    return !m_printing && rf.emPx * m_devicePixelRatio > kLargestCachedGlyph;
}

const CQtSurface::SGlyphImage& CQtSurface::GlyphImageOf(SRealizedFont& rf, quint32 glyph, COLORREF colour) const
{
    // The glyph index fills the high 32 bits of the key and the colour the low 32.
    const quint64 key = (quint64(glyph) << 32) | colour;
    auto it = rf.images.find(key);
    if (it != rf.images.end())
        return *it;
    // Colours and glyphs come from the callers' few; a bound keeps any misuse small.
    constexpr qsizetype kMaxImages = 2048;
    // Once 2048 images are cached, the whole cache is emptied rather than evicting single entries.
    if (rf.images.size() >= kMaxImages)
        rf.images.clear();
    // Room for the glyph's box and its antialiased edge, on whole pixels, so that the image
    // lands on the same pixels as the glyph drawn in place.
    const QRect area = rf.raw.boundingRect(glyph).toAlignedRect().adjusted(-2, -2, 2, 2);
    const qreal ratio = m_devicePixelRatio;
    QImage image(QSize(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setPen(QtColor(colour));
        QGlyphRun run;
        run.setRawFont(rf.raw);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
        // The glyph is drawn shifted by the box's top-left corner. Storing that corner as the
        // offset lets drawImage at the baseline plus the offset put it back exactly where the
        // glyph belongs.
        painter.drawGlyphRun(QPointF(-area.left(), -area.top()), run);
    }
    return *rf.images.insert(key, SGlyphImage{std::move(image), area.topLeft()});
}

void CQtSurface::OnFontFreed(FontId id)
{
    // Dropping the entry means a font id that is later reused gets realized again.
    m_realized.erase(id);
}

STextMetrics CQtSurface::GetFontMetrics()
{
    const SRealizedFont& rf = Realized();
    const QFontMetrics& fm = rf.metrics;
    STextMetrics tm;
    tm.ascent = LogicalLengthY(fm.ascent());
    tm.descent = LogicalLengthY(fm.descent());
    tm.height = tm.ascent + tm.descent;
    // Internal leading is the cell minus the em. Ascent 15, descent 5 and em 16 give 4 device
    // pixels.
    tm.internalLeading = LogicalLengthY(std::max(0, fm.ascent() + fm.descent() - rf.emPx));
    tm.externalLeading = LogicalLengthY(std::max(0, fm.leading()));
    tm.aveCharWidth = LogicalLengthX(fm.averageCharWidth());
    tm.maxCharWidth = LogicalLengthX(fm.maxWidth());
    tm.weight = rf.font.weight();
    return tm;
}

SSize CQtSurface::GetTextExtent(std::u16string_view text)
{
    const QFontMetrics& fm = Realized().metrics;
    // The height is ascent plus descent, leaving out external leading.
    return {LogicalLengthX(fm.horizontalAdvance(ToQString(text))), LogicalLengthY(fm.ascent() + fm.descent())};
}

void CQtSurface::FillSolidRect(const SRect& r, COLORREF c)
{
    const SRect d = LPtoDP(r);
    // An empty rectangle returns before painting is ever started.
    if (d.IsEmpty())
        return;
    if (QPainter* painter = ActivePainter())
        painter->fillRect(QRect(d.left, d.top, d.Width(), d.Height()), QtColor(c));
}

void CQtSurface::DrawTextAt(int x, int y, std::u16string_view text)
{
    QPainter* painter = ActivePainter();
    if (!painter || text.empty())
        return;
    SRealizedFont& rf = Realized();
    // The views draw one character at a time, thousands per page: a character the face
    // has is drawn as its glyph, without laying text out. Anything else (several
    // characters, or one the face lacks and another face must supply) goes through Qt's
    // text layout.
    const SGlyph* glyph = text.size() == 1 ? &GlyphOf(rf, text[0]) : nullptr;
    if (glyph && glyph->index == 0)
        glyph = nullptr;
    const QString s = glyph ? QString() : ToQString(text);
    const int width = glyph ? glyph->advance : rf.metrics.horizontalAdvance(s);
    const int ascent = rf.metrics.ascent();
    const int descent = rf.metrics.descent();
    const SPoint at = LPtoDP(SPoint{x, y});

    const unsigned align = GetTextAlign();
    int left = at.x;
    // Example: centred text 20 px wide at x = 100 starts at 90.
    if ((align & TextAlign::HorizontalMask) == TextAlign::Center)
        left -= width / 2;
    else if ((align & TextAlign::HorizontalMask) == TextAlign::Right)
        left -= width;
    // With top alignment, the default, the baseline sits one ascent below y.
    int baseline = at.y + ascent;
    if ((align & TextAlign::VerticalMask) == TextAlign::Baseline)
        baseline = at.y;
    else if ((align & TextAlign::VerticalMask) == TextAlign::Bottom)
        baseline = at.y - descent;

    // The opaque background covers the whole cell box: the advance width times ascent plus
    // descent.
    if (GetBkMode() == EBkMode::Opaque)
        painter->fillRect(QRect(left, baseline - ascent, width, ascent + descent), QtColor(GetBkColor()));
    painter->setPen(QtColor(GetTextColor()));
    if (glyph && UsesGlyphImages(rf)) {
        const SGlyphImage& cached = GlyphImageOf(rf, glyph->index, GetTextColor());
        painter->drawImage(QPoint(left, baseline) + cached.offset, cached.image);
    } else if (glyph) {
        QGlyphRun run;
        run.setRawFont(rf.raw);
        run.setGlyphIndexes({glyph->index});
        run.setPositions({QPointF(0, 0)});
        painter->drawGlyphRun(QPointF(left, baseline), run);
    } else {
        painter->setFont(rf.font);
        painter->drawText(QPoint(left, baseline), s);
    }
}

void CQtSurface::BitBlt(int x, int y, int width, int height, IDrawingSurface& source, int xSrc, int ySrc)
{
    auto* src = dynamic_cast<CQtSurface*>(&source);
    // Only another CQtSurface that has an image can be a source; anything else throws before any
    // drawing.
    if (!src || !src->SourceImage())
        throw std::invalid_argument("BitBlt needs an image surface as its source");
    QPainter* painter = ActivePainter();
    if (!painter)
        return;
    // Painting on the source ends first, so its image is finished and free to be read.
    src->End();
    const SRect d = LPtoDP(SRect{x, y, x + width, y + height});
    const SRect s = src->LPtoDP(SRect{xSrc, ySrc, xSrc + width, ySrc + height});
    if (d.IsEmpty() || s.IsEmpty())
        return;
    // Source coordinates are multiplied by the source's pixel ratio: at ratio 2, logical 10..20
    // reads image pixels 20..40.
    const qreal r = src->m_devicePixelRatio;
    painter->drawImage(QRectF(d.left, d.top, d.Width(), d.Height()), *src->SourceImage(),
                       QRectF(s.left * r, s.top * r, s.Width() * r, s.Height() * r));
}

namespace {

std::unique_ptr<QImage> MakeImage(int widthPx, int heightPx, int dpiX, int dpiY, qreal ratio)
{
    // Negative sizes become 0. The pixel count is scaled by the ratio, so 100 px at 1.5 gives 150.
    const int w = int(std::lround(std::max(widthPx, 0) * ratio));
    const int h = int(std::lround(std::max(heightPx, 0) * ratio));
    auto image = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
    image->setDevicePixelRatio(ratio);
    image->setDotsPerMeterX(int(std::lround(dpiX / kMetersPerInch)));
    image->setDotsPerMeterY(int(std::lround(dpiY / kMetersPerInch)));
    // A zero-sized image is null and is left unfilled.
    if (!image->isNull())
        image->fill(Qt::white);
    return image;
}

}  // namespace

CQtImageSurface::CQtImageSurface(int widthPx, int heightPx, int dpiX, int dpiY, qreal devicePixelRatio)
    : CQtImageSurface(MakeImage(widthPx, heightPx, dpiX, dpiY, devicePixelRatio), widthPx, heightPx, dpiX, dpiY,
                      devicePixelRatio)
{
}

CQtImageSurface::CQtImageSurface(std::unique_ptr<QImage> image, int widthPx, int heightPx, int dpiX, int dpiY,
                                 qreal ratio)
    : CQtSurface(image.get(),
                 SDeviceCaps{dpiX, dpiY, std::max(widthPx, 0), std::max(heightPx, 0), std::max(widthPx, 0),
                             std::max(heightPx, 0)},
                 ratio),
      m_image(std::move(image))
{
}

CQtImageSurface::~CQtImageSurface()
{
    End();  // before the image goes
}

const QImage& CQtImageSurface::Image()
{
    // Ends any painting so the returned image holds every drawing made so far.
    End();
    return *m_image;
}

bool CQtImageSurface::SavePng(const QString& path)
{
    // Returns false when the file cannot be written.
    return Image().save(path, "PNG");
}

}  // namespace XR2
