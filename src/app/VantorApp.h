#pragma once
// The application: sets the profile key, runs the main window modally, and shows in an
// error box any exception that an event handler let through (the window stays open).

#include <QApplication>

class CVantorApp : public QApplication {
public:
    CVantorApp(int& argc, char** argv);

    // Start-up: runs the main window until it closes; returns the process's exit code.
    int InitInstance();

    bool notify(QObject* receiver, QEvent* event) override;
};
