#pragma once
// Printed pages of stroke spans: columns 3.5 inches wide, every 4 inches, with half-inch
// margins at the top and the bottom, filled by a presenter (the mechanical notes on paper)
// span after span, column after column and page after page until the range is printed.
//
// The page loop draws on any drawing surface through IPrintTarget: a printer, a PDF writer
// or a test's recording surface all print through the same code. Lengths are logical units
// of 1/1440 inch.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "render/DrawingSurface.h"
#include "render/SamplesPresenter.h"

namespace XR2 {

constexpr int kPrintMargin = 720;         // half an inch, at the top and the bottom
constexpr int kPrintColumnPitch = 5760;   // a column every 4 inches
constexpr int kPrintColumnWidth = 5040;   // 3.5 inches
// The narrowest page with a column: a column and a margin on either side, 4.5 inches.
constexpr int kPrintMinPageWidth = kPrintColumnPitch + kPrintMargin;
// The page numbers a print job runs through at most.
constexpr int kMaxPrintPages = 65535;

// The print presenter's settings: black notes on white paper, the selection looking like
// the rest, the time shown, the face "Courier New" and the given key layout.
template <StrokeSpanPosition P>
void ApplyPrintSettings(TSamplesPresenter<P>& presenter, const SStenoLayout* layout)
{
    presenter.SetColours(0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF);
    presenter.SetFontFace("Courier New");
    presenter.SetLayoutRecord(layout);
    presenter.SetShowTime(true);
}

// The columns of a page of pw x ph logical units, left to right; none when the page is
// narrower than kPrintMinPageWidth. Column i is centred at (pw - 1440) * (i + 0.5) / n + 720.
struct SPrintLayout {
    int pageWidth = 0;
    int pageHeight = 0;
    std::vector<SRect> columns;
};
SPrintLayout ColumnLayout(int pageWidth, int pageHeight);

// Sets the 1/1440-inch mapping on the surface and lays out its physical page.
SPrintLayout PageLayout(IDrawingSurface& dc);

// Draws one page of spans from `position`, column by column, and returns the first span not
// printed (`end` when the range is done). Nothing is selected, the row offset is 0 and the
// zoom 1. A page without columns draws nothing and returns the position unchanged.
template <StrokeSpanPosition P>
P PrintPage(TSamplesPresenter<P>& presenter, IDrawingSurface& dc, P position, const P& end)
{
    const SPrintLayout layout = PageLayout(dc);
    const P none;  // selects nothing
    for (const SRect& column : layout.columns) {
        int rowOffset = 0;
        SRect drawn;
        presenter.Draw(position, end, none, none, &rowOffset, dc, column, &drawn, 1.0, {});
        if (position == end)
            break;
    }
    return position;
}

// Where a print job's pages go. StartPage is called before each page is drawn (the first
// call starts the document), EndPage after it; then exactly one of EndDocument (every page
// went well) and AbortDocument (nothing of the job should be kept).
class IPrintTarget {
public:
    virtual IDrawingSurface& Surface() = 0;
    virtual bool StartPage() = 0;
    virtual bool EndPage() = 0;
    virtual bool EndDocument() = 0;
    virtual void AbortDocument() = 0;

protected:
    ~IPrintTarget() = default;
};

enum class EPrintResult {
    Printed,
    TooNarrow,   // no column fits across the page: nothing was printed
    TooShort,    // a page could not take a single line: nothing was kept
    Cancelled,   // the progress callback asked to stop
    Failed,      // the target failed to start or end a page or the document
};

struct SPrintOutcome {
    EPrintResult result = EPrintResult::Failed;
    int pages = 0;  // pages ended well
};

// The user's message for an outcome other than Printed and Cancelled.
std::string PrintFailureMessage(EPrintResult result);

// Called after each page with the pages printed and the next span to print; false cancels.
template <StrokeSpanPosition P>
using PrintProgress = std::function<bool(int pagesDone, const P& next)>;

// Prints the spans from start up to end, one page after another, until the range is done.
// An empty range prints one empty page. Exceptions of the positions abort the document and
// pass through.
template <StrokeSpanPosition P>
SPrintOutcome PrintRange(TSamplesPresenter<P>& presenter, IPrintTarget& target, const P& start, const P& end,
                         const PrintProgress<P>& progress = {})
{
    SPrintOutcome outcome;
    // A page that holds no column would never advance: refuse before anything is printed.
    if (PageLayout(target.Surface()).columns.empty()) {
        outcome.result = EPrintResult::TooNarrow;
        return outcome;
    }
    try {
        P position = start;
        for (int page = 1; page <= kMaxPrintPages; ++page) {
            if (!target.StartPage()) {
                target.AbortDocument();
                return outcome;
            }
            const P before = position;
            position = PrintPage(presenter, target.Surface(), position, end);
            const bool done = !(position < end);
            if (!target.EndPage()) {
                target.AbortDocument();
                return outcome;
            }
            ++outcome.pages;
            if (!done && position == before) {
                target.AbortDocument();
                outcome.result = EPrintResult::TooShort;
                return outcome;
            }
            if (progress && !progress(outcome.pages, position)) {
                target.AbortDocument();
                outcome.result = EPrintResult::Cancelled;
                return outcome;
            }
            if (done)
                break;
        }
    } catch (...) {
        target.AbortDocument();
        throw;
    }
    outcome.result = target.EndDocument() ? EPrintResult::Printed : EPrintResult::Failed;
    return outcome;
}

// The range Print Selection prints for the sample view's selection anchor and end: from the
// smaller through the larger, the last selected span included (the larger moved forward by
// one span unless it is the end).
template <StrokeSpanPosition P>
std::pair<P, P> SelectionPrintRange(const P& anchor, const P& selectionEnd, const P& end)
{
    P first = selectionEnd < anchor ? selectionEnd : anchor;
    P last = selectionEnd < anchor ? anchor : selectionEnd;
    if (!(last == end))
        ++last;
    return {first, last};
}

}  // namespace XR2
