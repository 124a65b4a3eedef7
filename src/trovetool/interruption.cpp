#include "interruption.h"

#include <QSocketNotifier>

#include <atomic>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Trove
{
namespace
{
// Written by the signal handler, which may do nothing but store a value and
// write to a pipe.
std::atomic<int> s_signal { 0 };
int s_pipe[2] = { -1, -1 };
struct sigaction s_previous[2];
int s_scopes = 0;

constexpr int Signals[2] = { SIGINT, SIGTERM };

void noteSignal(int number)
{
    const int saved = errno;
    s_signal = number;
    const char byte = char(number);
    if (s_pipe[1] >= 0) {
        // A full pipe already says that a signal came.
        [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    }
    errno = saved;
}
} // namespace

Interruption::Scope::Scope()
{
    if (s_scopes++ > 0) {
        return;
    }
    Interruption::self();
    struct sigaction action
    {
    };
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // The second signal finds the default action again, and ends the run at once.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int i = 0; i < 2; ++i) {
        ::sigaction(Signals[i], &action, &s_previous[i]);
    }
}

Interruption::Scope::~Scope()
{
    if (--s_scopes > 0) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        ::sigaction(Signals[i], &s_previous[i], nullptr);
    }
}

Interruption::Interruption()
{
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(s_pipe[0], bytes, sizeof bytes) > 0) { }
        Q_EMIT interrupted(s_signal);
    });
}

Interruption::~Interruption() = default;

Interruption *Interruption::self()
{
    // Made on the main thread, which owns its notifier; it lives as long as
    // the process, as the handler may still write to its pipe.
    static Interruption *instance = new Interruption;
    return instance;
}

bool Interruption::requested()
{
    return s_signal != 0;
}

int Interruption::signal()
{
    return s_signal;
}
} // namespace Trove
