/*
 * Looks through a package for what installs but may surprise its author, and adds each finding to
 * the report as a warning, not as an error. The four check functions share the PackageLintPrivate
 * they are given and read its contents, metadata and packagePath, which must be filled in before.
 * None of them reads what another has added, so their order decides only the order of the
 * warnings. Findings about contents name the entry, those about metadata name the metadata file,
 * and a missing required entry is reported on the package itself.
 */
#include "packagelint_p.h"

#include "dependencyhandler_p.h"
#include "filepath_p.h"
#include "packagetypes_p.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagerecord.h>

#include <vcoreaddons/vaboutlicense.h>
#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>
#include <QHash>
#include <QUrl>

namespace Trove
{
namespace
{
QString leftOutMessage(LeftOutEntry::Reason reason)
{
    // There is no default label, so a compiler that warns of unhandled enumerators points here
    // when a Reason is added. Such a value would get the empty message below.
    switch (reason) {
    case LeftOutEntry::Reason::Hidden:
        return i18nd("libtrove5", "hidden entries are not installed");
    case LeftOutEntry::Reason::LinkLeadsOutside:
        return i18nd("libtrove5", "the symbolic link leads out of the package and is not installed");
    case LeftOutEntry::Reason::LinkLeadsToLeftOut:
        return i18nd("libtrove5", "the symbolic link leads to nothing that is installed, and is not installed either");
    case LeftOutEntry::Reason::SpecialFile:
        return i18nd("libtrove5", "FIFOs, sockets and devices are not installed");
    case LeftOutEntry::Reason::HardLinkLeadsOutside:
        return i18nd("libtrove5", "the hard link leads out of the package and is not installed");
    case LeftOutEntry::Reason::HardLinkLeadsToLeftOut:
        return i18nd("libtrove5", "the hard link leads to nothing that is installed, and is not installed either");
    }
    return QString();
}

// The part after the last '/': "ui/main.qml" gives "main.qml", and a path without '/' comes back
// whole.
QString fileName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// The part before the last '/': "ui/main.qml" gives "ui", and a top-level entry gives an empty
// string.
QString parentPath(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, -2);
}

bool hasControlCharacter(const QString &name)
{
    // Covers U+0000 to U+001F and U+007F, so a tab or newline in a name counts.
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Windows, macOS' and most removable media's file systems refuse these or
// take them for separators; what is not portable is worth a word, not a refusal.
void checkPortableName(PackageLintPrivate &report, const QString &path)
{
    // Only the last element is tested, so a ':' in a directory's name is not reported again for
    // the entries below it. The tests are independent: one name can bring three warnings.
    const QString name = fileName(path);
    if (name.contains(QLatin1Char('\\')))
        report.addWarning(path, i18nd("libtrove5", "the name contains \"\\\", which is not portable"));
    if (name.contains(QLatin1Char(':')))
        report.addWarning(path, i18nd("libtrove5", "the name contains \":\", which is not portable"));
    if (hasControlCharacter(name))
        report.addWarning(path, i18nd("libtrove5", "the name contains a control character"));
}

// The bits are tested separately: a file of mode 06755 brings two warnings. Other kinds are passed
// over; on a directory, set-gid is about the group of new entries, not about the identity a
// program runs with.
void checkDroppedBits(PackageLintPrivate &report, const InstallableEntry &entry)
{
    if (entry.kind != InstallableEntry::Kind::File)
        return;
    if (entry.permissions & 04000)
        report.addWarning(entry.path, i18nd("libtrove5", "the set-uid bit is not installed"));
    if (entry.permissions & 02000)
        report.addWarning(entry.path, i18nd("libtrove5", "the set-gid bit is not installed"));
}

//! The metadata file, relative to the package, for findings about the metadata.
QString metadataFile(const PackageLintPrivate &report)
{
    // Findings take paths relative to the package, so the directory part has to go.
    return QFileInfo(report.metadata.metaDataFileName()).fileName();
}
} // namespace

void checkContents(PackageLintPrivate &report)
{
    for (const LeftOutEntry &entry : qAsConst(report.contents.leftOut)) {
        // An installed copy's record is the installer's, not the author's.
        if (entry.path != PackageRecord::fileName())
            report.addWarning(entry.path, leftOutMessage(entry.reason));
    }

    // On a file system that ignores letter case, the second one overwrites
    // the first (or fails to be created).
    QHash<QString, QString> firstOfFoldedPath;
    for (const InstallableEntry &entry : qAsConst(report.contents.entries)) {
        checkPortableName(report, entry.path);
        checkDroppedBits(report, entry);
        // Only the last element is folded; the parent keeps its case. "ui/Main.qml" and
        // "ui/main.qml" share the key "ui/main.qml" and clash, while "UI/main.qml" has a key of
        // its own, so two directories that differ in case do not bring a warning for each pair of
        // files below them.
        const QString folded = joinPath({ parentPath(entry.path), fileName(entry.path).toCaseFolded() });
        const auto first = firstOfFoldedPath.constFind(folded);
        if (first == firstOfFoldedPath.cend()) {
            // Only the first path of a key is stored, so a third variant is also compared with the
            // first.
            firstOfFoldedPath.insert(folded, entry.path);
        } else {
            report.addWarning(entry.path,
                i18nd("libtrove5", "the name differs from that of %1 only in letter case, which is not portable",
                    report.shown(*first)));
        }
    }
}

void checkMetadataFields(PackageLintPrivate &report)
{
    const VPluginMetaData &metadata = report.metadata;
    const QString file = metadataFile(report);
    // The missing flags are worked out while the table is built; the loop only reports them, in
    // the order of the rows.
    const struct
    {
        const char *key;
        bool missing;
    } fields[] = {
        { "Name", metadata.name().isEmpty() },
        { "Description", metadata.description().isEmpty() },
        { "Version", metadata.version().isEmpty() },
        { "License", metadata.license().isEmpty() },
        { "Authors", metadata.authors().isEmpty() },
    };
    for (const auto &field : fields) {
        if (field.missing) {
            report.addWarning(file, i18nd("libtrove5", "the metadata has no \"%1\"", QLatin1String(field.key)));
        }
    }
    // An empty licence was already reported as missing above, so only one that is set is looked
    // up.
    if (!metadata.license().isEmpty() && !VAboutLicense::byKeyword(metadata.license()).isKnown()) {
        report.addWarning(file,
            i18nd("libtrove5",
                "the licence \"%1\" is not one that the licence table maps to an SPDX identifier, and is written to "
                "AppStream as it stands",
                metadata.license()));
    }
}

void checkPackageTypes(PackageLintPrivate &report)
{
    const QString file = metadataFile(report);
    QStringList types = readTroveTypes(report.metadata);
    // trovetool installs a package as the type of this legacy key first.
    const QString serviceType = report.metadata.value(QStringLiteral("X-Lumen-ServiceType"));
    // With the types A and the legacy key B, the list becomes B, A. A type that is already listed
    // is not added, or its findings would appear twice.
    if (!serviceType.isEmpty() && !types.contains(serviceType))
        types.prepend(serviceType);
    for (const QString &type : qAsConst(types)) {
        PackageStructure *structure = PackageLoader::self()->loadPackageStructure(type);
        if (!structure) {
            report.addWarning(
                file, i18nd("libtrove5", "no installed package structure knows the package type %1", type));
            continue;
        }
        // A fresh Package for each type, since the structure decides which keys are required. It
        // gets the directory that was checked, not the path the user gave, which may be an
        // archive.
        Package package(structure);
        package.setPath(report.packagePath);
        QList<QByteArray> required = package.requiredFiles();
        required.append(package.requiredDirectories());
        for (const QByteArray &key : qAsConst(required)) {
            if (package.filePath(key).isEmpty()) {
                // The missing entry has no path to point at, so the finding goes to the package
                // itself through an empty relative path.
                report.addWarning(QString(),
                    i18nd("libtrove5",
                        "the package type %1 requires the entry \"%2\" (%3), which is missing: packages of this type "
                        "that lack it do not load",
                        type, QString::fromUtf8(key), package.name(key)));
            }
        }
    }
}

void checkDependencies(PackageLintPrivate &report)
{
    const QString file = metadataFile(report);
    // The list passed as default selects the overload that returns a list; without the key it is
    // empty and nothing is checked.
    const QStringList dependencies = report.metadata.value(QStringLiteral("X-Trove-Dependencies"), QStringList());
    for (const QString &dependency : dependencies) {
        const QString scheme = QUrl(dependency, QUrl::TolerantMode).scheme();
        if (!resolveHandler(scheme).isEmpty())
            continue;
        report.addWarning(file,
            i18nd("libtrove5",
                "no handler for the dependency %1 is found on this machine (the program %2, looked for in %3), so "
                "an install here fails",
                dependency, scheme + QStringLiteral("handler"), handlerSearchDirs().join(QStringLiteral(", "))));
    }
}
} // namespace Trove
