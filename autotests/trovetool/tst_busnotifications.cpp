// Every change that trovetool makes reaches the listeners on the session bus,
// although the tool exits as soon as its job has delivered its result.

#include "tooltest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Both tests install and remove a package with this identifier, and it is also the one argument
// expected in each signal.
constexpr QLatin1String s_id("org.example.announced");
constexpr int s_pairs = 50;
} // namespace

// The public slots collect signals, while the private ones are run by Qt Test as test functions. A
// collecting slot moved to the private section would be taken for a test.
class TestBusNotifications : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void onInstalled(const QDBusMessage &message) { m_installed.append(message); }
    void onUninstalled(const QDBusMessage &message) { m_uninstalled.append(message); }

private Q_SLOTS:
    void everySignalArrives();
    void busThatDoesNotAnswer_data();
    void busThatDoesNotAnswer();

private:
    QList<QDBusMessage> m_installed;
    QList<QDBusMessage> m_uninstalled;
};

void TestBusNotifications::everySignalArrives()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "the test runs on a private session bus of its own");
    const QString interface = QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove");
    // The empty service and path match any sender and any object, which is needed because each
    // tool run has a bus connection of its own. Connecting has to come before the first run, as
    // the bus does not keep signals for late listeners.
    QVERIFY(bus.connect(
        QString(), QString(), interface, QStringLiteral("packageInstalled"), this, SLOT(onInstalled(QDBusMessage))));
    QVERIFY(bus.connect(QString(), QString(), interface, QStringLiteral("packageUninstalled"), this,
        SLOT(onUninstalled(QDBusMessage))));

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/pkg"), pluginObject(s_id),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    // Each removal clears the way for the next installation, so 50 rounds must yield 50 signals of
    // each kind.
    for (int pair = 0; pair < s_pairs; ++pair) {
        QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);
        QCOMPARE(sandbox.run({ QStringLiteral("-r"), s_id }).exitCode, 0);
    }

    // The tools have exited; what they sent is with the bus and comes in here.
    QTRY_COMPARE_WITH_TIMEOUT(m_installed.size(), s_pairs, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_uninstalled.size(), s_pairs, 10000);
    for (const QDBusMessage &message : qAsConst(m_installed) + m_uninstalled) {
        // The object path is "/Trove/" followed by the package type, here "Trove/Generic".
        QCOMPARE(message.path(), QStringLiteral("/Trove/Trove/Generic"));
        QCOMPARE(message.arguments(), QVariantList { QString(s_id) });
    }
}

void TestBusNotifications::busThatDoesNotAnswer_data()
{
    QTest::addColumn<QString>("bus");
    QTest::newRow("a socket that takes connections and never answers") << "silent";
    QTest::newRow("a stopped bus daemon") << "stopped";
    QTest::newRow("no bus at all") << "none";
}

// Whatever the bus does, a change costs a second of waiting for it at most,
// and the tool says that it made the change.
void TestBusNotifications::busThatDoesNotAnswer()
{
    QFETCH(QString, bus);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString socketPath = sandbox.path(QStringLiteral("bus"));
    // -1 and 0 mean that there is nothing to clean up. The test for 0 matters, since kill() with
    // process 0 signals the caller's whole process group.
    int listener = -1;
    qint64 daemon = 0;
    // The guard also runs when a failed check returns early. It captures by reference, so it sees
    // the values assigned further down.
    const auto cleanUp = qScopeGuard([&] {
        if (listener >= 0)
            ::close(listener);
        // SIGCONT goes along with SIGTERM because a stopped process does not act on SIGTERM until
        // it is continued.
        if (daemon > 0) {
            ::kill(pid_t(daemon), SIGCONT);
            ::kill(pid_t(daemon), SIGTERM);
        }
    });
    if (bus == QLatin1String("silent")) {
        // Listening, never accepting: the connections wait in the backlog.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        // The comparison is strict to leave room for the terminating zero, which the
        // zero-initialised address already holds.
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::copy(path.cbegin(), path.cend(), address.sun_path);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 16), 0);
        sandbox.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socketPath);
    } else if (bus == QLatin1String("stopped")) {
        QProcess start;
        start.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--print-pid=1"), QStringLiteral("--address=unix:path=") + socketPath });
        // With --fork the started process ends once the daemon runs in the background, so this
        // wait returns while the daemon lives on.
        QVERIFY(start.waitForFinished(10000));
        const QStringList lines
            = QString::fromUtf8(start.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Address and process number both go to descriptor 1, one a line and in that order.
        QCOMPARE(lines.size(), 2);
        daemon = lines.at(1).toLongLong();
        QVERIFY(daemon > 0);
        // A stopped daemon keeps its listening socket, so connections succeed but get no reply.
        QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
        sandbox.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), lines.at(0));
    } else {
        // Without the address, a client may still look for the bus socket in the runtime
        // directory, so both variables have to go.
        sandbox.unsetEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        sandbox.unsetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/pkg"), pluginObject(s_id));
    // Installing comes first, so that the removal finds a package to remove.
    for (const QStringList &arguments :
        { QStringList { QStringLiteral("-i"), source }, QStringList { QStringLiteral("-r"), QString(s_id) } }) {
        QElapsedTimer timer;
        timer.start();
        const ToolRun run = sandbox.run(arguments);
        // A bound for a hang, far above the second of the bus's wait.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.err));
    }
}

QTEST_GUILESS_MAIN(TestBusNotifications)

#include "tst_busnotifications.moc"
