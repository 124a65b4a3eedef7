#pragma once

#include <vcoreaddons/vpluginmetadata.h>

#include <QString>

namespace Trove
{
class ToolOptions;

/**
 * The package that a run's command names: the value of its package option
 * as given, and the file or directory that it names.
 */
struct PackageArgument
{
    //! The value of the first of --remove, --upgrade, --install, --show and
    //! --appstream-metainfo that is given; empty when none is.
    QString given;
    //! given as an absolute path, canonical when something is there; empty
    //! for a relative path that names nothing (a plug-in id, mostly).
    QString file;

    static PackageArgument fromOptions(const ToolOptions &options);
    //! The argument given as path.
    static PackageArgument fromPath(const QString &path);

    //! Whether file names a file or directory.
    bool exists() const;
    //! Whether file names a file: an archive, if anything.
    bool isArchive() const;
    //! The metadata of the package directory or archive that file names, an
    //! archive's read without extracting it; invalid when there is none.
    VPluginMetaData metadata() const;
};
} // namespace Trove
