/*
 * Turns a printed page's physical size into columns and gives the user's message for a failed
 * print.
 */
#include "render/PrintPages.h"

namespace XR2 {

SPrintLayout ColumnLayout(int pageWidth, int pageHeight)
{
    SPrintLayout layout;
    layout.pageWidth = pageWidth;
    layout.pageHeight = pageHeight;
    // A page 12240 wide gives n = 11520 / 5760 = 2; a page narrower than 6480 gives none.
    const int n = (pageWidth - kPrintMargin) / kPrintColumnPitch;
    for (int i = 0; i < n; ++i) {
        // On that page x is 2700 and 8100, giving columns 900..5940 and 6300..11340.
        const int x = int(double(pageWidth - 2 * kPrintMargin) * (i + 0.5) / n);
        // 5040 units wide, reaching 1800 to the left of x and 3240 to its right.
        layout.columns.push_back(SRect{x - 1800, kPrintMargin, x + 3240, pageHeight - kPrintMargin});
    }
    return layout;
}

SPrintLayout PageLayout(IDrawingSurface& dc)
{
    // Set before DPtoLP, so the physical size comes back in 1/1440-inch units.
    dc.SetLogicalMapping();
    const SDeviceCaps caps = dc.GetDeviceCaps();
    const SPoint page = dc.DPtoLP(SPoint{caps.physicalWidth, caps.physicalHeight});
    return ColumnLayout(page.x, page.y);
}

std::string PrintFailureMessage(EPrintResult result)
{
    switch (result) {
    case EPrintResult::TooNarrow:
        return "The page is too narrow to print on: a column of notes needs a page at least 4.5 inches wide.";
    case EPrintResult::TooShort:
        return "The page is too short to print on: not one line of notes fits on it.";
    case EPrintResult::Failed:
        return "The printout could not be completed.";
    case EPrintResult::Printed:
    // These two get an empty message.
    case EPrintResult::Cancelled:
        break;
    }
    return {};
}

}  // namespace XR2
