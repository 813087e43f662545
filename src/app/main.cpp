#include <QCoreApplication>

#include "app/CommandLine.h"
#include "app/VantorApp.h"

int main(int argc, char** argv)
{
    // Help and version need no window system, so they work without a display.
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        ProcessViewerCommandLine();
        return 0;
    }
    CVantorApp app(argc, argv);
    ProcessViewerCommandLine();
    return app.InitInstance();
}
