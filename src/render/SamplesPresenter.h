#pragma once
// The interface of the sample presenters: objects that draw one page of stroke spans onto a
// drawing surface for the sample view and for printing.
//
// Positions. A presenter walks spans through positions of some type P that designates one
// span of an ordered sequence, or the past-the-end position. The drawing code is written
// once, generic over P, so that the sample view and the print job use the streamer's
// iterator while tests and pictures use CSpanVectorPosition (render/SpanVectorPosition.h).
// P must offer (concept StrokeSpanPosition):
//   - copy, ==, < and <=, with the past-the-end position greater than every span;
//   - ++p: advance by one span (at the last span it gives the past-the-end position);
//   - *p: the span, as const SStrokeSpan& (may throw at the end or when a span cannot be
//     read; the exception leaves the presenter and the surface in order);
//   - p.HasStreamer(): false for the print job's select-nothing positions;
//   - p.CurrentSettings(): the keyboard settings block in force for the sequence (the
//     mechanical-notes presenter reads key 0's press offset from it); the built-in block
//     when the position has no streamer.
//
// The seam for the streamer's iterator. Once CVirtualQuobinStreamer::const_iterator offers
// the operations above, the names used by the sample view and the print job are aliases:
//
//   using ISamplesPresenter = TSamplesPresenter<CVirtualQuobinStreamer::const_iterator>;
//   using CDefaultXR2Render = TDefaultXR2Render<CVirtualQuobinStreamer::const_iterator>;
//   using CMechanicalNotes  = TMechanicalNotes<CVirtualQuobinStreamer::const_iterator>;
//
// and the hit list of the view is filled through ISamplesPresenter::HitCallback.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "render/DrawingSurface.h"
#include "steno/StenoTypes.h"
#include "xr2/detect/DetectorTables.h"
#include "xr2/stream/StrokeSpan.h"

namespace XR2 {

template <class P>
concept StrokeSpanPosition = std::copyable<P> && std::equality_comparable<P> && requires(P& p, const P& a, const P& b) {
    { a < b } -> std::convertible_to<bool>;
    { a <= b } -> std::convertible_to<bool>;
    ++p;
    { *a } -> std::convertible_to<const SStrokeSpan&>;
    { a.HasStreamer() } -> std::convertible_to<bool>;
    { a.CurrentSettings() } -> std::convertible_to<const SKeyboardSettings&>;
};

// The settings both presenters keep, in this order. The setters only store: fonts and sizes
// are made again at every draw.
struct SPresenterSettings {
    std::string fontFace = "Courier New";  // UTF-8
    bool showTime = false;
    int timeColumns = 5;  // never changed
    COLORREF foreground = 0;
    COLORREF background = 0xFFFFFFFF;
    COLORREF selectedForeground = 0;
    COLORREF selectedBackground = 0xFFFFFFFF;
    const SStenoLayout* layout = nullptr;  // not owned
};

// Slot order of the interface: destructor, Draw, SetColours, SetFontFace, SetLayoutRecord,
// SetShowTime, ScrollsByRows, RowCount.
template <StrokeSpanPosition P>
class TSamplesPresenter {
public:
    using Position = P;
    // Called with a rectangle that selects the span at the position when clicked.
    using HitCallback = std::function<void(const SRect&, const P&)>;

    virtual ~TSamplesPresenter() = default;

    // Draws one page, starting at the span `position` designates; on return `position`
    // designates the first span not completely drawn (or the end). Spans from `first` to
    // `last`, both included, count as selected. *rowOffset: on entry the rows of the first
    // span to skip; on return the presenter's progress in the span at `position`. The
    // surface is in the 1/1440-inch mapping; `area` is in its logical units. *drawn receives
    // (area.left, area.top, area.right, bottom of the last line), and is left untouched when
    // nothing could be laid out. `zoom` is used by the default renderer only.
    virtual void Draw(P& position, P end, P first, P last, int* rowOffset, IDrawingSurface& dc, const SRect& area,
                      SRect* drawn, double zoom, const HitCallback& hit) = 0;
    virtual void SetColours(COLORREF foreground, COLORREF background, COLORREF selectedForeground,
                            COLORREF selectedBackground) = 0;
    virtual void SetFontFace(std::string face) = 0;
    virtual void SetLayoutRecord(const SStenoLayout* layout) = 0;
    virtual void SetShowTime(bool show) = 0;
    virtual bool ScrollsByRows() const = 0;
    virtual int RowCount(P position) const = 0;
};

// The settings slots, the same in both presenters.
template <StrokeSpanPosition P>
class TPresenterBase : public TSamplesPresenter<P> {
public:
    void SetColours(COLORREF foreground, COLORREF background, COLORREF selectedForeground,
                    COLORREF selectedBackground) override
    {
        m_settings.foreground = foreground;
        m_settings.background = background;
        m_settings.selectedForeground = selectedForeground;
        m_settings.selectedBackground = selectedBackground;
    }
    void SetFontFace(std::string face) override { m_settings.fontFace = std::move(face); }
    void SetLayoutRecord(const SStenoLayout* layout) override { m_settings.layout = layout; }
    void SetShowTime(bool show) override { m_settings.showTime = show; }

    const SPresenterSettings& Settings() const { return m_settings; }

protected:
    SPresenterSettings m_settings;
};

// What a page draw needs of its positions, without knowing their type: the drawing code
// is compiled once against this, and TSpanWalk adapts any position type to it.
class ISpanWalk {
public:
    virtual bool AtEnd() const = 0;      // position == end
    virtual bool BeforeEnd() const = 0;  // position < end
    virtual const SStrokeSpan& Span() const = 0;
    virtual void Advance() = 0;
    virtual bool InSelection() const = 0;           // first <= position <= last
    virtual bool SelectionHasStreamer() const = 0;  // first and last both have a streamer
    virtual bool HasHitCallback() const = 0;
    virtual void Hit(const SRect& r) const = 0;  // the callback with (r, position)
    virtual const SKeyboardSettings& CurrentSettings() const = 0;

protected:
    ~ISpanWalk() = default;
};

template <StrokeSpanPosition P>
class TSpanWalk final : public ISpanWalk {
public:
    using HitCallback = typename TSamplesPresenter<P>::HitCallback;

    TSpanWalk(P& position, const P& end, const P& first, const P& last, const HitCallback& hit)
        : m_position(position), m_end(end), m_first(first), m_last(last), m_hit(hit)
    {
    }
    bool AtEnd() const override { return m_position == m_end; }
    bool BeforeEnd() const override { return m_position < m_end; }
    const SStrokeSpan& Span() const override { return *m_position; }
    void Advance() override { ++m_position; }
    bool InSelection() const override { return m_first <= m_position && m_position <= m_last; }
    bool SelectionHasStreamer() const override { return m_first.HasStreamer() && m_last.HasStreamer(); }
    bool HasHitCallback() const override { return bool(m_hit); }
    void Hit(const SRect& r) const override { m_hit(r, m_position); }
    const SKeyboardSettings& CurrentSettings() const override { return m_position.CurrentSettings(); }

private:
    P& m_position;
    const P& m_end;
    const P& m_first;
    const P& m_last;
    const HitCallback& m_hit;
};

}  // namespace XR2
