// Internal to libtrove and trovetool: not API, never installed.
#pragma once

#include <trove/trove_export.h>

#include <QMimeType>
#include <QString>

#include <memory>

class VArchive;
class VArchiveDirectory;

namespace Trove
{
//! The reader for a package archive of that MIME type: zip, or tar plain or
//! compressed with gzip, bzip2, xz or lzma; null for any other type.
TROVE_EXPORT std::unique_ptr<VArchive> packageArchiveReader(const QString &file, const QMimeType &mimeType);
//! The folder, below an archive's extracted root, that holds the package:
//! "name/" when the root holds one single folder, else an empty string.
TROVE_EXPORT QString packageFolder(const VArchiveDirectory *root);
} // namespace Trove
