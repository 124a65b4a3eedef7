#include "packagechecks_p.h"

#include "packagefilesystem_p.h"
#include "packagemetadata_p.h"
#include "packageresource_p.h"
#include "resourcevalidator_p.h"
#include "trove_debug_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>
#include <QRegularExpression>

namespace Trove
{
namespace
{
PackageCheck failed(Package::JobError code, const QString &message, const QString &file = QString())
{
    PackageCheck check;
    check.code = code;
    check.message = message;
    check.file = file;
    return check;
}

// Each problem of the metadata reader is a 105 with its own message.
PackageCheck metadataProblem(const QString &src, const QString &packagePath, const PackageMetadata &read)
{
    const QString first = read.files.value(0);
    switch (read.problem) {
    case PackageMetadata::Missing:
        qCWarning(TROVE_LOG) << "Couldn't open metadata file" << src << packagePath;
        return failed(Package::MetadataFileMissingError, i18nd("libtrove5", "Could not open metadata file: %1", src));
    case PackageMetadata::Invalid:
        qCDebug(TROVE_LOG) << "No metadata file in package" << src << packagePath;
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "No metadata file in package: %1", src)
                + QStringLiteral(" (%1: %2)").arg(first, read.detail),
            first);
    case PackageMetadata::TooLarge:
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "The metadata file %1 of %2 is larger than %3 bytes", first, src,
                QString::number(maxMetadataFileSize())),
            first);
    case PackageMetadata::CaseConflict:
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "The metadata files %1 of %2 differ only in letter case",
                read.files.join(QStringLiteral(", ")), src),
            first);
    case PackageMetadata::IdConflict: {
        // In byte order, so that the message does not depend on which one won.
        QStringList ids { read.metadata.pluginId(), read.detail };
        ids.sort();
        return failed(Package::MetadataFileMissingError,
            i18nd("libtrove5", "The metadata files %1 of %2 name different plugins: %3 and %4",
                read.files.join(QStringLiteral(", ")), src, ids.constFirst(), ids.constLast()),
            first);
    }
    case PackageMetadata::NoProblem:
        break;
    }
    return PackageCheck();
}

// A resource file that Qt could not read safely would crash every program
// that loads the package, and the tool that should remove it.
PackageCheck resourceProblem(const QString &src, const QString &packagePath)
{
    const QString file = packageResourceFile(packagePath);
    // A link that leads out of the package is not installed with it.
    if (file.isEmpty() || !staysInside(file, packagePath))
        return PackageCheck();
    const ResourceCheck check = checkResourceFile(file);
    if (check.isOk())
        return PackageCheck();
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

PackageCheck checkPackageDirectory(const QString &src, const QString &packagePath)
{
    const PackageMetadata read = readPackageMetadata(packagePath);
    PackageCheck check = metadataProblem(src, packagePath, read);
    if (check.isOk()) {
        const QString pluginName = read.metadata.pluginId();
        const QString metadataFile = QFileInfo(read.metadata.metaDataFileName()).fileName();
        qCDebug(TROVE_LOG) << "pluginname: " << pluginName;
        if (pluginName.isEmpty()) {
            check = failed(Package::PluginNameMissingError,
                i18nd("libtrove5", "Package plugin name not specified: %1", src), metadataFile);
        } else if (!isValidPluginId(pluginName)) {
            check = failed(Package::PluginNameInvalidError,
                i18nd("libtrove5", "Package plugin name %1 contains invalid characters", pluginName), metadataFile);
        } else {
            check = resourceProblem(src, packagePath);
        }
    }
    check.metadata = read.metadata;
    return check;
}

PackageCheck missingPackage(const QString &src)
{
    return failed(Package::PackageFileNotFoundError, i18nd("libtrove5", "No such file: %1", src));
}

PackageCheck unsupportedArchive(const QString &src, const QMimeType &mimeType)
{
    // Without a MIME database no file has a type: it is of the unknown one.
    const QString type = mimeType.isValid() ? mimeType.name() : QStringLiteral("application/octet-stream");
    return failed(Package::UnsupportedArchiveFormatError,
        i18nd("libtrove5", "Could not open package file, unsupported archive format: %1 %2", src, type));
}

PackageCheck unreadableArchive(const QString &src)
{
    return failed(Package::PackageOpenError, i18nd("libtrove5", "Could not open package file: %1", src));
}
} // namespace Trove
