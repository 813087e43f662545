#include "app/VantorApp.h"

#include "app/MessageException.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"

CVantorApp::CVantorApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CVantorApp::InitInstance()
{
    SetProfileKey();
    try {
        CVantorDlg dlg(arguments());
        dlg.exec();
    } catch (const CMessageException& e) {
        // The window could not be made: say why before the process ends.
        ReportException(nullptr, e);
        return 1;
    }
    return 0;
}

bool CVantorApp::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportException(activeWindow(), e);
        return true;  // the event that raised it counts as handled
    }
}
