#include "varchive.h"

#include "private/varchive_p.h"
#include "private/vdiskwriter_p.h"
#include "private/vfilterstream_p.h"
#include "private/vgzipstream_p.h"
#include "private/vstorednames_p.h"
#include "private/vtarheadertap_p.h"
#include "private/vutf8locale_p.h"
#include "private/vwritepool_p.h"
#include "private/vxzstream_p.h"
#include "private/vzipdirectory_p.h"

#include <qtcompat_p.h>

#include <QFile>
#include <QScopeGuard>
#include <QVector>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Large blocks keep the number of read() calls low; memory stays bounded by
// the block size, whatever the size of the archive.
constexpr size_t ReadBlockSize = 1024 * 1024;
// Files up to this size are read whole before another thread writes them;
// larger ones go in blocks as they are read.
constexpr qint64 SmallFileSize = 256 * 1024;
// The most file data waiting for the threads that write it.
constexpr qint64 WritePoolBudget = 16 * 1024 * 1024;
// The kernel gives up after as many links in one path lookup (ELOOP).
constexpr int MaxLinkHops = 40;
// Each element of a link's target, and of the targets of the links it passes
// through, is one step of checking it. A link of a few bytes can pass through
// links with long targets forty times over, and thousands of such links fit
// in a small compressed archive: unbounded, checking them would keep an
// install busy for hours. One pass over an archive takes at most this many
// steps (a few seconds), far more than the links of any real package need.
constexpr qint64 MaxLinkStepsPerPass = qint64(1) << 23;

using FilterSupport = int (*)(archive *);

// A MIME type hint picks the one filter to enable; any other hint, or none,
// enables all four and lets libarchive recognise the compression.
QVector<FilterSupport> filtersFor(const QString &mimeType)
{
    static const struct
    {
        const char *mimeType;
        FilterSupport filter;
    } hinted[] = {
        { "application/x-compressed-tar", archive_read_support_filter_gzip },
        { "application/x-bzip-compressed-tar", archive_read_support_filter_bzip2 },
        { "application/x-xz-compressed-tar", archive_read_support_filter_xz },
        { "application/x-xz", archive_read_support_filter_xz },
        { "application/x-lzma-compressed-tar", archive_read_support_filter_lzma },
        { "application/x-lzma", archive_read_support_filter_lzma },
    };
    if (mimeType == QLatin1String("application/x-tar"))
        return {};
    for (const auto &entry : hinted) {
        if (mimeType == QLatin1String(entry.mimeType))
            return { entry.filter };
    }
    return { archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
        archive_read_support_filter_lzma };
}

// libarchive hands out the name in the locale's encoding, converted when the
// archive declares UTF-8 (pax, zip); where that conversion fails, the UTF-8
// form is still there. Either is checked: only UTF-8 names are extracted.
const char *rawName(const char *localName, const char *utf8Name)
{
    return localName ? localName : utf8Name;
}

// The elements of a path in the archive: "./" prefixes and doubled or
// trailing slashes are common and harmless, and dropped. False for a ".."
// element.
bool splitPath(const QString &path, QStringList *elements)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    elements->clear();
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
        if (part != QLatin1String("."))
            elements->append(part);
    }
    return true;
}

// Why a link target as the archive stores it may not be extracted, or an
// empty string.
QString checkLinkTarget(const QByteArray &target, bool hasNul)
{
    if (target.isEmpty())
        return VArchivePrivate::tr("its link target is empty");
    if (hasNul)
        return VArchivePrivate::tr("its link target holds a NUL byte");
    if (!QtCompat::isValidUtf8(target.constData()))
        return VArchivePrivate::tr("its link target is not valid UTF-8");
    if (target.size() >= PATH_MAX)
        return VArchivePrivate::tr("its link target is too long");
    return QString();
}

qint64 sparseDataSize(archive_entry *entry)
{
    qint64 total = 0;
    la_int64_t offset = 0;
    la_int64_t length = 0;
    archive_entry_sparse_reset(entry);
    while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK)
        total += qMax<la_int64_t>(0, length);
    return total;
}

// The header of entry, with the names as the archive stores them where
// stored knows them.
VRawHeader rawHeader(archive_entry *entry, const VStoredNames &stored)
{
    VRawHeader raw;
    raw.refusal = stored.refusal;
    const char *readPath = rawName(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
    raw.nameUnreadable = !readPath && !stored.known;
    raw.path = stored.known ? stored.path : QByteArray(readPath);
    raw.pathHasNul = stored.pathHasNul;
    const char *hardLink = rawName(archive_entry_hardlink(entry), archive_entry_hardlink_utf8(entry));
    if (hardLink) {
        raw.type = VRawHeader::Type::HardLink;
        raw.linkTarget = stored.known ? stored.linkTarget : QByteArray(hardLink);
    } else {
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            raw.type = VRawHeader::Type::Directory;
            break;
        case AE_IFREG:
            raw.type = VRawHeader::Type::File;
            break;
        case AE_IFLNK: {
            raw.type = VRawHeader::Type::SymLink;
            const char *target = rawName(archive_entry_symlink(entry), archive_entry_symlink_utf8(entry));
            raw.linkTarget = stored.known ? stored.linkTarget : QByteArray(target);
            break;
        }
        case AE_IFCHR:
        case AE_IFBLK:
            raw.type = VRawHeader::Type::Device;
            break;
        case AE_IFIFO:
            raw.type = VRawHeader::Type::Fifo;
            break;
        case AE_IFSOCK:
            raw.type = VRawHeader::Type::Socket;
            break;
        default:
            raw.type = VRawHeader::Type::Unsupported;
            break;
        }
    }
    raw.linkTargetHasNul = stored.linkTargetHasNul;
    raw.encrypted = archive_entry_is_encrypted(entry);
    raw.executable = (archive_entry_perm(entry) & 0111) != 0;
    raw.size = archive_entry_size_is_set(entry) ? qMax<qint64>(0, archive_entry_size(entry)) : 0;
    raw.sparse = archive_entry_sparse_count(entry) > 0;
    raw.dataSize = raw.sparse ? sparseDataSize(entry) : raw.size;
    return raw;
}

// Why the entry may not be extracted, or an empty string.
QString checkHeader(const VRawHeader &raw, VArchiveHeader *header)
{
    if (!raw.refusal.isEmpty())
        return raw.refusal;
    if (raw.nameUnreadable)
        return VArchivePrivate::tr("its name is not valid UTF-8");
    if (raw.pathHasNul)
        return VArchivePrivate::tr("its name holds a NUL byte");
    if (!QtCompat::isValidUtf8(raw.path.constData()))
        return VArchivePrivate::tr("its name is not valid UTF-8");
    // The kernel takes no longer paths; longer names would only serve to
    // nest directories thousands deep.
    if (raw.path.size() >= PATH_MAX)
        return VArchivePrivate::tr("its name is too long");
    const QString path = QString::fromUtf8(raw.path);
    if (path.startsWith(QLatin1Char('/')))
        return VArchivePrivate::tr("its name is absolute");
    if (!splitPath(path, &header->path))
        return VArchivePrivate::tr("its name has a \"..\" element");

    header->linkTarget.clear();
    header->hardLinkTarget.clear();
    header->hardLinkLeadsOutside = false;
    header->specialReason.clear();
    switch (raw.type) {
    case VRawHeader::Type::HardLink: {
        header->kind = VArchiveHeader::Kind::HardLink;
        const QString reason = checkLinkTarget(raw.linkTarget, raw.linkTargetHasNul);
        if (!reason.isEmpty())
            return reason;
        // Named from the archive's root, as the entry's own name is.
        const QString targetPath = QString::fromUtf8(raw.linkTarget);
        header->hardLinkLeadsOutside = targetPath.startsWith(QLatin1Char('/'))
            || !splitPath(targetPath, &header->hardLinkTarget) || header->hardLinkTarget.isEmpty();
        break;
    }
    case VRawHeader::Type::Directory:
        header->kind = VArchiveHeader::Kind::Directory;
        break;
    case VRawHeader::Type::File:
        header->kind = VArchiveHeader::Kind::File;
        break;
    case VRawHeader::Type::SymLink: {
        header->kind = VArchiveHeader::Kind::SymLink;
        const QString reason = checkLinkTarget(raw.linkTarget, raw.linkTargetHasNul);
        if (!reason.isEmpty())
            return reason;
        // An absolute target is judged with the other links that lead out.
        header->linkTarget = QString::fromUtf8(raw.linkTarget);
        break;
    }
    case VRawHeader::Type::Device:
        header->kind = VArchiveHeader::Kind::Special;
        header->specialReason = VArchivePrivate::tr("it is a device node");
        break;
    case VRawHeader::Type::Fifo:
        header->kind = VArchiveHeader::Kind::Special;
        header->specialReason = VArchivePrivate::tr("it is a FIFO");
        break;
    case VRawHeader::Type::Socket:
        header->kind = VArchiveHeader::Kind::Special;
        header->specialReason = VArchivePrivate::tr("it is a socket");
        break;
    case VRawHeader::Type::Unsupported:
        return VArchivePrivate::tr("its type is not supported");
    }
    if (header->path.isEmpty() && header->kind != VArchiveHeader::Kind::Directory)
        return VArchivePrivate::tr("it has no name");
    if (raw.encrypted)
        return VArchivePrivate::tr("it is encrypted");

    header->executable = raw.executable;
    header->size = raw.size;
    header->sparse = raw.sparse;
    header->dataSize = raw.dataSize;
    return QString();
}

// The path of an entry below the directory an extraction copies, or an empty
// list when the extraction does not take the entry.
QStringList selectedPath(const VArchiveHeader &header, const VArchiveExtraction &extraction)
{
    const QStringList &root = extraction.root;
    if (header.path.size() <= root.size() || header.path.mid(0, root.size()) != root)
        return {};
    const QStringList path = header.path.mid(root.size());
    if (!extraction.recursive && (path.size() > 1 || header.kind == VArchiveHeader::Kind::Directory))
        return {};
    return path;
}
} // namespace

void VArchiveDeleter::operator()(archive *reader) const
{
    archive_read_free(reader);
}

VArchiveReader::VArchiveReader() = default;
VArchiveReader::VArchiveReader(VArchiveReader &&other) noexcept = default;
VArchiveReader::~VArchiveReader() = default;

qint64 VArchiveReader::fileBytesRead() const
{
    // Reading from input, libarchive counts uncompressed bytes.
    return input ? input->compressedBytesRead() : qint64(archive_filter_bytes(handle.get(), -1));
}

VArchivePrivate::VArchivePrivate(
    VArchive *archive, const QString &file, VArchive::Format kind, const QString &mimeTypeHint)
    : q(archive)
    , fileName(file)
    , format(kind)
    , mimeType(mimeTypeHint)
{
}

VArchivePrivate::~VArchivePrivate()
{
    close();
}

bool VArchivePrivate::open()
{
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(tr("Could not open \"%1\": %2").arg(fileName, qt_error_string(errno)));
    struct stat fileStatus;
    if (::fstat(fd, &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode)) {
        close();
        return fail(tr("\"%1\" is not a file").arg(fileName));
    }
    fileSize = fileStatus.st_size;

    if (format == VArchive::Format::Zip && openOwnZip()) {
        root.reset(new VArchiveDirectory(q, nullptr, QString()));
        errorString.clear();
        error = VArchive::Error::NoError;
        return true;
    }
    if (format == VArchive::Format::Zip && !errorString.isEmpty()) {
        close();
        return false;
    }

    // Reading the first header proves that the file is an archive of this
    // kind; for a zip it also reads the central directory at its end.
    const VUtf8LocaleScope utf8;
    const VArchiveReader reader = openReader(1);
    if (!reader) {
        close();
        return false;
    }
    m_reader = &reader;
    const auto forgetReader = qScopeGuard([this] { m_reader = nullptr; });
    archive_entry *entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF || status < ARCHIVE_WARN) {
        fail(status == ARCHIVE_EOF ? tr("\"%1\" holds no entries").arg(fileName) : readError(reader.get()));
        close();
        return false;
    }
    // A zip that libarchive reads but whose central directory we cannot read
    // could not be checked against its local headers.
    if (format == VArchive::Format::Zip && !m_zipDirectory->errorString().isEmpty()) {
        fail(tr("Could not read \"%1\": %2").arg(fileName, m_zipDirectory->errorString()));
        close();
        return false;
    }
    root.reset(new VArchiveDirectory(q, nullptr, QString()));
    errorString.clear();
    error = VArchive::Error::NoError;
    return true;
}

bool VArchivePrivate::openOwnZip()
{
    // Our reader takes the zips whose entries are all stored or deflated,
    // nearly all there are; libarchive the rest, and it words why a file is
    // no zip at all.
    m_zipDirectory = std::make_unique<VZipDirectory>(fd, fileSize);
    m_ownZip = m_zipDirectory->read() && m_zipDirectory->readsEveryEntry();
    if (m_ownZip && m_zipDirectory->count() == 0) {
        m_ownZip = false;
        return fail(tr("\"%1\" holds no entries").arg(fileName));
    }
    errorString.clear();
    return m_ownZip;
}

void VArchivePrivate::close()
{
    root.reset();
    m_links.clear();
    m_recordedHeaders = 0;
    m_treeComplete = false;
    m_refusal.clear();
    m_zipDirectory.reset();
    m_ownZip = false;
    leftOutEntries.clear();
    hardLinks.clear();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

VArchiveReader VArchivePrivate::openReader(int threads)
{
    VArchiveReader reader;
    reader.handle.reset(archive_read_new());
    if (!reader) {
        fail(tr("Out of memory"));
        return {};
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        fail(tr("Could not read \"%1\": %2").arg(fileName, qt_error_string(errno)));
        return {};
    }
    // Anything but ARCHIVE_OK means libarchive would run an external program
    // for the filter, which an archive reader has no business starting.
    if (format == VArchive::Format::Zip) {
        // The seekable reader follows the central directory, which is what
        // zip tools trust; the streaming one guesses from local headers.
        if (archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK
            || archive_read_open_fd(reader.get(), fd, ReadBlockSize) != ARCHIVE_OK) {
            fail(readError(reader.get()));
            return {};
        }
        if (m_zipDirectory)
            m_zipDirectory->rewind();
        return reader;
    }

    // The tar reader reads the uncompressed stream that input makes, which
    // the tap reads too. gzip is read by zlib, which checks what libarchive's
    // filter does not; the other compressions by libarchive's filters.
    const QVector<FilterSupport> filters = filtersFor(mimeType);
    if (filters.contains(archive_read_support_filter_gzip) && VGzipStream::isGzip(fd)) {
        reader.input = std::make_unique<VGzipStream>(fd, threads);
    } else if (filters.contains(archive_read_support_filter_xz) && VXzStream::isXz(fd)) {
        // xz on several threads, where its blocks allow it.
        reader.input = std::make_unique<VXzStream>(fd, threads);
    } else {
        auto stream = std::make_unique<VFilterStream>(fd, filters);
        if (!stream->open()) {
            fail(tr("Could not read \"%1\": %2").arg(fileName, stream->errorString()));
            return {};
        }
        reader.input = std::move(stream);
    }
    reader.tap = std::make_unique<VTarHeaderTap>();
    if (archive_read_support_format_tar(reader.get()) != ARCHIVE_OK
        || !reader.input->openReader(reader.get(), reader.tap.get())) {
        fail(readError(reader.get()));
        return {};
    }
    return reader;
}

bool VArchivePrivate::ensureTree()
{
    return m_treeComplete || walk(nullptr);
}

bool VArchivePrivate::extract(const VArchiveDirectory *directory, const QString &dest, bool recursive)
{
    bytesWritten = 0;
    leftOutEntries.clear();
    hardLinks.clear();
    fileDigests.clear();
    if (!m_refusal.isEmpty())
        return fail(m_refusal);
    // Every writer, on whatever thread, digests the files it writes as it
    // writes them: the data passes once.
    VDigestSink digests;
    VDigestSink *const sink = takesDigests ? &digests : nullptr;
    VDiskWriter writer;
    writer.setDigestSink(sink);
    if (!writer.open(dest))
        return fail(writer.errorString(), VArchive::Error::WriteError);
    VArchiveExtraction extraction;
    extraction.writer = &writer;
    extraction.root = directory->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    extraction.recursive = recursive;
    const int threads = VWritePool::threadsFor(threadCount);
    std::unique_ptr<VWritePool> pool;
    if (threads > 1) {
        pool = std::make_unique<VWritePool>(dest, threads, WritePoolBudget, sink);
        extraction.pool = pool.get();
    }
    // The pool's jobs have all run once the walk returns.
    const bool extracted = walk(&extraction);
    if (extracted)
        fileDigests = digests.take();
    return extracted;
}

bool VArchivePrivate::scan(const VArchive::Visitor &visit)
{
    return walk(nullptr, &visit);
}

bool VArchivePrivate::walk(VArchiveExtraction *extraction, const VArchive::Visitor *visitor)
{
    if (!m_refusal.isEmpty())
        return fail(m_refusal);
    if (m_ownZip) {
        m_lastPercent = -1;
        m_linkSteps = 0;
        bool stopped = false;
        const bool walked = readZipEntries(extraction, visitor, &stopped);
        if (extraction ? !finishPool(*extraction, walked) : !walked)
            return false;
        return stopped || finishWalk(extraction);
    }
    const VUtf8LocaleScope utf8;
    // Decoding threads read ahead: worth it for an extraction, not for a
    // scan that may stop at the first entries.
    const VArchiveReader reader = openReader(extraction ? VWritePool::threadsFor(threadCount) : 1);
    if (!reader)
        return false;
    m_reader = &reader;
    const auto forgetReader = qScopeGuard([this] { m_reader = nullptr; });
    m_lastPercent = -1;
    m_linkSteps = 0;

    bool stopped = false;
    const bool walked = readEntries(reader, extraction, visitor, &stopped);
    // The files written on other threads are all in place, or their first
    // failure is known, before anything else.
    if (extraction ? !finishPool(*extraction, walked) : !walked)
        return false;
    return stopped || finishWalk(extraction);
}

bool VArchivePrivate::readEntries(
    const VArchiveReader &reader, VArchiveExtraction *extraction, const VArchive::Visitor *visitor, bool *stopped)
{
    VArchiveHeader header;
    archive_entry *entry = nullptr;
    for (int index = 0;; ++index) {
        if (interrupted())
            return false;
        if (extraction)
            extraction->index = index;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return refuse(readError(reader.get()));
        const VRawHeader raw = rawHeader(entry, storedNames(entry));
        const Step step = takeEntry(raw, index, header, extraction, visitor,
            [&](const QStringList &path) { return write(reader.get(), header, path, *extraction); });
        if (step != Step::Next) {
            *stopped = step == Step::Stop;
            return step == Step::Stop;
        }
        if (extraction)
            reportProgress(false);
    }
    if (extraction)
        extraction->index = std::numeric_limits<int>::max();
    // The tar reader stops at the end-of-archive blocks: the rest of the
    // compressed stream, with the check at its end, is still unread.
    if (reader.input && !reader.input->finish())
        return refuse(readError(reader.get()));
    return true;
}

VArchivePrivate::Step VArchivePrivate::takeEntry(const VRawHeader &raw, int index, VArchiveHeader &header,
    VArchiveExtraction *extraction, const VArchive::Visitor *visitor,
    const std::function<bool(const QStringList &path)> &writeEntry)
{
    const QString reason = checkHeader(raw, &header);
    if (!reason.isEmpty()) {
        refuse(refusal(QString::fromUtf8(raw.path), reason));
        return Step::Fail;
    }
    if (header.kind == VArchiveHeader::Kind::Special
        && specialFilePolicy == VArchive::SpecialFilePolicy::RefuseArchive) {
        refuse(refusal(header.path.join(QLatin1Char('/')), header.specialReason));
        return Step::Fail;
    }
    if (index >= m_recordedHeaders) {
        if (!record(header))
            return Step::Fail;
        m_recordedHeaders = index + 1;
    }
    if (visitor) {
        const bool goOn = (*visitor)(VArchive::StreamEntry(this, &header));
        if (!m_refusal.isEmpty())
            return Step::Fail; // the visitor read damaged data
        return goOn ? Step::Next : Step::Stop;
    }
    if (!extraction)
        return Step::Next;
    // A file that failed on another thread stops the walk as it would
    // have stopped a single one.
    if (extraction->pool && extraction->pool->failed())
        return Step::Fail;
    // Links come last, once the whole tree shows where they lead.
    const QStringList path = selectedPath(header, *extraction);
    if (!path.isEmpty() && header.kind != VArchiveHeader::Kind::SymLink && !writeEntry(path))
        return Step::Fail;
    return Step::Next;
}

bool VArchivePrivate::readZipEntries(VArchiveExtraction *extraction, const VArchive::Visitor *visitor, bool *stopped)
{
    VArchiveHeader header;
    const int count = m_zipDirectory->count();
    for (int index = 0; index < count; ++index) {
        if (interrupted())
            return false;
        if (extraction)
            extraction->index = index;
        m_zipIndex = index;
        const VRawHeader raw = m_zipDirectory->header(index);
        const Step step = takeEntry(raw, index, header, extraction, visitor,
            [&](const QStringList &path) { return writeZipEntry(index, header, path, *extraction); });
        if (step != Step::Next) {
            *stopped = step == Step::Stop;
            return step == Step::Stop;
        }
        if (extraction)
            reportProgress(false, m_zipDirectory->dataEnd(index));
    }
    if (extraction)
        extraction->index = std::numeric_limits<int>::max();
    return true;
}

bool VArchivePrivate::writeZipEntry(
    int index, const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction)
{
    if (header.kind != VArchiveHeader::Kind::File)
        return write(nullptr, header, path, extraction);
    if (!checkFileData(header.size) || !countSpace(header, extraction))
        return false;
    // The data is checked to be exactly this size, or the extraction fails.
    bytesWritten += header.size;
    const QString name = header.path.join(QLatin1Char('/'));
    const bool executable = header.executable;
    if (extraction.pool) {
        // The worker reads and inflates the entry too: a zip's entries are
        // independent of each other.
        extraction.pool->run(
            path, index,
            [this, index, path, name, executable](VWritePool::Worker &worker, VWritePool::Failure *failure) {
                return writeZipFile(worker.writer, index, path, name, executable, failure);
            },
            0, header.size);
        return true;
    }
    VWritePool::Failure failure;
    if (writeZipFile(*extraction.writer, index, path, name, executable, &failure))
        return true;
    return failure.refusesArchive ? refuse(failure.message) : fail(failure.message, failure.kind);
}

bool VArchivePrivate::writeZipFile(VDiskWriter &writer, int index, const QStringList &path, const QString &name,
    bool executable, VWritePool::Failure *failure) const
{
    if (!writer.beginFile(path, executable)) {
        failure->take(writer);
        return false;
    }
    QString damage;
    bool written = true;
    const bool read = m_zipDirectory->readData(
        index,
        [&writer, &written](qint64 offset, const char *data, size_t size) {
            written = writer.writeData(offset, data, size);
            return written;
        },
        &damage);
    if (read && writer.finishFile())
        return true;
    if (!written || read) {
        failure->take(writer);
    } else {
        failure->message = refusal(name, tr("its data is damaged: %1").arg(damage));
        failure->kind = VArchive::Error::ReadError;
        failure->refusesArchive = true;
    }
    writer.abandonFile();
    return false;
}

bool VArchivePrivate::finishWalk(VArchiveExtraction *extraction)
{
    if (!m_treeComplete) {
        m_treeComplete = true;
        VLinkCheck check;
        if (outsideLinkPolicy == VArchive::OutsideLinkPolicy::RefuseArchive) {
            if (const VArchiveEntry *link = escapingLink(&check))
                return refuse(refusal(link->path(), check.reason));
        }
    }
    if (extraction) {
        for (const auto &deferred : extraction->deferredHardLinks) {
            if (!writeHardLink(deferred.first, deferred.second, *extraction))
                return false;
        }
        if (!writeLinks(*extraction))
            return false;
        reportProgress(true);
    }
    return true;
}

VStoredNames VArchivePrivate::storedNames(archive_entry *entry) const
{
    const char *path = rawName(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
    const char *hardLink = rawName(archive_entry_hardlink(entry), archive_entry_hardlink_utf8(entry));
    const char *symLink = archive_entry_filetype(entry) == AE_IFLNK
        ? rawName(archive_entry_symlink(entry), archive_entry_symlink_utf8(entry))
        : nullptr;
    if (m_reader && m_reader->tap)
        return m_reader->tap->take(path, hardLink ? hardLink : symLink);
    if (m_zipDirectory)
        return m_zipDirectory->take(path, symLink);
    return VStoredNames();
}

const VArchiveEntry *VArchivePrivate::find(const QStringList &path) const
{
    const VArchiveEntry *entry = root.get();
    for (const QString &element : path) {
        entry = child(entry, element);
        if (!entry)
            return nullptr;
    }
    return entry;
}

bool VArchivePrivate::record(const VArchiveHeader &header)
{
    if (header.path.isEmpty())
        return true; // the archive's root directory ("./")
    if (header.kind == VArchiveHeader::Kind::Special)
        return true; // never written, and so never in the way of another entry

    const QString path = header.path.join(QLatin1Char('/'));
    // A hard link names an earlier entry, which holds its data: a second name
    // of a file, or a copy of a symbolic link. Anything else cannot be
    // written; it is left out, or refuses the archive at once.
    const VArchiveEntry *origin = nullptr;
    if (header.kind == VArchiveHeader::Kind::HardLink) {
        origin = header.hardLinkLeadsOutside ? nullptr : find(header.hardLinkTarget);
        if (origin && origin->m_hardLinkOrigin && origin->symLinkTarget().isEmpty())
            origin = origin->m_hardLinkOrigin;
        if (!origin || origin->isDirectory()) {
            if (outsideLinkPolicy == VArchive::OutsideLinkPolicy::LeaveOut)
                return true;
            return refuse(refusal(path,
                header.hardLinkLeadsOutside ? tr("its hard link target leads outside the target directory")
                                            : tr("its hard link target is no earlier file of the archive")));
        }
    }

    VArchiveDirectory *directory = root.get();
    for (int i = 0; i < header.path.size() - 1; ++i) {
        auto &slot = directory->d->entries[header.path.at(i)];
        if (!slot) {
            slot.reset(new VArchiveDirectory(q, directory, header.path.at(i)));
        } else if (!slot->isDirectory()) {
            const QString blocker = slot->path();
            return refuse(refusal(path,
                slot->symLinkTarget().isEmpty()
                    ? tr("it would be written below the file \"%1\"").arg(blocker)
                    : tr("it would be written through the symbolic link \"%1\"").arg(blocker)));
        }
        directory = static_cast<VArchiveDirectory *>(slot.get());
    }

    auto &slot = directory->d->entries[header.path.constLast()];
    if (slot) {
        // A directory may be named after entries below it made it exist.
        auto *existing = slot->isDirectory() ? static_cast<VArchiveDirectory *>(slot.get()) : nullptr;
        if (header.kind != VArchiveHeader::Kind::Directory || !existing || existing->d->listed)
            return refuse(refusal(path, tr("it appears twice")));
        existing->d->listed = true;
        return true;
    }
    const QString linkTarget = origin ? origin->symLinkTarget() : header.linkTarget;
    switch (header.kind) {
    case VArchiveHeader::Kind::Directory: {
        auto *created = new VArchiveDirectory(q, directory, header.path.constLast());
        created->d->listed = true;
        slot.reset(created);
        return true;
    }
    case VArchiveHeader::Kind::File:
        slot.reset(new VArchiveEntry(q, directory, header.path.constLast(), QString()));
        return true;
    case VArchiveHeader::Kind::Special:
        return true;
    case VArchiveHeader::Kind::HardLink:
        slot.reset(new VArchiveEntry(q, directory, header.path.constLast(), linkTarget));
        slot->m_hardLinkOrigin = origin;
        if (linkTarget.isEmpty())
            return true;
        break; // a copy of a symbolic link, judged as one
    case VArchiveHeader::Kind::SymLink:
        slot.reset(new VArchiveEntry(q, directory, header.path.constLast(), linkTarget));
        break;
    }
    m_links.push_back(slot.get());
    if (outsideLinkPolicy == VArchive::OutsideLinkPolicy::LeaveOut)
        return true; // judged once the whole tree is known
    // Refused as early as it can be, before any more is read.
    const VLinkCheck check = checkLink(header.path.mid(0, header.path.size() - 1), linkTarget, 0);
    if (check.verdict != VLinkCheck::Inside)
        return refuse(refusal(path, check.reason));
    return true;
}

bool VArchivePrivate::write(
    archive *reader, const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction)
{
    VDiskWriter *writer = extraction.writer;
    switch (header.kind) {
    case VArchiveHeader::Kind::Directory:
        return countSpace(header, extraction) && (writer->makeDirectory(path) || failWriting(*writer));
    case VArchiveHeader::Kind::SymLink:
        return countSpace(header, extraction) && (writer->makeSymLink(path, header.linkTarget) || failWriting(*writer));
    case VArchiveHeader::Kind::HardLink:
        // Its file may still be on its way to the disk on another thread.
        if (extraction.pool) {
            extraction.deferredHardLinks.push_back({ header, path });
            return true;
        }
        return writeHardLink(header, path, extraction);
    case VArchiveHeader::Kind::Special:
        leftOutEntries.append({ header.path.join(QLatin1Char('/')), VArchive::LeftOutEntry::Reason::SpecialFile });
        return true;
    case VArchiveHeader::Kind::File:
        // The size the header claims counts before anything is written, so
        // that an entry too large for what is left never starts.
        if (!checkFileData(header.size) || !countSpace(header, extraction))
            return false;
        if (extraction.pool)
            return writeFileInPool(reader, header, path, extraction);
        if (!writer->beginFile(path, header.executable))
            return failWriting(*writer);
        return copyData(
                   reader, header,
                   [&](qint64 offset, const char *data, size_t size) {
                       return writer->writeData(offset, data, size) || failWriting(*writer);
                   },
                   [&](qint64 size) { return writer->extendFile(size) || failWriting(*writer); })
            && (writer->finishFile() || failWriting(*writer));
    }
    return true;
}

bool VArchivePrivate::writeFileInPool(
    archive *reader, const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction)
{
    VWritePool *pool = extraction.pool;
    // A small file is read whole and handed over in one piece; a larger one
    // in blocks, as it is read.
    if (!header.sparse && header.size <= SmallFileSize) {
        QByteArray content;
        content.reserve(int(header.size));
        const bool read = copyData(
            reader, header,
            [&content](qint64 offset, const char *data, size_t size) {
                content.resize(int(offset));
                content.append(data, int(size));
                return true;
            },
            [](qint64) { return true; });
        if (!read)
            return false;
        const qint64 memory = content.size();
        pool->run(
            path, extraction.index,
            [path, executable = header.executable, content](VWritePool::Worker &worker, VWritePool::Failure *failure) {
                VDiskWriter &writer = worker.writer;
                const bool ok = writer.beginFile(path, executable)
                    && writer.writeData(0, content.constData(), size_t(content.size())) && writer.finishFile();
                if (!ok)
                    failure->take(writer);
                writer.abandonFile();
                return ok;
            },
            memory, memory);
        return true;
    }
    VWritePool::Stream *stream = pool->beginFile(extraction.index, path, header.executable, header.size);
    qint64 size = -1;
    const VTarInput *input = m_reader ? m_reader->input.get() : nullptr;
    const bool read = copyData(
        reader, header,
        [pool, stream, input](qint64 offset, const char *data, size_t length) {
            // Where the stream lends its buffer, the data goes to the writer
            // as it is. A false here means the pool failed: it says why at its end.
            return pool->write(stream, offset, data, length, input ? input->keeperOf(data, length) : nullptr);
        },
        [&size](qint64 extended) {
            size = extended;
            return true;
        });
    pool->endFile(stream, size);
    return read;
}

bool VArchivePrivate::writeHardLink(
    const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction)
{
    const QString name = header.path.join(QLatin1Char('/'));
    // The entry that this header made when it was recorded, if any: the first
    // entry of a path is the only one, and a hard link left out made none.
    const VArchiveEntry *entry = find(header.path);
    const VArchiveEntry *origin = entry ? entry->m_hardLinkOrigin : nullptr;
    if (!origin) {
        leftOutEntries.append({ name,
            header.hardLinkLeadsOutside ? VArchive::LeftOutEntry::Reason::HardLinkLeadsOutside
                                        : VArchive::LeftOutEntry::Reason::HardLinkToNothing });
        return true;
    }
    if (!entry->symLinkTarget().isEmpty())
        return true; // a copy of a symbolic link: written with the links
    VArchiveHeader target;
    target.path = origin->path().split(QLatin1Char('/'));
    const QStringList targetPath = selectedPath(target, extraction);
    if (targetPath.isEmpty()) {
        // Only the copied directory is left: another extraction may take the link.
        if (outsideLinkPolicy == VArchive::OutsideLinkPolicy::LeaveOut) {
            leftOutEntries.append({ name, VArchive::LeftOutEntry::Reason::HardLinkLeadsOutside });
            return true;
        }
        return fail(refusal(name, tr("its hard link target leads outside the target directory")));
    }
    if (!countSpace(header, extraction))
        return false;
    if (!extraction.writer->makeHardLink(path, targetPath))
        return failWriting(*extraction.writer);
    hardLinks.append({ name, origin->path() });
    return true;
}

bool VArchivePrivate::copyData(archive *reader, const VArchiveHeader &header, const DataSink &write,
    const std::function<bool(qint64 size)> &extend)
{
    const QString path = header.path.join(QLatin1Char('/'));
    const void *data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The size of the file so far. Blocks come in order; the holes of a sparse
    // file are the gaps between them, and stay holes in the file written.
    qint64 end = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &data, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        // A warning here is a failed check of the data, such as a zip CRC.
        if (status != ARCHIVE_OK) {
            return refuse(refusal(path, tr("its data is damaged: %1").arg(libraryError(reader))));
        }
        if (offset < end || offset > std::numeric_limits<qint64>::max() - qint64(size))
            return refuse(refusal(path, tr("its data is damaged: its blocks overlap")));
        if (!countFileData(end, offset + qint64(size)))
            return false;
        if (!write(offset, static_cast<const char *>(data), size))
            return false;
        end = offset + qint64(size);
        reportProgress(false);
        if (interrupted())
            return false;
    }
    // A sparse file may end in a hole, which no block covers.
    if (header.sparse && header.size > end) {
        if (!countFileData(end, header.size))
            return false;
        if (!extend(header.size))
            return false;
    }
    return true;
}

bool VArchivePrivate::checkFileData(qint64 size)
{
    // Checked before anything is written, holes included: a few bytes of a
    // sparse entry can claim a file of any size.
    if (maximumExtractedSize >= 0 && size > maximumExtractedSize - bytesWritten) {
        return fail(tr("Extracting \"%1\" would write more than %2 bytes").arg(fileName).arg(maximumExtractedSize),
            VArchive::Error::SizeLimitError);
    }
    return true;
}

bool VArchivePrivate::countFileData(qint64 from, qint64 to)
{
    if (!checkFileData(to - from))
        return false;
    bytesWritten += to - from;
    return true;
}

bool VArchivePrivate::countSpace(const VArchiveHeader &header, VArchiveExtraction &extraction)
{
    if (availableSpace < 0)
        return true;
    const qint64 block = extraction.writer->blockSize();
    const auto blocks = [block](qint64 bytes) { return (bytes + block - 1) / block; };
    // The name takes room in its directory: on ext4 8 bytes and the name
    // rounded up to 4, in blocks that fill one after the other.
    const qint64 nameBytes = 8 + (header.path.constLast().toUtf8().size() + 3) / 4 * 4;
    qint64 cost = (blocks(extraction.directoryEntryBytes + nameBytes) - blocks(extraction.directoryEntryBytes)) * block;
    extraction.directoryEntryBytes += nameBytes;
    switch (header.kind) {
    case VArchiveHeader::Kind::Directory:
        cost += block;
        break;
    case VArchiveHeader::Kind::File:
        cost += blocks(header.dataSize) * block;
        break;
    case VArchiveHeader::Kind::SymLink:
        // Short targets live in the inode itself.
        if (header.linkTarget.toUtf8().size() >= 60)
            cost += block;
        break;
    case VArchiveHeader::Kind::HardLink:
    case VArchiveHeader::Kind::Special:
        break;
    }
    if (cost > availableSpace - extraction.spaceUsed) {
        return fail(tr("Extracting \"%1\" would take more than the %2 bytes of space available")
                        .arg(fileName)
                        .arg(availableSpace),
            VArchive::Error::NoSpaceError);
    }
    extraction.spaceUsed += cost;
    return true;
}

bool VArchivePrivate::failWriting(const VDiskWriter &writer)
{
    return fail(writer.errorString(), writeErrorKind(writer));
}

VArchive::Error VArchivePrivate::writeErrorKind(const VDiskWriter &writer)
{
    return writer.isOutOfSpace() ? VArchive::Error::NoSpaceError : VArchive::Error::WriteError;
}

bool VArchivePrivate::finishPool(VArchiveExtraction &extraction, bool walked)
{
    VWritePool *pool = extraction.pool;
    if (!pool)
        return walked;
    if (pool->finish())
        return walked;
    // A file before the entry that stopped the walk failed first.
    const VWritePool::Failure failure = pool->failure();
    if (walked || failure.index < extraction.index) {
        if (failure.refusesArchive)
            refuse(failure.message);
        else
            fail(failure.message, failure.kind);
    }
    return false;
}

bool VArchivePrivate::writeLinks(VArchiveExtraction &extraction)
{
    for (const VArchiveEntry *link : m_links) {
        VArchiveHeader header;
        header.kind = VArchiveHeader::Kind::SymLink;
        header.path = link->path().split(QLatin1Char('/'));
        header.linkTarget = link->symLinkTarget();
        const QStringList path = selectedPath(header, extraction);
        if (path.isEmpty())
            continue;
        const VLinkCheck check
            = checkLink(header.path.mid(0, header.path.size() - 1), link->symLinkTarget(), extraction.root.size());
        if (check.verdict == VLinkCheck::TooCostly)
            return refuse(refusal(link->path(), check.reason));
        if (check.verdict == VLinkCheck::Outside) {
            if (outsideLinkPolicy == VArchive::OutsideLinkPolicy::LeaveOut) {
                leftOutEntries.append({ link->path(), VArchive::LeftOutEntry::Reason::LinkLeadsOutside });
                continue;
            }
            // Only the copied directory is left: another extraction may take the link.
            return fail(refusal(link->path(), check.reason));
        }
        if (!countSpace(header, extraction))
            return false;
        if (!extraction.writer->makeSymLink(path, link->symLinkTarget()))
            return failWriting(*extraction.writer);
    }
    return true;
}

bool VArchivePrivate::readStreamData(const VArchiveHeader &header, QByteArray *data, qint64 maxSize)
{
    data->clear();
    if (header.kind != VArchiveHeader::Kind::File || maxSize <= 0)
        return true;
    if (m_ownZip) {
        QString damage;
        const bool read = m_zipDirectory->readData(
            m_zipIndex,
            [data, maxSize](qint64, const char *block, size_t size) {
                data->append(block, int(qMin<qint64>(maxSize - data->size(), qint64(size))));
                return data->size() < maxSize;
            },
            &damage);
        if (!read && !damage.isEmpty())
            return refuse(refusal(header.path.join(QLatin1Char('/')), tr("its data is damaged: %1").arg(damage)));
        return true;
    }
    if (!m_reader)
        return true;
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(m_reader->get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK) {
            return refuse(refusal(
                header.path.join(QLatin1Char('/')), tr("its data is damaged: %1").arg(libraryError(m_reader->get()))));
        }
        if (offset > data->size())
            data->append(QByteArray(int(qMin<qint64>(offset, maxSize) - data->size()), '\0'));
        const qint64 room = maxSize - data->size();
        data->append(static_cast<const char *>(block), int(qMin<qint64>(room, qint64(size))));
        if (data->size() >= maxSize)
            return true;
    }
    if (header.sparse && header.size > data->size())
        data->append(QByteArray(int(qMin<qint64>(header.size, maxSize) - data->size()), '\0'));
    return true;
}

bool VArchivePrivate::interrupted()
{
    if (!interruptionCheck || !interruptionCheck())
        return false;
    fail(tr("Reading \"%1\" was interrupted").arg(fileName), VArchive::Error::Interrupted);
    return true;
}

void VArchivePrivate::reportProgress(bool finished, qint64 consumed)
{
    if (!progressHandler || fileSize <= 0 || (!m_reader && consumed < 0 && !finished))
        return;
    // Read-ahead can count a little past the end of the last entry.
    const qint64 read = consumed >= 0 ? consumed : m_reader ? m_reader->fileBytesRead() : 0;
    const qint64 done = finished ? fileSize : qMin<qint64>(read, fileSize);
    const int percent = int(done * 100 / fileSize);
    // Whole percents are all a user can see; thousands of small entries
    // should not mean thousands of calls. A zip reader that seeks back to a
    // local header has not undone any work: progress never goes back.
    if (percent <= m_lastPercent)
        return;
    m_lastPercent = percent;
    progressHandler(done, fileSize);
}

const VArchiveEntry *VArchivePrivate::child(const VArchiveEntry *parent, const QString &name)
{
    if (!parent || !parent->isDirectory())
        return nullptr;
    const auto &entries = static_cast<const VArchiveDirectory *>(parent)->d->entries;
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second.get();
}

VLinkCheck VArchivePrivate::checkLink(const QStringList &dir, const QString &target, int floor)
{
    if (target.startsWith(QLatin1Char('/')))
        return { VLinkCheck::Outside, tr("its link target is absolute") };
    // The kernel resolves "a/.." by following a first, so the lexical form of
    // the target is not enough once a is itself a link: walk the elements,
    // replacing each link of the tree by its target. The walk keeps the
    // entry of each element it stands in (null outside the tree), so that
    // every step is one look-up.
    std::vector<const VArchiveEntry *> walked;
    walked.reserve(size_t(dir.size()));
    for (const QString &element : dir)
        walked.push_back(child(walked.empty() ? root.get() : walked.back(), element));
    QStringList pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int hops = 0;
    while (!pending.isEmpty()) {
        if (++m_linkSteps > MaxLinkStepsPerPass)
            return { VLinkCheck::TooCostly, tr("the links of the archive take too many steps to check") };
        const QString element = pending.takeFirst();
        if (element == QLatin1String("."))
            continue;
        if (element == QLatin1String("..")) {
            if (int(walked.size()) <= floor)
                return { VLinkCheck::Outside, leadsOutside() };
            walked.pop_back();
            continue;
        }
        const VArchiveEntry *entry = child(walked.empty() ? root.get() : walked.back(), element);
        if (!entry || entry->symLinkTarget().isEmpty()) {
            walked.push_back(entry);
            continue;
        }
        if (++hops > MaxLinkHops)
            return {}; // the kernel stops here too, with ELOOP
        if (entry->symLinkTarget().startsWith(QLatin1Char('/')))
            return { VLinkCheck::Outside, leadsOutside() };
        pending = entry->symLinkTarget().split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return {};
}

const VArchiveEntry *VArchivePrivate::escapingLink(VLinkCheck *check)
{
    for (const VArchiveEntry *link : m_links) {
        const QStringList path = link->path().split(QLatin1Char('/'));
        *check = checkLink(path.mid(0, path.size() - 1), link->symLinkTarget(), 0);
        if (check->verdict != VLinkCheck::Inside)
            return link;
    }
    return nullptr;
}

QString VArchivePrivate::refusal(const QString &entryName, const QString &reason)
{
    return tr("The entry \"%1\" is refused: %2").arg(entryName, reason);
}

QString VArchivePrivate::leadsOutside()
{
    return tr("its link target leads outside the target directory");
}

QString VArchivePrivate::readError(archive *reader) const
{
    return tr("Could not read \"%1\": %2").arg(fileName, libraryError(reader));
}

QString VArchivePrivate::libraryError(archive *reader) const
{
    // libarchive words the failure of a read it was skipping as a truncated
    // file, whatever the gzip stream said.
    if (m_reader && m_reader->input && !m_reader->input->errorString().isEmpty())
        return m_reader->input->errorString();
    return QString::fromLocal8Bit(archive_error_string(reader));
}

bool VArchivePrivate::refuse(const QString &message)
{
    m_refusal = message;
    return fail(message);
}

bool VArchivePrivate::fail(const QString &message, VArchive::Error kind)
{
    errorString = message;
    error = kind;
    return false;
}

VArchive::VArchive(const QString &fileName, Format format, const QString &mimeType)
    : d(new VArchivePrivate(this, fileName, format, mimeType))
{
}

VArchive::~VArchive() = default;

bool VArchive::open(QIODevice::OpenMode mode)
{
    if (mode != QIODevice::ReadOnly) {
        qWarning("VArchive::open: only QIODevice::ReadOnly is supported");
        return false;
    }
    if (isOpen()) {
        qWarning("VArchive::open: the archive is already open");
        return false;
    }
    return d->open();
}

void VArchive::close()
{
    d->close();
}

bool VArchive::isOpen() const
{
    return d->root != nullptr;
}

QString VArchive::fileName() const
{
    return d->fileName;
}

QString VArchive::errorString() const
{
    return d->errorString;
}

VArchive::Error VArchive::error() const
{
    return d->error;
}

const VArchiveDirectory *VArchive::directory() const
{
    return d->root.get();
}

void VArchive::setProgressHandler(const ProgressHandler &handler)
{
    d->progressHandler = handler;
}

void VArchive::setInterruptionCheck(const InterruptionCheck &check)
{
    d->interruptionCheck = check;
}

qint64 VArchive::bytesWritten() const
{
    return d->bytesWritten;
}

void VArchive::setMaximumExtractedSize(qint64 bytes)
{
    d->maximumExtractedSize = bytes;
}

qint64 VArchive::maximumExtractedSize() const
{
    return d->maximumExtractedSize;
}

void VArchive::setAvailableSpace(qint64 bytes)
{
    d->availableSpace = bytes;
}

qint64 VArchive::availableSpace() const
{
    return d->availableSpace;
}

void VArchive::setOutsideLinkPolicy(OutsideLinkPolicy policy)
{
    d->outsideLinkPolicy = policy;
}

VArchive::OutsideLinkPolicy VArchive::outsideLinkPolicy() const
{
    return d->outsideLinkPolicy;
}

void VArchive::setThreadCount(int threads)
{
    d->threadCount = qMax(0, threads);
}

int VArchive::threadCount() const
{
    return d->threadCount;
}

void VArchive::setSpecialFilePolicy(SpecialFilePolicy policy)
{
    d->specialFilePolicy = policy;
}

VArchive::SpecialFilePolicy VArchive::specialFilePolicy() const
{
    return d->specialFilePolicy;
}

QVector<VArchive::LeftOutEntry> VArchive::leftOutEntries() const
{
    return d->leftOutEntries;
}

void VArchive::setTakesDigests(bool take)
{
    d->takesDigests = take;
}

bool VArchive::takesDigests() const
{
    return d->takesDigests;
}

VFileDigests VArchive::fileDigests() const
{
    return d->fileDigests;
}

QVector<VArchive::HardLink> VArchive::hardLinks() const
{
    return d->hardLinks;
}

bool VArchive::scan(const Visitor &visit)
{
    if (!isOpen()) {
        qWarning("VArchive::scan: the archive is not open");
        return false;
    }
    return d->scan(visit);
}

VArchive::StreamEntry::StreamEntry(VArchivePrivate *archive, const VArchiveHeader *header)
    : m_archive(archive)
    , m_header(header)
{
}

QString VArchive::StreamEntry::path() const
{
    return m_header->path.join(QLatin1Char('/'));
}

bool VArchive::StreamEntry::isDirectory() const
{
    return m_header->kind == VArchiveHeader::Kind::Directory;
}

bool VArchive::StreamEntry::isSymLink() const
{
    return m_header->kind == VArchiveHeader::Kind::SymLink;
}

bool VArchive::StreamEntry::isHardLink() const
{
    return m_header->kind == VArchiveHeader::Kind::HardLink;
}

bool VArchive::StreamEntry::isFile() const
{
    return m_header->kind == VArchiveHeader::Kind::File;
}

qint64 VArchive::StreamEntry::size() const
{
    return m_header->kind == VArchiveHeader::Kind::File ? m_header->size : 0;
}

bool VArchive::StreamEntry::readData(QByteArray *data, qint64 maxSize) const
{
    return m_archive->readStreamData(*m_header, data, maxSize);
}

VZip::VZip(const QString &fileName)
    : VArchive(fileName, Format::Zip)
{
}

VTar::VTar(const QString &fileName, const QString &mimeType)
    : VArchive(fileName, Format::Tar, mimeType)
{
}
