#include "varchive.h"

#include "private/varchive_p.h"
#include "private/vdiskwriter_p.h"

#include <QFile>
#include <QTextCodec>
#include <QVector>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Large blocks keep the number of read() calls low; memory stays bounded by
// the block size, whatever the size of the archive.
constexpr size_t ReadBlockSize = 1024 * 1024;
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

bool isValidUtf8(const char *text)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(text, int(qstrlen(text)), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// libarchive hands out the name in the locale's encoding, converted when the
// archive declares UTF-8 (pax, zip); where that conversion fails, the UTF-8
// form is still there. Either is checked: only UTF-8 names are extracted.
const char *rawName(const char *localName, const char *utf8Name)
{
    return localName ? localName : utf8Name;
}

QString displayName(archive_entry *entry)
{
    return QString::fromUtf8(rawName(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry)));
}

// Why the entry may not be extracted, or an empty string.
QString readHeader(archive_entry *entry, VArchiveHeader *header)
{
    const char *name = rawName(archive_entry_pathname(entry), archive_entry_pathname_utf8(entry));
    if (!name || !isValidUtf8(name))
        return VArchivePrivate::tr("its name is not valid UTF-8");
    // The kernel takes no longer paths; longer names would only serve to
    // nest directories thousands deep.
    if (qstrlen(name) >= PATH_MAX)
        return VArchivePrivate::tr("its name is too long");
    const QString path = QString::fromUtf8(name);
    if (path.startsWith(QLatin1Char('/')))
        return VArchivePrivate::tr("its name is absolute");
    // "./" prefixes and doubled or trailing slashes are common and harmless.
    const QStringList elements = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    header->path.clear();
    for (const QString &element : elements) {
        if (element == QLatin1String(".."))
            return VArchivePrivate::tr("its name has a \"..\" element");
        if (element != QLatin1String("."))
            header->path.append(element);
    }

    if (archive_entry_hardlink(entry) || archive_entry_hardlink_utf8(entry))
        return VArchivePrivate::tr("it is a hard link");
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        header->kind = VArchiveHeader::Kind::Directory;
        break;
    case AE_IFREG:
        header->kind = VArchiveHeader::Kind::File;
        break;
    case AE_IFLNK:
        header->kind = VArchiveHeader::Kind::SymLink;
        break;
    case AE_IFCHR:
    case AE_IFBLK:
        return VArchivePrivate::tr("it is a device node");
    case AE_IFIFO:
        return VArchivePrivate::tr("it is a FIFO");
    case AE_IFSOCK:
        return VArchivePrivate::tr("it is a socket");
    default:
        return VArchivePrivate::tr("its type is not supported");
    }
    if (header->path.isEmpty() && header->kind != VArchiveHeader::Kind::Directory)
        return VArchivePrivate::tr("it has no name");
    if (archive_entry_is_encrypted(entry))
        return VArchivePrivate::tr("it is encrypted");
    if (archive_entry_sparse_count(entry) > 0)
        return VArchivePrivate::tr("it is sparse");

    header->executable = (archive_entry_perm(entry) & 0111) != 0;
    header->linkTarget.clear();
    if (header->kind == VArchiveHeader::Kind::SymLink) {
        const char *target = rawName(archive_entry_symlink(entry), archive_entry_symlink_utf8(entry));
        if (!target || !*target)
            return VArchivePrivate::tr("its link target is empty");
        if (!isValidUtf8(target))
            return VArchivePrivate::tr("its link target is not valid UTF-8");
        if (qstrlen(target) >= PATH_MAX)
            return VArchivePrivate::tr("its link target is too long");
        header->linkTarget = QString::fromUtf8(target);
        if (header->linkTarget.startsWith(QLatin1Char('/')))
            return VArchivePrivate::tr("its link target is absolute");
    }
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

    // Reading the first header proves that the file is an archive of this
    // kind; for a zip it also reads the central directory at its end.
    const VArchiveReader reader = openReader();
    if (!reader) {
        close();
        return false;
    }
    archive_entry *entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF || status < ARCHIVE_WARN) {
        fail(status == ARCHIVE_EOF ? tr("\"%1\" holds no entries").arg(fileName) : readError(reader.get()));
        close();
        return false;
    }
    root.reset(new VArchiveDirectory(q, nullptr, QString()));
    errorString.clear();
    return true;
}

void VArchivePrivate::close()
{
    root.reset();
    m_links.clear();
    m_recordedHeaders = 0;
    m_treeComplete = false;
    m_refusal.clear();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

VArchiveReader VArchivePrivate::openReader()
{
    VArchiveReader reader(archive_read_new());
    if (!reader) {
        fail(tr("Out of memory"));
        return {};
    }
    // Anything but ARCHIVE_OK means libarchive would run an external program
    // for the filter, which an archive reader has no business starting.
    bool supported = true;
    if (format == VArchive::Format::Zip) {
        // The seekable reader follows the central directory, which is what
        // zip tools trust; the streaming one guesses from local headers.
        supported = archive_read_support_format_zip_seekable(reader.get()) == ARCHIVE_OK;
    } else {
        supported = archive_read_support_format_tar(reader.get()) == ARCHIVE_OK;
        for (FilterSupport filter : filtersFor(mimeType))
            supported = supported && filter(reader.get()) == ARCHIVE_OK;
    }
    if (!supported) {
        fail(readError(reader.get()));
        return {};
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        fail(tr("Could not read \"%1\": %2").arg(fileName, qt_error_string(errno)));
        return {};
    }
    if (archive_read_open_fd(reader.get(), fd, ReadBlockSize) != ARCHIVE_OK) {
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
    if (!m_refusal.isEmpty())
        return fail(m_refusal);
    VDiskWriter writer;
    if (!writer.open(dest))
        return fail(writer.errorString());
    VArchiveExtraction extraction { &writer, directory->path().split(QLatin1Char('/'), Qt::SkipEmptyParts), recursive };
    if (!walk(&extraction))
        return false;
    // The whole tree is known now: a link that looked harmless when it was
    // written may lead out of the copied directory through links after it.
    QString reason;
    if (const VArchiveEntry *link = escapingLink(extraction.root, recursive, &reason))
        return fail(refusal(link->path(), reason));
    return true;
}

bool VArchivePrivate::walk(VArchiveExtraction *extraction)
{
    if (!m_refusal.isEmpty())
        return fail(m_refusal);
    const VArchiveReader reader = openReader();
    if (!reader)
        return false;
    m_lastPercent = -1;
    m_linkSteps = 0;

    VArchiveHeader header;
    archive_entry *entry = nullptr;
    for (int index = 0;; ++index) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return refuse(readError(reader.get()));
        const QString reason = readHeader(entry, &header);
        if (!reason.isEmpty())
            return refuse(refusal(displayName(entry), reason));
        if (index >= m_recordedHeaders) {
            if (!record(header))
                return false;
            m_recordedHeaders = index + 1;
        }
        if (!extraction)
            continue;
        const QStringList path = selectedPath(header, *extraction);
        if (!path.isEmpty() && !write(reader.get(), header, path, extraction->writer))
            return false;
        reportProgress(reader.get(), false);
    }

    if (!m_treeComplete) {
        m_treeComplete = true;
        QString reason;
        if (const VArchiveEntry *link = escapingLink(QStringList(), true, &reason))
            return refuse(refusal(link->path(), reason));
    }
    if (extraction)
        reportProgress(reader.get(), true);
    return true;
}

bool VArchivePrivate::record(const VArchiveHeader &header)
{
    if (header.path.isEmpty())
        return true; // the archive's root directory ("./")

    const QString path = header.path.join(QLatin1Char('/'));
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
    case VArchiveHeader::Kind::SymLink:
        slot.reset(new VArchiveEntry(q, directory, header.path.constLast(), header.linkTarget));
        m_links.push_back(slot.get());
        const QString reason = linkRefusal(header.path.mid(0, header.path.size() - 1), header.linkTarget, 0);
        if (!reason.isEmpty())
            return refuse(refusal(path, reason));
        return true;
    }
    return true;
}

bool VArchivePrivate::write(archive *reader, const VArchiveHeader &header, const QStringList &path, VDiskWriter *writer)
{
    switch (header.kind) {
    case VArchiveHeader::Kind::Directory:
        return writer->makeDirectory(path) || fail(writer->errorString());
    case VArchiveHeader::Kind::SymLink:
        return writer->makeSymLink(path, header.linkTarget) || fail(writer->errorString());
    case VArchiveHeader::Kind::File:
        if (!writer->beginFile(path, header.executable))
            return fail(writer->errorString());
        return copyData(reader, header, writer) && (writer->finishFile() || fail(writer->errorString()));
    }
    return true;
}

bool VArchivePrivate::copyData(archive *reader, const VArchiveHeader &header, VDiskWriter *writer)
{
    const void *data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    qint64 expectedOffset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &data, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        // A warning here is a failed check of the data, such as a zip CRC.
        if (status != ARCHIVE_OK) {
            return refuse(refusal(header.path.join(QLatin1Char('/')),
                tr("its data is damaged: %1").arg(QString::fromLocal8Bit(archive_error_string(reader)))));
        }
        // libarchive leaves out the holes of sparse data; writing blocks
        // back to back would shift the data after them.
        if (offset != expectedOffset)
            return refuse(refusal(header.path.join(QLatin1Char('/')), tr("it is sparse")));
        if (!writer->writeData(static_cast<const char *>(data), size))
            return fail(writer->errorString());
        expectedOffset += qint64(size);
        bytesWritten += qint64(size);
        reportProgress(reader, false);
    }
}

void VArchivePrivate::reportProgress(archive *reader, bool finished)
{
    if (!progressHandler || fileSize <= 0)
        return;
    // Read-ahead can count a little past the end of the last entry.
    const qint64 done = finished ? fileSize : qMin<qint64>(archive_filter_bytes(reader, -1), fileSize);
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

QString VArchivePrivate::linkRefusal(const QStringList &dir, const QString &target, int floor)
{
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
            return tr("the links of the archive take too many steps to check");
        const QString element = pending.takeFirst();
        if (element == QLatin1String("."))
            continue;
        if (element == QLatin1String("..")) {
            if (int(walked.size()) <= floor)
                return leadsOutside();
            walked.pop_back();
            continue;
        }
        const VArchiveEntry *entry = child(walked.empty() ? root.get() : walked.back(), element);
        if (!entry || entry->symLinkTarget().isEmpty()) {
            walked.push_back(entry);
            continue;
        }
        if (++hops > MaxLinkHops)
            return QString(); // the kernel stops here too, with ELOOP
        if (entry->symLinkTarget().startsWith(QLatin1Char('/')))
            return leadsOutside();
        pending = entry->symLinkTarget().split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return QString();
}

const VArchiveEntry *VArchivePrivate::escapingLink(const QStringList &directory, bool recursive, QString *reason)
{
    const VArchiveExtraction selection { nullptr, directory, recursive };
    for (const VArchiveEntry *link : m_links) {
        VArchiveHeader header;
        header.path = link->path().split(QLatin1Char('/'));
        if (selectedPath(header, selection).isEmpty())
            continue;
        *reason = linkRefusal(header.path.mid(0, header.path.size() - 1), link->symLinkTarget(), directory.size());
        if (!reason->isEmpty())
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
    return tr("Could not read \"%1\": %2").arg(fileName, QString::fromLocal8Bit(archive_error_string(reader)));
}

bool VArchivePrivate::refuse(const QString &message)
{
    m_refusal = message;
    return fail(message);
}

bool VArchivePrivate::fail(const QString &message)
{
    errorString = message;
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

const VArchiveDirectory *VArchive::directory() const
{
    return d->root.get();
}

void VArchive::setProgressHandler(const ProgressHandler &handler)
{
    d->progressHandler = handler;
}

qint64 VArchive::bytesWritten() const
{
    return d->bytesWritten;
}

VZip::VZip(const QString &fileName)
    : VArchive(fileName, Format::Zip)
{
}

VTar::VTar(const QString &fileName, const QString &mimeType)
    : VArchive(fileName, Format::Tar, mimeType)
{
}
