#pragma once
// The default sample presenter: every key frame of every span as a line of 24 key letters
// whose colour, size and weight show how far each key is pressed. The zoom factor decides
// how many rows make one line; the page scrolls by rows.

#include "render/SamplesPresenter.h"

namespace XR2 {

// Draws one page with the default renderer's layout (see TDefaultXR2Render::Draw).
void DrawDefaultXR2Page(const SPresenterSettings& settings, ISpanWalk& walk, int* rowOffset, IDrawingSurface& dc,
                        const SRect& area, SRect* drawn, double zoom);

template <StrokeSpanPosition P>
class TDefaultXR2Render : public TPresenterBase<P> {
public:
    using typename TSamplesPresenter<P>::HitCallback;

    void Draw(P& position, P end, P first, P last, int* rowOffset, IDrawingSurface& dc, const SRect& area,
              SRect* drawn, double zoom, const HitCallback& hit) override
    {
        TSpanWalk<P> walk(position, end, first, last, hit);
        DrawDefaultXR2Page(this->m_settings, walk, rowOffset, dc, area, drawn, zoom);
    }
    bool ScrollsByRows() const override { return true; }
    int RowCount(P position) const override { return int((*position).rows.size()); }
};

}  // namespace XR2
