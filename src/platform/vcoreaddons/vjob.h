#pragma once

#include <vcoreaddons/vcoreaddons_export.h>

#include <QObject>
#include <QString>

#include <memory>

class VJobPrivate;

/**
 * An asynchronous unit of work that ends with one result.
 *
 * A derived job does its work when start() is called (or already when it is
 * set up) and reports its outcome through emitResult(): the job is marked
 * finished, finished() is emitted, then result(). error() is NoError on
 * success; codes from UserDefinedError (100) on belong to derived jobs, which
 * say what each means. Unless setAutoDelete(false) was called, the job
 * deletes itself (QObject::deleteLater()) once its result is out: a caller
 * that wants to read it later connects to result() or turns auto-deletion
 * off.
 *
 * exec() waits for the result in a local event loop and returns whether the
 * job succeeded; the job is not deleted before exec() returns.
 *
 * kill() asks a running job to stop. A job that can stop (its doKill() says
 * so) still ends with its one result, once it has stopped: error() is then
 * KilledJobError, unless its work was done before it could stop.
 *
 * A job lives in the thread that created it and emits its signals there; its
 * functions are to be called from that thread.
 */
class VCOREADDONS_EXPORT VJob : public QObject
{
    Q_OBJECT
public:
    /** The codes of error() that every job shares. */
    enum StandardError {
        /** The job succeeded, or has not ended yet. */
        NoError = 0,
        /** The job was stopped before it could finish. */
        KilledJobError = 1,
        /** The first code that a derived job may use for its own failures. */
        UserDefinedError = 100,
    };

    /**
     * Creates a job. A job without a parent is usually left to delete itself
     * once its result is out (see setAutoDelete()).
     */
    explicit VJob(QObject *parent = nullptr);
    ~VJob() override;

    /**
     * Starts the job. The default does nothing: jobs that do their work when
     * they are set up only need the event loop to deliver their result.
     */
    virtual void start();

    /**
     * Starts the job and runs a local event loop until its result is out,
     * then returns whether it succeeded (error() is NoError). The job stays
     * alive until exec() returns, so that error() and errorText() can be read
     * afterwards; a job that deletes itself is scheduled for deletion when
     * exec() returns. Other events, timers and queued signals included, are
     * processed while exec() waits: that is how a job whose result is queued
     * gets delivered.
     */
    bool exec();

    /**
     * Asks the job to stop, and returns whether it will: false for a job that
     * has finished, and for one that cannot stop (doKill() returns false). A
     * job that stops still ends with its one result, once it has stopped:
     * error() is then KilledJobError, unless its work was done before it
     * could stop. Asking again before the result changes nothing.
     */
    bool kill();

    /** The job's error code: NoError, KilledJobError or a code of the derived job. */
    int error() const;
    /** Why the job failed, for the user; empty when it succeeded. */
    QString errorText() const;
    /** Whether the result is out: emitResult() has been called. */
    bool isFinished() const;

    /** The progress of the work, from 0 to 100. */
    unsigned long percent() const;

    /** Whether the job deletes itself once its result is out; true by default. */
    bool isAutoDelete() const;
    /** Lets the job delete itself once its result is out (autoDelete true), or not. */
    void setAutoDelete(bool autoDelete);

Q_SIGNALS:
    /** The job has ended, successfully or not; emitted just before result(). */
    void finished(VJob *job);
    /** The job's result is out: error() and errorText() say how it ended. */
    void result(VJob *job);
    /** The progress changed to percent (0 to 100). */
    void percentChanged(VJob *job, unsigned long percent);

protected:
    /**
     * Stops the job, at once or later, and returns whether it will; a job
     * that returns true ends through emitResult(), with KilledJobError when
     * it stopped before its work was done. The default cannot stop a job and
     * returns false.
     */
    virtual bool doKill();
    /** True once kill() was asked and doKill() agreed to stop. */
    bool isKillRequested() const;

    /** Sets the error code that error() returns; for a derived job before emitResult(). */
    void setError(int errorCode);
    /** Sets the text that errorText() returns. */
    void setErrorText(const QString &errorText);
    /** Sets the progress (clamped to 0..100) and emits percentChanged() when it changes. */
    void setPercent(unsigned long percent);
    /**
     * Ends the job: emits finished() and then result(), each with the job,
     * and schedules the job's deletion unless auto-deletion was turned off or
     * exec() is waiting for it. Only the first call has an effect, so that no
     * listener sees two results.
     */
    void emitResult();

private:
    const std::unique_ptr<VJobPrivate> d;
};
