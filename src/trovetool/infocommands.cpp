/*
 * Prints a package's SHA-1 digest or its metadata through the tool object passed in, and returns
 * 0, or 9 where no digest came and 3 where the metadata is invalid. Showing metadata first settles
 * the source, an archive file or a located package, and checks it before choosing between a JSON
 * document and a text listing.
 */
#include "commands.h"
#include "options.h"
#include "output.h"

#include <trove/packagestructure.h>

#include <vcoreaddons/vaboutperson.h>
#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace Trove
{
namespace
{
QJsonObject packageDocument(const VPluginMetaData &metadata, const QString &path)
{
    // As stored, so that an author without an address gets null, not "".
    QJsonArray authors;
    // A missing key or a value of another type converts to an empty object or array at each step,
    // so such metadata yields an empty authors list and no error.
    const QJsonArray stored
        = metadata.rawData().value(QStringLiteral("VPlugin")).toObject().value(QStringLiteral("Authors")).toArray();
    for (const QJsonValue &author : stored) {
        const QJsonObject person = author.toObject();
        // Only strings pass: a stored "" stays "", while a missing or non-string value becomes
        // null. An author stored as {"Name": "A"} gives {"name": "A", "email": null}.
        const auto text = [&person](const QString &key) {
            const QJsonValue value = person.value(key);
            return value.isString() ? value : QJsonValue(QJsonValue::Null);
        };
        authors.append(QJsonObject { { QStringLiteral("name"), text(QStringLiteral("Name")) },
            { QStringLiteral("email"), text(QStringLiteral("Email")) } });
    }
    QJsonObject document = Output::packageJson(metadata, QDir::cleanPath(path));
    document.insert(QStringLiteral("description"),
        Output::metadataJson(metadata, QStringLiteral("Description"), metadata.description()));
    document.insert(
        QStringLiteral("license"), Output::metadataJson(metadata, QStringLiteral("License"), metadata.license()));
    document.insert(
        QStringLiteral("website"), Output::metadataJson(metadata, QStringLiteral("Website"), metadata.website()));
    document.insert(QStringLiteral("authors"), authors);
    return document;
}
} // namespace

int hashPackage(PackageToolPrivate &tool, const QString &path)
{
    // A bare structure: the digest covers every file, whatever the type.
    PackageStructure structure;
    Package hashed(&structure);
    hashed.setPath(path);
    const QString digest = QString::fromLocal8Bit(hashed.cryptographicHash(QCryptographicHash::Sha1));
    if (digest.isEmpty()) {
        tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Failed to generate a Package hash for %1", path));
        return 9;
    }
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "SHA1 hash for Package at %1: '%2'", hashed.path(), digest));
    return 0;
}

int showPackageInfo(PackageToolPrivate &tool, const QString &pluginName)
{
    // An archive is described as it is, without extracting it.
    const bool archive = QFileInfo(tool.packageFile).isFile();
    // For an archive the empty Package is only a placeholder: the metadata and path below then
    // come from the tool, and locatePackage() is not called.
    const Package package = archive ? Package() : tool.locatePackage(pluginName);
    const VPluginMetaData metadata = archive ? tool.locateMetadata(pluginName) : package.metadata();
    const QString path = archive ? tool.packageFile : package.path();
    // Checked ahead of both output forms, so a failed lookup prints no partial document or
    // listing.
    if (!metadata.isValid()) {
        Output::rawError(i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Can't find plugin metadata: %1\n", pluginName));
        return 3;
    }

    if (tool.parser->isSet(Options::json())) {
        Output::jsonDocument(packageDocument(metadata, path));
        return 0;
    }

    const QList<VAboutPerson> authors = metadata.authors();
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Showing info for package: %1", pluginName));
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "      Name : %1", metadata.name()));
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "   Comment : %1", metadata.value(QStringLiteral("Comment"))));
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "    Plugin : %1", metadata.pluginId()));
    // The listing names just the first author, where the JSON has them all; the empty check is
    // needed because first() must not be called on an empty list.
    tool.coutput(
        i18nd(TROVE_TRANSLATION_DOMAIN, "    Author : %1", authors.isEmpty() ? QString() : authors.first().name()));
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "      Path : %1", path));
    return 0;
}
} // namespace Trove
