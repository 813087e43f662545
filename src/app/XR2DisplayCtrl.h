#pragma once
// The sample view: shows the key samples of the session document as its streamer groups
// them, one stroke span after another from top to bottom. The view draws no samples itself:
// it hands each page to the active one of its two presenters (mechanical notes, which scroll
// by spans; the default renderer, which scrolls by rows) and keeps the positions, the
// selection, the scroll bar, the hit list and the link to the steno view (ISync). It listens
// to the document, so that it follows a recording while data arrives.
//
// The scroll bar's range is the number of spans, which only the detector's work over the
// whole recording can tell. When a document is attached with more than a few blocks not yet
// counted, a span counter counts them on worker threads and hands the counts to the window
// thread through the call poster (the main window's cross-thread call); meanwhile the bar
// works on an estimate (counted blocks as they are, the others at their mean) and nothing
// waits for the count. Once every count is in, the bar is exact.
//
// Positions are the streamer's iterators. They raise when a span cannot be read; a paint,
// scroll, key or mouse action that meets such an error leaves the page as it was: the view
// keeps the last page it drew completely, and goes back to the positions it had then.

#include "app/ScrollBarCtrl.h"
#include "render/DrawingSurface.h"
#include "render/OffScreenDC.h"
#include "render/Sync.h"
#include "xr2/common/XR2Types.h"
#include "xr2/stream/Presenters.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace XR2 {

class CXR2Doc;
class CSpanCounter;

class CXR2DisplayCtrl : public QWidget, public IXR2UpdateListener, public ISync {
    Q_OBJECT

public:
    using Position = CVirtualQuobinStreamer::const_iterator;

    // A rectangle of the last page that selects a span when clicked.
    struct SHit {
        SRect rect;
        Position position;
    };

    static constexpr float kInitialSpanHeight = 200.0f;  // of the active presenter
    static constexpr int kFollowPeriodMs = 100;
    // Up to this many blocks not counted are computed here when the bar needs them.
    static constexpr std::size_t kBlocksCountedHere = 8;

    // Runs a call on the window thread, from any thread.
    using CallPoster = std::function<void(std::function<void()>)>;

    explicit CXR2DisplayCtrl(QWidget* parent = nullptr);
    // classDc: the surface the view paints on and converts mouse positions with; the
    // widget's own when null.
    CXR2DisplayCtrl(std::unique_ptr<IDrawingSurface> classDc, QWidget* parent);
    ~CXR2DisplayCtrl() override;
    CXR2DisplayCtrl(const CXR2DisplayCtrl&) = delete;
    CXR2DisplayCtrl& operator=(const CXR2DisplayCtrl&) = delete;

    // Where counts made on other threads are sent to the window thread; the view's own event
    // queue when none is set.
    void SetCallPoster(CallPoster poster) { m_poster = std::move(poster); }
    // Worker threads for counting spans (the machine's processors when 0).
    void SetCountThreads(unsigned threads) { m_countThreads = threads; }
    // Spans are being counted: the scroll bar shows an estimate.
    bool IsCountingSpans() const { return m_counter != nullptr; }
    // Holds the counting back while other work needs the processors (and lets it go on).
    void PauseSpanCount(bool paused);

    void SetPartner(ISync* partner) { m_partner = partner; }
    ISync* Partner() const { return m_partner; }

    // Attaches a document (never null) and shows the span of the stroke at startTime.
    // Always true.
    bool SetDocument(CXR2Doc* document, std::uint32_t startTime);
    // The document was closed (a failed open, the end of a session): the view lets go of its
    // positions and shows the empty page at once.
    void DocumentClosed();
    CXR2Doc* Document() const { return m_doc; }

    // Set by the main window; not owned.
    void SetPresenters(ISamplesPresenter* active, ISamplesPresenter* other);
    ISamplesPresenter* ActivePresenter() const { return m_active.presenter; }
    ISamplesPresenter* OtherPresenter() const { return m_other.presenter; }
    void SetZoomFactor(double zoom) { m_zoom = zoom; }
    double ZoomFactor() const { return m_zoom; }

    // The view's colours, face, time column and the document's layout, on the active presenter.
    void ApplyPresenterSettings();
    // Exchanges the two presenters with what the view keeps for each, then applies the
    // settings to the new active one.
    void SwapPresenters();
    void SetFontFace(const QString& face);
    const QString& FontFace() const { return m_fontFace; }

    // k rows (default renderer) or spans (mechanical notes); 0 lays the page out again.
    void ScrollBy(int k);
    // Puts p at the top (rows) or half a page down (spans).
    void ScrollTo(Position p);
    void UpdateScrollBar();
    void ResetPositions();

    void SetSelection(const Position& p);
    void MoveSelection(const Position& p, bool extend);

    // ISync: selects the spans from firstTime to lastTime and scrolls to them; never calls back.
    void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) override;

    // IXR2UpdateListener.
    void OnDataAppended() override;
    void OnDocumentReloaded() override {}
    void OnDocumentClosing() override;

    const Position& Top() const { return m_top; }
    const Position& Bottom() const { return m_bottom; }
    const Position& SelectionAnchor() const { return m_anchor; }
    const Position& SelectionEnd() const { return m_selEnd; }
    int RowOffset() const { return m_active.rowOffset; }
    float SpanHeight() const { return m_active.spanHeight; }
    int AverageCount() const { return m_active.averageCount; }
    bool ScrollsByRows() const { return m_active.presenter && m_active.presenter->ScrollsByRows(); }
    // Spans per page in span mode: client height / the running span height.
    int SpansPerPage() const;
    const std::vector<SHit>& HitList() const { return m_hits; }
    int NotificationsReceived() const { return m_received; }
    int NotificationsHandled() const { return m_handled; }
    bool IsFollowing() const { return m_followTimer.isActive(); }
    // The last page drawn completely ("No strokes" on it); null before the first resize.
    IDrawingSurface* Page() const { return m_shownPage ? &m_shownPage->Dc() : nullptr; }
    bool ShowsNoStrokes() const { return m_shownNoStrokes; }
    const CScrollBarCtrl& ScrollBar() const { return *m_scrollBar; }
    CScrollBarCtrl& ScrollBar() { return *m_scrollBar; }
    // The area the page covers, in device pixels: the widget less a showing scroll bar.
    QRect ClientRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // What the view keeps for each presenter; swapped with it.
    struct SPresenterSlot {
        ISamplesPresenter* presenter = nullptr;
        int rowOffset = 0;
        float spanHeight = 0.0f;
        int averageCount = 0;
    };
    // Everything a page depends on, to go back to when an action fails.
    struct SViewState {
        Position top, bottom, anchor, selEnd;
        SPresenterSlot active, other;
        std::vector<SHit> hits;
    };
    SViewState State() const;
    void Restore(const SViewState& state);
    // Runs an action; on a position error, puts the positions back as they were before it and
    // leaves the page alone. A paint inside it that fails has already done so.
    template <typename Action>
    void Guarded(Action&& action);

    void DoScrollBy(int k);
    // Keeps the top at least `spans` before the end; a page stopped there reaches the end.
    void LimitTop(const Position& end, int spans);
    void DoScrollTo(Position p);
    void DoUpdateScrollBar();
    // The bar's range and position in `info`: estimated while spans are counted.
    void SetScrollRange(SScrollInfo& info);
    void SetScrollInfo(const SScrollInfo& info);
    // Counts the blocks the streamer does not know on worker threads, when there are many.
    void StartSpanCount();
    void ResumeCountAfterFirstPaint();
    void StopSpanCount();
    void OnSpanCounts(unsigned serial, std::uint64_t epoch, const std::vector<CVirtualQuobinStreamer::SBlockCount>& counts);
    void DoSync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys);
    void OnVScroll(EScrollCode code, int position);
    void OnFollowTimer();
    void NotifyPartner();
    bool HandleKey(int key, bool shift);
    // The first hit rectangle under a point of the window.
    const SHit* HitAt(const QPoint& devicePoint) const;

    CVirtualQuobinStreamer* Streamer() const;
    Position Begin() const;
    Position End() const;
    // distance(bottom, top), at least 1.
    int PageSpans() const;

    void Paint(IDrawingSurface& dc);
    void Repaint();
    void OnSize();
    void LayOut();

    std::unique_ptr<IDrawingSurface> m_classDc;  // lives longer than the back buffers over it

    ISync* m_partner = nullptr;
    mutable std::recursive_mutex m_lock;
    CXR2Doc* m_doc = nullptr;
    SPresenterSlot m_active{nullptr, 0, kInitialSpanHeight, 0};
    SPresenterSlot m_other;
    Position m_top;
    Position m_bottom;
    Position m_anchor;
    Position m_selEnd;
    std::vector<SHit> m_hits;
    QString m_fontFace = QStringLiteral("Courier New");
    double m_zoom = 1.0;
    // The page being composed, and the last page drawn completely, which is on screen.
    std::unique_ptr<COffScreenDC> m_offScreen;
    std::unique_ptr<COffScreenDC> m_shownPage;
    SViewState m_shown;          // the positions of the shown page
    bool m_shownValid = false;   // the shown page belongs to the positions of m_shown
    bool m_shownNoStrokes = false;
    bool m_paintFailed = false;
    int m_measuredWidth = -1;  // of the client area the span heights were measured at
    int m_received = 0;
    int m_handled = 0;
    QTimer m_followTimer;

    CScrollBarCtrl* m_scrollBar;  // a child window, owned by the widget
    bool m_painting = false;

    CallPoster m_poster;
    unsigned m_countThreads = 0;
    std::unique_ptr<CSpanCounter> m_counter;
    unsigned m_counterSerial = 0;        // counts of an earlier counter are dropped
    std::size_t m_countsAwaited = 0;     // blocks the counter has not delivered yet
    bool m_countPaused = false;
    bool m_countAwaitsFirstPaint = false;  // held while the window that shows it comes up
};

}  // namespace XR2
