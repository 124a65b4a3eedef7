#include "filetree.h"

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using FileTree::describeTree;

namespace
{
// One entry of an archive that a test writes with libarchive's writer.
struct CraftedEntry
{
    QByteArray path;
    mode_t type = AE_IFREG;
    int permissions = 0644;
    QByteArray data;
    QByteArray linkTarget; // symbolic link target, or hard link target with AE_IFREG
    bool sparse = false;
    //! For a sparse entry: the offset of its data and the size of the whole file.
    qint64 dataOffset = 0;
    qint64 sparseSize = 0;
};

CraftedEntry file(const QByteArray &path, const QByteArray &data = "data", int permissions = 0644)
{
    return { path, AE_IFREG, permissions, data, {}, false };
}

CraftedEntry directory(const QByteArray &path, int permissions = 0755)
{
    return { path, AE_IFDIR, permissions, {}, {}, false };
}

CraftedEntry symLink(const QByteArray &path, const QByteArray &target)
{
    return { path, AE_IFLNK, 0777, {}, target, false };
}

CraftedEntry hardLink(const QByteArray &path, const QByteArray &target)
{
    return { path, AE_IFREG, 0644, {}, target, false };
}

CraftedEntry special(const QByteArray &path, mode_t type)
{
    return { path, type, 0644, {}, {}, false };
}

//! 4096 bytes of data at dataOffset in a file of size bytes, holes elsewhere.
CraftedEntry sparseFile(const QByteArray &path, qint64 dataOffset, qint64 size)
{
    return { path, AE_IFREG, 0644, QByteArray(4096, 'x'), {}, true, dataOffset, size };
}

enum class CraftedFormat { Pax, EncryptedZip };

struct ArchiveWriterDeleter
{
    void operator()(archive *writer) const { archive_write_free(writer); }
};

bool craftArchive(
    const QString &fileName, const QVector<CraftedEntry> &entries, CraftedFormat format = CraftedFormat::Pax)
{
    std::unique_ptr<archive, ArchiveWriterDeleter> writer(archive_write_new());
    if (format == CraftedFormat::Pax) {
        archive_write_set_format_pax(writer.get());
    } else {
        archive_write_set_format_zip(writer.get());
        if (archive_write_set_options(writer.get(), "zip:encryption=zipcrypt") != ARCHIVE_OK
            || archive_write_set_passphrase(writer.get(), "secret") != ARCHIVE_OK)
            return false;
    }
    if (archive_write_open_filename(writer.get(), QFile::encodeName(fileName).constData()) != ARCHIVE_OK)
        return false;
    for (const CraftedEntry &crafted : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, crafted.path.constData());
        archive_entry_set_filetype(entry, crafted.type);
        archive_entry_set_perm(entry, mode_t(crafted.permissions));
        if (crafted.type == AE_IFLNK)
            archive_entry_copy_symlink(entry, crafted.linkTarget.constData());
        else if (!crafted.linkTarget.isEmpty())
            archive_entry_copy_hardlink(entry, crafted.linkTarget.constData());
        if (crafted.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        if (crafted.sparse) {
            archive_entry_set_size(entry, crafted.sparseSize);
            archive_entry_sparse_add_entry(entry, crafted.dataOffset, crafted.data.size());
        } else {
            archive_entry_set_size(entry, crafted.data.size());
        }
        // Names that are not UTF-8 give a warning from the pax writer, which
        // stores them as they are: that is the point of those cases.
        bool written = archive_write_header(writer.get(), entry) >= ARCHIVE_WARN;
        // The writer takes a sparse file's data as the file reads, holes as
        // zeros, and stores only what its map names.
        const QByteArray zeros(64 * 1024, '\0');
        for (qint64 done = 0; written && done < crafted.dataOffset; done += zeros.size()) {
            const size_t chunk = size_t(qMin<qint64>(zeros.size(), crafted.dataOffset - done));
            written = archive_write_data(writer.get(), zeros.constData(), chunk) == la_ssize_t(chunk);
        }
        written = written
            && (crafted.data.isEmpty()
                || archive_write_data(writer.get(), crafted.data.constData(), size_t(crafted.data.size()))
                    == crafted.data.size());
        archive_entry_free(entry);
        if (!written)
            return false;
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

bool run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::unique_ptr<VArchive> reader(const QString &kind, const QString &fileName, const QString &mimeType = QString())
{
    if (kind == QLatin1String("zip"))
        return std::make_unique<VZip>(fileName);
    return std::make_unique<VTar>(fileName, mimeType);
}

QStringList listDirectory(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

struct ProgressRecord
{
    QVector<qint64> done;
    qint64 total = -1;
};
} // namespace

Q_DECLARE_METATYPE(CraftedEntry)
Q_DECLARE_METATYPE(CraftedFormat)

class tst_VArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void extractsArchivesOfRealArchivers_data();
    void extractsArchivesOfRealArchivers();
    void listsRootBeforeExtraction_data();
    void listsRootBeforeExtraction();
    void copiesSubdirectory_data();
    void copiesSubdirectory();
    void linkMayNotLeaveCopiedSubdirectory();
    void setsModesPlainly_data();
    void setsModesPlainly();
    void progressNeverGoesBack();

    void openRefusesDamagedFiles_data();
    void openRefusesDamagedFiles();
    void extractionRefusesDamagedData_data();
    void extractionRefusesDamagedData();
    void refusesHostileEntries_data();
    void refusesHostileEntries();
    void boundsTheCostOfLinkChecks();
    void neverOverwritesOrFollowsWhatIsInTarget_data();
    void neverOverwritesOrFollowsWhatIsInTarget();
    void openIsReadOnly();

    void readsUtf8NamesInTheCLocale_data();
    void readsUtf8NamesInTheCLocale();
    void writesSparseFilesWithHoles_data();
    void writesSparseFilesWithHoles();
    void boundsTheExtractedSize_data();
    void boundsTheExtractedSize();
    void leavesOutLinksLeadingOutside_data();
    void leavesOutLinksLeadingOutside();
    void scanStopsWhereTheVisitorSays();
    void scanChecksWhatItReads();

private:
    QString sourcePackage() const { return m_source.filePath(QStringLiteral("pkg")); }
    //! Runs an archiver in the source directory; "%1" in arguments stands for archiveFile.
    bool pack(const QString &program, QStringList arguments, const QString &archiveFile) const;

    QTemporaryDir m_source;
    QTemporaryDir m_work;
    qint64 m_sourceBytes = 0;
};

bool tst_VArchive::pack(const QString &program, QStringList arguments, const QString &archiveFile) const
{
    arguments.replaceInStrings(QStringLiteral("%1"), archiveFile);
    return run(program, arguments, m_source.path());
}

void tst_VArchive::initTestCase()
{
    QVERIFY(m_source.isValid());
    QVERIFY(m_work.isValid());
    // The modes that extraction asks for are only seen unchanged under this mask.
    ::umask(022);

    const QDir package(sourcePackage());
    QVERIFY(package.mkpath(QStringLiteral("contents/ui")));
    QVERIFY(package.mkpath(QStringLiteral("contents/code")));
    QVERIFY(package.mkpath(QStringLiteral("contents/empty")));
    QByteArray large(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / 4);
    const QList<QPair<QString, QByteArray>> files = {
        { QStringLiteral("metadata.json"), QByteArrayLiteral("{\"KPlugin\": {\"Id\": \"org.example.pkg\"}}\n") },
        { QStringLiteral("contents/ui/main.qml"), QByteArrayLiteral("Item {}\n") },
        { QStringLiteral("contents/code/run.sh"), QByteArrayLiteral("#!/bin/sh\necho run\n") },
        { QStringLiteral("contents/large.bin"), large },
    };
    for (const auto &entry : files) {
        QFile out(package.filePath(entry.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(entry.second), qint64(entry.second.size()));
        m_sourceBytes += entry.second.size();
    }
    QVERIFY(QFile::setPermissions(package.filePath(QStringLiteral("contents/code/run.sh")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(QFile::link(QStringLiteral("ui/main.qml"), package.filePath(QStringLiteral("contents/link"))));
}

void tst_VArchive::extractsArchivesOfRealArchivers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mimeType");

    QTest::newRow("zip") << "zip" << strings({ "-qry", "%1", "pkg" }) << "zip" << QString();
    QTest::newRow("zip by bsdtar") << "bsdtar" << strings({ "--format", "zip", "-cf", "%1", "pkg" }) << "zip"
                                   << QString();
    QTest::newRow("tar") << "tar" << strings({ "-cf", "%1", "pkg" }) << "tar" << QString();
    QTest::newRow("tar.gz") << "tar" << strings({ "-czf", "%1", "pkg" }) << "tar" << QString();
    QTest::newRow("tar.gz with its MIME type") << "tar" << strings({ "-czf", "%1", "pkg" }) << "tar"
                                               << "application/x-compressed-tar";
    QTest::newRow("tar.bz2") << "tar" << strings({ "-cjf", "%1", "pkg" }) << "tar" << QString();
    QTest::newRow("tar.xz") << "tar" << strings({ "-cJf", "%1", "pkg" }) << "tar" << QString();
    QTest::newRow("tar.lzma") << "tar" << strings({ "--lzma", "-cf", "%1", "pkg" }) << "tar" << QString();
    QTest::newRow("pax.gz by bsdtar") << "bsdtar" << strings({ "--format", "pax", "-czf", "%1", "pkg" }) << "tar"
                                      << QString();
    QTest::newRow("tar with ./ names") << "tar" << strings({ "-czf", "%1", "-C", "pkg", "." }) << "tar" << QString();
    QTest::newRow("tar.gz of two gzip members")
        << "sh"
        << strings({ "-c", "tar -cf - pkg | head -c 10240 | gzip > %1; tar -cf - pkg | tail -c +10241 | gzip >> %1" })
        << "tar" << QString();
    QTest::newRow("tar.gz padded with zeros")
        << "sh" << strings({ "-c", "tar -czf %1 pkg; head -c 10000 /dev/zero >> %1" }) << "tar" << QString();
}

void tst_VArchive::extractsArchivesOfRealArchivers()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, kind);
    QFETCH(QString, mimeType);

    QTemporaryDir row(m_work.filePath(QStringLiteral("real-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.archive"));
    QVERIFY(pack(program, arguments, archiveFile));

    const std::unique_ptr<VArchive> archive = reader(kind, archiveFile, mimeType);
    ProgressRecord progress;
    archive->setProgressHandler([&progress](qint64 done, qint64 total) {
        progress.done.append(done);
        progress.total = total;
    });
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive->directory()->copyTo(target, true), qPrintable(archive->errorString()));

    const bool dotNames = arguments.contains(QStringLiteral("."));
    const QString extractedPackage = dotNames ? target : target + QStringLiteral("/pkg");
    QCOMPARE(describeTree(extractedPackage), describeTree(sourcePackage()));
    QCOMPARE(archive->bytesWritten(), m_sourceBytes);

    // The tree recorded while extracting, as the installer's single top folder rule reads it.
    const VArchiveDirectory *root = archive->directory();
    if (dotNames) {
        QCOMPARE(root->entries(), listDirectory(sourcePackage()));
    } else {
        const QString pkg = QStringLiteral("pkg");
        QCOMPARE(root->entries(), QStringList { pkg });
        QVERIFY(root->entry(pkg)->isDirectory());
        QCOMPARE(root->entry(pkg)->name(), pkg);
    }

    const qint64 archiveSize = QFileInfo(archiveFile).size();
    QCOMPARE(progress.total, archiveSize);
    QVERIFY2(progress.done.size() >= 2, "a large file reports progress while it is written");
    QCOMPARE(progress.done.constLast(), archiveSize);
    QVERIFY(std::is_sorted(progress.done.cbegin(), progress.done.cend()));
}

void tst_VArchive::listsRootBeforeExtraction_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    QTest::addColumn<QStringList>("rootEntries");
    QTest::addColumn<bool>("singleFolder");

    QTest::newRow("one folder") << QVector<CraftedEntry> { directory("pkg"), file("pkg/metadata.json") }
                                << strings({ "pkg" }) << true;
    QTest::newRow("one folder, named only by its entries")
        << QVector<CraftedEntry> { file("pkg/metadata.json"), file("pkg/contents/main.qml") } << strings({ "pkg" })
        << true;
    QTest::newRow("one folder, named after its entries")
        << QVector<CraftedEntry> { file("pkg/metadata.json"), directory("pkg") } << strings({ "pkg" }) << true;
    QTest::newRow("several entries") << QVector<CraftedEntry> { file("metadata.json"), directory("contents"),
        file("contents/main.qml") } << strings({ "contents", "metadata.json" })
                                     << false;
    QTest::newRow("one file") << QVector<CraftedEntry> { file("metadata.json") } << strings({ "metadata.json" })
                              << false;
}

void tst_VArchive::listsRootBeforeExtraction()
{
    QFETCH(QVector<CraftedEntry>, entries);
    QFETCH(QStringList, rootEntries);
    QFETCH(bool, singleFolder);

    QTemporaryDir row(m_work.filePath(QStringLiteral("list-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));

    VTar archive(archiveFile);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const VArchiveDirectory *root = archive.directory();
    QCOMPARE(root->entries(), rootEntries);
    QCOMPARE(rootEntries.size() == 1 && root->entry(rootEntries.first())->isDirectory(), singleFolder);
    QVERIFY(!root->entry(QStringLiteral("missing")));

    // Extracting after the listing neither records the entries twice nor refuses them as duplicates.
    QVERIFY2(root->copyTo(row.filePath(QStringLiteral("target"))), qPrintable(archive.errorString()));
    QCOMPARE(root->entries(), rootEntries);
    QCOMPARE(listDirectory(row.filePath(QStringLiteral("target"))), rootEntries);
}

void tst_VArchive::copiesSubdirectory_data()
{
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QStringList>("extracted");

    QTest::newRow("recursive") << true << strings({ "code", "code/run.sh", "link", "main.qml" });
    QTest::newRow("direct entries only") << false << strings({ "link", "main.qml" });
}

void tst_VArchive::copiesSubdirectory()
{
    QFETCH(bool, recursive);
    QFETCH(QStringList, extracted);

    QTemporaryDir row(m_work.filePath(QStringLiteral("subdirectory-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile,
        { file("pkg/metadata.json"), file("pkg/contents/main.qml"), symLink("pkg/contents/link", "main.qml"),
            file("pkg/contents/code/run.sh", "echo", 0755) }));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const auto *contents = static_cast<const VArchiveDirectory *>(
        static_cast<const VArchiveDirectory *>(archive.directory()->entry(QStringLiteral("pkg")))
            ->entry(QStringLiteral("contents")));
    QVERIFY(contents && contents->isDirectory());
    QCOMPARE(contents->path(), QStringLiteral("pkg/contents"));

    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(contents->copyTo(target, recursive), qPrintable(archive.errorString()));
    QCOMPARE(describeTree(target).keys(), extracted);
}

void tst_VArchive::linkMayNotLeaveCopiedSubdirectory()
{
    QTemporaryDir row(m_work.filePath(QStringLiteral("leaving-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, { file("pkg/metadata.json"), symLink("pkg/contents/meta", "../metadata.json") }));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const auto *pkg = static_cast<const VArchiveDirectory *>(archive.directory()->entry(QStringLiteral("pkg")));
    const auto *contents = static_cast<const VArchiveDirectory *>(pkg->entry(QStringLiteral("contents")));
    QCOMPARE(contents->entry(QStringLiteral("meta"))->symLinkTarget(), QStringLiteral("../metadata.json"));

    QVERIFY(!contents->copyTo(row.filePath(QStringLiteral("contents"))));
    QCOMPARE(archive.errorString(),
        QStringLiteral("The entry \"pkg/contents/meta\" is refused: its link target leads outside the target "
                       "directory"));
    // Inside the whole package the same link is harmless, and the failure above did not stick.
    QVERIFY2(pkg->copyTo(row.filePath(QStringLiteral("pkg"))), qPrintable(archive.errorString()));
    QVERIFY(QFileInfo(row.filePath(QStringLiteral("pkg/contents/meta"))).isSymLink());
}

void tst_VArchive::setsModesPlainly_data()
{
    QTest::addColumn<CraftedEntry>("entry");
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("plain file") << file("f", "x", 0644) << 0644;
    QTest::newRow("private file") << file("f", "x", 0600) << 0644;
    QTest::newRow("executable") << file("f", "x", 0700) << 0755;
    QTest::newRow("set-uid") << file("f", "x", 04755) << 0755;
    QTest::newRow("set-gid, world-writable") << file("f", "x", 02777) << 0755;
    QTest::newRow("private directory") << directory("d", 0700) << 0755;
    QTest::newRow("sticky directory") << directory("d", 01777) << 0755;
}

void tst_VArchive::setsModesPlainly()
{
    QFETCH(CraftedEntry, entry);
    QFETCH(int, expectedMode);

    QTemporaryDir row(m_work.filePath(QStringLiteral("modes-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, { entry }));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive.directory()->copyTo(target), qPrintable(archive.errorString()));

    struct stat status;
    QCOMPARE(
        ::lstat(QFile::encodeName(target + QLatin1Char('/') + QString::fromUtf8(entry.path)).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), expectedMode);
}

void tst_VArchive::progressNeverGoesBack()
{
    // A damaged zip (found by fuzzing) whose reader, following the central
    // directory, seeks back to a local header before the point it had read to.
    VZip archive(QStringLiteral(TROVE_TEST_DATA_DIR "/seeks-back.zip"));
    ProgressRecord progress;
    archive.setProgressHandler([&progress](qint64 done, qint64 total) {
        progress.done.append(done);
        progress.total = total;
    });
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QTemporaryDir row(m_work.filePath(QStringLiteral("progress-XXXXXX")));
    QVERIFY2(archive.directory()->copyTo(row.filePath(QStringLiteral("target"))), qPrintable(archive.errorString()));
    QVERIFY(std::is_sorted(progress.done.cbegin(), progress.done.cend()));
    QCOMPARE(progress.done.constLast(), progress.total);
}

void tst_VArchive::openRefusesDamagedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fileName");

    const QDir dir(m_work.filePath(QStringLiteral("damaged")));
    dir.mkpath(QStringLiteral("."));
    const auto write = [&dir](const QString &name, const QByteArray &data) {
        QFile out(dir.filePath(name));
        if (out.open(QIODevice::WriteOnly))
            out.write(data);
        return out.fileName();
    };

    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / 4);
    const QString zipFile = dir.filePath(QStringLiteral("whole.zip"));
    const QString tarGzFile = dir.filePath(QStringLiteral("whole.tar.gz"));
    pack(QStringLiteral("zip"), strings({ "-qr", "%1", "pkg" }), zipFile);
    pack(QStringLiteral("tar"), strings({ "-czf", "%1", "pkg" }), tarGzFile);
    QFile zip(zipFile);
    QFile tarGz(tarGzFile);
    zip.open(QIODevice::ReadOnly);
    tarGz.open(QIODevice::ReadOnly);
    const QByteArray zipData = zip.readAll();
    const QByteArray tarGzData = tarGz.readAll();

    QTest::newRow("missing zip") << "zip" << dir.filePath(QStringLiteral("missing.zip"));
    QTest::newRow("missing tar") << "tar" << dir.filePath(QStringLiteral("missing.tar"));
    QTest::newRow("empty zip") << "zip" << write(QStringLiteral("empty.zip"), QByteArray());
    QTest::newRow("empty tar") << "tar" << write(QStringLiteral("empty.tar"), QByteArray());
    QTest::newRow("tar without entries") << "tar" << write(QStringLiteral("blocks.tar"), QByteArray(10240, '\0'));
    QTest::newRow("garbage zip") << "zip" << write(QStringLiteral("garbage.zip"), garbage);
    QTest::newRow("garbage tar") << "tar" << write(QStringLiteral("garbage.tar"), garbage);
    QTest::newRow("zip without its central directory")
        << "zip" << write(QStringLiteral("truncated.zip"), zipData.left(zipData.size() / 2));
    QTest::newRow("tar.gz cut in its first header")
        << "tar" << write(QStringLiteral("truncated.tar.gz"), tarGzData.left(40));
    QTest::newRow("tar.gz read as zip") << "zip" << tarGzFile;
    QTest::newRow("zip read as tar") << "tar" << zipFile;
    // Only the zip and tar readers and four filters are enabled: libarchive
    // reads all of these too once its other readers or filters are on.
    const struct
    {
        const char *row;
        const char *kind;
        std::initializer_list<const char *> bsdtarArguments;
    } notEnabled[] = {
        { "tar.zst", "tar", { "--zstd", "-cf", "%1", "pkg" } },
        { "tar.lz4", "tar", { "--lz4", "-cf", "%1", "pkg" } },
        { "tar.lz", "tar", { "--lzip", "-cf", "%1", "pkg" } },
        { "tar.Z", "tar", { "-Z", "-cf", "%1", "pkg" } },
        { "uuencoded tar", "tar", { "--uuencode", "-cf", "%1", "pkg" } },
        { "cpio read as tar", "tar", { "--format", "cpio", "-cf", "%1", "pkg" } },
        { "ar read as tar", "tar", { "--format", "ar", "-cf", "%1", "pkg/metadata.json" } },
        { "7z read as zip", "zip", { "--format", "7zip", "-cf", "%1", "pkg" } },
    };
    for (const auto &format : notEnabled) {
        const QString file = dir.filePath(QString::fromUtf8(format.row).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(pack(QStringLiteral("bsdtar"), strings(format.bsdtarArguments), file));
        QTest::newRow(format.row) << format.kind << file;
    }
    QTest::newRow("directory") << "tar" << dir.path();
    const QString fifo = dir.filePath(QStringLiteral("fifo.tar"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0644);
    QTest::newRow("FIFO") << "tar" << fifo;
    const QString unreadable = write(QStringLiteral("unreadable.tar.gz"), tarGzData);
    QFile::setPermissions(unreadable, QFile::WriteOwner);
    QTest::newRow("unreadable") << "tar" << unreadable;
}

void tst_VArchive::openRefusesDamagedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, fileName);

    if (qstrcmp(QTest::currentDataTag(), "unreadable") == 0 && ::geteuid() == 0)
        QSKIP("root reads files whatever their mode");
    const std::unique_ptr<VArchive> archive = reader(kind, fileName);
    QVERIFY(!archive->open(QIODevice::ReadOnly));
    QVERIFY(!archive->isOpen());
    QVERIFY(!archive->directory());
    QVERIFY2(archive->errorString().contains(fileName), qPrintable(archive->errorString()));
}

void tst_VArchive::extractionRefusesDamagedData_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("archiver");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("damage");
    //! Part of the error, where only one check can catch the damage.
    QTest::addColumn<QString>("reason");

    QTest::newRow("tar.gz cut after its first entry")
        << "tar"
        << "tar" << strings({ "-czf", "%1", "pkg" }) << "truncate" << QString();
    QTest::newRow("tar.xz cut after its first entry")
        << "tar"
        << "tar" << strings({ "-cJf", "%1", "pkg" }) << "truncate" << QString();
    // Stored, not deflated: only the CRC can tell that a byte changed.
    QTest::newRow("zip with a changed byte") << "zip"
                                             << "zip" << strings({ "-qr0", "%1", "pkg" }) << "flip" << QString();
    // The random file is stored in deflate's uncompressed blocks: a changed
    // byte decompresses without complaint, and only the CRC-32 tells.
    QTest::newRow("tar.gz with a changed byte") << "tar"
                                                << "tar" << strings({ "-czf", "%1", "pkg" }) << "flip" << QString();
    QTest::newRow("tar.gz with a changed CRC-32")
        << "tar"
        << "tar" << strings({ "-czf", "%1", "pkg" }) << "crc" << QStringLiteral("incorrect data check");
    QTest::newRow("tar.gz with a changed length")
        << "tar"
        << "tar" << strings({ "-czf", "%1", "pkg" }) << "length" << QStringLiteral("incorrect length check");
    QTest::newRow("tar.gz with data after it") << "tar"
                                               << "tar" << strings({ "-czf", "%1", "pkg" }) << "append"
                                               << QStringLiteral("the gzip data is damaged: incorrect header check");
    QTest::newRow("tar.gz whose second member has a changed byte")
        << "tar"
        << "sh"
        << strings({ "-c", "tar -cf - pkg | head -c 10240 | gzip > %1; tar -cf - pkg | tail -c +10241 | gzip >> %1" })
        << "flip" << QString();
    QTest::newRow("tar.bz2 with a changed byte") << "tar"
                                                 << "tar" << strings({ "-cjf", "%1", "pkg" }) << "flip" << QString();
    QTest::newRow("tar.xz with a changed byte") << "tar"
                                                << "tar" << strings({ "-cJf", "%1", "pkg" }) << "flip" << QString();
}

void tst_VArchive::extractionRefusesDamagedData()
{
    QFETCH(QString, kind);
    QFETCH(QString, archiver);
    QFETCH(QStringList, arguments);
    QFETCH(QString, damage);
    QFETCH(QString, reason);

    QTemporaryDir row(m_work.filePath(QStringLiteral("damaged-data-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.archive"));
    QVERIFY(pack(archiver, arguments, archiveFile));
    QFile file(archiveFile);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The gzip trailer: the CRC-32, then the length, four bytes each.
    const QHash<QString, qint64> changedByte { { QStringLiteral("flip"), file.size() / 2 },
        { QStringLiteral("crc"), file.size() - 8 }, { QStringLiteral("length"), file.size() - 4 } };
    if (damage == QLatin1String("truncate")) {
        QVERIFY(file.resize(file.size() / 2));
    } else if (damage == QLatin1String("append")) {
        QVERIFY(file.seek(file.size()));
        QVERIFY(file.write("trailing garbage") > 0);
    } else {
        // The large random file fills the middle of the archive.
        QVERIFY(file.seek(changedByte.value(damage)));
        const char byte = file.peek(1).at(0);
        QVERIFY(file.putChar(char(~byte)));
    }
    file.close();

    const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    QVERIFY(!archive->directory()->copyTo(row.filePath(QStringLiteral("target"))));
    QVERIFY(!archive->errorString().isEmpty());
    QVERIFY2(archive->errorString().contains(reason), qPrintable(archive->errorString()));
    QCOMPARE(archive->error(), VArchive::Error::ReadError);
    // Listing the tree, which skips the data, reads to the end too.
    const std::unique_ptr<VArchive> listed = reader(kind, archiveFile);
    QVERIFY(listed->open(QIODevice::ReadOnly));
    listed->directory()->entries();
    QVERIFY(!listed->directory()->copyTo(row.filePath(QStringLiteral("second"))));
    QCOMPARE(listed->error(), VArchive::Error::ReadError);
}

void tst_VArchive::refusesHostileEntries_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    QTest::addColumn<CraftedFormat>("format");
    QTest::addColumn<QString>("refusal");

    const QString outside = m_work.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QByteArray absolute = QFile::encodeName(outside) + "/abs";
    const CraftedFormat pax = CraftedFormat::Pax;

    QTest::newRow("parent element") << QVector<CraftedEntry> { file("../evil") } << pax
                                    << "The entry \"../evil\" is refused: its name has a \"..\" element";
    QTest::newRow("parent element inside") << QVector<CraftedEntry> { directory("a"), file("a/../../x") } << pax
                                           << "The entry \"a/../../x\" is refused: its name has a \"..\" element";
    QTest::newRow("absolute name") << QVector<CraftedEntry> {
        file(absolute)
    } << pax << QStringLiteral("The entry \"%1\" is refused: its name is absolute").arg(QString::fromUtf8(absolute));
    QTest::newRow("link out, then a file through it") << QVector<CraftedEntry> { symLink("l", "../../outside"),
        file("l/x") } << pax << "The entry \"l\" is refused: its link target leads outside the target directory";
    QTest::newRow("link out from a sub-directory")
        << QVector<CraftedEntry> { directory("a"), symLink("a/l", "../b/../../outside") } << pax
        << "The entry \"a/l\" is refused: its link target leads outside the target directory";
    QTest::newRow("link out through an earlier link")
        << QVector<CraftedEntry> { symLink("a", "."), symLink("b", "a/..") } << pax
        << "The entry \"b\" is refused: its link target leads outside the target directory";
    QTest::newRow("link out through a later link")
        << QVector<CraftedEntry> { symLink("b", "a/../outside"), symLink("a", "sub/.."), directory("sub") } << pax
        << "The entry \"b\" is refused: its link target leads outside the target directory";
    QTest::newRow("absolute link target") << QVector<CraftedEntry> { symLink("l", "/etc") } << pax
                                          << "The entry \"l\" is refused: its link target is absolute";
    QTest::newRow("file through a link inside") << QVector<CraftedEntry> { directory("sub"), symLink("l", "sub"),
        file("l/x") } << pax << "The entry \"l/x\" is refused: it would be written through the symbolic link \"l\"";
    QTest::newRow("file below a file") << QVector<CraftedEntry> { file("a"), file("a/b") } << pax
                                       << "The entry \"a/b\" is refused: it would be written below the file \"a\"";
    QTest::newRow("hard link") << QVector<CraftedEntry> { file("a"), hardLink("b", "a") } << pax
                               << "The entry \"b\" is refused: it is a hard link";
    QTest::newRow("FIFO") << QVector<CraftedEntry> { special("fifo", AE_IFIFO) } << pax
                          << "The entry \"fifo\" is refused: it is a FIFO";
    QTest::newRow("device node") << QVector<CraftedEntry> { special("null", AE_IFCHR) } << pax
                                 << "The entry \"null\" is refused: it is a device node";
    QTest::newRow("same file twice") << QVector<CraftedEntry> { file("a", "first"), file("a", "second") } << pax
                                     << "The entry \"a\" is refused: it appears twice";
    QTest::newRow("same file under two spellings") << QVector<CraftedEntry> { file("d/a"), file("./d//a") } << pax
                                                   << "The entry \"d/a\" is refused: it appears twice";
    QTest::newRow("directory over a file")
        << QVector<CraftedEntry> { file("a"), directory("a") } << pax << "The entry \"a\" is refused: it appears twice";
    QTest::newRow("same directory twice") << QVector<CraftedEntry> { directory("a"), directory("a/") } << pax
                                          << "The entry \"a\" is refused: it appears twice";
    QTest::newRow("name not UTF-8") << QVector<CraftedEntry> { file("bad\xff\xfe") } << pax
                                    << "The entry \"bad\uFFFD\uFFFD\" is refused: its name is not valid UTF-8";
    QTest::newRow("link target not UTF-8") << QVector<CraftedEntry> { symLink("l", "bad\xff") } << pax
                                           << "The entry \"l\" is refused: its link target is not valid UTF-8";
    // A name of thousands of elements in a few compressed bytes: the tree must
    // not grow with the square of its depth.
    const QByteArray deepName = QByteArray("a/").repeated(4096) + "f";
    QTest::newRow("name too long") << QVector<CraftedEntry> {
        file(deepName)
    } << pax << QStringLiteral("The entry \"%1\" is refused: its name is too long").arg(QString::fromUtf8(deepName));
    QTest::newRow("link target too long")
        << QVector<CraftedEntry> { symLink("l", QByteArray("a/").repeated(2048) + "f") } << pax
        << "The entry \"l\" is refused: its link target is too long";
    QTest::newRow("encrypted zip") << QVector<CraftedEntry> { file("secret") } << CraftedFormat::EncryptedZip
                                   << "The entry \"secret\" is refused: it is encrypted";
}

void tst_VArchive::refusesHostileEntries()
{
    QFETCH(QVector<CraftedEntry>, entries);
    QFETCH(CraftedFormat, format);
    QFETCH(QString, refusal);

    QTemporaryDir row(m_work.filePath(QStringLiteral("hostile-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.archive"));
    QVERIFY(craftArchive(archiveFile, entries, format));
    const QString target = row.filePath(QStringLiteral("target"));

    const std::unique_ptr<VArchive> archive
        = reader(format == CraftedFormat::Pax ? QStringLiteral("tar") : QStringLiteral("zip"), archiveFile);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    QVERIFY(!archive->directory()->copyTo(target));
    QCOMPARE(archive->errorString(), refusal);

    QCOMPARE(listDirectory(row.path()), (strings({ "package.archive", "target" })));
    QCOMPARE(listDirectory(m_work.filePath(QStringLiteral("outside"))), QStringList());

    // The refusal sticks: a second extraction writes nothing.
    const QString secondTarget = row.filePath(QStringLiteral("second"));
    QVERIFY(!archive->directory()->copyTo(secondTarget));
    QCOMPARE(archive->errorString(), refusal);
    QCOMPARE(listDirectory(secondTarget), QStringList());
}

void tst_VArchive::boundsTheCostOfLinkChecks()
{
    // Each link of a hundred bytes passes forty times through one link whose
    // target has 1601 elements: 64000 steps per check, at no cost to the
    // archive's size. A few thousand of them would keep the check busy for hours.
    const QByteArray longTarget = QByteArray("x/../").repeated(800) + "x";
    QVector<CraftedEntry> entries { symLink("hub", longTarget) };
    for (int i = 0; i < 200; ++i)
        entries.append(symLink("link" + QByteArray::number(i), QByteArray("hub/../").repeated(40)));

    QTemporaryDir row(m_work.filePath(QStringLiteral("links-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(!archive.directory()->copyTo(row.filePath(QStringLiteral("target"))));
    QVERIFY2(archive.errorString().endsWith(QLatin1String("the links of the archive take too many steps to check")),
        qPrintable(archive.errorString()));
}

void tst_VArchive::neverOverwritesOrFollowsWhatIsInTarget_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("link to outside on the way") << "link" << false;
    QTest::newRow("file in the place of a file") << "file" << false;
    QTest::newRow("directory in the place of a directory") << "directory" << true;
}

void tst_VArchive::neverOverwritesOrFollowsWhatIsInTarget()
{
    QFETCH(QString, existing);
    QFETCH(bool, succeeds);

    QTemporaryDir row(m_work.filePath(QStringLiteral("existing-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, { directory("a"), file("a/b", "new") }));
    const QDir target(row.filePath(QStringLiteral("target")));
    const QString outside = row.filePath(QStringLiteral("outside"));
    QVERIFY(target.mkpath(QStringLiteral(".")));
    QVERIFY(QDir().mkpath(outside));
    if (existing == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, target.filePath(QStringLiteral("a"))));
    } else {
        QVERIFY(target.mkpath(QStringLiteral("a")));
        if (existing == QLatin1String("file")) {
            QFile old(target.filePath(QStringLiteral("a/b")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
    }

    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.directory()->copyTo(target.path()), succeeds);
    QCOMPARE(listDirectory(outside), QStringList());
    QFile b(target.filePath(QStringLiteral("a/b")));
    if (existing == QLatin1String("link")) {
        QVERIFY2(archive.errorString().contains(QLatin1String("\"a\"")), qPrintable(archive.errorString()));
    } else {
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), existing == QLatin1String("file") ? QByteArray("old") : QByteArray("new"));
    }
}

void tst_VArchive::openIsReadOnly()
{
    const QString archiveFile = m_work.filePath(QStringLiteral("read-only.tar"));
    QVERIFY(craftArchive(archiveFile, { file("a") }));
    VTar archive(archiveFile);
    QTest::ignoreMessage(QtWarningMsg, "VArchive::open: only QIODevice::ReadOnly is supported");
    QVERIFY(!archive.open(QIODevice::ReadWrite));
    QVERIFY(!archive.isOpen());

    QVERIFY(archive.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, "VArchive::open: the archive is already open");
    QVERIFY(!archive.open(QIODevice::ReadOnly));
    QVERIFY(archive.isOpen());
    archive.close();
    QVERIFY(!archive.directory());
}

void tst_VArchive::readsUtf8NamesInTheCLocale_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kind");

    // Each of these marks its names as UTF-8 (the zip flag, pax headers), which
    // libarchive converts to the locale's character set; GNU tar stores the
    // bytes as they are.
    QTest::newRow("zip by Python's zipfile") << "python3"
                                             << strings({ "-c",
                                                    "import os, sys, zipfile\n"
                                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                    "    for d, _, files in os.walk('utf8'):\n"
                                                    "        for f in files: z.write(os.path.join(d, f))\n",
                                                    "%1" })
                                             << "zip";
    QTest::newRow("zip by 7-Zip") << "7z" << strings({ "a", "-tzip", "-bd", "%1", "utf8" }) << "zip";
    QTest::newRow("zip by bsdtar") << "bsdtar" << strings({ "--format", "zip", "-cf", "%1", "utf8" }) << "zip";
    QTest::newRow("pax by bsdtar") << "bsdtar" << strings({ "--format", "pax", "-cf", "%1", "utf8" }) << "tar";
    QTest::newRow("tar by GNU tar") << "tar" << strings({ "-cf", "%1", "utf8" }) << "tar";
}

void tst_VArchive::readsUtf8NamesInTheCLocale()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, kind);

    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    const QString name
        = QStringLiteral("utf8/gr\u00fc\u00dfe/\u0440\u0443\u0441\u0441\u043a\u0438\u0439 \u65e5\u672c.txt");
    if (!QFileInfo::exists(m_source.filePath(name))) {
        QVERIFY(QDir(m_source.path()).mkpath(QFileInfo(name).path()));
        QFile out(m_source.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("named in UTF-8\n");
    }
    QTemporaryDir row(m_work.filePath(QStringLiteral("utf8-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.archive"));
    QVERIFY(pack(program, arguments, archiveFile));

    // The locale of services, cron jobs and "env -i".
    const QByteArray previous = ::setlocale(LC_ALL, nullptr);
    QVERIFY(::setlocale(LC_ALL, "C"));
    const auto restore = qScopeGuard([&previous] { ::setlocale(LC_ALL, previous.constData()); });
    const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive->directory()->copyTo(target), qPrintable(archive->errorString()));
    QFile extracted(target + QLatin1Char('/') + name);
    QVERIFY2(extracted.open(QIODevice::ReadOnly), qPrintable(describeTree(target).keys().join(QLatin1Char(' '))));
    QCOMPARE(extracted.readAll(), QByteArray("named in UTF-8\n"));
}

void tst_VArchive::writesSparseFilesWithHoles_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVector<CraftedEntry>>("crafted");

    const qint64 mib = 1024 * 1024;
    QTest::newRow("hole first") << QString() << QStringList()
                                << QVector<CraftedEntry> { sparseFile("sparse", mib, mib + 4096) };
    QTest::newRow("hole last") << QString() << QStringList()
                               << QVector<CraftedEntry> { sparseFile("sparse", 0, 4 * mib) };
    QTest::newRow("holes on both sides") << QString() << QStringList()
                                         << QVector<CraftedEntry> { sparseFile("sparse", mib, 3 * mib) };
    // bsdtar stores a file with holes sparse by default, GNU tar with -S.
    QTest::newRow("bsdtar") << "bsdtar" << strings({ "-cf", "%1", "sparse" }) << QVector<CraftedEntry>();
    QTest::newRow("GNU tar -S, gnu format")
        << "tar" << strings({ "--format=gnu", "-Scf", "%1", "sparse" }) << QVector<CraftedEntry>();
    QTest::newRow("GNU tar -S, pax format")
        << "tar" << strings({ "--format=pax", "-Scf", "%1", "sparse" }) << QVector<CraftedEntry>();
}

void tst_VArchive::writesSparseFilesWithHoles()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QVector<CraftedEntry>, crafted);

    QTemporaryDir row(m_work.filePath(QStringLiteral("sparse-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QByteArray expected;
    if (program.isEmpty()) {
        QVERIFY(craftArchive(archiveFile, crafted));
        const CraftedEntry &entry = crafted.constFirst();
        expected = QByteArray(int(entry.sparseSize), '\0');
        expected.replace(int(entry.dataOffset), entry.data.size(), entry.data);
    } else {
        // 8 MiB with two blocks of data, the rest holes.
        const QString sparse = m_source.filePath(QStringLiteral("sparse"));
        QFile out(sparse);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(out.seek(2 * 1024 * 1024));
        QVERIFY(out.write(QByteArray(4096, 'a')) == 4096);
        QVERIFY(out.seek(6 * 1024 * 1024));
        QVERIFY(out.write(QByteArray(4096, 'b')) == 4096);
        QVERIFY(out.resize(8 * 1024 * 1024));
        out.close();
        QVERIFY(pack(program, arguments, archiveFile));
        QFile::remove(sparse);
        expected = QByteArray(8 * 1024 * 1024, '\0');
        expected.replace(2 * 1024 * 1024, 4096, QByteArray(4096, 'a'));
        expected.replace(6 * 1024 * 1024, 4096, QByteArray(4096, 'b'));
    }

    VTar archive(archiveFile);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive.directory()->copyTo(target), qPrintable(archive.errorString()));
    const QString written = target + QStringLiteral("/sparse");
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == expected);
    QCOMPARE(archive.bytesWritten(), qint64(expected.size()));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(written).constData(), &status), 0);
    QVERIFY2(qint64(status.st_blocks) * 512 < expected.size() / 2,
        qPrintable(QStringLiteral("%1 blocks of 512 bytes").arg(status.st_blocks)));
}

void tst_VArchive::boundsTheExtractedSize_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("fits");

    const QVector<CraftedEntry> twoFiles { file("a", QByteArray(3000, 'a')), file("b", QByteArray(1000, 'b')) };
    QTest::newRow("below the bound") << twoFiles << qint64(4001) << true;
    QTest::newRow("at the bound") << twoFiles << qint64(4000) << true;
    QTest::newRow("one byte over the bound") << twoFiles << qint64(3999) << false;
    QTest::newRow("no bound") << twoFiles << qint64(-1) << true;
    // 4096 bytes in the archive, a file of a gibibyte on disk.
    QTest::newRow("holes count") << QVector<CraftedEntry> { sparseFile("sparse", 0, qint64(1) << 30) }
                                 << qint64(64 * 1024 * 1024) << false;
}

void tst_VArchive::boundsTheExtractedSize()
{
    QFETCH(QVector<CraftedEntry>, entries);
    QFETCH(qint64, bound);
    QFETCH(bool, fits);

    QTemporaryDir row(m_work.filePath(QStringLiteral("bound-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));
    VTar archive(archiveFile);
    archive.setMaximumExtractedSize(bound);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QString target = row.filePath(QStringLiteral("target"));
    QCOMPARE(archive.directory()->copyTo(target), fits);
    if (fits) {
        QCOMPARE(archive.error(), VArchive::Error::NoError);
        return;
    }
    QCOMPARE(archive.error(), VArchive::Error::SizeLimitError);
    QCOMPARE(archive.errorString(),
        QStringLiteral("Extracting \"%1\" would write more than %2 bytes").arg(archiveFile).arg(bound));
    QVERIFY(archive.bytesWritten() <= bound);
    // No refusal: with room enough the same archive extracts.
    archive.setMaximumExtractedSize(-1);
    QVERIFY2(archive.directory()->copyTo(row.filePath(QStringLiteral("second"))), qPrintable(archive.errorString()));
}

void tst_VArchive::leavesOutLinksLeadingOutside_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QStringList>("leftOut");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("refusal");

    const QString all;
    QTest::newRow("absolute target") << QVector<CraftedEntry> { file("a"), symLink("tz", "/etc/localtime") } << all
                                     << strings({ "tz" }) << QStringList() << QString();
    QTest::newRow("parent of the root") << QVector<CraftedEntry> { symLink("d/up", "../../x"), file("d/f") } << all
                                        << strings({ "d/up" }) << QStringList() << QString();
    QTest::newRow("through an earlier link")
        << QVector<CraftedEntry> { symLink("a", "."), symLink("b", "a/.."), symLink("c", "a/a/a") } << all
        << strings({ "b" }) << strings({ "a", "c" }) << QString();
    QTest::newRow("through a later link")
        << QVector<CraftedEntry> { symLink("b", "a/../x"), symLink("a", "sub/.."), directory("sub") } << all
        << strings({ "b" }) << strings({ "a" }) << QString();
    QTest::newRow("through a link left out")
        << QVector<CraftedEntry> { symLink("out", "/usr"), symLink("via", "out/share") } << all
        << strings({ "out", "via" }) << QStringList() << QString();
    QTest::newRow("chain inside") << QVector<CraftedEntry> { file("real/a.txt"), symLink("alias", "real"),
        symLink("again", "alias/a.txt") }
                                  << all << QStringList() << strings({ "again", "alias" }) << QString();
    QTest::newRow("out of the copied folder")
        << QVector<CraftedEntry> { file("pkg/a.txt"), symLink("pkg/b", "../pkg/a.txt"), symLink("pkg/c", "a.txt") }
        << "pkg" << strings({ "pkg/b" }) << strings({ "c" }) << QString();
    QTest::newRow("entry through a link left out")
        << QVector<CraftedEntry> { symLink("l", "../../outside"), file("l/x") } << all << QStringList() << QStringList()
        << "The entry \"l/x\" is refused: it would be written through the symbolic link \"l\"";
}

void tst_VArchive::leavesOutLinksLeadingOutside()
{
    QFETCH(QVector<CraftedEntry>, entries);
    QFETCH(QString, copied);
    QFETCH(QStringList, leftOut);
    QFETCH(QStringList, links);
    QFETCH(QString, refusal);

    QTemporaryDir row(m_work.filePath(QStringLiteral("leave-out-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));
    VTar archive(archiveFile);
    archive.setOutsideLinkPolicy(VArchive::OutsideLinkPolicy::LeaveOut);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const VArchiveDirectory *directory = archive.directory();
    if (!copied.isEmpty())
        directory = static_cast<const VArchiveDirectory *>(directory->entry(copied));
    const QString target = row.filePath(QStringLiteral("target"));
    const bool extracted = directory->copyTo(target);
    QCOMPARE(archive.errorString(), refusal);
    QCOMPARE(extracted, refusal.isEmpty());
    QCOMPARE(archive.leftOutLinks(), leftOut);

    QStringList written;
    const QMap<QString, QString> tree = describeTree(target);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.value().startsWith(QLatin1String("link to ")))
            written.append(it.key());
    }
    QCOMPARE(written, links);
    // Every link written keeps its text as the archive has it.
    for (const QString &link : qAsConst(written)) {
        const VArchiveEntry *entry = archive.directory();
        for (const QString &element :
            (copied.isEmpty() ? link : copied + QLatin1Char('/') + link).split(QLatin1Char('/')))
            entry = static_cast<const VArchiveDirectory *>(entry)->entry(element);
        QCOMPARE(tree.value(link), QStringLiteral("link to ") + entry->symLinkTarget());
    }
}

void tst_VArchive::scanStopsWhereTheVisitorSays()
{
    QTemporaryDir row(m_work.filePath(QStringLiteral("scan-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile,
        { directory("pkg"), file("pkg/metadata.json", "{ \"metadata\": 1 }"), file("pkg/big", QByteArray(100000, 'b')),
            symLink("pkg/link", "big"), file("pkg/last") }));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));

    QStringList seen;
    QByteArray metadata;
    QByteArray head;
    const bool scanned = archive.scan([&](const VArchive::StreamEntry &entry) {
        seen.append(entry.path()
            + (entry.isDirectory()      ? QStringLiteral("/")
                    : entry.isSymLink() ? QStringLiteral("@")
                                        : QString()));
        if (entry.path().endsWith(QLatin1String("metadata.json")))
            entry.readData(&metadata, 1024);
        if (entry.path().endsWith(QLatin1String("big")))
            entry.readData(&head, 10);
        return !entry.isSymLink();
    });
    QVERIFY2(scanned, qPrintable(archive.errorString()));
    QCOMPARE(seen, strings({ "pkg/", "pkg/metadata.json", "pkg/big", "pkg/link@" }));
    QCOMPARE(metadata, QByteArray("{ \"metadata\": 1 }"));
    QCOMPARE(head, QByteArray(10, 'b'));

    // The tree is still read whole when asked for, and extracts.
    const auto *pkg = static_cast<const VArchiveDirectory *>(archive.directory()->entry(QStringLiteral("pkg")));
    QCOMPARE(pkg->entries(), strings({ "big", "last", "link", "metadata.json" }));
    QVERIFY2(archive.directory()->copyTo(row.filePath(QStringLiteral("target"))), qPrintable(archive.errorString()));
}

void tst_VArchive::scanChecksWhatItReads()
{
    // A damaged gzip trailer: a scan that stops before the end never sees it,
    // one that reads to the end does, as extraction does.
    QTemporaryDir row(m_work.filePath(QStringLiteral("scan-damaged-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar.gz"));
    QVERIFY(pack(QStringLiteral("tar"), strings({ "-czf", "%1", "pkg" }), archiveFile));
    QFile file(archiveFile);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(file.size() - 8));
    const char byte = file.peek(1).at(0);
    QVERIFY(file.putChar(char(~byte)));
    file.close();

    VTar stopped(archiveFile);
    QVERIFY(stopped.open(QIODevice::ReadOnly));
    QVERIFY(stopped.scan([](const VArchive::StreamEntry &) { return false; }));

    VTar whole(archiveFile);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    int entries = 0;
    QVERIFY(!whole.scan([&entries](const VArchive::StreamEntry &) { return ++entries > 0; }));
    QVERIFY2(whole.errorString().contains(QLatin1String("incorrect data check")), qPrintable(whole.errorString()));
    QVERIFY(entries > 3);
}

QTEST_GUILESS_MAIN(tst_VArchive)
#include "tst_varchive.moc"
