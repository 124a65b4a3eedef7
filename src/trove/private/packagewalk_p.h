// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Trove
{
//! Called with a directory (without a trailing '/') and the names of its
//! entries for which isMetadataFileName() is true.
using MetadataDirectoryVisitor = std::function<void(const QString &directory, const QStringList &metadataNames)>;

/**
 * Walks the tree below root, the listing's search of installed packages, and
 * calls visit once for each directory that has entries named as metadata
 * files, the root included.
 *
 * The walk goes depth first in the order of the file system: a sub-directory
 * is walked where its parent lists it, and a directory is visited where its
 * own listing reaches its first metadata file name, after the sub-directories
 * listed before that name. The order decides which of two directories with
 * the same identifier the listing keeps, so it stays as it always was. Hidden
 * directories are never entered (the installer stages its work in ".trove-*"
 * directories inside the root), nor symbolic links to directories, nor
 * directories that cannot be read; the one exception is an old version that
 * an interrupted update left aside with none in its place (see
 * packagefilesystem_p.h), which is entered after the rest of the root.
 *
 * Its cost follows the number of entries, not of bytes: directories are read
 * with the type of each entry, a file is never opened or stat()ed (only an
 * entry whose type the file system does not report is), and the metadata
 * files are left to the caller's reader.
 */
void walkMetadataDirectories(const QString &root, const MetadataDirectoryVisitor &visit);
} // namespace Trove
