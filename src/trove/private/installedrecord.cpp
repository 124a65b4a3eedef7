/*
 * Keeps a small JSON record inside a package directory, saying which package it is and, if known,
 * who signed it. write() creates the file and read() turns it back into the same fields; both get
 * its place from recordPath(), and the key names must agree between them. A record that cannot be
 * used is reported in the log and gives no value, so callers see one outcome for absent and
 * unusable alike.
 */
#include "installedrecord_p.h"

#include "filepath_p.h"
#include "trove_debug_p.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Trove
{
namespace
{
//! A record is a few hundred bytes; this bound only stops a reader from
//! taking in whatever was put there by hand.
constexpr qint64 MaximumRecordBytes = 1 << 20;

QString recordPath(const QString &packageDirectory)
{
    return joinPath({ packageDirectory, InstalledRecord::fileName() });
}
} // namespace

QString InstalledRecord::fileName()
{
    return QStringLiteral(".trove-record.json");
}

std::optional<InstalledRecord> InstalledRecord::read(const QString &packageDirectory)
{
    // Never through a link: the record is a file of the package's own.
    const int fd = ::open(
        QFile::encodeName(recordPath(packageDirectory)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        // A package without a record is an ordinary case and stays silent; other errors are
        // logged.
        if (errno != ENOENT)
            qCWarning(TROVE_LOG).noquote()
                << "Could not read" << recordPath(packageDirectory) << qt_error_string(errno);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the bound, so that a file of exactly 1048576 bytes passes while a longer
    // one shows itself by its size.
    const QByteArray bytes = file.read(MaximumRecordBytes + 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (bytes.size() > MaximumRecordBytes || !document.isObject()) {
        qCWarning(TROVE_LOG).noquote() << "Ignoring" << recordPath(packageDirectory) << "as it holds no record";
        return std::nullopt;
    }
    // A record without a numeric "format" counts as format 1.
    const QJsonObject object = document.object();
    // A later format may mean what this reader cannot tell.
    if (object.value(QStringLiteral("format")).toInt(1) > 1) {
        qCWarning(TROVE_LOG).noquote() << "Ignoring" << recordPath(packageDirectory)
                                       << "as it is of a later format than this version reads";
        return std::nullopt;
    }
    // A key that is missing or holds no string gives an empty field, not a failure.
    InstalledRecord record;
    record.id = object.value(QStringLiteral("id")).toString();
    record.version = object.value(QStringLiteral("version")).toString();
    record.type = object.value(QStringLiteral("type")).toString();
    record.signer = object.value(QStringLiteral("signer")).toString();
    record.signerKey = object.value(QStringLiteral("signerKey")).toString().toLatin1();
    return record;
}

FileSystemResult InstalledRecord::write(const QString &packageDirectory) const
{
    QJsonObject object { { QStringLiteral("format"), 1 }, { QStringLiteral("id"), id },
        { QStringLiteral("version"), version }, { QStringLiteral("type"), type } };
    // Without a signer both keys are left out, so a signerKey set alone is not stored.
    if (!signer.isEmpty()) {
        object.insert(QStringLiteral("signer"), signer);
        object.insert(QStringLiteral("signerKey"), QString::fromLatin1(signerKey));
    }
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

    // In a staging directory of our own: nothing else writes there.
    const int fd = ::open(QFile::encodeName(recordPath(packageDirectory)).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return FileSystemResult::fromErrno();
    // write() may take only part of the bytes, so the loop goes on from where it stopped.
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            // Taken before close(), which may change errno.
            const FileSystemResult failed = FileSystemResult::fromErrno();
            ::close(fd);
            return failed;
        }
        written += put;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        return FileSystemResult::fromErrno();
    return FileSystemResult::made(recordPath(packageDirectory));
}
} // namespace Trove
