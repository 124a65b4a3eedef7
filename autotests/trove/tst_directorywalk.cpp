/*
 * Checks the walk of a directory tree on one or more threads, the list of what an installation
 * copies, and the scan of a package tree. initTestCase() builds one tree with many directories, a
 * deep chain, links, a FIFO and hidden entries, which the tests then only read. walk() drives
 * walkDirectories() with a visitor that logs into a Visits under its mutex. As the order of visits
 * varies with the threads, the tests sort the paths or check what holds in any order. The list and
 * the scan are compared with what QDirIterator and lstat() find.
 */
#include <trove/private/directorywalk_p.h>
#include <trove/private/packagecontents_p.h>
#include <trove/private/packagetreescan_p.h>

#include "filetree.h"
#include "packagefixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Trove;
using PackageFixture::writeFile;

namespace
{
// More directories at the top than the walk queues at once, so that some
// are walked by the thread that finds them, and a few below each.
constexpr int WideDirectories = 300;

// Pads to three digits, so that byte order is also numeric order: 7 gives "d007", which sorts
// before "d017" and "d250".
QString directoryName(int i)
{
    return QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Lists the directory at fd as a walk's visitor does: its sub-directories,
// never a link to one.
std::vector<QByteArray> subdirectoriesOf(int fd)
{
    std::vector<QByteArray> found;
    // closedir() closes the descriptor it was given, and fd belongs to the walk, so the stream
    // works on a duplicate.
    DIR *dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return found;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat info;
        // Without the check for "." and ".." the walk would never end. AT_SYMLINK_NOFOLLOW makes a
        // link report itself, so a link to a directory fails S_ISDIR.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0
            && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return found;
}

// What a walk saw: each directory visited, and each thread that visited.
struct Visits
{
    // Guards both containers while visitors run at the same time. The tests read them without it
    // after walk() has returned.
    std::mutex mutex;
    QStringList paths;
    QSet<int> threads;
};

WalkFailure walk(const QString &top, int threads, Visits &visits, const QSet<QByteArray> &failing = {})
{
    const int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The walk names the top with an empty path, so "(top)" tells a failed open() from a failed
    // visit of the top.
    if (fd < 0)
        return { QByteArray("(top)"), errno };
    const WalkFailure failure = walkDirectories(
        fd,
        [&](int thread, int directoryFd, const QByteArray &path, std::vector<QByteArray> &below) -> WalkFailure {
            {
                // The inner block releases the lock before the directory is listed, so that
                // visitors on several threads can list at the same time.
                const std::lock_guard<std::mutex> lock(visits.mutex);
                visits.paths.append(QString::fromUtf8(path));
                visits.threads.insert(thread);
            }
            // The failure is simulated and nothing on disk changes. Returning before below is
            // filled means that this visit hands no sub-directories to the walk.
            if (failing.contains(path))
                return { path, EACCES };
            below = subdirectoriesOf(directoryFd);
            return {};
        },
        threads);
    ::close(fd);
    return failure;
}

// Every directory below top, top itself as "", by a walk of QDir's.
QStringList directoriesBelow(const QString &top)
{
    // The iterator does not return the top itself, so it is added by hand under the empty path
    // that the visitor receives for it.
    QStringList found { QString() };
    QDirIterator it(
        top, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(top).relativeFilePath(it.next()));
    found.sort();
    return found;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which cannot equal a real digest of 32 bytes.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

bool hasHiddenElement(const QString &path)
{
    const QStringList elements = path.split(QLatin1Char('/'));
    // A hidden directory hides what it holds: "d005/.git/config" counts as hidden because of
    // ".git", though "config" has no leading dot.
    return std::any_of(elements.cbegin(), elements.cend(),
        [](const QString &element) { return element.startsWith(QLatin1Char('.')); });
}

QString describe(const InstallableEntry &entry)
{
    // One line of text per entry lets QCOMPARE print the entries that differ. The permissions are
    // four octal digits, so mode 0751 reads "0751".
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(entry.path)
        .arg(int(entry.kind))
        .arg(entry.permissions, 4, 8, QLatin1Char('0'))
        .arg(entry.size)
        .arg(entry.linkTarget);
}

QString describe(const LeftOutEntry &entry)
{
    return QStringLiteral("%1 %2").arg(entry.path).arg(int(entry.reason));
}
} // namespace

class tst_DirectoryWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void visitsEveryDirectoryOnce_data();
    void visitsEveryDirectoryOnce();
    void reportsTheFailureFirstInByteOrder_data();
    void reportsTheFailureFirstInByteOrder();
    void listsWhatAnInstallCopies();
    void scansEveryEntryAsItIs();

private:
    QTemporaryDir m_work;
    //! A package of many directories, with what a listing leaves out.
    QString m_wide;
};

void tst_DirectoryWalk::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_wide = m_work.filePath(QStringLiteral("wide"));
    for (int i = 0; i < WideDirectories; ++i) {
        const QString directory = m_wide + QLatin1Char('/') + directoryName(i);
        QVERIFY(writeFile(directory + QStringLiteral("/f0"), QByteArray::number(i)));
        // The sizes run from 0 bytes in d000 to 299 * 7 = 2093 bytes in d299, so an empty file is
        // covered too.
        QVERIFY(writeFile(directory + QStringLiteral("/e0/g"), QByteArray(i * 7, 'x')));
        QVERIFY(QDir().mkpath(directory + QStringLiteral("/e1")));
    }
    QVERIFY(writeFile(m_wide + QStringLiteral("/metadata.json"), "{}"));
    // These two modes differ from what a usual umask gives new files and directories, so a listing
    // that assumed default permissions would not match.
    QCOMPARE(::chmod(QFile::encodeName(m_wide + QStringLiteral("/d001/f0")).constData(), 0751), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_wide + QStringLiteral("/d002/e1")).constData(), 0700), 0);
    // A chain deeper than the threads are many.
    QString deep = m_wide + QStringLiteral("/d003/e1");
    // With d003 and e1 above them, the 40 nested directories reach 42 levels below the top.
    for (int i = 0; i < 40; ++i)
        deep += QStringLiteral("/c%1").arg(i);
    QVERIFY(writeFile(deep + QStringLiteral("/end"), "end"));
    QVERIFY(writeFile(m_wide + QStringLiteral("/.hidden/inner/file"), "hidden"));
    QVERIFY(writeFile(m_wide + QStringLiteral("/d005/.git/config"), "hidden"));
    // The FIFO is neither a file, a directory nor a link: the installation list must leave it out,
    // while the scan must record it.
    QCOMPARE(::mkfifo(QFile::encodeName(m_wide + QStringLiteral("/d007/pipe")).constData(), 0644), 0);
    // Resolved from d010/e0, the target is d011/f0 inside the package, so this link is installed.
    QVERIFY(QFile::link(QStringLiteral("../../d011/f0"), m_wide + QStringLiteral("/d010/e0/up")));
    // Two steps up from d012 leave the package. Nothing exists at that place, so the link also
    // dangles.
    QVERIFY(QFile::link(QStringLiteral("../../outside"), m_wide + QStringLiteral("/d012/out")));
    // The target lies inside the package but is hidden and so not installed; the link would lead
    // nowhere in the copy.
    QVERIFY(QFile::link(QStringLiteral("../.hidden/inner/file"), m_wide + QStringLiteral("/d013/to-hidden")));
    // A link to a directory is an entry, never walked into.
    QVERIFY(QFile::link(QStringLiteral("../d015"), m_wide + QStringLiteral("/d014/to-directory")));
}

void tst_DirectoryWalk::visitsEveryDirectoryOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("the calling thread") << 1;
    QTest::newRow("two threads") << 2;
    QTest::newRow("eight threads") << 8;
}

void tst_DirectoryWalk::visitsEveryDirectoryOnce()
{
    QFETCH(int, threads);
    Visits visits;
    const WalkFailure failure = walk(m_wide, threads, visits);
    QVERIFY(!failure.failed());
    visits.paths.sort();
    // The paths are a list, not a set, so a directory visited twice would show up as an extra
    // element.
    QCOMPARE(visits.paths, directoriesBelow(m_wide));
    // Asks only that the numbers lie in 0 to threads - 1, not that each thread got work, which
    // depends on timing.
    for (const int thread : qAsConst(visits.threads))
        QVERIFY2(thread >= 0 && thread < threads, qPrintable(QString::number(thread)));
}

void tst_DirectoryWalk::reportsTheFailureFirstInByteOrder_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("reported");

    QTest::newRow("one, deep") << QStringList { QStringLiteral("d150/e0") } << QStringLiteral("d150/e0");
    // d250 is likely visited first, as the top lists it before d017/e0 exists.
    QTest::newRow("two, the later one shallower")
        << QStringList { QStringLiteral("d250"), QStringLiteral("d017/e0") } << QStringLiteral("d017/e0");
    // Once d017 fails, d017/e0 is never handed to the walk, so its own failure cannot occur.
    QTest::newRow("a directory and one below it")
        << QStringList { QStringLiteral("d017"), QStringLiteral("d017/e0") } << QStringLiteral("d017");
    // "d003/..." sorts before "d004" however deep it goes, so the walk has to follow the chain
    // down before it can settle on a failure.
    QTest::newRow("deep in a chain, and one after it near the top")
        << QStringList { QStringLiteral("d003/e1/c0/c1/c2/c3/c4/c5/c6/c7/c8/c9"), QStringLiteral("d004") }
        << QStringLiteral("d003/e1/c0/c1/c2/c3/c4/c5/c6/c7/c8/c9");
    QTest::newRow("the top") << QStringList { QString() } << QString();
}

// The failure reported, and what was visited before it, do not depend on
// the threads or on which of them found what first.
void tst_DirectoryWalk::reportsTheFailureFirstInByteOrder()
{
    QFETCH(QStringList, failing);
    QFETCH(QString, reported);
    QSet<QByteArray> failingPaths;
    for (const QString &path : qAsConst(failing))
        failingPaths.insert(path.toUtf8());
    for (const int threads : { 1, 8 }) {
        // Timing changes from run to run, so each thread count is tried ten times to meet
        // different orders of visits.
        for (int run = 0; run < 10; ++run) {
            Visits visits;
            const WalkFailure failure = walk(m_wide, threads, visits, failingPaths);
            QCOMPARE(failure.error, EACCES);
            QCOMPARE(QString::fromUtf8(failure.path), reported);
            // What a visit that failed holds was not walked.
            for (const QString &visited : qAsConst(visits.paths)) {
                for (const QString &failed : qAsConst(failing)) {
                    // Everything but the top itself is below an empty path. Otherwise the added
                    // slash keeps the failed directory out: "d017/e0" is below "d017", while
                    // "d017" itself may well have been visited.
                    const bool below
                        = failed.isEmpty() ? !visited.isEmpty() : visited.startsWith(failed + QLatin1Char('/'));
                    QVERIFY2(!below, qPrintable(visited));
                }
            }
        }
    }
}

// What the package's copy is made of: the entries a walk of QDir's finds,
// less the hidden ones, the FIFO and the links that lead nowhere installed.
void tst_DirectoryWalk::listsWhatAnInstallCopies()
{
    const Result<PackageContents> listed = installableEntries(m_wide);
    QVERIFY2(listed, qPrintable(listed.reason()));

    QStringList expected;
    // QDir::System is needed to see the FIFO and the dangling link. Links are not followed, as
    // QDirIterator::FollowSymlinks is not set.
    QDirIterator it(
        m_wide, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(m_wide).relativeFilePath(it.next());
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(it.filePath()).constData(), &status), 0);
        const bool link = S_ISLNK(status.st_mode);
        if (hasHiddenElement(path) || !(link || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
            continue;
        // These two links have targets that are installed as well. The other two, d012/out and
        // d013/to-hidden, belong in the left-out list checked below.
        if (link && path != QLatin1String("d010/e0/up") && path != QLatin1String("d014/to-directory"))
            continue;
        // The mask drops the file type bits and keeps the permissions. Directories and links count
        // as size 0, as what lstat() reports for a directory depends on the file system.
        InstallableEntry entry { path, InstallableEntry::Kind::File, QString(), uint(status.st_mode & 07777),
            S_ISREG(status.st_mode) ? qint64(status.st_size) : 0 };
        if (link) {
            entry.kind = InstallableEntry::Kind::SymLink;
            entry.linkTarget = QFile::decodeName(FileTree::linkText(it.filePath()));
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = InstallableEntry::Kind::Directory;
        }
        expected.append(describe(entry));
    }
    // Sorting whole descriptions still gives path order, because the space after a path sorts
    // before a slash: "d001 ..." comes before "d001/e0 ...".
    expected.sort();
    QStringList entries;
    for (const InstallableEntry &entry : listed->entries)
        entries.append(describe(entry));
    // In byte order, which is QString's for these names.
    QCOMPARE(entries, expected);

    QStringList leftOut;
    for (const LeftOutEntry &entry : listed->leftOut)
        leftOut.append(describe(entry));
    // The list is compared unsorted, so its order matters too. A hidden directory appears once,
    // without what it holds: ".hidden" is there, ".hidden/inner" is not.
    QCOMPARE(leftOut,
        QStringList({ describe({ QStringLiteral(".hidden"), LeftOutEntry::Reason::Hidden }),
            describe({ QStringLiteral("d005/.git"), LeftOutEntry::Reason::Hidden }),
            describe({ QStringLiteral("d007/pipe"), LeftOutEntry::Reason::SpecialFile }),
            describe({ QStringLiteral("d012/out"), LeftOutEntry::Reason::LinkLeadsOutside }),
            describe({ QStringLiteral("d013/to-hidden"), LeftOutEntry::Reason::LinkLeadsToLeftOut }) }));
}

// The scan of a tree is every entry, hidden ones included, as lstat() and a
// read of each file give it.
void tst_DirectoryWalk::scansEveryEntryAsItIs()
{
    const PackageRecord scanned = scanPackageTree(m_wide, PackageRecord::Digests::Taken);
    QVERIFY2(scanned.isValid(), qPrintable(scanned.errorString()));

    QVector<PackageRecordEntry> expected;
    QDirIterator it(
        m_wide, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        PackageRecordEntry entry;
        entry.path = QDir(m_wide).relativeFilePath(path).toUtf8();
        entry.mode = uint(status.st_mode & 07777);
        if (S_ISREG(status.st_mode)) {
            entry.kind = PackageRecordEntry::Kind::File;
            entry.size = qint64(status.st_size);
            // Taken for regular files only; opening the FIFO to read it would block, as nothing
            // writes to it.
            entry.sha256 = sha256Of(path);
        } else if (S_ISLNK(status.st_mode)) {
            entry.kind = PackageRecordEntry::Kind::SymLink;
            entry.linkTarget = FileTree::linkText(path);
        } else {
            // The FIFO ends up as Other. Directories and the FIFO keep the default size, digest
            // and link target of a new entry.
            entry.kind
                = S_ISDIR(status.st_mode) ? PackageRecordEntry::Kind::Directory : PackageRecordEntry::Kind::Other;
        }
        expected.append(entry);
    }
    // QDirIterator promises no order, while the scan's entries are expected in byte order of their
    // paths.
    std::sort(expected.begin(), expected.end(),
        [](const PackageRecordEntry &a, const PackageRecordEntry &b) { return a.path < b.path; });
    // Comparing the counts first makes a missing or extra entry show as two numbers.
    QCOMPARE(scanned.entries().size(), expected.size());
    QCOMPARE(scanned.entries(), expected);
}

QTEST_GUILESS_MAIN(tst_DirectoryWalk)
#include "tst_directorywalk.moc"
