#include "packageverification.h"

#include "private/filedigest_p.h"
#include "private/packagefilesystem_p.h"
#include "private/packagetreescan_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QSharedData>

#include <algorithm>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Trove
{
class PackageVerificationPrivate : public QSharedData
{
public:
    //! Compares record with tree, the entries of the same package directory
    //! without their digests, and lists what differs; the files of the same
    //! size in both come back in toDigest, their differences in pending.
    void compare(const QVector<PackageRecordEntry> &recorded, const QVector<PackageRecordEntry> &found);
    //! Takes the digests of the files in toDigest and keeps the changes that
    //! hold; false when a file cannot be read.
    bool compareDigests(const QString &directory);

    PackageVerification::Result result = PackageVerification::Result::NoRecord;
    QVector<PackageDifference> differences;
    QString error;
    PackageRecord record;

    //! The paths of the files whose bytes are left to compare, the digests
    //! they should have, and their differences in differences.
    std::vector<QByteArray> toDigest;
    std::vector<QByteArray> expectedDigests;
    std::vector<int> pending;
};

void PackageVerificationPrivate::compare(
    const QVector<PackageRecordEntry> &recorded, const QVector<PackageRecordEntry> &found)
{
    // Both in byte order of their paths: one pass over the two side by side.
    auto was = recorded.cbegin();
    auto is = found.cbegin();
    while (was != recorded.cend() || is != found.cend()) {
        if (is == found.cend() || (was != recorded.cend() && was->path < is->path)) {
            differences.append({ was->path, PackageDifference::Change::Missing, {} });
            ++was;
            continue;
        }
        if (was == recorded.cend() || is->path < was->path) {
            differences.append({ is->path, PackageDifference::Change::Extra, {} });
            ++is;
            continue;
        }
        PackageDifference::Aspects aspects;
        if (was->kind != is->kind) {
            aspects |= PackageDifference::Kind;
        } else {
            if (was->mode != is->mode) {
                aspects |= PackageDifference::Mode;
            }
            if (was->kind == PackageRecordEntry::Kind::SymLink && was->linkTarget != is->linkTarget) {
                aspects |= PackageDifference::LinkTarget;
            }
            // A file of another size has other bytes: it is never read.
            if (was->kind == PackageRecordEntry::Kind::File && was->size != is->size) {
                aspects |= PackageDifference::Content;
            }
        }
        const bool sameFileSize = !aspects.testFlag(PackageDifference::Kind)
            && was->kind == PackageRecordEntry::Kind::File && was->size == is->size;
        if (aspects || sameFileSize) {
            if (sameFileSize) {
                pending.push_back(differences.size());
                toDigest.push_back(is->path);
                expectedDigests.push_back(was->sha256);
            }
            differences.append({ is->path, PackageDifference::Change::Changed, aspects });
        }
        ++was;
        ++is;
    }
}

bool PackageVerificationPrivate::compareDigests(const QString &directory)
{
    if (!toDigest.empty()) {
        const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            error = withReason(i18nd("libtrove5", "The directory %1 cannot be read", directory),
                FileSystemResult::fromErrno().reason());
            return false;
        }
        const std::vector<FileDigest> digests = sha256OfFiles(fd, toDigest);
        ::close(fd);
        for (size_t i = 0; i < digests.size(); ++i) {
            if (digests[i].error != 0) {
                error = withReason(i18nd("libtrove5", "The file %1 cannot be read",
                                       directory + QLatin1Char('/') + QFile::decodeName(toDigest[i])),
                    FileSystemResult::failure(digests[i].error).reason());
                return false;
            }
            if (digests[i].sha256 != expectedDigests[i]) {
                differences[pending[i]].aspects |= PackageDifference::Content;
            }
        }
    }
    // What was left to the digests and matched is no difference.
    differences.erase(std::remove_if(differences.begin(), differences.end(),
                          [](const PackageDifference &difference) {
                              return difference.change == PackageDifference::Change::Changed && !difference.aspects;
                          }),
        differences.end());
    return true;
}

PackageVerification::PackageVerification()
    : d(new PackageVerificationPrivate)
{
}

PackageVerification::PackageVerification(const PackageVerification &other) = default;
PackageVerification::~PackageVerification() = default;
PackageVerification &PackageVerification::operator=(const PackageVerification &other) = default;

PackageVerification PackageVerification::verify(const QString &packageDirectory)
{
    PackageVerification verification;
    PackageVerificationPrivate &v = *verification.d;
    // The record is read while the tree is walked: for a package of 100,000
    // files each takes about a tenth of a second.
    std::thread reader([&v, &packageDirectory] { v.record = PackageRecord::read(packageDirectory); });
    const PackageRecord tree = scanPackageTree(packageDirectory, PackageRecord::Digests::Skipped);
    reader.join();

    if (!v.record.isValid()) {
        v.error = v.record.errorString();
        v.result = v.error.isEmpty() ? Result::NoRecord : Result::Failed;
        return verification;
    }
    if (!tree.isValid()) {
        v.error = tree.errorString();
        v.result = Result::Failed;
        return verification;
    }
    v.compare(v.record.entries(), tree.entries());
    if (!v.compareDigests(packageDirectory)) {
        v.differences.clear();
        v.result = Result::Failed;
        return verification;
    }
    v.result = v.differences.isEmpty() ? Result::Intact : Result::Differs;
    return verification;
}

PackageVerification::Result PackageVerification::result() const
{
    return d->result;
}

bool PackageVerification::isIntact() const
{
    return d->result == Result::Intact;
}

QVector<PackageDifference> PackageVerification::differences() const
{
    return d->differences;
}

QString PackageVerification::errorString() const
{
    return d->error;
}

PackageRecord PackageVerification::record() const
{
    return d->record;
}
} // namespace Trove
