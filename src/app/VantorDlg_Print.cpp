// The main window's print commands.

#include "app/VantorDlg.h"

#include "render/PrintPages.h"

void CVantorDlg::OnPrint()
{
    if (!m_doc.IsOpen())
        return;
    XR2::CVirtualQuobinStreamer* streamer = m_doc.GetStreamer();
    // Print covers the whole document, from the streamer's begin to its end.
    m_printStart = streamer->begin();
    m_printEnd = streamer->end();
    PrintJob();
}

void CVantorDlg::OnPrintSelection()
{
    if (!m_doc.IsOpen())
        return;
    // The range comes from the sample view's selection and the streamer's end.
    std::tie(m_printStart, m_printEnd) =
        XR2::SelectionPrintRange(m_wndSamples.SelectionAnchor(), m_wndSamples.SelectionEnd(), m_doc.GetStreamer()->end());
    PrintJob();
}

// Both commands store their range in members first; this shared step prints it.
void CVantorDlg::PrintJob()
{
    XR2::RunPrintJob(this, m_printRender, m_choosePrinter, m_printStart, m_printEnd, m_printPos);
}
