// Every change that trovetool makes reaches the listeners on the session bus,
// although the tool exits as soon as its job has delivered its result.

#include "tooltest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

namespace
{
constexpr QLatin1String s_id("org.example.announced");
constexpr int s_pairs = 50;
} // namespace

class TestBusNotifications : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void onInstalled(const QDBusMessage &message) { m_installed.append(message); }
    void onUninstalled(const QDBusMessage &message) { m_uninstalled.append(message); }

private Q_SLOTS:
    void everySignalArrives();

private:
    QList<QDBusMessage> m_installed;
    QList<QDBusMessage> m_uninstalled;
};

void TestBusNotifications::everySignalArrives()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "the test runs on a private session bus of its own");
    const QString interface = QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove");
    QVERIFY(bus.connect(
        QString(), QString(), interface, QStringLiteral("packageInstalled"), this, SLOT(onInstalled(QDBusMessage))));
    QVERIFY(bus.connect(QString(), QString(), interface, QStringLiteral("packageUninstalled"), this,
        SLOT(onUninstalled(QDBusMessage))));

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/pkg"), pluginObject(s_id),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    for (int pair = 0; pair < s_pairs; ++pair) {
        QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);
        QCOMPARE(sandbox.run({ QStringLiteral("-r"), s_id }).exitCode, 0);
    }

    // The tools have exited; what they sent is with the bus and comes in here.
    QTRY_COMPARE_WITH_TIMEOUT(m_installed.size(), s_pairs, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_uninstalled.size(), s_pairs, 10000);
    for (const QDBusMessage &message : qAsConst(m_installed) + m_uninstalled) {
        QCOMPARE(message.path(), QStringLiteral("/Trove/Trove/Generic"));
        QCOMPARE(message.arguments(), QVariantList { QString(s_id) });
    }
}

QTEST_GUILESS_MAIN(TestBusNotifications)

#include "tst_busnotifications.moc"
