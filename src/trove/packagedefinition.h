#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Trove
{
/**
 * One entry that a structure defines in its packages: a file or a directory,
 * by key, as a row of the table that Package::addDefinitions() applies.
 *
 * A structure writes its layout as such a table in its
 * PackageStructure::initPackage():
 *
 *     package->addDefinitions({
 *         { PackageDefinition::Directory, "ui", QStringLiteral("ui/"), i18nd("mydomain", "User Interface") },
 *         { PackageDefinition::File, "mainscript", QStringLiteral("ui/main.qml"), i18nd("mydomain", "Main Script"),
 *           {}, PackageDefinition::Required },
 *     });
 */
struct PackageDefinition
{
    /** What the entry is. */
    enum Kind {
        /** A file: Package::addFileDefinition(). */
        File,
        /** A directory: Package::addDirectoryDefinition(). */
        Directory,
    };
    /** Whether a package is valid without the entry (Package::setRequired()). */
    enum Requirement {
        /** The package may lack the entry. */
        Optional,
        /** A package without the entry is not valid. */
        Required,
    };

    /** The row of a table: a kind, a key, a path, a name, and where needed mime types and a requirement. */
    PackageDefinition(Kind entryKind, const QByteArray &entryKey, const QString &entryPath, const QString &entryName,
        const QStringList &entryMimeTypes = QStringList(), Requirement entryRequirement = Optional)
        : kind(entryKind)
        , key(entryKey)
        , path(entryPath)
        , name(entryName)
        , mimeTypes(entryMimeTypes)
        , requirement(entryRequirement)
    {
    }

    /** A file or a directory. */
    Kind kind = File;
    /** The key that callers ask the package for (Package::filePath()). */
    QByteArray key;
    /** The entry's path, relative to a contents prefix. */
    QString path;
    /** The entry's name for users, translated. */
    QString name;
    /** The mime types of the entry (Package::setMimeTypes()); none: the package's default ones. */
    QStringList mimeTypes;
    /** Whether the package requires the entry. */
    Requirement requirement = Optional;
};
} // namespace Trove
