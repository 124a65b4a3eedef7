// trovetool's install, upgrade, remove and rollback commands killed at random
// moments: the package root is left as it was before the command or as it is
// after it, never in between, and the next command behaves accordingly.

#include "filetree.h"
#include "tooltest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#include <csignal>

namespace
{
using FileTree::treeDigest;

constexpr QLatin1String s_id("org.example.big");
constexpr int s_killsPerCommand = 8;
constexpr int s_rollbackKills = 24;
// Fewer: the kills above already cover the moments of each command.
constexpr int s_signalsPerCommand = 4;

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
    void interruptedCommand_data();
    void interruptedCommand();
    void killedRunsLeaveNothingOutsideTheRoot_data();
    void killedRunsLeaveNothingOutsideTheRoot();
    void interruptedWhileAHandlerHangs_data();
    void interruptedWhileAHandlerHangs();
    void handlerLeavesNothingHoldingTheOutput();
    void packKilledAtItsSteps_data();
    void packKilledAtItsSteps();
    void killedRollback();
    void rollbackKilledAtItsSteps_data();
    void rollbackKilledAtItsSteps();

private:
    QString root() const { return m_sandbox.dataHome() + QStringLiteral("/trove/packages"); }
    QString installed() const { return root() + QLatin1Char('/') + s_id; }
    //! Empties the root, then installs the old version (old, or m_old when
    //! empty) when withOld is set.
    void prepare(bool withOld, const QString &old = QString());
    //! Starts the tool with arguments and kills it after a random part of window ms.
    bool killAtRandom(const QStringList &arguments, int window);
    QString previous() const { return root() + QStringLiteral("/.trove.previous/") + s_id; }
    //! The digests of the installed version and of the kept previous one.
    QPair<QByteArray, QByteArray> versions() const { return { treeDigest(installed()), treeDigest(previous()) }; }
    //! Installs the old version and upgrades it to the new one, which keeps the old one.
    void prepareRollback();
    //! After a rollback or a killed one: versions are one of the two ways
    //! round, the package is listed once, the root holds nothing else, and the
    //! next rollback swaps them.
    void checkRolledBackOrNot(const QPair<QByteArray, QByteArray> &before, const QString &what);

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

void TestKilledCommands::prepareRollback()
{
    prepare(true);
    QCOMPARE(m_sandbox.run({ QStringLiteral("-u"), m_new }).exitCode, 0);
    QCOMPARE(versions(), qMakePair(m_newDigest, m_oldDigest));
}

void TestKilledCommands::checkRolledBackOrNot(const QPair<QByteArray, QByteArray> &before, const QString &what)
{
    const QPair<QByteArray, QByteArray> swapped { before.second, before.first };
    const QPair<QByteArray, QByteArray> state = versions();
    QVERIFY2(state == before || state == swapped, qPrintable(what + QStringLiteral(" left a mixed package")));

    const ToolRun list = m_sandbox.run({ QStringLiteral("-l") });
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1), QStringList { s_id });
    QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({ QStringLiteral(".trove.lock"), QStringLiteral(".trove.previous"), s_id }));

    const ToolRun next = m_sandbox.run({ QStringLiteral("--rollback"), s_id });
    QCOMPARE(next.err, QString());
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(versions(), qMakePair(state.second, state.first));
}

// Killed at random moments of a rollback, also the first runs after one.
void TestKilledCommands::killedRollback()
{
    prepareRollback();
    const QStringList arguments { QStringLiteral("--rollback"), s_id };
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_sandbox.run(arguments).exitCode, 0);
    const int window = int(timer.elapsed() * 12 / 10) + 1;
    QCOMPARE(versions(), qMakePair(m_oldDigest, m_newDigest));

    int caught = 0;
    for (int kill = 0; kill < s_rollbackKills; ++kill) {
        const QPair<QByteArray, QByteArray> before = versions();
        if (killAtRandom(arguments, window))
            ++caught;
        checkRolledBackOrNot(before, QStringLiteral("kill %1").arg(kill));
    }
    qInfo("--rollback: %d of %d kills came while the command ran", caught, s_rollbackKills);
}

void TestKilledCommands::rollbackKilledAtItsSteps_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("exchanged");

    // strace kills the tool as it enters the call: the exchange is its one
    // renameat2(), and the syncs of the two directories follow it.
    QTest::newRow("before the exchange") << QStringLiteral("renameat2") << false;
    QTest::newRow("before the exchange is on disk") << QStringLiteral("fsync") << true;
}

void TestKilledCommands::rollbackKilledAtItsSteps()
{
    QFETCH(QString, call);
    QFETCH(bool, exchanged);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "tools/install-deps.sh installs strace");

    prepareRollback();
    const QPair<QByteArray, QByteArray> before = versions();
    QProcess process;
    process.setProcessEnvironment(m_sandbox.environment());
    process.setWorkingDirectory(m_sandbox.workDir());
    process.start(strace,
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("trace=") + call, QStringLiteral("-e"),
            QStringLiteral("inject=%1:signal=SIGKILL:when=1").arg(call), QStringLiteral(TROVETOOL_PATH),
            QStringLiteral("--rollback"), s_id });
    QVERIFY(process.waitForFinished());
    // strace ends as its tracee did: killed.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), SIGKILL);
    QCOMPARE(versions(), exchanged ? qMakePair(before.second, before.first) : before);
    checkRolledBackOrNot(before, call);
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
            // Not a leftover: the version that the upgrade replaced, kept.
            if (upgrading)
                expected.append(QStringLiteral(".trove.previous"));
            if (installedAfter)
                expected.append(s_id);
            QCOMPARE(
                QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
        }
    }
    qInfo("%s: %d of %d kills came while the command ran", qPrintable(option), caught, s_killsPerCommand);
}

void TestKilledCommands::interruptedCommand_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");

    QTest::newRow("upgrade, SIGINT") << QStringLiteral("-u") << int(SIGINT) << 130;
    QTest::newRow("remove, SIGTERM") << QStringLiteral("-r") << int(SIGTERM) << 143;
}

// Ctrl-C or SIGTERM at a random moment ends the command as a cancel does:
// with 130 or 143 it changed nothing (the old version stays byte for byte)
// and removed its staging itself, before any next command; with 0 it had
// finished. A signal before the tool listens for it ends the tool before its
// job starts.
void TestKilledCommands::interruptedCommand()
{
    QFETCH(QString, option);
    QFETCH(int, signal);
    QFETCH(int, status);

    const bool installing = option == QLatin1String("-i");
    const bool removing = option == QLatin1String("-r");
    const QStringList arguments { option, removing ? QString(s_id) : installing ? m_old : m_new };
    const QByteArray before = installing ? QByteArray() : m_oldDigest;
    const QByteArray after = removing ? QByteArray() : installing ? m_oldDigest : m_newDigest;

    prepare(!installing);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_sandbox.run(arguments).exitCode, 0);
    const int window = int(timer.elapsed() * 12 / 10) + 1;

    int cancelled = 0;
    for (int run = 0; run < s_signalsPerCommand; ++run) {
        prepare(!installing);
        QProcess process;
        m_sandbox.start(process, arguments);
        QVERIFY(process.waitForStarted());
        // At least 1 ms: QTest::qSleep() aborts the test on 0.
        QTest::qSleep(int(m_random.bounded(1, window + 1)));
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(60000));

        const QByteArray state = treeDigest(installed());
        const bool ended = process.exitStatus() == QProcess::NormalExit;
        const int code = process.exitCode();
        QVERIFY2(!ended || code == status || code == 0,
            qPrintable(QStringLiteral("run %1 ended with %2: %3")
                           .arg(run)
                           .arg(code)
                           .arg(QString::fromUtf8(process.readAllStandardError()))));
        QVERIFY2(state == (ended && code == 0 ? after : before),
            qPrintable(QStringLiteral("run %1 %2 with %3 and left the %4 version")
                           .arg(run)
                           .arg(ended ? QStringLiteral("ended") : QStringLiteral("was killed"))
                           .arg(code)
                           .arg(state == before ? QStringLiteral("old") : QStringLiteral("new"))));
        if (ended && code == status) {
            ++cancelled;
        }
        // Nothing staged stays: the tool removed it, no next writer did.
        const QStringList entries = QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(entries.filter(QRegularExpression(QStringLiteral("^\\.trove-"))).isEmpty(),
            qPrintable(entries.join(QLatin1Char(' '))));
    }
    qInfo("%s: %d of %d signals cancelled the command", qPrintable(option), cancelled, s_signalsPerCommand);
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
    // --pack replaces the archive of the run above each time. It is whole
    // after any kill, the old one or the new one, and beside it there is at
    // most the new one, whole, under the hidden name it had before the
    // rename; the next --pack removes that (packKilledAtItsSteps).
    const QString packed = QStringLiteral("packed.tar.gz");
    const QRegularExpression renamedFrom(QRegularExpression::anchoredPattern(
        QLatin1Char('.') + QRegularExpression::escape(packed) + QStringLiteral("\\.[0-9a-f]{8}")));
    const auto isArchive = [this](const QString &name) {
        return PackageFixture::run(QStringLiteral("tar"), { QStringLiteral("-tzf"), name }, m_sandbox.workDir());
    };
    const bool packing = QFileInfo::exists(m_sandbox.workDir() + QLatin1Char('/') + packed);
    for (int kill = 0; kill < s_killsPerCommand; ++kill) {
        prepare(installedBefore, old);
        caught += killAtRandom(arguments, window) ? 1 : 0;
        QCOMPARE(
            QDir(m_sandbox.tmpDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QStringList beside
            = QDir(m_sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (packing) {
            QCOMPARE(beside.removeAll(packed), 1);
            QVERIFY(isArchive(packed));
        }
        const QStringList leftovers = beside.filter(renamedFrom);
        QVERIFY2(leftovers.size() <= 1, qPrintable(leftovers.join(QLatin1Char(' '))));
        for (const QString &leftover : leftovers) {
            QVERIFY(isArchive(leftover));
            QVERIFY(QFile::remove(m_sandbox.workDir() + QLatin1Char('/') + leftover));
            beside.removeAll(leftover);
        }
        QCOMPARE(beside, work);
    }
    QFile::remove(m_sandbox.workDir() + QLatin1Char('/') + packed);
    // The next command that writes the root cleans up what the killed ones left.
    QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), old }).exitCode, installedBefore ? 4 : 0);
    QStringList left = QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // No leftover: where an upgrade that finished keeps the version it replaced.
    left.removeAll(QStringLiteral(".trove.previous"));
    QCOMPARE(left, QStringList({ QStringLiteral(".trove.lock"), s_id }));
    qInfo("%s: %d of %d kills came while the command ran", qPrintable(arguments.first()), caught, s_killsPerCommand);
}

void TestKilledCommands::packKilledAtItsSteps_data()
{
    QTest::addColumn<bool>("replacing");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("killed");

    // strace kills the tool as it enters the call. A new archive gets its
    // name in one link and is never renamed; one that replaces another is
    // linked under a hidden name first and renamed over the old one.
    const QString rename = QStringLiteral("rename,renameat,renameat2");
    QTest::newRow("new, before its link") << false << QStringLiteral("linkat") << true;
    QTest::newRow("new, no rename") << false << rename << false;
    QTest::newRow("replacing, before the rename") << true << rename << true;
}

// Nothing partial beside the output of a killed --pack: the old archive is
// untouched, and what a kill before the rename leaves is the new archive,
// whole, under a hidden name that the next --pack to the same name removes.
void TestKilledCommands::packKilledAtItsSteps()
{
    QFETCH(bool, replacing);
    QFETCH(QString, call);
    QFETCH(bool, killed);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "tools/install-deps.sh installs strace");

    const QString source = writePackage(m_sandbox.path(QStringLiteral("small")), pluginObject(s_id));
    const QString directory = m_sandbox.path(QStringLiteral("packed"));
    QVERIFY(QDir(directory).removeRecursively() && QDir().mkpath(directory));
    const QString name = QStringLiteral("small.tar.gz");
    const QString output = directory + QLatin1Char('/') + name;
    const QByteArray oldArchive("an archive of an older version");
    if (replacing)
        QVERIFY(PackageFixture::writeFile(output, oldArchive));
    const QStringList pack { QStringLiteral("--pack"), source, QStringLiteral("--pack-output"), output,
        QStringLiteral("--force") };
    const auto entries = [&directory] {
        return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    };

    QProcess process;
    process.setProcessEnvironment(m_sandbox.environment());
    process.setWorkingDirectory(m_sandbox.workDir());
    process.start(strace,
        QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("trace=") + call, QStringLiteral("-e"),
            QStringLiteral("inject=%1:signal=SIGKILL:when=1").arg(call), QStringLiteral(TROVETOOL_PATH) }
            + pack);
    QVERIFY(process.waitForFinished());
    // strace ends as its tracee did.
    QCOMPARE(process.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(process.exitCode(), killed ? SIGKILL : 0);

    QStringList beside = entries();
    QByteArray leftover;
    if (!killed) {
        QCOMPARE(beside, QStringList { name });
    } else if (!replacing) {
        QCOMPARE(beside, QStringList());
    } else {
        QCOMPARE(PackageFixture::readFile(output), oldArchive);
        QCOMPARE(beside.removeAll(name), 1);
        QCOMPARE(beside.size(), 1);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\.small\\.tar\\.gz\\.[0-9a-f]{8}$")).match(beside.first()).hasMatch(),
            qPrintable(beside.first()));
        leftover = PackageFixture::readFile(directory + QLatin1Char('/') + beside.first());
    }

    const ToolRun next = m_sandbox.run(pack);
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    QCOMPARE(entries(), QStringList { name });
    // Packing is reproducible: the leftover was this archive, whole.
    if (!leftover.isEmpty())
        QCOMPARE(leftover, PackageFixture::readFile(output));
}

namespace
{
// A handler directory for the sandbox: "hang" starts a child, notes its
// number and waits for it; "leave" starts one and exits at once.
QString makeHandlers(ToolSandbox &sandbox)
{
    const QString dir = sandbox.path(QStringLiteral("handlers"));
    QDir().mkpath(dir);
    const QList<QPair<QString, QByteArray>> scripts {
        { QStringLiteral("hanghandler"), "#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nwait\n" },
        { QStringLiteral("leavehandler"),
            "#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\necho left\nexit 0\n" },
    };
    for (const auto &script : scripts) {
        QFile file(dir + QLatin1Char('/') + script.first);
        if (file.open(QIODevice::WriteOnly))
            file.write(script.second);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    sandbox.setEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"), dir);
    return dir;
}

bool processIsGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}
} // namespace

void TestKilledCommands::interruptedWhileAHandlerHangs_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

// Ctrl-C or SIGTERM cancels the install as kill() does: the handler and what
// it started end, nothing is installed, nothing of the staging stays.
void TestKilledCommands::interruptedWhileAHandlerHangs()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    prepare(false);
    const QString handlers = makeHandlers(m_sandbox);
    const auto forget = qScopeGuard([this] { m_sandbox.unsetEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH")); });
    QFile::remove(handlers + QStringLiteral("/child.pid"));
    const QString source = writePackage(m_sandbox.workDir() + QStringLiteral("/waiting"), pluginObject(s_id),
        { { QStringLiteral("X-Trove-Dependencies"), QJsonArray { QStringLiteral("hang://forever") } } });

    QProcess process;
    m_sandbox.start(process, { QStringLiteral("-i"), source });
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(handlers + QStringLiteral("/child.pid")).size() > 0, 30000);
    QFile pidFile(handlers + QStringLiteral("/child.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 child = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(child > 0);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("cancelled")));
    QTRY_VERIFY(processIsGone(child));
    QVERIFY(!QFileInfo::exists(installed()));
    QCOMPARE(
        QDir(root()).entryList({ QStringLiteral(".trove-*") }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// What a handler leaves running holds neither the tool nor its output: a
// pipeline that reads the tool's output ends with the tool.
void TestKilledCommands::handlerLeavesNothingHoldingTheOutput()
{
    prepare(false);
    const QString handlers = makeHandlers(m_sandbox);
    const auto forget = qScopeGuard([this] { m_sandbox.unsetEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH")); });
    const QString source = writePackage(m_sandbox.workDir() + QStringLiteral("/leaving"), pluginObject(s_id),
        { { QStringLiteral("X-Trove-Dependencies"), QJsonArray { QStringLiteral("leave://behind") } } });
    QProcess pipeline;
    QProcessEnvironment environment = m_sandbox.environment();
    environment.insert(QStringLiteral("TOOL"), QStringLiteral(TROVETOOL_PATH));
    environment.insert(QStringLiteral("SOURCE"), source);
    pipeline.setProcessEnvironment(environment);
    pipeline.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("\"$TOOL\" -i \"$SOURCE\" | wc -l") });
    // The child sleeps for ten minutes: a pipeline it held would not end.
    QVERIFY(pipeline.waitForFinished(60000));
    QCOMPARE(pipeline.exitCode(), 0);
    // The handler's line and the tool's own.
    QCOMPARE(pipeline.readAllStandardOutput().trimmed(), QByteArray("2"));
    QFile pidFile(handlers + QStringLiteral("/child.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 child = pidFile.readAll().trimmed().toLongLong();
    QTRY_VERIFY(processIsGone(child));
    QVERIFY(QFileInfo::exists(installed()));
}

QTEST_GUILESS_MAIN(TestKilledCommands)

#include "tst_killedcommands.moc"
