#pragma once

#include <vcoreaddons/vcoreaddons_export.h>

#include <QObject>
#include <QString>

#include <memory>

class VJobPrivate;

/**
 * An asynchronous unit of work that ends with one result.
 *
 * A job reports its outcome through emitResult(): the job is marked finished,
 * finished(job) is emitted, then result(job). error() is 0 on success; codes
 * above UserDefinedError (100) belong to derived jobs. Unless setAutoDelete(false)
 * was called, the job deletes itself (deleteLater) once its result is out.
 *
 * exec() waits for the result in a local event loop and returns whether the job
 * succeeded; the job is not deleted before exec() returns.
 */
class VCOREADDONS_EXPORT VJob : public QObject
{
    Q_OBJECT
public:
    enum StandardError { NoError = 0, KilledJobError = 1, UserDefinedError = 100 };

    explicit VJob(QObject *parent = nullptr);
    ~VJob() override;

    //! Starts the job. The default does nothing: jobs that do their work when
    //! they are set up only need the event loop to deliver their result.
    virtual void start();

    //! Starts the job and waits for its result; true when error() is NoError.
    bool exec();

    int error() const;
    QString errorText() const;
    bool isFinished() const;

    unsigned long percent() const;

    bool isAutoDelete() const;
    void setAutoDelete(bool autoDelete);

Q_SIGNALS:
    void finished(VJob *job);
    void result(VJob *job);
    void percentChanged(VJob *job, unsigned long percent);

protected:
    void setError(int errorCode);
    void setErrorText(const QString &errorText);
    //! Sets the progress (clamped to 0..100) and emits percentChanged when it changes.
    void setPercent(unsigned long percent);
    //! Ends the job: emits finished, then result, then schedules deletion.
    //! A second call does nothing.
    void emitResult();

private:
    const std::unique_ptr<VJobPrivate> d;
};
