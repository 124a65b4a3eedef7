#pragma once

#include <trove/trove_export.h>

#include <QString>

#include <functional>
#include <memory>

namespace Trove
{
class PackageLint;
class PackagePackerPrivate;

/**
 * Writes a package directory into an archive that installs as the directory
 * would: exactly the entries that an install copies (see PackageLint), below
 * one folder named by the package's plug-in identifier, every directory before
 * what it holds. The package's metadata files come right after that folder, in
 * the order they are read, so that an install that reads the archive from its
 * start judges the package before any of its data. The archive is
 * reproducible: the same package gives the same bytes on any machine (see
 * VArchiveWriter), and appears whole or not at all.
 * A file of the archive's own name, or of its signature's
 * (PackageSignature::signatureFileFor()), is never packed into it.
 *
 * The packer works from the PackageLint of the directory, which must outlive
 * it, so that what it packs is what was checked. Not thread-safe; the progress
 * handler is called on the thread that calls pack().
 */
class TROVE_EXPORT PackagePacker
{
public:
    /** Progress while packing: bytes of the files written so far, and of all of them. */
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

    /** A packer of the package that package checked. */
    explicit PackagePacker(const PackageLint &package);
    ~PackagePacker();

    /**
     * The time of every entry, in seconds since the epoch; by default the
     * archive writer's fixed time (see VArchiveWriter::setModificationTime()).
     */
    void setModificationTime(qint64 secondsSinceEpoch);
    /** Lets pack() replace an existing archive (replace true); off by default. */
    void setReplaceExisting(bool replace);
    /** Calls handler while pack() writes the files. */
    void setProgressHandler(const ProgressHandler &handler);
    /**
     * Asks isInterrupted before each entry that pack() writes; true stops it,
     * and nothing of the archive is left.
     */
    void setInterruptionCheck(const std::function<bool()> &isInterrupted);

    /**
     * Writes the archive archiveFile (a path), in the format that its name
     * asks for (VArchiveWriter::formatForFileName()). False, with
     * errorString(), for a name of no format, a package with errors (an
     * install of it would fail) or without an identifier, an existing file
     * that may not be replaced, or a failure to write; nothing is left behind
     * then.
     */
    bool pack(const QString &archiveFile);
    /** Why the last pack() failed. */
    QString errorString() const;

private:
    Q_DISABLE_COPY(PackagePacker)
    const std::unique_ptr<PackagePackerPrivate> d;
};
} // namespace Trove
