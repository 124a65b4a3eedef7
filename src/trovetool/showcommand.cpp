#include "commands.h"
#include "options.h"
#include "output.h"
#include "packageargument.h"
#include "recordjson.h"
#include "signing.h"
#include "target.h"

#include <trove/packagejob.h>
#include <trove/packageloader.h>
#include <trove/packagerecord.h>
#include <trove/packagesignature.h>

#include <vcoreaddons/vaboutperson.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <functional>
#include <optional>

namespace Trove
{
namespace
{
//! The package that --show describes.
struct ShownPackage
{
    //! The package as the user named it.
    QString name;
    VPluginMetaData metadata;
    //! Its directory or archive, without a final slash.
    QString path;
    //! Whether it was found installed in a package root rather than given as a path.
    bool installed = false;
    //! The key id of its signer, "unsigned", or for an archive whose
    //! signature does not verify, "unverified".
    QString signer;
    //! What its install recorded; invalid for a path, or a package without a record.
    PackageRecord record;
};

QJsonValue text(const QString &value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonArray authorsJson(const VPluginMetaData &metadata)
{
    QJsonArray authors;
    const QList<VAboutPerson> people = metadata.authors();
    for (const VAboutPerson &person : people) {
        authors.append(QJsonObject { { QStringLiteral("name"), text(person.name()) },
            { QStringLiteral("email"), text(person.emailAddress()) } });
    }
    return authors;
}

QString authorsText(const VPluginMetaData &metadata)
{
    QStringList shown;
    const QList<VAboutPerson> people = metadata.authors();
    for (const VAboutPerson &person : people) {
        shown.append(person.emailAddress().isEmpty()
                ? person.name()
                : QStringLiteral("%1 <%2>").arg(person.name(), person.emailAddress()));
    }
    return shown.join(QStringLiteral(", "));
}

// What an install copied: the files below the directory, links not followed;
// hidden entries are never installed from a package. None for an archive.
QJsonValue sizeJson(const ShownPackage &package)
{
    if (!QFileInfo(package.path).isDir())
        return QJsonValue(QJsonValue::Null);
    qint64 size = 0;
    QDirIterator it(package.path, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink())
            size += it.fileInfo().size();
    }
    return QJsonValue(size);
}

// When this version was installed, as its record says; for a package
// installed before records were kept, the birth time of its directory, which
// the install created, where the file system keeps one.
QJsonValue installedJson(const ShownPackage &package)
{
    if (!package.installed)
        return QJsonValue(QJsonValue::Null);
    const QDateTime recorded = package.record.installTime();
    const QDateTime born = recorded.isValid() ? recorded : QFileInfo(package.path).birthTime();
    return born.isValid() ? QJsonValue(born.toUTC().toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

QString sourceText(const ShownPackage &package)
{
    switch (package.record.source()) {
    case PackageRecord::Source::Archive:
        return i18nd(TROVE_TRANSLATION_DOMAIN, "%1 (SHA-256 %2)", package.record.sourceFile(),
            QString::fromLatin1(package.record.sourceDigest().toHex()));
    case PackageRecord::Source::Directory:
        return i18nd(TROVE_TRANSLATION_DOMAIN, "the directory %1", package.record.sourceFile());
    case PackageRecord::Source::Unknown:
        break;
    }
    return QString();
}

// The version that a rollback would bring back, where one is kept.
QJsonValue previousVersionJson(const ShownPackage &package)
{
    if (!package.installed)
        return QJsonValue(QJsonValue::Null);
    const QString previous = PackageJob::previousVersionPath(package.path);
    if (previous.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(PackageLoader::readMetadata(previous).version());
}

/**
 * One fact of --show: its line of the text (with %1 for the value) and its
 * key of the JSON document. A line is written where the value exists, or
 * always (empty after the label) where it is one of the six lines that
 * scripts have read for long.
 */
struct ShowLine
{
    std::optional<VLocalizedString> label;
    //! Empty for a line of the text alone.
    QString key;
    bool always;
    std::function<QJsonValue(const ShownPackage &)> value;
    //! The value as the line shows it; null for the JSON value's own text.
    std::function<QString(const ShownPackage &)> shown = nullptr;
};

QList<ShowLine> showLines()
{
    const auto metadataValue = [](const char *key, QString (VPluginMetaData::*getter)() const) {
        return [key, getter](const ShownPackage &package) {
            return Output::metadataJson(package.metadata, QLatin1String(key), (package.metadata.*getter)());
        };
    };
    return {
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "Showing info for package: %1"), QString(), true,
            [](const ShownPackage &package) { return QJsonValue(package.name); } },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "      Name : %1"), QStringLiteral("name"), true,
            metadataValue("Name", &VPluginMetaData::name) },
        // Most packages have a description and no comment.
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "   Comment : %1"), QString(), true,
            [](const ShownPackage &package) {
                const QString comment = package.metadata.value(QStringLiteral("Comment"));
                return QJsonValue(comment.isEmpty() ? package.metadata.description() : comment);
            } },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "    Plugin : %1"), QStringLiteral("id"), true,
            metadataValue("Id", &VPluginMetaData::pluginId) },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "    Author : %1"), QString(), true,
            [](const ShownPackage &package) {
                const QList<VAboutPerson> authors = package.metadata.authors();
                return QJsonValue(authors.isEmpty() ? QString() : authors.first().name());
            } },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "      Path : %1"), QStringLiteral("path"), true,
            [](const ShownPackage &package) { return QJsonValue(package.path); } },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "   Version : %1"), QStringLiteral("version"), false,
            metadataValue("Version", &VPluginMetaData::version) },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "   License : %1"), QStringLiteral("license"), false,
            metadataValue("License", &VPluginMetaData::license) },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "   Website : %1"), QStringLiteral("website"), false,
            metadataValue("Website", &VPluginMetaData::website) },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "   Authors : %1"), QStringLiteral("authors"), false,
            [](const ShownPackage &package) { return QJsonValue(authorsJson(package.metadata)); },
            [](const ShownPackage &package) { return authorsText(package.metadata); } },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "      Size : %1"), QStringLiteral("size"), false, sizeJson,
            [](const ShownPackage &package) {
                const QJsonValue size = sizeJson(package);
                return size.isNull() ? QString() : QLocale().formattedDataSize(qint64(size.toDouble()));
            } },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, " Installed : %1"), QStringLiteral("installed"), false, installedJson },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "    Source : %1"), QStringLiteral("source"), false,
            [](const ShownPackage &package) { return RecordJson::source(package.record); }, sourceText },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "  Previous : %1"), QStringLiteral("previousVersion"), false,
            previousVersionJson },
        { vi18nd(TROVE_TRANSLATION_DOMAIN, "    Signer : %1"), QStringLiteral("signer"), false,
            [](const ShownPackage &package) { return QJsonValue(package.signer); } },
        { std::nullopt, QStringLiteral("description"), false,
            metadataValue("Description", &VPluginMetaData::description) },
        { std::nullopt, QStringLiteral("types"), false,
            [](const ShownPackage &package) {
                return QJsonValue(QJsonArray::fromStringList(PackageLoader::packageTypes(package.metadata)));
            } },
    };
}

QString lineValue(const ShowLine &line, const ShownPackage &package)
{
    if (line.shown)
        return line.shown(package);
    const QJsonValue value = line.value(package);
    return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
}

void printText(const ShownPackage &package)
{
    const QList<ShowLine> lines = showLines();
    for (const ShowLine &line : lines) {
        if (!line.label)
            continue;
        const QString value = lineValue(line, package);
        if (line.always || !value.isEmpty())
            Output::line(line.label->subs(value).toString());
    }
}

QJsonObject document(const ShownPackage &package)
{
    QJsonObject document;
    const QList<ShowLine> lines = showLines();
    for (const ShowLine &line : lines) {
        if (!line.key.isEmpty())
            document.insert(line.key, line.value(package));
    }
    return document;
}

// A path is described as it is (an archive without extracting it); a name is
// the plug-in id of an installed package, looked for where the run looks and,
// without -t, under every known type.
std::variant<ShownPackage, CommandResult> locate(
    const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    ShownPackage shown;
    shown.name = argument.given;
    if (argument.isArchive()) {
        shown.metadata = argument.metadata();
        shown.path = argument.file;
        return shown;
    }
    Package package = target.lookupPackage();
    if (argument.exists()) {
        package.setPath(argument.file);
    } else {
        const QList<PackageTarget> holding = targetsHolding(options, target, argument.given);
        if (holding.size() > 1)
            return severalTypesHold(argument.given, holding);
        if (!holding.isEmpty())
            package = holding.first().lookupPackage();
        package.setPath(argument.given);
        shown.installed = true;
    }
    shown.metadata = package.metadata();
    shown.path = QDir::cleanPath(package.path());
    if (shown.installed)
        shown.record = PackageRecord::read(shown.path);
    return shown;
}
// An installed package names the signer its record pinned; an archive is
// verified against the keys the run trusts; a directory is never signed.
QString signerOf(const ToolOptions &options, const ShownPackage &package)
{
    const QString unsignedText = QStringLiteral("unsigned");
    if (package.installed) {
        const QString signer = package.record.signerKeyId();
        return signer.isEmpty() ? unsignedText : signer;
    }
    if (QFileInfo(package.path).isDir())
        return unsignedText;
    const QList<PublicKey> given = Signing::readKeyArguments(options.values(Option::TrustedKey)).keys;
    const PackageSignature signature
        = PackageSignature::verify(package.path, QString(), PublicKey::trustedKeys() + given);
    if (signature.error() == Package::SignatureMissingError)
        return unsignedText;
    return signature.isVerified() ? signature.keyId() : QStringLiteral("unverified");
}
} // namespace

CommandResult showCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    const std::variant<ShownPackage, CommandResult> located = locate(options, argument, target);
    if (const CommandResult *failure = std::get_if<CommandResult>(&located))
        return *failure;
    ShownPackage package = std::get<ShownPackage>(located);
    if (!package.metadata.isValid()) {
        return { ToolStatus::NoMetadata,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Can't find plugin metadata: %1", argument.given) };
    }
    package.signer = signerOf(options, package);
    if (options.isSet(Option::Json))
        Output::jsonDocument(document(package));
    else
        printText(package);
    return ToolStatus::Success;
}
} // namespace Trove
