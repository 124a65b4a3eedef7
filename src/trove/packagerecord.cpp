/*
 * Keeps a package record as a value whose copies share one data block until one of them is
 * written. Each setter writes through the shared pointer, which first detaches the block from
 * other copies, and marks the record valid, so setting a single field is enough to turn an empty
 * record into a valid one. Reading the stored file and scanning the directory are handed to
 * readPackageRecord() and scanPackageTree(). Entries are held in byte order of their paths,
 * whatever order a caller passes.
 */
#include "packagerecord.h"

#include "private/packagerecord_p.h"
#include "private/packagerecordfile_p.h"
#include "private/packagetreescan_p.h"

#include <algorithm>

namespace Trove
{
bool PackageRecordEntry::operator==(const PackageRecordEntry &other) const
{
    return path == other.path && kind == other.kind && mode == other.mode && size == other.size
        && sha256 == other.sha256 && linkTarget == other.linkTarget;
}

// Sets nothing but the error: the record stays invalid because no setter is called on it.
PackageRecord PackageRecordPrivate::failure(const QString &error)
{
    PackageRecord record;
    record.d->error = error;
    return record;
}

// Looks for the first neighbours that are not strictly ascending, so equal paths fail as well:
// "a", "b" passes, while "b", "a" and "a", "a" do not. An empty list or a single entry passes.
bool PackageRecordPrivate::isSortedAndUnique(const QVector<PackageRecordEntry> &entries)
{
    return std::adjacent_find(entries.cbegin(), entries.cend(),
               [](const PackageRecordEntry &a, const PackageRecordEntry &b) { return !(a.path < b.path); })
        == entries.cend();
}

PackageRecord::PackageRecord()
    : d(new PackageRecordPrivate)
{
}

// Defaulted here and not in the header, because copying and destroying the shared pointer needs
// the complete PackageRecordPrivate.
PackageRecord::PackageRecord(const PackageRecord &other) = default;
PackageRecord::~PackageRecord() = default;
PackageRecord &PackageRecord::operator=(const PackageRecord &other) = default;

QString PackageRecord::fileName()
{
    return QStringLiteral(".trove-record.json");
}

PackageRecord PackageRecord::read(const QString &packageDirectory)
{
    return readPackageRecord(packageDirectory);
}

PackageRecord PackageRecord::scan(const QString &packageDirectory, Digests digests)
{
    return scanPackageTree(packageDirectory, digests);
}

bool PackageRecord::isValid() const
{
    return d->valid;
}

QString PackageRecord::errorString() const
{
    return d->error;
}

QString PackageRecord::pluginId() const
{
    return d->pluginId;
}

void PackageRecord::setPluginId(const QString &pluginId)
{
    d->valid = true;
    d->pluginId = pluginId;
}

QString PackageRecord::version() const
{
    return d->version;
}

void PackageRecord::setVersion(const QString &version)
{
    d->valid = true;
    d->version = version;
}

QString PackageRecord::packageType() const
{
    return d->packageType;
}

void PackageRecord::setPackageType(const QString &packageType)
{
    d->valid = true;
    d->packageType = packageType;
}

QDateTime PackageRecord::installTime() const
{
    return d->installTime;
}

void PackageRecord::setInstallTime(const QDateTime &time)
{
    d->valid = true;
    // The file holds seconds in UTC; so does the value, so that a record read
    // back equals the one written.
    if (!time.isValid()) {
        d->installTime = QDateTime();
        return;
    }
    QDateTime utc = time.toUTC();
    // Rebuilding the time from its parts drops the milliseconds: 05:53:34.789 becomes 05:53:34.
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    d->installTime = utc;
}

PackageRecord::Source PackageRecord::source() const
{
    return d->source;
}

QString PackageRecord::sourceFile() const
{
    return d->sourceFile;
}

QByteArray PackageRecord::sourceDigest() const
{
    return d->sourceDigest;
}

void PackageRecord::setSource(Source source, const QString &file, const QByteArray &sha256)
{
    d->valid = true;
    d->source = source;
    d->sourceFile = file;
    d->sourceDigest = source == Source::Archive ? sha256 : QByteArray();
}

QString PackageRecord::signerKeyId() const
{
    return d->signerKeyId;
}

QByteArray PackageRecord::signerKey() const
{
    return d->signerKey;
}

void PackageRecord::setSigner(const QString &keyId, const QByteArray &publicKey)
{
    d->valid = true;
    d->signerKeyId = keyId;
    d->signerKey = publicKey;
}

QVector<PackageRecordEntry> PackageRecord::entries() const
{
    return d->entries;
}

void PackageRecord::setEntries(const QVector<PackageRecordEntry> &entries)
{
    d->valid = true;
    d->entries = entries;
    // A list already in order stays shared with the caller's vector and is not copied. Otherwise
    // begin() detaches it, so the caller's order is untouched. Entries with equal paths are kept,
    // in the order given. A directory sorts before its contents, though not always directly: "a",
    // "a-b", "a/c", since '-' is below '/'.
    if (!PackageRecordPrivate::isSortedAndUnique(d->entries)) {
        std::stable_sort(d->entries.begin(), d->entries.end(),
            [](const PackageRecordEntry &a, const PackageRecordEntry &b) { return a.path < b.path; });
    }
}

qint64 PackageRecord::totalSize() const
{
    qint64 total = 0;
    for (const PackageRecordEntry &entry : d->entries) {
        total += entry.size;
    }
    return total;
}
} // namespace Trove
