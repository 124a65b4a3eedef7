// The archive writer: what it stores, that it stores the same bytes whatever
// the time zone and locale, and that an archive appears whole or not at all.

#include "packagefixture.h"

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <varchive/varchivewriter.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
using Format = VArchiveWriter::Format;
using PackageFixture::writeFile;

// One entry as libarchive's reader sees it in the written archive.
struct ReadEntry
{
    QString path;
    int type = 0;
    int mode = 0;
    // Starts at -1, as gid and mtime do, so that a value never filled in cannot pass for the 0 the
    // tests expect of a stored owner.
    qint64 uid = -1;
    qint64 gid = -1;
    QString owner;
    QString group;
    // Seconds since the epoch, or -1 when the entry carries no time at all.
    qint64 mtime = -1;
    int xattrs = 0;
    QByteArray data;
    QString linkTarget;
};

// Lets a unique_ptr own the reader, so that readBack() frees it on its early return as well;
// archive_read_free() also closes the file.
struct ArchiveReaderDeleter
{
    void operator()(archive *reader) const { archive_read_free(reader); }
};

// Lists the entries in stored order, using libarchive directly so that the writer is judged by an
// independent reader. A file that cannot be opened gives an empty list, and an error further on
// ends the list early, so callers check the number of entries before they index into it.
QVector<ReadEntry> readBack(const QString &fileName)
{
    QVector<ReadEntry> entries;
    std::unique_ptr<archive, ArchiveReaderDeleter> reader(archive_read_new());
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(fileName).constData(), 10240) != ARCHIVE_OK)
        return entries;
    // Owned by the reader and reused for the next header, which is why everything wanted from it
    // is copied into a ReadEntry.
    archive_entry *entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        ReadEntry read;
        read.path = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        read.type = int(archive_entry_filetype(entry));
        read.mode = int(archive_entry_perm(entry));
        read.uid = archive_entry_uid(entry);
        read.gid = archive_entry_gid(entry);
        read.owner = QString::fromUtf8(archive_entry_uname(entry));
        read.group = QString::fromUtf8(archive_entry_gname(entry));
        read.mtime = archive_entry_mtime_is_set(entry) ? qint64(archive_entry_mtime(entry)) : -1;
        read.xattrs = archive_entry_xattr_count(entry);
        // Only a symbolic link has a target; for other types libarchive returns null here.
        if (read.type == AE_IFLNK)
            read.linkTarget = QString::fromUtf8(archive_entry_symlink_utf8(entry));
        // archive_read_data() gives 0 at the end of an entry and a negative value on an error, and
        // both end the loop. Directories and links hold no data and leave the array empty.
        char buffer[4096];
        la_ssize_t got;
        while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            read.data.append(buffer, int(got));
        entries.append(read);
    }
    return entries;
}

// Gives an empty array for an unreadable file as well as for an empty one, so comparing two
// results proves something only once one of them is known not to be empty.
QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entries of a small package, written the same way in every test.
bool writeSample(VArchiveWriter &writer, const QString &sources, qint64 mtime = 1700000000)
{
    // A fixed time in place of the clock's: entries() looks for this very number in the tar
    // formats, and reproducible() needs it to be equal in both runs.
    writer.setModificationTime(mtime);
    // The chain stops at the first step that fails, so commit() is reached only when every entry
    // was accepted, and the caller can print errorString() for the step that failed. The last file
    // stores a.txt a second time under a name outside ASCII, which shows whether the encoding of
    // names depends on the locale.
    return writer.open() && writer.addDirectory(QStringLiteral("pkg"))
        && writer.addFile(QStringLiteral("pkg/a.txt"), sources + QStringLiteral("/a.txt"), false)
        && writer.addFile(QStringLiteral("pkg/run.sh"), sources + QStringLiteral("/run.sh"), true)
        && writer.addSymLink(QStringLiteral("pkg/link"), QStringLiteral("a.txt"))
        && writer.addFile(QString::fromUtf8("pkg/gr\xc3\xbc\xc3\x9f.txt"), sources + QStringLiteral("/a.txt"), false)
        && writer.commit();
}

// Runs write with TZ and the C library's locale set as given, then puts both back.
template<typename Write>
bool withZoneAndLocale(const char *zone, const char *locale, Write write)
{
    // A null array means that TZ was not set, an empty one that it was set to nothing; the
    // restoring code below needs the difference to choose between unsetting and setting.
    const QByteArray oldZone = qgetenv("TZ");
    // With a null locale setlocale() only reports the current one. Its string may be overwritten
    // by the next call, so it is copied into a QByteArray here.
    const QByteArray oldLocale = std::setlocale(LC_ALL, nullptr);
    // The C library takes up a changed TZ reliably only through tzset(), hence the call after this
    // change and again after the old value is back.
    qputenv("TZ", zone);
    ::tzset();
    std::setlocale(LC_ALL, locale);
    // Kept in a variable so that zone and locale are put back whether or not write succeeded; both
    // belong to the whole process and would leak into later tests.
    const bool ok = write();
    std::setlocale(LC_ALL, oldLocale.constData());
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    ::tzset();
    return ok;
}
} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() before the
// tests, and calls a test once for each row of the slot of the same name ending in _data.
class TestVArchiveWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formatForFileName_data();
    void formatForFileName();
    void entries_data();
    void entries();
    void reproducible_data();
    void reproducible();
    void readByOurReader_data();
    void readByOurReader();
    void compressionHeaders();
    void xzInBlocks();
    void existingOutput();
    void nothingLeftBehind();
    void abandonedTemporariesAreRemoved();
    void refusedEntries_data();
    void refusedEntries();

private:
    // Filled once by initTestCase() and only read afterwards. Each test writes its archives into a
    // temporary directory of its own, so no test sees another's output.
    QTemporaryDir m_sources;
};

void TestVArchiveWriter::initTestCase()
{
    QVERIFY(m_sources.isValid());
    QVERIFY(writeFile(m_sources.filePath(QStringLiteral("a.txt")), "hello\n"));
    // Asked for as 0700 on disk, while entries() expects 0755 in the archive: the stored mode has
    // to come from the executable flag given to addFile(), not from the permissions of the source.
    QVERIFY(writeFile(m_sources.filePath(QStringLiteral("run.sh")), "#!/bin/sh\necho run\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestVArchiveWriter::formatForFileName_data()
{
    QTest::addColumn<QString>("name");
    // The format travels as an int, so the enum needs no metatype for the data table; -1 stands
    // for a name that yields no format.
    QTest::addColumn<int>("format");
    QTest::newRow("zip") << QStringLiteral("a/pkg-1.0.zip") << int(Format::Zip);
    QTest::newRow("tar.gz") << QStringLiteral("pkg.tar.gz") << int(Format::TarGzip);
    // The ending is matched without regard to case.
    QTest::newRow("tar.xz in capitals") << QStringLiteral("PKG.TAR.XZ") << int(Format::TarXz);
    QTest::newRow("tgz") << QStringLiteral("pkg.tgz") << -1;
    QTest::newRow("plain tar") << QStringLiteral("pkg.tar") << -1;
    QTest::newRow("gz alone") << QStringLiteral("pkg.gz") << -1;
    QTest::newRow("no ending") << QStringLiteral("pkg") << -1;
}

void TestVArchiveWriter::formatForFileName()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    const std::optional<Format> found = VArchiveWriter::formatForFileName(name);
    QCOMPARE(found ? int(*found) : -1, format);
}

// Also supplies the rows of reproducible() and readByOurReader(), so a row added here runs in all
// three tests. The name serves as a file name there too, with a prefix in reproducible().
void TestVArchiveWriter::entries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("zip") << QStringLiteral("out.zip") << int(Format::Zip);
    QTest::newRow("tar.gz") << QStringLiteral("out.tar.gz") << int(Format::TarGzip);
    QTest::newRow("tar.xz") << QStringLiteral("out.tar.xz") << int(Format::TarXz);
}

void TestVArchiveWriter::entries()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QTemporaryDir output;
    QVERIFY(output.isValid());
    VArchiveWriter writer(output.filePath(name), Format(format));
    QVERIFY2(writeSample(writer, m_sources.path()), qPrintable(writer.errorString()));

    const QVector<ReadEntry> entries = readBack(output.filePath(name));
    // A failing QCOMPARE returns from the test, so the at() calls below stay in range: one
    // directory, three files and one link.
    QCOMPARE(entries.size(), 5);
    // In the order given; a directory is marked by a trailing '/'.
    const QStringList paths { QStringLiteral("pkg/"), QStringLiteral("pkg/a.txt"), QStringLiteral("pkg/run.sh"),
        QStringLiteral("pkg/link"), QString::fromUtf8("pkg/gr\xc3\xbc\xc3\x9f.txt") };
    const QVector<int> types { AE_IFDIR, AE_IFREG, AE_IFREG, AE_IFLNK, AE_IFREG };
    // Directories get 0755, files 0644 or 0755 depending on the executable flag, and links 0777.
    const QVector<int> modes { 0755, 0644, 0755, 0777, 0644 };
    for (int i = 0; i < entries.size(); ++i) {
        const ReadEntry &entry = entries.at(i);
        QCOMPARE(entry.path, paths.at(i));
        QCOMPARE(entry.type, types.at(i));
        QCOMPARE(entry.mode, modes.at(i));
        // Owner and group are always stored as 0, not as those of the user running the test.
        QCOMPARE(entry.uid, 0);
        QCOMPARE(entry.gid, 0);
        // A missing name arrives as a null string, which compares equal to an empty one, so this
        // holds for formats that store an empty name and for those that store none.
        QCOMPARE(entry.owner, QString());
        QCOMPARE(entry.group, QString());
        QCOMPARE(entry.xattrs, 0);
        // A zip holds no time of its own but the fixed DOS time, which the
        // reader turns into a local time of 1980-01-01.
        if (Format(format) != Format::Zip)
            QCOMPARE(entry.mtime, 1700000000);
    }
    QCOMPARE(entries.at(1).data, QByteArray("hello\n"));
    QCOMPARE(entries.at(2).data, QByteArray("#!/bin/sh\necho run\n"));
    QCOMPARE(entries.at(3).linkTarget, QStringLiteral("a.txt"));
    QCOMPARE(entries.at(4).data, QByteArray("hello\n"));
}

void TestVArchiveWriter::reproducible_data()
{
    entries_data();
}

// The same entries give the same bytes in another time zone and locale, and
// at another moment: nothing of the machine or the clock gets in.
void TestVArchiveWriter::reproducible()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString first = output.filePath(QStringLiteral("1-") + name);
    const QString second = output.filePath(QStringLiteral("2-") + name);
    QVERIFY(withZoneAndLocale("UTC", "C.UTF-8", [&] {
        VArchiveWriter writer(first, Format(format));
        return writeSample(writer, m_sources.path());
    }));
    // Longer than a second, so that a clock time kept in whole seconds, as in a gzip header, would
    // differ between the two archives.
    QTest::qSleep(1100);
    // In POSIX notation the offset is what has to be added to local time to reach UTC, so -5:30
    // lies five and a half hours east of it. A local time that slipped into the archive would show
    // as a difference.
    QVERIFY(withZoneAndLocale("IST-5:30", "C", [&] {
        VArchiveWriter writer(second, Format(format));
        return writeSample(writer, m_sources.path());
    }));
    // Two unreadable files would compare as equal, so this check has to come first.
    QVERIFY(!contentOf(first).isEmpty());
    QCOMPARE(contentOf(first), contentOf(second));
}

void TestVArchiveWriter::readByOurReader_data()
{
    entries_data();
}

// What the installer's reader makes of it: the same tree, exactly.
void TestVArchiveWriter::readByOurReader()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QTemporaryDir output;
    QVERIFY(output.isValid());
    VArchiveWriter writer(output.filePath(name), Format(format));
    QVERIFY(writeSample(writer, m_sources.path()));

    // Both readers are used through the common base class, so the checks below are the same for
    // zip and tar.
    std::unique_ptr<VArchive> reader;
    if (Format(format) == Format::Zip)
        reader = std::make_unique<VZip>(output.filePath(name));
    else
        reader = std::make_unique<VTar>(output.filePath(name));
    QVERIFY(reader->open(QIODevice::ReadOnly));
    const QString tree = output.filePath(QStringLiteral("tree"));
    QVERIFY2(reader->directory()->copyTo(tree, true), qPrintable(reader->errorString()));
    QCOMPARE(contentOf(tree + QStringLiteral("/pkg/a.txt")), QByteArray("hello\n"));
    QVERIFY(QFileInfo(tree + QStringLiteral("/pkg/run.sh")).isExecutable());
    QVERIFY(!QFileInfo(tree + QStringLiteral("/pkg/a.txt")).isExecutable());
    // The link stores the relative target "a.txt"; symLinkTarget() resolves it against the
    // directory of the link and returns an absolute path.
    QCOMPARE(QFile::symLinkTarget(tree + QStringLiteral("/pkg/link")), tree + QStringLiteral("/pkg/a.txt"));
    QCOMPARE(contentOf(tree + QString::fromUtf8("/pkg/gr\xc3\xbc\xc3\x9f.txt")), QByteArray("hello\n"));
}

// Neither compression header carries a time or a name: gzip's holds a zero
// time and no flags, each zip entry the earliest DOS time.
void TestVArchiveWriter::compressionHeaders()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    VArchiveWriter gzip(output.filePath(QStringLiteral("a.tar.gz")), Format::TarGzip);
    QVERIFY(writeSample(gzip, m_sources.path()));
    const QByteArray gz = contentOf(gzip.fileName());
    // Two bytes of gzip signature, then 8 for deflate. The flags follow at offset 3, where 0 means
    // no optional field such as a file name, and the time fills offsets 4 to 7.
    QVERIFY(gz.startsWith("\x1f\x8b\x08"));
    QCOMPARE(int(gz.at(3)), 0);
    QCOMPARE(gz.mid(4, 4), QByteArray(4, '\0'));

    VArchiveWriter zip(output.filePath(QStringLiteral("a.zip")), Format::Zip);
    QVERIFY(writeSample(zip, m_sources.path()));
    const QByteArray zipData = contentOf(zip.fileName());
    // The signature of a local file header, so the fixed offsets below apply to the first entry. A
    // DOS date packs the years since 1980, the month and the day as year << 9 | month << 5 | day:
    // 0 | 32 | 1 = 0x21, stored low byte first as 21 00.
    QVERIFY(zipData.startsWith("PK\x03\x04"));
    // Local header: time at offset 10, date at 12 (1980-01-01: day 1, month 1).
    QCOMPARE(zipData.mid(10, 4), QByteArray("\x00\x00\x21\x00", 4));
}

// A tar.xz is written in blocks of 4 MiB whose headers give their sizes,
// which is what a reader needs to decode them on several threads.
void TestVArchiveWriter::xzInBlocks()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xz")).isEmpty())
        QSKIP("xz is not installed");
    QTemporaryDir output;
    QVERIFY(output.isValid());
    QByteArray text;
    // The fixed seed gives the same text in every run.
    QRandomGenerator generator(3);
    // Just over 10 MiB, so that the tar stream fills two blocks of 4 MiB and leaves about 2 MiB
    // for a third, the count expected at the end.
    while (text.size() < 10 * 1024 * 1024)
        text += "Item { width: " + QByteArray::number(generator.bounded(1000)) + " }\n";
    const QString large = output.filePath(QStringLiteral("large.qml"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    // Closing flushes what QFile still buffers; the writer opens the file by name and would
    // otherwise miss the tail.
    file.close();
    VArchiveWriter writer(output.filePath(QStringLiteral("a.tar.xz")), Format::TarXz);
    QVERIFY(writer.open());
    QVERIFY(writer.addFile(QStringLiteral("pkg/large.qml"), large, false));
    QVERIFY2(writer.commit(), qPrintable(writer.errorString()));

    QProcess list;
    // --robot prints fields separated by tabs in a fixed order, and the doubled -v adds a line for
    // each block. Counted from 0, field 7 is the uncompressed size and field 12 the flags of the
    // block header.
    list.start(QStringLiteral("xz"), { QStringLiteral("--robot"), QStringLiteral("-lvv"), writer.fileName() });
    QVERIFY(list.waitForFinished(30000));
    QCOMPARE(list.exitCode(), 0);
    int blocks = 0;
    const QList<QByteArray> lines = list.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        // value() returns an empty array for an index out of range, so short lines are passed over
        // without a check of their length.
        if (fields.value(0) != "block")
            continue;
        ++blocks;
        // "cu": the header holds the compressed and the uncompressed size.
        QCOMPARE(fields.value(12), QByteArray("cu"));
        QVERIFY(fields.value(7).toLongLong() <= 4 * 1024 * 1024);
    }
    QCOMPARE(blocks, 3);
}

// Three writers take the same name in turn: one finds the file there from the start, one sees it
// appear after open(), and one is allowed to replace it.
void TestVArchiveWriter::existingOutput()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString name = output.filePath(QStringLiteral("out.tar.gz"));
    QVERIFY(writeFile(name, "old"));

    VArchiveWriter refused(name, Format::TarGzip);
    QVERIFY(!writeSample(refused, m_sources.path()));
    QCOMPARE(refused.errorString(), name + QStringLiteral(" exists"));
    // The refusal must leave the old content untouched, not merely report an error.
    QCOMPARE(contentOf(name), QByteArray("old"));

    // The file appears while the archive is written: still never replaced.
    QFile::remove(name);
    VArchiveWriter raced(name, Format::TarGzip);
    // The name is free at this moment, so open() succeeds and only commit() can notice the file
    // written below.
    QVERIFY(raced.open());
    QVERIFY(raced.addDirectory(QStringLiteral("pkg")));
    QVERIFY(writeFile(name, "new old"));
    QVERIFY(!raced.commit());
    QCOMPARE(raced.errorString(), name + QStringLiteral(" exists"));
    QCOMPARE(contentOf(name), QByteArray("new old"));

    VArchiveWriter replacing(name, Format::TarGzip);
    replacing.setReplaceExisting(true);
    QVERIFY(writeSample(replacing, m_sources.path()));
    QCOMPARE(readBack(name).size(), 5);
    // Hidden files are listed because the named temporaries begin with a dot. The refused and the
    // raced writer are still in scope here, so neither may have left a named file for its
    // destructor to remove.
    QCOMPARE(QDir(output.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("out.tar.gz") });
}

// A writer that fails or is given up leaves no file at all, temporary or not.
void TestVArchiveWriter::nothingLeftBehind()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QDir dir(output.path());
    {
        // The inner scope ends without commit(), so the destructor alone has to discard the
        // archive.
        VArchiveWriter abandoned(output.filePath(QStringLiteral("a.zip")), Format::Zip);
        QVERIFY(abandoned.open());
        QVERIFY(abandoned.addDirectory(QStringLiteral("pkg")));
        // An archive being written has no name yet.
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    {
        VArchiveWriter failing(output.filePath(QStringLiteral("b.tar.xz")), Format::TarXz);
        QVERIFY(failing.open());
        QVERIFY(!failing.addFile(QStringLiteral("pkg/none"), m_sources.filePath(QStringLiteral("none")), false));
        QVERIFY(failing.errorString().startsWith(QStringLiteral("Cannot read ")));
        // A source that exists but is a directory gets a message of its own, which replaces the
        // one from the failed call before.
        QVERIFY(!failing.addFile(QStringLiteral("pkg/dir"), m_sources.path(), false));
        QCOMPARE(failing.errorString(), m_sources.path() + QStringLiteral(" is not a regular file"));
    }
    // The parent directory does not exist and must not be created either: the last listing would
    // show it. After the failed open() the later calls have to fail as well.
    VArchiveWriter unwritable(output.filePath(QStringLiteral("missing/c.tar.gz")), Format::TarGzip);
    QVERIFY(!unwritable.open());
    QVERIFY(unwritable.errorString().startsWith(QStringLiteral("Cannot create a file in ")));
    QVERIFY(!unwritable.addDirectory(QStringLiteral("pkg")));
    QVERIFY(!unwritable.commit());
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// The named temporary files of writers that were killed (on file systems
// without unnamed files) go with the next writer of the same archive; those
// of a live writer, and files of other names, stay.
void TestVArchiveWriter::abandonedTemporariesAreRemoved()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    // The pattern is a dot, the archive's name, another dot and eight hexadecimal digits. This
    // file and the live one both match it for out.zip and differ only in the lock taken below.
    const QString abandoned = output.filePath(QStringLiteral(".out.zip.0123abcd"));
    const QString live = output.filePath(QStringLiteral(".out.zip.89abcdef"));
    const QString other = output.filePath(QStringLiteral(".other.zip.0123abcd"));
    for (const QString &file : { abandoned, live, other }) {
        QVERIFY(writeFile(file, "partial"));
    }
    // flock() locks belong to the open file description, so a lock held through this descriptor
    // conflicts with an attempt through another one even within the same process. That lets the
    // test play the part of a live writer.
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // LOCK_NB makes a lock that cannot be had fail at once instead of hanging the test.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

    VArchiveWriter writer(output.filePath(QStringLiteral("out.zip")), Format::Zip);
    // The lock is held until the writer has finished and is released only afterwards; closed
    // earlier, the live file would look abandoned.
    QVERIFY(writeSample(writer, m_sources.path()));
    ::close(held);
    QCOMPARE(QDir(output.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList(
            { QStringLiteral(".other.zip.0123abcd"), QStringLiteral(".out.zip.89abcdef"), QStringLiteral("out.zip") }));
}

void TestVArchiveWriter::refusedEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
    // Climbs two levels from pkg and so would end up outside the directory the archive is unpacked
    // into.
    QTest::newRow("dot-dot") << QStringLiteral("pkg/../../x");
    QTest::newRow("dot") << QStringLiteral("pkg/./x");
    QTest::newRow("doubled slash") << QStringLiteral("pkg//x");
    // Refused although a directory is stored with a trailing slash: the writer adds it itself,
    // turning "pkg" into "pkg/".
    QTest::newRow("trailing slash") << QStringLiteral("pkg/");
}

void TestVArchiveWriter::refusedEntries()
{
    QFETCH(QString, path);
    QTemporaryDir output;
    QVERIFY(output.isValid());
    VArchiveWriter writer(output.filePath(QStringLiteral("a.tar.gz")), Format::TarGzip);
    QVERIFY(writer.open());
    QVERIFY(!writer.addDirectory(path));
    QCOMPARE(writer.errorString(), QStringLiteral("The entry name \"%1\" is not a relative path").arg(path));
    // A refused name does not spoil the writer: commit() still succeeds, and the archive simply
    // lacks the entry.
    QVERIFY(writer.commit());
    QVERIFY(readBack(writer.fileName()).isEmpty());
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestVArchiveWriter)
#include "tst_varchivewriter.moc"
