// The main window's navigation commands: Find Steno, Find Next and Go To Timestamp. The
// commands themselves are the window-free ones vantor-cli runs too; the window answers
// their questions with its dialogs and moves the steno view, which brings the sample view
// along.

#include "app/FindStenoDlg.h"
#include "app/GoToTimestampDlg.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "xr2/session/StenoNavigation.h"

namespace {

class CDialogNavigation final : public XR2::INavigationWindow {
public:
    explicit CDialogNavigation(CVantorDlg& window) : m_window(window) {}

    int CurrentStroke() const override { return m_window.StenoView().CurrentIndex(); }
    void GoToStroke(int index) override { m_window.StenoView().GoToStroke(index); }
    void ShowMessage(EIcon icon, const std::wstring& text) override
    {
        ::ShowMessage(&m_window, icon == EIcon::error ? EMessageIcon::Error : EMessageIcon::Information,
                      QString::fromStdWString(text));
    }
    bool AskSteno(const std::wstring& initialText, const XR2::SStenoLayout& layout,
                  std::vector<XR2::SStenoTime>& pattern) override
    {
        CFindStenoDlg dialog(layout, QString::fromStdWString(initialText), &m_window);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        pattern = dialog.Result();
        return true;
    }
    bool AskTime(std::uint32_t& time) override
    {
        CGoToTimestampDlg dialog(time, &m_window);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        time = dialog.Time();
        return true;
    }

private:
    CVantorDlg& m_window;
};

}  // namespace

void CVantorDlg::OnFindSteno()
{
    CDialogNavigation window(*this);
    XR2::FindSteno(m_stenoFile, m_lastSearch, window);
}

void CVantorDlg::OnFindNext()
{
    CDialogNavigation window(*this);
    XR2::FindNext(m_stenoFile, m_lastSearch, window);
}

void CVantorDlg::OnGoToTimestamp()
{
    CDialogNavigation window(*this);
    XR2::GoToTimestamp(m_stenoFile, m_lastGoToTime, window);
}
