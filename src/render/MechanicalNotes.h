#pragma once
// The mechanical-notes presenter: one line per stroke span, with a note for each key that
// went down during the stroke's activity, placed by press order and sized by depth, and
// faint notes with a bar for keys that went deep without being part of the stroke. Lines
// alternate between two backgrounds; the page scrolls by spans.

#include <cstdint>
#include <vector>

#include "render/SamplesPresenter.h"

namespace XR2 {

// One note of a line.
struct SNote {
    int key;
    int offset;               // rows from the activity start to the press (or the peak)
    std::int64_t depthSum;    // travel below the detection baseline, summed over the rows down
    int rowCount;             // rows the key stayed down
    bool partial;             // a key that went deep without being part of the stroke

    friend bool operator==(const SNote&, const SNote&) = default;
};

// The notes of a span's activity window, in the order they are found, with the largest
// press offset (M) and the strongest average depth (A) of the pressed notes.
struct SSpanNotes {
    std::vector<SNote> notes;
    int lastPress = 0;          // M
    float strongest = 0.0f;     // A
};

// Travel a key must reach, without being part of the stroke, to get a partial note.
constexpr int kPartialNoteTravel = 1300;

// The detection baseline from key 0's press offset: 1000 + offset * 1000 / 1024.
int NoteBaseline(const SKeyboardSettings& settings);

// Notes of the rows [activityStart, activityEnd) of a span (clamped to its rows).
SSpanNotes FindNotes(const SStrokeSpan& span, int baseline);

// A note's weight, in [0, 1]: (average depth / A)^4. Averages at or below zero weigh 0,
// and so does everything when A is not positive. A partial note has the nominal depth 1
// and weighs (1 / A)^4, or 0 when A is below 1, so that it always stays a small note.
float NoteWeight(const SNote& note, float strongest);

// Draws one page with the mechanical-notes layout (see TMechanicalNotes::Draw).
void DrawMechanicalNotesPage(const SPresenterSettings& settings, ISpanWalk& walk, int* rowOffset,
                             IDrawingSurface& dc, const SRect& area, SRect* drawn);

template <StrokeSpanPosition P>
class TMechanicalNotes : public TPresenterBase<P> {
public:
    using typename TSamplesPresenter<P>::HitCallback;

    // The zoom factor is not used.
    void Draw(P& position, P end, P first, P last, int* rowOffset, IDrawingSurface& dc, const SRect& area,
              SRect* drawn, double /*zoom*/, const HitCallback& hit) override
    {
        TSpanWalk<P> walk(position, end, first, last, hit);
        DrawMechanicalNotesPage(this->m_settings, walk, rowOffset, dc, area, drawn);
    }
    bool ScrollsByRows() const override { return false; }
    int RowCount(P /*position*/) const override { return 1; }
};

}  // namespace XR2
