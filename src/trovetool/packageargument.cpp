#include "packageargument.h"

#include "options.h"

#include <trove/private/packagearchive_p.h>
#include <trove/private/packagemetadata_p.h>

#include <QDir>
#include <QFileInfo>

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

PackageArgument PackageArgument::fromPath(const QString &path)
{
    PackageArgument argument;
    argument.given = path;
    if (QDir::isRelativePath(argument.given)) {
        argument.file = QFileInfo(QDir::current().absoluteFilePath(argument.given)).canonicalFilePath();
    } else {
        argument.file = argument.given;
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
    if (file.isEmpty())
        return VPluginMetaData();
    const QFileInfo info(file);
    if (info.isDir())
        return readPackageMetadata(file).metadata;
    if (info.isFile())
        return readArchiveMetadata(file).metadata;
    return VPluginMetaData();
}
} // namespace Trove
