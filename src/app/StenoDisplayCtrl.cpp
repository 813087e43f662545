#include "app/StenoDisplayCtrl.h"
#include "app/FocusFrame.h"

#include "app/QtSurface.h"
#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"
#include "xr2/files/StenoFile.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace XR2 {

namespace {

// A stroke index: clamped to [0, n - 1], and 0 when there are no strokes.
int ClampIndex(std::int64_t index, int n)
{
    return int(std::max<std::int64_t>(0, std::min<std::int64_t>(index, n - 1)));
}

// A centre: clamped to [0, n].
int ClampCentre(std::int64_t centre, int n)
{
    return int(std::max<std::int64_t>(0, std::min<std::int64_t>(centre, n)));
}

}  // namespace

CStenoDisplayCtrl::CStenoDisplayCtrl(QWidget* parent) : CStenoDisplayCtrl(nullptr, parent) {}

CStenoDisplayCtrl::CStenoDisplayCtrl(std::unique_ptr<IDrawingSurface> classDc, QWidget* parent)
    : QWidget(parent), m_scrollBar(new CScrollBarCtrl(this))
{
    m_classDc = classDc ? std::move(classDc) : std::make_unique<CQtSurface>(this);
    // The page covers the whole client area, so nothing is erased first (no flicker).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_scrollBar, &CScrollBarCtrl::Scrolled, this, &CStenoDisplayCtrl::OnVScroll);
}

CStenoDisplayCtrl::~CStenoDisplayCtrl() = default;

int CStenoDisplayCtrl::Count() const
{
    return m_source ? m_source->Count() : 0;
}

QRect CStenoDisplayCtrl::ClientRect() const
{
    const int bar = m_scrollBar->IsShowing() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar) : 0;
    return QRect(0, 0, std::max(0, width() - bar), height());
}

bool CStenoDisplayCtrl::Attach(const CStenoFile* source)
{
    m_source = source;
    if (source) {
        const SStenoLayout& layout = source->Layout();
        for (std::size_t i = 0; i < m_letterLabels.size(); ++i) {
            // Layout bytes are Latin-1 characters, shown as in the stroke text.
            m_letterLabels[i] = char16_t(KeyNameChar(layout.letters[i]));
            m_numberLabels[i] = char16_t(KeyNameChar(layout.numbers[i]));
            if (m_letterLabels[i] == u'#')
                m_numberBarIndex = int(i);
        }
        m_keyCount = kStenoKeyCount;
        m_timeChars = kTimeChars;
    } else {
        m_keyCount = 0;
        m_timeChars = 0;
    }
    RecreateFont();
    if (source) {
        m_centreIndex = 0;
        UpdateScrollBar();
        Repaint();
    } else {
        update();  // the page of the file that went must not stay on screen
    }
    return true;
}

void CStenoDisplayCtrl::SetFontFace(const QString& face)
{
    m_fontFace = face;
    if (!m_source)
        return;
    RecreateFont();
    Repaint();
}

void CStenoDisplayCtrl::GoToStroke(int index)
{
    index = m_source ? ClampIndex(index, Count()) : 0;
    m_anchorIndex = m_currentIndex = index;
    if (m_source)
        CentreOn(index);
    NotifyPartner();
}

void CStenoDisplayCtrl::ShowLastStroke()
{
    if (m_source)
        CentreOn(Count() - 1);
}

void CStenoDisplayCtrl::CentreOn(int centre)
{
    m_centreIndex = ClampCentre(centre, Count());
    UpdateScrollBar();
    Repaint();
}

void CStenoDisplayCtrl::UpdateScrollBar()
{
    const int n = Count();
    SScrollInfo info = m_scrollBar->Info();
    info.min = 0;
    info.max = n;
    info.pos = m_centreIndex;
    info.page = m_linesPerPage;
    // When the page shows nearly everything, a smaller page keeps the bar visible; the bar
    // then does nothing (see OnVScroll) while keys and the wheel still move the page.
    if (m_linesPerPage + 5 >= n)
        info.page = std::max(n - 5, 1);
    if (!m_scrollBar->SetInfo(info))
        return;
    // The bar came or went: the client area changed size. Not in the middle of a paint,
    // which draws on the back buffer that the new size replaces.
    if (m_painting)
        QMetaObject::invokeMethod(this, [this] { LayOut(); }, Qt::QueuedConnection);
    else
        LayOut();
}

void CStenoDisplayCtrl::ScrollBy(int k)
{
    if (m_source)
        CentreOn(ClampCentre(std::int64_t(m_centreIndex) + k, Count()));
}

void CStenoDisplayCtrl::Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t /*firstKeys*/)
{
    if (!m_source) {
        m_anchorIndex = m_currentIndex = 0;
        return;
    }
    const int n = Count();
    // No stroke at or after a time (-1) selects stroke 0.
    const int a = m_source->FindByTime(firstTime);
    const int b = m_source->FindByTime(lastTime);
    m_anchorIndex = std::max(0, a < n ? a : n - 1);
    m_currentIndex = std::max(0, b < n ? b : n - 1);
    CentreOn(m_currentIndex);
}

void CStenoDisplayCtrl::NotifyPartner()
{
    const int n = Count();
    // With no strokes there is nothing to select in the partner.
    if (!m_source || !m_partner || n == 0)
        return;
    // The ends can lie past a file attached after a longer one: read within the records.
    const int lo = ClampIndex(std::min(m_anchorIndex, m_currentIndex), n);
    const int hi = ClampIndex(std::max(m_anchorIndex, m_currentIndex), n);
    const std::vector<SStenoTime>& records = m_source->Records();
    m_partner->Sync(records[std::size_t(lo)].time, records[std::size_t(hi)].time, records[std::size_t(lo)].stroke);
}

void CStenoDisplayCtrl::Repaint()
{
    repaint();
}

void CStenoDisplayCtrl::LayOut()
{
    if (m_scrollBar->IsShowing()) {
        const QRect client = ClientRect();
        m_scrollBar->setGeometry(client.right() + 1, 0, width() - client.width(), height());
    }
    OnSize();
    update();
}

void CStenoDisplayCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

void CStenoDisplayCtrl::OnSize()
{
    const QRect client = ClientRect();
    // The font belongs to the old back buffer and goes with it.
    m_offScreen.reset();
    m_font = kStockFont;
    m_offScreen = std::make_unique<COffScreenDC>(*m_classDc, SRect{0, 0, client.width(), client.height()});
    RecreateFont();
}

void CStenoDisplayCtrl::RecreateFont()
{
    if (!m_offScreen)
        return;  // the first resize makes it
    IDrawingSurface& dc = m_offScreen->Dc();
    dc.SetLogicalMapping();
    const QRect client = ClientRect();
    const SRect r = dc.DPtoLP(SRect{0, 0, client.width(), client.height()});
    int width = r.right - r.left;
    const SScrollInfo& bar = m_scrollBar->Info();
    if (int(m_visibleStrokes.size()) <= m_linesPerPage && bar.page != bar.max - bar.min) {
        const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar);
        width -= dc.DPtoLP(SPoint{extent, 0}).x - dc.DPtoLP(SPoint{0, 0}).x;
    }
    const int columns = m_keyCount + m_timeChars + 1;
    m_fontHeight = m_keyCount == 0 ? kDetachedFontHeight : -(16 * width) / (10 * columns);
    if (m_font != kStockFont)
        dc.FreeFont(m_font);
    m_font = dc.MakeFont(MakeLogFont(m_fontHeight, FontWeight::Bold, m_fontFace.toStdString()));
}

void CStenoDisplayCtrl::paintEvent(QPaintEvent*)
{
    auto* screen = dynamic_cast<CQtSurface*>(m_classDc.get());
    if (screen && !screen->Begin())
        return;
    {
        const QScopedValueRollback<bool> painting(m_painting, true);
        Paint(*m_classDc);
    }
    if (screen)
        screen->End();
    DrawFocusFrame(*this, ClientRect());
}

// The focus frame comes and goes with the focus.
void CStenoDisplayCtrl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void CStenoDisplayCtrl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CStenoDisplayCtrl::Paint(IDrawingSurface& dc)
{
    if (!m_offScreen)
        return;
    m_lineHeight = std::abs(m_fontHeight);
    dc.SetLogicalMapping();
    const QRect client = ClientRect();
    const SRect r = dc.DPtoLP(SRect{0, 0, client.width(), client.height()});
    if (m_lineHeight == 0 || !m_source || m_keyCount == 0) {
        dc.FillSolidRect(r, kDetachedColour);
        return;
    }

    IDrawingSurface& off = m_offScreen->Dc();
    off.SetBkMode(EBkMode::Transparent);
    off.SetTextAlign(TextAlign::Center);
    const FontId previousFont = off.SelectFontId(m_font);
    off.SetLogicalMapping();
    off.FillSolidRect(r, kPageColour);

    const int lines = (r.bottom - r.top) / m_lineHeight;
    if (lines != m_linesPerPage) {
        m_linesPerPage = lines;
        UpdateScrollBar();
    }
    const int n = Count();
    const int first = std::max(0, std::min(m_centreIndex - lines / 2, n - lines));
    m_firstVisibleIndex = first;
    m_visibleStrokes = m_source->CopyRange(first, first + lines);

    // Columns 0 to 10 hold the time, the next one stays empty, then one per key.
    const int columns = m_keyCount + 1 + m_timeChars;
    const int width = r.right - r.left;
    const auto columnCentre = [&](int k) { return (width * k / columns + width * (k + 1) / columns) / 2; };
    const int selectedFrom = std::min(m_anchorIndex, m_currentIndex);
    const int selectedTo = std::max(m_anchorIndex, m_currentIndex);

    int y = 0;
    for (std::size_t line = 0; line < m_visibleStrokes.size() && y < r.bottom; ++line, y += m_lineHeight) {
        const SStenoTime& stroke = m_visibleStrokes[line];
        const int index = first + int(line);
        const bool selected = index >= selectedFrom && index <= selectedTo;
        if (selected)
            off.FillSolidRect(SRect{r.left, y, r.right, y + m_lineHeight}, kSelectionColour);

        off.SetTextColor(kTimeColour);
        const std::wstring time = FormatTimestamp(stroke.time);
        for (int k = 0; k < m_timeChars && k < int(time.size()); ++k)
            off.DrawTextAt(columnCentre(k), y, char16_t(time[std::size_t(k)]));

        off.SetTextColor(selected ? kSelectedKeyColour : kKeyColour);
        const bool numberStroke = m_numberBarIndex > 0 && (stroke.stroke & StenoKeyBit(m_numberBarIndex)) != 0;
        const auto& labels = numberStroke ? m_numberLabels : m_letterLabels;
        for (int key = 0; key < m_keyCount; ++key) {
            // A zero byte of the layout names no key: nothing to draw.
            if ((stroke.stroke & StenoKeyBit(key)) != 0 && labels[std::size_t(key)] != 0)
                off.DrawTextAt(columnCentre(m_timeChars + 1 + key), y, labels[std::size_t(key)]);
        }
    }

    off.SelectFontId(previousFont);
    dc.BitBlt(r.left, r.top, r.right, r.bottom, off, r.left, r.top);
}

void CStenoDisplayCtrl::OnVScroll(EScrollCode code, int position)
{
    // A bar whose page was shrunk (the page shows nearly everything) does nothing.
    if (!m_source || m_scrollBar->Info().page != m_linesPerPage)
        return;
    const int page = std::max(m_linesPerPage - 2, 1);
    switch (code) {
    case EScrollCode::LineUp: ScrollBy(-1); break;
    case EScrollCode::LineDown: ScrollBy(1); break;
    case EScrollCode::PageUp: ScrollBy(-page); break;
    case EScrollCode::PageDown: ScrollBy(page); break;
    case EScrollCode::ThumbPosition:
    case EScrollCode::ThumbTrack: CentreOn(ClampCentre(std::int64_t(position) + m_linesPerPage / 2, Count())); break;
    case EScrollCode::Top: CentreOn(0); break;
    case EScrollCode::Bottom: CentreOn(Count()); break;
    case EScrollCode::EndScroll: break;
    }
}

void CStenoDisplayCtrl::wheelEvent(QWheelEvent* event)
{
    // One notch (120) moves 12 lines; up moves toward the start.
    ScrollBy(event->angleDelta().y() / -10);
    event->accept();
}

void CStenoDisplayCtrl::keyPressEvent(QKeyEvent* event)
{
    if (!m_source) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int n = Count();
    const int page = std::max(m_linesPerPage - 2, 1);
    std::optional<std::int64_t> moved;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_PageDown: moved = std::int64_t(m_currentIndex) + page; break;
    case Qt::Key_PageUp: moved = std::int64_t(m_currentIndex) - page; break;
    case Qt::Key_End: moved = n - 1; break;
    case Qt::Key_Home: moved = 0; break;
    case Qt::Key_Left:
    case Qt::Key_Up: moved = std::int64_t(m_currentIndex) - 1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: moved = std::int64_t(m_currentIndex) + 1; break;
    default: break;
    }
    if (moved) {
        m_currentIndex = ClampIndex(*moved, n);
        if (!(event->modifiers() & Qt::ShiftModifier))
            m_anchorIndex = m_currentIndex;
        event->accept();
    } else {
        QWidget::keyPressEvent(event);
    }
    // Any key, Shift alone included, brings the current stroke back into view.
    CentreOn(m_currentIndex);
    NotifyPartner();
}

int CStenoDisplayCtrl::StrokeAt(const QPoint& devicePoint)
{
    if (m_lineHeight <= 0)
        return -1;  // nothing painted yet
    const SPoint p = m_classDc->DPtoLP(SPoint{devicePoint.x(), devicePoint.y()});
    const int line = p.y / m_lineHeight;
    if (line < 0 || line >= int(m_visibleStrokes.size()))
        return -1;
    return ClampIndex(std::int64_t(m_firstVisibleIndex) + line, Count());
}

void CStenoDisplayCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (!m_source)
        return;
    const int index = StrokeAt(event->position().toPoint());
    if (index < 0)
        return;
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchorIndex = index;
    m_currentIndex = index;
    Repaint();  // the partner hears of it when the button is released
}

void CStenoDisplayCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_source)
        return;
    const int index = StrokeAt(event->position().toPoint());
    if (index < 0)
        return;
    m_currentIndex = index;
    NotifyPartner();
    Repaint();
}

void CStenoDisplayCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        NotifyPartner();
    else
        QWidget::mouseReleaseEvent(event);
}

}  // namespace XR2
