#pragma once
// One page of the sample view drawn by a presenter onto a Qt image surface, as the view
// does it: the 1/1440-inch mapping, the area of the whole buffer, the view's colours and
// settings, the presenter's own font face.

#include "app/QtSurface.h"
#include "render/DefaultXR2Render.h"
#include "render/MechanicalNotes.h"
#include "render/SpanVectorPosition.h"
#include "render/SynthSpans.h"

#include <QGuiApplication>

#include <memory>

namespace XR2::bench {

using Pos = CSpanVectorPosition;

// A few minutes of ordinary writing at 180 words a minute, detected.
inline SSynthSpans RealisticSpans(std::size_t words = 400, std::uint64_t seed = 11)
{
    sim::SynthOptions options;
    options.strokes = sim::RandomWords(words, seed);
    options.seed = seed;
    options.wordsPerMinute = 180;
    return SynthStrokeSpans(options);
}

template <class Presenter>
void ApplyViewSettings(Presenter& p)
{
    p.SetColours(0x00FF00, 0x000000, 0x000000, 0xFFFFFF);
    p.SetFontFace("Courier New");
    p.SetShowTime(true);
    p.SetLayoutRecord(nullptr);
}

// An offscreen GUI application (fonts need one) for a tool without a display.
inline std::unique_ptr<QGuiApplication> OffscreenApp(int& argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

struct SPageResult {
    Pos stop;
    SRect drawn;
    int hits = 0;
};

// Draws one page from span `start`; spans first..last are selected.
inline SPageResult DrawPage(TSamplesPresenter<Pos>& presenter, CQtSurface& dc, const SSynthSpans& rec,
                            std::size_t start, double zoom, std::size_t first, std::size_t last, int rowOffset = 0)
{
    dc.SetLogicalMapping();
    const SDeviceCaps caps = dc.GetDeviceCaps();
    const SRect area = dc.DPtoLP(SRect{0, 0, caps.horzRes, caps.vertRes});
    SPageResult result;
    result.stop = Pos(rec.spans, start, &rec.settings);
    presenter.Draw(result.stop, Pos(rec.spans, rec.spans.size()), Pos(rec.spans, first), Pos(rec.spans, last),
                   &rowOffset, dc, area, &result.drawn, zoom, [&result](const SRect&, const Pos&) { ++result.hits; });
    return result;
}

}  // namespace XR2::bench
