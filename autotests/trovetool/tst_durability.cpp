// What install, upgrade and removal write to disk, and in which order, read
// from outside the tool with strace: the staged package is synced before the
// rename that publishes it, that rename before anything of the old version is
// deleted. A kill before each of these steps leaves the package as it was or
// as it is after the command, for every later command; concurrent upgrades
// never see it missing; a retry after a killed upgrade finds the space that
// the killed one took.

#include "filetree.h"
#include "tooltest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{
using FileTree::treeDigest;

constexpr QLatin1String s_id("org.example.durable");

// One system call of a trace, as strace -y writes it: its name and its
// arguments, descriptors followed by their paths in angle brackets.
struct Call
{
    QString name;
    QString arguments;
};

QList<Call> readTrace(const QString &file)
{
    static const QRegularExpression line(QStringLiteral("^\\d+ +(\\w+)\\((.*)\\) += (-?\\d+)"));
    QList<Call> calls;
    QFile trace(file);
    if (!trace.open(QIODevice::ReadOnly))
        return calls;
    const QStringList lines = QString::fromUtf8(trace.readAll()).split(QLatin1Char('\n'));
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            calls.append({ match.captured(1), match.captured(2) });
    }
    return calls;
}

// The position of the first call after from for which matches() is true; -1
// when there is none.
int find(const QList<Call> &calls, const std::function<bool(const Call &)> &matches, int from = 0)
{
    for (int i = qMax(from, 0); i < calls.size(); ++i) {
        if (matches(calls.at(i)))
            return i;
    }
    return -1;
}

QString writeVersion(const QString &directory, const QString &version, int files)
{
    writePackage(directory, pluginObject(s_id, version));
    for (int i = 0; i < files; ++i) {
        const QString path = directory + QStringLiteral("/contents/data/%1/%2.txt").arg(i / 100).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("version %1, file %2\n").arg(version).arg(i).toUtf8());
    }
    return directory;
}
} // namespace

class TestDurability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void syncOrder_data();
    void syncOrder();
    void killedBeforeEachStep_data();
    void killedBeforeEachStep();
    void concurrentUpgrades();
    void retryAfterKilledUpgradeOnSmallFileSystem();
    void failedPutBackKeepsOldVersion();

private:
    QString root() const { return m_sandbox.dataHome() + QStringLiteral("/trove/packages"); }
    QString installed() const { return root() + QLatin1Char('/') + s_id; }
    //! A run of the tool under strace with the further strace arguments
    //! given, and the shim that refuses exchanges preloaded when asked.
    ToolRun traced(const QStringList &straceArguments, const QStringList &arguments, bool noExchange = false) const;
    //! The arguments of the command of an operation.
    QStringList command(const QString &operation) const;
    //! Empties the root and installs the old version, unless operation is an install.
    void prepare(const QString &operation);
    //! What is in the root besides the lock and the package.
    QStringList leftovers() const;

    ToolSandbox m_sandbox;
    QString m_strace;
    QString m_old;
    QString m_new;
    QString m_archive;
    QByteArray m_oldDigest;
    QByteArray m_newDigest;
};

void TestDurability::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!m_strace.isEmpty(), "strace is installed by tools/install-deps.sh");
    QProcess probe;
    probe.start(
        m_strace, { QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true") });
    QVERIFY(probe.waitForFinished());
    if (probe.exitCode() != 0)
        QSKIP("strace cannot trace here (ptrace refused)");

    m_old = writeVersion(m_sandbox.workDir() + QStringLiteral("/old"), QStringLiteral("1.0"), 40);
    m_new = writeVersion(m_sandbox.workDir() + QStringLiteral("/new"), QStringLiteral("2.0"), 40);
    m_oldDigest = treeDigest(m_old);
    m_newDigest = treeDigest(m_new);
    m_archive = m_sandbox.workDir() + QStringLiteral("/new.tar.gz");
    QVERIFY(
        PackageFixture::run(QStringLiteral("tar"), { QStringLiteral("-czf"), m_archive, QStringLiteral(".") }, m_new));
}

void TestDurability::init()
{
    m_sandbox.unsetEnvironment(QStringLiteral("LD_PRELOAD"));
}

ToolRun TestDurability::traced(const QStringList &straceArguments, const QStringList &arguments, bool noExchange) const
{
    QStringList all { QStringLiteral("-f"), QStringLiteral("-qq") };
    if (noExchange)
        all << QStringLiteral("-E") << QStringLiteral("LD_PRELOAD=" NOEXCHANGE_PATH);
    all << straceArguments << QStringLiteral(TROVETOOL_PATH) << arguments;
    QProcess process;
    process.setProcessEnvironment(m_sandbox.environment());
    process.setWorkingDirectory(m_sandbox.workDir());
    process.start(m_strace, all);
    ToolRun result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    return result;
}

QStringList TestDurability::command(const QString &operation) const
{
    if (operation.startsWith(QLatin1String("install")))
        return { QStringLiteral("-i"), operation.endsWith(QLatin1String("archive")) ? m_archive : m_new };
    // An upgrade deletes the version it replaces, which these cases follow,
    // unless it keeps it for a rollback.
    if (operation == QLatin1String("upgrade keeping"))
        return { QStringLiteral("-u"), m_new };
    if (operation.startsWith(QLatin1String("upgrade")))
        return { QStringLiteral("-u"), m_new, QStringLiteral("--no-keep-previous") };
    return { QStringLiteral("-r"), s_id };
}

void TestDurability::prepare(const QString &operation)
{
    QVERIFY(QDir(root()).removeRecursively());
    if (!operation.startsWith(QLatin1String("install")))
        QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), m_old }).exitCode, 0);
}

QStringList TestDurability::leftovers() const
{
    QStringList entries = QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral(".trove.lock"));
    // The root's own too: where an upgrade keeps the version it replaced.
    entries.removeAll(QStringLiteral(".trove.previous"));
    entries.removeAll(s_id);
    return entries;
}

void TestDurability::syncOrder_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("noSync");
    for (const char *operation : { "install", "install archive", "upgrade", "upgrade keeping", "remove" }) {
        QTest::newRow(operation) << QString::fromLatin1(operation) << false;
        QTest::addRow("%s --no-sync", operation) << QString::fromLatin1(operation) << true;
    }
}

void TestDurability::syncOrder()
{
    QFETCH(QString, operation);
    QFETCH(bool, noSync);
    prepare(operation);
    const QString trace = m_sandbox.path(QStringLiteral("trace"));
    QStringList arguments = command(operation);
    if (noSync)
        arguments << QStringLiteral("--no-sync");
    const ToolRun run = traced({ QStringLiteral("-y"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                                   QStringLiteral("trace=syncfs,fsync,fdatasync,rename,renameat,renameat2,unlinkat") },
        arguments);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const QList<Call> calls = readTrace(trace);
    QVERIFY(!calls.isEmpty());

    const bool removal = operation == QLatin1String("remove");
    const QString target = QLatin1Char('"') + installed() + QLatin1Char('"');
    // The rename that publishes the change: the staged package to its place,
    // or the installed one out of sight.
    const int published = find(calls, [&](const Call &call) {
        if (removal)
            return call.name == QLatin1String("rename") && call.arguments.startsWith(target + QLatin1Char(','));
        return call.name == QLatin1String("renameat2")
            && call.arguments.contains(QStringLiteral(", ") + target + QStringLiteral(", "))
            && call.arguments.endsWith(operation.startsWith(QLatin1String("upgrade"))
                    ? QLatin1String("RENAME_EXCHANGE")
                    : QLatin1String("RENAME_NOREPLACE"));
    });
    QVERIFY2(published >= 0, "the change is published by one rename");
    const auto isSync = [](const Call &call) {
        return call.name == QLatin1String("syncfs") || call.name == QLatin1String("fsync")
            || call.name == QLatin1String("fdatasync");
    };
    if (noSync) {
        QCOMPARE(find(calls, isSync), -1);
        return;
    }

    const int synced = find(calls, [](const Call &call) { return call.name == QLatin1String("syncfs"); });
    if (removal) {
        QCOMPARE(synced, -1); // nothing new to write
    } else {
        QVERIFY2(synced >= 0 && synced < published, "the staged package is on disk before it is published");
        QVERIFY(calls.at(synced).arguments.contains(root() + QStringLiteral("/.trove-staging-")));
    }
    const int rootSynced = find(
        calls,
        [&](const Call &call) {
            return call.name == QLatin1String("fsync")
                && call.arguments.endsWith(QLatin1Char('<') + root() + QLatin1Char('>'));
        },
        published);
    QVERIFY2(rootSynced > published, "the rename is on disk");
    if (operation == QLatin1String("upgrade keeping")) {
        // The replaced version goes to where it is kept in one rename under
        // the lock, on disk with the rest before the lock is let go.
        const QString previous = root() + QStringLiteral("/.trove.previous");
        const int kept = find(
            calls,
            [&](const Call &call) {
                return call.name == QLatin1String("renameat2")
                    && call.arguments.contains(
                        QLatin1Char('"') + previous + QLatin1Char('/') + s_id + QLatin1Char('"'));
            },
            published);
        QVERIFY2(kept > published, "the replaced version is kept right after the exchange");
        const int keptSynced = find(
            calls,
            [&](const Call &call) {
                return call.name == QLatin1String("fsync")
                    && call.arguments.endsWith(QLatin1Char('<') + previous + QLatin1Char('>'));
            },
            kept);
        QVERIFY2(keptSynced > kept, "its rename is on disk");
        const int allSynced = find(
            calls,
            [&](const Call &call) {
                return call.name == QLatin1String("fsync")
                    && call.arguments.endsWith(QLatin1Char('<') + root() + QLatin1Char('>'));
            },
            kept);
        QVERIFY2(allSynced > kept, "the root is on disk after both renames");
        QCOMPARE(treeDigest(previous + QLatin1Char('/') + s_id), m_oldDigest);
    }
    // Nothing of the old version, nor of the removed package, is deleted before.
    const int firstDeletion = find(
        calls, [](const Call &call) { return call.name == QLatin1String("unlinkat"); }, published);
    if (operation != QLatin1String("install") && operation != QLatin1String("install archive")
        && operation != QLatin1String("upgrade keeping")) {
        QVERIFY2(firstDeletion > rootSynced, "the old version goes only once the new state is on disk");
    }
    QCOMPARE(treeDigest(installed()), removal ? QByteArray() : m_newDigest);
    QCOMPARE(leftovers(), QStringList());
}

void TestDurability::killedBeforeEachStep_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("noExchange");

    QTest::newRow("upgrade, before the sync of the staging") << "upgrade"
                                                             << "sync" << false << false;
    QTest::newRow("upgrade, before the exchange") << "upgrade"
                                                  << "publish" << false << false;
    QTest::newRow("upgrade, before the sync of the root") << "upgrade"
                                                          << "root sync" << true << false;
    QTest::newRow("upgrade, before the old version is deleted") << "upgrade"
                                                                << "deletion" << true << false;
    // Upgraded, but the replaced version not yet kept: it goes with the staging.
    QTest::newRow("upgrade keeping, before the replaced version is kept") << "upgrade keeping"
                                                                          << "keep" << true << false;
    // Where the file system refuses the exchange: two renames.
    QTest::newRow("upgrade in two renames, before the old version goes aside") << "upgrade"
                                                                               << "aside" << false << true;
    QTest::newRow("upgrade in two renames, between the renames") << "upgrade"
                                                                 << "publish" << false << true;
    QTest::newRow("upgrade in two renames, before the sync of the root") << "upgrade"
                                                                         << "root sync" << true << true;
    QTest::newRow("removal, before the package goes out of sight") << "remove"
                                                                   << "publish" << false << false;
    QTest::newRow("removal, before the sync of the root") << "remove"
                                                          << "root sync" << true << false;
    QTest::newRow("removal, before the package is deleted") << "remove"
                                                            << "deletion" << true << false;
}

void TestDurability::killedBeforeEachStep()
{
    QFETCH(QString, operation);
    QFETCH(QString, step);
    QFETCH(bool, finished);
    QFETCH(bool, noExchange);
    const bool removal = operation == QLatin1String("remove");

    // Where the step is among the calls of its kind, in a run that is not killed.
    prepare(operation);
    const QString trace = m_sandbox.path(QStringLiteral("trace"));
    const ToolRun whole = traced({ QStringLiteral("-o"), trace, QStringLiteral("-e"),
                                     QStringLiteral("trace=syncfs,fsync,rename,renameat2,unlinkat") },
        command(operation), noExchange);
    QCOMPARE(whole.exitCode, 0);
    const QList<Call> calls = readTrace(trace);
    const QString target = QLatin1Char('"') + installed() + QLatin1Char('"');
    const int published = find(calls, [&](const Call &call) {
        if (removal)
            return call.name == QLatin1String("rename") && call.arguments.startsWith(target + QLatin1Char(','));
        return call.name == QLatin1String("renameat2") && call.arguments.contains(QStringLiteral(", ") + target);
    });
    QVERIFY(published >= 0);
    int at = -1;
    if (step == QLatin1String("sync"))
        at = find(calls, [](const Call &call) { return call.name == QLatin1String("syncfs"); });
    else if (step == QLatin1String("publish"))
        at = published;
    else if (step == QLatin1String("aside"))
        at = find(calls, [&](const Call &call) { return call.arguments.contains(target + QStringLiteral(", ")); });
    else if (step == QLatin1String("keep"))
        at = find(
            calls, [](const Call &call) { return call.arguments.contains(QLatin1String("/.trove.previous/")); },
            published);
    else if (step == QLatin1String("root sync"))
        at = find(
            calls, [](const Call &call) { return call.name == QLatin1String("fsync"); }, published);
    else
        at = find(
            calls, [](const Call &call) { return call.name == QLatin1String("unlinkat"); }, published);
    QVERIFY2(at >= 0, qPrintable(step));
    const QString name = calls.at(at).name;
    const int nth = int(std::count_if(
        calls.cbegin(), calls.cbegin() + at + 1, [&name](const Call &call) { return call.name == name; }));

    // The same run, killed as it is about to make that call.
    prepare(operation);
    const ToolRun killed
        = traced({ QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                     QStringLiteral("inject=%1:error=EINTR:signal=SIGKILL:when=%2").arg(name).arg(nth) },
            command(operation), noExchange);
    QVERIFY2(killed.crashed || killed.exitCode != 0, qPrintable(killed.out + killed.err));

    // Readers see the package whole, or not at all: an update interrupted
    // between its two renames is seen through to the old version.
    const QByteArray expected = finished ? (removal ? QByteArray() : m_newDigest) : m_oldDigest;
    const bool present = !expected.isEmpty();
    const ToolRun list = m_sandbox.run({ QStringLiteral("-l") });
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(
        list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1), present ? QStringList { s_id } : QStringList());
    const ToolRun show = m_sandbox.run({ QStringLiteral("-s"), s_id });
    QCOMPARE(show.exitCode, present ? 0 : 3);
    static const QRegularExpression pathLine(QStringLiteral("^ *Path : (.*)$"), QRegularExpression::MultilineOption);
    const QString seen = QDir::cleanPath(pathLine.match(show.out).captured(1));
    QCOMPARE(treeDigest(present ? seen : installed()), expected);
    if (!noExchange || !present)
        QCOMPARE(seen, present ? installed() : QString());

    // The next commands behave as if the killed one had never started, or
    // had finished, and clean up after it.
    if (present) {
        QCOMPARE(m_sandbox.run({ QStringLiteral("-u"), m_new }).exitCode, 0);
        QCOMPARE(treeDigest(installed()), m_newDigest);
        QCOMPARE(leftovers(), QStringList());
        QCOMPARE(m_sandbox.run({ QStringLiteral("-r"), s_id }).exitCode, 0);
    } else {
        QCOMPARE(m_sandbox.run({ QStringLiteral("-r"), s_id }).exitCode, 2);
        QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), m_new }).exitCode, 0);
        QCOMPARE(leftovers(), QStringList());
        QCOMPARE(m_sandbox.run({ QStringLiteral("-r"), s_id }).exitCode, 0);
    }
    QCOMPARE(treeDigest(installed()), QByteArray());
    QCOMPARE(leftovers(), QStringList());
}

// Many upgrades of one package at once, each with thousands of files to
// delete, while readers look it up: none waits out the lock, and none
// finds the package missing.
void TestDurability::concurrentUpgrades()
{
    QVERIFY(QDir(root()).removeRecursively());
    const QString versions[] = { writeVersion(m_sandbox.workDir() + QStringLiteral("/big2"), QStringLiteral("2"), 2000),
        writeVersion(m_sandbox.workDir() + QStringLiteral("/big3"), QStringLiteral("3"), 2000) };
    QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), versions[0] }).exitCode, 0);

    constexpr int upgrades = 12;
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < upgrades; ++i) {
        running.push_back(std::make_unique<QProcess>());
        m_sandbox.start(*running.back(), { QStringLiteral("-u"), versions[i % 2] });
    }
    int looks = 0;
    const auto anyRunning = [&running] {
        return std::any_of(running.cbegin(), running.cend(),
            [](const std::unique_ptr<QProcess> &process) { return process->state() != QProcess::NotRunning; });
    };
    while (anyRunning()) {
        const ToolRun show = m_sandbox.run({ QStringLiteral("-s"), s_id });
        QVERIFY2(show.exitCode == 0, qPrintable(show.out + show.err));
        const ToolRun list = m_sandbox.run({ QStringLiteral("-l") });
        QVERIFY2(list.out.contains(s_id), qPrintable(list.out + list.err));
        ++looks;
        for (const std::unique_ptr<QProcess> &process : running)
            process->waitForFinished(0);
    }
    for (const std::unique_ptr<QProcess> &process : running) {
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
    }
    qInfo("%d looks at the package while %d upgrades ran", looks, upgrades);
    const QByteArray digest = treeDigest(installed());
    QVERIFY(digest == treeDigest(versions[0]) || digest == treeDigest(versions[1]));
    QCOMPARE(leftovers(), QStringList());
}

// A killed upgrade's staging takes the space of a whole package; on a small
// file system the retry needs it back before it stages anything.
void TestDurability::retryAfterKilledUpgradeOnSmallFileSystem()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("needs unshare");
    const QString mount = m_sandbox.path(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mount));
    const auto writeLarge = [](const QString &directory, const QString &version) {
        writePackage(directory, pluginObject(s_id, version));
        QFile file(directory + QStringLiteral("/contents/large.bin"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1024 * 1024, char(version.at(0).unicode()));
        for (int i = 0; i < 8; ++i)
            file.write(block);
        return true;
    };
    QVERIFY(writeLarge(m_sandbox.workDir() + QStringLiteral("/large1"), QStringLiteral("1")));
    QVERIFY(writeLarge(m_sandbox.workDir() + QStringLiteral("/large2"), QStringLiteral("2")));

    // A mount namespace of its own, so that the 20 MiB file system goes with
    // the script whatever happens to the test.
    const QString script
        = QStringLiteral("mount -t tmpfs -o size=20m tmpfs \"$MOUNT\" || exit 77\n"
                         "export XDG_DATA_HOME=\"$MOUNT\"\n"
                         "\"$TOOL\" -i \"$WORK/large1\" >/dev/null; echo \"install $?\"\n"
                         "\"$STRACE\" -f -qq -o /dev/null -e inject=syncfs:error=EINTR:signal=SIGKILL:when=1 "
                         "\"$TOOL\" -u \"$WORK/large2\" >/dev/null 2>&1; echo \"killed $?\"\n"
                         "ls -A \"$MOUNT/trove/packages\" | grep -c '^[.]trove-staging-'\n"
                         "\"$TOOL\" -u \"$WORK/large2\" >/dev/null; echo \"retry $?\"\n"
                         "ls -A \"$MOUNT/trove/packages\"\n");
    QProcess process;
    QProcessEnvironment environment = m_sandbox.environment();
    environment.insert(QStringLiteral("MOUNT"), mount);
    environment.insert(QStringLiteral("TOOL"), QStringLiteral(TROVETOOL_PATH));
    environment.insert(QStringLiteral("STRACE"), m_strace);
    environment.insert(QStringLiteral("WORK"), m_sandbox.workDir());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
            QStringLiteral("-c"), script });
    QVERIFY(process.waitForFinished(120000));
    if (process.exitCode() == 77 || (process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0))
        QSKIP("needs a mount namespace and tmpfs (root)");
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
        QStringLiteral("install 0\nkilled 137\n1\nretry 0\n.trove.lock\n.trove.previous\n%1\n").arg(s_id));
}

// An upgrade without exchanges whose new version cannot take the package's
// place, and whose old version then cannot go back either: the old version
// stays where it was moved aside, readers see it there, and the next writer
// of the root puts it back.
void TestDurability::failedPutBackKeepsOldVersion()
{
    prepare(QStringLiteral("upgrade"));
    m_sandbox.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(NOEXCHANGE_PATH));
    m_sandbox.setEnvironment(QStringLiteral("NOEXCHANGE_REFUSE_RENAME_TO"), installed());
    const ToolRun upgrade = m_sandbox.run({ QStringLiteral("-u"), m_new });
    m_sandbox.unsetEnvironment(QStringLiteral("NOEXCHANGE_REFUSE_RENAME_TO"));
    m_sandbox.unsetEnvironment(QStringLiteral("LD_PRELOAD"));
    QVERIFY2(upgrade.exitCode != 0, qPrintable(upgrade.out + upgrade.err));
    QVERIFY2(upgrade.err.contains(QLatin1String("Input/output error")), qPrintable(upgrade.err));

    const ToolRun show = m_sandbox.run({ QStringLiteral("-s"), s_id });
    QVERIFY2(show.exitCode == 0 && show.out.contains(QLatin1String("1.0")), qPrintable(show.out + show.err));

    const QString other = m_sandbox.workDir() + QStringLiteral("/other");
    writePackage(other, pluginObject(QStringLiteral("org.example.other"), QStringLiteral("1.0")));
    QCOMPARE(m_sandbox.run({ QStringLiteral("-i"), other }).exitCode, 0);
    QCOMPARE(treeDigest(installed()), m_oldDigest);
}

QTEST_GUILESS_MAIN(TestDurability)

#include "tst_durability.moc"
