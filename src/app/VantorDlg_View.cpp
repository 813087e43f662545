// The main window's view commands: Zoom In, Zoom Out, Font, and Help.

#include "app/HelpDocument.h"
#include "app/VantorDlg.h"
#include "app/ViewSettings.h"

#include <QFontDialog>

#include <algorithm>

void CVantorDlg::OnZoomIn()
{
    if (!m_stenoFile.IsOpen())
        return;
    double factor = m_wndSamples.ZoomFactor();
    // From the notes presenter, Zoom In switches to the default one and starts at kOnEntering,
    // whatever the old factor was.
    if (m_wndSamples.ActivePresenter() == &m_notesRender) {
        m_wndSamples.SwapPresenters();
        factor = Zoom::kOnEntering;
    } else {
        // For example, 0.125 becomes 0.15625, and the result is kept within [kMin, kMax].
        factor = std::min(Zoom::kMax, std::max(Zoom::kMin, factor * Zoom::kStep));
    }
    m_wndSamples.SetZoomFactor(factor);
    m_wndSamples.ApplyPresenterSettings();
    // Scrolling by 0 lays the page out again at the new factor without moving it.
    m_wndSamples.ScrollBy(0);
}

void CVantorDlg::OnZoomOut()
{
    // Zoom Out acts only in the default presenter.
    if (!m_stenoFile.IsOpen() || m_wndSamples.ActivePresenter() != &m_defaultRender)
        return;
    const double factor = m_wndSamples.ZoomFactor();
    // At or below the entering factor, Zoom Out returns to the notes instead of shrinking further.
    if (factor <= Zoom::kOnEntering) {
        m_wndSamples.SwapPresenters();  // back to the notes; the factor stays
        m_wndSamples.ScrollBy(0);
        return;
    }
    m_wndSamples.SetZoomFactor(std::min(Zoom::kMax, std::max(Zoom::kMin, factor / Zoom::kStep)));
    m_wndSamples.ApplyPresenterSettings();
    m_wndSamples.ScrollBy(0);
}

void CVantorDlg::OnFont()
{
    QFont initial(ProfileFontFace());
    // The 16-pixel size only seeds the dialog; only the family chosen is kept.
    initial.setPixelSize(16);
    QFontDialog dialog(initial, this);
    dialog.setOption(QFontDialog::ScalableFonts);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Only the face counts: size, style and effects are the views' own.
    const QString face = CutFaceName(dialog.selectedFont().family());
    m_wndSteno.SetFontFace(face);
    m_wndSamples.SetFontFace(face);
    // The profile keeps the same cut face that the views got.
    StoreProfileFontFace(face);
}

void CVantorDlg::OnHelp()
{
    ShowHelpDocument(this);
}
