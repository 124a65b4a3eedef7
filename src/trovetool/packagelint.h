#pragma once

#include <trove/private/packagecontents_p.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QString>
#include <QVector>

#include <memory>

namespace Trove
{
class StagingDirectory;

//! One thing that --lint found.
struct LintFinding
{
    //! The file that the finding is about, named as the user would find it:
    //! the package as given, followed by the entry's path inside it.
    QString file;
    QString message;
};

/**
 * What --lint found in a package: errors (what makes an install or update
 * fail) and warnings (what installs, but not as the author may think).
 */
class LintReport
{
public:
    LintReport();
    ~LintReport();
    LintReport(LintReport &&other) noexcept;
    LintReport &operator=(LintReport &&other) noexcept;

    QVector<LintFinding> errors;
    QVector<LintFinding> warnings;

    //! The package's metadata, once it could be read.
    VPluginMetaData metadata;
    //! The package directory that was checked (for an archive, inside the
    //! staging directory that it was extracted into, which lives as long as
    //! the report).
    QString packagePath;
    //! The package as the user gave it.
    QString path;
    //! How the package's entries are named to the user: the path given, and for an
    //! archive with a single top folder that folder too.
    QString shownPath;
    //! What an install copies of the package.
    PackageContents contents;

    bool hasErrors() const { return !errors.isEmpty(); }
    //! One line a finding, "error: <file>: <what>" or "warning: <file>:
    //! <what>", errors first.
    QStringList findingLines() const;
    //! The line that sums the findings up.
    QString summaryLine() const;

    //! The package's entry at relative (the package itself when empty), as shown.
    QString shown(const QString &relative) const;
    void addError(const QString &relative, const QString &message);
    void addWarning(const QString &relative, const QString &message);

    //! Where an archive was extracted; null for a directory.
    std::unique_ptr<StagingDirectory> extraction;
};

/**
 * Reads the package directory or archive at path the way the installer does,
 * runs the installer's checks, and looks for everything that would not be
 * installed as written. Installs nothing. An archive is extracted with the
 * installer's reader into a staging directory in the package root
 * stagingRoot, as an install would, and nowhere else: what a killed run left
 * there is deleted by the next change of that root.
 */
LintReport lintPackage(const QString &path, const QString &stagingRoot);
} // namespace Trove
