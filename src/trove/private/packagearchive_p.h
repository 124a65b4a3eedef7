// Internal to libtrove: not API, never installed.
#pragma once

#include "packagecontents_p.h"
#include "packagefilesystem_p.h"
#include "packagemetadata_p.h"

#include <QMimeType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class VArchive;
class VArchiveDirectory;

// How every reader of a package archive reads it: the installer, a Package
// bound to an archive, and the reader of an archive's metadata alone.

namespace Trove
{
//! The entries at an archive's root that a package never installs beside the
//! hidden ones: the "__MACOSX" folder where macOS's zip puts resource forks.
QStringList entriesLeftOutAtArchiveRoot();

//! True for an entry at the archive's root that the single-top-folder rule
//! passes over: a hidden one, or one of entriesLeftOutAtArchiveRoot().
bool isLeftOutAtArchiveRoot(const QString &name);

/**
 * The single-top-folder rule: an archive whose root holds one single folder
 * (hidden entries and "__MACOSX" aside) holds the package in that folder, any
 * other archive at its root. Given the names at the root and which of them
 * are directories, the folder as "name/", or an empty string.
 */
QString singleTopFolder(const QStringList &rootNames, const std::function<bool(const QString &)> &isDirectory);

//! The same rule over an archive's tree.
QString packageFolder(const VArchiveDirectory *root);

/**
 * The reader for a package archive, open: zip, or tar plain or compressed
 * with gzip, bzip2, xz or lzma. The MIME type chooses; where the reader it
 * chooses does not open the file (a tar.gz named ".zip"), or the MIME
 * database does not know the file (no database, or an unknown type), the
 * content does, for those formats only. Null for a file of any other type; a
 * reader that is not open, with errorString() saying why, for a file that no
 * reader opens. The reader leaves out the links that lead outside the
 * archive and the FIFOs, sockets and devices, and is bounded by
 * PackageJob::maximumExtractedSize().
 */
std::unique_ptr<VArchive> openPackageArchive(const QString &file, const QMimeType &mimeType);
//! As above, bounded by maximumExtractedSize instead.
std::unique_ptr<VArchive> openPackageArchive(
    const QString &file, const QMimeType &mimeType, qint64 maximumExtractedSize);

/**
 * What the extraction by archive of the package in folder (as packageFolder()
 * finds it) did not write, or wrote against the link rule: the links, FIFOs,
 * sockets and devices that the reader left out, and the hard links to a file
 * that the package does not install (a hidden one, say), which the reader
 * wrote and removeHardLinksLeftOut() deletes. Paths relative to the
 * package's directory, in archive order.
 */
QVector<LeftOutEntry> entriesLeftOutByReader(const VArchive &archive, const QString &folder);

//! Deletes the hard links of leftOut from the extracted package at
//! packagePath, as many as can be deleted; the failure of the first that
//! cannot be.
FileSystemResult removeHardLinksLeftOut(const QString &packagePath, const QVector<LeftOutEntry> &leftOut);

/**
 * Extracts the package that the open archive holds into dest, as it will be
 * installed: its whole tree is written (bounded by the bound of the archive
 * and by the free space of dest's file system, each entry counted before it
 * is written), then the single-top-folder rule picks the package's directory,
 * from which whatever a package never installs is deleted, with one warning
 * for each link, FIFO, socket or device left out.
 *
 * The package's directory with a trailing '/' (dest, or its single top
 * folder); or Package::PackageOpenError with the message for the user, which
 * names the archive as src and, for an archive that does not fit, the
 * free space of shownPlace (the package root that dest is staged in, say).
 */
Result<QString> extractArchivedPackage(
    VArchive &archive, const QString &dest, const QString &src, const QString &shownPlace);

/**
 * The metadata of the package an archive holds, read without extracting it
 * and without writing anything anywhere: the metadata files at the archive's
 * root or below its single top folder (as packageFolder() finds it) are read
 * into memory, each within the bound of a metadata file, and read with
 * readPackageMetadata(). A tar pass stops at the first metadata file it meets
 * in the package's directory as far as it has read (a zip's directory is read
 * whole, which costs no decompression); a metadata file that is a link is
 * followed through the archive's tree, as it will be once installed. The
 * install applies every check again. An archive that cannot be read fails
 * as Missing, with the archive's reason.
 */
Result<PackageMetadata> readArchiveMetadata(const QString &archiveFile);
//! As above, for an archive open already. A tar whose metadata does not come
//! within its first tarBytesBefore bytes of file data (when not negative)
//! fails as Missing: reading further would cost as much as extracting it.
Result<PackageMetadata> readArchiveMetadata(VArchive *archive, qint64 tarBytesBefore = -1);
} // namespace Trove
