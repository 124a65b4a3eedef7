// trovetool's install, upgrade and remove commands killed at random moments:
// the package root is left as it was before the command or as it is after
// it, never in between, and the next command behaves accordingly.

#include "tooltest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace
{
constexpr QLatin1String s_id("org.example.big");
constexpr int s_killsPerCommand = 8;

// The files of a tree with their contents; empty when there is no tree.
QByteArray treeDigest(const QString &directory)
{
    if (!QFileInfo(directory).isDir())
        return QByteArray();
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(directory.size()));
    std::sort(files.begin(), files.end());
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &file : qAsConst(files)) {
        hash.addData(file.toUtf8());
        QFile content(directory + file);
        if (content.open(QIODevice::ReadOnly))
            hash.addData(content.readAll());
    }
    return hash.result().toHex();
}

// A package with many files, so that a command takes long enough to be
// caught in the middle.
QString writeBigPackage(const QString &directory, const QString &version, int files = 4000)
{
    writePackage(directory, pluginObject(s_id, version));
    for (int i = 0; i < files; ++i) {
        const QString path = directory + QStringLiteral("/contents/data/%1/%2.txt").arg(i / 100).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("version %1, file %2\n").arg(version).arg(i).toUtf8().repeated(8));
    }
    return directory;
}
} // namespace

class TestKilledCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedCommand_data();
    void killedCommand();
    void killedRunsLeaveNothingOutsideTheRoot_data();
    void killedRunsLeaveNothingOutsideTheRoot();

private:
    QString root() const { return m_sandbox.dataHome() + QStringLiteral("/trove/packages"); }
    QString installed() const { return root() + QLatin1Char('/') + s_id; }
    //! Empties the root, then installs the old version (old, or m_old when
    //! empty) when withOld is set.
    void prepare(bool withOld, const QString &old = QString());
    //! Starts the tool with arguments and kills it after a random part of window ms.
    bool killAtRandom(const QStringList &arguments, int window);

    ToolSandbox m_sandbox;
    QString m_old;
    QString m_new;
    QByteArray m_oldDigest;
    QByteArray m_newDigest;
    QRandomGenerator m_random;
};

void TestKilledCommands::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    m_old = writeBigPackage(m_sandbox.workDir() + QStringLiteral("/old"), QStringLiteral("1.0"));
    m_new = writeBigPackage(m_sandbox.workDir() + QStringLiteral("/new"), QStringLiteral("2.0"));
    m_oldDigest = treeDigest(m_old);
    m_newDigest = treeDigest(m_new);
    QVERIFY(m_oldDigest != m_newDigest);

    // Set TROVE_TEST_SEED to replay the kill points of a run.
    const quint32 seed = qEnvironmentVariableIsSet("TROVE_TEST_SEED")
        ? quint32(qEnvironmentVariableIntValue("TROVE_TEST_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("Kill points from seed %u (TROVE_TEST_SEED=%u replays them)", seed, seed);
    m_random.seed(seed);
}

void TestKilledCommands::prepare(bool withOld, const QString &old)
{
    QVERIFY(QDir(root()).removeRecursively());
    if (withOld)
        QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), old.isEmpty() ? m_old : old }).exitCode, 0);
}

void TestKilledCommands::killedCommand_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("installedBefore");
    QTest::addColumn<bool>("installedAfter");

    QTest::newRow("install") << QStringLiteral("-i") << false << true;
    QTest::newRow("upgrade") << QStringLiteral("-u") << true << true;
    QTest::newRow("remove") << QStringLiteral("-r") << true << false;
}

void TestKilledCommands::killedCommand()
{
    QFETCH(QString, option);
    QFETCH(bool, installedBefore);
    QFETCH(bool, installedAfter);

    const bool upgrading = option == QLatin1String("-u");
    const QStringList arguments { option, option == QLatin1String("-r") ? QString(s_id) : upgrading ? m_new : m_old };
    const QByteArray before = installedBefore ? m_oldDigest : QByteArray();
    const QByteArray after = installedAfter ? (upgrading ? m_newDigest : m_oldDigest) : QByteArray();

    // The whole command, not killed, gives the window to kill in.
    prepare(installedBefore);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_sandbox.run(arguments).exitCode, 0);
    const int window = int(timer.elapsed() * 12 / 10) + 1;
    QCOMPARE(treeDigest(installed()), after);

    int caught = 0;
    for (int kill = 0; kill < s_killsPerCommand; ++kill) {
        prepare(installedBefore);
        QProcess process;
        m_sandbox.start(process, arguments);
        QVERIFY(process.waitForStarted());
        // At least 1 ms: QTest::qSleep() aborts the test on 0.
        QTest::qSleep(int(m_random.bounded(1, window + 1)));
        if (process.state() == QProcess::Running)
            ++caught;
        process.kill();
        QVERIFY(process.waitForFinished());

        const QByteArray state = treeDigest(installed());
        QVERIFY2(
            state == before || state == after, qPrintable(QStringLiteral("kill %1 left a mixed package").arg(kill)));

        const ToolRun list = m_sandbox.run({ QStringLiteral("-l") });
        QCOMPARE(list.exitCode, 0);
        const QStringList listed = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
        QCOMPARE(listed.count(s_id), state.isEmpty() ? 0 : 1);
        QVERIFY(std::none_of(listed.cbegin(), listed.cend(),
            [](const QString &line) { return line.startsWith(QLatin1String(".trove-")); }));

        // The next command sees the root as if the killed one had never
        // started, or had finished.
        const ToolRun next = m_sandbox.run(arguments);
        if (upgrading)
            QCOMPARE(next.exitCode, 0);
        else if (option == QLatin1String("-i"))
            QCOMPARE(next.exitCode, state.isEmpty() ? 0 : 4);
        else
            QCOMPARE(next.exitCode, state.isEmpty() ? 2 : 0);
        QCOMPARE(treeDigest(installed()), after);
        // What the killed run left is cleaned up by the next writer of the root.
        if (next.exitCode != 2) {
            QStringList expected { QStringLiteral(".trove.lock") };
            if (installedAfter)
                expected.append(s_id);
            QCOMPARE(
                QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
        }
    }
    qInfo("%s: %d of %d kills came while the command ran", qPrintable(option), caught, s_killsPerCommand);
}

bool TestKilledCommands::killAtRandom(const QStringList &arguments, int window)
{
    QProcess process;
    m_sandbox.start(process, arguments);
    if (!process.waitForStarted())
        return false;
    // At least 1 ms: QTest::qSleep() aborts the test on 0.
    QTest::qSleep(int(m_random.bounded(1, window + 1)));
    const bool caught = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished();
    return caught;
}

void TestKilledCommands::killedRunsLeaveNothingOutsideTheRoot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("installedBefore");

    // An archive read for its metadata, checked, upgraded from.
    const QString archive = QStringLiteral("@WORK@/mid.tar.gz");
    QTest::newRow("--upgrade of an archive") << QStringList { QStringLiteral("-u"), archive } << true;
    QTest::newRow("--lint of an archive") << QStringList { QStringLiteral("--lint"), archive } << false;
    QTest::newRow("--show of an archive") << QStringList { QStringLiteral("-s"), archive } << false;
    QTest::newRow("--pack") << QStringList { QStringLiteral("--pack"), QStringLiteral("@WORK@/mid"),
        QStringLiteral("--pack-output"), QStringLiteral("@WORK@/packed.tar.gz"), QStringLiteral("--force") }
                            << false;
}

// A run killed at any moment leaves nothing in TMPDIR, and nothing beside
// the archive that --pack writes; what it left in the package root goes with
// the next command that writes there.
void TestKilledCommands::killedRunsLeaveNothingOutsideTheRoot()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, installedBefore);
    arguments = m_sandbox.expand(arguments);
    // Fewer files than the others: each of these commands also reads or
    // writes the whole package once more.
    const QString source = m_sandbox.workDir() + QStringLiteral("/mid");
    const QString archive = m_sandbox.workDir() + QStringLiteral("/mid.tar.gz");
    const QString old = m_sandbox.workDir() + QStringLiteral("/mid-old");
    if (!QFileInfo::exists(archive)) {
        writeBigPackage(old, QStringLiteral("1.0"), 1000);
        writeBigPackage(source, QStringLiteral("2.0"), 1000);
        QVERIFY(PackageFixture::run(
            QStringLiteral("tar"), { QStringLiteral("-czf"), archive, QStringLiteral(".") }, source));
    }
    const QStringList work
        = QDir(m_sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    prepare(installedBefore, old);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_sandbox.run(arguments).exitCode, 0);
    const int window = int(timer.elapsed() * 12 / 10) + 1;
    int caught = 0;
    for (int kill = 0; kill < s_killsPerCommand; ++kill) {
        prepare(installedBefore, old);
        caught += killAtRandom(arguments, window) ? 1 : 0;
        QCOMPARE(
            QDir(m_sandbox.tmpDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // The archive, whole or not at all, and no partial file beside it.
        QStringList beside
            = QDir(m_sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QString packed = m_sandbox.workDir() + QStringLiteral("/packed.tar.gz");
        if (beside.removeAll(QStringLiteral("packed.tar.gz")) > 0)
            QVERIFY(
                PackageFixture::run(QStringLiteral("tar"), { QStringLiteral("-tzf"), packed }, m_sandbox.workDir()));
        QCOMPARE(beside, work);
        QFile::remove(packed);
    }
    // The next command that writes the root cleans up what the killed ones left.
    QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), old }).exitCode, installedBefore ? 4 : 0);
    QStringList expected { QStringLiteral(".trove.lock"), s_id };
    QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
    qInfo("%s: %d of %d kills came while the command ran", qPrintable(arguments.first()), caught, s_killsPerCommand);
}

QTEST_GUILESS_MAIN(TestKilledCommands)

#include "tst_killedcommands.moc"
