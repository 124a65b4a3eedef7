/*
 * Runs a helper process that installs a large package, kills it with SIGKILL while it fills its
 * staging directory, so that none of its own clean-up can run, and then runs the same helper again
 * on the same root. The source tree and its archive are built once in initTestCase() and shared by
 * both rows. Each row has a root of its own, in which the second run has to find just what the
 * first one left.
 */
#include "installfixtures.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace InstallFixtures;

// An install killed in the middle leaves nothing at its target, and the next
// install into the same root succeeds and leaves no staging directory behind.
class tst_InstallKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedInstallLeavesNoPartialPackage_data();
    void killedInstallLeavesNoPartialPackage();

private:
    QTemporaryDir m_work;
    QString m_source;
};

void tst_InstallKill::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_source = m_work.path() + QStringLiteral("/big");
    QVERIFY(writePackage(m_source, metadataJson(QStringLiteral("big"))));
    // Many small files and a few large ones: long enough to be caught midway.
    for (int i = 0; i < 20000; ++i) {
        // 200 files to a directory, 100 directories in all: file 399 becomes small/1/399.txt.
        QVERIFY(writeFile(m_source + QStringLiteral("/contents/small/%1/%2.txt").arg(i / 200).arg(i),
            QByteArray::number(i).repeated(20)));
    }
    for (int i = 0; i < 3; ++i) {
        QByteArray data(16 * 1024 * 1024, Qt::Uninitialized);
        // Random bytes do not compress, so these 48 MiB stay large in the archive too. fillRange()
        // counts 32-bit words, hence a quarter of the size.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        QVERIFY(writeFile(m_source + QStringLiteral("/contents/large/%1.bin").arg(i), data));
    }
    QVERIFY(makeArchive(QStringLiteral("tar.gz"), m_source, m_work.path() + QStringLiteral("/big.tar.gz"), false));
}

void tst_InstallKill::killedInstallLeavesNoPartialPackage_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("directory") << QStringLiteral("big");
    QTest::newRow("tar.gz") << QStringLiteral("big.tar.gz");
}

void tst_InstallKill::killedInstallLeavesNoPartialPackage()
{
    QFETCH(QString, source);
    const QString src = m_work.path() + QLatin1Char('/') + source;
    const QString root = m_work.path() + QStringLiteral("/root-") + source;
    const QString target = root + QStringLiteral("/big");

    QProcess killed;
    killed.setProcessChannelMode(QProcess::ForwardedChannels);
    killed.start(QStringLiteral(INSTALLKILLHELPER_PATH), { src, root });
    QVERIFY(killed.waitForStarted());
    // Kill it once it has begun to fill its staging directory.
    QElapsedTimer timer;
    timer.start();
    while (killed.state() == QProcess::Running && timer.elapsed() < 60000) {
        const QStringList staging = leftovers(root);
        // An empty staging directory is too early: the kill has to come once there is a partial
        // tree.
        if (!staging.isEmpty() && !treeOf(root + QLatin1Char('/') + staging.first()).isEmpty()) {
            ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
            break;
        }
        QTest::qSleep(1);
    }
    QVERIFY(killed.waitForFinished());
    // Fails if the install ended by itself before the kill, when the checks below would prove
    // nothing.
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftovers(root).size(), 1);
    // Without QDir::Hidden the listing leaves out the staging directory counted above, so it has
    // to be empty.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    QProcess next;
    next.setProcessChannelMode(QProcess::ForwardedChannels);
    next.start(QStringLiteral(INSTALLKILLHELPER_PATH), { src, root });
    QVERIFY(next.waitForFinished(120000));
    QCOMPARE(next.exitStatus(), QProcess::NormalExit);
    QCOMPARE(next.exitCode(), 0);

    QCOMPARE(leftovers(root), QStringList());
    QStringList expected = treeOf(m_source);
    // Hidden entries of the source are not installed, at whatever depth: a name at the top is
    // found by its leading dot, one further down by the slash and dot.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                       [](const QString &path) {
                           return path.startsWith(QLatin1Char('.')) || path.contains(QLatin1String("/."));
                       }),
        expected.end());
    // The one hidden entry of an installed package: its record.
    expected.append(QStringLiteral(".trove-record.json"));
    // The appended name has to go where treeOf() puts it.
    expected.sort();
    QCOMPARE(treeOf(target), expected);
}

QTEST_GUILESS_MAIN(tst_InstallKill)
#include "tst_installkill.moc"
