#include "appstreamwriter.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "packageargument.h"
#include "target.h"

#include <trove/packageloader.h>
#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace Trove
{
namespace
{
// A package directory's own metadata, an archive's read without extracting
// it, else that of the installed package that the name stands for.
VPluginMetaData appstreamMetadata(const PackageArgument &argument, const PackageTarget &target)
{
    if (QFileInfo(argument.given).isDir()) {
        const VPluginMetaData read = PackageLoader::readMetadata(argument.given);
        if (read.isValid())
            return read;
    }
    if (argument.isArchive())
        return argument.metadata();
    Package package = target.lookupPackage();
    package.setPath(argument.exists() ? argument.file : argument.given);
    return package.metadata();
}

CommandResult outputFileFailure(const QString &reason)
{
    return { ToolStatus::AppstreamOutputFailed, QStringLiteral("Failed to open output file for writing. ") + reason };
}
} // namespace

CommandResult appstreamCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    const VPluginMetaData metadata = appstreamMetadata(argument, target);
    if (!metadata.isValid()) {
        return { ToolStatus::NoMetadata,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Can't find plugin metadata: %1", argument.given) };
    }

    const QString parentApp = appstreamParentApp(metadata);

    if (metadata.value(QStringLiteral("NoDisplay"), false))
        return ToolStatus::Success;

    QIODevice *device = Output::standardOutputDevice();
    std::unique_ptr<QFile> outputFile;
    const QString outputPath = options.value(Option::AppstreamOutput);
    if (!outputPath.isEmpty()) {
        outputFile = std::make_unique<QFile>(QUrl::fromUserInput(outputPath).toLocalFile());
        // A path that names no local file (a relative one is taken for a web
        // address) is not handed to open(), which would add a warning of its own.
        if (outputFile->fileName().isEmpty()) {
            return outputFileFailure(i18nd(
                TROVE_TRANSLATION_DOMAIN, "%1 names no local file; give an absolute path or a file: URL", outputPath));
        }
        if (!outputFile->open(QIODevice::WriteOnly | QIODevice::Text))
            return outputFileFailure(QStringLiteral("%1: %2").arg(outputFile->fileName(), outputFile->errorString()));
        device = outputFile.get();
    }

    if (metadata.description().isEmpty()) {
        return { ToolStatus::NoDescription,
            QStringLiteral("Error: description missing, will result in broken appdata field as <summary/> is "
                           "mandatory at ")
                + QFileInfo(metadata.metaDataFileName()).absoluteFilePath() };
    }

    QString reason;
    if (!writeAppstreamComponent(metadata, parentApp, device)) {
        // Half a document is worse than none: whatever reads the file would
        // take it for the package's description.
        if (outputFile)
            outputFile->resize(0);
        reason = device->errorString();
    } else if (!outputFile) {
        Output::flush(&reason);
    }
    if (!reason.isEmpty()) {
        return { ToolStatus::AppstreamOutputFailed,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Failed to write the AppStream document: %1", reason) };
    }
    return ToolStatus::Success;
}
} // namespace Trove
