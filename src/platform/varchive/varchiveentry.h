#pragma once

#include <varchive/varchive_export.h>

#include <QString>
#include <QStringList>

#include <memory>

class VArchive;
class VArchivePrivate;
struct VArchiveDirectoryPrivate;

/**
 * One entry of an archive's tree: a file, a symbolic link or a directory.
 * Entries belong to their archive and live as long as it stays open.
 */
class VARCHIVE_EXPORT VArchiveEntry
{
public:
    virtual ~VArchiveEntry();

    /** The last element of the entry's path. */
    QString name() const;
    /** The path of the entry inside the archive, without a leading or trailing '/'. */
    QString path() const;
    /** A directory: a VArchiveDirectory. */
    virtual bool isDirectory() const;
    /** Not a directory: a regular file, or a symbolic link (symLinkTarget() is not empty). */
    bool isFile() const { return !isDirectory(); }
    /** The target of a symbolic link, else empty. */
    QString symLinkTarget() const;
    /**
     * For an entry that a hard link of the archive made a second name of an
     * earlier file: the path of that file; else empty.
     */
    QString hardLinkTarget() const;

protected:
    /** parent is null for the root directory only. */
    VArchiveEntry(VArchive *archive, const VArchiveEntry *parent, const QString &name, const QString &symLinkTarget);
    /** The archive that holds the entry. */
    VArchive *archive() const;

private:
    Q_DISABLE_COPY(VArchiveEntry)
    friend class VArchivePrivate;

    VArchive *m_archive;
    // Each entry keeps its own name only: full paths in every entry would
    // make the tree of a deeply nested archive grow with the square of its depth.
    const VArchiveEntry *m_parent;
    QString m_name;
    QString m_symLinkTarget;
    /**
     * For an entry of a hard link: the earlier entry it is a second name of
     * (a file, or a symbolic link whose target this entry holds too).
     */
    const VArchiveEntry *m_hardLinkOrigin = nullptr;
};

/**
 * A directory of an archive's tree. The root directory has an empty name.
 */
class VARCHIVE_EXPORT VArchiveDirectory : public VArchiveEntry
{
public:
    ~VArchiveDirectory() override;

    /** Always true. */
    bool isDirectory() const override;

    /** The names of the direct entries, sorted. */
    QStringList entries() const;
    /** The direct entry of that name, or null. */
    const VArchiveEntry *entry(const QString &name) const;

    /**
     * Extracts this directory's entries into dest (created when missing), with
     * their sub-directories when recursive is true, under the rules listed in
     * varchive.h. Returns false, with the reason in the archive's
     * errorString(), when an entry is refused or cannot be written; what was
     * written before the failure stays for the caller to remove.
     */
    bool copyTo(const QString &dest, bool recursive = true) const;

private:
    friend class VArchivePrivate;
    VArchiveDirectory(VArchive *archive, const VArchiveEntry *parent, const QString &name);

    const std::unique_ptr<VArchiveDirectoryPrivate> d;
};
