#include "app/SignalQuit.h"

#include "insertfile/TemporaryFiles.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes the signal's number into a pipe that the window thread watches.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signalsSeen{0};

extern "C" void OnQuitSignal(int signal)
{
    const int error = errno;
    if (g_signalsSeen.fetch_add(1) == 0 && g_pipe[1] >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    } else {
        XR2::CTemporaryFiles::RemoveTracked();
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = error;
}

}  // namespace

CSignalQuit::CSignalQuit(QObject* parent) : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_signalsSeen = 0;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSignalQuit::OnSignal);
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        struct sigaction previous {};
        // A signal the viewer was started with ignored stays ignored (as `nohup` asks).
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

CSignalQuit::~CSignalQuit()
{
    for (int signal : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == &OnQuitSignal)
            ::signal(signal, SIG_DFL);
    }
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void CSignalQuit::OnSignal()
{
    unsigned char number = 0;
    if (::read(g_pipe[0], &number, 1) != 1)
        return;
    m_received = number;
    // Leaves every running loop, modal dialogs' too; the window then closes as on Quit.
    QCoreApplication::exit(128 + number);
}
