#include "packagearchive_p.h"

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

namespace Trove
{
std::unique_ptr<VArchive> packageArchiveReader(const QString &file, const QMimeType &mimeType)
{
    if (mimeType.inherits(QStringLiteral("application/zip")))
        return std::make_unique<VZip>(file);
    // Tried in this order; an empty hint lets the reader detect the compression.
    static const char *const tarTypes[] = { "application/x-compressed-tar", "application/x-tar",
        "application/x-bzip-compressed-tar", "application/x-xz", "application/x-lzma" };
    for (const char *type : tarTypes) {
        if (mimeType.inherits(QLatin1String(type)))
            return std::make_unique<VTar>(file, QString());
    }
    return nullptr;
}

QString packageFolder(const VArchiveDirectory *root)
{
    // An archive whose root is a single folder holds the package in that folder.
    const QStringList entries = root->entries();
    if (entries.size() == 1 && root->entry(entries.constFirst())->isDirectory())
        return entries.constFirst() + QLatin1Char('/');
    return QString();
}
} // namespace Trove
