#include "packageargument.h"

#include "options.h"

#include <trove/packageloader.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace Trove
{
namespace
{
// The value of the first package option given, in the order that decides it.
QString packageOptionValue(const ToolOptions &options)
{
    for (const Option option : { Option::Remove, Option::Upgrade, Option::Install, Option::Show, Option::Appstream }) {
        if (options.isSet(option))
            return options.value(option);
    }
    return QString();
}
} // namespace

// A relative argument that names nothing is most likely a plug-in id: it
// stands for no file, so that nothing is read from a file of that name later.
PackageArgument PackageArgument::fromOptions(const ToolOptions &options)
{
    return fromPath(packageOptionValue(options));
}

// A file: URL names the file that it stands for.
PackageArgument PackageArgument::fromPath(const QString &path)
{
    PackageArgument argument;
    argument.given = path;
    const QUrl url(path);
    const QString local = path.startsWith(QLatin1String("file:")) && url.isLocalFile() ? url.toLocalFile() : path;
    if (QDir::isRelativePath(local)) {
        argument.file = QFileInfo(QDir::current().absoluteFilePath(local)).canonicalFilePath();
    } else {
        argument.file = local;
    }
    return argument;
}

bool PackageArgument::exists() const
{
    return !file.isEmpty() && QFileInfo::exists(file);
}

bool PackageArgument::isArchive() const
{
    return !file.isEmpty() && QFileInfo(file).isFile();
}

VPluginMetaData PackageArgument::metadata() const
{
    return file.isEmpty() ? VPluginMetaData() : PackageLoader::readMetadata(file);
}
} // namespace Trove
