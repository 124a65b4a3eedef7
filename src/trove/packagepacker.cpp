#include "packagepacker.h"

#include "packagelint.h"
#include "packagesignature.h"
#include "private/filepath_p.h"
#include "private/packagelint_p.h"
#include "private/packagemetadata_p.h"
#include "private/result_p.h"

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
    //! of archiveOrder(); none of the names in excludedNames. Fails with the
    //! writer's reason, or as interrupted.
    Result<void> writeEntries(VArchiveWriter &writer, const QStringList &excludedNames) const;

    const PackageLint &lint;
    std::optional<qint64> modificationTime;
    bool replaceExisting = false;
    PackagePacker::ProgressHandler progress;
    std::function<bool()> isInterrupted;
    QString errorString;
};

namespace
{
// The writer's words; a writer that was stopped says none.
Failure writerFailure(const VArchiveWriter &writer)
{
    return Failure { 0, writer.errorString().isEmpty() ? i18nd("libtrove5", "interrupted") : writer.errorString() };
}

bool addEntry(VArchiveWriter &writer, const QString &path, const InstallableEntry &entry, const QString &packagePath)
{
    switch (entry.kind) {
    case InstallableEntry::Kind::Directory:
        return writer.addDirectory(path);
    case InstallableEntry::Kind::File:
        return writer.addFile(path, joinPath({ packagePath, entry.path }), entry.isExecutable());
    case InstallableEntry::Kind::SymLink:
        return writer.addSymLink(path, entry.linkTarget);
    }
    return false;
}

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

Result<void> PackagePackerPrivate::writeEntries(VArchiveWriter &writer, const QStringList &excludedNames) const
{
    const PackageLintPrivate &checked = *lint.d;
    const QString top = checked.metadata.pluginId();
    if (!writer.addDirectory(top))
        return writerFailure(writer);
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
            return Failure { 0, i18nd("libtrove5", "interrupted") };
        if (excluded(entry))
            continue;
        const QString path = joinPath({ top, entry.path });
        if (!addEntry(writer, path, entry, checked.packagePath))
            return writerFailure(writer);
        written += entry.size;
        if (progress)
            progress(written, total);
    }
    return {};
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
    if (!writer.open()) {
        d->errorString = writerFailure(writer).reason;
        return false;
    }
    const Result<void> written = d->writeEntries(writer, excludedNames);
    if (!written) {
        d->errorString = written.reason();
        return false;
    }
    if (!writer.commit()) {
        d->errorString = writerFailure(writer).reason;
        return false;
    }
    return true;
}

QString PackagePacker::errorString() const
{
    return d->errorString;
}
} // namespace Trove
