// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"

#include <vcoreaddons/vpluginmetadata.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace Trove
{
/**
 * The metadata of one package directory, as the package, the listing, the
 * installer and the tool all read it, so that a package is installed, listed,
 * shown, updated and removed by the same identifier:
 * - the metadata files are "metadata.desktop" and "metadata.json", their names
 *   matched without regard to letter case; one whose name ends in ".desktop"
 *   (exactly) is read as a desktop file, any other as JSON;
 * - "metadata.desktop" is read first: where both are present, its record is
 *   the package's;
 * - only a regular file is read, never a FIFO or device (which would block the
 *   reader for ever), nor a symbolic link that leads out of the directory
 *   (which the installer leaves out, so the installed package would not have
 *   it); such a file counts as absent;
 * - a file larger than maxMetadataFileSize() is refused before it is read.
 */
struct PackageMetadata
{
    //! Why no record could be read: the code of readPackageMetadata()'s
    //! Failure, whose file is the metadata file read first (empty for
    //! Missing) and whose reason is the parser's words for Invalid (and,
    //! for an archive, the archive's own for one it cannot read).
    enum Unread {
        //! No metadata file.
        Missing = 1,
        //! The file read first holds no valid metadata.
        Invalid,
        //! The file read first is larger than maxMetadataFileSize().
        TooLarge,
    };
    //! What is wrong with a package whose record was read all the same: it
    //! is listed and removable, but it does not install.
    enum Conflict {
        NoConflict,
        //! Two metadata files whose names differ only in letter case.
        CaseConflict,
        //! Two metadata files that name different identifiers.
        IdConflict,
    };

    //! The record of the file read first. Of two files that name different
    //! identifiers, the one that names the directory wins, so that an
    //! installed package in conflict is still found by its directory's name.
    VPluginMetaData metadata;
    //! The metadata files found, in the order they are read.
    QStringList files;
    Conflict conflict = NoConflict;
    //! For IdConflict: the identifier that the other file names.
    QString otherId;

    //! True when the package may be installed from this directory.
    bool isSound() const { return conflict == NoConflict; }
};

//! True for "metadata.desktop" and "metadata.json" in any letter case.
bool isMetadataFileName(const QString &name);

//! Sorts metadata file names into the order in which they are read, whatever
//! the order they were listed in: "metadata.desktop" first.
void sortMetadataFileNames(QStringList &names);

//! Reads the metadata of the package directory directory: its record, or the
//! Failure (with a PackageMetadata::Unread code) of a package that has none.
//! A listing that only wants the record takes valueOr({}).metadata.
Result<PackageMetadata> readPackageMetadata(const QString &directory);

//! As above, for a caller that has listed the directory already: names are
//! its entries for which isMetadataFileName() is true.
Result<PackageMetadata> readPackageMetadata(const QString &directory, QStringList names);

/**
 * As above, for metadata files read into memory (from an archive, say), each
 * a name and its bytes, at most maxMetadataFileSize() + 1 of them: one with
 * more counts as too large. The records name their files below
 * shownDirectory; directoryName is the name that the package's directory has.
 */
Result<PackageMetadata> readPackageMetadata(
    const QString &shownDirectory, const QString &directoryName, const QList<QPair<QString, QByteArray>> &files);

//! The largest metadata file read: 1 MiB, far above any real one.
constexpr qint64 maxMetadataFileSize()
{
    return qint64(1) << 20;
}
} // namespace Trove
