/*
 * Exercises an archive reader and extractor, VZip and VTar behind the VArchive interface, from
 * opening through listing, scanning and copying to the errors and the tree left on disk. The
 * archives come from real archivers run over a source tree that initTestCase() builds, from
 * libarchive's writer in craftArchive(), or from rawTar() and rawZip(), which lay out bytes that a
 * proper writer would not. A test typically opens the file, copies it into a new directory below
 * m_work, and compares the result with a description of the tree, digests or an exact error text.
 */
#include "filedigests.h"
#include "filetree.h"
#include "packagefixture.h"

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
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using FileTree::describeTree;
using PackageFixture::readFile;
using PackageFixture::run;
using PackageFixture::strings;
using PackageFixture::writeFile;

namespace
{
// One entry of an archive that a test writes with libarchive's writer.
struct CraftedEntry
{
    // The helpers below fill this struct by position, so the order of the members is part of their
    // contract: a member put in the middle would shift the values after it.
    QByteArray path;
    mode_t type = AE_IFREG;
    int permissions = 0644;
    QByteArray data;
    QByteArray linkTarget; // symbolic link target, or hard link target with AE_IFREG
    // Makes craftArchive() declare sparseSize as the entry's size and add a map with the one
    // stretch of data; without it the size is that of data.
    bool sparse = false;
    //! For a sparse entry: the offset of its data and the size of the whole file.
    qint64 dataOffset = 0;
    // Also the length of the file that writesSparseFilesWithHoles() expects on disk, holes
    // included.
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

// A target on an entry of type AE_IFREG is what craftArchive() takes for a hard link, so the
// target must not be empty: the entry would become an empty plain file.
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
    // With an offset of 1 MiB and a size of 3 MiB, the file is 1 MiB of hole, 4096 bytes of 'x'
    // and a hole up to the end. The size has to be at least dataOffset + 4096 for the data to lie
    // inside the file.
    return { path, AE_IFREG, 0644, QByteArray(4096, 'x'), {}, true, dataOffset, size };
}

// Pax gives a plain tar and EncryptedZip a zip, so refusesHostileEntries() picks the reader by
// this value as well.
enum class CraftedFormat { Pax, EncryptedZip };

struct ArchiveWriterDeleter
{
    // Runs on each return of craftArchive(), so that a writer given up halfway is closed and freed
    // too.
    void operator()(archive *writer) const { archive_write_free(writer); }
};

// Writes the entries in the order given and returns false at the first step that fails, which
// stops a test that wraps the call in QVERIFY. Format and options have to be set before the file
// is opened; after that an entry is a header followed by its data.
bool craftArchive(
    const QString &fileName, const QVector<CraftedEntry> &entries, CraftedFormat format = CraftedFormat::Pax)
{
    std::unique_ptr<archive, ArchiveWriterDeleter> writer(archive_write_new());
    if (format == CraftedFormat::Pax) {
        archive_write_set_format_pax(writer.get());
    } else {
        archive_write_set_format_zip(writer.get());
        // Fails where libarchive cannot encrypt. The test then ends at craftArchive() instead of
        // going on with a zip that is not encrypted.
        if (archive_write_set_options(writer.get(), "zip:encryption=zipcrypt") != ARCHIVE_OK
            || archive_write_set_passphrase(writer.get(), "secret") != ARCHIVE_OK)
            return false;
    }
    if (archive_write_open_filename(writer.get(), QFile::encodeName(fileName).constData()) != ARCHIVE_OK)
        return false;
    for (const CraftedEntry &crafted : entries) {
        // One entry object per turn, freed below before the result is checked, so that a failed
        // write does not leak it.
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, crafted.path.constData());
        archive_entry_set_filetype(entry, crafted.type);
        archive_entry_set_perm(entry, mode_t(crafted.permissions));
        // The order of the two tests matters: a symbolic link is told by its type, and what else
        // has a target is a hard link.
        if (crafted.type == AE_IFLNK)
            archive_entry_copy_symlink(entry, crafted.linkTarget.constData());
        else if (!crafted.linkTarget.isEmpty())
            archive_entry_copy_hardlink(entry, crafted.linkTarget.constData());
        if (crafted.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        if (crafted.sparse) {
            // The declared size is the whole file's, while the map names just the data: for an
            // offset of 0 and a size of 1 GiB, that is a size of 1073741824 and one stretch of
            // 4096 bytes at 0.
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
        // Feeds the hole before the data: 16 turns of 64 KiB for an offset of 1 MiB, a shorter
        // last chunk where the offset is no multiple of that, and no turn for offset 0. A failed
        // write ends the loop and keeps written false for the step below.
        for (qint64 done = 0; written && done < crafted.dataOffset; done += zeros.size()) {
            const size_t chunk = size_t(qMin<qint64>(zeros.size(), crafted.dataOffset - done));
            written = archive_write_data(writer.get(), zeros.constData(), chunk) == la_ssize_t(chunk);
        }
        // An empty entry writes no data. Otherwise the count returned must equal the size of the
        // data: a short write and a negative error code both differ from it.
        written = written
            && (crafted.data.isEmpty()
                || archive_write_data(writer.get(), crafted.data.constData(), size_t(crafted.data.size()))
                    == crafted.data.size());
        archive_entry_free(entry);
        if (!written)
            return false;
    }
    // Closing writes the end of the archive, so its result counts. The deleter frees the writer
    // afterwards, where an error would go unseen.
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

// One entry of a tar that a test writes byte by byte, with pax records that
// libarchive's writer would not write (NUL bytes, names in any normalization).
struct RawTarEntry
{
    // The defaults let a row stop at the last field it needs: { "ui/main.qml", '0', "x" } is a
    // plain file with one byte of data and no extra headers. The types are those of the tar
    // format: '0' for a file, '1' for a hard link, '2' for a symbolic link.
    RawTarEntry(const QByteArray &entryName, char entryType = '0', const QByteArray &entryData = {},
        const QByteArray &entryLinkName = {}, const QList<QByteArray> &records = {},
        const QByteArray &entryLongName = {})
        : name(entryName)
        , type(entryType)
        , data(entryData)
        , linkName(entryLinkName)
        , paxRecords(records)
        , longName(entryLongName)
    {
    }

    // At most 99 bytes of it reach the header. With a pax "path" record or a long name in front, a
    // reader takes that name instead of this one.
    QByteArray name;
    char type;
    QByteArray data;
    QByteArray linkName;
    //! Records of a pax header before the entry, "key=value" each.
    QList<QByteArray> paxRecords;
    //! A GNU long-name header before the entry, with this name.
    QByteArray longName;
};

// Builds one ustar header of 512 bytes. The text fields are filled up to the byte before their
// last, which stays NUL, so a name is cut at 99 of its 100 bytes. Numbers go in as octal digits: a
// size of 600 becomes "00000001130".
QByteArray tarHeader(const QByteArray &name, char type, qint64 size, const QByteArray &linkName)
{
    QByteArray header(512, '\0');
    std::memcpy(header.data(), name.constData(), size_t(qMin(name.size(), 99)));
    std::memcpy(header.data() + 100, "0000644", 7);
    std::memcpy(header.data() + 108, "0000000", 7);
    std::memcpy(header.data() + 116, "0000000", 7);
    const QByteArray sizeField = QByteArray::number(size, 8).rightJustified(11, '0');
    std::memcpy(header.data() + 124, sizeField.constData(), 11);
    std::memcpy(header.data() + 136, "00000000000", 11);
    header[156] = type;
    std::memcpy(header.data() + 157, linkName.constData(), size_t(qMin(linkName.size(), 99)));
    std::memcpy(header.data() + 257,
        "ustar\0"
        "00",
        8);
    // The checksum is defined over the header with its own field read as eight spaces, so the
    // spaces go in before the sum is taken and the digits after it.
    std::memset(header.data() + 148, ' ', 8);
    int sum = 0;
    // Summed as unsigned bytes, as the format asks. A plain char may be signed, and a byte such as
    // 0xcc would then count as -52 instead of 204.
    for (const char byte : qAsConst(header))
        sum += static_cast<unsigned char>(byte);
    const QByteArray checksum = QByteArray::number(sum, 8).rightJustified(6, '0');
    std::memcpy(header.data() + 148, checksum.constData(), 6);
    // The field ends up as six octal digits, this NUL, and the last of the eight spaces put in
    // above.
    header[154] = '\0';
    return header;
}

QByteArray tarBlock(const QByteArray &name, char type, const QByteArray &data, const QByteArray &linkName = {})
{
    QByteArray block = tarHeader(name, type, data.size(), linkName) + data;
    // Pads the data to whole blocks: 1 byte gets 511 zeros and 512 bytes get none. The outer
    // remainder is for sizes that are a multiple of 512, zero among them, which would otherwise
    // get a block of zeros too many.
    block.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
    return block;
}

// Puts the pax header, the GNU long-name header and the entry itself in that order, because both
// extra headers describe the entry that follows them. Sizes and checksums are computed from what
// is written, so a test that expects a refusal gets it for the names it put in and not for broken
// framing.
QByteArray rawTar(const QVector<RawTarEntry> &entries)
{
    QByteArray tar;
    for (const RawTarEntry &entry : entries) {
        if (!entry.paxRecords.isEmpty()) {
            QByteArray records;
            for (const QByteArray &record : entry.paxRecords) {
                // The length counts itself: one more digit may be needed.
                int length = record.size() + 3;
                // For a record of 9 bytes the search starts at 12, for one digit, a space and a
                // newline; but 12 has two digits, which makes 13, and 13 fits. A record ends by
                // this length and not by a terminator, which is how one can carry a NUL byte.
                while (QByteArray::number(length).size() + record.size() + 2 != length)
                    ++length;
                records += QByteArray::number(length) + ' ' + record + '\n';
            }
            tar += tarBlock("PaxHeader", 'x', records);
        }
        // The name is stored with a closing NUL, which counts in the size of its block. The entry
        // after it still has a short name of its own in its header.
        if (!entry.longName.isEmpty())
            tar += tarBlock("././@LongLink", 'L', entry.longName + '\0');
        tar += tarBlock(entry.name, entry.type, entry.data, entry.linkName);
    }
    // Two blocks of zeros are the end mark of a tar.
    return tar + QByteArray(1024, '\0');
}

// One entry of a zip that a test writes byte by byte, stored: its local header
// may name it otherwise than the central directory, and its data may cover
// the entries after it.
struct RawZipEntry
{
    // The defaults make { "a", "x" } a stored file whose two headers agree; the further arguments
    // bring in a deviation each. A row stops at the last one it needs, and has to give the ones
    // before it, as the progress test does with {}, false, 0, 0, true.
    RawZipEntry(const QByteArray &entryName, const QByteArray &entryData, const QByteArray &entryLocalName = {},
        bool isSymLink = false, quint16 entryMethod = 0, quint16 entryFlags = 0, bool coversEntriesAfter = false)
        : name(entryName)
        , data(entryData)
        , localName(entryLocalName)
        , symLink(isSymLink)
        , method(entryMethod)
        , flags(entryFlags)
        , coversTheRest(coversEntriesAfter)
    {
    }

    // Goes into the central directory in any case. A name that ends in a slash gets a directory's
    // mode there.
    QByteArray name;
    QByteArray data;
    //! The name in the local header, when it differs.
    QByteArray localName;
    //! A symbolic link (Unix mode 0120777), whose target is its data.
    bool symLink;
    //! The method the headers give; the data is stored as it is.
    quint16 method;
    // Written unchanged into both headers. Some rows set 0x800, bit 11, which marks the name as
    // UTF-8.
    quint16 flags;
    //! The entry's data goes on over all the entries after it, which the
    //! reader then seeks back to.
    bool coversTheRest;
};

// Appends the lowest bytes of value, least significant first: 0x04034b50 in 4 bytes becomes 50 4b
// 03 04, which begins with "PK". Higher bits are dropped without notice, so the number of bytes
// has to be that of the format's field.
void putLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Goes over the entries twice. The first pass builds the local headers with their data and notes
// the offset, CRC-32 and size of each in placed; the second writes the central directory from
// those notes, in the order of the entries. The end record then gives the directory's size and its
// offset, which is the length of body.
QByteArray rawZip(const QVector<RawZipEntry> &entries)
{
    struct Placed
    {
        // Counted from the start of the file, and moved along while the body grows in front of the
        // entry.
        qint64 offset;
        quint32 crc;
        qint64 size;
    };
    QVector<Placed> placed(entries.size());
    // Written from the last entry back, so that an entry that covers the
    // rest knows its data.
    QByteArray body;
    for (int i = entries.size() - 1; i >= 0; --i) {
        const RawZipEntry &entry = entries.at(i);
        // CRC-32 and size are taken over this, so an entry that covers the rest is consistent in
        // itself: its data simply contains the local headers and the data of the later entries.
        const QByteArray data = entry.coversTheRest ? entry.data + body : entry.data;
        // An empty local name means that both headers agree; the central directory takes
        // entry.name either way.
        const QByteArray localName = entry.localName.isEmpty() ? entry.name : entry.localName;
        QByteArray local;
        putLe(local, 0x04034b50, 4);
        putLe(local, 20, 2);
        putLe(local, entry.flags, 2);
        putLe(local, entry.method, 2);
        putLe(local, 0, 4); // time and date
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        putLe(local, crc, 4);
        putLe(local, quint64(data.size()), 4);
        putLe(local, quint64(data.size()), 4);
        putLe(local, quint64(localName.size()), 2);
        putLe(local, 0, 2);
        local += localName + data;
        // Offsets of the entries after this one move by what is put before them.
        for (int k = i + 1; k < entries.size(); ++k)
            placed[k].offset += local.size() - (entry.coversTheRest ? body.size() : 0);
        // The entry now starts the body, so its offset is 0 until an earlier one is put before it.
        placed[i] = { 0, crc, data.size() };
        // When the entry covers the rest, local already ends with body; adding body again would
        // put the later entries in twice.
        body = entry.coversTheRest ? local : local + body;
    }
    QByteArray central;
    for (int i = 0; i < entries.size(); ++i) {
        const RawZipEntry &entry = entries.at(i);
        putLe(central, 0x02014b50, 4);
        putLe(central, (3 << 8) | 20, 2); // made by Unix
        putLe(central, 20, 2);
        putLe(central, entry.flags, 2);
        putLe(central, entry.method, 2);
        putLe(central, 0, 4);
        putLe(central, placed.at(i).crc, 4);
        putLe(central, quint64(placed.at(i).size), 4);
        putLe(central, quint64(placed.at(i).size), 4);
        putLe(central, quint64(entry.name.size()), 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        // The upper 16 bits of the external attributes hold the Unix mode, which is what tells a
        // symbolic link from a file in a zip. The "made by Unix" above is what makes a reader look
        // for it there.
        const quint32 mode = entry.symLink ? 0120777 : entry.name.endsWith('/') ? 040755 : 0100644;
        putLe(central, quint64(mode) << 16, 4);
        putLe(central, quint64(placed.at(i).offset), 4);
        central += entry.name;
    }
    // The number of entries goes in twice, for this disk and for all disks, at bytes 8 and 10 of
    // the record, and the size of the directory at byte 12. refusesZipsThatDisagree_data() patches
    // those places, so their order matters to it.
    QByteArray end;
    putLe(end, 0x06054b50, 4);
    putLe(end, 0, 4);
    putLe(end, quint64(entries.size()), 2);
    putLe(end, quint64(entries.size()), 2);
    putLe(end, quint64(central.size()), 4);
    putLe(end, quint64(body.size()), 4);
    putLe(end, 0, 2);
    return body + central + end;
}

// Any kind but "zip" gives a VTar, so a misspelt kind in a row is read as a tar. The MIME type
// goes to VTar alone and is dropped for a zip.
std::unique_ptr<VArchive> reader(const QString &kind, const QString &fileName, const QString &mimeType = QString())
{
    if (kind == QLatin1String("zip"))
        return std::make_unique<VZip>(fileName);
    return std::make_unique<VTar>(fileName, mimeType);
}

// QDir leaves out FIFOs, device nodes and dangling links unless System is given, and dot files
// unless Hidden is; without these flags a stray entry could pass unseen. The names come sorted. A
// directory that does not exist gives an empty list, the same as an empty one.
QStringList listDirectory(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

//! The paths of the entries that the last extraction left out.
QStringList leftOutPaths(const VArchive &archive)
{
    QStringList paths;
    const QVector<VArchive::LeftOutEntry> entries = archive.leftOutEntries();
    for (const VArchive::LeftOutEntry &entry : entries)
        paths.append(entry.path);
    return paths;
}

struct ProgressRecord
{
    QVector<qint64> done;
    // Stays -1 when the handler was not called, a value that no file size equals.
    qint64 total = -1;
};
} // namespace

// Lets QVariant, and so the test tables, hold the type. The macro specializes a template and
// therefore has to stand outside the unnamed namespace; the columns of type QVector<CraftedEntry>
// rest on it too.
Q_DECLARE_METATYPE(CraftedEntry)
Q_DECLARE_METATYPE(CraftedFormat)

class tst_VArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before the other slots, the _data() ones included, and one of those already
    // packs the source tree. The rest run in the order declared here.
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
    void extractionStopsWhenAsked_data();
    void extractionStopsWhenAsked();

    void extractsHardLinks_data();
    void extractsHardLinks();
    void leavesOutSpecialFiles();
    void keepsNamesByteForByte_data();
    void keepsNamesByteForByte();
    void refusesNulInNames_data();
    void refusesNulInNames();
    void refusesZipsThatDisagree_data();
    void refusesZipsThatDisagree();
    void boundsTheSpaceTaken_data();
    void boundsTheSpaceTaken();
    void writesTheSameTreeOnAnyThreads_data();
    void writesTheSameTreeOnAnyThreads();

private:
    QString sourcePackage() const { return m_source.filePath(QStringLiteral("pkg")); }
    //! Runs an archiver in the source directory; "%1" in arguments stands for archiveFile.
    bool pack(const QString &program, QStringList arguments, const QString &archiveFile) const;

    // The archivers run in this directory, so the names in their archives start at "pkg".
    // initTestCase() fills pkg; later tests put their own sources beside it (utf8, many, and
    // sparse for a while), which leaves the archives made of pkg as they were.
    QTemporaryDir m_source;
    // Rows that extract make a directory of their own in here, so that their targets do not meet.
    // The "outside" of the hostile entries and the "damaged" files are shared by the rows of their
    // tests.
    QTemporaryDir m_work;
    // The sum of the sizes of the regular files in pkg, without links and directories, to compare
    // with bytesWritten().
    qint64 m_sourceBytes = 0;
};

bool tst_VArchive::pack(const QString &program, QStringList arguments, const QString &archiveFile) const
{
    // Replaces "%1" wherever it stands, within a shell command too, so "gzip > %1; ... gzip >> %1"
    // gets the file name in both places. The list is taken by value, so the caller's own keeps its
    // placeholders.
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
    // The seed is fixed, so that each run packs the same bytes. Random data does not compress, so
    // these 3 MiB, 786432 values of 4 bytes, also fill the middle of a compressed archive, where
    // extractionRefusesDamagedData() changes a byte.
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
    // Mode 0755, which is also what an executable gets on extraction, so that the source and the
    // extracted tree can be described alike.
    QVERIFY(QFile::setPermissions(package.filePath(QStringLiteral("contents/code/run.sh")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    // The link stores this text as it is, relative to contents/, so it leads to the right file in
    // any copy of the tree.
    QVERIFY(QFile::link(QStringLiteral("ui/main.qml"), package.filePath(QStringLiteral("contents/link"))));
}

void tst_VArchive::extractsArchivesOfRealArchivers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mimeType");

    // The y in -qry stores a symbolic link as a link; without it zip would store the file it
    // points to, and the extracted tree would differ from the source.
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
    // The first member holds the tar's bytes 1 to 10240 and the second goes on from byte 10241.
    // The cut falls inside the tar, so a reader that stopped after one member would lose the
    // remainder.
    QTest::newRow("tar.gz of two gzip members")
        << "sh"
        << strings({ "-c", "tar -cf - pkg | head -c 10240 | gzip > %1; tar -cf - pkg | tail -c +10241 | gzip >> %1" })
        << "tar" << QString();
    // Zeros after the gzip data count as padding and not as damage, in contrast to the row of
    // extractionRefusesDamagedData_data() that appends other bytes.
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
    // Installed before open(), so that no report is missed from the first read on.
    archive->setProgressHandler([&progress](qint64 done, qint64 total) {
        progress.done.append(done);
        progress.total = total;
    });
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive->directory()->copyTo(target, true), qPrintable(archive->errorString()));

    // The row packed with "-C pkg ." has names such as ./metadata.json and no top folder, so the
    // target itself is the package there; the others extract to target/pkg.
    const bool dotNames = arguments.contains(QStringLiteral("."));
    const QString extractedPackage = dotNames ? target : target + QStringLiteral("/pkg");
    QCOMPARE(describeTree(extractedPackage), describeTree(sourcePackage()));
    // Only the content of files counts, as in the sum that initTestCase() makes: the symbolic link
    // adds nothing.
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
    // Progress is measured in bytes of the archive file and not of what is written, and it has to
    // end at the whole size, also where a large part of the file was read without producing
    // output, such as the 10000 zeros of padding.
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
    // The file comes first and makes pkg a folder by implication. The entry for pkg itself that
    // follows is accepted and not taken for a duplicate, unlike the two entries for one directory
    // in refusesHostileEntries_data().
    QTest::newRow("one folder, named after its entries")
        << QVector<CraftedEntry> { file("pkg/metadata.json"), directory("pkg") } << strings({ "pkg" }) << true;
    // The list is expected in name order and not in the archive's: metadata.json comes first in
    // the file and last in the list.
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
    // The entry is looked up only when there is exactly one name, so the row with several names
    // comes out false without it. For one name the type decides: the folder pkg gives true, the
    // file metadata.json false.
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
    // Neither folder has an entry of its own; both are implied by the names of the files in them.
    // The casts are not checked at run time and hold because the archive was made just above with
    // these names.
    const auto *contents = static_cast<const VArchiveDirectory *>(
        static_cast<const VArchiveDirectory *>(archive.directory()->entry(QStringLiteral("pkg")))
            ->entry(QStringLiteral("contents")));
    QVERIFY(contents && contents->isDirectory());
    QCOMPARE(contents->path(), QStringLiteral("pkg/contents"));

    const QString target = row.filePath(QStringLiteral("target"));
    // The copy starts at this folder: pkg/contents/main.qml lands as main.qml, and
    // pkg/metadata.json is no part of it. Without recursion the folder code is left out whole, the
    // directory as well as its file.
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

    // ../metadata.json resolves to pkg/metadata.json, which is inside the archive but outside
    // pkg/contents, the root of this copy. What counts is the folder being copied, so the same
    // link has to be judged anew for each copy.
    QVERIFY(!contents->copyTo(row.filePath(QStringLiteral("contents"))));
    QCOMPARE(archive.errorString(),
        QStringLiteral("The entry \"pkg/contents/meta\" is refused: its link target leads outside the target "
                       "directory"));
    // Inside the whole package the same link is harmless, and the failure above did not stick.
    QVERIFY2(pkg->copyTo(row.filePath(QStringLiteral("pkg"))), qPrintable(archive.errorString()));
    QVERIFY(QFileInfo(row.filePath(QStringLiteral("pkg/contents/meta"))).isSymLink());
}

// Modes end as one of two values. A file that its owner may execute gets 0755, as 0700 and 04755
// show; other files get 0644, as 0600 shows; a directory gets 0755. The set-uid, set-gid and
// sticky bits are gone in the rows that have them.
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
    // The mask 07777 keeps the set-uid, set-gid and sticky bits in the comparison: a file left at
    // 04755 would not equal 0755, which a mask of 0777 would hide.
    QCOMPARE(int(status.st_mode & 07777), expectedMode);
}

void tst_VArchive::progressNeverGoesBack()
{
    // A zip whose first entry's data covers the second one: the reader,
    // following the central directory, seeks back to a local header before
    // the point it had read to.
    QTemporaryDir row(m_work.filePath(QStringLiteral("progress-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("seeks-back.zip"));
    // The local header of "first" takes 30 bytes and its name 5, so after 100000 bytes of its own
    // data the header of "second" is at 100035. That entry is 37 bytes long (30 + 6 + 1), and the
    // data of "first" runs on over them to 100072 before the reader goes back to 100035.
    QVERIFY(writeFile(
        archiveFile, rawZip({ { "first", QByteArray(100000, 'a'), {}, false, 0, 0, true }, { "second", "b" } })));
    VZip archive(archiveFile);
    ProgressRecord progress;
    archive.setProgressHandler([&progress](qint64 done, qint64 total) {
        progress.done.append(done);
        progress.total = total;
    });
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY2(archive.directory()->copyTo(row.filePath(QStringLiteral("target"))), qPrintable(archive.errorString()));
    QCOMPARE(readFile(row.filePath(QStringLiteral("target/second"))), QByteArray("b"));
    // Equal neighbours pass: the count may stand still while the reader goes over old ground, but
    // it may not drop, and it has to arrive at the total all the same.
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
    // Two whole archives. Parts of their bytes make the truncated files below, and each is also
    // given as it is to the reader of the other kind, which has to refuse a sound file of the
    // wrong format.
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
    // Zero blocks alone are a tar that ends before its first entry. It has to fail at open() like
    // damage does, so that an archive without entries does not pass for an empty package.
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
    // These files are sound in themselves, and only their format or filter is one that the reader
    // must not take. The QVERIFY matters: if bsdtar could not make the file, open() would fail for
    // that reason and the row would pass without testing anything.
    for (const auto &format : notEnabled) {
        const QString file = dir.filePath(QString::fromUtf8(format.row).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(pack(QStringLiteral("bsdtar"), strings(format.bsdtarArguments), file));
        QTest::newRow(format.row) << format.kind << file;
    }
    QTest::newRow("directory") << "tar" << dir.path();
    const QString fifo = dir.filePath(QStringLiteral("fifo.tar"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0644);
    // Opening a FIFO that has no writer normally blocks, so this row also shows that open() comes
    // back at all.
    QTest::newRow("FIFO") << "tar" << fifo;
    // Only the file's own mode may refuse the ordinary user who reads it.
    const QFile::Permissions everyoneEnters = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(m_work.path(), everyoneEnters);
    QFile::setPermissions(dir.path(), everyoneEnters);
    const QString unreadable = write(QStringLiteral("unreadable.tar.gz"), tarGzData);
    // The read permission is taken away after the content has been written. The reader is then
    // either "nobody" or, without root, the file's owner, and this mode lets neither of them read
    // it.
    QFile::setPermissions(unreadable, QFile::WriteOwner);
    QTest::newRow("unreadable") << "tar" << unreadable;
}

void tst_VArchive::openRefusesDamagedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, fileName);

    // What a file's mode refuses, it refuses an ordinary user: root reads
    // any file, so the open is tried in a child that runs as one.
    const auto openFails = [&] {
        // There are three ways not to have failed: open() returns true, the archive says that it
        // is open, or a directory is left to be had. They all give a text without the file name,
        // which the check at the end rejects.
        const std::unique_ptr<VArchive> archive = reader(kind, fileName);
        if (archive->open(QIODevice::ReadOnly) || archive->isOpen() || archive->directory())
            return QByteArray("opened");
        return archive->errorString().toUtf8();
    };
    // A child that could not run or report yields an empty result. That does not contain the file
    // name either, so the row fails instead of passing by accident.
    const QByteArray errorString = qstrcmp(QTest::currentDataTag(), "unreadable") == 0
        ? PackageFixture::runAsOrdinaryUser(openFails).result
        : openFails();
    QVERIFY2(QString::fromUtf8(errorString).contains(fileName), errorString.constData());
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
    QTest::newRow("deflated zip with a changed byte")
        << "zip"
        << "zip" << strings({ "-qr", "%1", "pkg" }) << "flip" << QString();
    QTest::newRow("zip with another CRC-32 in its central directory")
        << "zip"
        << "zip" << strings({ "-qr", "%1", "pkg" }) << "centralcrc"
        << QStringLiteral("its local header and the central directory give it another CRC-32 or size");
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
    // The middle of the file lies far beyond the 10240 bytes of tar in the first member, so the
    // changed byte is in the second one: the checks have to go on after the first member has ended
    // well.
    QTest::newRow("tar.gz whose second member has a changed byte")
        << "tar"
        << "sh"
        << strings({ "-c", "tar -cf - pkg | head -c 10240 | gzip > %1; tar -cf - pkg | tail -c +10241 | gzip >> %1" })
        << "flip" << QString();
    QTest::newRow("tar.bz2 with a changed byte") << "tar"
                                                 << "tar" << strings({ "-cjf", "%1", "pkg" }) << "flip" << QString();
    QTest::newRow("tar.xz with a changed byte") << "tar"
                                                << "tar" << strings({ "-cJf", "%1", "pkg" }) << "flip" << QString();
    // The tar is larger than 3 MiB, so blocks of 65536 bytes give more than 48 of them, each with
    // a header of its own. The index at the end of the file lists them all.
    const QStringList inBlocks = strings({ "-c", "tar -cf - pkg | xz -T4 --block-size=65536 > %1" });
    QTest::newRow("tar.xz in blocks with a changed byte") << "tar"
                                                          << "sh" << inBlocks << "flip" << QString();
    QTest::newRow("tar.xz in blocks cut in half") << "tar"
                                                  << "sh" << inBlocks << "truncate" << QString();
    QTest::newRow("tar.xz in blocks with a changed header of its second block")
        << "tar"
        << "sh" << inBlocks << "blockheader" << QString();
    QTest::newRow("tar.xz in blocks with a changed index") << "tar"
                                                           << "sh" << inBlocks << "index" << QString();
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
    // The gzip trailer: the CRC-32, then the length, four bytes each. An xz
    // file's index ends with a CRC-32 before the footer's 12 bytes.
    QHash<QString, qint64> changedByte { { QStringLiteral("flip"), file.size() / 2 },
        { QStringLiteral("crc"), file.size() - 8 }, { QStringLiteral("length"), file.size() - 4 },
        { QStringLiteral("index"), file.size() - 12 - 6 } };
    if (damage == QLatin1String("blockheader")) {
        // Where xz lists the second block ("block", stream, block, block in
        // the file, its offset, ...).
        QProcess list;
        list.start(QStringLiteral("xz"),
            { QStringLiteral("--robot"), QStringLiteral("--list"), QStringLiteral("-vv"), archiveFile });
        QVERIFY(list.waitForFinished());
        const QList<QByteArray> lines = list.readAllStandardOutput().split('\n');
        const auto second = std::find_if(
            lines.cbegin(), lines.cend(), [](const QByteArray &line) { return line.startsWith("block\t1\t2\t"); });
        QVERIFY(second != lines.cend());
        // Adding 2 passes over the first two bytes of the block header, its size and its flags.
        // The reader therefore still takes a header of the right length, and the header's own
        // check is what has to notice the change.
        changedByte.insert(damage, second->split('\t').at(4).toLongLong() + 2);
    }
    // The file is cut to half, changed in its central directory, lengthened, or given one inverted
    // byte at the offset noted above. For "index" that offset is the size less 18, two bytes
    // before the index's CRC-32 begins at the size less 16, so the byte is one that this CRC-32
    // covers.
    if (damage == QLatin1String("truncate")) {
        QVERIFY(file.resize(file.size() / 2));
    } else if (damage == QLatin1String("centralcrc")) {
        // The CRC-32 of the first entry of the central directory.
        const int first = file.readAll().indexOf("PK\x01\x02");
        QVERIFY(first > 0);
        // In a record of the central directory the CRC-32 is at byte 16. The local header and the
        // data stay right, so the disagreement between the two headers is the only thing wrong
        // with the file.
        QVERIFY(file.seek(first + 16));
        const char byte = file.peek(1).at(0);
        QVERIFY(file.putChar(char(~byte)));
    } else if (damage == QLatin1String("append")) {
        QVERIFY(file.seek(file.size()));
        QVERIFY(file.write("trailing garbage") > 0);
    } else {
        // The large random file fills the middle of the archive.
        QVERIFY(file.seek(changedByte.value(damage)));
        // peek() does not move the position, so putChar() overwrites the very byte just read.
        // Inverting all its bits makes sure that it changes: 0x00 becomes 0xff, and no byte is its
        // own inverse.
        const char byte = file.peek(1).at(0);
        QVERIFY(file.putChar(char(~byte)));
    }
    // Closing brings what is still buffered to the disk, before the archive is read by its name.
    file.close();

    // Written on the calling thread alone, and on several.
    for (const int threads : { 1, 0 }) {
        // A new reader for each thread count, since an error may stick to the object that met it
        // and the second run would then prove nothing.
        const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
        archive->setThreadCount(threads);
        QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
        QVERIFY(!archive->directory()->copyTo(row.filePath(QStringLiteral("target-%1").arg(threads))));
        QVERIFY(!archive->errorString().isEmpty());
        // A row without a reason accepts any message, because more than one check could catch its
        // damage first; only the rows with a reason say which check it has to be.
        QVERIFY2(archive->errorString().contains(reason), qPrintable(archive->errorString()));
        QCOMPARE(archive->error(), VArchive::Error::ReadError);
    }
    // Listing the tree, which skips the data, reads to the end too.
    const std::unique_ptr<VArchive> listed = reader(kind, archiveFile);
    QVERIFY(listed->open(QIODevice::ReadOnly));
    // Called for its effect and not for its result: it makes the archive read its whole tree
    // before the copy. The copy has to fail all the same, and not take the tree now in memory for
    // proof that the data is good.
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
    // An absolute name in a directory where the test may write: if the entry were written in spite
    // of everything, refusesHostileEntries() would find it when it lists "outside".
    const QByteArray absolute = QFile::encodeName(outside) + "/abs";
    const CraftedFormat pax = CraftedFormat::Pax;

    QTest::newRow("parent element") << QVector<CraftedEntry> { file("../evil") } << pax
                                    << "The entry \"../evil\" is refused: its name has a \"..\" element";
    QTest::newRow("parent element inside") << QVector<CraftedEntry> { directory("a"), file("a/../../x") } << pax
                                           << "The entry \"a/../../x\" is refused: its name has a \"..\" element";
    QTest::newRow("absolute name") << QVector<CraftedEntry> {
        file(absolute)
    } << pax << QStringLiteral("The entry \"%1\" is refused: its name is absolute").arg(QString::fromUtf8(absolute));
    // From the target, ../../outside is the directory made above: one step up to the row's
    // directory, one to m_work. The error has to name the link and not l/x, so the link itself is
    // stopped and not just the file that would pass through it.
    QTest::newRow("link out, then a file through it") << QVector<CraftedEntry> { symLink("l", "../../outside"),
        file("l/x") } << pax << "The entry \"l\" is refused: its link target leads outside the target directory";
    QTest::newRow("link out from a sub-directory")
        << QVector<CraftedEntry> { directory("a"), symLink("a/l", "../b/../../outside") } << pax
        << "The entry \"a/l\" is refused: its link target leads outside the target directory";
    // By its text alone a/.. is the root. But a leads to the root itself, so the step up from
    // there leaves it: the check has to follow the links it meets.
    QTest::newRow("link out through an earlier link")
        << QVector<CraftedEntry> { symLink("a", "."), symLink("b", "a/..") } << pax
        << "The entry \"b\" is refused: its link target leads outside the target directory";
    // When b is read, a is not yet known and a/../outside looks harmless. Then a turns out to lead
    // to sub/.., the root, which puts b above it. The check therefore needs the links that come
    // later in the archive as well.
    QTest::newRow("link out through a later link")
        << QVector<CraftedEntry> { symLink("b", "a/../outside"), symLink("a", "sub/.."), directory("sub") } << pax
        << "The entry \"b\" is refused: its link target leads outside the target directory";
    QTest::newRow("absolute link target") << QVector<CraftedEntry> { symLink("l", "/etc") } << pax
                                          << "The entry \"l\" is refused: its link target is absolute";
    // The link stays inside the target, and still nothing may be written through it: l/x is
    // refused although it would land in sub.
    QTest::newRow("file through a link inside") << QVector<CraftedEntry> { directory("sub"), symLink("l", "sub"),
        file("l/x") } << pax << "The entry \"l/x\" is refused: it would be written through the symbolic link \"l\"";
    QTest::newRow("file below a file") << QVector<CraftedEntry> { file("a"), file("a/b") } << pax
                                       << "The entry \"a/b\" is refused: it would be written below the file \"a\"";
    QTest::newRow("hard link to nothing") << QVector<CraftedEntry> { file("a"), hardLink("b", "c") } << pax
                                          << "The entry \"b\" is refused: its hard link target is no earlier file "
                                             "of the archive";
    QTest::newRow("hard link out") << QVector<CraftedEntry> { hardLink("b", "../a") } << pax
                                   << "The entry \"b\" is refused: its hard link target leads outside the target "
                                      "directory";
    QTest::newRow("FIFO") << QVector<CraftedEntry> { special("fifo", AE_IFIFO) } << pax
                          << "The entry \"fifo\" is refused: it is a FIFO";
    QTest::newRow("device node") << QVector<CraftedEntry> { special("null", AE_IFCHR) } << pax
                                 << "The entry \"null\" is refused: it is a device node";
    QTest::newRow("same file twice") << QVector<CraftedEntry> { file("a", "first"), file("a", "second") } << pax
                                     << "The entry \"a\" is refused: it appears twice";
    // Names are compared after "." and empty elements have been dropped, so ./d//a is d/a, and the
    // error gives the name in that short form.
    QTest::newRow("same file under two spellings") << QVector<CraftedEntry> { file("d/a"), file("./d//a") } << pax
                                                   << "The entry \"d/a\" is refused: it appears twice";
    QTest::newRow("directory over a file")
        << QVector<CraftedEntry> { file("a"), directory("a") } << pax << "The entry \"a\" is refused: it appears twice";
    QTest::newRow("same directory twice") << QVector<CraftedEntry> { directory("a"), directory("a/") } << pax
                                          << "The entry \"a\" is refused: it appears twice";
    // Each of the two bytes that are no UTF-8 shows as one U+FFFD in the message, so the error
    // text itself stays valid.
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
    // The target has 4097 bytes. boundsTheCostOfLinkChecks() relies on one of 4001 bytes still
    // being accepted, so a lower limit would change what that test meets.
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

    // The target may have been made, but nothing may have landed beside it: ../evil would show in
    // this list, as the row's directory is the parent of the target.
    QCOMPARE(listDirectory(row.path()), (strings({ "package.archive", "target" })));
    QCOMPARE(listDirectory(m_work.filePath(QStringLiteral("outside"))), QStringList());

    // The refusal sticks: a second extraction writes nothing.
    const QString secondTarget = row.filePath(QStringLiteral("second"));
    QVERIFY(!archive->directory()->copyTo(secondTarget));
    QCOMPARE(archive->errorString(), refusal);
    // This list is empty whether the second target was made or not; either way nothing was written
    // into it.
    QCOMPARE(listDirectory(secondTarget), QStringList());
}

void tst_VArchive::boundsTheCostOfLinkChecks()
{
    // Each link of a hundred bytes passes forty times through one link whose
    // target has 1601 elements: 64000 steps per check, at no cost to the
    // archive's size. A few thousand of them would keep the check busy for hours.
    const QByteArray longTarget = QByteArray("x/../").repeated(800) + "x";
    // hub ends at x, inside the target, and hub/.. is back at the root, so no link here leads
    // outside and the refusal can come from the step count alone. 200 links with 40 passes over
    // 1601 elements make about 12.8 million steps.
    QVector<CraftedEntry> entries { symLink("hub", longTarget) };
    for (int i = 0; i < 200; ++i)
        entries.append(symLink("link" + QByteArray::number(i), QByteArray("hub/../").repeated(40)));

    QTemporaryDir row(m_work.filePath(QStringLiteral("links-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(!archive.directory()->copyTo(row.filePath(QStringLiteral("target"))));
    // Only the end of the message is compared, which leaves open at which link the limit is
    // reached.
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
    // For "link", target/a leads to the empty directory outside, and following it would create
    // outside/b. For "file", target/a/b already holds "old". For "directory", target/a exists but
    // is empty, and the archive may fill it.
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
    // With the link in place there is no a/b of the target to read, so the error has to name the
    // link instead. In the other rows a/b tells the outcome: "old" where the copy was refused,
    // "new" where it went through.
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
    // ignoreMessage() also makes the test fail when the message does not come, so the text of the
    // warning is part of what is tested.
    QTest::ignoreMessage(QtWarningMsg, "VArchive::open: only QIODevice::ReadOnly is supported");
    QVERIFY(!archive.open(QIODevice::ReadWrite));
    QVERIFY(!archive.isOpen());

    // The refused mode has left the object usable, so it opens now. A second open() is refused
    // too, but does not disturb the first, which lasts until close(); after that directory() is
    // null again.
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

    // Skips just this row when its archiver is missing; the others still run.
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    const QString name
        = QStringLiteral("utf8/gr\u00fc\u00dfe/\u0440\u0443\u0441\u0441\u043a\u0438\u0439 \u65e5\u672c.txt");
    // Made by the first row that gets here and kept in m_source for the others, so that the
    // archivers all pack the same file.
    if (!QFileInfo::exists(m_source.filePath(name))) {
        QVERIFY(QDir(m_source.path()).mkpath(QFileInfo(name).path()));
        QFile out(m_source.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("named in UTF-8\n");
    }
    QTemporaryDir row(m_work.filePath(QStringLiteral("utf8-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.archive"));
    // Packed before the locale changes, so that only the reading happens in the "C" locale.
    QVERIFY(pack(program, arguments, archiveFile));

    // The locale of services, cron jobs and "env -i".
    const QByteArray previous = ::setlocale(LC_ALL, nullptr);
    // A later call of setlocale() may overwrite the string that an earlier one returned, so the
    // old name was copied into a QByteArray. The guard sets it again on each way out of the test,
    // a failed check included; otherwise the tests that follow would run in the "C" locale too.
    QVERIFY(::setlocale(LC_ALL, "C"));
    const auto restore = qScopeGuard([&previous] { ::setlocale(LC_ALL, previous.constData()); });
    const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
    QVERIFY2(archive->open(QIODevice::ReadOnly), qPrintable(archive->errorString()));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive->directory()->copyTo(target), qPrintable(archive->errorString()));
    QFile extracted(target + QLatin1Char('/') + name);
    // When the file is not found, the message lists the names that were written instead, which
    // shows what became of the name.
    QVERIFY2(extracted.open(QIODevice::ReadOnly), qPrintable(describeTree(target).keys().join(QLatin1Char(' '))));
    QCOMPARE(extracted.readAll(), QByteArray("named in UTF-8\n"));
}

void tst_VArchive::writesSparseFilesWithHoles_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVector<CraftedEntry>>("crafted");

    const qint64 mib = 1024 * 1024;
    // The smallest of the sparse files: 1048576 bytes of hole and 4096 of data, 1052672 in all.
    // The data ends the file, so nothing has to lengthen it after the last write.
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
    // A crafted row has no program, and the expected content is computed from its entry: zeros for
    // the whole size, with the data laid over them at its offset. The other rows begin with a real
    // file with holes, which the archiver has to detect.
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
        // Writing after a seek past the end leaves a hole on file systems that support them. The
        // resize() below makes the last one, from 6 MiB + 4096 to 8 MiB.
        QVERIFY(out.seek(2 * 1024 * 1024));
        QVERIFY(out.write(QByteArray(4096, 'a')) == 4096);
        QVERIFY(out.seek(6 * 1024 * 1024));
        QVERIFY(out.write(QByteArray(4096, 'b')) == 4096);
        QVERIFY(out.resize(8 * 1024 * 1024));
        out.close();
        QVERIFY(pack(program, arguments, archiveFile));
        // Removed once it is packed, before the target is looked at; the next row makes it anew.
        QFile::remove(sparse);
        expected = QByteArray(8 * 1024 * 1024, '\0');
        expected.replace(2 * 1024 * 1024, 4096, QByteArray(4096, 'a'));
        expected.replace(6 * 1024 * 1024, 4096, QByteArray(4096, 'b'));
    }

    VTar archive(archiveFile);
    archive.setTakesDigests(true);
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive.directory()->copyTo(target), qPrintable(archive.errorString()));
    // The holes count as the zeros they read as.
    QCOMPARE(FileDigests::compare(target, archive.fileDigests()), QString());
    const QString written = target + QStringLiteral("/sparse");
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == expected);
    // The count is the length of the file as it reads, holes included, and not the space it takes
    // on disk.
    QCOMPARE(archive.bytesWritten(), qint64(expected.size()));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(written).constData(), &status), 0);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system. For the
    // file of 1052672 bytes the limit is 526336: its 4096 bytes of data stay far below, while a
    // hole of 1 MiB written out as zeros would go over it.
    QVERIFY2(qint64(status.st_blocks) * 512 < expected.size() / 2,
        qPrintable(QStringLiteral("%1 blocks of 512 bytes").arg(status.st_blocks)));
}

void tst_VArchive::boundsTheExtractedSize_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("fits");

    // 3000 and 1000 bytes make 4000, so the bounds of the first three rows lie one above the sum,
    // at it and one below it. A sum equal to the bound still fits.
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
    // With the bound 3999 file a is on disk, 3000 bytes, and b is not. The sparse file of 1 GiB is
    // the first and only entry of its archive, so its target stays empty.
    QVERIFY(archive.bytesWritten() <= bound);
    // Counted before it is written: the entry that would pass the bound was
    // not begun.
    QCOMPARE(listDirectory(target).size(), entries.size() - 1);
    // No refusal: with room enough the same archive extracts.
    archive.setMaximumExtractedSize(-1);
    // The bound may change on an open archive and counts for the next copy. Passing it does not
    // stick to the object, in contrast to the refusals in refusesHostileEntries().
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
    // a leads to the root, so a/a/a is still the root and c may stay, while b takes one step up
    // from there and is left out.
    QTest::newRow("through an earlier link")
        << QVector<CraftedEntry> { symLink("a", "."), symLink("b", "a/.."), symLink("c", "a/a/a") } << all
        << strings({ "b" }) << strings({ "a", "c" }) << QString();
    QTest::newRow("through a later link")
        << QVector<CraftedEntry> { symLink("b", "a/../x"), symLink("a", "sub/.."), directory("sub") } << all
        << strings({ "b" }) << strings({ "a" }) << QString();
    // By its text out/share stays inside. It is left out because out leads to /usr, and that holds
    // although out itself is not written.
    QTest::newRow("through a link left out")
        << QVector<CraftedEntry> { symLink("out", "/usr"), symLink("via", "out/share") } << all
        << strings({ "out", "via" }) << QStringList() << QString();
    QTest::newRow("chain inside") << QVector<CraftedEntry> { file("real/a.txt"), symLink("alias", "real"),
        symLink("again", "alias/a.txt") }
                                  << all << QStringList() << strings({ "again", "alias" }) << QString();
    // From pkg/b the target goes up to the archive's root and comes back into pkg. A copy of pkg
    // alone has no such folder around it, so the link would lead outside the target. Left-out
    // paths are given from the archive's root (pkg/b), written ones from the target (c).
    QTest::newRow("out of the copied folder")
        << QVector<CraftedEntry> { file("pkg/a.txt"), symLink("pkg/b", "../pkg/a.txt"), symLink("pkg/c", "a.txt") }
        << "pkg" << strings({ "pkg/b" }) << strings({ "c" }) << QString();
    // The policy spares the link and not the entry below it: l/x is refused as it would be without
    // the policy. After a refusal this row expects no left-out paths, not even l.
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
    // A null name, the "all" of the rows, means the whole archive; otherwise it names a folder
    // directly below the root.
    if (!copied.isEmpty())
        directory = static_cast<const VArchiveDirectory *>(directory->entry(copied));
    const QString target = row.filePath(QStringLiteral("target"));
    const bool extracted = directory->copyTo(target);
    // Compared before the result, so that a failure shows the message and not just true against
    // false.
    QCOMPARE(archive.errorString(), refusal);
    QCOMPARE(extracted, refusal.isEmpty());
    QCOMPARE(leftOutPaths(archive), leftOut);

    QStringList written;
    const QMap<QString, QString> tree = describeTree(target);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        // A link is described as "link to " followed by its text. The keys of the map come in
        // order, so the rows have to list their links in name order.
        if (it.value().startsWith(QLatin1String("link to ")))
            written.append(it.key());
    }
    QCOMPARE(written, links);
    // Every link written keeps its text as the archive has it.
    for (const QString &link : qAsConst(written)) {
        // Walks down the archive's own tree from its root, one element at a time. For a copied
        // folder its name goes in front again: the link c in the copy of pkg is pkg/c in the
        // archive.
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
    // The visitor is called for one entry after the other, in the order of the archive, and
    // returns whether to go on. Stopping early is no failure: scan() returns true.
    const bool scanned = archive.scan([&](const VArchive::StreamEntry &entry) {
        seen.append(entry.path()
            + (entry.isDirectory()      ? QStringLiteral("/")
                    : entry.isSymLink() ? QStringLiteral("@")
                                        : QString()));
        // Reading the data is up to the visitor. The limit of 1024 is above the size of the
        // metadata, which comes whole; the limit of 10 gives the first 10 of 100000 bytes, and the
        // scan has to pass over the rest to reach the link.
        if (entry.path().endsWith(QLatin1String("metadata.json")))
            entry.readData(&metadata, 1024);
        if (entry.path().endsWith(QLatin1String("big")))
            entry.readData(&head, 10);
        return !entry.isSymLink();
    });
    QVERIFY2(scanned, qPrintable(archive.errorString()));
    // The entry at which the visitor stops has itself been shown to it, so the link is the last
    // one here, and pkg/last is missing.
    QCOMPARE(seen, strings({ "pkg/", "pkg/metadata.json", "pkg/big", "pkg/link@" }));
    QCOMPARE(metadata, QByteArray("{ \"metadata\": 1 }"));
    QCOMPARE(head, QByteArray(10, 'b'));

    // The tree is still read whole when asked for, and extracts.
    const auto *pkg = static_cast<const VArchiveDirectory *>(archive.directory()->entry(QStringLiteral("pkg")));
    QCOMPARE(pkg->entries(), strings({ "big", "last", "link", "metadata.json" }));
    QVERIFY2(archive.directory()->copyTo(row.filePath(QStringLiteral("target"))), qPrintable(archive.errorString()));
}

void tst_VArchive::extractionStopsWhenAsked_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("written");
    // Asked before each entry and each block of data: one large file is
    // stopped in the middle.
    QTest::newRow("interrupted at the start") << "interrupt 0" << QStringList();
    QTest::newRow("interrupted within a large file")
        << "interrupt 5" << strings({ "pkg", "pkg/metadata.json", "pkg/big" });
}

void tst_VArchive::extractionStopsWhenAsked()
{
    QFETCH(QString, how);
    QFETCH(QStringList, written);
    QTemporaryDir row(m_work.filePath(QStringLiteral("stop-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile,
        { directory("pkg"), file("pkg/metadata.json", "{}"), file("pkg/big", QByteArray(4 * 1024 * 1024, 'b')),
            file("pkg/last") }));
    VTar archive(archiveFile);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    int asked = 0;
    // "interrupt 5" gives 5: the check below answers no while asked counts from 0 to 4, and yes
    // from the sixth question on. With 0 the first question already stops the extraction.
    const int limit = how.section(QLatin1Char(' '), 1).toInt();
    archive.setInterruptionCheck([&] { return asked++ >= limit; });
    // One thread: which entries are written by the time of a stop does not
    // depend on the pool's order.
    archive.setThreadCount(1);
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY(!archive.directory()->copyTo(target));
    QCOMPARE(archive.error(), VArchive::Error::Interrupted);
    // The row lists the entries in the order of the archive, the map has its keys sorted: pkg/big
    // then comes before pkg/metadata.json.
    QStringList sorted = written;
    sorted.sort();
    QCOMPARE(QStringList(FileTree::describeTree(target).keys()), sorted);
    // The file that was being written stays on disk, cut short, so after an interruption the
    // caller is left with a partial tree. What comes after it in the archive has not been begun.
    if (written.contains(QStringLiteral("pkg/big")))
        QVERIFY(QFileInfo(target + QStringLiteral("/pkg/big")).size() < 4 * 1024 * 1024);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/pkg/last")));
    // Not refused: the next pass without the checks extracts the whole archive.
    archive.setInterruptionCheck({});
    QVERIFY(archive.directory()->copyTo(row.filePath(QStringLiteral("again"))));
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
    // Eight bytes from the end is where the CRC-32 of the gzip trailer begins. The compressed data
    // before it is sound, so the entries all read well.
    QVERIFY(file.seek(file.size() - 8));
    const char byte = file.peek(1).at(0);
    QVERIFY(file.putChar(char(~byte)));
    file.close();

    VTar stopped(archiveFile);
    QVERIFY(stopped.open(QIODevice::ReadOnly));
    // Stops at the first entry. The true it returns says nothing about the part of the file that
    // was not read.
    QVERIFY(stopped.scan([](const VArchive::StreamEntry &) { return false; }));

    VTar whole(archiveFile);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    int entries = 0;
    // ++entries > 0 holds on each call, so the visitor counts the entries and lets the scan go on
    // to the end.
    QVERIFY(!whole.scan([&entries](const VArchive::StreamEntry &) { return ++entries > 0; }));
    QVERIFY2(whole.errorString().contains(QLatin1String("incorrect data check")), qPrintable(whole.errorString()));
    // The visitor had seen the entries before the damage came to light. What a visitor collects is
    // therefore not to be relied on until a scan to the end has returned true.
    QVERIFY(entries > 3);
}

void tst_VArchive::extractsHardLinks_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    QTest::addColumn<QString>("copied");
    //! "path=content" of every file written.
    QTest::addColumn<QStringList>("files");
    //! "path->target" of every symbolic link written.
    QTest::addColumn<QStringList>("links");
    //! "path=target" of every hard link written.
    QTest::addColumn<QStringList>("hardLinks");
    QTest::addColumn<QStringList>("leftOut");

    const QString all;
    QTest::newRow("second name of a file")
        << QVector<CraftedEntry> { file("a", "one"), hardLink("b", "a") } << all << strings({ "a=one", "b=one" })
        << QStringList() << strings({ "b=a" }) << QStringList();
    // The target ./d//a is brought to the short form d/a, both for the look-up and in what
    // hardLinks() reports. The directory e has no entry of its own and has to be made for the
    // link.
    QTest::newRow("in another directory")
        << QVector<CraftedEntry> { directory("d"), file("d/a", "one"), hardLink("e/b", "./d//a") } << all
        << strings({ "d/a=one", "e/b=one" }) << QStringList() << strings({ "e/b=d/a" }) << QStringList();
    // c names b, which is a hard link itself, but the report gives the name of the file that was
    // first written: c=a and not c=b.
    QTest::newRow("second name of a second name")
        << QVector<CraftedEntry> { file("a", "one"), hardLink("b", "a"), hardLink("c", "b") } << all
        << strings({ "a=one", "b=one", "c=one" }) << QStringList() << strings({ "b=a", "c=a" }) << QStringList();
    // The file has to be there before it can get a second name, so a link that comes ahead of its
    // file names nothing. The file a is still written.
    QTest::newRow("name of a later file")
        << QVector<CraftedEntry> { hardLink("b", "a"), file("a", "one") } << all << strings({ "a=one" })
        << QStringList() << QStringList() << strings({ "b nothing" });
    QTest::newRow("name of nothing") << QVector<CraftedEntry> { file("a", "one"), hardLink("b", "missing") } << all
                                     << strings({ "a=one" }) << QStringList() << QStringList()
                                     << strings({ "b nothing" });
    QTest::newRow("name of a directory") << QVector<CraftedEntry> { directory("d"), hardLink("b", "d") } << all
                                         << QStringList() << QStringList() << QStringList() << strings({ "b nothing" });
    // On disk l/a would be d/a. The target is looked up among the names of the archive and not
    // through its links, so it is nothing that could get a second name.
    QTest::newRow("name through a symbolic link")
        << QVector<CraftedEntry> { file("d/a", "one"), symLink("l", "d"), hardLink("b", "l/a") } << all
        << strings({ "d/a=one" }) << strings({ "l->d" }) << QStringList() << strings({ "b nothing" });
    QTest::newRow("names outside") << QVector<CraftedEntry> { file("a", "one"), hardLink("b", "../a"),
        hardLink("c", "/etc/passwd") }
                                   << all << strings({ "a=one" }) << QStringList() << QStringList()
                                   << strings({ "b outside", "c outside" });
    // On disk a second name of a link is the link itself.
    QTest::newRow("name of a symbolic link")
        << QVector<CraftedEntry> { file("a", "one"), symLink("s", "a"), hardLink("t", "s") } << all
        << strings({ "a=one" }) << strings({ "s->a", "t->a" }) << QStringList() << QStringList();
    // other/a is a file of the archive but lies outside pkg, so in this copy pkg/b has nothing to
    // share. Files are listed by their path from the target (c), hard links and left-out entries
    // by their path in the archive (pkg/c, pkg/b).
    QTest::newRow("out of the copied folder") << QVector<CraftedEntry> { file("other/a", "one"), file("pkg/x", "two"),
        hardLink("pkg/b", "other/a"), hardLink("pkg/c", "pkg/x") }
                                              << "pkg" << strings({ "c=two", "x=two" }) << QStringList()
                                              << strings({ "pkg/c=pkg/x" }) << strings({ "pkg/b outside" });
}

// A hard link is a second name of an earlier file of the archive, written as
// one; anything else it may name is left out, never followed.
void tst_VArchive::extractsHardLinks()
{
    QFETCH(QVector<CraftedEntry>, entries);
    QFETCH(QString, copied);
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QStringList, hardLinks);
    QFETCH(QStringList, leftOut);

    QTemporaryDir row(m_work.filePath(QStringLiteral("hard-links-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));
    VTar archive(archiveFile);
    archive.setOutsideLinkPolicy(VArchive::OutsideLinkPolicy::LeaveOut);
    archive.setTakesDigests(true);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const VArchiveDirectory *directory = archive.directory();
    if (!copied.isEmpty())
        directory = static_cast<const VArchiveDirectory *>(directory->entry(copied));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(directory->copyTo(target), qPrintable(archive.errorString()));
    // One digest a file, which its hard links share.
    QCOMPARE(FileDigests::compare(target, archive.fileDigests()), QString());

    QStringList writtenFiles;
    QStringList writtenLinks;
    const QMap<QString, QString> tree = describeTree(target);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = target + QLatin1Char('/') + it.key();
        // mid(8) drops the 8 characters of "link to ". What has neither prefix is a directory and
        // goes into no list. A hard link shows among the files, with the content it shares.
        if (it.value().startsWith(QLatin1String("link to ")))
            writtenLinks.append(it.key() + QStringLiteral("->") + it.value().mid(8));
        else if (it.value().startsWith(QLatin1String("file ")))
            writtenFiles.append(it.key() + QLatin1Char('=') + QString::fromUtf8(readFile(path)));
    }
    QCOMPARE(writtenFiles, files);
    QCOMPARE(writtenLinks, links);

    QStringList written;
    const QVector<VArchive::HardLink> made = archive.hardLinks();
    for (const VArchive::HardLink &link : made) {
        written.append(link.path + QLatin1Char('=') + link.target);
        // One file under two names, as in the directory the archive was made of.
        const QString root = copied.isEmpty() ? target : row.filePath(QStringLiteral("root"));
        Q_UNUSED(root)
        struct stat first;
        struct stat second;
        // Turns a path of the archive into one on disk by dropping the copied folder and the slash
        // after it: with "pkg" copied, pkg/c loses 4 characters and becomes c.
        const auto onDisk = [&](const QString &archivePath) {
            return QFile::encodeName(
                target + QLatin1Char('/') + archivePath.mid(copied.isEmpty() ? 0 : copied.size() + 1));
        };
        QCOMPARE(::lstat(onDisk(link.path).constData(), &first), 0);
        QCOMPARE(::lstat(onDisk(link.target).constData(), &second), 0);
        // Within one file system, equal inode numbers mean one file under two names, where two
        // files with equal content would differ. lstat() does not follow links, so a symbolic link
        // to the file would fail here as well.
        QCOMPARE(first.st_ino, second.st_ino);
    }
    QCOMPARE(written, hardLinks);

    QStringList notWritten;
    const QVector<VArchive::LeftOutEntry> entriesLeftOut = archive.leftOutEntries();
    for (const VArchive::LeftOutEntry &entry : entriesLeftOut) {
        const bool outside = entry.reason == VArchive::LeftOutEntry::Reason::HardLinkLeadsOutside;
        // A reason other than these two fails here, before the line below could call it "nothing".
        QVERIFY(outside || entry.reason == VArchive::LeftOutEntry::Reason::HardLinkToNothing);
        notWritten.append(entry.path + (outside ? QStringLiteral(" outside") : QStringLiteral(" nothing")));
    }
    QCOMPARE(notWritten, leftOut);
}

void tst_VArchive::leavesOutSpecialFiles()
{
    QTemporaryDir row(m_work.filePath(QStringLiteral("special-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    // A FIFO, a character device and a block device lie among plain files, so leaving them out may
    // neither stop the extraction nor cost d/b, which comes after them. Without the policy set
    // below, such entries are refused, as in refusesHostileEntries_data().
    QVERIFY(craftArchive(archiveFile,
        { file("a", "one"), special("d/fifo", AE_IFIFO), special("d/null", AE_IFCHR), special("disk", AE_IFBLK),
            file("d/b", "two") }));
    VTar archive(archiveFile);
    archive.setSpecialFilePolicy(VArchive::SpecialFilePolicy::LeaveOut);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive.directory()->copyTo(target), qPrintable(archive.errorString()));
    QCOMPARE(describeTree(target).keys(), strings({ "a", "d", "d/b" }));
    QCOMPARE(leftOutPaths(archive), strings({ "d/fifo", "d/null", "disk" }));
    const QVector<VArchive::LeftOutEntry> entries = archive.leftOutEntries();
    for (const VArchive::LeftOutEntry &entry : entries)
        QCOMPARE(entry.reason, VArchive::LeftOutEntry::Reason::SpecialFile);
}

void tst_VArchive::keepsNamesByteForByte_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("archiveData");
    //! What is written: "path" for a file, "path->target" for a link, in UTF-8.
    QTest::addColumn<QByteArrayList>("expected");

    // The same visible name in two forms: here an e followed by a combining accent, the bytes cc
    // 81, and below the single letter, c3 a9. Where the file system keeps bytes they are two
    // files, so a reader that normalized names would make one name of both in the rows that hold
    // the pair.
    const QByteArray nfd = "cafe\xcc\x81.txt";
    const QByteArray nfc = "caf\xc3\xa9.txt";
    // libarchive normalizes the names of pax records, and only those.
    QTest::newRow("pax record, NFD") << "tar" << rawTar({ { "cafe.txt", '0', "x", {}, { "path=" + nfd } } })
                                     << QByteArrayList { nfd };
    QTest::newRow("pax records, NFC and NFD")
        << "tar" << rawTar({ { "a", '0', "x", {}, { "path=" + nfc } }, { "b", '0', "y", {}, { "path=" + nfd } } })
        << QByteArrayList { nfc, nfd };
    QTest::newRow("pax records, NFD link target")
        << "tar"
        << rawTar({ { "f", '0', "x", {}, { "path=" + nfd } }, { "l", '2', {}, "cafe", { "linkpath=" + nfd } } })
        << QByteArrayList { nfd, "l->" + nfd };
    // The second entry has its name and its target in pax records. On disk it is a file like the
    // first, so it is expected by its name alone, without "->".
    QTest::newRow("pax records, NFD hard link")
        << "tar"
        << rawTar({ { "f", '0', "x", {}, { "path=" + nfd } },
               { "h", '1', {}, "cafe", { "path=h" + nfd, "linkpath=" + nfd } } })
        << QByteArrayList { nfd, "h" + nfd };
    // 120 bytes, a slash and the file name do not fit the header's field of 100 bytes, so only the
    // long-name header carries the whole. A file named "d" would mean that this header was
    // ignored.
    QTest::newRow("GNU long name, NFD") << "tar"
                                        << rawTar({ { "d", '0', "x", {}, {}, QByteArray(120, 'd') + '/' + nfd } })
                                        << QByteArrayList { QByteArray(120, 'd') + '/' + nfd };
    // Bit 11: the names are UTF-8, which libarchive normalizes too.
    QTest::newRow("zip flagged UTF-8, NFC and NFD")
        << "zip" << rawZip({ { nfc, "x", {}, false, 0, 0x800 }, { nfd, "y", {}, false, 0, 0x800 } })
        << QByteArrayList { nfc, nfd };
    QTest::newRow("zip flagged UTF-8, NFD link target")
        << "zip" << rawZip({ { nfd, "x", {}, false, 0, 0x800 }, { "l", nfd, {}, true, 0, 0x800 } })
        << QByteArrayList { nfd, "l->" + nfd };
}

// Names are written with the bytes the archive holds, in whatever Unicode
// normalization: macOS makes NFD names, most others NFC.
void tst_VArchive::keepsNamesByteForByte()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, archiveData);
    QFETCH(QByteArrayList, expected);

    QTemporaryDir row(m_work.filePath(QStringLiteral("names-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.") + kind);
    QVERIFY(writeFile(archiveFile, archiveData));
    const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
    QVERIFY(archive->open(QIODevice::ReadOnly));
    const QString target = row.filePath(QStringLiteral("target"));
    QVERIFY2(archive->directory()->copyTo(target), qPrintable(archive->errorString()));

    QByteArrayList written;
    QDirIterator it(target, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // isDir() follows links. The links of these rows lead to files, so only real folders are
        // skipped here.
        if (it.fileInfo().isDir())
            continue;
        const QByteArray name = QFile::encodeName(QDir(target).relativeFilePath(path));
        written.append(it.fileInfo().isSymLink() ? name + "->" + FileTree::linkText(path) : name);
    }
    // The iterator gives the entries in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(written, expected);
}

void tst_VArchive::refusesNulInNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("archiveData");
    QTest::addColumn<QString>("refusal");

    // The length is given because a constructor without one would stop at the first NUL: 11 bytes
    // of ui/main.qml, the NUL, and the 16 bytes after it make 28.
    const QByteArray withNul("ui/main.qml\0../../etc/passwd", 28);
    QTest::newRow("pax path") << "tar" << rawTar({ { "a", '0', "x", {}, { "path=a" + QByteArray(1, '\0') + "b" } } })
                              << "The entry \"a\" is refused: its name holds a NUL byte";
    QTest::newRow("pax link target") << "tar"
                                     << rawTar({ { "ui/main.qml", '0', "x" },
                                            { "l", '2', {}, "ui/main.qml", { "linkpath=" + withNul } } })
                                     << "The entry \"l\" is refused: its link target holds a NUL byte";
    QTest::newRow("pax hard link target")
        << "tar" << rawTar({ { "ui/main.qml", '0', "x" }, { "h", '1', {}, "ui/main.qml", { "linkpath=" + withNul } } })
        << "The entry \"h\" is refused: its link target holds a NUL byte";
    QTest::newRow("zip link target") << "zip" << rawZip({ { "ui/main.qml", "x" }, { "ui/link", withNul, {}, true } })
                                     << "The entry \"ui/link\" is refused: its link target holds a NUL byte";
}

// A name or link target is never cut short at a NUL byte, which would make
// it another name: "ui/main.qml\0../../etc/passwd" is no link to ui/main.qml.
void tst_VArchive::refusesNulInNames()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, archiveData);
    QFETCH(QString, refusal);

    QTemporaryDir row(m_work.filePath(QStringLiteral("nul-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.") + kind);
    QVERIFY(writeFile(archiveFile, archiveData));
    const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
    // This policy leaves out links that lead outside. A NUL byte is refused under it all the same:
    // the copy fails with a read error, and the link is not quietly dropped.
    archive->setOutsideLinkPolicy(VArchive::OutsideLinkPolicy::LeaveOut);
    QVERIFY(archive->open(QIODevice::ReadOnly));
    QVERIFY(!archive->directory()->copyTo(row.filePath(QStringLiteral("target"))));
    QCOMPARE(archive->errorString(), refusal);
    QCOMPARE(archive->error(), VArchive::Error::ReadError);
}

void tst_VArchive::refusesZipsThatDisagree_data()
{
    QTest::addColumn<QByteArray>("archiveData");
    QTest::addColumn<bool>("atOpen");
    QTest::addColumn<QString>("refusal");

    // Neither name is harmful in itself; that the two headers disagree is enough, since two
    // programs could take the one entry for different files.
    QTest::newRow("local header names it otherwise")
        << rawZip({ { "ui/main.qml", "central", "ui/evil.qml" } }) << false
        << "The entry \"ui/main.qml\" is refused: its local header names it \"ui/evil.qml\"";
    QTest::newRow("Deflate64") << rawZip({ { "a", "x", {}, false, 9 } }) << false
                               << "The entry \"a\" is refused: compression method Deflate64 is not supported";
    // A method known by name is given by its name in the message, as Deflate64 for 9 above, and
    // any other by its number.
    QTest::newRow("a method without a name") << rawZip({ { "a", "x", {}, false, 42 } }) << false
                                             << "The entry \"a\" is refused: compression method 42 is not supported";
    // The central directory of one entry, twice, under two names.
    QByteArray twice = rawZip({ { "a", "x" } });
    // The local header, the name and the data take 30 + 1 + 1 bytes, so the directory starts at
    // 32. Its one record has 46 bytes and a name of 1, so the end record starts at 79.
    const int central = twice.indexOf("PK\x01\x02");
    const int end = twice.indexOf("PK\x05\x06");
    QByteArray second = twice.mid(central, end - central);
    // The name is the last thing in the record, so this turns a into b. The offset in the record
    // is unchanged, and both records then point to the local header at 0.
    second[second.size() - 1] = 'b';
    QByteArray tail = twice.mid(end);
    // Two entries, on this disk and on all, and 2 * 47 = 94 bytes of directory, which fit into the
    // lowest byte of the size field. The offset of the directory at byte 16 needs no change, as
    // the new record goes in behind the first.
    tail[8] = 2;
    tail[10] = 2;
    tail[12] = char(2 * second.size());
    twice = twice.left(central) + twice.mid(central, end - central) + second + tail;
    QTest::newRow("two entries, one local header") << twice << true
                                                   << QStringLiteral("two entries of its central directory share one "
                                                                     "local header");
}

void tst_VArchive::refusesZipsThatDisagree()
{
    QFETCH(QByteArray, archiveData);
    QFETCH(bool, atOpen);
    QFETCH(QString, refusal);

    QTemporaryDir row(m_work.filePath(QStringLiteral("disagree-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.zip"));
    QVERIFY(writeFile(archiveFile, archiveData));
    VZip archive(archiveFile);
    // A shared local header shows in the central directory alone, so open() already fails, with a
    // message that names the file. The other rows open well and fail in the copy, where the
    // refusal is the whole message.
    if (atOpen) {
        QVERIFY(!archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.errorString(), QStringLiteral("Could not read \"%1\": %2").arg(archiveFile, refusal));
        return;
    }
    QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
    QVERIFY(!archive.directory()->copyTo(row.filePath(QStringLiteral("target"))));
    QCOMPARE(archive.errorString(), refusal);
    QCOMPARE(listDirectory(row.filePath(QStringLiteral("target"))), QStringList());
}

void tst_VArchive::boundsTheSpaceTaken_data()
{
    QTest::addColumn<QVector<CraftedEntry>>("entries");
    //! In blocks of the target's file system.
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("fits");

    // A block for the names of the root, and one for each file's data.
    const QVector<CraftedEntry> twoFiles { file("a", QByteArray(3000, 'a')), file("b", QByteArray(1000, 'b')) };
    // With blocks of 4096 bytes, 3000 and 1000 bytes take one block each, and the names of the
    // root a third. With room for two, a is written and b does not fit.
    QTest::newRow("two files, room for them") << twoFiles << 3 << true;
    QTest::newRow("two files, room for one") << twoFiles << 2 << false;
    // 1 GiB by its length but one block by its data. Space is counted by the data, whereas the
    // bound of setMaximumExtractedSize() counts the length: the same file fails there.
    QTest::newRow("holes take no space") << QVector<CraftedEntry> { sparseFile("sparse", 0, qint64(1) << 30) } << 2
                                         << true;
    QVector<CraftedEntry> directories;
    for (int i = 0; i < 20; ++i)
        directories.append(directory("d" + QByteArray::number(i)));
    // 20 directories and the block for the names of the root make 21, one more than there is room
    // for.
    QTest::newRow("each directory takes a block") << directories << 20 << false;
}

// Each entry counts with the blocks it will take before it is written, so
// that an archive never fills the disk to its last block before it fails.
void tst_VArchive::boundsTheSpaceTaken()
{
    QFETCH(QVector<CraftedEntry>, entries);
    QFETCH(int, blocks);
    QFETCH(bool, fits);

    QTemporaryDir row(m_work.filePath(QStringLiteral("space-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("package.tar"));
    QVERIFY(craftArchive(archiveFile, entries));
    struct statvfs status;
    QCOMPARE(::statvfs(QFile::encodeName(row.path()).constData(), &status), 0);
    // Counted in the file system's own blocks, so that the rows do not depend on their size as
    // long as 3000 bytes fit into one.
    const qint64 available = qint64(blocks) * qint64(status.f_frsize);
    VTar archive(archiveFile);
    archive.setAvailableSpace(available);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QString target = row.filePath(QStringLiteral("target"));
    QCOMPARE(archive.directory()->copyTo(target), fits);
    if (fits)
        return;
    QCOMPARE(archive.error(), VArchive::Error::NoSpaceError);
    QCOMPARE(archive.errorString(),
        QStringLiteral("Extracting \"%1\" would take more than the %2 bytes of space available")
            .arg(archiveFile)
            .arg(available));
    // The entry that would not fit was not begun.
    const QMap<QString, QString> tree = describeTree(target);
    QVERIFY(tree.size() < entries.size());
    for (const QString &value : tree)
        QVERIFY(value != QStringLiteral("file da39a3ee5e6b4b0d3255bfef95601890afd80709 plain"));
}

void tst_VArchive::writesTheSameTreeOnAnyThreads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("archiver");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("zip, deflated") << "zip"
                                   << "zip" << strings({ "-qry", "%1", "many" });
    QTest::newRow("zip, stored") << "zip"
                                 << "zip" << strings({ "-qry0", "%1", "many" });
    // -snl makes 7-Zip store the symbolic link as a link, as the y in -qry does for zip.
    QTest::newRow("zip by 7-Zip") << "zip"
                                  << "7z" << strings({ "a", "-tzip", "-bd", "-snl", "%1", "many" });
    QTest::newRow("tar.gz") << "tar"
                            << "tar" << strings({ "-czf", "%1", "many" });
    QTest::newRow("tar.xz") << "tar"
                            << "tar" << strings({ "-cJf", "%1", "many" });
    // Blocks of 64 KiB, which decode on several threads.
    QTest::newRow("tar.xz in blocks") << "tar"
                                      << "sh" << strings({ "-c", "tar -cf - many | xz -T4 --block-size=65536 > %1" });
    // Two streams one after the other, as xz reads them: one stream each
    // half of the tar.
    QTest::newRow("tar.xz in blocks, two streams")
        << "tar"
        << "sh"
        << strings({ "-c",
               "tar -cf %1.tar many && head -c 1048576 %1.tar | xz -T4 --block-size=65536 > %1 && "
               "tail -c +1048577 %1.tar | xz -T4 --block-size=65536 >> %1 && rm %1.tar" });
}

// Files written on several threads, a zip's entries read and inflated on
// them too: the same tree as one thread writes, byte for byte, mode for mode,
// and the digests taken on those threads are the files'.
void tst_VArchive::writesTheSameTreeOnAnyThreads()
{
    QFETCH(QString, kind);
    QFETCH(QString, archiver);
    QFETCH(QStringList, arguments);
    if (QStandardPaths::findExecutable(archiver).isEmpty())
        QSKIP(qPrintable(archiver + QStringLiteral(" is not installed")));

    // Many small files in a few directories, some larger ones, empty files,
    // executables, links and empty directories.
    const QString many = m_source.filePath(QStringLiteral("many"));
    // Made by the first row that gets here and then packed by each archiver, so the rows differ in
    // format and not in content. The fixed seed gives the same tree in each run.
    if (!QFileInfo::exists(many)) {
        QRandomGenerator generator(7);
        for (int i = 0; i < 600; ++i) {
            // i % 13 spreads the 600 files over the directories d0 to d12. File 3 becomes d3/f3,
            // which the link made below leads to.
            const QString path = QStringLiteral("%1/d%2/f%3").arg(many).arg(i % 13).arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // The 12 files whose number is a multiple of 50 may reach almost 600000 bytes, the
            // others stay below 3000. Files that are begun in order are thus likely to be finished
            // in another order on several threads.
            QByteArray data(int(generator.bounded(i % 50 == 0 ? 600000 : 3000)), Qt::Uninitialized);
            // A file whose number is a multiple of 3 is drawn from 4 letters and the rest from 26,
            // so the data compresses well in some files and less in others.
            for (char &byte : data)
                byte = char('a' + generator.bounded(i % 3 == 0 ? 4 : 26));
            QVERIFY(writeFile(path, data));
            // The 36 files with numbers from 0 to 595 that are multiples of 17 become executable,
            // so that a mode set on the wrong file would show in the comparison.
            if (i % 17 == 0)
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        QVERIFY(writeFile(many + QStringLiteral("/empty-file"), QByteArray()));
        QVERIFY(QDir().mkpath(many + QStringLiteral("/empty/dir")));
        QVERIFY(QFile::link(QStringLiteral("d3/f3"), many + QStringLiteral("/link")));
    }
    QTemporaryDir row(m_work.filePath(QStringLiteral("threads-XXXXXX")));
    const QString archiveFile = row.filePath(QStringLiteral("many.") + kind);
    QVERIFY(pack(archiver, arguments, archiveFile));

    // Index 0 is the run on one thread, the reference, and index 1 the run on 8.
    QMap<QString, QString> trees[2];
    qint64 written[2] = {};
    int i = 0;
    for (const int threads : { 1, 8 }) {
        const std::unique_ptr<VArchive> archive = reader(kind, archiveFile);
        archive->setThreadCount(threads);
        archive->setTakesDigests(true);
        QVERIFY(archive->open(QIODevice::ReadOnly));
        const QString target = row.filePath(QStringLiteral("target-%1").arg(threads));
        QVERIFY2(archive->directory()->copyTo(target), qPrintable(archive->errorString()));
        QCOMPARE(FileDigests::compare(target, archive->fileDigests()), QString());
        trees[i] = describeTree(target);
        written[i] = archive->bytesWritten();
        ++i;
    }
    // The top folder, 13 directories of 600 files, and the rest.
    QCOMPARE(trees[1].size(), 1 + 13 + 600 + 4);
    // The count above keeps two trees that lack the same entries from passing as equal. Its last 4
    // are empty-file, empty, empty/dir and link.
    QCOMPARE(trees[1], trees[0]);
    QCOMPARE(written[1], written[0]);
}

QTEST_GUILESS_MAIN(tst_VArchive)
#include "tst_varchive.moc"
