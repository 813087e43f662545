// Draws a page of each presenter from a synthetic recording into PNG files, to look at:
//   presenter_pictures OUTDIR [WIDTH HEIGHT]
// writes OUTDIR/presenter-notes.png and OUTDIR/presenter-default.png (and paper variants
// presenter-notes-paper.png and presenter-default-zoom1.png). Partial presses are rare in
// the signal model (a few percent of the strokes of calibrated recordings), so
// presenter-notes-partial.png adds a half press of a key outside the stroke to a few spans
// to show many on one page.

#include "PresenterPage.h"

#include "render/PresenterHelpers.h"

#include <QString>

#include <cstdio>
#include <string>

using namespace XR2;
using namespace XR2::bench;

namespace {

bool Save(TSamplesPresenter<Pos>& presenter, const SSynthSpans& rec, std::size_t start, double zoom, int width,
          int height, const std::string& path)
{
    CQtImageSurface dc(width, height);
    const SPageResult page = DrawPage(presenter, dc, rec, start, zoom, start + 3, start + 3);
    std::printf("%s: spans %zu..%zu, drawn to %d\n", path.c_str(), start, page.stop.Index(), page.drawn.bottom);
    return dc.SavePng(QString::fromStdString(path));
}

// A key outside the stroke pressed half way (to 1500) and back over the middle of the
// activity window.
void AddHalfPress(SStrokeSpan& span)
{
    for (int key : {10, 11, 4, 13, 2}) {
        if ((span.keys & PresenterKeyBit(key)) != 0)
            continue;
        const int n = span.activityEnd - span.activityStart;
        for (int i = 0; i < n; ++i) {
            const double x = double(i) / double(n);  // 0..1 over the window
            const double bump = x < 0.5 ? x * 2 : (1 - x) * 2;
            span.rows[std::size_t(span.activityStart + i)].travel[key] = std::uint16_t(1000 + 500 * bump);
        }
        return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    auto app = OffscreenApp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: presenter_pictures OUTDIR [WIDTH HEIGHT]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int width = argc > 3 ? std::atoi(argv[2]) : 800;
    const int height = argc > 3 ? std::atoi(argv[3]) : 900;
    const SSynthSpans rec = RealisticSpans(120, 5);
    bool ok = true;

    TMechanicalNotes<Pos> notes;
    ApplyViewSettings(notes);
    ok &= Save(notes, rec, 10, 1.0, width, height, dir + "/presenter-notes.png");
    TDefaultXR2Render<Pos> rows;
    ApplyViewSettings(rows);
    ok &= Save(rows, rec, 10, 1.0 / 16, width, height, dir + "/presenter-default.png");
    ok &= Save(rows, rec, 10, 1.0, width, height, dir + "/presenter-default-zoom1.png");
    TMechanicalNotes<Pos> print;
    print.SetColours(0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF);
    print.SetShowTime(true);
    ok &= Save(print, rec, 10, 1.0, width, height, dir + "/presenter-notes-paper.png");

    SSynthSpans brushed = rec;
    for (std::size_t i : {11, 14, 15, 19})
        AddHalfPress(brushed.spans[i]);
    ok &= Save(notes, brushed, 10, 1.0, width, height, dir + "/presenter-notes-partial.png");
    ok &= Save(print, brushed, 10, 1.0, width, height, dir + "/presenter-notes-partial-paper.png");
    return ok ? 0 : 1;
}
