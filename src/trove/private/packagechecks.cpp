#include "packagechecks_p.h"

#include "packagefilesystem_p.h"
#include "packagemetadata_p.h"
#include "packageresource_p.h"
#include "resourcevalidator_p.h"
#include "trove_debug_p.h"

#include <trove/package.h>

#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>
#include <QRegularExpression>

namespace Trove
{
namespace
{
Failure failed(Package::JobError code, const QString &message, const QString &file = QString())
{
    return Failure { int(code), message, file };
}

// A metadata file that gives no record is a 105 with its own message.
Failure unreadMetadata(const QString &src, const QString &packagePath, const Failure &unread)
{
    switch (unread.code) {
    case PackageMetadata::Invalid:
        qCDebug(TROVE_LOG) << "No metadata file in package" << src << packagePath;
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "No metadata file in package: %1", src)
                + QStringLiteral(" (%1: %2)").arg(unread.file, unread.reason),
            unread.file);
    case PackageMetadata::TooLarge:
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "The metadata file %1 of %2 is larger than %3 bytes", unread.file, src,
                QString::number(maxMetadataFileSize())),
            unread.file);
    default:
        // Missing, and an archive that cannot be read.
        qCWarning(TROVE_LOG) << "Couldn't open metadata file" << src << packagePath;
        return failed(Package::MetadataFileMissingError, i18nd("libtrove5", "Could not open metadata file: %1", src));
    }
}

// A record read from files in conflict lists the package, but does not
// install it: each conflict is a 105 with its own message.
Result<void> metadataConflict(const QString &src, const PackageMetadata &read)
{
    const QString first = read.files.value(0);
    switch (read.conflict) {
    case PackageMetadata::CaseConflict:
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "The metadata files %1 of %2 differ only in letter case",
                read.files.join(QStringLiteral(", ")), src),
            first);
    case PackageMetadata::IdConflict: {
        // In byte order, so that the message does not depend on which one won.
        QStringList ids { read.metadata.pluginId(), read.otherId };
        ids.sort();
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "The metadata files %1 of %2 name different plugins: %3 and %4",
                read.files.join(QStringLiteral(", ")), src, ids.constFirst(), ids.constLast()),
            first);
    }
    case PackageMetadata::NoConflict:
        break;
    }
    return {};
}

// A resource file that Qt could not read safely would crash every program
// that loads the package, and the tool that should remove it.
Result<void> resourceProblem(const QString &src, const QString &packagePath)
{
    const QString file = packageResourceFile(packagePath);
    // A link that leads out of the package is not installed with it.
    if (file.isEmpty() || !staysInside(file, packagePath))
        return {};
    const ResourceCheck check = checkResourceFile(file);
    if (check.isOk())
        return {};
    const QString name = QFileInfo(file).fileName();
    return failed(Package::MetadataFileMissingError,
        i18nd("libtrove5", "The resource file %1 of %2 is damaged: %3", name, src, check.reason()), name);
}
} // namespace

bool isValidPluginId(const QString &pluginId)
{
    // The identifier names the package's directory, and no file name may be
    // longer than 255 bytes (one byte per character here, all being ASCII).
    constexpr int maxLength = 255;
    // Anchored as a whole: "$" alone would let a trailing line feed through.
    // "." and ".." name no package, and hidden names are the installer's own.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]+")));
    return pluginId.size() <= maxLength && !pluginId.startsWith(QLatin1Char('.')) && pattern.match(pluginId).hasMatch();
}

Result<void> checkPackageDirectory(
    const QString &src, const QString &packagePath, const Result<PackageMetadata> &metadata)
{
    if (!metadata)
        return unreadMetadata(src, packagePath, metadata.failure());
    const Result<void> sound = metadataConflict(src, metadata.value());
    if (!sound)
        return sound;
    const QString pluginName = metadata->metadata.pluginId();
    const QString metadataFile = QFileInfo(metadata->metadata.metaDataFileName()).fileName();
    qCDebug(TROVE_LOG) << "pluginname: " << pluginName;
    if (pluginName.isEmpty())
        return failed(Package::PluginNameMissingError, i18nd("libtrove5", "Package plugin name not specified: %1", src),
            metadataFile);
    if (!isValidPluginId(pluginName))
        return failed(Package::PluginNameInvalidError,
            i18nd("libtrove5", "Package plugin name %1 contains invalid characters", pluginName), metadataFile);
    return resourceProblem(src, packagePath);
}

Failure missingPackage(const QString &src)
{
    return failed(Package::PackageFileNotFoundError, i18nd("libtrove5", "No such file: %1", src));
}

Failure unsupportedArchive(const QString &src, const QMimeType &mimeType)
{
    // Without a MIME database no file has a type: it is of the unknown one.
    const QString type = mimeType.isValid() ? mimeType.name() : QStringLiteral("application/octet-stream");
    return failed(Package::UnsupportedArchiveFormatError,
        i18nd("libtrove5", "Could not open package file, unsupported archive format: %1 %2", src, type));
}

Failure unreadableArchive(const QString &src)
{
    return failed(Package::PackageOpenError, i18nd("libtrove5", "Could not open package file: %1", src));
}
} // namespace Trove
