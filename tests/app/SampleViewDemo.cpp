// Shows the main window with a recording open, for looking at the sample view (and
// screenshots under Xvfb):
//   sample_view_demo FILE.ovxr2 [notes|default] [ZOOM] [STROKE] [MILLISECONDS]
// default switches to the default renderer at ZOOM (1/8 unless given), as zooming in does;
// STROKE selects that stroke in the steno view (and so in the sample view); with
// MILLISECONDS the window closes itself after that time. The screenshots in
// docs/screenshots were taken so, with a window manager and ImageMagick under Xvfb:
//   xvfb-run -a -s "-screen 0 1440x860x24" sh -c 'openbox & sleep 1;
//     build/tests/sample_view_demo build/demo/demo.ovxr2 default 0.5 201 6000 & sleep 4;
//     import -window root shot.png; wait'
// and cut to the window (the top 835 rows).

#include "app/Messages.h"
#include "app/VantorDlg.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetProfileKey();
    if (argc < 2) {
        std::fprintf(stderr, "usage: sample_view_demo FILE.ovxr2 [notes|default] [ZOOM] [STROKE] [MILLISECONDS]\n");
        return 2;
    }
    const QStringList args = QCoreApplication::arguments();
    CVantorDlg dlg(QStringList{QStringLiteral("vantor"), args[1]});
    dlg.resize(1440, 810);
    dlg.show();

    // Once the window is on screen and painted, as a user would come to it.
    QTimer::singleShot(500, &dlg, [&dlg, args] {
        XR2::CXR2DisplayCtrl& samples = dlg.SampleView();
        if (args.size() > 2 && args[2] == QStringLiteral("default")) {
            samples.SwapPresenters();
            samples.SetZoomFactor(args.size() > 3 ? args[3].toDouble() : 0.125);
            samples.ApplyPresenterSettings();
            samples.ScrollBy(0);
        }
        if (args.size() > 4)
            dlg.StenoView().GoToStroke(args[4].toInt());
        samples.setFocus();
    });

    if (args.size() > 5)
        QTimer::singleShot(args[5].toInt(), &dlg, &QDialog::accept);
    return dlg.exec() == QDialog::Accepted ? 0 : 1;
}
