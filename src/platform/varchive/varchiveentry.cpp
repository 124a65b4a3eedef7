#include "varchiveentry.h"

#include "private/varchive_p.h"

VArchiveEntry::VArchiveEntry(VArchive *archive, const QString &path, const QString &symLinkTarget)
    : m_archive(archive)
    , m_path(path)
    , m_symLinkTarget(symLinkTarget)
{
}

VArchiveEntry::~VArchiveEntry() = default;

QString VArchiveEntry::name() const
{
    return m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString VArchiveEntry::path() const
{
    return m_path;
}

bool VArchiveEntry::isDirectory() const
{
    return false;
}

QString VArchiveEntry::symLinkTarget() const
{
    return m_symLinkTarget;
}

VArchive *VArchiveEntry::archive() const
{
    return m_archive;
}

VArchiveDirectory::VArchiveDirectory(VArchive *archive, const QString &path)
    : VArchiveEntry(archive, path, QString())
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
    return it == d->entries.end() ? nullptr : it->second.get();
}

bool VArchiveDirectory::copyTo(const QString &dest, bool recursive) const
{
    return archive()->d->extract(this, dest, recursive);
}
