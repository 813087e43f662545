#include "app/VantorApp.h"

#include "app/MessageException.h"
#include "app/Messages.h"
#include "app/SignalQuit.h"
#include "app/VantorDlg.h"
#include "insertfile/TemporaryFiles.h"

CVantorApp::CVantorApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CVantorApp::InitInstance()
{
    SetProfileKey();
    // What a viewer or vantor-cli that was killed left in the temporary folder goes now; a
    // signal to this one closes it in order.
    XR2::IFileSystem& fs = XR2::SystemFileSystem();
    XR2::RemoveStaleTemporaryFiles(fs, fs.TemporaryFolder());
    CSignalQuit signalQuit;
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
