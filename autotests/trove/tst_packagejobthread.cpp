/*
 * Runs a PackageJobThread through installs, updates, replacements and removals in a fresh
 * temporary directory, then compares error codes, messages, signals and the files on disk with
 * what is expected. Usually control passes through runWorker(), which does one operation on a new
 * worker in the calling thread and condenses its signals into an Outcome. The table-driven error
 * tests first let an Arrange function write a situation into an ErrorFixture, run the worker on
 * it, and check that a failure left the tree as it was. Handler tests fill a directory with small
 * scripts through makeHandlerDir() and point an environment variable at it. The lock timeout, that
 * variable and PackageJob's static limits belong to the whole process, so a changed value has to
 * be put back before the next test relies on it.
 */
#include "filetree.h"
#include "installfixtures.h"

#include <trove/packagejob.h>
#include <trove/packagerecord.h>
#include <trove/private/dependencyhandler_p.h>
#include <trove/private/packagefilesystem_p.h>
#include <trove/private/packagejobthread_p.h>
#include <trove_config.h>
#include <vcoreaddons/vjob.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace InstallFixtures;
using Trove::Package;
using Trove::PackageJobThread;

namespace
{
// The data tables carry these values as int and the tests cast them back, so the enum needs no
// metatype declaration of its own.
enum class Operation { Install, Update, Uninstall, Replace };

// What installPathChanged carries after a failure.
enum class ReportedPath { Unchanged, Target, Extraction };

// What one operation did, as a test compares it. The helpers below store negative codes for
// trouble of their own: -1 when the finished signal contradicts the return value, -2 when a signal
// did not come exactly once, -4 when the child process did not run. The tables expect no such
// code, so these cases show up as a failed comparison.
struct Outcome
{
    bool ok = false;
    int code = 0;
    QString message;
    QString installPath;
};

// Keeps the lock tests short; a job waits 10 s.
int s_lockTimeout = 300;

// Calls the operation directly instead of starting the thread, so it has finished when the call
// returns and the spies already hold its signals. Each call gets a worker of its own, so no error
// code or path is carried over from an earlier operation. Uninstall takes the installed package as
// src and ignores dest.
Outcome runWorker(Operation operation, const QString &src, const QString &dest = QString())
{
    PackageJobThread worker;
    // The settings are read, changed and written back, so that the lock timeout is the one value
    // that differs from what the worker starts with.
    Trove::PackageJobSettings settings = worker.settings();
    settings.lockTimeout = s_lockTimeout;
    worker.setSettings(settings);
    // Both spies have to be connected before the operation, because the signals are emitted while
    // it runs.
    QSignalSpy pathSpy(&worker, &PackageJobThread::installPathChanged);
    QSignalSpy finishedSpy(&worker, &PackageJobThread::jobThreadFinished);
    Outcome outcome;
    switch (operation) {
    case Operation::Install:
        outcome.ok = worker.install(src, dest);
        break;
    case Operation::Update:
        outcome.ok = worker.update(src, dest);
        break;
    case Operation::Uninstall:
        outcome.ok = worker.uninstall(src);
        break;
    case Operation::Replace:
        outcome.ok = worker.replace(src, dest);
        break;
    }
    outcome.code = worker.errorCode();
    // Each signal must come exactly once per operation, on success and on failure alike. With none
    // or two of either, message and installPath stay empty and the code becomes -2, whatever the
    // worker itself reported.
    if (pathSpy.size() == 1 && finishedSpy.size() == 1) {
        outcome.installPath = pathSpy.at(0).at(0).toString();
        outcome.message = finishedSpy.at(0).at(1).toString();
        // The first argument of jobThreadFinished is the result and the second the message. A
        // result that differs from the return value replaces the worker's code, so the test fails
        // even if the message is right.
        if (finishedSpy.at(0).at(0).toBool() != outcome.ok) {
            outcome.code = -1;
        }
    } else {
        outcome.code = -2;
    }
    return outcome;
}

// runWorker() in a child process that runs as an ordinary user, so that
// permissions are checked even when the tests run as root. The outcome is
// the report: the warnings that say the same stay in the child.
Outcome runWorkerAsUser(Operation operation, const QString &src, const QString &dest)
{
    // A child process cannot fill an Outcome of its parent, so code and message travel back as
    // bytes. The ok flag and the install path are not sent: a caller has to judge by the code,
    // where 0 means success, since ok is false in each Outcome returned from here.
    const PackageFixture::ChildOutcome child = PackageFixture::runAsOrdinaryUser([&] {
        const Outcome outcome = runWorker(operation, src, dest);
        return QByteArray::number(outcome.code) + '\n' + outcome.message.toUtf8();
    });
    // An empty result would parse as code 0 and look like a success, so a child that did not run
    // gets a code of its own.
    if (!child.ran) {
        return Outcome { false, -4, QString(), QString() };
    }
    // Splits at the first line break alone, so a message may hold further ones. For "113\nCould
    // not copy" lineEnd is 3: left(3) gives 113 and mid(4) the message.
    const int lineEnd = child.result.indexOf('\n');
    return Outcome { false, child.result.left(lineEnd).toInt(), QString::fromUtf8(child.result.mid(lineEnd + 1)),
        QString() };
}

// Holds the lock of a package root, as another process would.
// A bound on the size of the files this process may write, as "ulimit -f"
// sets it: a write past it fails with EFBIG, for root as for anyone else.
class FileSizeLimit
{
public:
    // Takes effect for the whole process until the object is destroyed, so it should enclose as
    // little as possible.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Starting from the saved limits keeps the hard limit as it was. Lowering the soft one
        // alone is what allows the destructor to raise it again without special rights.
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // By default SIGXFSZ ends the process. It has to be ignored before the limit is set, so
        // that a write past the limit comes back as an error the worker can report.
        m_previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse order: the limit is lifted while the signal is still
    // ignored, so there is no moment in which the limit applies and the signal could end the
    // process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_previousHandler);
    }

private:
    struct rlimit m_saved;
    sighandler_t m_previousHandler;
};

// An flock() lock belongs to the open file description, not to the process. A second open() of the
// same lock file therefore conflicts with this one even inside the test process, which is why the
// object can stand for another writer.
class ForeignRootLock
{
public:
    // The directory root must exist already, since O_CREAT makes the lock file but not the
    // directory around it. LOCK_EX without LOCK_NB waits until the lock is free. O_CLOEXEC keeps
    // the descriptor out of started programs, which would otherwise go on holding the lock.
    explicit ForeignRootLock(const QString &root)
        : m_fd(::open(
            QFile::encodeName(root + QStringLiteral("/.trove.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        ::flock(m_fd, LOCK_EX);
    }
    ~ForeignRootLock() { release(); }
    // Closing the descriptor gives up the lock, as no copy of it is made. May be called early and
    // more than once; the destructor calls it as well.
    void release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Marks the lock as released, so that a second call does not close a descriptor number
            // that has been given to another file meanwhile.
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

//! Inverts the byte at offset of file.
bool changeByte(const QString &file, qint64 offset)
{
    QFile archive(file);
    if (!archive.open(QIODevice::ReadWrite) || !archive.seek(offset)) {
        return false;
    }
    // peek() leaves the position where it is, so putChar() overwrites the byte just read.
    // Inverting its bits gives a different value for any byte, for example 0x1f becomes 0xe0. At
    // or past the end peek() returns nothing and the function reports false.
    const QByteArray byte = archive.peek(1);
    return byte.size() == 1 && archive.putChar(char(~byte.at(0)));
}

// Asks /proc, so it works on Linux. A missing stat file means that the process has ended and has
// been reaped.
bool processIsGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    // A killed orphan may stay a zombie where nothing reaps it; it runs no more.
    const QByteArray line = stat.readAll();
    // A line such as "1234 (sleep) S 1" has the state two characters after the closing
    // parenthesis. The last one is looked for because the program name inside the parentheses may
    // contain others.
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

/**
 * What one case of the error table installs from and into: a package of
 * version 1.1 at src, the package root root and the directory target that the
 * package would take in it. A case's function writes what it needs and may
 * point src and root elsewhere; target stays what the messages name.
 */
struct ErrorFixture
{
    // The root directory is named here but not created; a case that needs it makes it, and
    // otherwise the worker has to. The source lies in a folder of its own, apart from the root.
    explicit ErrorFixture(const QString &workDirectory)
        : work(workDirectory)
        , root(path(QStringLiteral("root")))
        , src(path(QStringLiteral("src/pkg")))
        , target(root + QStringLiteral("/pkg"))
    {
    }

    QString path(const QString &relative) const { return work + QLatin1Char('/') + relative; }

    //! The package at src, with identifier id.
    bool writeSource(const QStringList &dependencies = {}) const
    {
        // Version 1.1 lies between the versions that the cases put at the target: an installed 1.0
        // may be updated, an installed 2.0 may not. The type is written out so that
        // installedOtherType() can differ from it.
        return writePackage(
            src, metadataJson(id, QStringLiteral("1.1"), { QStringLiteral("Trove/Generic") }, dependencies));
    }
    //! Packs src into a tar.gz, which becomes the source.
    bool pack()
    {
        // The archive lies beside src/, and the unpacked source stays on disk. Later changes to
        // that directory no longer reach the worker, so a case has to finish its changes before it
        // packs.
        const QString archive = path(QStringLiteral("pkg.tar.gz"));
        if (!makeArchive(QStringLiteral("tar.gz"), src, archive, false))
            return false;
        src = archive;
        return true;
    }

    // Members are initialised in the order of their declaration: path() reads work, and target is
    // built from root. work has to stay ahead of root and src, and root ahead of target. A case
    // that changes root later does not move target.
    const QString work;
    QString root;
    QString src;
    QString id = QStringLiteral("pkg");
    const QString target;
    //! Held by "another process" while the worker runs.
    std::unique_ptr<ForeignRootLock> lock;
    //! The most bytes an archive may expand to while the worker runs; 0: the job's own.
    qint64 extractedBound = 0;
    //! The most bytes a file of this process may take while the worker runs; 0: no bound.
    rlim_t fileSizeLimit = 0;
};

//! Writes what one case starts from; false when it could not.
using Arrange = std::function<bool(ErrorFixture &)>;

namespace Cases
{
bool source(ErrorFixture &fixture)
{
    return fixture.writeSource();
}

// Runs arrange first, so that whatever it wrote or removed is part of the archive, and does not
// pack when it failed. The returned function outlives this call and therefore holds a copy of
// arrange.
Arrange archived(const Arrange &arrange)
{
    return [arrange](ErrorFixture &fixture) { return arrange(fixture) && fixture.pack(); };
}

// The identifier goes into the metadata alone and the source folder stays src/pkg. So even
// "foo/bar", ".." or a name of 10000 bytes can be written without being used as a path here.
Arrange withId(const QString &id)
{
    // id has to be set before writeSource(), which builds the metadata from it.
    return [id](ErrorFixture &fixture) {
        fixture.id = id;
        return fixture.writeSource();
    };
}

//! arrange over an installed version 1.0 of the package.
Arrange overOlderVersion(const Arrange &arrange)
{
    // The installed version is written before arrange runs, and so with the identifier the fixture
    // has at that time, which is "pkg" unless something changed it earlier.
    return [arrange](ErrorFixture &fixture) {
        return writePackage(fixture.target, metadataJson(fixture.id, QStringLiteral("1.0"))) && arrange(fixture);
    };
}

// A directory cannot be made below a regular file. That holds for root as well, so the case does
// not depend on who runs the tests, unlike one built on permissions.
bool rootBelowFile(ErrorFixture &fixture)
{
    fixture.root = fixture.path(QStringLiteral("file/root"));
    return fixture.writeSource() && writeFile(fixture.path(QStringLiteral("file")), "x");
}

bool rootIsFile(ErrorFixture &fixture)
{
    fixture.root = fixture.path(QStringLiteral("file"));
    return fixture.writeSource() && writeFile(fixture.root, "x");
}

// The expected message ends after the colon and a space, since %R is replaced by nothing. target
// keeps the path it got in the constructor.
bool emptyRoot(ErrorFixture &fixture)
{
    fixture.root.clear();
    return fixture.writeSource();
}

bool missingSource(ErrorFixture &fixture)
{
    fixture.src = fixture.path(QStringLiteral("nothing-here"));
    return true;
}

bool textFile(ErrorFixture &fixture)
{
    fixture.src = fixture.path(QStringLiteral("notes.txt"));
    return writeFile(fixture.src, "just some text\n");
}

// The first four bytes are the signature of a zip file, enough for the type to be recognised; the
// rest is no zip content. The failure is therefore 104, a package file that cannot be read, and
// not 103, an unsupported format.
bool damagedZip(ErrorFixture &fixture)
{
    fixture.src = fixture.path(QStringLiteral("damaged.zip"));
    return writeFile(fixture.src, QByteArray("PK\x03\x04", 4) + QByteArray(64, 'x'));
}

//! A tar.gz whose gzip trailer names another CRC-32.
bool damagedGzip(ErrorFixture &fixture)
{
    // A gzip file ends in eight bytes, the CRC-32 and then the length, four bytes each. Size minus
    // 8 is the first byte of the checksum: in an archive of 120 bytes, offset 112. The compressed
    // data stay as they were, so the damage shows when the checksum is compared.
    return fixture.writeSource() && fixture.pack() && changeByte(fixture.src, QFileInfo(fixture.src).size() - 8);
}

// The metadata file alone is larger than 10 bytes, so the bound is passed whatever else the
// package holds. The tests take extractedBound from the fixture and set it after packing.
bool tooLarge(ErrorFixture &fixture)
{
    fixture.extractedBound = 10;
    return fixture.writeSource() && fixture.pack();
}

bool noMetadata(ErrorFixture &fixture)
{
    return fixture.writeSource() && QFile::remove(fixture.src + QStringLiteral("/metadata.json"));
}

// The link leads to the real metadata, which could be read through it. What is left as a reason to
// refuse the package is that the link leaves it.
bool metadataOutside(ErrorFixture &fixture)
{
    const QString outside = fixture.path(QStringLiteral("outside.json"));
    return fixture.writeSource() && QFile::rename(fixture.src + QStringLiteral("/metadata.json"), outside)
        && QFile::link(outside, fixture.src + QStringLiteral("/metadata.json"));
}

// The link is relative and stays inside the package, so the rule against links that lead outside
// does not apply. The worker has to notice that the file at its end is no regular one before it
// opens it.
bool metadataFifo(ErrorFixture &fixture)
{
    return fixture.writeSource() && QFile::remove(fixture.src + QStringLiteral("/metadata.json"))
        && ::mkfifo(QFile::encodeName(fixture.src + QStringLiteral("/contents/fifo")).constData(), 0644) == 0
        && QFile::link(QStringLiteral("contents/fifo"), fixture.src + QStringLiteral("/metadata.json"));
}

bool invalidMetadata(ErrorFixture &fixture)
{
    return fixture.writeSource() && writeFile(fixture.src + QStringLiteral("/metadata.json"), "this is no JSON");
}

// Both files are valid and give the same version, 1.1. The JSON file says "pkg" and the desktop
// file "other".
bool conflictingIds(ErrorFixture &fixture)
{
    return fixture.writeSource()
        && writeFile(fixture.src + QStringLiteral("/metadata.desktop"),
            "[Desktop Entry]\nName=Other\nX-VPlugin-Id=other\nX-VPlugin-Version=1.1\n");
}

// Both files name the plugin "pkg", so conflicting identifiers cannot be the reason. Needs a file
// system that tells upper from lower case; elsewhere the second write would replace the first
// file.
bool caseTwins(ErrorFixture &fixture)
{
    return fixture.writeSource()
        && writeFile(fixture.src + QStringLiteral("/metadata.JSON"), metadataJson(QStringLiteral("pkg")));
}

//! Valid JSON, so that only its size can be the reason.
bool hugeMetadata(ErrorFixture &fixture)
{
    // The padding alone is 1 << 20 = 1048576 bytes, which is the bound named in the message, and
    // the rest of the file takes it past that. replace() acts on each opening brace, nested ones
    // too. The comma after the padding keeps the text valid as long as no object is empty.
    return fixture.writeSource()
        && writeFile(fixture.src + QStringLiteral("/metadata.json"),
            metadataJson(QStringLiteral("pkg")).replace("{", "{\"X-Padding\": \"" + QByteArray(1 << 20, 'x') + "\", "));
}

bool damagedResource(ErrorFixture &fixture)
{
    return fixture.writeSource()
        && writeFile(fixture.src + QStringLiteral("/contents.rcc"), PackageFixture::crashingResource());
}

// The installed version is 1.0 and the new one 1.1, so the version would allow the update and the
// type is what stops it.
bool installedOtherType(ErrorFixture &fixture)
{
    return fixture.writeSource()
        && writePackage(
            fixture.target, metadataJson(fixture.id, QStringLiteral("1.0"), { QStringLiteral("Trove/GenericQML") }));
}

// No type can be read from a FIFO, and the expected answer is the same as for a different type.
// Opening it for reading would block the test.
bool installedFifo(ErrorFixture &fixture)
{
    return fixture.writeSource() && QDir().mkpath(fixture.target)
        && ::mkfifo(QFile::encodeName(fixture.target + QStringLiteral("/metadata.json")).constData(), 0644) == 0;
}

// Behind the link lies a proper package of the older version 1.0, so the update gets as far as
// removing the old installation before it is refused.
bool installedIsLink(ErrorFixture &fixture)
{
    const QString elsewhere = fixture.path(QStringLiteral("elsewhere/pkg"));
    return fixture.writeSource() && writePackage(elsewhere, metadataJson(fixture.id, QStringLiteral("1.0")))
        && QDir().mkpath(fixture.root) && QFile::link(elsewhere, fixture.target);
}

// The installed version, 2.0, is newer than the source's 1.1. If the upper-case file were
// overlooked, nothing would speak against the update; the refusal proves that it was read.
bool installedUpperCaseMetadata(ErrorFixture &fixture)
{
    return fixture.writeSource() && QDir().mkpath(fixture.target)
        && writeFile(
            fixture.target + QStringLiteral("/METADATA.JSON"), metadataJson(fixture.id, QStringLiteral("2.0")));
}

// Relies on the default version of metadataJson() being 1.1, the version of the source; the row
// for the same version names it in its message.
bool installedSameVersion(ErrorFixture &fixture)
{
    return fixture.writeSource() && writePackage(fixture.target, metadataJson(fixture.id));
}

// A check that follows the link would find nothing at the target. The expected "already exists"
// requires that the link itself counts as taking the place.
bool danglingTarget(ErrorFixture &fixture)
{
    return fixture.writeSource() && QDir().mkpath(fixture.root)
        && QFile::link(fixture.path(QStringLiteral("gone")), fixture.target);
}

// The root has to be created first, because the lock file is opened inside it. The fixture owns
// the lock, so it stays held until the test resets it or the fixture goes.
bool locked(ErrorFixture &fixture)
{
    if (!fixture.writeSource() || !QDir().mkpath(fixture.root))
        return false;
    fixture.lock = std::make_unique<ForeignRootLock>(fixture.root);
    return true;
}

// The source file has 64 KiB and the limit is 4 KiB. The file can still be written here because
// the limit is merely noted in the fixture; errors() puts it in force around the worker.
bool fileSizeLimit(ErrorFixture &fixture)
{
    fixture.fileSizeLimit = 4096;
    return fixture.writeSource()
        && writeFile(fixture.src + QStringLiteral("/contents/large"), QByteArray(64 * 1024, 'x'));
}

// init() clears the handler path, and the tests that use this case do not call makeHandlerDir(),
// so they set up no program for the scheme "nohandler".
bool dependency(ErrorFixture &fixture)
{
    return fixture.writeSource({ QStringLiteral("nohandler://dep") });
}
} // namespace Cases
} // namespace

// Lets an Arrange be stored in a QVariant, which is how a test table keeps its columns. The
// declaration has to stand outside any namespace and ahead of the first addColumn<Arrange>().
Q_DECLARE_METATYPE(Arrange)

class tst_PackageJobThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void installSources_data();
    void installSources();
    void percentChanged_data();
    void percentChanged();
    void errors_data();
    void errors();
    void pathsHaveSingleSlashes_data();
    void pathsHaveSingleSlashes();
    void update_data();
    void update();
    void updateOfLongestIdentifier();
    void soundResourceFileInstalls();
    void failedUpdateKeepsInstalledVersion();
    void uninstall();
    void uninstallRemovesOnlyPackageDirectories_data();
    void uninstallRemovesOnlyPackageDirectories();
    void uninstallNeverBelowFileSystemRoot();
    void uninstallNeverOfParentDirectory();
    void permissionDenied_data();
    void permissionDenied();
    void removalThatCannotDeleteAFile();
    void linksFollowOneRule_data();
    void linksFollowOneRule();
    void crashLeftoversAreCleanedUp();
    void secondWriterWaitsForLock();
    void dependencies_data();
    void dependencies();
    void handlersInheritNoDescriptors();
    void handlerOutputIsForwarded();
    void optionalDependency();
    void hangingHandlerIsKilledWithItsChildren();
    void whatAHandlerLeavesGoesWithIt();
    void cancelledHandlerIsKilledWithItsChildren();
    void handlerSearchDirs_data();
    void handlerSearchDirs();
    void startedThreadEndsBeforeDestruction();

private:
    // With an empty argument this gives the work directory itself with a trailing slash, which the
    // tests use to list the whole tree.
    QString work(const QString &relative) const { return m_work->path() + QLatin1Char('/') + relative; }
    QString makeHandlerDir();

    // Exists from init() to cleanup(), which Qt Test calls around each row of a data table, so
    // rows do not see one another's files.
    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_PackageJobThread::initTestCase()
{
    // Sends the writable standard locations to test directories. optionalDependency() writes below
    // the generic data location and must not touch the user's own files there.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_PackageJobThread::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    // makeHandlerDir() sets this variable to a directory below m_work. Left in place, it would
    // lead the next test to a directory that has been deleted.
    qunsetenv("TROVE_DEP_RESOLVERS_PATH");
}

void tst_PackageJobThread::cleanup()
{
    // Destroying the QTemporaryDir deletes its tree. By now the scope guards of the test function
    // have run, so directories that it locked can be entered again.
    m_work.reset();
}

QString tst_PackageJobThread::makeHandlerDir()
{
    const QString dir = work(QStringLiteral("handlers"));
    QDir().mkpath(dir);
    QFile::link(QStringLiteral(PROBEHANDLER_PATH), dir + QStringLiteral("/probehandler"));
    // The schemes stand for the ways a handler can end. crashhandler kills itself by a signal,
    // while brokenhandler names an interpreter that does not exist and so cannot even be started.
    // The scripts that start a sleep write its process id, $!, into child.pid beside themselves,
    // so that a test can check on that process and not just on the shell.
    const QList<QPair<QString, QByteArray>> scripts {
        { QStringLiteral("okhandler"), "#!/bin/sh\nexit 0\n" },
        { QStringLiteral("handler"), "#!/bin/sh\nexit 0\n" },
        { QStringLiteral("crashhandler"), "#!/bin/sh\nkill -SEGV $$\n" },
        { QStringLiteral("brokenhandler"), "#!/nonexistent/interpreter\nexit 0\n" },
        // Fails when it holds a descriptor of the installer's staging directory or lock.
        { QStringLiteral("fdhandler"),
            "#!/bin/sh\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done | grep -q '[.]trove' && exit 1\nexit 0\n" },
        { QStringLiteral("chattyhandler"),
            "#!/bin/sh\necho \"to standard output: $1\"\necho \"to standard error: $1\" >&2\n" },
        { QStringLiteral("hanghandler"), "#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nwait\n" },
        // Succeeds, and leaves a child running that holds its output.
        { QStringLiteral("leavinghandler"),
            "#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nexit 0\n" },
    };
    for (const auto &script : scripts) {
        const QString path = dir + QLatin1Char('/') + script.first;
        writeFile(path, script.second);
        // The programs have to be executable to count as handlers. plainhandler is written after
        // the loop so that it misses this step.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    writeFile(dir + QStringLiteral("/plainhandler"), "#!/bin/sh\nexit 0\n"); // not executable
    qputenv("TROVE_DEP_RESOLVERS_PATH", QFile::encodeName(dir));
    return dir;
}

void tst_PackageJobThread::installSources_data()
{
    // The kind doubles as the file suffix, as in "package.tar.gz". With singleFolder the archive
    // holds one top folder around the package, otherwise metadata.json lies at its root.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("singleFolder");

    QTest::newRow("directory") << QStringLiteral("directory") << false;
    QTest::newRow("link to a directory") << QStringLiteral("link") << false;
    QTest::newRow("zip, metadata at the root") << QStringLiteral("zip") << false;
    QTest::newRow("zip, single top folder") << QStringLiteral("zip") << true;
    QTest::newRow("tar") << QStringLiteral("tar") << false;
    QTest::newRow("tar.gz, single top folder") << QStringLiteral("tar.gz") << true;
    QTest::newRow("tar.gz") << QStringLiteral("tar.gz") << false;
    QTest::newRow("tar.bz2") << QStringLiteral("tar.bz2") << false;
    QTest::newRow("tar.xz") << QStringLiteral("tar.xz") << true;
    QTest::newRow("tar.lzma") << QStringLiteral("tar.lzma") << false;
}

void tst_PackageJobThread::installSources()
{
    QFETCH(QString, kind);
    QFETCH(bool, singleFolder);

    // The folder name differs from the identifier, so a target named after the folder instead of
    // the metadata would fail the comparison below.
    const QString source = work(QStringLiteral("src/some-folder-name"));
    QVERIFY(writePackage(source, metadataJson(QStringLiteral("org.example.pkg"))));
    QString src = source;
    if (kind == QLatin1String("link")) {
        src = work(QStringLiteral("link"));
        QVERIFY(QFile::link(source, src));
    } else if (kind != QLatin1String("directory")) {
        src = work(QStringLiteral("package.") + kind);
        QVERIFY(makeArchive(kind, source, src, singleFolder));
    }
    // Neither root nor root/packages exists yet, so the worker has to create more than one level.
    const QString root = work(QStringLiteral("root/packages"));
    const QString target = root + QStringLiteral("/org.example.pkg");

    const Outcome outcome = runWorker(Operation::Install, src, root);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.code, 0);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.installPath, target);

    // Same files and sub-directories, and the record that the install adds;
    // hidden entries are not installed.
    QCOMPARE(treeOf(target),
        QStringList({ Trove::PackageRecord::fileName(), QStringLiteral("contents"), QStringLiteral("contents/images"),
            QStringLiteral("contents/images/image-1.svg"), QStringLiteral("contents/ui"),
            QStringLiteral("contents/ui/main.qml"), QStringLiteral("metadata.json") }));
    QCOMPARE(readFile(target + QStringLiteral("/contents/ui/main.qml")), QByteArray("contents/ui/main.qml"));
    QCOMPARE(leftovers(root), QStringList());
    // Six of the 11 entries are the ones installed above, where the record is the seventh; the
    // other five are the hidden ones. A record written into the source by mistake would make it
    // 12.
    QCOMPARE(treeOf(source).size(), 11); // the source is left as it was
}

void tst_PackageJobThread::percentChanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("files");
    QTest::newRow("directory") << QStringLiteral("directory") << 40;
    // Enough files for the copy to run on several threads.
    QTest::newRow("directory of many files") << QStringLiteral("directory") << 400;
    QTest::newRow("tar.gz") << QStringLiteral("tar.gz") << 40;
}

void tst_PackageJobThread::percentChanged()
{
    QFETCH(QString, kind);
    QFETCH(int, files);
    const QString source = work(QStringLiteral("big"));
    QVERIFY(writePackage(source, metadataJson(QStringLiteral("big"))));
    // The files come to about 10 MiB whatever their number: 40 files have 262144 bytes each, 400
    // files 26214. They are spread over the seven directories d0 to d6, so the copy has both files
    // and directories to go through.
    for (int i = 0; i < files; ++i) {
        QVERIFY(writeFile(source + QStringLiteral("/contents/data/d%1/%2.bin").arg(i % 7).arg(i),
            QByteArray(10 * 1024 * 1024 / files, char('a' + i % 26))));
    }
    QString src = source;
    if (kind != QLatin1String("directory")) {
        src = work(QStringLiteral("big.") + kind);
        QVERIFY(makeArchive(kind, source, src, false));
    }

    // Uses a worker of its own because runWorker() does not record percentChanged.
    PackageJobThread worker;
    QSignalSpy spy(&worker, &PackageJobThread::percentChanged);
    QVERIFY(worker.install(src, work(QStringLiteral("root"))));
    // More than two signals means that there was progress between a first and a last report.
    QVERIFY2(spy.size() > 2, qPrintable(QString::number(spy.size())));
    // Starting at -1 allows 0 as the first value. From there each value must be larger than the
    // one before, so a repeated percentage fails too, and the last must be 100.
    int previous = -1;
    for (const QList<QVariant> &arguments : qAsConst(spy)) {
        QVERIFY(arguments.at(0).toInt() > previous);
        previous = arguments.at(0).toInt();
    }
    QCOMPARE(previous, 100);
}

void tst_PackageJobThread::errors_data()
{
    // One row is one situation: arrange writes it, and the rest says what the worker must report.
    // The warning is a regular expression for a line that the worker logs besides its message; an
    // empty one means that none is expected.
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("reportedPath");
    QTest::addColumn<QString>("warning");

    // %S is the source, %R the package root, %T the target directory.
    const int install = int(Operation::Install);
    const int update = int(Operation::Update);
    const int replace = int(Operation::Replace);
    const int unchanged = int(ReportedPath::Unchanged);
    const int target = int(ReportedPath::Target);
    const int extraction = int(ReportedPath::Extraction);

    const QString none;
    const QString noMetadata = QStringLiteral("Couldn't open metadata file");
    const QString noHandler = QStringLiteral("No handler for the dependency");
    // A plain function is wrapped in Arrange() because the value put into a row must have the type
    // of its column, and a bare function name does not. archived(), withId() and
    // overOlderVersion() already return an Arrange.
    QTest::newRow("101 root below a file")
        << Arrange(Cases::rootBelowFile) << install << 101
        << "Could not create package root directory: %R: Not a directory" << unchanged << none;
    QTest::newRow("101 root is a file") << Arrange(Cases::rootIsFile) << install << 101
                                        << "Could not create package root directory: %R: Not a directory" << unchanged
                                        << none;
    QTest::newRow("101 empty root") << Arrange(Cases::emptyRoot) << install << 101
                                    << "Could not create package root directory: %R" << unchanged << none;
    QTest::newRow("102 missing source") << Arrange(Cases::missingSource) << install << 102 << "No such file: %S"
                                        << unchanged << none;
    QTest::newRow("103 text file") << Arrange(Cases::textFile) << install << 103
                                   << "Could not open package file, unsupported archive format: %S text/plain"
                                   << unchanged << none;
    // The reader's words end the message, which says it once and alone.
    QTest::newRow("104 damaged zip") << Arrange(Cases::damagedZip) << install << 104
                                     << "Could not open package file: %S: Could not read \"%S\": Unrecognized archive "
                                        "format"
                                     << unchanged << none;
    // Its gzip trailer names another CRC-32: one of its files is not what was packed.
    QTest::newRow("104 damaged tar.gz")
        << Arrange(Cases::damagedGzip) << install << 104
        << "Could not open package file: %S: Could not read \"%S\": the gzip data is damaged: incorrect data check"
        << unchanged << none;
    QTest::newRow("104 archive expanding beyond the bound")
        << Arrange(Cases::tooLarge) << install << 104
        << "Could not open package file: %S. It expands to more than 10 bytes, the most a package may take."
        << unchanged << none;
    QTest::newRow("105 no metadata file, directory") << Arrange(Cases::noMetadata) << install << 105
                                                     << "Could not open metadata file: %S" << unchanged << noMetadata;
    // An archive has been unpacked into a staging directory before its metadata is looked at. The
    // same fault therefore reports that directory as the install path, while a source directory
    // leaves the path unchanged.
    QTest::newRow("105 no metadata file, archive") << Cases::archived(Cases::noMetadata) << install << 105
                                                   << "Could not open metadata file: %S" << extraction << noMetadata;
    // Such a link is never copied: the package would be installed without its metadata.
    QTest::newRow("105 metadata file leading out of the package")
        << Arrange(Cases::metadataOutside) << install << 105 << "Could not open metadata file: %S" << unchanged
        << noMetadata;
    // Reading a FIFO would wait for a writer for ever.
    QTest::newRow("105 metadata file is a link to a FIFO")
        << Arrange(Cases::metadataFifo) << install << 105 << "Could not open metadata file: %S" << unchanged
        << noMetadata;
    // Reported once, with the parser's offset and words.
    QTest::newRow("105 invalid metadata")
        << Arrange(Cases::invalidMetadata) << install << 105
        << "No metadata file in package: %S (metadata.json: at offset 1: illegal value)" << unchanged << none;
    // Installed as one, the package would be listed and removed as the other.
    QTest::newRow("105 two metadata files naming different plugins")
        << Arrange(Cases::conflictingIds) << install << 105
        << "The metadata files metadata.desktop, metadata.json of %S name different plugins: other and pkg" << unchanged
        << none;
    QTest::newRow("105 two metadata files naming different plugins, archive")
        << Cases::archived(Cases::conflictingIds) << update << 105
        << "The metadata files metadata.desktop, metadata.json of %S name different plugins: other and pkg"
        << extraction << none;
    QTest::newRow("105 metadata files differing only in letter case")
        << Arrange(Cases::caseTwins) << install << 105
        << "The metadata files metadata.JSON, metadata.json of %S differ only in letter case" << unchanged << none;
    QTest::newRow("105 metadata file too large")
        << Arrange(Cases::hugeMetadata) << install << 105
        << "The metadata file metadata.json of %S is larger than 1048576 bytes" << unchanged << none;
    // Qt would follow its offsets out of the file and crash whoever loads the package.
    const QString damagedResource
        = QStringLiteral("The resource file contents.rcc of %S is damaged: a block begins outside the file");
    QTest::newRow("105 damaged resource file, directory")
        << Arrange(Cases::damagedResource) << install << 105 << damagedResource << unchanged << none;
    QTest::newRow("105 damaged resource file, archive")
        << Cases::archived(Cases::damagedResource) << install << 105 << damagedResource << extraction << none;
    QTest::newRow("105 damaged resource file, update")
        << Cases::overOlderVersion(Cases::damagedResource) << update << 105 << damagedResource << unchanged << none;
    QTest::newRow("106 no identifier") << Cases::withId(QString()) << install << 106
                                       << "Package plugin name not specified: %S" << unchanged << none;
    QTest::newRow("106 no identifier, archive") << Cases::archived(Cases::withId(QString())) << install << 106
                                                << "Package plugin name not specified: %S" << extraction << none;
    // Besides characters that are not allowed, the list has names that would not lead to a plain
    // child of the root: "foo/bar" goes a level deeper, and "." and ".." are the root and its
    // parent. The line break is escaped in the row name so that the name stays on one line.
    for (const char *id : { "foo bar", "foo/bar", "f\xc3\xb6o", "foo\n", ".", "..", ".hidden" }) {
        QTest::addRow("107 identifier \"%s\"", QByteArray(id).replace('\n', "\\n").constData())
            << Cases::withId(QString::fromUtf8(id)) << install << 107
            << QStringLiteral("Package plugin name %1 contains invalid characters").arg(QString::fromUtf8(id))
            << unchanged << none;
    }
    // No file name may be longer than 255 bytes.
    for (const int length : { 256, 10000 }) {
        // 256 is the first length past the limit; updateOfLongestIdentifier() shows that 255 still
        // works.
        const QString id(length, QLatin1Char('a'));
        QTest::addRow("107 identifier of %d bytes", length)
            << Cases::withId(id) << install << 107
            << QStringLiteral("Package plugin name %1 contains invalid characters").arg(id) << unchanged << none;
    }
    QTest::newRow("107 archive") << Cases::archived(Cases::withId(QStringLiteral("foo bar"))) << install << 107
                                 << "Package plugin name foo bar contains invalid characters" << extraction << none;
    QTest::newRow("108 other type") << Arrange(Cases::installedOtherType) << update << 108
                                    << "The new package has a different type from the old version already installed."
                                    << target << none;
    QTest::newRow("108 installed metadata file is a FIFO")
        << Arrange(Cases::installedFifo) << update << 108
        << "The new package has a different type from the old version already installed." << target << none;
    QTest::newRow("109 installed version is a link")
        << Arrange(Cases::installedIsLink) << update << 109
        << "Impossible to remove the old installation of pkg located at %T. error: Could not delete package from: %T"
        << target << none;
    // The installed version's metadata is read by the same rule as the new
    // one's, in any letter case: otherwise an update would skip the check.
    QTest::newRow("110 installed metadata in upper case")
        << Arrange(Cases::installedUpperCaseMetadata) << update << 110
        << "Not installing version 1.1 of pkg. Version 2.0 already installed." << target << none;
    // Replacing needs an installed version; its version and type do not matter.
    QTest::newRow("109 replace with nothing installed")
        << Arrange(Cases::source) << replace << 109
        << "Impossible to remove the old installation of pkg located at %T. error: %T does not exist" << target << none;
    QTest::newRow("110 same version") << Arrange(Cases::installedSameVersion) << update << 110
                                      << "Not installing version 1.1 of pkg. Version 1.1 already installed." << target
                                      << none;
    QTest::newRow("111 already installed")
        << Arrange(Cases::installedSameVersion) << install << 111 << "%T already exists" << target << none;
    QTest::newRow("111 dangling link at target")
        << Arrange(Cases::danglingTarget) << install << 111 << "%T already exists" << target << none;
    // Given up before anything is extracted or copied, with that reason alone.
    const int lockTimeout = int(Package::LockTimeoutError);
    QTest::newRow("archive, root locked by another writer")
        << Cases::archived(Cases::locked) << install << lockTimeout
        << "Gave up waiting for another process to finish its change of %R" << unchanged << none;
    QTest::newRow("directory, root locked by another writer")
        << Arrange(Cases::locked) << install << lockTimeout
        << "Gave up waiting for another process to finish its change of %R" << unchanged << none;
    QTest::newRow("113 directory, a file larger than the process may write")
        << Arrange(Cases::fileSizeLimit) << install << 113
        << "Could not copy package to destination: %T: File too large" << unchanged << none;
    QTest::newRow("113 dependency without handler")
        << Arrange(Cases::dependency) << install << 113 << "Could not install dependency: 'nohandler://dep'"
        << unchanged << noHandler;
    QTest::newRow("113 dependency, archive")
        << Cases::archived(Cases::dependency) << install << 113 << "Could not install dependency: 'nohandler://dep'"
        << extraction << noHandler;
}

// Checks the three things a failure owes its caller: the message and code, the reported path, and
// an unchanged tree. arrange may redirect src and root, so both are read from the fixture after it
// has run.
void tst_PackageJobThread::errors()
{
    QFETCH(Arrange, arrange);
    QFETCH(int, operation);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, reportedPath);
    QFETCH(QString, warning);

    ErrorFixture fixture(m_work->path());
    QVERIFY(arrange(fixture));
    const QString root = fixture.root;
    const QString src = fixture.src;
    const QString targetName = fixture.target;
    const qint64 bound = Trove::PackageJob::maximumExtractedSize();
    // The bound is static and would affect later tests. The guard restores it on each way out,
    // including the early return of a failed QCOMPARE.
    const auto restoreBound = qScopeGuard([bound] { Trove::PackageJob::setMaximumExtractedSize(bound); });
    if (fixture.extractedBound > 0) {
        Trove::PackageJob::setMaximumExtractedSize(fixture.extractedBound);
    }
    // Taken after arrange and before the worker, so it holds exactly what the worker found.
    const QStringList before = treeOf(work(QString()));
    if (!warning.isEmpty()) {
        // Has to be announced before the worker runs. It also makes the test fail if the warning
        // does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    }

    std::unique_ptr<FileSizeLimit> sizeLimit;
    if (fixture.fileSizeLimit > 0) {
        sizeLimit = std::make_unique<FileSizeLimit>(fixture.fileSizeLimit);
    }
    const Outcome outcome = runWorker(Operation(operation), src, root);
    // The limit is lifted before the first comparison, because it applies to anything this process
    // writes, the test log included.
    sizeLimit.reset();
    message.replace(QLatin1String("%S"), src)
        .replace(QLatin1String("%R"), root)
        .replace(QLatin1String("%T"), targetName);
    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.code, code);
    QVERIFY(!outcome.ok);
    switch (ReportedPath(reportedPath)) {
    case ReportedPath::Unchanged:
        QCOMPARE(outcome.installPath, QString());
        break;
    case ReportedPath::Target:
        QCOMPARE(outcome.installPath, targetName);
        break;
    case ReportedPath::Extraction:
        // The staging directory has a random ending, so its beginning is compared. It must no
        // longer exist: the worker reports where it had unpacked the archive and removes that
        // directory before it returns.
        QVERIFY2(
            outcome.installPath.startsWith(root + QStringLiteral("/.trove-staging-")), qPrintable(outcome.installPath));
        QVERIFY(outcome.installPath.endsWith(QLatin1Char('/')));
        QVERIFY(!QFileInfo::exists(outcome.installPath));
        break;
    }
    // A failure changes nothing: no partial package, no staging left behind.
    fixture.lock.reset();
    // The root and its lock file are taken out of both lists. A failed run may create them, and
    // some cases have them beforehand. Anything else that appears or disappears fails the
    // comparison.
    QStringList after = treeOf(work(QString()));
    after.removeAll(QStringLiteral("root"));
    after.removeAll(QStringLiteral("root/.trove.lock"));
    QStringList expected = before;
    expected.removeAll(QStringLiteral("root"));
    expected.removeAll(QStringLiteral("root/.trove.lock"));
    QCOMPARE(after, expected);
}

// Roots and sources given with doubled and trailing slashes: every path that
// the worker reports or builds, in messages too, has single slashes.
void tst_PackageJobThread::pathsHaveSingleSlashes_data()
{
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("reportedPath");
    QTest::addColumn<QString>("warning");

    // %S is the source, %R the package root, %T the target directory.
    const int install = int(Operation::Install);
    const int uninstall = int(Operation::Uninstall);
    QTest::newRow("install") << Arrange(Cases::source) << install << QString() << int(ReportedPath::Target)
                             << QString();
    QTest::newRow("update over an older version") << Cases::overOlderVersion(Cases::source) << int(Operation::Update)
                                                  << QString() << int(ReportedPath::Target) << QString();
    QTest::newRow("already installed") << Arrange(Cases::installedSameVersion) << install << "%T already exists"
                                       << int(ReportedPath::Target) << QString();
    QTest::newRow("archive expanding beyond the bound")
        << Arrange(Cases::tooLarge) << install
        << "Could not open package file: %S. It expands to more than 10 bytes, the most a package may take."
        << int(ReportedPath::Unchanged) << QString();
    QTest::newRow("archive without metadata")
        << Cases::archived(Cases::noMetadata) << install << "Could not open metadata file: %S"
        << int(ReportedPath::Extraction) << QStringLiteral("Couldn't open metadata file");
    QTest::newRow("root below a file") << Arrange(Cases::rootBelowFile) << install
                                       << "Could not create package root directory: %R: Not a directory"
                                       << int(ReportedPath::Unchanged) << QString();
    QTest::newRow("root locked") << Arrange(Cases::locked) << install
                                 << "Gave up waiting for another process to finish its change of %R"
                                 << int(ReportedPath::Unchanged) << QString();
    QTest::newRow("removal") << Arrange(Cases::installedSameVersion) << uninstall << QString()
                             << int(ReportedPath::Unchanged) << QString();
    QTest::newRow("removal of a link") << Arrange(Cases::installedIsLink) << uninstall
                                       << "Could not delete package from: %T" << int(ReportedPath::Unchanged)
                                       << QString();
    QTest::newRow("removal of nothing") << Arrange(Cases::source) << uninstall << "%T does not exist"
                                        << int(ReportedPath::Unchanged) << QString();
}

void tst_PackageJobThread::pathsHaveSingleSlashes()
{
    QFETCH(Arrange, arrange);
    QFETCH(int, operation);
    QFETCH(QString, message);
    QFETCH(int, reportedPath);
    QFETCH(QString, warning);

    ErrorFixture fixture(m_work->path());
    QVERIFY(arrange(fixture));
    const qint64 bound = Trove::PackageJob::maximumExtractedSize();
    const auto restoreBound = qScopeGuard([bound] { Trove::PackageJob::setMaximumExtractedSize(bound); });
    if (fixture.extractedBound > 0) {
        Trove::PackageJob::setMaximumExtractedSize(fixture.extractedBound);
    }
    // A trailing '/' too, where the path names a directory.
    const auto doubled = [](const QString &path) {
        // "/tmp/w/root" becomes "//tmp//w//root/". A path to a regular file gets no slash at the
        // end, as it would then not resolve. A path that does not exist yet counts as a directory,
        // which suits a root still to be created.
        return QString(path).replace(QLatin1Char('/'), QLatin1String("//"))
            + (QFileInfo(path).isFile() ? QString() : QStringLiteral("/"));
    };
    const bool removal = Operation(operation) == Operation::Uninstall;
    // A removal is given the installed package, not the source that the case wrote; runWorker()
    // then ignores the root.
    const QString src = removal ? fixture.target : fixture.src;
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    }
    const Outcome outcome = runWorker(Operation(operation), doubled(src), doubled(fixture.root));

    QCOMPARE(outcome.message,
        message.replace(QLatin1String("%S"), src)
            .replace(QLatin1String("%R"), fixture.root)
            .replace(QLatin1String("%T"), fixture.target));
    // In this table an empty message stands for success, so there is no separate column for the
    // result.
    QCOMPARE(outcome.ok, message.isEmpty());
    switch (ReportedPath(reportedPath)) {
    case ReportedPath::Unchanged:
        QCOMPARE(outcome.installPath, QString());
        break;
    case ReportedPath::Target:
        QCOMPARE(outcome.installPath, fixture.target);
        break;
    case ReportedPath::Extraction:
        QVERIFY2(outcome.installPath.startsWith(fixture.root + QStringLiteral("/.trove-staging-"))
                && !outcome.installPath.contains(QLatin1String("//")),
            qPrintable(outcome.installPath));
        break;
    }
    fixture.lock.reset();
    // Covers the successful rows too, where staging directories or a version moved aside could
    // have been left in the root.
    QCOMPARE(leftovers(fixture.root), QStringList());
}

void tst_PackageJobThread::update_data()
{
    QTest::addColumn<int>("operation");
    // A null string means that nothing is installed beforehand; update() asks isNull() for that.
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<int>("code");

    const int update = int(Operation::Update);
    const int replace = int(Operation::Replace);
    QTest::newRow("not installed") << update << QString() << "1.1" << 0;
    QTest::newRow("same version") << update << "1.1"
                                  << "1.1" << 110;
    QTest::newRow("newer") << update << "1.1"
                           << "1.2" << 0;
    QTest::newRow("older") << update << "1.2"
                           << "1.1" << 110;
    // Compared as text, "1.10" would sort before "1.9" and this update would be refused. The rows
    // in both directions require that the parts are compared as numbers.
    QTest::newRow("1.9 to 1.10") << update << "1.9"
                                 << "1.10" << 0;
    QTest::newRow("1.10 to 1.9") << update << "1.10"
                                 << "1.9" << 110;
    QTest::newRow("2.0.9 to 2.0.10") << update << "2.0.9"
                                     << "2.0.10" << 0;
    // Replacing takes the place of whatever version is installed.
    QTest::newRow("replace, same version") << replace << "1.1"
                                           << "1.1" << 0;
    QTest::newRow("replace, older") << replace << "1.2"
                                    << "1.1" << 0;
    QTest::newRow("replace, not installed") << replace << QString() << "1.1" << 109;
}

void tst_PackageJobThread::update()
{
    QFETCH(int, operation);
    QFETCH(QString, installedVersion);
    QFETCH(QString, newVersion);
    QFETCH(int, code);

    const QString root = work(QStringLiteral("root"));
    const QString target = root + QStringLiteral("/pkg");
    if (!installedVersion.isNull()) {
        QVERIFY(writePackage(target, metadataJson(QStringLiteral("pkg"), installedVersion)));
        // The new version lacks this file. If the update copied over the old directory instead of
        // replacing it, the file would still be there afterwards.
        QVERIFY(writeFile(target + QStringLiteral("/contents/only-in-old"), "old"));
    }
    const QString src = work(QStringLiteral("new"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"), newVersion)));

    const Outcome outcome = runWorker(Operation(operation), src, root);
    QCOMPARE(outcome.code, code);
    // The target is reported for a refused operation as well, here with codes 109 and 110.
    QCOMPARE(outcome.installPath, target);
    QCOMPARE(leftovers(root), QStringList());
    if (installedVersion.isNull() && code != 0) {
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    const QString installed = QString::fromUtf8(readFile(target + QStringLiteral("/metadata.json")));
    QVERIFY(installed.contains(code == 0 ? newVersion : installedVersion));
    // After a success the file must be gone, after a refusal it must still be there. Where nothing
    // was installed and the update succeeded, both sides are false.
    QCOMPARE(QFileInfo::exists(target + QStringLiteral("/contents/only-in-old")), code != 0);
    if (code == 0 && operation == int(Operation::Update)) {
        // A second update with the same version is refused.
        QCOMPARE(runWorker(Operation::Update, src, root).code, 110);
    }
}

void tst_PackageJobThread::updateOfLongestIdentifier()
{
    // As long as a file name may be: the old version is moved aside under it.
    const QString id(255, QLatin1Char('a'));
    // A name of 255 bytes leaves no room for a prefix or suffix. The old version has to keep its
    // name while it is aside, in a directory of its own, the layout that
    // crashLeftoversAreCleanedUp() writes as ".trove-old-abc123/done.pkg".
    const QString root = work(QStringLiteral("root"));
    QVERIFY(writePackage(root + QLatin1Char('/') + id, metadataJson(id, QStringLiteral("1.1"))));
    const QString src = work(QStringLiteral("new"));
    QVERIFY(writePackage(src, metadataJson(id, QStringLiteral("1.2"))));

    const Outcome outcome = runWorker(Operation::Update, src, root);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.code, 0);
    QVERIFY(readFile(root + QLatin1Char('/') + id + QStringLiteral("/metadata.json")).contains("1.2"));
    QCOMPARE(leftovers(root), QStringList());
}

void tst_PackageJobThread::soundResourceFileInstalls()
{
    const QString src = work(QStringLiteral("src/pkg"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"))));
    QVERIFY(writeFile(src + QStringLiteral("/resource.qrc"),
        "<RCC><qresource prefix=\"/\"><file>contents/ui/main.qml</file></qresource></RCC>"));
    // Runs in src, so the relative names given here and inside resource.qrc are found there. The
    // generated file is the counterpart of damagedResource(): the check must let it pass and
    // install it byte for byte.
    QVERIFY(run(QStringLiteral(TROVE_RCC_EXECUTABLE),
        { QStringLiteral("--binary"), QStringLiteral("-o"), QStringLiteral("contents.rcc"),
            QStringLiteral("resource.qrc") },
        src));
    const QString root = work(QStringLiteral("root"));

    const Outcome outcome = runWorker(Operation::Install, src, root);
    QCOMPARE(outcome.message, QString());
    QVERIFY(outcome.ok);
    QCOMPARE(readFile(root + QStringLiteral("/pkg/contents.rcc")), readFile(src + QStringLiteral("/contents.rcc")));
}

// Lets the same update fail for three reasons, one after another, against one installed package: a
// dependency that cannot be met, a damaged archive and a locked root. After each the installed
// tree must equal the list taken at the start.
void tst_PackageJobThread::failedUpdateKeepsInstalledVersion()
{
    const QString root = work(QStringLiteral("root"));
    const QString target = root + QStringLiteral("/pkg");
    QVERIFY(writePackage(target, metadataJson(QStringLiteral("pkg"), QStringLiteral("1.1"))));
    const QStringList installed = treeOf(target);
    const QString src = work(QStringLiteral("new"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1.2"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("nohandler://dep") })));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No handler for the dependency")));
    QCOMPARE(runWorker(Operation::Update, src, root).code, 113);
    QCOMPARE(treeOf(target), installed);

    // A damaged archive of the new version is found out before anything changes.
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"), QStringLiteral("1.2"))));
    // The source has just been written again without its dependency, so the damage to the archive
    // is the one reason left for the failure.
    const QString damaged = work(QStringLiteral("new.tar.gz"));
    QVERIFY(makeArchive(QStringLiteral("tar.gz"), src, damaged, false));
    QVERIFY(changeByte(damaged, QFileInfo(damaged).size() - 8));
    QCOMPARE(runWorker(Operation::Update, damaged, root).code, 104);
    QCOMPARE(treeOf(target), installed);
    QCOMPARE(readFile(target + QStringLiteral("/metadata.json")),
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1.1")));

    // The root locked for longer than the wait: the new version never replaces the old one halfway.
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"), QStringLiteral("1.2"))));
    // Taken last, because the two runs above need the root for themselves. It is held until the
    // end of the function.
    ForeignRootLock lock(root);
    QCOMPARE(runWorker(Operation::Update, src, root).code, int(Package::LockTimeoutError));
    QCOMPARE(treeOf(target), installed);
    QCOMPARE(leftovers(root), QStringList());
}

void tst_PackageJobThread::uninstall()
{
    const QString root = work(QStringLiteral("root"));
    const QString target = root + QStringLiteral("/pkg");
    QVERIFY(writePackage(target, metadataJson(QStringLiteral("pkg"))));
    // Links below the package go with it; what they lead to stays.
    const QString outside = work(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/kept"), "not part of the package"));
    QVERIFY(QFile::link(outside, target + QStringLiteral("/contents/directory-link")));
    QVERIFY(QFile::link(outside + QStringLiteral("/kept"), target + QStringLiteral("/contents/ui/file-link")));
    // A link to nothing is reported as missing by a check that follows links. A removal that
    // relied on one would leave it behind and could then not delete the directory.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), target + QStringLiteral("/dangling")));
    QVERIFY(writeFile(target + QStringLiteral("/contents/.hidden/deep/file"), "x"));

    Outcome outcome = runWorker(Operation::Uninstall, target);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.installPath, QString());
    QCOMPARE(outcome.message, QString());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftovers(root), QStringList());
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/kept")));

    // The two ways for a package to be missing share code 102 but not the message: a path with
    // nothing at it is named, and an empty path gets a sentence of its own.
    outcome = runWorker(Operation::Uninstall, target);
    QCOMPARE(outcome.code, 102);
    QCOMPARE(outcome.message, target + QStringLiteral(" does not exist"));
    outcome = runWorker(Operation::Uninstall, QString());
    QCOMPARE(outcome.code, 102);
    QCOMPARE(outcome.message, QStringLiteral("package path was deleted manually"));
}

void tst_PackageJobThread::uninstallRemovesOnlyPackageDirectories_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("link");

    QTest::newRow("link to a package directory") << "pkg" << true;
    QTest::newRow("invalid identifier") << "not a package" << false;
    QTest::newRow("hidden directory") << ".trove-staging-abcdef" << false;
}

void tst_PackageJobThread::uninstallRemovesOnlyPackageDirectories()
{
    QFETCH(QString, name);
    QFETCH(bool, link);

    const QString root = work(QStringLiteral("root"));
    const QString path = root + QLatin1Char('/') + name;
    // For a link the package lies outside the root and path merely leads to it. The comparison of
    // the trees at the end then covers both the link and the package behind it.
    const QString real = link ? work(QStringLiteral("elsewhere")) : path;
    QVERIFY(writePackage(real, metadataJson(QStringLiteral("pkg"))));
    if (link) {
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(real, path));
    }
    const QStringList before = treeOf(work(QString()));

    const Outcome outcome = runWorker(Operation::Uninstall, path);
    QCOMPARE(outcome.code, 114);
    QCOMPARE(outcome.message, QStringLiteral("Could not delete package from: ") + path);
    QCOMPARE(treeOf(work(QString())), before);
}

void tst_PackageJobThread::uninstallNeverBelowFileSystemRoot()
{
    // What a structure asked to remove a package from an empty root names.
    QTemporaryDir topLevel(QStringLiteral("/trove-test-XXXXXX"));
    // An ordinary user usually cannot create a directory there, so the test is skipped rather than
    // failed.
    if (!topLevel.isValid()) {
        QSKIP("needs a directory directly below /");
    }
    QVERIFY(writeFile(topLevel.filePath(QStringLiteral("kept")), "x"));
    const Outcome outcome = runWorker(Operation::Uninstall, topLevel.path());
    QCOMPARE(outcome.code, 114);
    QCOMPARE(outcome.message, QStringLiteral("Could not delete package from: ") + topLevel.path());
    QVERIFY(QFileInfo::exists(topLevel.filePath(QStringLiteral("kept"))));
}

void tst_PackageJobThread::permissionDenied_data()
{
    // permissionDenied() takes the setup apart by its words: a beginning of "source" locks
    // something inside the package, an ending of "archive" packs the source, and an ending of
    // "removal" installs the package first and then uninstalls it.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // %R is the package root, %T the package's directory in it.
    QTest::newRow("root cannot be created")
        << "rootParent" << 101 << "Could not create package root directory: %R: Permission denied";
    // A directory is copied into the root and fails with 113, while an unpacked archive is moved
    // into place and fails with 112.
    QTest::newRow("root cannot be written, directory")
        << "root" << 113 << "Could not copy package to destination: %T: Permission denied";
    QTest::newRow("root cannot be written, archive")
        << "root archive" << 112 << "Could not move package to destination: %T: Permission denied";
    // Copied as an empty directory, the package would lack its files.
    QTest::newRow("a directory of the package cannot be read")
        << "source" << 113 << "Could not copy package to destination: %T: Permission denied";
    QTest::newRow("a file of the package cannot be read")
        << "source file" << 113 << "Could not copy package to destination: %T: Permission denied";
    QTest::newRow("removal from a root that cannot be written")
        << "root removal" << 114 << "Could not delete package from: %T: Permission denied";
}

void tst_PackageJobThread::permissionDenied()
{
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"))));
    // Enough files and directories that the source is listed and copied on
    // several threads.
    const bool lockedSource = setup.startsWith(QLatin1String("source"));
    for (int i = 0; lockedSource && i < 200; ++i)
        QVERIFY(writeFile(src + QStringLiteral("/contents/d%1/f%2").arg(i % 20).arg(i), QByteArray::number(i)));
    const QString parent = work(QStringLiteral("parent"));
    const QString root = parent + QStringLiteral("/root");
    const QString target = root + QStringLiteral("/pkg");
    QVERIFY(QDir().mkpath(root));
    if (setup.endsWith(QLatin1String("removal"))) {
        QVERIFY(writePackage(target, metadataJson(QStringLiteral("pkg"))));
    }
    QString source = src;
    if (setup.endsWith(QLatin1String("archive"))) {
        source = work(QStringLiteral("pkg.tar.gz"));
        QVERIFY(makeArchive(QStringLiteral("tar.gz"), src, source, false));
    }
    if (setup == QLatin1String("rootParent")) {
        QVERIFY(QDir(root).removeRecursively());
    }

    // The worker runs as another user than the one owning these files if the tests run as root,
    // and as the owner otherwise. Permissions are therefore set for owner and others alike.
    const QFileDevice::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    const QFileDevice::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    // The file f147 lies in d7 because the loop above puts file i into directory i % 20, and 147 %
    // 20 is 7. Changing either number there means changing this path.
    const QString locked = setup == QLatin1String("rootParent") ? parent
        : setup == QLatin1String("source")                      ? src + QStringLiteral("/contents/ui")
        : setup == QLatin1String("source file")                 ? src + QStringLiteral("/contents/d7/f147")
                                                                : root;
    // QTemporaryDir makes its directory accessible to the owner alone. Without opening the way
    // down, the child would fail on the first directory and not on the one that the row is about.
    QFile::setPermissions(m_work->path(), everyone);
    QFile::setPermissions(parent, everyone);
    QFile::setPermissions(root, everyone);
    // What is locked in the source must not be readable, so it loses its permissions altogether. A
    // root stays readable and searchable and lacks just the right to write. This comes last, since
    // it takes back what the lines above have granted.
    QFile::setPermissions(locked, lockedSource ? QFileDevice::Permissions() : readOnly);
    // Without this the temporary directory might not be deletable in cleanup(), as its locked
    // parts could not be listed or emptied.
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, everyone); });

    const Outcome outcome
        = runWorkerAsUser(setup.endsWith(QLatin1String("removal")) ? Operation::Uninstall : Operation::Install,
            setup.endsWith(QLatin1String("removal")) ? target : source, root);
    QCOMPARE(outcome.message, QString(message).replace(QLatin1String("%R"), root).replace(QLatin1String("%T"), target));
    QCOMPARE(outcome.code, code);
    // Nothing changed: the package is where it was, and nothing is left over.
    QCOMPARE(QFileInfo::exists(target), setup.endsWith(QLatin1String("removal")));
    QCOMPARE(leftovers(root), QStringList());
}

// A removal that cannot delete everything still removes the package whole:
// it is gone from the root at once, and what could not be deleted waits out
// of sight for the next writer of the root.
void tst_PackageJobThread::removalThatCannotDeleteAFile()
{
    const QString root = work(QStringLiteral("root"));
    const QString target = root + QStringLiteral("/pkg");
    QVERIFY(writePackage(target, metadataJson(QStringLiteral("pkg"))));
    const QFileDevice::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // The iterator below yields what lies inside target but not target itself, so the upper
    // directories are entered by hand. Each one is opened to the child, which leaves contents/ui
    // as the one place where it cannot delete.
    QStringList directories { m_work->path(), root, target };
    QDirIterator it(target, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        directories.append(it.next());
    }
    for (const QString &directory : qAsConst(directories)) {
        QVERIFY(QFile::setPermissions(directory, everyone));
    }
    // An ordinary user cannot delete what this directory holds.
    const QString kept = target + QStringLiteral("/contents/ui");
    // Deleting a file takes the right to write to its directory, not to the file. main.qml
    // therefore stays, and with it contents/ui and contents.
    QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    const Outcome outcome = runWorkerAsUser(Operation::Uninstall, target, root);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.code, 0);
    QVERIFY(!QFileInfo::exists(target));
    const QStringList left = leftovers(root);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QLatin1String(".trove-removed-")), qPrintable(left.first()));
    // What could be deleted is gone, metadata.json included. Left are the file that could not be
    // deleted and the directories leading to it.
    QCOMPARE(treeOf(root + QLatin1Char('/') + left.first()),
        QStringList(
            { QStringLiteral("contents"), QStringLiteral("contents/ui"), QStringLiteral("contents/ui/main.qml") }));

    // The next writer deletes what is left, once it can.
    const QString moved = root + QLatin1Char('/') + left.first() + QStringLiteral("/contents/ui");
    QVERIFY(QFile::setPermissions(moved, everyone));
    const QString src = work(QStringLiteral("src"));
    // The next writer installs a different package, so cleaning up does not depend on the name of
    // the package that was removed.
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("other"))));
    QVERIFY(runWorker(Operation::Install, src, root).ok);
    QCOMPARE(leftovers(root), QStringList());
}

void tst_PackageJobThread::uninstallNeverOfParentDirectory()
{
    // "pkg/.." names the package root, which is no package.
    const QString root = work(QStringLiteral("root"));
    QVERIFY(writePackage(root + QStringLiteral("/pkg"), metadataJson(QStringLiteral("pkg"))));
    const QStringList before = treeOf(work(QString()));
    // Resolved first, this path would pass for a directory with an ordinary name, "root", and the
    // packages in it would be deleted with it.
    const QString path = root + QStringLiteral("/pkg/..");
    const Outcome outcome = runWorker(Operation::Uninstall, path);
    QCOMPARE(outcome.code, 114);
    QCOMPARE(outcome.message, QStringLiteral("Could not delete package from: ") + path);
    QCOMPARE(treeOf(work(QString())), before);
}

void tst_PackageJobThread::linksFollowOneRule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("singleFolder");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("kept");

    // Each link as "path -> text", below the package fixture; "secret" lies
    // beside the package's folder, which is called "pkgdir" and installed as "pkg".
    const struct
    {
        const char *row;
        // The text after the arrow is written into the link as it stands. It is read from the
        // link's own directory: "../../../secret" in contents/ui climbs past contents and pkgdir
        // to src, where the file exists, so that link is refused for where it leads and not for
        // dangling.
        QStringList links;
        // The links that must be installed; the others must be left out with a warning. In the
        // last case, cutting ".." out of the text "up/../../x" would end inside the package. But
        // "up" leads to contents itself, so the two steps up from there leave the package, and
        // "out" must not be kept.
        QStringList kept;
    } cases[] = {
        { "to a file", strings({ "contents/main-link.qml -> ui/main.qml" }), strings({ "contents/main-link.qml" }) },
        { "chain", strings({ "contents/a -> b", "contents/b -> ui/main.qml" }),
            strings({ "contents/a", "contents/b" }) },
        { "to a folder", strings({ "contents/views -> ui" }), strings({ "contents/views" }) },
        { "to the package's root", strings({ "contents/loop -> .." }), strings({ "contents/loop" }) },
        // It would lead to nothing installed.
        { "dangling inside", strings({ "contents/later -> ui/later.qml" }), QStringList() },
        { "absolute", strings({ "contents/everything -> /" }), QStringList() },
        { "out of the package", strings({ "contents/ui/secret -> ../../../secret" }), QStringList() },
        // Inside the source folder, outside once installed as "pkg".
        { "naming the package's folder", strings({ "contents/named -> ../../pkgdir/contents/ui/main.qml" }),
            QStringList() },
        { "to a hidden file", strings({ "contents/hidden -> ../.hidden-file" }), QStringList() },
        { "through a hidden folder", strings({ "contents/git -> ../.git/config" }), QStringList() },
        { "through a link left out", strings({ "contents/root -> /", "contents/etc -> root/etc" }), QStringList() },
        { "through a link kept", strings({ "contents/up -> ui/..", "contents/out -> up/../../x" }),
            strings({ "contents/up" }) },
    };
    const struct
    {
        const char *name;
        const char *kind;
        bool singleFolder;
    } sources[] = {
        { "directory", "directory", false },
        { "tar.gz", "tar.gz", false },
        { "tar.gz in a folder", "tar.gz", true },
        { "zip", "zip", false },
        { "zip in a folder", "zip", true },
    };
    // Twelve link cases for each of five sources give 60 rows. One table for directories and
    // archives makes sure that both kinds of source treat a link alike.
    for (const auto &source : sources) {
        for (const auto &linkCase : cases) {
            QTest::addRow("%s, %s", source.name, linkCase.row)
                << QString::fromUtf8(source.kind) << source.singleFolder << linkCase.links << linkCase.kept;
        }
    }
}

void tst_PackageJobThread::linksFollowOneRule()
{
    QFETCH(QString, kind);
    QFETCH(bool, singleFolder);
    QFETCH(QStringList, links);
    QFETCH(QStringList, kept);

    const QString folder = work(QStringLiteral("src/pkgdir"));
    QVERIFY(writePackage(folder, metadataJson(QStringLiteral("pkg"))));
    QVERIFY(writeFile(work(QStringLiteral("src/secret")), "not part of the package"));
    QMap<QString, QString> texts;
    // "contents/a -> b" is split into the path "contents/a" and the text "b". The map serves later
    // to go through the links again.
    for (const QString &link : qAsConst(links)) {
        const QString path = link.section(QStringLiteral(" -> "), 0, 0);
        texts.insert(path, link.section(QStringLiteral(" -> "), 1));
        QVERIFY(QFile::link(texts.value(path), folder + QLatin1Char('/') + path));
    }
    QString src = folder;
    if (kind != QLatin1String("directory")) {
        src = work(QStringLiteral("pkg.") + kind);
        QVERIFY(makeArchive(kind, folder, src, singleFolder));
    }
    // One warning for each link left out, naming it.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (!kept.contains(it.key())) {
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Leaving out the symbolic link \".*%1\" as it leads ")
                                       .arg(QRegularExpression::escape(it.key()))));
        }
    }

    const QString root = work(QStringLiteral("root"));
    const Outcome outcome = runWorker(Operation::Install, src, root);
    QCOMPARE(outcome.message, QString());
    QVERIFY(outcome.ok);
    const QString target = root + QStringLiteral("/pkg/");
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QFileInfo installed(target + it.key());
        if (kept.contains(it.key())) {
            QVERIFY2(installed.isSymLink(), qPrintable(it.key()));
            // The text as written, never rewritten to where it resolves.
            QCOMPARE(QFile::decodeName(FileTree::linkText(installed.filePath())), it.value());
        } else {
            // Both questions are needed: exists() follows a link and is false for a dangling one,
            // while isSymLink() looks at the entry itself.
            QVERIFY2(!installed.isSymLink() && !installed.exists(), qPrintable(it.key()));
        }
    }
    // Several links lead to this file. Its content shows that none of them was written through
    // while the package was installed.
    QCOMPARE(readFile(target + QStringLiteral("contents/ui/main.qml")), QByteArray("contents/ui/main.qml"));
}

void tst_PackageJobThread::crashLeftoversAreCleanedUp()
{
    const QString root = work(QStringLiteral("root"));
    // A staging directory of a crashed run, one still held by a running writer,
    // an update interrupted after its new version went into place, and one
    // interrupted before.
    QVERIFY(writePackage(root + QStringLiteral("/.trove-staging-crashd/package"), metadataJson(QStringLiteral("a"))));
    QVERIFY(writePackage(root + QStringLiteral("/.trove-staging-active"), QByteArray()));
    QVERIFY(
        writePackage(root + QStringLiteral("/.trove-old-abc123/done.pkg"), metadataJson(QStringLiteral("done.pkg"))));
    QVERIFY(writePackage(
        root + QStringLiteral("/done.pkg"), metadataJson(QStringLiteral("done.pkg"), QStringLiteral("2"))));
    QVERIFY(writePackage(root + QStringLiteral("/.trove-old-def456/half"), metadataJson(QStringLiteral("half"))));
    QVERIFY(writePackage(root + QStringLiteral("/.trove-removed-abc123"), QByteArray()));
    // A lock on the staging directory marks its writer as still running. This descriptor has an
    // open file description of its own, so the worker finds the directory locked although both are
    // in the same process.
    const int active = ::open(QFile::encodeName(root + QStringLiteral("/.trove-staging-active")).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(active >= 0);
    QCOMPARE(::flock(active, LOCK_EX | LOCK_NB), 0);

    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("new"))));
    // The two old versions are treated differently. "done.pkg" has its version 2 in place, so the
    // copy set aside is dropped. "half" has nothing in its place, so the old copy is moved back,
    // which the worker announces with this warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Restoring .*half")));
    QVERIFY(runWorker(Operation::Install, src, root).ok);
    ::close(active);

    // The staging directory still locked must survive. That of the crashed run, both .trove-old-
    // directories and the .trove-removed- one must be gone.
    QCOMPARE(leftovers(root), QStringList { QStringLiteral(".trove-staging-active") });
    QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList({ QStringLiteral("done.pkg"), QStringLiteral("half"), QStringLiteral("new") }));
    QVERIFY(readFile(root + QStringLiteral("/half/metadata.json")).contains("half"));
}

void tst_PackageJobThread::secondWriterWaitsForLock()
{
    const QString root = work(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"))));

    // Longer than the 300 ms for which the lock is held, with room for a slow machine. With the
    // usual 300 ms the worker might give up just before the release.
    s_lockTimeout = 5000;
    ForeignRootLock lock(root);
    std::thread releaser([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.release();
    });
    const Outcome outcome = runWorker(Operation::Install, src, root);
    // The thread uses lock by reference and has to be joined before the function can return.
    // Joining ahead of the checks matters, since a failed QVERIFY returns at once and destroying a
    // thread that is still joinable ends the program. The timeout is reset ahead of them for a
    // similar reason: later tests use it.
    releaser.join();
    s_lockTimeout = 300;
    QVERIFY(outcome.ok);
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/pkg/metadata.json")));
}

void tst_PackageJobThread::dependencies_data()
{
    QTest::addColumn<QStringList>("dependencies");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("warning");

    const QString noHandler = QStringLiteral("No handler for the dependency");
    QTest::newRow("probe validdep") << strings({ "probe://validdep" }) << true << QString();
    QTest::newRow("probe validdep with more characters")
        << strings({ "probe://validdep-and-more" }) << true << QString();
    QTest::newRow("probe invaliddep") << strings({ "probe://invaliddep" }) << false << QString();
    QTest::newRow("probe other host") << strings({ "probe://somethingelse" }) << false << QString();
    QTest::newRow("probe without host") << strings({ "probe:/just/a/path" }) << false << QString();
    QTest::newRow("two that succeed") << strings({ "probe://validdep", "ok://anything" }) << true << QString();
    // The message must name the dependency that failed first, so that the second one, which has no
    // handler at all, is not the one reported.
    QTest::newRow("stops at the first failure")
        << strings({ "probe://invaliddep", "nohandler://x" }) << false << QString();
    QTest::newRow("no handler for the scheme") << strings({ "nohandler://dep" }) << false << noHandler;
    QTest::newRow("handler not executable") << strings({ "plain://dep" }) << false << noHandler;
    QTest::newRow("handler crashes") << strings({ "crash://dep" }) << false << QString();
    QTest::newRow("handler cannot be started")
        << strings({ "broken://dep" }) << false << QStringLiteral("Could not start the dependency handler");
    // A URL without a scheme is served by the program named "handler".
    QTest::newRow("no scheme") << strings({ "just-a-name" }) << true << QString();
}

void tst_PackageJobThread::dependencies()
{
    QFETCH(QStringList, dependencies);
    QFETCH(bool, ok);
    QFETCH(QString, warning);

    // Has to come before the worker runs, since this is what makes the schemes of the table
    // resolvable.
    makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") }, dependencies)));
    const QString root = work(QStringLiteral("root"));
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    }
    const Outcome outcome = runWorker(Operation::Install, src, root);
    QCOMPARE(outcome.ok, ok);
    QCOMPARE(QFileInfo::exists(root + QStringLiteral("/pkg")), ok);
    if (!ok) {
        QCOMPARE(outcome.code, 113);
        // Names the first entry of the list, so a new failing row has to put the dependency that
        // fails at its beginning.
        QCOMPARE(outcome.message, QStringLiteral("Could not install dependency: '%1'").arg(dependencies.first()));
    }
}

void tst_PackageJobThread::handlersInheritNoDescriptors()
{
    makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("fd://check") })));
    // An archive is extracted into its staging directory before the handlers run.
    const QString archive = work(QStringLiteral("pkg.tar"));
    QVERIFY(makeArchive(QStringLiteral("tar"), src, archive, false));
    // The check is made inside fdhandler: it exits with 1 if one of its descriptors leads to a
    // path with ".trove" in it. That covers the staging directory and the lock file. A leaked
    // descriptor thus makes the install fail.
    QVERIFY(runWorker(Operation::Install, archive, work(QStringLiteral("root"))).ok);
}

void tst_PackageJobThread::handlerOutputIsForwarded()
{
    makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("chatty://dep") })));
    // The handler writes to the installer's own descriptors, here a file.
    QFile output(work(QStringLiteral("output")));
    QVERIFY(output.open(QIODevice::ReadWrite));
    // Keeps copies of the real outputs, because dup2() closes what it replaces.
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(output.handle(), STDOUT_FILENO);
    ::dup2(output.handle(), STDERR_FILENO);
    const Outcome outcome = runWorker(Operation::Install, src, work(QStringLiteral("root")));
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    QVERIFY(outcome.ok);
    // The outputs were put back before the first check, so that the test's own report does not end
    // up in this file.
    output.close();
    const QByteArray written = readFile(output.fileName());
    QVERIFY2(written.contains("to standard output: chatty://dep"), written.constData());
    QVERIFY2(written.contains("to standard error: chatty://dep"), written.constData());
}

void tst_PackageJobThread::optionalDependency()
{
    makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("probe://greetertheme.vnsrc") })));
    const QString root = work(QStringLiteral("root"));

    QTest::ignoreMessage(
        QtWarningMsg, "Skipping depdendency due to vnsrc files being missing QUrl(\"probe://greetertheme.vnsrc\")");
    QVERIFY(runWorker(Operation::Install, src, root).ok);
    // A package still in place would make the second install fail with "already exists" before the
    // dependency mattered.
    QVERIFY(QDir(root + QStringLiteral("/pkg")).removeRecursively());

    // With the file present its handler runs, and probehandler knows no such package.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(writeFile(dataDir + QStringLiteral("/vnsrcfiles/greetertheme.vnsrc"), "[Source]\n"));
    const Outcome outcome = runWorker(Operation::Install, src, root);
    // This file lies outside the temporary directory, so cleanup() does not remove it. It is
    // deleted before the comparisons, as a failed one would return and leave it for later runs.
    QFile::remove(dataDir + QStringLiteral("/vnsrcfiles/greetertheme.vnsrc"));
    QCOMPARE(outcome.code, 113);
    QCOMPARE(outcome.message, QStringLiteral("Could not install dependency: 'probe://greetertheme.vnsrc'"));
}

void tst_PackageJobThread::hangingHandlerIsKilledWithItsChildren()
{
    const QString handlers = makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("hang://forever") })));
    // A short wait keeps the test quick; the default is 30 seconds.
    const int defaultTimeout = Trove::PackageJob::dependencyHandlerTimeout();
    // Pins the default value, so changing it has to be done here as well.
    QCOMPARE(defaultTimeout, 30000);
    Trove::PackageJob::setDependencyHandlerTimeout(1500);
    const auto restoreTimeout
        = qScopeGuard([defaultTimeout] { Trove::PackageJob::setDependencyHandlerTimeout(defaultTimeout); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not finish within 1500 ms")));
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runWorker(Operation::Install, src, work(QStringLiteral("root")));
    // The handler must be given its full time; the install may not give up on it earlier.
    QVERIFY(timer.elapsed() >= 1500);
    QCOMPARE(outcome.code, 113);

    // This is the process id of the sleep that the script started, not of the script. Ending the
    // shell alone would leave the sleep running for ten minutes.
    const qint64 child = readFile(handlers + QStringLiteral("/child.pid")).trimmed().toLongLong();
    QVERIFY(child > 0);
    // A killed process may take a moment to disappear, so the check is repeated for a while before
    // it counts as failed.
    QTRY_VERIFY(processIsGone(child));
}

// Here the handler itself ends well and the install must succeed, though a child of the handler
// still runs and holds its output open. Waiting for that output to close would take as long as the
// child's sleep of 600 seconds.
void tst_PackageJobThread::whatAHandlerLeavesGoesWithIt()
{
    const QString handlers = makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("leaving://dep") })));
    QVERIFY(runWorker(Operation::Install, src, work(QStringLiteral("root"))).ok);
    const qint64 child = readFile(handlers + QStringLiteral("/child.pid")).trimmed().toLongLong();
    QVERIFY(child > 0);
    QTRY_VERIFY(processIsGone(child));
}

// A cancel ends the handler that runs, with what it started, at once.
void tst_PackageJobThread::cancelledHandlerIsKilledWithItsChildren()
{
    const QString handlers = makeHandlerDir();
    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src,
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1"), { QStringLiteral("Trove/Generic") },
            { QStringLiteral("hang://forever") })));
    const QString root = work(QStringLiteral("root"));
    PackageJobThread worker;
    // Runs the operation in the worker's own thread, unlike runWorker(), because this thread has
    // to stay free to call cancel() meanwhile.
    worker.startOperation(PackageJobThread::Install, src, root);
    const QString pidFile = handlers + QStringLiteral("/child.pid");
    // The file appears once the handler is running and has started its child. A cancel before that
    // would end the job without a handler to kill and would test something else.
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).trimmed().isEmpty(), 30000);
    const qint64 child = readFile(pidFile).trimmed().toLongLong();
    QElapsedTimer timer;
    timer.start();
    worker.cancel();
    QVERIFY(worker.wait(30000));
    // Far below the handler's own 30 s: the cancel ended it.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(worker.wasCancelled());
    QCOMPARE(int(worker.errorCode()), int(VJob::KilledJobError));
    QTRY_VERIFY(processIsGone(child));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/pkg")));
    QCOMPARE(leftovers(root), QStringList());
}

void tst_PackageJobThread::handlerSearchDirs_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<bool>("envDirFirst");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("set") << QByteArray("handlers") << true;
}

void tst_PackageJobThread::handlerSearchDirs()
{
    QFETCH(QByteArray, env);
    QFETCH(bool, envDirFirst);

    const QString handlers = makeHandlerDir();
    // QByteArray() is null and stands for an unset variable, while QByteArray("") is empty but not
    // null and stands for one set to nothing. The text "handlers" in the third row is a mere
    // marker: the path of the real directory is set in its place.
    if (env.isNull()) {
        qunsetenv("TROVE_DEP_RESOLVERS_PATH");
    } else {
        qputenv("TROVE_DEP_RESOLVERS_PATH", env.isEmpty() ? env : QFile::encodeName(handlers));
    }
    // The directory from the environment is searched ahead of the built-in one, which stays in the
    // list. An empty variable must count as unset and not add an empty path.
    const QStringList expected = envDirFirst ? QStringList { handlers, QStringLiteral(TROVE_HANDLER_DIR) }
                                             : QStringList { QStringLiteral(TROVE_HANDLER_DIR) };
    QCOMPARE(Trove::handlerSearchDirs(), expected);
    if (envDirFirst) {
        // The file name is the scheme with "handler" appended, so an empty scheme gives "handler".
        // plainhandler exists but is not executable, so it counts as not found. For
        // "../handlers/ok" the same rule would lead to okhandler, which does exist, so it has to
        // be refused for its form.
        QCOMPARE(Trove::resolveHandler(QStringLiteral("probe")), handlers + QStringLiteral("/probehandler"));
        QCOMPARE(Trove::resolveHandler(QStringLiteral("plain")), QString());
        QCOMPARE(Trove::resolveHandler(QString()), handlers + QStringLiteral("/handler"));
        // Never a program name from a string that is no scheme.
        QCOMPARE(Trove::resolveHandler(QStringLiteral("../handlers/ok")), QString());
    }
}

void tst_PackageJobThread::startedThreadEndsBeforeDestruction()
{
    // Destroying a QThread that still runs aborts the process.
    auto *worker = new PackageJobThread;
    worker->start();
    // Makes sure that the destructor meets a live thread. Without this check the test could pass
    // on one that had already ended.
    QVERIFY(worker->isRunning());
    delete worker;
}

// Runs the tests with a QCoreApplication, so no display is needed. The class is defined in this
// source file, which is why its moc output is included after it.
QTEST_GUILESS_MAIN(tst_PackageJobThread)
#include "tst_packagejobthread.moc"
