#include "installfixtures.h"

#include <trove/package.h>
#include <trove/packagejob.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>
#include <trove_config.h>

#include <vcoreaddons/vjob.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace InstallFixtures;
using Trove::Package;
using Trove::PackageJob;

// Records every trove signal on the session bus.
class BusListener : public QObject
{
    Q_OBJECT
public:
    struct Signal
    {
        QString path;
        QString member;
        QVariantList arguments;
    };

    BusListener()
    {
        const QString interface = QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove");
        for (const char *member : { "packageInstalled", "packageUpdated", "packageUninstalled" }) {
            // An empty path matches every object path.
            QDBusConnection::sessionBus().connect(
                QString(), QString(), interface, QString::fromLatin1(member), this, SLOT(record(QDBusMessage)));
        }
    }

    //! The signals that arrived once the expected number is in (or a while
    //! has passed), after a pause long enough for any further one.
    QList<Signal> settle(int expected)
    {
        QDeadlineTimer deadline(30000);
        while (m_signals.size() < expected && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
        QTest::qWait(300);
        return std::exchange(m_signals, {});
    }

private Q_SLOTS:
    void record(const QDBusMessage &message)
    {
        m_signals.append({ message.path(), message.member(), message.arguments() });
    }

private:
    QList<Signal> m_signals;
};

class tst_PackageJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void busSignals_data();
    void busSignals();
    void typeWithoutObjectPathIsNotAnnounced();
    void signalsNameWhatChanged();
    void resultArrives_data();
    void resultArrives();
    void packageDestroyedWhileJobRuns();
    void failedUpdateReportsWorkerError();
    void listingShowsChangeWithResult();

private:
    QString work(const QString &relative) const { return m_work->path() + QLatin1Char('/') + relative; }
    Trove::PackageStructure *genericStructure() const;
    //! A package directory "src/<id>" of type Trove/Generic.
    QString writeSource(const QString &id, const QString &version = QStringLiteral("1.1"),
        const QStringList &types = { QStringLiteral("Trove/Generic") });

    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<BusListener> m_bus;
};

void tst_PackageJob::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(genericStructure());
}

void tst_PackageJob::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_bus = std::make_unique<BusListener>();
}

void tst_PackageJob::cleanup()
{
    m_bus.reset();
    m_work.reset();
}

Trove::PackageStructure *tst_PackageJob::genericStructure() const
{
    return Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic"));
}

QString tst_PackageJob::writeSource(const QString &id, const QString &version, const QStringList &types)
{
    const QString dir = work(QStringLiteral("src/") + id);
    writePackage(dir, metadataJson(id, version, types));
    return dir;
}

void tst_PackageJob::busSignals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QString>("member");

    QTest::newRow("install a directory") << "install" << false << "packageInstalled";
    QTest::newRow("install an archive") << "install" << true << "packageInstalled";
    QTest::newRow("update") << "update" << true << "packageUpdated";
    QTest::newRow("uninstall") << "uninstall" << false << "packageUninstalled";
    QTest::newRow("failed install") << "install again" << false << QString();
    QTest::newRow("failed update") << "update same version" << false << QString();
    QTest::newRow("failed uninstall") << "uninstall missing" << false << QString();
}

void tst_PackageJob::busSignals()
{
    QFETCH(QString, operation);
    QFETCH(bool, archive);
    QFETCH(QString, member);

    const QString root = work(QStringLiteral("root"));
    QString src = writeSource(QStringLiteral("org.example.pkg"), QStringLiteral("1.2"));
    if (archive) {
        QVERIFY(makeArchive(QStringLiteral("zip"), src, work(QStringLiteral("pkg.zip")), false));
        src = work(QStringLiteral("pkg.zip"));
    }
    const QString installed = root + QStringLiteral("/org.example.pkg");
    if (operation != QLatin1String("install") && operation != QLatin1String("uninstall missing")) {
        const QString version = operation == QLatin1String("update") ? QStringLiteral("1.1") : QStringLiteral("1.2");
        QVERIFY(writePackage(installed, metadataJson(QStringLiteral("org.example.pkg"), version)));
    }

    // Bound to no path, as the tool's installer package is.
    Package package(genericStructure());
    VJob *job = nullptr;
    if (operation.startsWith(QLatin1String("install"))) {
        job = package.install(src, root);
    } else if (operation.startsWith(QLatin1String("update"))) {
        job = package.update(src, root);
    } else {
        job = package.uninstall(QStringLiteral("org.example.pkg"), root);
    }
    QVERIFY(job);
    const bool ok = job->exec();
    QCOMPARE(ok, !member.isEmpty());

    const QList<BusListener::Signal> received = m_bus->settle(member.isEmpty() ? 0 : 1);
    if (member.isEmpty()) {
        QCOMPARE(received.size(), 0);
        return;
    }
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).path, QStringLiteral("/Trove/Trove/Generic"));
    QCOMPARE(received.at(0).member, member);
    QCOMPARE(received.at(0).arguments, QVariantList { QStringLiteral("org.example.pkg") });
    QCOMPARE(package.path(), member == QLatin1String("packageUninstalled") ? QString() : installed + QLatin1Char('/'));
}

void tst_PackageJob::typeWithoutObjectPathIsNotAnnounced()
{
    // A type named twice is still announced once.
    const QString src = writeSource(QStringLiteral("pkg"), QStringLiteral("1"),
        { QStringLiteral("Trove/Generic"), QStringLiteral("Bad-Type/x"), QStringLiteral("Trove/Generic") });
    Package package(genericStructure());
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Not sending \"packageInstalled\" .*Bad-Type/x")));
    VJob *job = package.install(src, work(QStringLiteral("root")));
    QVERIFY(job->exec());

    const QList<BusListener::Signal> received = m_bus->settle(1);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).path, QStringLiteral("/Trove/Trove/Generic"));
}

// The signals carry the identifier and types the job read, whatever the
// caller's package was bound to when it asked.
void tst_PackageJob::signalsNameWhatChanged()
{
    const QString root = work(QStringLiteral("root"));
    const QString other
        = writeSource(QStringLiteral("org.example.other"), QStringLiteral("1"), { QStringLiteral("Trove/GenericQML") });
    const QString src = writeSource(QStringLiteral("org.example.pkg"), QStringLiteral("1.0"));

    Package package(genericStructure());
    package.setPath(other);
    QVERIFY(package.install(src, root)->exec());
    QList<BusListener::Signal> received = m_bus->settle(1);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).path, QStringLiteral("/Trove/Trove/Generic"));
    QCOMPARE(received.at(0).arguments, QVariantList { QStringLiteral("org.example.pkg") });

    // A replacement is announced as the removal of the old version, then the
    // install of the new one, each with its own types.
    const QString replacement = work(QStringLiteral("replacement"));
    writePackage(replacement,
        metadataJson(QStringLiteral("org.example.pkg"), QStringLiteral("0.9"), { QStringLiteral("Trove/GenericQML") }));
    auto *job = new Trove::PackageJob(&package);
    job->replace(replacement, root);
    QVERIFY(job->exec());
    received = m_bus->settle(2);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0).member, QStringLiteral("packageUninstalled"));
    QCOMPARE(received.at(0).path, QStringLiteral("/Trove/Trove/Generic"));
    QCOMPARE(received.at(1).member, QStringLiteral("packageInstalled"));
    QCOMPARE(received.at(1).path, QStringLiteral("/Trove/Trove/GenericQML"));
    QCOMPARE(received.at(1).arguments, QVariantList { QStringLiteral("org.example.pkg") });
}

void tst_PackageJob::resultArrives_data()
{
    QTest::addColumn<bool>("exec");
    QTest::newRow("exec()") << true;
    QTest::newRow("event loop without start()") << false;
}

void tst_PackageJob::resultArrives()
{
    QFETCH(bool, exec);
    const QString src = writeSource(QStringLiteral("pkg"));
    const QString root = work(QStringLiteral("root"));

    Package package(genericStructure());
    VJob *job = package.install(src, root);
    QSignalSpy pathSpy(job, SIGNAL(installPathChanged(QString)));
    QSignalSpy resultSpy(job, &VJob::result);
    QSignalSpy destroyedSpy(job, &QObject::destroyed);
    // Delivered through the event loop, never inside the call that asked for it.
    QCOMPARE(resultSpy.size(), 0);
    QString pathAtResult;
    int error = -1;
    unsigned long percent = 0;
    connect(job, &VJob::result, this, [&](VJob *finished) {
        pathAtResult = package.path();
        error = finished->error();
        percent = finished->percent();
    });
    if (exec) {
        QVERIFY(job->exec());
    } else {
        QVERIFY(resultSpy.wait(30000));
    }
    QCOMPARE(resultSpy.size(), 1);
    QCOMPARE(error, 0);
    // The package is bound to its new place before the result is out.
    QCOMPARE(pathAtResult, root + QStringLiteral("/pkg/"));
    // The worker's progress reaches the job.
    QCOMPARE(percent, 100ul);
    QCOMPARE(pathSpy.size(), 1);
    QCOMPARE(pathSpy.at(0).at(0).toString(), root + QStringLiteral("/pkg"));
    // The job deletes itself, and a started worker thread has ended by then.
    // The deletion may already have happened inside the wait for the result.
    QTRY_COMPARE_WITH_TIMEOUT(destroyedSpy.size(), 1, 30000);
}

void tst_PackageJob::packageDestroyedWhileJobRuns()
{
    const QString src = writeSource(QStringLiteral("pkg"));
    auto *package = new Package(genericStructure());
    VJob *job = package->install(src, work(QStringLiteral("root")));
    QSignalSpy finishedSpy(job, &VJob::finished);
    int error = -1;
    connect(job, &VJob::result, this, [&error](VJob *finished) { error = finished->error(); });
    delete package;
    job->start();
    QVERIFY(finishedSpy.wait(30000));
    QCOMPARE(error, 0);
    QCOMPARE(m_bus->settle(1).size(), 1);
}

void tst_PackageJob::failedUpdateReportsWorkerError()
{
    const QString root = work(QStringLiteral("root"));
    QVERIFY(writePackage(root + QStringLiteral("/pkg"), metadataJson(QStringLiteral("pkg"))));
    Package package(genericStructure());
    VJob *job = package.update(writeSource(QStringLiteral("pkg")), root);
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(Package::NewerVersionAlreadyInstalledError));
    QCOMPARE(job->errorText(), QStringLiteral("Not installing version 1.1 of pkg. Version 1.1 already installed."));
}

void tst_PackageJob::listingShowsChangeWithResult()
{
    const QString root = work(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    Trove::PackageLoader *loader = Trove::PackageLoader::self();
    const auto ids = [&] {
        QStringList list;
        const QList<VPluginMetaData> packages = loader->listPackages(QStringLiteral("Trove/Generic"), root);
        for (const VPluginMetaData &metaData : packages) {
            list << metaData.pluginId();
        }
        return list;
    };
    QCOMPARE(ids(), QStringList());

    // The listing kept by the process shows the change once the result is out.
    Package package(genericStructure());
    VJob *job = package.install(writeSource(QStringLiteral("pkg")), root);
    QVERIFY(job->exec());
    QCOMPARE(ids(), QStringList { QStringLiteral("pkg") });
    job = package.uninstall(QStringLiteral("pkg"), root);
    QVERIFY(job->exec());
    QCOMPARE(ids(), QStringList());
}

QTEST_GUILESS_MAIN(tst_PackageJob)
#include "tst_packagejob.moc"
