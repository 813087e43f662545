#pragma once
// Ends the viewer in order when SIGTERM, SIGINT or SIGHUP asks it to stop: every event loop is
// left, so the main window closes as it does on Quit (the stroke file is saved, the document
// closed and the store's working copy removed). A second signal while that close still runs
// removes the temporary files at once and lets the signal end the process.

#include <QObject>

class QSocketNotifier;

class CSignalQuit : public QObject {
    Q_OBJECT

public:
    explicit CSignalQuit(QObject* parent = nullptr);
    ~CSignalQuit() override;
    CSignalQuit(const CSignalQuit&) = delete;
    CSignalQuit& operator=(const CSignalQuit&) = delete;

    // The signal that asked the viewer to stop; 0 while none did.
    int Received() const { return m_received; }

private:
    void OnSignal();

    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};
