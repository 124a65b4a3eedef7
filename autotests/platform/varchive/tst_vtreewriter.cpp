/*
 * Tests VTreeWriter against real directories: one source tree is built once, then each row writes
 * into a temporary directory of its own. The calls follow one order: settings, open(), the
 * directory, link and file calls, then finish(), whose result counts as much as theirs because a
 * pool of threads may fail after copyFile() has accepted a file. Success is judged by comparing
 * the two trees on disk, failure by errorNumber() and errorString(). Rows that differ just in
 * thread count expect the same outcome.
 */
#include "filedigests.h"
#include "filetree.h"
#include "packagefixture.h"

#include <varchive/vtreewriter.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using FileTree::describeTree;
using PackageFixture::readFile;
using PackageFixture::writeFile;

namespace
{
// What describeTree() leaves out: the permission bits of every entry but links.
QMap<QString, int> modesOf(const QString &root)
{
    // Keys are relative to root, so the maps of two trees in different places can be compared
    // directly. An entry that lstat() cannot read is left out and shows up as a difference if the
    // other tree has it.
    QMap<QString, int> modes;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISLNK(info.st_mode))
            modes.insert(QDir(root).relativeFilePath(path), int(info.st_mode & 07777));
    }
    return modes;
}

// Writes the tree below source into writer as the directory copy does: each
// directory before what it holds.
bool writeTree(VTreeWriter &writer, const QString &source)
{
    // Hidden and System matter here: without System, Qt leaves out dangling links and special
    // files. The iterator does not descend through links, as FollowSymlinks is not given.
    QDirIterator it(
        source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(QDir(source).relativeFilePath(it.next()));
    // Sorted, a directory comes before its entries.
    std::sort(paths.begin(), paths.end());
    for (const QString &path : qAsConst(paths)) {
        const QString from = source + QLatin1Char('/') + path;
        const QFileInfo info(from);
        struct stat status;
        if (::lstat(QFile::encodeName(from).constData(), &status) != 0)
            return false;
        // The link test comes first because isDir() follows links: a link to a directory would
        // otherwise be created as a directory, and a link to a file would be copied as that file's
        // content.
        bool ok = false;
        if (info.isSymLink())
            ok = writer.makeSymLink(path, QFile::decodeName(FileTree::linkText(from)));
        else if (info.isDir())
            ok = writer.makeDirectory(path, int(status.st_mode & 0777));
        else
            ok = writer.copyFile(path, from, int(status.st_mode & 0777));
        if (!ok)
            return false;
    }
    // Copies that were accepted may still be waiting or running, so success is known only once
    // finish() returns. After an earlier failure this line is not reached and finish() is not
    // called.
    return writer.finish();
}
} // namespace

// Qt Test runs initTestCase() before the other slots, and calls each test once for every row of
// the slot with the same name plus _data.
class tst_VTreeWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void writesTheSameTreeOnAnyThreads_data();
    void writesTheSameTreeOnAnyThreads();
    void neverFollowsOrOverwritesWhatIsInTarget_data();
    void neverFollowsOrOverwritesWhatIsInTarget();
    void refusesPathsThatAreNotPlain_data();
    void refusesPathsThatAreNotPlain();
    void reportsTheFirstFailureOnAnyThreads_data();
    void reportsTheFirstFailureOnAnyThreads();
    void stopsWhenInterrupted_data();
    void stopsWhenInterrupted();

private:
    // Holds the source tree and the directories of the rows, and removes them all when the test
    // object is destroyed.
    QTemporaryDir m_work;
    // Set by initTestCase(); the tests only read from it, so the rows do not depend on each other.
    QString m_source;
};

void tst_VTreeWriter::initTestCase()
{
    QVERIFY(m_work.isValid());
    // A umask that keeps every bit, so that the modes given are the modes seen.
    ::umask(0);
    // Many small files in a few directories, some larger ones, empty files,
    // odd modes, links and empty directories.
    m_source = m_work.filePath(QStringLiteral("source"));
    // The fixed seed gives the same sizes and contents on each run, so a failure can be repeated.
    QRandomGenerator generator(11);
    for (int i = 0; i < 400; ++i) {
        const QString path = QStringLiteral("%1/d%2/e%3/f%4").arg(m_source).arg(i % 7).arg(i % 3).arg(i);
        // Sizes are drawn below 900000 bytes for i = 0, 60, ... 360, seven files in all, and below
        // 4000 for the rest.
        QByteArray data(int(generator.bounded(i % 60 == 0 ? 900000 : 4000)), Qt::Uninitialized);
        for (char &byte : data)
            byte = char('a' + generator.bounded(26));
        QVERIFY(writeFile(path, data));
        // The test for 11 wins where both match: file 143, divisible by 11 and 13, gets 0755.
        const mode_t mode = i % 11 == 0 ? 0755 : i % 13 == 0 ? 0600 : 0644;
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    QVERIFY(writeFile(m_source + QStringLiteral("/empty-file"), QByteArray()));
    QVERIFY(QDir().mkpath(m_source + QStringLiteral("/empty/dir")));
    // Sets this directory apart from the others, so that a directory mode lost in the copy shows
    // in modesOf().
    QCOMPARE(::chmod(QFile::encodeName(m_source + QStringLiteral("/empty")).constData(), 0700), 0);
    // The target exists: i = 3 gives d3, e0 and f3. The next link resolves to "missing" below the
    // source, which is never made, so a writer that needs a link's target to exist fails there.
    QVERIFY(QFile::link(QStringLiteral("d3/e0/f3"), m_source + QStringLiteral("/link")));
    QVERIFY(QFile::link(QStringLiteral("../missing"), m_source + QStringLiteral("/d1/dangling")));
}

void tst_VTreeWriter::writesTheSameTreeOnAnyThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("digests");
    QTest::newRow("the calling thread") << 1 << false;
    QTest::newRow("two threads") << 2 << false;
    QTest::newRow("eight threads") << 8 << false;
    QTest::newRow("the calling thread, digests") << 1 << true;
    QTest::newRow("eight threads, digests") << 8 << true;
}

// The copy is the source, content, modes and links, whatever the threads,
// and the digests taken while copying are those of the files copied.
void tst_VTreeWriter::writesTheSameTreeOnAnyThreads()
{
    QFETCH(int, threads);
    QFETCH(bool, digests);
    // Removed at the end of the row. The target's parents a and b do not exist yet, so the writer
    // has to create them.
    QTemporaryDir row(m_work.filePath(QStringLiteral("threads-XXXXXX")));
    const QString target = row.filePath(QStringLiteral("a/b/target"));
    VTreeWriter writer(target, threads);
    writer.setTakesDigests(digests);
    QVERIFY(writer.open());
    QVERIFY2(writeTree(writer, m_source), qPrintable(writer.errorString()));
    QCOMPARE(writer.errorNumber(), 0);

    const QMap<QString, QString> tree = describeTree(target);
    // 7 directories d0 to d6, 21 directories e0 to e2 below them, 400 files, and 5 more entries:
    // empty-file, empty, empty/dir, link and d1/dangling. The fixed count keeps the next
    // comparison from passing on two empty descriptions.
    QCOMPARE(tree.size(), 7 + 21 + 400 + 5);
    QCOMPARE(tree, describeTree(m_source));
    QCOMPARE(modesOf(target), modesOf(m_source));
    qint64 bytes = 0;
    for (QDirIterator it(m_source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        // QDir::Files also lists a link to a file, and size() follows it. Counting "link" would
        // add the bytes of d3/e0/f3 a second time, while the writer copies no content for a link.
        it.next();
        bytes += it.fileInfo().isSymLink() ? 0 : it.fileInfo().size();
    }
    QCOMPARE(writer.bytesCopied(), bytes);
    if (digests)
        QCOMPARE(FileDigests::compare(target, writer.fileDigests()), QString());
    else
        QVERIFY(writer.fileDigests().isEmpty());
}

void tst_VTreeWriter::neverFollowsOrOverwritesWhatIsInTarget_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("error");

    for (const int threads : { 1, 8 }) {
        const QByteArray suffix = threads == 1 ? ", one thread" : ", eight threads";
        // ENOTDIR although the link leads to a directory: the link itself is what stands in the
        // way.
        QTest::newRow(("link to outside in a directory's place" + suffix).constData())
            << "directory link" << threads << ENOTDIR;
        QTest::newRow(("link to outside in a file's place" + suffix).constData()) << "file link" << threads << EEXIST;
        QTest::newRow(("file in a file's place" + suffix).constData()) << "file" << threads << EEXIST;
        QTest::newRow(("file in a directory's place" + suffix).constData())
            << "file for directory" << threads << ENOTDIR;
    }
}

// A link already in the target is never followed, a file never overwritten;
// the write fails, naming the path, and outside stays empty.
void tst_VTreeWriter::neverFollowsOrOverwritesWhatIsInTarget()
{
    QFETCH(QString, existing);
    QFETCH(int, threads);
    QFETCH(int, error);

    QTemporaryDir row(m_work.filePath(QStringLiteral("existing-XXXXXX")));
    const QString target = row.filePath(QStringLiteral("target"));
    const QString outside = row.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(target));
    const QString sourceFile = row.filePath(QStringLiteral("new"));
    QVERIFY(writeFile(sourceFile, "new"));
    if (existing == QLatin1String("directory link")) {
        QVERIFY(QFile::link(outside, target + QStringLiteral("/a")));
    } else if (existing == QLatin1String("file link")) {
        QVERIFY(QDir().mkpath(target + QStringLiteral("/a")));
        // outside/b does not exist, so creating a/b through this link would make a file in
        // outside, which the check for an empty directory below would catch.
        QVERIFY(QFile::link(outside + QStringLiteral("/b"), target + QStringLiteral("/a/b")));
    } else if (existing == QLatin1String("file")) {
        QVERIFY(writeFile(target + QStringLiteral("/a/b"), "old"));
    } else {
        QVERIFY(writeFile(target + QStringLiteral("/a"), "old"));
    }

    VTreeWriter writer(target, threads);
    QVERIFY(writer.open());
    // Enough files for the pool to be busy when the failing one comes.
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i)
        ok = writer.copyFile(QStringLiteral("before%1").arg(i), sourceFile, 0644);
    // The && stops at the first failure, as a real caller would. In the file rows "a" is already a
    // directory, so the copy to a/b is the call that meets the obstacle.
    ok = ok && writer.makeDirectory(QStringLiteral("a")) && writer.copyFile(QStringLiteral("a/b"), sourceFile, 0644);
    // finish() stands on the left so that it runs even when ok is already false.
    ok = writer.finish() && ok;
    QVERIFY(!ok);
    QCOMPARE(writer.errorNumber(), error);
    // The opening quote is part of the match: it accepts "a" and "a/b" but not one of the "before"
    // files.
    QVERIFY2(writer.errorString().contains(QLatin1String("\"a")), qPrintable(writer.errorString()));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (existing == QLatin1String("file"))
        QCOMPARE(readFile(target + QStringLiteral("/a/b")), QByteArray("old"));
    if (existing == QLatin1String("file for directory"))
        QCOMPARE(readFile(target + QStringLiteral("/a")), QByteArray("old"));
}

void tst_VTreeWriter::refusesPathsThatAreNotPlain_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("a parent") << "../escaped";
    // Resolves to "escaped" beside the target, but only if "a" exists, which is why the test makes
    // that directory first.
    QTest::newRow("a parent further in") << "a/../../escaped";
    QTest::newRow("absolute") << "/escaped";
    QTest::newRow("an empty element") << "a//escaped";
    QTest::newRow("a dot") << "./escaped";
    QTest::newRow("a trailing slash") << "escaped/";
    QTest::newRow("empty") << "";
    // Joined from pieces to keep the NUL inside the string: the path has 8 characters, but a C
    // function would read just "esc".
    QTest::newRow("a NUL") << QStringLiteral("esc") + QChar(0) + QStringLiteral("aped");
}

// Each kind of write refuses a path that could land elsewhere than below the
// target, or be read two ways.
void tst_VTreeWriter::refusesPathsThatAreNotPlain()
{
    QFETCH(QString, path);
    QTemporaryDir row(m_work.filePath(QStringLiteral("names-XXXXXX")));
    // One level down, so that "../escaped" would land in "in", where the listing at the end would
    // show it.
    const QString target = row.filePath(QStringLiteral("in/target"));
    const QString sourceFile = row.filePath(QStringLiteral("source"));
    QVERIFY(writeFile(sourceFile, "data"));

    for (const int kind : { 0, 1, 2 }) {
        VTreeWriter writer(target, 4);
        QVERIFY(writer.open());
        // The three rounds share one target, so from the second on this also requires an existing
        // directory to be accepted.
        QVERIFY(writer.makeDirectory(QStringLiteral("a")));
        const bool ok = kind == 0 ? writer.makeDirectory(path)
            : kind == 1           ? writer.makeSymLink(path, QStringLiteral("a"))
                                  : writer.copyFile(path, sourceFile, 0644);
        // The call itself must refuse, even with four threads; finish() must then still report the
        // failure.
        QVERIFY(!ok);
        QVERIFY(!writer.finish());
        QCOMPARE(writer.errorNumber(), EINVAL);
    }
    QCOMPARE(QDir(row.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ QStringLiteral("in"), QStringLiteral("source") }));
    QCOMPARE(QDir(row.filePath(QStringLiteral("in"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ QStringLiteral("target") }));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({ QStringLiteral("a") }));
}

void tst_VTreeWriter::reportsTheFirstFailureOnAnyThreads_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("error");
    QTest::newRow("a source that is missing") << "missing" << ENOENT;
    // ELOOP is the error open() gives for a link when told not to follow it.
    QTest::newRow("a source that is a link") << "link" << ELOOP;
    QTest::newRow("a source that is a FIFO") << "fifo" << EINVAL;
}

// Two sources fail: on any threads the failure reported is the first one's,
// the one a single thread stops at.
void tst_VTreeWriter::reportsTheFirstFailureOnAnyThreads()
{
    QFETCH(QString, first);
    QFETCH(int, error);
    QTemporaryDir row(m_work.filePath(QStringLiteral("failures-XXXXXX")));
    const QString sources = row.filePath(QStringLiteral("sources"));
    for (int i = 0; i < 300; ++i)
        QVERIFY(writeFile(QStringLiteral("%1/d%2/f%3").arg(sources).arg(i % 5).arg(i), QByteArray(100, 'x')));
    // File 200 lies in d0 since 200 % 5 is 0, and file 249, removed below, in d4. With eight
    // threads the later one may fail first, yet file 200 must be reported.
    const QString firstBad = QStringLiteral("%1/d0/f200").arg(sources);
    QVERIFY(QFile::remove(firstBad));
    // The link points to d0/f0, a good file, so the copy fails only if the link is not followed.
    // Opening a FIFO for reading normally waits for a writing end, and none comes here, so a plain
    // open would hang the test.
    if (first == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("f0"), firstBad));
    else if (first == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(firstBad).constData(), 0644), 0);
    QVERIFY(QFile::remove(QStringLiteral("%1/d4/f249").arg(sources)));

    QStringList messages;
    for (const int threads : { 1, 8 }) {
        VTreeWriter writer(row.filePath(QStringLiteral("target-%1").arg(threads)), threads);
        QVERIFY(writer.open());
        for (int d = 0; d < 5; ++d)
            QVERIFY(writer.makeDirectory(QStringLiteral("d%1").arg(d)));
        bool ok = true;
        for (int i = 0; i < 300 && ok; ++i) {
            const QString path = QStringLiteral("d%1/f%2").arg(i % 5).arg(i);
            ok = writer.copyFile(path, sources + QLatin1Char('/') + path, 0644);
        }
        // The value of ok is not checked: with a pool, all 300 calls may be accepted before a
        // failure is known.
        QVERIFY(!writer.finish());
        QCOMPARE(writer.errorNumber(), error);
        messages.append(writer.errorString());
    }
    // In the "missing" row both bad files give ENOENT, so only the path in the message tells which
    // one was reported. The messages can be equal only if they leave out the target, whose name
    // differs between the rounds.
    QVERIFY2(messages.at(0).startsWith(firstBad), qPrintable(messages.at(0)));
    QCOMPARE(messages.at(1), messages.at(0));
}

void tst_VTreeWriter::stopsWhenInterrupted_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("the calling thread") << 1;
    QTest::newRow("eight threads") << 8;
}

// Once the check says stop, the writer fails with ECANCELED and drops the
// copies it has not begun.
void tst_VTreeWriter::stopsWhenInterrupted()
{
    QFETCH(int, threads);
    QTemporaryDir row(m_work.filePath(QStringLiteral("interrupted-XXXXXX")));
    const QString target = row.filePath(QStringLiteral("target"));
    VTreeWriter writer(target, threads);
    int asked = 0;
    // The first 100 calls return false and the 101st returns true. The counter is a plain int
    // without locking, so the check must not be called from several threads at once.
    writer.setInterruptionCheck([&asked] { return ++asked > 100; });
    QVERIFY(writer.open());
    int accepted = 0;
    const QString sourceFile = m_source + QStringLiteral("/d0/e0/f0");
    while (accepted < 1000 && writer.copyFile(QStringLiteral("f%1").arg(accepted), sourceFile, 0644))
        ++accepted;
    // Exactly 100 means that each copyFile() asks once, and that neither open() nor the pool uses
    // up any calls. The limit of 1000 ends the loop if the stop never comes.
    QCOMPARE(accepted, 100);
    QVERIFY(!writer.finish());
    QCOMPARE(writer.errorNumber(), ECANCELED);
    // Fewer is allowed, since accepted copies that had not begun are dropped.
    QVERIFY(QDir(target).entryList(QDir::Files).size() <= 100);
    // A call after the stop fails at once.
    QVERIFY(!writer.makeDirectory(QStringLiteral("later")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/later")));
}

QTEST_GUILESS_MAIN(tst_VTreeWriter)
#include "tst_vtreewriter.moc"
