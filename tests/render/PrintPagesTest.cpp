// Printed pages on the recording surface: where the columns go on common papers, that the
// spans of a range flow through the columns and pages with none lost or repeated (read back
// from the time texts drawn on each page), the ranges of Print Selection, and the jobs that
// are refused, cancelled or fail.

#include "PresenterTestSupport.h"

#include "render/PrintPages.h"

#include <cmath>
#include <stdexcept>

namespace XR2::test {
namespace {

// A printer's page of w x h inches at dpi, with a quarter inch it cannot print around it.
SDeviceCaps PrinterCaps(double w, double h, int dpi = 600)
{
    SDeviceCaps caps;
    caps.logPixelsX = caps.logPixelsY = dpi;
    caps.physicalWidth = int(std::lround(w * dpi));
    caps.physicalHeight = int(std::lround(h * dpi));
    caps.horzRes = caps.physicalWidth - dpi / 2;
    caps.vertRes = caps.physicalHeight - dpi / 2;
    return caps;
}

// One line of a printed page: the time text drawn in a column at a height.
struct SPrintedLine {
    int page;
    int column;  // -1: outside every column
    int y;
    std::u16string time;
};

// A print target over the recording surface that keeps each page's calls.
class CRecordingPrintTarget : public IPrintTarget {
public:
    explicit CRecordingPrintTarget(const SDeviceCaps& caps) : m_surface(caps, true) {}

    IDrawingSurface& Surface() override { return m_surface; }
    bool StartPage() override
    {
        ++started;
        m_surface.ClearCalls();
        return true;
    }
    bool EndPage() override
    {
        pages.push_back(m_surface.Calls());
        return pages.size() != std::size_t(failEndPage);
    }
    bool EndDocument() override
    {
        ++ended;
        return true;
    }
    void AbortDocument() override { ++aborted; }

    // The lines of every page, in order: time characters (drawn top-aligned, one at a time)
    // with one top in one column make a line.
    std::vector<SPrintedLine> Lines(const std::vector<SRect>& columns) const
    {
        std::vector<SPrintedLine> out;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const SPrintedLine* last = nullptr;
            for (const SSurfaceCall& c : pages[p]) {
                if (c.kind != ESurfaceCall::DrawText || (c.align & TextAlign::VerticalMask) != TextAlign::Top)
                    continue;
                int column = -1;
                for (std::size_t i = 0; i < columns.size(); ++i)
                    if (c.point.x >= columns[i].left && c.point.x < columns[i].right)
                        column = int(i);
                if (!last || last->page != int(p) || last->column != column || last->y != c.point.y)
                    last = &out.emplace_back(SPrintedLine{int(p), column, c.point.y, u""});
                out.back().time += c.text;
            }
        }
        return out;
    }

    std::vector<std::vector<SSurfaceCall>> pages;
    int started = 0;
    int ended = 0;
    int aborted = 0;
    int failEndPage = 0;  // the page whose end fails; 0: none

private:
    CRecordingSurface m_surface;
};

constexpr std::uint32_t kFirstTime = 9 * 360000;  // 09:00:00.00

// `count` spans 50 centiseconds apart. The lines differ in height (a key pressed later in
// the window makes a taller line), and every seventh span has an empty activity window,
// which takes no line.
std::vector<SStrokeSpan> PrintSpans(int count)
{
    std::vector<SStrokeSpan> spans;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t t = kFirstTime + std::uint32_t(50 * i);
        std::vector<SKeyFrame> rows = RestRows(6, t);
        const int key = i % 20;
        const int pressRow = 1 + i % 4;
        for (int r = pressRow; r < 5; ++r) {
            rows[std::size_t(r)].keys |= Bit(key) | Bit(21);
            rows[std::size_t(r)].travel[key] = 1900;
            rows[std::size_t(r)].travel[21] = 1700;
        }
        const int windowEnd = i % 7 == 6 ? 1 : 5;
        spans.push_back(Span(Bit(key) | Bit(21), 1, windowEnd, std::move(rows)));
    }
    return spans;
}

// The time texts the spans [from, to) should print, in order.
std::vector<std::u16string> ExpectedTimes(const std::vector<SStrokeSpan>& spans, std::size_t from, std::size_t to)
{
    std::vector<std::u16string> out;
    for (std::size_t i = from; i < to && i < spans.size(); ++i)
        if (spans[i].activityEnd > spans[i].activityStart)
            out.push_back(TimeOf(spans[i].rows[std::size_t(spans[i].activityStart)].time));
    return out;
}

std::vector<std::u16string> TimesOf(const std::vector<SPrintedLine>& lines)
{
    std::vector<std::u16string> out;
    for (const SPrintedLine& line : lines)
        out.push_back(line.time);
    return out;
}

class CPrintPresenter : public TMechanicalNotes<Pos> {
public:
    CPrintPresenter() { ApplyPrintSettings<Pos>(*this, nullptr); }
};

TEST(PrintLayout, ColumnsOfCommonPapers)
{
    const struct {
        const char* paper;
        double w, h;
        std::vector<std::pair<int, int>> columns;  // left, right
    } cases[] = {
        {"Letter portrait", 8.5, 11, {{900, 5940}, {6300, 11340}}},
        {"Letter landscape", 11, 8.5, {{1800, 6840}, {9000, 14040}}},
        {"A4 portrait, one column centred", 210 / 25.4, 297 / 25.4, {{3433, 8473}}},
        {"Legal landscape", 14, 8.5, {{1320, 6360}, {7560, 12600}, {13800, 18840}}},
        {"4.5 inches: one column", 4.5, 6, {{720, 5760}}},
        {"A6 portrait: too narrow", 105 / 25.4, 148 / 25.4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper);
        CRecordingSurface dc(PrinterCaps(c.w, c.h), true);
        const SPrintLayout layout = PageLayout(dc);
        // The page in logical units, within the rounding of whole device pixels.
        EXPECT_NEAR(layout.pageWidth, c.w * 1440, 1.5);
        EXPECT_NEAR(layout.pageHeight, c.h * 1440, 1.5);
        ASSERT_EQ(layout.columns.size(), c.columns.size());
        for (std::size_t i = 0; i < c.columns.size(); ++i)
            EXPECT_EQ(layout.columns[i], (SRect{c.columns[i].first, 720, c.columns[i].second, layout.pageHeight - 720}));
    }
    EXPECT_EQ(ColumnLayout(6480, 15840).columns.size(), 1u);
    EXPECT_TRUE(ColumnLayout(6479, 15840).columns.empty());
}

TEST(PrintRange, SpansFlowThroughColumnsAndPagesNoneLostOrRepeated)
{
    const std::vector<SStrokeSpan> spans = PrintSpans(400);
    for (const auto& [paper, caps] : {std::pair{"Letter portrait", PrinterCaps(8.5, 11)},
                                      std::pair{"Letter landscape at 300 dpi", PrinterCaps(11, 8.5, 300)},
                                      std::pair{"A4 portrait", PrinterCaps(210 / 25.4, 297 / 25.4)}}) {
        SCOPED_TRACE(paper);
        CPrintPresenter presenter;
        CRecordingPrintTarget target(caps);
        std::vector<std::size_t> progress;
        const SPrintOutcome outcome =
            PrintRange<Pos>(presenter, target, Pos(spans, 0), Pos(spans, spans.size()), [&](int pages, const Pos& next) {
                EXPECT_EQ(pages, int(progress.size()) + 1);
                progress.push_back(next.Index());
                return true;
            });
        EXPECT_EQ(outcome.result, EPrintResult::Printed);
        EXPECT_EQ(target.ended, 1);
        EXPECT_EQ(target.aborted, 0);
        ASSERT_GE(outcome.pages, 3) << "the fixture fills several pages";
        EXPECT_EQ(std::size_t(outcome.pages), target.pages.size());
        EXPECT_EQ(progress.back(), spans.size());

        const std::vector<SRect> columns = PageLayout(target.Surface()).columns;
        const std::vector<SPrintedLine> lines = target.Lines(columns);
        EXPECT_EQ(TimesOf(lines), ExpectedTimes(spans, 0, spans.size()));
        for (const SPrintedLine& line : lines) {
            ASSERT_NE(line.column, -1) << "a line outside the columns on page " << line.page;
            EXPECT_LT(line.y, columns[std::size_t(line.column)].bottom);
        }
        // Every page but the last fills all its columns from the top, and each page ends
        // where the progress said.
        for (int p = 0; p < outcome.pages; ++p) {
            for (std::size_t col = 0; col < columns.size(); ++col) {
                const auto first = std::find_if(lines.begin(), lines.end(), [&](const SPrintedLine& l) {
                    return l.page == p && l.column == int(col);
                });
                if (p + 1 < outcome.pages) {
                    ASSERT_NE(first, lines.end()) << "page " << p << " column " << col << " is empty";
                    EXPECT_EQ(first->y, 720);
                }
            }
            const auto next = std::find_if(lines.begin(), lines.end(), [&](const SPrintedLine& l) { return l.page > p; });
            const std::size_t printed = std::size_t(next - lines.begin());
            EXPECT_EQ(printed, ExpectedTimes(spans, 0, progress[std::size_t(p)]).size());
        }
    }
}

TEST(PrintRange, PrintSelectionPrintsFromTheSmallerEndThroughTheLastSelectedSpan)
{
    const std::vector<SStrokeSpan> spans = PrintSpans(120);
    const std::size_t n = spans.size();
    const struct {
        const char* what;
        std::size_t anchor, selectionEnd;  // n: the past-the-end position
        std::size_t from, to;
    } cases[] = {
        {"anchor before the end", 10, 95, 10, 96},
        {"anchor after the end", 95, 10, 10, 96},
        {"one span", 42, 42, 42, 43},
        {"ending at the last span", 30, n - 1, 30, n},
        {"extended to the past-the-end position (Shift+End)", 30, n, 30, n},
        {"at the past-the-end position (End): one empty page", n, n, n, n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [start, end] = SelectionPrintRange(Pos(spans, c.anchor), Pos(spans, c.selectionEnd), Pos(spans, n));
        EXPECT_EQ(start.Index(), c.from);
        EXPECT_EQ(end.Index(), c.to);
        CPrintPresenter presenter;
        CRecordingPrintTarget target(PrinterCaps(8.5, 11));
        const SPrintOutcome outcome = PrintRange<Pos>(presenter, target, start, end);
        EXPECT_EQ(outcome.result, EPrintResult::Printed);
        EXPECT_EQ(TimesOf(target.Lines(PageLayout(target.Surface()).columns)), ExpectedTimes(spans, c.from, c.to));
        if (c.from == c.to) {
            EXPECT_EQ(outcome.pages, 1);
        }
    }
}

TEST(PrintRange, PagesThatCannotTakeALineAreRefused)
{
    const std::vector<SStrokeSpan> spans = PrintSpans(50);
    CPrintPresenter presenter;

    // Too narrow for a column: refused before the document starts.
    CRecordingPrintTarget narrow(PrinterCaps(105 / 25.4, 148 / 25.4));
    const SPrintOutcome refused = PrintRange<Pos>(presenter, narrow, Pos(spans, 0), Pos(spans, spans.size()));
    EXPECT_EQ(refused.result, EPrintResult::TooNarrow);
    EXPECT_EQ(refused.pages, 0);
    EXPECT_EQ(narrow.started, 0);
    EXPECT_EQ(narrow.ended, 0);
    EXPECT_NE(PrintFailureMessage(refused.result).find("too narrow"), std::string::npos);

    // Wide enough but too short for a line: the first page makes no progress, and the job
    // is aborted instead of printing the same empty page again and again.
    CRecordingPrintTarget shortPage(PrinterCaps(8.5, 1.2));
    const SPrintOutcome stuck = PrintRange<Pos>(presenter, shortPage, Pos(spans, 0), Pos(spans, spans.size()));
    EXPECT_EQ(stuck.result, EPrintResult::TooShort);
    EXPECT_EQ(shortPage.started, 1);
    EXPECT_EQ(shortPage.aborted, 1);
    EXPECT_EQ(shortPage.ended, 0);
}

TEST(PrintRange, CancelFailureAndErrorsAbortTheDocument)
{
    const std::vector<SStrokeSpan> spans = PrintSpans(400);
    const Pos start(spans, 0);
    const Pos end(spans, spans.size());
    CPrintPresenter presenter;

    CRecordingPrintTarget cancelled(PrinterCaps(8.5, 11));
    const SPrintOutcome c = PrintRange<Pos>(presenter, cancelled, start, end, [](int pages, const Pos&) { return pages < 2; });
    EXPECT_EQ(c.result, EPrintResult::Cancelled);
    EXPECT_EQ(c.pages, 2);
    EXPECT_EQ(cancelled.aborted, 1);
    EXPECT_EQ(cancelled.ended, 0);

    CRecordingPrintTarget failing(PrinterCaps(8.5, 11));
    failing.failEndPage = 2;
    const SPrintOutcome f = PrintRange<Pos>(presenter, failing, start, end);
    EXPECT_EQ(f.result, EPrintResult::Failed);
    EXPECT_EQ(failing.started, 2) << "no page after the one that failed";
    EXPECT_EQ(failing.aborted, 1);
    EXPECT_EQ(failing.ended, 0);

    // A span that cannot be read (the streamer raises) aborts the document and passes on.
    class CThrowingPresenter : public CPrintPresenter {
    public:
        void Draw(Pos&, Pos, Pos, Pos, int*, IDrawingSurface&, const SRect&, SRect*, double, const HitCallback&) override
        {
            throw std::runtime_error("span unavailable");
        }
    } throwing;
    CRecordingPrintTarget broken(PrinterCaps(8.5, 11));
    EXPECT_THROW(PrintRange<Pos>(throwing, broken, start, end), std::runtime_error);
    EXPECT_EQ(broken.aborted, 1);
    EXPECT_EQ(broken.ended, 0);
}

}  // namespace
}  // namespace XR2::test
