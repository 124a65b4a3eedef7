#pragma once

#include <trove/packagerecord.h>
#include <trove/trove_export.h>

#include <QByteArray>
#include <QFlags>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

namespace Trove
{
class PackageVerificationPrivate;

/** One entry in which an installed package differs from its record. */
struct TROVE_EXPORT PackageDifference
{
    /** How the entry differs. */
    enum class Change : quint8 {
        /** In the record, not on disk. */
        Missing,
        /** On disk, not in the record. */
        Extra,
        /** On disk and in the record, but not as recorded: see aspects. */
        Changed,
    };

    /** What differs in a changed entry. */
    enum Aspect : quint8 {
        /** The bytes of a file: its size or its digest. */
        Content = 0x1,
        /** The permission bits. */
        Mode = 0x2,
        /** A directory, file or link became another kind of entry. */
        Kind = 0x4,
        /** The text of a symbolic link. */
        LinkTarget = 0x8,
    };
    Q_DECLARE_FLAGS(Aspects, Aspect)

    /** As PackageRecordEntry::path: relative to the package directory, bytes as stored. */
    QByteArray path;
    /** How the entry differs. */
    Change change = Change::Changed;
    /** For Change::Changed: everything that differs; empty otherwise. */
    Aspects aspects;

    /** Whether path, change and aspects are the same. */
    bool operator==(const PackageDifference &other) const
    {
        return path == other.path && change == other.change && aspects == other.aspects;
    }
    /** Whether path, change or aspects differ. */
    bool operator!=(const PackageDifference &other) const { return !(*this == other); }
};

/**
 * The comparison of an installed package directory with its record: what
 * changed, what is missing and what was added since the package was
 * installed.
 *
 * verify() reads the record and the tree, and takes the digest of each file
 * whose size is as recorded, on several threads; a file whose size differs
 * is changed without being read. Hidden entries that were added count as
 * extra too; the record's own file is never compared.
 */
class TROVE_EXPORT PackageVerification
{
public:
    /** How the comparison came out. */
    enum class Result : quint8 {
        /** Every entry is as recorded. */
        Intact,
        /** At least one entry differs: see differences(). */
        Differs,
        /**
         * The package has no record (installed before records existed), or
         * no package directory is there: nothing to compare with.
         */
        NoRecord,
        /** The record is damaged, or the tree cannot be read: see errorString(). */
        Failed,
    };

    /** Result::NoRecord, for no package. */
    PackageVerification();
    /** A copy that shares other's data. */
    PackageVerification(const PackageVerification &other);
    /** Destroys the verification. */
    ~PackageVerification();
    /** Makes this verification share other's data. */
    PackageVerification &operator=(const PackageVerification &other);
    /** Swaps this verification with other. */
    void swap(PackageVerification &other) noexcept { d.swap(other.d); }

    /** Compares the installed package directory packageDirectory with its record. */
    static PackageVerification verify(const QString &packageDirectory);

    /** How the comparison came out. */
    Result result() const;
    /** True for Result::Intact. */
    bool isIntact() const;
    /** Every entry that differs, in byte order of their paths; empty unless result() is Result::Differs. */
    QVector<PackageDifference> differences() const;
    /** Why the comparison failed, for the user; empty unless result() is Result::Failed. */
    QString errorString() const;
    /** The record that the tree was compared with; invalid without one. */
    PackageRecord record() const;

private:
    QSharedDataPointer<PackageVerificationPrivate> d;
};

} // namespace Trove

Q_DECLARE_OPERATORS_FOR_FLAGS(Trove::PackageDifference::Aspects)
Q_DECLARE_SHARED(Trove::PackageVerification)
Q_DECLARE_TYPEINFO(Trove::PackageDifference, Q_MOVABLE_TYPE);
