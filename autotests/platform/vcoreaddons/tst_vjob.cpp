#include <vcoreaddons/vjob.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{

// A job whose result is delivered by the event loop, as real jobs deliver it,
// or at once from start() when synchronous is set.
class TestJob : public VJob
{
    Q_OBJECT
public:
    explicit TestJob(int errorCode = NoError, const QString &errorText = QString(), bool synchronous = false)
        : m_errorCode(errorCode)
        , m_errorText(errorText)
        , m_synchronous(synchronous)
    {
    }

    void start() override
    {
        if (!finishesAlone) {
            return;
        }
        if (m_synchronous) {
            finish();
        } else {
            QTimer::singleShot(0, this, &TestJob::finish);
        }
    }

    void finish()
    {
        setError(m_errorCode);
        setErrorText(m_errorText);
        emitResult();
    }

    using VJob::isKillRequested;
    using VJob::setPercent;

    //! How doKill() answers: not at all, at once, or through the event loop.
    enum class Stop { Cannot, AtOnce, Later };
    Stop stop = Stop::Cannot;
    int doKillCalls = 0;
    //! False for a job whose work does not end by itself.
    bool finishesAlone = true;

protected:
    bool doKill() override
    {
        ++doKillCalls;
        const auto stopped = [this] {
            setError(KilledJobError);
            setErrorText(QStringLiteral("cancelled"));
            emitResult();
        };
        switch (stop) {
        case Stop::Cannot:
            return false;
        case Stop::AtOnce:
            stopped();
            return true;
        case Stop::Later:
            QTimer::singleShot(0, this, stopped);
            return true;
        }
        return false;
    }

private:
    int m_errorCode;
    QString m_errorText;
    bool m_synchronous;
};

void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class VJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exec_data();
    void exec();
    void resultThroughEventLoop_data() { exec_data(); }
    void resultThroughEventLoop();
    void noAutoDelete();
    void secondResultIgnored();
    void deletedByResultSlotDuringExec();
    void percent();
    void kill_data();
    void kill();
    void killAfterResult();
};

void VJobTest::exec_data()
{
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("synchronous");
    QTest::addColumn<bool>("success");

    QTest::newRow("success") << int(VJob::NoError) << QString() << false << true;
    QTest::newRow("user error") << 101 << QStringLiteral("It went wrong") << false << false;
    QTest::newRow("result inside start") << 102 << QStringLiteral("At once") << true << false;
}

void VJobTest::exec()
{
    QFETCH(int, errorCode);
    QFETCH(QString, errorText);
    QFETCH(bool, synchronous);
    QFETCH(bool, success);

    QPointer<TestJob> job = new TestJob(errorCode, errorText, synchronous);
    QSignalSpy results(job.data(), &VJob::result);
    QCOMPARE(job->exec(), success);

    // Still alive after exec() so that its result can be read.
    QVERIFY(job);
    QVERIFY(job->isFinished());
    QCOMPARE(job->error(), errorCode);
    QCOMPARE(job->errorText(), errorText);
    QCOMPARE(results.count(), 1);

    processDeferredDeletes();
    QVERIFY(!job);
}

void VJobTest::resultThroughEventLoop()
{
    QFETCH(int, errorCode);
    QFETCH(QString, errorText);
    QFETCH(bool, synchronous);

    QPointer<TestJob> job = new TestJob(errorCode, errorText, synchronous);
    QStringList signalOrder;
    connect(job.data(), &VJob::finished, this, [&](VJob *finishedJob) {
        QCOMPARE(finishedJob, job.data());
        signalOrder.append(QStringLiteral("finished"));
    });
    connect(job.data(), &VJob::result, this, [&](VJob *resultJob) {
        QCOMPARE(resultJob, job.data());
        QCOMPARE(resultJob->error(), errorCode);
        QCOMPARE(resultJob->errorText(), errorText);
        signalOrder.append(QStringLiteral("result"));
    });

    job->start();
    if (!synchronous) {
        // Delivered later by the event loop, never inside start().
        QVERIFY(signalOrder.isEmpty());
        // Waiting also runs deferred deletions: the job may be gone afterwards.
        QTRY_COMPARE(signalOrder.size(), 2);
    }
    QCOMPARE(signalOrder, (QStringList { QStringLiteral("finished"), QStringLiteral("result") }));

    processDeferredDeletes();
    QVERIFY(!job);
}

void VJobTest::noAutoDelete()
{
    QPointer<TestJob> job = new TestJob;
    job->setAutoDelete(false);
    QVERIFY(job->exec());
    QVERIFY(!job->isAutoDelete());
    processDeferredDeletes();
    QVERIFY(job);
    delete job;
}

void VJobTest::secondResultIgnored()
{
    TestJob job(101, QStringLiteral("first"));
    job.setAutoDelete(false);
    QSignalSpy results(&job, &VJob::result);
    job.finish();
    job.finish();
    QCOMPARE(results.count(), 1);
}

void VJobTest::deletedByResultSlotDuringExec()
{
    QPointer<TestJob> job = new TestJob;
    connect(job.data(), &VJob::result, this, [](VJob *resultJob) { delete resultJob; });
    // The job is gone when exec() returns; it must not touch it again.
    QVERIFY(!job->exec());
    QVERIFY(!job);
}

void VJobTest::percent()
{
    TestJob job;
    job.setAutoDelete(false);
    QSignalSpy changes(&job, &VJob::percentChanged);

    job.setPercent(40);
    job.setPercent(40);
    job.setPercent(250);
    QCOMPARE(job.percent(), 100UL);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(1).value<unsigned long>(), 40UL);
    QCOMPARE(changes.at(1).at(1).value<unsigned long>(), 100UL);
}

void VJobTest::kill_data()
{
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("stops");
    QTest::newRow("cannot stop") << int(TestJob::Stop::Cannot) << false;
    QTest::newRow("stops at once") << int(TestJob::Stop::AtOnce) << true;
    QTest::newRow("stops later") << int(TestJob::Stop::Later) << true;
}

// A job asked to stop while exec() waits ends exec() with one result.
void VJobTest::kill()
{
    QFETCH(int, stop);
    QFETCH(bool, stops);
    // A job that would finish long after the kill.
    auto *job = new TestJob(VJob::NoError, QString());
    job->setAutoDelete(false);
    job->finishesAlone = false;
    job->stop = TestJob::Stop(stop);
    QSignalSpy results(job, &VJob::result);
    bool killed = false;
    QTimer::singleShot(0, job, [&] {
        killed = job->kill();
        // Asked again: no second stop, no second result.
        job->kill();
    });
    // Without a stop, the job's own result ends the wait.
    QTimer::singleShot(200, job, [job] {
        if (!job->isFinished()) {
            job->finish();
        }
    });
    job->exec();
    QCOMPARE(killed, stops);
    QCOMPARE(results.count(), 1);
    QCOMPARE(job->error(), stops ? int(VJob::KilledJobError) : int(VJob::NoError));
    QCOMPARE(job->errorText(), stops ? QStringLiteral("cancelled") : QString());
    // A job that cannot stop is asked each time.
    QCOMPARE(job->doKillCalls, stops ? 1 : 2);
    delete job;
}

void VJobTest::killAfterResult()
{
    TestJob job;
    job.setAutoDelete(false);
    job.stop = TestJob::Stop::AtOnce;
    job.finish();
    QVERIFY(!job.kill());
    QCOMPARE(job.doKillCalls, 0);
    QCOMPARE(job.error(), int(VJob::NoError));
}

QTEST_GUILESS_MAIN(VJobTest)

#include "tst_vjob.moc"
