#pragma once

#include <trove/trove_export.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class VPluginMetaData;

namespace Trove
{
class PackageLintPrivate;
class PackagePacker;
class PackagePackerPrivate;

/** One thing that PackageLint found: the file it is about and what is wrong. */
struct PackageLintFinding
{
    /**
     * The file, named as the user would find it: the package as given,
     * followed by the entry's path inside it (the package itself when the
     * finding is about the whole package).
     */
    QString file;
    /** What is wrong, for the user. */
    QString message;
};

/**
 * What an author, an editor or a CI job wants to know of a package before it
 * is installed: the installer's checks, run on a package directory or archive
 * without installing anything, and what an install would leave out or change.
 *
 * Errors are what makes an install or update fail (the message an install
 * would fail with); warnings are what installs, but not as the author may
 * think: entries that an install leaves out (hidden ones, links that lead out
 * of the package or to nothing installed, FIFOs and devices, hard links that
 * lead outside), names that are not portable or differ only in letter case,
 * set-uid and set-gid bits (which an install drops), missing metadata fields,
 * licences without an SPDX identifier, package types that no installed
 * structure knows or whose required entries are missing, and dependencies
 * whose handler program is not on this machine.
 *
 * A PackageLint owns what it extracted and is moved, not copied. Not
 * thread-safe: check() reads the loader's structures (PackageLoader), so call
 * it from the thread that uses the loader.
 */
class TROVE_EXPORT PackageLint
{
public:
    /**
     * Reads the package directory or archive path the way the installer does,
     * runs the installer's checks, and looks for everything that would not be
     * installed as written. Installs nothing. An archive is extracted with the
     * installer's reader into a staging directory of the package root
     * stagingRoot (a directory, created when missing), as an install would,
     * and nowhere else; the extraction lives as long as the result, and what a
     * killed run left there is deleted by the next change of that root. A
     * directory needs no stagingRoot. isInterrupted, asked between the
     * entries of the extraction and the blocks of their data, stops it when
     * it says so (the extraction then counts as an error).
     */
    static PackageLint check(
        const QString &path, const QString &stagingRoot = QString(), const std::function<bool()> &isInterrupted = {});

    /** Takes over other's findings and extraction; other is empty afterwards. */
    PackageLint(PackageLint &&other) noexcept;
    /** Takes over other's findings and extraction, dropping this one's. */
    PackageLint &operator=(PackageLint &&other) noexcept;
    /** Deletes the extraction of an archive. */
    ~PackageLint();

    /** What makes an install or update of the package fail, in the order found. */
    QList<PackageLintFinding> errors() const;
    /** What installs, but not as written, in the order found. */
    QList<PackageLintFinding> warnings() const;
    /** Whether there is an error: an install of the package would fail. */
    bool hasErrors() const;

    /** The package as given to check(). */
    QString path() const;
    /**
     * The package directory that was checked: path() for a directory, the
     * package's folder in the extraction for an archive; empty when the
     * archive could not be extracted.
     */
    QString packageDirectory() const;
    /** The package's metadata, once it could be read; invalid otherwise. */
    VPluginMetaData metadata() const;

    /**
     * Adds a warning about the package's entry relative (the package itself
     * when empty), for a caller that checks more than the installer does.
     */
    void addWarning(const QString &relative, const QString &message);

    /**
     * One line a finding, "error: <file>: <what>" or "warning: <file>:
     * <what>", errors first; the two prefixes stay untranslated, so that
     * editors and scripts can match them.
     */
    QStringList findingLines() const;
    /** The line that sums the findings up, for the user. */
    QString summaryLine() const;

private:
    PackageLint();
    Q_DISABLE_COPY(PackageLint)
    friend class PackagePacker;
    friend class PackagePackerPrivate;

    std::unique_ptr<PackageLintPrivate> d;
};
} // namespace Trove
