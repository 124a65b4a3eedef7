#include "varchivewriter.h"

#include "private/vdiskwriter_p.h"
#include "private/vutf8locale_p.h"
#include "private/vxzwriter_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// 1980-01-01 00:00 UTC: the earliest time that every format can store, and
// the one that zip entries hold whatever is asked for.
constexpr qint64 DefaultModificationTime = 315532800;
constexpr size_t CopyBlockSize = 64 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

class VArchiveWriterPrivate
{
    Q_DECLARE_TR_FUNCTIONS(VArchiveWriter)

public:
    VArchiveWriterPrivate(const QString &file, VArchiveWriter::Format kind)
        : fileName(file)
        , format(kind)
    {
    }
    ~VArchiveWriterPrivate() { discard(); }

    bool fail(const QString &message)
    {
        errorString = message;
        return false;
    }
    //! libarchive's own words, after what we were doing.
    bool failArchive(const QString &what)
    {
        // The xz encoder, or the file it writes, says why the better.
        if (xz && !xz->errorString().isEmpty())
            return fail(QStringLiteral("%1: %2").arg(what, xz->errorString()));
        const char *reason = writer ? archive_error_string(writer) : nullptr;
        return fail(reason ? QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(reason)) : what);
    }

    bool checkOpen() { return writer || fail(tr("The archive %1 is not open").arg(fileName)); }
    bool createTemporaryFile();
    bool startArchive();
    bool openXz();
    bool writeHeader(const QString &path, mode_t type, mode_t permissions, qint64 size, const QString &linkTarget);
    bool copyData(int in, qint64 size, const QString &sourceFile);
    QString temporaryCandidate() const;
    void removeAbandonedTemporaries() const;
    bool linkTemporary(const QString &path);
    bool renameIntoPlace();
    void discard();

    const QString fileName;
    const VArchiveWriter::Format format;
    qint64 modificationTime = DefaultModificationTime;
    bool replaceExisting = false;
    //! The temporary file's name; empty while it is an unnamed one.
    QString temporaryName;
    int fd = -1;
    archive *writer = nullptr;
    //! The encoder of a tar.xz, which the writer's output goes through.
    std::unique_ptr<VXzWriter> xz;
    QString errorString;
};

// The name of a temporary file of the archive fileName: hidden, so that it
// is never taken for a finished archive nor listed as a package's file.
QString VArchiveWriterPrivate::temporaryCandidate() const
{
    const QFileInfo output(fileName);
    return output.absolutePath() + QStringLiteral("/.") + output.fileName()
        + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Named temporary files of earlier writers of the same archive that were
// killed: those that no process holds (a writer holds its own with flock()
// from the start). Only names that this writer would make are touched.
void VArchiveWriterPrivate::removeAbandonedTemporaries() const
{
    const QFileInfo output(fileName);
    const QRegularExpression ours(QRegularExpression::anchoredPattern(
        QLatin1Char('.') + QRegularExpression::escape(output.fileName()) + QStringLiteral("\\.[0-9a-f]{8}")));
    const QStringList names
        = QDir(output.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(output.absolutePath() + QLatin1Char('/') + name);
        const int held = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (held < 0)
            continue;
        if (::flock(held, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(held);
    }
}

bool VArchiveWriterPrivate::createTemporaryFile()
{
    // Beside the output, so that it goes into place on one file system. Made
    // with the mode of any new file (0666 less the umask), not mkstemp()'s
    // 0600. An unnamed file (O_TMPFILE) first: until commit() links it,
    // nothing of it is in the directory, so that a writer killed at any
    // moment leaves no partial file at all.
    const QFileInfo output(fileName);
    removeAbandonedTemporaries();
    fd = ::open(QFile::encodeName(output.absolutePath()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);
        return true;
    }
    // File systems without unnamed files: a named one, held, which the next
    // writer of the same archive removes should this one be killed.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return fail(tr("Cannot create a file in %1: %2").arg(output.absolutePath(), systemError(errno)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = temporaryCandidate();
        fd = ::open(
            QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            temporaryName = candidate;
            return true;
        }
        if (errno != EEXIST)
            return fail(tr("Cannot create a file in %1: %2").arg(output.absolutePath(), systemError(errno)));
    }
    return fail(tr("Cannot create a file in %1").arg(output.absolutePath()));
}

bool VArchiveWriterPrivate::startArchive()
{
    const VUtf8LocaleScope locale;
    writer = archive_write_new();
    if (!writer)
        return fail(tr("Out of memory"));
    int status = ARCHIVE_OK;
    switch (format) {
    case VArchiveWriter::Format::Zip:
        status = archive_write_set_format_zip(writer);
        if (status == ARCHIVE_OK)
            status = archive_write_set_format_option(writer, "zip", "hdrcharset", "UTF-8");
        break;
    case VArchiveWriter::Format::TarGzip:
    case VArchiveWriter::Format::TarXz:
        // ustar headers, with pax records only where ustar cannot hold an entry
        // (long or non-ASCII names): what every tar reader takes.
        status = archive_write_set_format_pax_restricted(writer);
        if (status == ARCHIVE_OK && format == VArchiveWriter::Format::TarGzip) {
            status = archive_write_add_filter_gzip(writer);
            // "!timestamp": the gzip header would hold the time of writing.
            if (status == ARCHIVE_OK)
                status = archive_write_set_filter_option(writer, "gzip", "timestamp", nullptr);
        }
        break;
    }
    if (status != ARCHIVE_OK)
        return failArchive(tr("Cannot write %1").arg(fileName));
    if (format == VArchiveWriter::Format::TarXz)
        return openXz();
    if (archive_write_open_fd(writer, fd) != ARCHIVE_OK)
        return failArchive(tr("Cannot write %1").arg(fileName));
    return true;
}

// The tar stream goes to our own xz encoder, which writes blocks that decode
// in parallel; libarchive's xz filter writes one block.
bool VArchiveWriterPrivate::openXz()
{
    xz = std::make_unique<VXzWriter>(fd);
    const auto write = [](archive *, void *client, const void *buffer, size_t length) -> la_ssize_t {
        auto *self = static_cast<VArchiveWriterPrivate *>(client);
        return self->xz->write(static_cast<const char *>(buffer), length) ? la_ssize_t(length) : -1;
    };
    const auto close = [](archive *, void *client) -> int {
        auto *self = static_cast<VArchiveWriterPrivate *>(client);
        return self->xz->finish() ? ARCHIVE_OK : ARCHIVE_FATAL;
    };
    if (archive_write_open2(writer, this, nullptr, write, close, nullptr) != ARCHIVE_OK)
        return failArchive(tr("Cannot write %1").arg(fileName));
    return true;
}

bool VArchiveWriterPrivate::writeHeader(
    const QString &path, mode_t type, mode_t permissions, qint64 size, const QString &linkTarget)
{
    if (!checkOpen())
        return false;
    // What the caller gives is stored as it is, and an archive with "..",
    // absolute or empty names would be refused by any careful reader, ours first.
    if (!VDiskWriter::isPlainPath(path))
        return fail(tr("The entry name \"%1\" is not a relative path").arg(path));
    const VUtf8LocaleScope locale;
    archive_entry *entry = archive_entry_new();
    // Given in the (UTF-8) character set of the locale, not as UTF-8: what
    // libarchive converts from UTF-8 it also turns into normalization form C,
    // and a name of the package would be stored as another name.
    archive_entry_copy_pathname(entry, path.toUtf8().constData());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, permissions);
    archive_entry_set_size(entry, size);
    // Left unset in a zip, whose writer would store it as a local time.
    if (format != VArchiveWriter::Format::Zip)
        archive_entry_set_mtime(entry, time_t(modificationTime), 0);
    if (type == AE_IFLNK)
        archive_entry_copy_symlink(entry, linkTarget.toUtf8().constData());
    // A warning means that the entry was stored other than it was given (a
    // name that could not be converted, say): as bad as a failure here.
    const int status = archive_write_header(writer, entry);
    archive_entry_free(entry);
    if (status != ARCHIVE_OK)
        return failArchive(tr("Cannot store %1").arg(path));
    return true;
}

bool VArchiveWriterPrivate::copyData(int in, qint64 size, const QString &sourceFile)
{
    const VUtf8LocaleScope locale;
    char buffer[CopyBlockSize];
    qint64 left = size;
    for (;;) {
        // One byte more than is left, to see a file that grew.
        const ssize_t got = ::read(in, buffer, size_t(qMin<qint64>(left + 1, qint64(sizeof buffer))));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(tr("Cannot read %1: %2").arg(sourceFile, systemError(errno)));
        if (got > left || (got == 0 && left > 0))
            return fail(tr("%1 changed while it was read").arg(sourceFile));
        if (got == 0)
            return true;
        if (archive_write_data(writer, buffer, size_t(got)) != got)
            return failArchive(tr("Cannot store %1").arg(sourceFile));
        left -= got;
    }
}

// Gives an unnamed temporary file the name path, which must not exist.
bool VArchiveWriterPrivate::linkTemporary(const QString &path)
{
    // linkat() with AT_EMPTY_PATH needs a capability that a user lacks; the
    // descriptor's name in /proc does the same for anyone.
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) == 0;
}

bool VArchiveWriterPrivate::renameIntoPlace()
{
    const QByteArray to = QFile::encodeName(fileName);
    if (temporaryName.isEmpty()) {
        // Where nothing has the name, the link gives it in one step and no
        // other name ever exists; it never replaces anything.
        if (linkTemporary(fileName))
            return true;
        if (errno != EEXIST)
            return fail(tr("Cannot write %1: %2").arg(fileName, systemError(errno)));
        if (!replaceExisting)
            return fail(tr("%1 exists").arg(fileName));
        // Replacing: named beside it first, then renamed over it in one step.
        // A writer killed between the two leaves that hidden file, whole and
        // on disk, and still held until the kill: the next writer of the
        // same archive removes it as any abandoned temporary file.
        for (int attempt = 0; attempt < 100 && temporaryName.isEmpty(); ++attempt) {
            const QString candidate = temporaryCandidate();
            if (linkTemporary(candidate))
                temporaryName = candidate;
            else if (errno != EEXIST)
                return fail(tr("Cannot write %1: %2").arg(fileName, systemError(errno)));
        }
        if (temporaryName.isEmpty())
            return fail(tr("Cannot create a file in %1").arg(QFileInfo(fileName).absolutePath()));
    }
    const QByteArray from = QFile::encodeName(temporaryName);
    if (replaceExisting) {
        if (::rename(from.constData(), to.constData()) != 0)
            return fail(tr("Cannot rename %1 to %2: %3").arg(temporaryName, fileName, systemError(errno)));
        return true;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without RENAME_NOREPLACE: a hard link is made only where
    // nothing exists either, in one step.
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return true;
        }
    }
    if (errno == EEXIST)
        return fail(tr("%1 exists").arg(fileName));
    return fail(tr("Cannot rename %1 to %2: %3").arg(temporaryName, fileName, systemError(errno)));
}

void VArchiveWriterPrivate::discard()
{
    if (writer) {
        const VUtf8LocaleScope locale;
        // Freed as it is, which may write the end of the archive into the
        // temporary file that goes below. Marked as failed first, libarchive
        // would skip closing its filters and leak the xz encoder.
        archive_write_free(writer);
        writer = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temporaryName.isEmpty()) {
        ::unlink(QFile::encodeName(temporaryName).constData());
        temporaryName.clear();
    }
}

std::optional<VArchiveWriter::Format> VArchiveWriter::formatForFileName(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return Format::Zip;
    if (fileName.endsWith(QLatin1String(".tar.gz"), Qt::CaseInsensitive))
        return Format::TarGzip;
    if (fileName.endsWith(QLatin1String(".tar.xz"), Qt::CaseInsensitive))
        return Format::TarXz;
    return std::nullopt;
}

VArchiveWriter::VArchiveWriter(const QString &fileName, Format format)
    : d(std::make_unique<VArchiveWriterPrivate>(fileName, format))
{
}

VArchiveWriter::~VArchiveWriter() = default;

void VArchiveWriter::setModificationTime(qint64 secondsSinceEpoch)
{
    d->modificationTime = secondsSinceEpoch;
}

void VArchiveWriter::setReplaceExisting(bool replace)
{
    d->replaceExisting = replace;
}

bool VArchiveWriter::open()
{
    if (d->fd >= 0)
        return d->fail(VArchiveWriterPrivate::tr("The archive %1 is open already").arg(d->fileName));
    const QFileInfo output(d->fileName);
    if (output.isDir() && !output.isSymLink())
        return d->fail(VArchiveWriterPrivate::tr("%1 is a directory").arg(d->fileName));
    // Checked here so that nothing is written in vain; the rename checks again.
    if (!d->replaceExisting && (output.exists() || output.isSymLink()))
        return d->fail(VArchiveWriterPrivate::tr("%1 exists").arg(d->fileName));
    if (!d->createTemporaryFile() || !d->startArchive()) {
        d->discard();
        return false;
    }
    return true;
}

bool VArchiveWriter::addDirectory(const QString &path)
{
    return d->writeHeader(path, AE_IFDIR, 0755, 0, QString());
}

bool VArchiveWriter::addFile(const QString &path, const QString &sourceFile, bool executable)
{
    if (!d->checkOpen())
        return false;
    // O_NOFOLLOW: the file itself is stored, never what a link put in its
    // place leads to; O_NONBLOCK keeps a FIFO put there from blocking the open.
    const int in = ::open(QFile::encodeName(sourceFile).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return d->fail(VArchiveWriterPrivate::tr("Cannot read %1: %2").arg(sourceFile, systemError(errno)));
    struct stat info;
    bool ok = ::fstat(in, &info) == 0
        || d->fail(VArchiveWriterPrivate::tr("Cannot read %1: %2").arg(sourceFile, systemError(errno)));
    ok = ok
        && (S_ISREG(info.st_mode) || d->fail(VArchiveWriterPrivate::tr("%1 is not a regular file").arg(sourceFile)));
    ok = ok && d->writeHeader(path, AE_IFREG, executable ? 0755 : 0644, info.st_size, QString())
        && d->copyData(in, info.st_size, sourceFile);
    ::close(in);
    return ok;
}

bool VArchiveWriter::addSymLink(const QString &path, const QString &target)
{
    if (target.isEmpty())
        return d->fail(VArchiveWriterPrivate::tr("The link %1 has no target").arg(path));
    return d->writeHeader(path, AE_IFLNK, 0777, 0, target);
}

bool VArchiveWriter::commit()
{
    if (!d->checkOpen())
        return false;
    bool ok;
    {
        const VUtf8LocaleScope locale;
        ok = archive_write_close(d->writer) == ARCHIVE_OK
            || d->failArchive(VArchiveWriterPrivate::tr("Cannot write %1").arg(d->fileName));
        archive_write_free(d->writer);
        d->writer = nullptr;
    }
    // On disk before it takes the place of an older archive, so that a crash
    // leaves the old one or the new one whole, never an empty file. The
    // descriptor stays open until the file has its name: an unnamed one
    // vanishes when it is closed.
    if (ok && ::fsync(d->fd) != 0)
        ok = d->fail(VArchiveWriterPrivate::tr("Cannot write %1: %2").arg(d->fileName, systemError(errno)));
    ok = ok && d->renameIntoPlace();
    if (::close(d->fd) != 0 && ok)
        ok = d->fail(VArchiveWriterPrivate::tr("Cannot write %1: %2").arg(d->fileName, systemError(errno)));
    d->fd = -1;
    if (ok) {
        d->temporaryName.clear();
        // The name, too, is on disk before the command says it is done.
        const int directory = ::open(
            QFile::encodeName(QFileInfo(d->fileName).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
    } else {
        d->discard();
    }
    return ok;
}

QString VArchiveWriter::fileName() const
{
    return d->fileName;
}

QString VArchiveWriter::errorString() const
{
    return d->errorString;
}
