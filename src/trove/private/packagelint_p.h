// Internal to libtrove: not API, never installed.
#pragma once

#include "packagecontents_p.h"

#include <trove/packagelint.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QList>
#include <QString>

#include <memory>

namespace Trove
{
class StagingDirectory;

class PackageLintPrivate
{
public:
    PackageLintPrivate();
    ~PackageLintPrivate();

    //! The package's entry at relative (the package itself when empty), as shown.
    QString shown(const QString &relative) const;
    void addError(const QString &relative, const QString &message);
    void addWarning(const QString &relative, const QString &message);
    bool hasErrors() const { return !errors.isEmpty(); }

    QList<PackageLintFinding> errors;
    QList<PackageLintFinding> warnings;
    VPluginMetaData metadata;
    //! The package directory that was checked (for an archive, inside the
    //! staging directory that it was extracted into).
    QString packagePath;
    //! The package as the user gave it.
    QString path;
    //! How the package's entries are named to the user: the path given, and for an
    //! archive with a single top folder that folder too.
    QString shownPath;
    //! What an install copies of the package.
    PackageContents contents;
    //! Where an archive was extracted; null for a directory.
    std::unique_ptr<StagingDirectory> extraction;
};

// The warnings of the linter: what installs, but not as the package's author
// may think. Each adds its findings to the report.

//! Entries that an install leaves out, names that are not portable, and
//! set-uid and set-gid bits, which an install drops.
void checkContents(PackageLintPrivate &report);
//! Metadata without "Name", "Description", "Version", "License" or
//! "Authors", and licences that map to no SPDX identifier.
void checkMetadataFields(PackageLintPrivate &report);
//! Package types that no installed structure knows, and entries that the
//! structures of the declared types require but the package lacks.
void checkPackageTypes(PackageLintPrivate &report);
//! Dependencies whose handler program is not found on this machine.
void checkDependencies(PackageLintPrivate &report);
} // namespace Trove
