#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace Trove
{
/**
 * SIGINT and SIGTERM while the tool changes something (a job, a --lint
 * extraction, a --pack): the run then ends the way a cancelled job ends, with
 * what it staged removed and the installed version kept, and with the status
 * 130 or 143. A second signal ends it at once, as if nothing handled it.
 *
 * While a Scope lives the signals are handled: the handler only notes the
 * signal, which the work polls (requested()) or, with the event loop
 * running, hears through interrupted(). Outside a scope they end the process
 * as they always do, which is right for commands that change nothing.
 */
class Interruption : public QObject
{
    Q_OBJECT
public:
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

    //! The one instance, which emits interrupted().
    static Interruption *self();
    //! True once a signal came while a scope lived; safe from any thread.
    static bool requested();
    //! The signal that came (SIGINT or SIGTERM), or 0.
    static int signal();

Q_SIGNALS:
    //! From the event loop of the main thread, once a signal came.
    void interrupted(int signal);

private:
    Interruption();
    ~Interruption() override;

    std::unique_ptr<QSocketNotifier> m_notifier;
};
} // namespace Trove
