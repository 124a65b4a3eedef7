#include "buslistener.h"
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
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace InstallFixtures;
using Trove::Package;
using Trove::PackageJob;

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
    void callerThreadRunsWhileJobWorks();
    void connectedAfterTheCall();
    void killedAtRandomMoments_data();
    void killedAtRandomMoments();
    void killedBeforeItStarts();
    void untypedPackageIsAnnounced_data();
    void untypedPackageIsAnnounced();
    void busThatDoesNotAnswer_data();
    void busThatDoesNotAnswer();
    void refusedBeforeExtraction_data();
    void refusedBeforeExtraction();

private:
    QString work(const QString &relative) const { return m_work->path() + QLatin1Char('/') + relative; }
    //! A package directory "big-<version>" of many files, some large: long
    //! enough to install for a job to be caught while it works.
    QString writeBigSource(const QString &version);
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

QString tst_PackageJob::writeBigSource(const QString &version)
{
    const QString dir = work(QStringLiteral("big-") + version);
    if (QFileInfo::exists(dir)) {
        return dir;
    }
    writePackage(dir, metadataJson(QStringLiteral("org.example.big"), version));
    for (int i = 0; i < 2000; ++i) {
        writeFile(dir + QStringLiteral("/contents/small/%1/%2.txt").arg(i / 100).arg(i),
            (version + QLatin1Char(' ') + QString::number(i)).toUtf8().repeated(30));
    }
    QByteArray large(8 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i) {
        large[i] = char((quint32(i) * 2654435761u) >> 24);
    }
    for (int i = 0; i < 3; ++i) {
        writeFile(dir + QStringLiteral("/contents/large/%1.bin").arg(i), large + version.toUtf8());
    }
    return dir;
}

// The work runs off the caller's thread: its event loop goes on while the
// job installs, and the call that asked for the install returned at once.
void tst_PackageJob::callerThreadRunsWhileJobWorks()
{
    const QString src = writeBigSource(QStringLiteral("1"));
    const QString archive = work(QStringLiteral("big.tar.gz"));
    QVERIFY(makeArchive(QStringLiteral("tar.gz"), src, archive, false));
    Package package(genericStructure());
    VJob *job = package.install(archive, work(QStringLiteral("root")));
    QVERIFY(!job->isFinished());
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start();
    QVERIFY(job->exec());
    qInfo("the caller's 10 ms timer ticked %d times while the job worked", ticks);
    QVERIFY(ticks > 0);
}

// Signals are delivered through the caller's event loop: what connects right
// after the call hears every step and the result.
void tst_PackageJob::connectedAfterTheCall()
{
    const QString src = writeBigSource(QStringLiteral("1"));
    Package package(genericStructure());
    VJob *job = package.install(src, work(QStringLiteral("root")));
    QList<unsigned long> percents;
    int results = 0;
    connect(job, &VJob::percentChanged, this, [&percents](VJob *, unsigned long percent) { percents << percent; });
    connect(job, &VJob::result, this, [&results] { ++results; });
    QTRY_COMPARE_WITH_TIMEOUT(results, 1, 60000);
    QVERIFY2(percents.size() > 2, qPrintable(QString::number(percents.size())));
    QVERIFY(std::is_sorted(percents.cbegin(), percents.cend()));
    QCOMPARE(percents.constLast(), 100ul);
}

void tst_PackageJob::killedAtRandomMoments_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("install") << "install";
    QTest::newRow("update") << "update";
    QTest::newRow("replace") << "replace";
    QTest::newRow("uninstall") << "uninstall";
    QTest::newRow("rollback") << "rollback";
}

// A job killed at any moment ends with one result: cancelled, with the
// package root as it was, or done, with the change made; never in between,
// and nothing left of its work.
void tst_PackageJob::killedAtRandomMoments()
{
    QFETCH(QString, operation);
    const QString oldSource = writeBigSource(QStringLiteral("1"));
    const QString newSource = writeBigSource(QStringLiteral("2"));
    const QString root = work(QStringLiteral("root"));
    const QString installed = root + QStringLiteral("/org.example.big");
    const bool rollback = operation == QLatin1String("rollback");
    // The version installed before the job and the one after it, if any; a
    // rollback brings back the version that the update to the new one kept.
    const QString before = operation == QLatin1String("install") ? QString() : rollback ? newSource : oldSource;
    const QString after = operation == QLatin1String("uninstall") ? QString() : rollback ? oldSource : newSource;
    // What an install copies: no hidden entries; and the record it writes.
    const auto installedTreeOf = [](const QString &source) {
        if (source.isEmpty()) {
            return QStringList();
        }
        QStringList tree = treeOf(source);
        tree.erase(std::remove_if(tree.begin(), tree.end(),
                       [](const QString &path) {
                           return path.startsWith(QLatin1Char('.')) || path.contains(QLatin1String("/."));
                       }),
            tree.end());
        tree.append(QStringLiteral(".trove-record.json"));
        tree.sort();
        return tree;
    };
    // What the bus hears of the preparation, and of the job when it is done.
    const int prepared = (before.isEmpty() ? 0 : 1) + (rollback ? 1 : 0);
    const int announced = operation == QLatin1String("replace") || rollback ? 2 : 1;
    const QStringList beforeTree = installedTreeOf(before);
    const QStringList afterTree = installedTreeOf(after);
    const auto contentOf = [](const QString &dir) {
        return dir.isEmpty() ? QByteArray() : readFile(dir + QStringLiteral("/contents/large/2.bin")).right(1);
    };
    const auto prepare = [&] {
        QVERIFY(QDir(root).removeRecursively());
        if (!before.isEmpty()) {
            Package package(genericStructure());
            QVERIFY(package.install(oldSource, root)->exec());
        }
        if (rollback) {
            Package package(genericStructure());
            QVERIFY(package.update(newSource, root)->exec());
        }
    };
    const auto start = [&](Package &package) {
        if (operation == QLatin1String("install")) {
            return package.install(newSource, root);
        }
        if (operation == QLatin1String("update")) {
            return package.update(newSource, root);
        }
        if (operation == QLatin1String("replace")) {
            auto *job = new PackageJob(&package);
            job->replace(newSource, root);
            return static_cast<VJob *>(job);
        }
        if (rollback) {
            return package.rollback(QStringLiteral("org.example.big"), root);
        }
        return package.uninstall(QStringLiteral("org.example.big"), root);
    };

    // A whole run gives the window to kill in.
    prepare();
    QElapsedTimer timer;
    timer.start();
    {
        Package package(genericStructure());
        QVERIFY(start(package)->exec());
    }
    const int window = int(timer.elapsed()) + 1;
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int cancelled = 0;
    for (int round = 0; round < 6; ++round) {
        prepare();
        m_bus->settle(prepared);
        Package package(genericStructure());
        VJob *job = start(package);
        job->setAutoDelete(false);
        QSignalSpy results(job, &VJob::result);
        // The first rounds kill at once, before the work has got far.
        QTimer::singleShot(round < 2 ? 0 : int(random.bounded(window)), job, [job] { job->kill(); });
        job->exec();
        QCOMPARE(results.size(), 1);
        const bool wasCancelled = job->error() == VJob::KilledJobError;
        cancelled += wasCancelled ? 1 : 0;
        QCOMPARE(job->error() == VJob::NoError || wasCancelled, true);
        if (wasCancelled) {
            QCOMPARE(job->errorText(), QStringLiteral("cancelled"));
        }
        // A change that was stopped is never announced.
        QCOMPARE(m_bus->settle(wasCancelled ? 0 : announced).size(), wasCancelled ? 0 : announced);
        const QStringList tree = treeOf(installed);
        QCOMPARE(tree, wasCancelled ? beforeTree : afterTree);
        QCOMPARE(contentOf(tree.isEmpty() ? QString() : installed), contentOf(wasCancelled ? before : after));
        if (rollback) {
            // The other version is kept, whole.
            const QString previous = root + QStringLiteral("/.trove.previous/org.example.big");
            QCOMPARE(treeOf(previous), wasCancelled ? afterTree : beforeTree);
            QCOMPARE(contentOf(previous), contentOf(wasCancelled ? after : before));
        }
        QCOMPARE(leftovers(root), QStringList());
        delete job;
    }
    qInfo("%d of 6 kills stopped the job", cancelled);
}

void tst_PackageJob::killedBeforeItStarts()
{
    Package package(genericStructure());
    const QString root = work(QStringLiteral("root"));
    VJob *job = package.install(writeSource(QStringLiteral("pkg")), root);
    job->setAutoDelete(false);
    QVERIFY(job->kill());
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(VJob::KilledJobError));
    QCOMPARE(job->errorText(), QStringLiteral("cancelled"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/pkg")));
    QCOMPARE(m_bus->settle(0).size(), 0);
    delete job;
}

void tst_PackageJob::untypedPackageIsAnnounced_data()
{
    QTest::addColumn<QString>("structure");
    QTest::newRow("Trove/Generic") << "Trove/Generic";
    QTest::newRow("Trove/GenericQML") << "Trove/GenericQML";
}

// A package whose metadata names no type is announced as the type whose
// structure installed and removed it.
void tst_PackageJob::untypedPackageIsAnnounced()
{
    QFETCH(QString, structure);
    const QString src = writeSource(QStringLiteral("org.example.untyped"), QStringLiteral("1"), QStringList());
    const QString root = work(QStringLiteral("root"));
    Package package(Trove::PackageLoader::self()->loadPackageStructure(structure));
    QVERIFY(package.install(src, root)->exec());
    QVERIFY(package.uninstall(QStringLiteral("org.example.untyped"), root)->exec());
    const QList<BusListener::Signal> received = m_bus->settle(2);
    QCOMPARE(received.size(), 2);
    for (const BusListener::Signal &signal : received) {
        QCOMPARE(signal.path, QStringLiteral("/Trove/") + structure);
        QCOMPARE(signal.arguments, QVariantList { QStringLiteral("org.example.untyped") });
    }
    QCOMPARE(received.at(0).member, QStringLiteral("packageInstalled"));
    QCOMPARE(received.at(1).member, QStringLiteral("packageUninstalled"));
}

void tst_PackageJob::busThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("listening");
    // A socket that takes connections and never answers, as a stopped bus
    // daemon does; and one that nobody listens on.
    QTest::newRow("silent") << true;
    QTest::newRow("nobody there") << false;
}

// The bus never holds a job: its result comes all the same, a second or so
// after the change at the most, whatever the bus does.
void tst_PackageJob::busThatDoesNotAnswer()
{
    QFETCH(bool, listening);
    const QByteArray socketPath = QFile::encodeName(work(QStringLiteral("bus")));
    // Listening, never accepting: the connections wait in the backlog.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    std::copy(socketPath.cbegin(), socketPath.cend(), address.sun_path);
    if (listening) {
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 16), 0);
    }
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto restore = qScopeGuard([&saved] { qputenv("DBUS_SESSION_BUS_ADDRESS", saved); });
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);

    Package package(genericStructure());
    if (listening) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not take the announcement")));
    }
    QElapsedTimer timer;
    timer.start();
    VJob *job = package.install(writeSource(QStringLiteral("pkg")), work(QStringLiteral("root")));
    QVERIFY(job->exec());
    // A bound for a hang, far above the second of the bus's wait.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(QFileInfo::exists(work(QStringLiteral("root/pkg/metadata.json"))));
}

// An archive whose metadata comes first is judged on it before the rest is
// extracted: a re-install, or an update to the installed version, is refused
// for what the metadata says although the data after it is damaged, which an
// extraction would have stopped at.
void tst_PackageJob::refusedBeforeExtraction_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    QTest::newRow("re-install") << false << int(Package::PackageAlreadyInstalledError) << "%T already exists";
    QTest::newRow("update to the installed version")
        << true << int(Package::NewerVersionAlreadyInstalledError)
        << "Not installing version 1.0 of org.example.early. Version 1.0 already installed.";
}

void tst_PackageJob::refusedBeforeExtraction()
{
    QFETCH(bool, update);
    QFETCH(int, error);
    QFETCH(QString, message);

    const QString src = writeSource(QStringLiteral("org.example.early"), QStringLiteral("1.0"));
    // Data that compresses badly, so that the damage lies well after the
    // metadata's first blocks.
    QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
    quint32 state = 1;
    for (char &byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    QVERIFY(writeFile(src + QStringLiteral("/contents/data/noise.bin"), noise));
    const QString archive = work(QStringLiteral("early.tar.gz"));
    QVERIFY(run(QStringLiteral("tar"),
        { QStringLiteral("-czf"), archive, QStringLiteral("metadata.json"), QStringLiteral("contents") }, src));
    QFile damaged(archive);
    QVERIFY(damaged.resize(damaged.size() / 2));

    const QString root = work(QStringLiteral("root"));
    const QString target = root + QStringLiteral("/org.example.early");
    QVERIFY(writePackage(target, metadataJson(QStringLiteral("org.example.early"), QStringLiteral("1.0"))));
    const QStringList before = treeOf(target);

    Package package(genericStructure());
    VJob *job = update ? package.update(archive, root) : package.install(archive, root);
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), error);
    QCOMPARE(job->errorText(), QString(message).replace(QLatin1String("%T"), target));
    QCOMPARE(treeOf(target), before);
    QCOMPARE(leftovers(root), QStringList());
}

QTEST_GUILESS_MAIN(tst_PackageJob)
#include "tst_packagejob.moc"
