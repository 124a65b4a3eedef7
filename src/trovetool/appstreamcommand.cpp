#include "appstreamwriter.h"
#include "commands.h"
#include "options.h"
#include "output.h"

#include <trove/private/packagemetadata_p.h>

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <memory>

namespace Trove
{
namespace
{
// A package directory's own metadata, else that of the package the name
// stands for.
VPluginMetaData appstreamMetadata(const PackageToolPrivate &tool, const QString &pluginName)
{
    if (QFileInfo(pluginName).isDir()) {
        const PackageMetadata read = readPackageMetadata(pluginName);
        if (read.metadata.isValid())
            return read.metadata;
    }
    return tool.locateMetadata(pluginName);
}
} // namespace

int showAppstreamInfo(PackageToolPrivate &tool, const QString &pluginName)
{
    const VPluginMetaData metadata = appstreamMetadata(tool, pluginName);
    if (!metadata.isValid()) {
        Output::rawError(i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Can't find plugin metadata: %1\n", pluginName));
        return 3;
    }

    const QString parentApp = appstreamParentApp(metadata);

    if (metadata.value(QStringLiteral("NoDisplay"), false))
        return 0;

    QIODevice *device = Output::standardOutput().device();
    std::unique_ptr<QFile> outputFile;
    const QString outputPath = tool.parser->value(Options::appstreamOutput());
    if (!outputPath.isEmpty()) {
        outputFile = std::make_unique<QFile>(QUrl::fromUserInput(outputPath).toLocalFile());
        // A path that names no local file (a relative one is taken for a web
        // address) is not handed to open(), which would add a warning of its own.
        if (outputFile->fileName().isEmpty()) {
            Output::rawError(QStringLiteral("Failed to open output file for writing. ")
                + i18nd(TROVE_TRANSLATION_DOMAIN, "%1 names no local file; give an absolute path or a file: URL\n",
                    outputPath));
            return 1;
        }
        if (!outputFile->open(QIODevice::WriteOnly | QIODevice::Text)) {
            Output::rawError(QStringLiteral("Failed to open output file for writing. %1: %2\n")
                                 .arg(outputFile->fileName(), outputFile->errorString()));
            return 1;
        }
        device = outputFile.get();
    }

    if (metadata.description().isEmpty()) {
        Output::rawError(QStringLiteral("Error: description missing, will result in broken appdata field as "
                                        "<summary/> is mandatory at ")
            + QFileInfo(metadata.metaDataFileName()).absoluteFilePath());
        return 10;
    }

    if (!writeAppstreamComponent(metadata, parentApp, device)) {
        // Half a document is worse than none: whatever reads the file would
        // take it for the package's description.
        if (outputFile)
            outputFile->resize(0);
        Output::rawError(
            i18nd(TROVE_TRANSLATION_DOMAIN, "Failed to write the AppStream document: %1\n", device->errorString()));
        return 1;
    }
    return 0;
}
} // namespace Trove
