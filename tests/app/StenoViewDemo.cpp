// Shows the main window with 400 strokes of common words in its steno view and a few of
// them selected. With an argument, closes itself after that many milliseconds.

#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "StenoWords.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetProfileKey();
    XR2::CStenoFile file;
    XR2::testing_app::FillWithWords(file, 400);

    CVantorDlg dlg(QStringList{QStringLiteral("vantor")});
    dlg.resize(1280, 720);
    dlg.show();
    XR2::CStenoDisplayCtrl& steno = dlg.StenoView();
    steno.Attach(&file);
    const auto& strokes = file.Records();
    steno.Sync(strokes[212].time, strokes[215].time, 0);
    steno.setFocus();

    if (argc > 1)
        QTimer::singleShot(QString::fromLocal8Bit(argv[1]).toInt(), &dlg, &QDialog::accept);
    return dlg.exec() == QDialog::Accepted ? 0 : 1;
}
