#pragma once
// One page of the sample view: what the view paints on its back buffer and what
// `vantor-cli render` draws into a picture, through the same code. Needs no Qt.

#include "render/DrawingSurface.h"
#include "xr2/stream/Presenters.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

#include <string>

namespace XR2 {

// The presenter settings of the sample view: green on black, selections black on white,
// the time shown, the view's face and the document's key layout (none without one).
inline constexpr COLORREF kSampleForeground = 0x00FF00;
inline constexpr COLORREF kSampleBackground = 0x000000;
inline constexpr COLORREF kSampleSelectedForeground = 0x000000;
inline constexpr COLORREF kSampleSelectedBackground = 0xFFFFFF;
void ApplySampleViewSettings(ISamplesPresenter& presenter, const std::string& face, const SStenoLayout* layout);

// Shown centred on the page when the attached document has no stroke spans at all.
inline constexpr char16_t kNoStrokesNote[] = u"No strokes";

struct SSamplePage {
    using Position = CVirtualQuobinStreamer::const_iterator;

    ISamplesPresenter* presenter = nullptr;
    // The streamer of the attached, open document; none: the page is black.
    CVirtualQuobinStreamer* streamer = nullptr;
    Position top;           // the first span of the page
    Position first, last;   // the smaller and the larger end of the selection
    int rowOffset = 0;      // rows of the top span hidden above the page
    double zoom = 1.0;
    std::string face = "Courier New";  // of the "No strokes" note
    ISamplesPresenter::HitCallback hit;
};

struct SSamplePageResult {
    CVirtualQuobinStreamer::const_iterator bottom;  // the first span not completely drawn, or the end
    SRect area;   // the client area in logical units
    SRect drawn;  // what the presenter laid out; zero when it laid out nothing
    bool noStrokes = false;
};

// Sets the 1/1440-inch mapping on dc and draws the page over the client area of
// widthPx x heightPx device pixels. Position errors of the streamer's iterator pass through;
// the surface is then left with part of a page on it.
SSamplePageResult DrawSamplePage(IDrawingSurface& dc, int widthPx, int heightPx, const SSamplePage& page);

}  // namespace XR2
