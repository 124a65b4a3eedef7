/*
 * Carries a job from start() to its single end in emitResult(), which marks it finished, releases
 * a waiting exec() and emits the signals. exec(), kill() and emitResult() share the private state
 * and hold a QPointer to the job, since a connected slot may delete it under them.
 */
#include "vjob.h"

#include <QEventLoop>
#include <QPointer>

class VJobPrivate
{
public:
    int error = VJob::NoError;
    QString errorText;
    unsigned long percent = 0;
    bool finished = false;
    bool killRequested = false;
    bool autoDelete = true;
    //! The loop of a running exec(), which emitResult() ends.
    QEventLoop *eventLoop = nullptr;
};

VJob::VJob(QObject *parent)
    : QObject(parent)
    , d(new VJobPrivate)
{
}

VJob::~VJob() = default;

void VJob::start()
{
}

bool VJob::exec()
{
    const bool wasAutoDelete = d->autoDelete;
    // Keeps emitResult() from scheduling deletion, as the error code is still read after the loop.
    d->autoDelete = false;

    QPointer<VJob> guard(this);
    start();
    // A job that ended inside start() found no loop to quit, so entering one now would wait for a
    // result already delivered.
    if (guard && !d->finished) {
        QEventLoop loop;
        d->eventLoop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // The job may have been deleted by a slot connected to its result.
        if (guard) {
            d->eventLoop = nullptr;
        }
    }
    if (!guard) {
        return false;
    }

    d->autoDelete = wasAutoDelete;
    if (wasAutoDelete) {
        deleteLater();
    }
    return d->error == NoError;
}

bool VJob::kill()
{
    if (d->finished) {
        return false;
    }
    if (d->killRequested) {
        return true;
    }
    // A job that stops at once ends inside doKill(), and may delete itself there.
    QPointer<VJob> guard(this);
    const bool stops = doKill();
    // The flag is set only after doKill() returns, so isKillRequested() is still false during that
    // first call.
    if (guard && stops && !d->finished) {
        d->killRequested = true;
    }
    return stops;
}

bool VJob::doKill()
{
    return false;
}

bool VJob::isKillRequested() const
{
    return d->killRequested;
}

int VJob::error() const
{
    return d->error;
}

QString VJob::errorText() const
{
    return d->errorText;
}

bool VJob::isFinished() const
{
    return d->finished;
}

unsigned long VJob::percent() const
{
    return d->percent;
}

bool VJob::isAutoDelete() const
{
    return d->autoDelete;
}

void VJob::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void VJob::setError(int errorCode)
{
    d->error = errorCode;
}

void VJob::setErrorText(const QString &errorText)
{
    d->errorText = errorText;
}

void VJob::setPercent(unsigned long percent)
{
    // 150 becomes 100, and setting 100 again emits nothing.
    percent = qMin(percent, 100UL);
    if (d->percent != percent) {
        d->percent = percent;
        Q_EMIT percentChanged(this, percent);
    }
}

void VJob::emitResult()
{
    if (d->finished) {
        return;
    }
    // Set before the signals, so a slot that calls emitResult() or kill() again has no effect.
    d->finished = true;
    if (d->eventLoop) {
        // quit() only marks the loop to exit; both signals below go out before exec() resumes.
        d->eventLoop->quit();
    }

    QPointer<VJob> guard(this);
    Q_EMIT finished(this);
    if (!guard) {
        return;
    }
    Q_EMIT result(this);
    if (guard && d->autoDelete) {
        deleteLater();
    }
}
