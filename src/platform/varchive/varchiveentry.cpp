/*
 * Answers queries about an archive's tree and starts extraction from one of its directories. An
 * entry holds its own name and a parent pointer, so paths are built on demand. Listing and lookup
 * first make the archive load its tree; copying is handed to the archive whole.
 */
#include "varchiveentry.h"

#include "private/varchive_p.h"

VArchiveEntry::VArchiveEntry(
    VArchive *archive, const VArchiveEntry *parent, const QString &name, const QString &symLinkTarget)
    : m_archive(archive)
    , m_parent(parent)
    , m_name(name)
    , m_symLinkTarget(symLinkTarget)
{
}

VArchiveEntry::~VArchiveEntry() = default;

QString VArchiveEntry::name() const
{
    return m_name;
}

QString VArchiveEntry::path() const
{
    QStringList elements;
    // Stops at the parentless root, whose name is left out: "c" under "a/b" prepends "c", "b", "a"
    // and gives "a/b/c"; the root gives an empty path.
    for (const VArchiveEntry *entry = this; entry->m_parent; entry = entry->m_parent)
        elements.prepend(entry->m_name);
    return elements.join(QLatin1Char('/'));
}

bool VArchiveEntry::isDirectory() const
{
    return false;
}

QString VArchiveEntry::symLinkTarget() const
{
    return m_symLinkTarget;
}

QString VArchiveEntry::hardLinkTarget() const
{
    // A second name of a symbolic link counts as a symbolic link, so it reports no hard link
    // target.
    return m_hardLinkOrigin && m_symLinkTarget.isEmpty() ? m_hardLinkOrigin->path() : QString();
}

VArchive *VArchiveEntry::archive() const
{
    return m_archive;
}

VArchiveDirectory::VArchiveDirectory(VArchive *archive, const VArchiveEntry *parent, const QString &name)
    : VArchiveEntry(archive, parent, name, QString())
    , d(new VArchiveDirectoryPrivate)
{
}

VArchiveDirectory::~VArchiveDirectory() = default;

bool VArchiveDirectory::isDirectory() const
{
    return true;
}

QStringList VArchiveDirectory::entries() const
{
    // Before any extraction the tree is read from the headers; an archive
    // refused on the way shows the entries read before the refused one.
    archive()->d->ensureTree();
    QStringList names;
    names.reserve(int(d->entries.size()));
    for (const auto &entry : d->entries)
        names.append(entry.first);
    return names;
}

const VArchiveEntry *VArchiveDirectory::entry(const QString &name) const
{
    archive()->d->ensureTree();
    const auto it = d->entries.find(name);
    // The directory keeps ownership; callers must not delete the result.
    return it == d->entries.end() ? nullptr : it->second.get();
}

bool VArchiveDirectory::copyTo(const QString &dest, bool recursive) const
{
    return archive()->d->extract(this, dest, recursive);
}
