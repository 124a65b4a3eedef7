#include "filetree.h"
#include "installfixtures.h"

#include <trove/packagejob.h>
#include <trove/private/dependencyhandler_p.h>
#include <trove/private/packagefilesystem_p.h>
#include <trove/private/packagejobthread_p.h>
#include <trove_config.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
enum class Operation { Install, Update, Uninstall, Replace };

// What installPathChanged carries after a failure.
enum class ReportedPath { Unchanged, Target, Extraction };

struct Outcome
{
    bool ok = false;
    int code = 0;
    QString message;
    QString installPath;
};

// Keeps the lock tests short; a job waits 10 s.
int s_lockTimeout = 300;

Outcome runWorker(Operation operation, const QString &src, const QString &dest = QString())
{
    PackageJobThread worker;
    Trove::PackageJobSettings settings = worker.settings();
    settings.lockTimeout = s_lockTimeout;
    worker.setSettings(settings);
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
    if (pathSpy.size() == 1 && finishedSpy.size() == 1) {
        outcome.installPath = pathSpy.at(0).at(0).toString();
        outcome.message = finishedSpy.at(0).at(1).toString();
        if (finishedSpy.at(0).at(0).toBool() != outcome.ok) {
            outcome.code = -1;
        }
    } else {
        outcome.code = -2;
    }
    return outcome;
}

// runWorker() in a child process that runs as an ordinary user, so that
// permissions are checked even when the tests run as root.
Outcome runWorkerAsUser(Operation operation, const QString &src, const QString &dest)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return Outcome { false, -3, QString(), QString() };
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        // The outcome is the report; the warnings that say the same would
        // reach the test log unasked.
        QLoggingCategory::setFilterRules(QStringLiteral("trove.warning=false"));
        const Outcome outcome = runWorker(operation, src, dest);
        const QByteArray report = QByteArray::number(outcome.code) + '\n' + outcome.message.toUtf8();
        const bool written = ::write(channel[1], report.constData(), size_t(report.size())) == report.size();
        ::_exit(written ? 0 : 4);
    }
    ::close(channel[1]);
    QByteArray report;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, int(got));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Outcome { false, -4, QString(), QString() };
    }
    const int lineEnd = report.indexOf('\n');
    return Outcome { false, report.left(lineEnd).toInt(), QString::fromUtf8(report.mid(lineEnd + 1)), QString() };
}

// Holds the lock of a package root, as another process would.
// A bound on the size of the files this process may write, as "ulimit -f"
// sets it: a write past it fails with EFBIG, for root as for anyone else.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_previousHandler);
    }

private:
    struct rlimit m_saved;
    sighandler_t m_previousHandler;
};

class ForeignRootLock
{
public:
    explicit ForeignRootLock(const QString &root)
        : m_fd(::open(
            QFile::encodeName(root + QStringLiteral("/.trove.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        ::flock(m_fd, LOCK_EX);
    }
    ~ForeignRootLock() { release(); }
    void release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items) {
        list << QString::fromUtf8(item);
    }
    return list;
}

//! Inverts the byte at offset of file.
bool changeByte(const QString &file, qint64 offset)
{
    QFile archive(file);
    if (!archive.open(QIODevice::ReadWrite) || !archive.seek(offset)) {
        return false;
    }
    const QByteArray byte = archive.peek(1);
    return byte.size() == 1 && archive.putChar(char(~byte.at(0)));
}

bool processIsGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    // A killed orphan may stay a zombie where nothing reaps it; it runs no more.
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}
} // namespace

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
    void handlerSearchDirs_data();
    void handlerSearchDirs();
    void startedThreadEndsBeforeDestruction();

private:
    QString work(const QString &relative) const { return m_work->path() + QLatin1Char('/') + relative; }
    QString makeHandlerDir();

    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_PackageJobThread::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_PackageJobThread::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    qunsetenv("TROVE_DEP_RESOLVERS_PATH");
}

void tst_PackageJobThread::cleanup()
{
    m_work.reset();
}

QString tst_PackageJobThread::makeHandlerDir()
{
    const QString dir = work(QStringLiteral("handlers"));
    QDir().mkpath(dir);
    QFile::link(QStringLiteral(PROBEHANDLER_PATH), dir + QStringLiteral("/probehandler"));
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
    };
    for (const auto &script : scripts) {
        const QString path = dir + QLatin1Char('/') + script.first;
        writeFile(path, script.second);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    writeFile(dir + QStringLiteral("/plainhandler"), "#!/bin/sh\nexit 0\n"); // not executable
    qputenv("TROVE_DEP_RESOLVERS_PATH", QFile::encodeName(dir));
    return dir;
}

void tst_PackageJobThread::installSources_data()
{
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
    const QString root = work(QStringLiteral("root/packages"));
    const QString target = root + QStringLiteral("/org.example.pkg");

    const Outcome outcome = runWorker(Operation::Install, src, root);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.code, 0);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.installPath, target);

    // Same files and sub-directories; hidden entries are not installed.
    QCOMPARE(treeOf(target),
        QStringList({ QStringLiteral("contents"), QStringLiteral("contents/images"),
            QStringLiteral("contents/images/image-1.svg"), QStringLiteral("contents/ui"),
            QStringLiteral("contents/ui/main.qml"), QStringLiteral("metadata.json") }));
    QCOMPARE(readFile(target + QStringLiteral("/contents/ui/main.qml")), QByteArray("contents/ui/main.qml"));
    QCOMPARE(leftovers(root), QStringList());
    QCOMPARE(treeOf(source).size(), 11); // the source is left as it was
}

void tst_PackageJobThread::percentChanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("tar.gz") << QStringLiteral("tar.gz");
}

void tst_PackageJobThread::percentChanged()
{
    QFETCH(QString, kind);
    const QString source = work(QStringLiteral("big"));
    QVERIFY(writePackage(source, metadataJson(QStringLiteral("big"))));
    for (int i = 0; i < 40; ++i) {
        QVERIFY(writeFile(
            source + QStringLiteral("/contents/data/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26))));
    }
    QString src = source;
    if (kind != QLatin1String("directory")) {
        src = work(QStringLiteral("big.") + kind);
        QVERIFY(makeArchive(kind, source, src, false));
    }

    PackageJobThread worker;
    QSignalSpy spy(&worker, &PackageJobThread::percentChanged);
    QVERIFY(worker.install(src, work(QStringLiteral("root"))));
    QVERIFY2(spy.size() > 2, qPrintable(QString::number(spy.size())));
    int previous = -1;
    for (const QList<QVariant> &arguments : qAsConst(spy)) {
        QVERIFY(arguments.at(0).toInt() > previous);
        previous = arguments.at(0).toInt();
    }
    QCOMPARE(previous, 100);
}

void tst_PackageJobThread::errors_data()
{
    QTest::addColumn<QString>("setup");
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
    QTest::newRow("101 root below a file")
        << "rootBelowFile" << install << 101 << "Could not create package root directory: %R: Not a directory"
        << unchanged << none;
    QTest::newRow("101 root is a file") << "rootIsFile" << install << 101
                                        << "Could not create package root directory: %R: Not a directory" << unchanged
                                        << none;
    QTest::newRow("101 empty root") << "emptyRoot" << install << 101 << "Could not create package root directory: %R"
                                    << unchanged << none;
    QTest::newRow("102 missing source") << "missingSource" << install << 102 << "No such file: %S" << unchanged << none;
    QTest::newRow("103 text file") << "textFile" << install << 103
                                   << "Could not open package file, unsupported archive format: %S text/plain"
                                   << unchanged << none;
    QTest::newRow("104 damaged zip") << "damagedZip" << install << 104 << "Could not open package file: %S" << unchanged
                                     << QStringLiteral("Could not open");
    // Its gzip trailer names another CRC-32: one of its files is not what was packed.
    QTest::newRow("104 damaged tar.gz") << "archive damagedGzip" << install << 104 << "Could not open package file: %S"
                                        << unchanged << QStringLiteral("Could not open .*incorrect data check");
    QTest::newRow("104 archive expanding beyond the bound")
        << "archive tooLarge" << install << 104
        << "Could not open package file: %S. It expands to more than 10 bytes, the most a package may take."
        << unchanged << QStringLiteral("Could not extract");
    QTest::newRow("105 no metadata file, directory")
        << "noMetadata" << install << 105 << "Could not open metadata file: %S" << unchanged << noMetadata;
    QTest::newRow("105 no metadata file, archive")
        << "archive noMetadata" << install << 105 << "Could not open metadata file: %S" << extraction << noMetadata;
    // Such a link is never copied: the package would be installed without its metadata.
    QTest::newRow("105 metadata file leading out of the package")
        << "metadataOutside" << install << 105 << "Could not open metadata file: %S" << unchanged << noMetadata;
    // Reading a FIFO would wait for a writer for ever.
    QTest::newRow("105 metadata file is a link to a FIFO")
        << "metadataFifo" << install << 105 << "Could not open metadata file: %S" << unchanged << noMetadata;
    // Reported once, with the parser's offset and words.
    QTest::newRow("105 invalid metadata")
        << "invalidMetadata" << install << 105
        << "No metadata file in package: %S (metadata.json: at offset 1: illegal value)" << unchanged << none;
    // Installed as one, the package would be listed and removed as the other.
    QTest::newRow("105 two metadata files naming different plugins")
        << "conflictingIds" << install << 105
        << "The metadata files metadata.desktop, metadata.json of %S name different plugins: other and pkg" << unchanged
        << none;
    QTest::newRow("105 two metadata files naming different plugins, archive")
        << "archive conflictingIds" << update << 105
        << "The metadata files metadata.desktop, metadata.json of %S name different plugins: other and pkg"
        << extraction << none;
    QTest::newRow("105 metadata files differing only in letter case")
        << "caseTwins" << install << 105
        << "The metadata files metadata.JSON, metadata.json of %S differ only in letter case" << unchanged << none;
    QTest::newRow("105 metadata file too large")
        << "hugeMetadata" << install << 105 << "The metadata file metadata.json of %S is larger than 1048576 bytes"
        << unchanged << none;
    // Qt would follow its offsets out of the file and crash whoever loads the package.
    const QString damagedResource
        = QStringLiteral("The resource file contents.rcc of %S is damaged: a block begins outside the file");
    QTest::newRow("105 damaged resource file, directory")
        << "damagedResource" << install << 105 << damagedResource << unchanged << none;
    QTest::newRow("105 damaged resource file, archive")
        << "archive damagedResource" << install << 105 << damagedResource << extraction << none;
    QTest::newRow("105 damaged resource file, update")
        << "installedOlder damagedResource" << update << 105 << damagedResource << unchanged << none;
    QTest::newRow("106 no identifier") << "id:" << install << 106 << "Package plugin name not specified: %S"
                                       << unchanged << none;
    QTest::newRow("106 no identifier, archive")
        << "archive id:" << install << 106 << "Package plugin name not specified: %S" << extraction << none;
    for (const char *id : { "foo bar", "foo/bar", "f\xc3\xb6o", "foo\n", ".", "..", ".hidden" }) {
        QTest::addRow("107 identifier \"%s\"", QByteArray(id).replace('\n', "\\n").constData())
            << QStringLiteral("id:") + QString::fromUtf8(id) << install << 107
            << QStringLiteral("Package plugin name %1 contains invalid characters").arg(QString::fromUtf8(id))
            << unchanged << none;
    }
    // No file name may be longer than 255 bytes.
    for (const int length : { 256, 10000 }) {
        const QString id(length, QLatin1Char('a'));
        QTest::addRow("107 identifier of %d bytes", length)
            << QStringLiteral("id:") + id << install << 107
            << QStringLiteral("Package plugin name %1 contains invalid characters").arg(id) << unchanged << none;
    }
    QTest::newRow("107 archive") << "archive id:foo bar" << install << 107
                                 << "Package plugin name foo bar contains invalid characters" << extraction << none;
    QTest::newRow("108 other type") << "installedOtherType" << update << 108
                                    << "The new package has a different type from the old version already installed."
                                    << target << none;
    QTest::newRow("108 installed metadata file is a FIFO")
        << "installedFifo" << update << 108
        << "The new package has a different type from the old version already installed." << target << none;
    QTest::newRow("109 installed version is a link")
        << "installedIsLink" << update << 109
        << "Impossible to remove the old installation of pkg located at %T. error: Could not delete package from: %T"
        << target << none;
    // The installed version's metadata is read by the same rule as the new
    // one's, in any letter case: otherwise an update would skip the check.
    QTest::newRow("110 installed metadata in upper case")
        << "installedUpperCaseMetadata" << update << 110
        << "Not installing version 1.1 of pkg. Version 2.0 already installed." << target << none;
    // Replacing needs an installed version; its version and type do not matter.
    QTest::newRow("109 replace with nothing installed")
        << "" << replace << 109
        << "Impossible to remove the old installation of pkg located at %T. error: %T does not exist" << target << none;
    QTest::newRow("110 same version") << "installedSameVersion" << update << 110
                                      << "Not installing version 1.1 of pkg. Version 1.1 already installed." << target
                                      << none;
    QTest::newRow("111 already installed")
        << "installedSameVersion" << install << 111 << "%T already exists" << target << none;
    QTest::newRow("111 dangling link at target")
        << "danglingTarget" << install << 111 << "%T already exists" << target << none;
    // Given up before anything is extracted or copied, with that reason alone.
    const int lockTimeout = int(Package::LockTimeoutError);
    QTest::newRow("archive, root locked by another writer")
        << "archive locked" << install << lockTimeout
        << "Gave up waiting for another process to finish its change of %R" << unchanged << none;
    QTest::newRow("directory, root locked by another writer")
        << "locked" << install << lockTimeout << "Gave up waiting for another process to finish its change of %R"
        << unchanged << none;
    QTest::newRow("113 directory, a file larger than the process may write")
        << "fileSizeLimit" << install << 113 << "Could not copy package to destination: %T: File too large" << unchanged
        << none;
    QTest::newRow("113 dependency without handler")
        << "dependency" << install << 113 << "Could not install dependency: 'nohandler://dep'" << unchanged
        << noHandler;
    QTest::newRow("113 dependency, archive")
        << "archive dependency" << install << 113 << "Could not install dependency: 'nohandler://dep'" << extraction
        << noHandler;
}

void tst_PackageJobThread::errors()
{
    QFETCH(QString, setup);
    QFETCH(int, operation);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, reportedPath);
    QFETCH(QString, warning);

    QString root = work(QStringLiteral("root"));
    QString src = work(QStringLiteral("src/pkg"));
    QString id = QStringLiteral("pkg");
    QStringList dependencies;
    std::unique_ptr<ForeignRootLock> lock;
    bool archive = false;
    if (setup.startsWith(QLatin1String("archive "))) {
        archive = true;
        setup = setup.mid(8);
    }
    if (setup.startsWith(QLatin1String("id:"))) {
        id = setup.mid(3);
    }
    if (setup.startsWith(QLatin1String("installedOlder "))) {
        QVERIFY(writePackage(root + QStringLiteral("/pkg"), metadataJson(id, QStringLiteral("1.0"))));
        setup = setup.mid(15);
    }
    QVERIFY(writePackage(src,
        metadataJson(id, QStringLiteral("1.1"), { QStringLiteral("Trove/Generic") },
            setup == QLatin1String("dependency") ? QStringList { QStringLiteral("nohandler://dep") } : QStringList())));
    const QString targetName = root + QStringLiteral("/pkg");

    if (setup == QLatin1String("rootBelowFile")) {
        QVERIFY(writeFile(work(QStringLiteral("file")), "x"));
        root = work(QStringLiteral("file/root"));
    } else if (setup == QLatin1String("rootIsFile")) {
        root = work(QStringLiteral("file"));
        QVERIFY(writeFile(root, "x"));
    } else if (setup == QLatin1String("fileSizeLimit")) {
        QVERIFY(writeFile(src + QStringLiteral("/contents/large"), QByteArray(64 * 1024, 'x')));
    } else if (setup == QLatin1String("emptyRoot")) {
        root.clear();
    } else if (setup == QLatin1String("missingSource")) {
        src = work(QStringLiteral("nothing-here"));
    } else if (setup == QLatin1String("textFile")) {
        src = work(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(src, "just some text\n"));
    } else if (setup == QLatin1String("damagedZip")) {
        src = work(QStringLiteral("damaged.zip"));
        QVERIFY(writeFile(src, QByteArray("PK\x03\x04", 4) + QByteArray(64, 'x')));
    } else if (setup == QLatin1String("noMetadata")) {
        QVERIFY(QFile::remove(src + QStringLiteral("/metadata.json")));
    } else if (setup == QLatin1String("metadataOutside")) {
        QVERIFY(QFile::rename(src + QStringLiteral("/metadata.json"), work(QStringLiteral("outside.json"))));
        QVERIFY(QFile::link(work(QStringLiteral("outside.json")), src + QStringLiteral("/metadata.json")));
    } else if (setup == QLatin1String("metadataFifo")) {
        QVERIFY(QFile::remove(src + QStringLiteral("/metadata.json")));
        QCOMPARE(::mkfifo(QFile::encodeName(src + QStringLiteral("/contents/fifo")).constData(), 0644), 0);
        QVERIFY(QFile::link(QStringLiteral("contents/fifo"), src + QStringLiteral("/metadata.json")));
    } else if (setup == QLatin1String("installedFifo")) {
        QVERIFY(QDir().mkpath(targetName));
        QCOMPARE(::mkfifo(QFile::encodeName(targetName + QStringLiteral("/metadata.json")).constData(), 0644), 0);
    } else if (setup == QLatin1String("damagedResource")) {
        QVERIFY(writeFile(src + QStringLiteral("/contents.rcc"), PackageFixture::crashingResource()));
    } else if (setup == QLatin1String("invalidMetadata")) {
        QVERIFY(writeFile(src + QStringLiteral("/metadata.json"), "this is no JSON"));
    } else if (setup == QLatin1String("conflictingIds")) {
        QVERIFY(writeFile(src + QStringLiteral("/metadata.desktop"),
            "[Desktop Entry]\nName=Other\nX-VPlugin-Id=other\nX-VPlugin-Version=1.1\n"));
    } else if (setup == QLatin1String("caseTwins")) {
        QVERIFY(writeFile(src + QStringLiteral("/metadata.JSON"), metadataJson(QStringLiteral("pkg"))));
    } else if (setup == QLatin1String("hugeMetadata")) {
        // Valid JSON, so that only its size can be the reason.
        QVERIFY(writeFile(src + QStringLiteral("/metadata.json"),
            metadataJson(QStringLiteral("pkg"))
                .replace("{", "{\"X-Padding\": \"" + QByteArray(1 << 20, 'x') + "\", ")));
    } else if (setup == QLatin1String("installedOtherType")) {
        QVERIFY(
            writePackage(targetName, metadataJson(id, QStringLiteral("1.0"), { QStringLiteral("Trove/GenericQML") })));
    } else if (setup == QLatin1String("installedIsLink")) {
        const QString elsewhere = work(QStringLiteral("elsewhere/pkg"));
        QVERIFY(writePackage(elsewhere, metadataJson(id, QStringLiteral("1.0"))));
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(elsewhere, targetName));
    } else if (setup == QLatin1String("installedUpperCaseMetadata")) {
        QVERIFY(QDir().mkpath(targetName));
        QVERIFY(writeFile(targetName + QStringLiteral("/METADATA.JSON"), metadataJson(id, QStringLiteral("2.0"))));
    } else if (setup == QLatin1String("installedSameVersion")) {
        QVERIFY(writePackage(targetName, metadataJson(id)));
    } else if (setup == QLatin1String("danglingTarget")) {
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(work(QStringLiteral("gone")), targetName));
    } else if (setup == QLatin1String("locked")) {
        QVERIFY(QDir().mkpath(root));
        lock = std::make_unique<ForeignRootLock>(root);
    }
    if (archive) {
        const QString archivePath = work(QStringLiteral("pkg.tar.gz"));
        QVERIFY(makeArchive(QStringLiteral("tar.gz"), src, archivePath, false));
        src = archivePath;
    }
    if (setup == QLatin1String("damagedGzip")) {
        QVERIFY(changeByte(src, QFileInfo(src).size() - 8));
    }
    const qint64 bound = Trove::PackageJob::maximumExtractedSize();
    const auto restoreBound = qScopeGuard([bound] { Trove::PackageJob::setMaximumExtractedSize(bound); });
    if (setup == QLatin1String("tooLarge")) {
        Trove::PackageJob::setMaximumExtractedSize(10);
    }
    const QStringList before = treeOf(work(QString()));
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    }

    std::unique_ptr<FileSizeLimit> sizeLimit;
    if (setup == QLatin1String("fileSizeLimit")) {
        sizeLimit = std::make_unique<FileSizeLimit>(4096);
    }
    const Outcome outcome = runWorker(Operation(operation), src, root);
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
        QVERIFY2(
            outcome.installPath.startsWith(root + QStringLiteral("/.trove-staging-")), qPrintable(outcome.installPath));
        QVERIFY(outcome.installPath.endsWith(QLatin1Char('/')));
        QVERIFY(!QFileInfo::exists(outcome.installPath));
        break;
    }
    // A failure changes nothing: no partial package, no staging left behind.
    lock.reset();
    QStringList after = treeOf(work(QString()));
    after.removeAll(QStringLiteral("root"));
    after.removeAll(QStringLiteral("root/.trove.lock"));
    QStringList expected = before;
    expected.removeAll(QStringLiteral("root"));
    expected.removeAll(QStringLiteral("root/.trove.lock"));
    QCOMPARE(after, expected);
}

void tst_PackageJobThread::update_data()
{
    QTest::addColumn<int>("operation");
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
        QVERIFY(writeFile(target + QStringLiteral("/contents/only-in-old"), "old"));
    }
    const QString src = work(QStringLiteral("new"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"), newVersion)));

    const Outcome outcome = runWorker(Operation(operation), src, root);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.installPath, target);
    QCOMPARE(leftovers(root), QStringList());
    if (installedVersion.isNull() && code != 0) {
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    const QString installed = QString::fromUtf8(readFile(target + QStringLiteral("/metadata.json")));
    QVERIFY(installed.contains(code == 0 ? newVersion : installedVersion));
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
    const QString damaged = work(QStringLiteral("new.tar.gz"));
    QVERIFY(makeArchive(QStringLiteral("tar.gz"), src, damaged, false));
    QVERIFY(changeByte(damaged, QFileInfo(damaged).size() - 8));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Could not (open|extract) .*incorrect data check")));
    QCOMPARE(runWorker(Operation::Update, damaged, root).code, 104);
    QCOMPARE(treeOf(target), installed);
    QCOMPARE(readFile(target + QStringLiteral("/metadata.json")),
        metadataJson(QStringLiteral("pkg"), QStringLiteral("1.1")));

    // The root locked for longer than the wait: the new version never replaces the old one halfway.
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("pkg"), QStringLiteral("1.2"))));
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
    QVERIFY(QFile::link(QStringLiteral("nowhere"), target + QStringLiteral("/dangling")));
    QVERIFY(writeFile(target + QStringLiteral("/contents/.hidden/deep/file"), "x"));

    Outcome outcome = runWorker(Operation::Uninstall, target);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.installPath, QString());
    QCOMPARE(outcome.message, QString());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftovers(root), QStringList());
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/kept")));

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
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // %R is the package root, %T the package's directory in it.
    QTest::newRow("root cannot be created")
        << "rootParent" << 101 << "Could not create package root directory: %R: Permission denied";
    QTest::newRow("root cannot be written, directory")
        << "root" << 113 << "Could not copy package to destination: %T: Permission denied";
    QTest::newRow("root cannot be written, archive")
        << "root archive" << 112 << "Could not move package to destination: %T: Permission denied";
    // Copied as an empty directory, the package would lack its files.
    QTest::newRow("a directory of the package cannot be read")
        << "source" << 113 << "Could not copy package to destination: %T: Permission denied";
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

    const QFileDevice::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    const QFileDevice::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    const QString locked = setup == QLatin1String("rootParent") ? parent
        : setup == QLatin1String("source")                      ? src + QStringLiteral("/contents/ui")
                                                                : root;
    QFile::setPermissions(m_work->path(), everyone);
    QFile::setPermissions(parent, everyone);
    QFile::setPermissions(root, everyone);
    QFile::setPermissions(locked, setup == QLatin1String("source") ? QFileDevice::Permissions() : readOnly);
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
    QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    const Outcome outcome = runWorkerAsUser(Operation::Uninstall, target, root);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.code, 0);
    QVERIFY(!QFileInfo::exists(target));
    const QStringList left = leftovers(root);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QLatin1String(".trove-removed-")), qPrintable(left.first()));
    QCOMPARE(treeOf(root + QLatin1Char('/') + left.first()),
        QStringList(
            { QStringLiteral("contents"), QStringLiteral("contents/ui"), QStringLiteral("contents/ui/main.qml") }));

    // The next writer deletes what is left, once it can.
    const QString moved = root + QLatin1Char('/') + left.first() + QStringLiteral("/contents/ui");
    QVERIFY(QFile::setPermissions(moved, everyone));
    const QString src = work(QStringLiteral("src"));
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
        QStringList links;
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
            QVERIFY2(!installed.isSymLink() && !installed.exists(), qPrintable(it.key()));
        }
    }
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
    const int active = ::open(QFile::encodeName(root + QStringLiteral("/.trove-staging-active")).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(active >= 0);
    QCOMPARE(::flock(active, LOCK_EX | LOCK_NB), 0);

    const QString src = work(QStringLiteral("src"));
    QVERIFY(writePackage(src, metadataJson(QStringLiteral("new"))));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Restoring .*half")));
    QVERIFY(runWorker(Operation::Install, src, root).ok);
    ::close(active);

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

    s_lockTimeout = 5000;
    ForeignRootLock lock(root);
    std::thread releaser([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.release();
    });
    const Outcome outcome = runWorker(Operation::Install, src, root);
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
    QVERIFY(QDir(root + QStringLiteral("/pkg")).removeRecursively());

    // With the file present its handler runs, and probehandler knows no such package.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(writeFile(dataDir + QStringLiteral("/vnsrcfiles/greetertheme.vnsrc"), "[Source]\n"));
    const Outcome outcome = runWorker(Operation::Install, src, root);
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
    QCOMPARE(defaultTimeout, 30000);
    Trove::PackageJob::setDependencyHandlerTimeout(1500);
    const auto restoreTimeout
        = qScopeGuard([defaultTimeout] { Trove::PackageJob::setDependencyHandlerTimeout(defaultTimeout); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not finish within 1500 ms")));
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runWorker(Operation::Install, src, work(QStringLiteral("root")));
    QVERIFY(timer.elapsed() >= 1500);
    QCOMPARE(outcome.code, 113);

    const qint64 child = readFile(handlers + QStringLiteral("/child.pid")).trimmed().toLongLong();
    QVERIFY(child > 0);
    QTRY_VERIFY(processIsGone(child));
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
    if (env.isNull()) {
        qunsetenv("TROVE_DEP_RESOLVERS_PATH");
    } else {
        qputenv("TROVE_DEP_RESOLVERS_PATH", env.isEmpty() ? env : QFile::encodeName(handlers));
    }
    const QStringList expected = envDirFirst ? QStringList { handlers, QStringLiteral(TROVE_HANDLER_DIR) }
                                             : QStringList { QStringLiteral(TROVE_HANDLER_DIR) };
    QCOMPARE(Trove::handlerSearchDirs(), expected);
    if (envDirFirst) {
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
    QVERIFY(worker->isRunning());
    delete worker;
}

QTEST_GUILESS_MAIN(tst_PackageJobThread)
#include "tst_packagejobthread.moc"
