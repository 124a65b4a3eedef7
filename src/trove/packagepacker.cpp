#include "packagepacker.h"

#include "packagelint.h"
#include "packagesignature.h"
#include "private/filepath_p.h"
#include "private/packagelint_p.h"
#include "private/packagemetadata_p.h"

#include <varchive/varchivewriter.h>
#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace Trove
{
class PackagePackerPrivate
{
public:
    explicit PackagePackerPrivate(const PackageLint &package)
        : lint(package)
    {
    }

    //! Every entry that an install copies, below the folder top, in the order
    //! of archiveOrder(); none of the names in excludedNames.
    bool writeEntries(VArchiveWriter &writer, const QStringList &excludedNames) const;

    const PackageLint &lint;
    std::optional<qint64> modificationTime;
    bool replaceExisting = false;
    PackagePacker::ProgressHandler progress;
    std::function<bool()> isInterrupted;
    QString errorString;
};

namespace
{
// The entries of the contents as an archive holds them: the package's
// metadata files first, in the order they are read, then the others in the
// order of the contents. A tar can only be read from its start, and an
// install reads its metadata before it extracts anything else: found first,
// it lets the install refuse a package it would not take (one installed
// already, of another type or version) without reading the data.
QVector<const InstallableEntry *> archiveOrder(const PackageContents &contents)
{
    QStringList metadataNames;
    for (const InstallableEntry &entry : contents.entries) {
        if (entry.kind != InstallableEntry::Kind::Directory && !entry.path.contains(QLatin1Char('/'))
            && isMetadataFileName(entry.path))
            metadataNames.append(entry.path);
    }
    sortMetadataFileNames(metadataNames);
    QVector<const InstallableEntry *> ordered;
    ordered.reserve(contents.entries.size());
    for (const QString &name : qAsConst(metadataNames)) {
        const auto found = std::find_if(contents.entries.cbegin(), contents.entries.cend(),
            [&name](const InstallableEntry &entry) { return entry.path == name; });
        ordered.append(&*found);
    }
    for (const InstallableEntry &entry : contents.entries) {
        if (!metadataNames.contains(entry.path))
            ordered.append(&entry);
    }
    return ordered;
}
} // namespace

bool PackagePackerPrivate::writeEntries(VArchiveWriter &writer, const QStringList &excludedNames) const
{
    const PackageLintPrivate &checked = *lint.d;
    const QString top = checked.metadata.pluginId();
    if (!writer.addDirectory(top))
        return false;
    const auto excluded = [&excludedNames](const InstallableEntry &entry) {
        return excludedNames.contains(entry.path.section(QLatin1Char('/'), -1));
    };
    // What is left out is not written, so that the progress ends at its total.
    qint64 total = 0;
    for (const InstallableEntry &entry : checked.contents.entries)
        total += excluded(entry) ? 0 : entry.size;
    qint64 written = 0;
    for (const InstallableEntry *ordered : archiveOrder(checked.contents)) {
        const InstallableEntry &entry = *ordered;
        // The archive is an unnamed file until it is committed: stopping
        // here leaves nothing of it.
        if (isInterrupted && isInterrupted())
            return false;
        if (excluded(entry))
            continue;
        const QString path = joinPath({ top, entry.path });
        bool ok = true;
        switch (entry.kind) {
        case InstallableEntry::Kind::Directory:
            ok = writer.addDirectory(path);
            break;
        case InstallableEntry::Kind::File:
            ok = writer.addFile(path, joinPath({ checked.packagePath, entry.path }), entry.isExecutable());
            break;
        case InstallableEntry::Kind::SymLink:
            ok = writer.addSymLink(path, entry.linkTarget);
            break;
        }
        if (!ok)
            return false;
        written += entry.size;
        if (progress)
            progress(written, total);
    }
    return true;
}

PackagePacker::PackagePacker(const PackageLint &package)
    : d(std::make_unique<PackagePackerPrivate>(package))
{
}

PackagePacker::~PackagePacker() = default;

void PackagePacker::setModificationTime(qint64 secondsSinceEpoch)
{
    d->modificationTime = secondsSinceEpoch;
}

void PackagePacker::setReplaceExisting(bool replace)
{
    d->replaceExisting = replace;
}

void PackagePacker::setProgressHandler(const ProgressHandler &handler)
{
    d->progress = handler;
}

void PackagePacker::setInterruptionCheck(const std::function<bool()> &isInterrupted)
{
    d->isInterrupted = isInterrupted;
}

bool PackagePacker::pack(const QString &archiveFile)
{
    d->errorString.clear();
    const PackageLintPrivate *checked = d->lint.d.get();
    if (!checked || checked->hasErrors() || checked->metadata.pluginId().isEmpty()) {
        d->errorString = i18nd("libtrove5", "%1 is not packed: an install of it would fail", d->lint.path());
        return false;
    }
    const std::optional<VArchiveWriter::Format> format = VArchiveWriter::formatForFileName(archiveFile);
    if (!format) {
        d->errorString = i18nd(
            "libtrove5", "the name %1 gives no archive format: it must end in .zip, .tar.gz or .tar.xz", archiveFile);
        return false;
    }
    VArchiveWriter writer(archiveFile, *format);
    if (d->modificationTime)
        writer.setModificationTime(*d->modificationTime);
    writer.setReplaceExisting(d->replaceExisting);
    const QStringList excludedNames { QFileInfo(archiveFile).fileName(),
        QFileInfo(PackageSignature::signatureFileFor(archiveFile)).fileName() };
    if (!writer.open() || !d->writeEntries(writer, excludedNames) || !writer.commit()) {
        d->errorString = writer.errorString().isEmpty() ? i18nd("libtrove5", "interrupted") : writer.errorString();
        return false;
    }
    return true;
}

QString PackagePacker::errorString() const
{
    return d->errorString;
}
} // namespace Trove
