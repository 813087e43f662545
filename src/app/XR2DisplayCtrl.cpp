#include "app/XR2DisplayCtrl.h"
#include "app/FocusFrame.h"

#include "app/QtSurface.h"
#include "app/SamplePage.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/stream/SpanCounter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace XR2 {

namespace {

// A distance in spans as the scroll bar takes it.
int ToInt(std::ptrdiff_t n)
{
    return int(std::clamp<std::ptrdiff_t>(n, INT_MIN, INT_MAX));
}

// 85% of a page, the span-mode limit once the span height has settled.
int SettledLimit(int spansPerPage)
{
    return int(std::int64_t(spansPerPage) * 85 / 100);
}

// More than this many measured paints: the span height is trusted near the end.
constexpr int kSettledPaints = 10;
constexpr float kMinimumWeight = 0.05f;

}  // namespace

CXR2DisplayCtrl::CXR2DisplayCtrl(QWidget* parent) : CXR2DisplayCtrl(nullptr, parent) {}

CXR2DisplayCtrl::CXR2DisplayCtrl(std::unique_ptr<IDrawingSurface> classDc, QWidget* parent)
    : QWidget(parent), m_scrollBar(new CScrollBarCtrl(this))
{
    m_classDc = classDc ? std::move(classDc) : std::make_unique<CQtSurface>(this);
    // The page covers the whole client area, so nothing is erased first (no flicker).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_scrollBar, &CScrollBarCtrl::Scrolled, this, &CXR2DisplayCtrl::OnVScroll);
    m_followTimer.setInterval(kFollowPeriodMs);
    connect(&m_followTimer, &QTimer::timeout, this, &CXR2DisplayCtrl::OnFollowTimer);
    m_shown = State();
}

CXR2DisplayCtrl::~CXR2DisplayCtrl()
{
    StopSpanCount();
    m_followTimer.stop();
    m_offScreen.reset();
    m_shownPage.reset();
    if (m_doc) {
        m_doc->RemoveListener(this);
        m_doc = nullptr;
    }
}

// ---- positions ------------------------------------------------------------------------------

CVirtualQuobinStreamer* CXR2DisplayCtrl::Streamer() const
{
    return m_doc ? m_doc->GetStreamer() : nullptr;
}

CXR2DisplayCtrl::Position CXR2DisplayCtrl::Begin() const
{
    CVirtualQuobinStreamer* streamer = Streamer();
    return streamer ? streamer->begin() : Position();
}

CXR2DisplayCtrl::Position CXR2DisplayCtrl::End() const
{
    CVirtualQuobinStreamer* streamer = Streamer();
    return streamer ? streamer->end() : Position();
}

int CXR2DisplayCtrl::PageSpans() const
{
    return std::max(1, ToInt(m_bottom - m_top));
}

void CXR2DisplayCtrl::SetSelection(const Position& p)
{
    m_anchor = p;
    m_selEnd = p;
}

void CXR2DisplayCtrl::MoveSelection(const Position& p, bool extend)
{
    m_selEnd = p;
    if (!extend)
        m_anchor = p;
}

CXR2DisplayCtrl::SViewState CXR2DisplayCtrl::State() const
{
    return {m_top, m_bottom, m_anchor, m_selEnd, m_active, m_other, m_hits};
}

void CXR2DisplayCtrl::Restore(const SViewState& state)
{
    m_top = state.top;
    m_bottom = state.bottom;
    m_anchor = state.anchor;
    m_selEnd = state.selEnd;
    m_active = state.active;
    m_other = state.other;
    m_hits = state.hits;
}

template <typename Action>
void CXR2DisplayCtrl::Guarded(Action&& action)
{
    std::lock_guard lock(m_lock);
    const SViewState before = State();
    const SScrollInfo barBefore = m_scrollBar->Info();
    m_paintFailed = false;
    bool failed = false;
    try {
        action();
    } catch (int) {
        failed = true;  // a span's block could not be computed
    } catch (const std::exception&) {
        failed = true;  // the end read as a span, or positions of two streamers
    }
    if (failed) {
        Restore(before);
        Repaint();
    }
    // The bar may already show where the action went: it goes back with the page.
    if ((failed || m_paintFailed) && m_scrollBar->SetInfo(barBefore))
        LayOut();
}

void CXR2DisplayCtrl::ResetPositions()
{
    std::lock_guard lock(m_lock);
    m_top = m_doc ? Begin() : Position();
    m_bottom = m_top;
    SetSelection(m_top);
    // Nothing of the page drawn so far may be gone back to: it may be another document's.
    m_hits.clear();
    m_shown = State();
    m_shownValid = false;
}

// ---- document and presenters ------------------------------------------------------------------

bool CXR2DisplayCtrl::SetDocument(CXR2Doc* document, std::uint32_t startTime)
{
    std::lock_guard lock(m_lock);
    if (m_doc && m_doc != document)
        m_doc->RemoveListener(this);
    if (document != m_doc) {
        m_doc = document;
        if (document) {
            auto docLock = document->Lock();
            document->AddListener(this);
        }
        ResetPositions();
        if (m_active.presenter)
            m_active.presenter->SetLayoutRecord(document ? document->GetLayoutRecord() : nullptr);
    }
    m_active.averageCount = 0;
    ApplyPresenterSettings();
    StartSpanCount();
    Guarded([&] {
        CVirtualQuobinStreamer* streamer = Streamer();
        const Position p = streamer ? streamer->FindStroke(startTime, 0) : Position();
        SetSelection(p);
        DoScrollTo(p);
    });
    return true;
}

void CXR2DisplayCtrl::DocumentClosed()
{
    std::lock_guard lock(m_lock);
    StopSpanCount();
    m_followTimer.stop();
    ResetPositions();
    UpdateScrollBar();
    update();
}

void CXR2DisplayCtrl::SetPresenters(ISamplesPresenter* active, ISamplesPresenter* other)
{
    std::lock_guard lock(m_lock);
    m_active.presenter = active;
    m_other.presenter = other;
}

void CXR2DisplayCtrl::ApplyPresenterSettings()
{
    if (m_active.presenter)
        ApplySampleViewSettings(*m_active.presenter, m_fontFace.toStdString(), m_doc ? m_doc->GetLayoutRecord() : nullptr);
}

void CXR2DisplayCtrl::SwapPresenters()
{
    std::lock_guard lock(m_lock);
    if (!m_other.presenter)
        return;
    std::swap(m_active, m_other);
    ApplyPresenterSettings();
}

void CXR2DisplayCtrl::SetFontFace(const QString& face)
{
    m_fontFace = face;
    if (m_active.presenter)
        m_active.presenter->SetFontFace(face.toStdString());
    if (m_doc && m_doc->IsOpen()) {
        ApplyPresenterSettings();
        Repaint();
    }
}

void CXR2DisplayCtrl::OnDocumentClosing()
{
    std::lock_guard lock(m_lock);
    // The document's lock is held here, which a counting worker may be waiting for: it is
    // told to stop, and waited for when the next count starts.
    if (m_counter)
        m_counter->Cancel();
    ++m_counterSerial;
    m_doc = nullptr;
    ResetPositions();
}

// ---- counting spans -------------------------------------------------------------------------

void CXR2DisplayCtrl::StopSpanCount()
{
    ++m_counterSerial;
    m_counter.reset();
    m_countsAwaited = 0;
    m_countAwaitsFirstPaint = false;
}

void CXR2DisplayCtrl::PauseSpanCount(bool paused)
{
    m_countPaused = paused;
    if (m_counter)
        m_counter->Pause(paused || m_countAwaitsFirstPaint);
}

void CXR2DisplayCtrl::StartSpanCount()
{
    StopSpanCount();
    CVirtualQuobinStreamer* streamer = Streamer();
    if (!streamer || !m_doc->IsOpen())
        return;
    // The epoch first: whatever changes after it makes the counts stale.
    const std::uint64_t epoch = streamer->CountEpoch();
    std::vector<std::uint32_t> blocks = streamer->UncountedBlocks();
    if (blocks.size() <= kBlocksCountedHere)
        return;
    const unsigned serial = m_counterSerial;
    CallPoster poster = m_poster;
    if (!poster)
        poster = [this](std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    m_countsAwaited = blocks.size();
    // A window on its way to the screen gets both cores for its first page: the count waits
    // for the first paint.
    m_countAwaitsFirstPaint = window()->isVisible() && !testAttribute(Qt::WA_Mapped);
    m_counter = std::make_unique<CSpanCounter>(
        *m_doc, std::move(blocks), m_countThreads ? m_countThreads : CSpanCounter::DefaultThreads(),
        [this, poster, serial, epoch](std::vector<CVirtualQuobinStreamer::SBlockCount> counts) {
            poster([this, serial, epoch, counts = std::move(counts)] { OnSpanCounts(serial, epoch, counts); });
        },
        m_countPaused || m_countAwaitsFirstPaint);
}

void CXR2DisplayCtrl::ResumeCountAfterFirstPaint()
{
    if (!m_countAwaitsFirstPaint)
        return;
    m_countAwaitsFirstPaint = false;
    // Queued: the rest of the window paints first.
    QMetaObject::invokeMethod(this, [this, serial = m_counterSerial] {
        if (serial == m_counterSerial && m_counter && !m_countPaused)
            m_counter->Pause(false);
    }, Qt::QueuedConnection);
}

void CXR2DisplayCtrl::OnSpanCounts(unsigned serial, std::uint64_t epoch,
                                   const std::vector<CVirtualQuobinStreamer::SBlockCount>& counts)
{
    std::lock_guard lock(m_lock);
    if (serial != m_counterSerial || !m_counter)
        return;  // from a counter that was stopped
    CVirtualQuobinStreamer* streamer = Streamer();
    if (!streamer)
        return;
    if (!streamer->TakeCounts(epoch, counts)) {
        // The recording changed under the count: count afresh what is missing now.
        StartSpanCount();
    } else {
        m_countsAwaited -= std::min(m_countsAwaited, counts.size());
        if (m_countsAwaited == 0)
            StopSpanCount();  // every count is in: the bar is exact from now on
    }
    // The range and the position: the page stays what the last scroll made it.
    Guarded([&] {
        SScrollInfo info = m_scrollBar->Info();
        if (m_doc && m_active.presenter) {
            SetScrollRange(info);
            SetScrollInfo(info);
        }
    });
}

// ---- scrolling ----------------------------------------------------------------------------------

int CXR2DisplayCtrl::SpansPerPage() const
{
    const float height = m_active.spanHeight;
    if (!(height > 0.0f))
        return 0;  // no height measured for this presenter: no page to lay out by
    const SDeviceCaps caps = m_classDc->GetDeviceCaps();
    const int logical = MulDivRound(ClientRect().height(), kLogicalUnitsPerInch, caps.logPixelsY);
    return int(std::min(float(logical) / height, float(INT_MAX / 2)));
}

void CXR2DisplayCtrl::LimitTop(const Position& end, int spans)
{
    const Position limit = end - spans;
    if (m_top > limit) {
        m_top = limit;
        m_bottom = end;
    }
}

void CXR2DisplayCtrl::ScrollTo(Position p)
{
    Guarded([&] { DoScrollTo(std::move(p)); });
}

void CXR2DisplayCtrl::DoScrollTo(Position p)
{
    std::lock_guard lock(m_lock);
    if (m_bottom < m_top)
        m_bottom = m_top;
    const Position end = End();
    if (ScrollsByRows()) {
        m_top = p;
        m_bottom = m_top;
        m_active.rowOffset = 0;
    } else {
        const int s = SpansPerPage();
        m_active.rowOffset = 0;
        if (s <= 1) {
            m_top = p;
            m_bottom = m_top;
        } else {
            m_top = p - s / 2;
            m_bottom = m_top + s;
            if (m_active.averageCount > kSettledPaints)
                LimitTop(end, SettledLimit(s));
        }
    }
    if (m_top == end)
        --m_top;
    DoUpdateScrollBar();
    Repaint();
}

void CXR2DisplayCtrl::ScrollBy(int k)
{
    Guarded([&] { DoScrollBy(k); });
}

void CXR2DisplayCtrl::DoScrollBy(int k)
{
    std::lock_guard lock(m_lock);
    if (k != 0 && ScrollsByRows()) {
        const ISamplesPresenter& presenter = *m_active.presenter;
        const Position end = End();
        int& o = m_active.rowOffset;
        // Without spans there is no row to move to.
        if (m_top != end) {
            if (k > 0) {
                const Position last = end - 1;
                for (std::int64_t left = k; left > 0;) {
                    const int r = presenter.RowCount(m_top);
                    if (left < r - o) {
                        o += int(left);
                        break;
                    }
                    if (!(m_top < last)) {
                        o = r - 1;  // the last row of the last span stays on top
                        break;
                    }
                    left -= r - o;
                    o = 0;
                    ++m_top;
                }
            } else {
                const Position begin = Begin();
                for (std::int64_t left = -std::int64_t(k); left > 0;) {
                    if (left <= o) {
                        o -= int(left);
                        break;
                    }
                    if (!(m_top > begin)) {
                        o = 0;
                        break;
                    }
                    left -= std::int64_t(o) + 1;
                    --m_top;
                    o = presenter.RowCount(m_top) - 1;
                }
            }
        }
        m_bottom = m_top + 1;
        if (m_top == end) {
            --m_top;
            if (m_top != end)
                o = presenter.RowCount(m_top) - 1;
        }
    } else if (k != 0) {
        const Position end = End();
        const int s = SpansPerPage();
        m_top += k;
        m_bottom = m_top + s;
        LimitTop(end, m_active.averageCount > kSettledPaints ? SettledLimit(s) : s / 2);
        if (m_top == end)
            --m_top;
    }
    DoUpdateScrollBar();
    Repaint();
}

void CXR2DisplayCtrl::UpdateScrollBar()
{
    Guarded([&] { DoUpdateScrollBar(); });
}

void CXR2DisplayCtrl::DoUpdateScrollBar()
{
    std::lock_guard lock(m_lock);
    SScrollInfo info = m_scrollBar->Info();
    if (m_doc && m_active.presenter) {
        info.min = 0;
        info.page = ToInt(m_bottom - m_top);
        SetScrollRange(info);
    }
    SetScrollInfo(info);
}

void CXR2DisplayCtrl::SetScrollRange(SScrollInfo& info)
{
    CVirtualQuobinStreamer* streamer = Streamer();
    if (m_counter && streamer) {
        // Until the count is in: nothing here may wait for the spans of the whole file.
        info.pos = ToInt(streamer->EstimatedSpansBefore(m_top));
        info.max = ToInt(std::max(streamer->EstimatedSpansBefore(End()), std::int64_t(info.pos) + info.page) - 1);
    } else {
        const Position begin = Begin();
        info.max = ToInt((End() - begin) - 1);
        info.pos = ToInt(m_top - begin);
    }
}

void CXR2DisplayCtrl::SetScrollInfo(const SScrollInfo& info)
{
    if (!m_scrollBar->SetInfo(info))
        return;
    // The bar came or went: the client area changed size. Not in the middle of a paint,
    // which draws on the back buffer that the new size replaces.
    if (m_painting)
        QMetaObject::invokeMethod(this, [this] { LayOut(); }, Qt::QueuedConnection);
    else
        LayOut();
}

void CXR2DisplayCtrl::OnVScroll(EScrollCode code, int position)
{
    std::lock_guard lock(m_lock);
    if (!m_doc)
        return;
    Guarded([&] {
        const int page = PageSpans();
        const int step = page >= 32 ? page / 16 : 1;
        const int pageStep = std::max(page - 2, 1);
        switch (code) {
        case EScrollCode::LineUp: DoScrollBy(-step); break;
        case EScrollCode::LineDown: DoScrollBy(step); break;
        case EScrollCode::PageUp: DoScrollBy(-pageStep); break;
        case EScrollCode::PageDown: DoScrollBy(pageStep); break;
        case EScrollCode::ThumbPosition:
        case EScrollCode::ThumbTrack:
            m_active.rowOffset = 0;
            m_top = m_counter && Streamer() ? Streamer()->EstimatedPosition(position) : Begin() + position;
            m_bottom = m_top + page;
            DoScrollBy(0);
            break;
        case EScrollCode::Top:
            m_top = Begin();
            m_bottom = m_top + page;
            DoScrollBy(0);
            break;
        case EScrollCode::Bottom:
            m_top = End() - page;
            m_bottom = m_top + page;
            DoScrollBy(0);
            break;
        case EScrollCode::EndScroll: break;
        }
    });
}

// ---- keeping in step ----------------------------------------------------------------------------

void CXR2DisplayCtrl::NotifyPartner()
{
    if (!m_doc)
        return;
    const Position lo = std::min(m_anchor, m_selEnd);
    const Position end = End();
    if (!lo.HasStreamer() || lo == end)
        return;
    const SStrokeSpan& first = *lo;
    const std::uint32_t t1 = first.rows.at(std::size_t(first.activityStart)).time;
    const std::uint32_t keys = first.keys;
    const Position hi = std::max(m_anchor, m_selEnd);
    std::uint32_t t2 = t1;
    if (hi.HasStreamer() && hi != end) {
        const SStrokeSpan& last = *hi;
        t2 = last.rows.at(std::size_t(last.activityStart)).time;
    }
    if (m_partner)
        m_partner->Sync(t1, t2, keys);
}

void CXR2DisplayCtrl::Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys)
{
    if (m_doc)
        Guarded([&] { DoSync(firstTime, lastTime, firstKeys); });
}

void CXR2DisplayCtrl::DoSync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t /*firstKeys*/)
{
    CVirtualQuobinStreamer* streamer = Streamer();
    if (!streamer)
        return;
    // The times are the steno file's: a writer stamps a stroke when it is complete, so the
    // span of a stroke is the last one that starts at or before its time (the first span that
    // starts at or after it would be the next stroke). Both ends are found alike; the keys are
    // not needed to tell strokes apart.
    MoveSelection(streamer->FindStamped(firstTime), false);
    if (lastTime != firstTime)
        MoveSelection(streamer->FindStamped(lastTime), true);
    DoScrollTo(m_selEnd);
}

void CXR2DisplayCtrl::OnDataAppended()
{
    ++m_received;
    m_followTimer.start();
}

void CXR2DisplayCtrl::OnFollowTimer()
{
    if (m_doc && m_doc->GetResumeTime() != kNoTime) {
        Guarded([&] {
            const Position last = End() - 1;
            SetSelection(last);
            DoScrollTo(last);
        });
    }
    // One tick after the last notification the timer stops.
    ++m_handled;
    if (m_handled == m_received)
        m_followTimer.stop();
    else
        m_handled = m_received - 1;
}

// ---- painting -----------------------------------------------------------------------------------

QRect CXR2DisplayCtrl::ClientRect() const
{
    const int bar = m_scrollBar->IsShowing() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar) : 0;
    return QRect(0, 0, std::max(0, width() - bar), height());
}

void CXR2DisplayCtrl::Repaint()
{
    repaint();
}

void CXR2DisplayCtrl::LayOut()
{
    if (m_scrollBar->IsShowing()) {
        const QRect client = ClientRect();
        m_scrollBar->setGeometry(client.right() + 1, 0, width() - client.width(), height());
    }
    OnSize();
    update();
}

void CXR2DisplayCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

void CXR2DisplayCtrl::OnSize()
{
    std::lock_guard lock(m_lock);
    const QRect client = ClientRect();
    const SRect rect{0, 0, client.width(), client.height()};
    m_offScreen.reset();
    m_shownPage.reset();
    m_offScreen = std::make_unique<COffScreenDC>(*m_classDc, rect);
    m_shownPage = std::make_unique<COffScreenDC>(*m_classDc, rect);
    m_shownValid = false;
    // The presenters size their lines by the page's width: a span height measured at another
    // width would misplace the page until it has been averaged away, so the next paint
    // measures afresh.
    if (client.width() != m_measuredWidth) {
        m_measuredWidth = client.width();
        m_active.averageCount = 0;
        m_other.averageCount = 0;
    }
}

void CXR2DisplayCtrl::paintEvent(QPaintEvent* event)
{
    ResumeCountAfterFirstPaint();
    // The scroll bar is a child window over the view: when only its area needs painting (the
    // bar changed), the page is not drawn, and not measured, again. (A window's own bar lies
    // outside its client area and never asks it to paint.)
    if (!event->rect().intersects(ClientRect()))
        return;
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
void CXR2DisplayCtrl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void CXR2DisplayCtrl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CXR2DisplayCtrl::Paint(IDrawingSurface& dc)
{
    std::lock_guard lock(m_lock);
    if (!m_offScreen)
        return;
    const QRect client = ClientRect();
    dc.SetLogicalMapping();
    const SRect r = dc.DPtoLP(SRect{0, 0, client.width(), client.height()});
    m_hits.clear();

    SSamplePage page;
    page.presenter = m_active.presenter;
    page.streamer = m_doc && m_doc->IsOpen() ? Streamer() : nullptr;
    page.top = m_top;
    page.first = std::min(m_anchor, m_selEnd);
    page.last = std::max(m_anchor, m_selEnd);
    page.rowOffset = m_active.rowOffset;
    page.zoom = m_zoom;
    page.face = m_fontFace.toStdString();
    page.hit = [this](const SRect& rect, const Position& p) { m_hits.push_back({rect, p}); };
    bool drawn = false;
    try {
        const SSamplePageResult result = DrawSamplePage(m_offScreen->Dc(), client.width(), client.height(), page);
        if (page.streamer && page.presenter) {
            m_bottom = result.bottom;
            if (!page.presenter->ScrollsByRows()) {
                // The running span height: a plain mean of the first paints, then an
                // exponential one.
                const int h = result.drawn.bottom - result.drawn.top;
                const std::ptrdiff_t k = m_bottom - m_top;
                if (k > 0) {
                    m_active.averageCount += 1;
                    const float weight = std::max(1.0f / float(m_active.averageCount), kMinimumWeight);
                    m_active.spanHeight += (float(h) / float(k) - m_active.spanHeight) * weight;
                }
            }
        }
        std::swap(m_offScreen, m_shownPage);
        m_shownNoStrokes = result.noStrokes;
        drawn = true;
    } catch (int) {
    } catch (const std::exception&) {
    }
    if (drawn) {
        m_shown = State();
        m_shownValid = true;
    } else {
        // The page stays as it was, and so do the positions it was drawn from.
        Restore(m_shown);
        m_paintFailed = true;
        if (!m_shownValid) {
            m_shownPage->Dc().SetLogicalMapping();
            m_shownPage->Dc().FillSolidRect(r, kSampleBackground);
            m_shownNoStrokes = false;
        }
    }
    dc.BitBlt(r.left, r.top, r.Width(), r.Height(), m_shownPage->Dc(), r.left, r.top);
}

// ---- input --------------------------------------------------------------------------------------

void CXR2DisplayCtrl::wheelEvent(QWheelEvent* event)
{
    // One notch (120) moves 12 rows or spans; up moves toward the start.
    const int k = event->angleDelta().y() / -10;
    Guarded([&] { DoScrollBy(k); });
    event->accept();
}

bool CXR2DisplayCtrl::HandleKey(int key, bool shift)
{
    const int pageStep = std::max(PageSpans() - 2, 1);
    const auto moveEnd = [&](int spans) {
        m_selEnd += spans;
        if (!shift)
            m_anchor = m_selEnd;
    };
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up: moveEnd(-1); break;
    case Qt::Key_Right:
    case Qt::Key_Down: moveEnd(1); break;
    case Qt::Key_PageUp: moveEnd(-pageStep); break;
    case Qt::Key_Space:
    case Qt::Key_PageDown: moveEnd(pageStep); break;
    case Qt::Key_Home: MoveSelection(Begin(), shift); break;
    // The selection end becomes the past-the-end position.
    case Qt::Key_End: MoveSelection(End(), shift); break;
    default: return false;
    }
    DoScrollTo(m_selEnd);
    return true;
}

void CXR2DisplayCtrl::keyPressEvent(QKeyEvent* event)
{
    if (!m_doc) {
        QWidget::keyPressEvent(event);
        return;
    }
    bool handled = false;
    Guarded([&] { handled = HandleKey(event->key(), event->modifiers() & Qt::ShiftModifier); });
    if (handled)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void CXR2DisplayCtrl::keyReleaseEvent(QKeyEvent* event)
{
    // A key held down repeats its presses, not its release.
    if (!event->isAutoRepeat())
        Guarded([&] { NotifyPartner(); });
    QWidget::keyReleaseEvent(event);
}

const CXR2DisplayCtrl::SHit* CXR2DisplayCtrl::HitAt(const QPoint& devicePoint) const
{
    const SPoint p = m_classDc->DPtoLP(SPoint{devicePoint.x(), devicePoint.y()});
    const auto hit = std::find_if(m_hits.begin(), m_hits.end(), [&](const SHit& h) { return h.rect.Contains(p); });
    return hit == m_hits.end() ? nullptr : &*hit;
}

void CXR2DisplayCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    Guarded([&] {
        if (const SHit* hit = HitAt(event->position().toPoint())) {
            MoveSelection(Position(hit->position), extend);  // a copy: the paint remakes the list
            DoScrollBy(0);
        }
    });
}

void CXR2DisplayCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    Guarded([&] {
        if (const SHit* hit = HitAt(event->position().toPoint())) {
            MoveSelection(Position(hit->position), true);
            DoScrollBy(0);
        }
    });
}

void CXR2DisplayCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_doc)
        Guarded([&] { NotifyPartner(); });
}

void CXR2DisplayCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_doc) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    Guarded([&] {
        SwapPresenters();
        DoScrollTo(m_selEnd);
    });
}

}  // namespace XR2
