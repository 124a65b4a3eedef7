/*
 * Turns a package's metadata into an AppStream component document. writeAppstreamComponent()
 * writes the elements in turn to a device; name and summary go through
 * translateVPluginToAppstream(), which adds their translations, and texts pass through xmlText()
 * on their way to the writer. Callers get the parent application from appstreamParentApp() first,
 * since it decides whether the component is an add-on.
 */
#include "appstreamwriter.h"

#include <trove/packageloader.h>
#include <trove_config.h>

#include <vcoreaddons/vaboutlicense.h>
#include <vcoreaddons/vaboutperson.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QFileDevice>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamAttributes>
#include <QXmlStreamWriter>

// The library's category by name, so that QT_LOGGING_RULES="trove.debug=true"
// turns on the debug output of both.
Q_LOGGING_CATEGORY(APPSTREAM_LOG, "trove", QtInfoMsg)

namespace Trove
{
namespace
{
void writeElement(QXmlStreamWriter &writer, const QString &tag, const QString &text)
{
    writer.writeTextElement(tag, xmlText(text));
}

void writeTypedElement(QXmlStreamWriter &writer, const QString &tag, const QString &type, const QString &text)
{
    writer.writeStartElement(tag);
    writer.writeAttribute(QStringLiteral("type"), type);
    writer.writeCharacters(xmlText(text));
    writer.writeEndElement();
}
} // namespace

// Walks the UTF-16 units and copies those that XML can hold; the others are dropped without a
// replacement, so "a", U+0001, "b" becomes "ab".
QString xmlText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A proper pair is one character beyond U+FFFF and is kept whole. The ++i steps over its
        // second half, which the test below would otherwise drop as a lone surrogate.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept.append(c).append(text.at(++i));
            continue;
        }
        const char16_t u = c.unicode();
        const bool control = u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
        if (!control && !c.isSurrogate() && u != 0xfffe && u != 0xffff)
            kept.append(c);
    }
    return kept;
}

bool translateVPluginToAppstream(const QString &tagName, const QString &configField, const QJsonObject &configObject,
    QXmlStreamWriter &writer, bool canEndWithDot)
{
    const QJsonValue mainValue = configObject.value(configField);
    // Only an absent key ends here. A value that is not a string becomes an empty text, and its
    // element is still written.
    if (mainValue.isUndefined())
        return false;

    const auto text = [canEndWithDot](const QJsonValue &value) {
        QString string = value.toString();
        // Drops a single dot: "Shows the time." loses it, while "Wait..." becomes "Wait..".
        if (!canEndWithDot && string.endsWith(QLatin1Char('.')))
            string.chop(1);
        return string;
    };

    writeElement(writer, tagName, text(mainValue));

    // The field name is escaped so that it matches literally. For "Name", the key "Name[de]"
    // captures "de", while the plain key "Name" has no brackets and is not written a second time.
    const QRegularExpression translationKey(
        QStringLiteral("%1\\[(.*)\\]").arg(QRegularExpression::escape(configField)));
    for (auto it = configObject.constBegin(); it != configObject.constEnd(); ++it) {
        const QRegularExpressionMatch match = translationKey.match(it.key());
        if (!match.hasMatch())
            continue;
        writer.writeStartElement(tagName);
        writer.writeAttribute(QStringLiteral("xml:lang"), xmlText(match.captured(1)));
        writer.writeCharacters(xmlText(text(it.value())));
        writer.writeEndElement();
    }
    return true;
}

QString appstreamParentApp(const VPluginMetaData &metadata)
{
    const QString parentAppKey = QStringLiteral("X-Velmor-ParentApp");
    const QString parentApp = metadata.value(parentAppKey);
    if (!parentApp.isEmpty())
        return parentApp;
    // Only the first type is asked for its structure. Without types the metadata stays empty, and
    // so does the result.
    const QStringList types = PackageLoader::packageTypes(metadata);
    const VPluginMetaData structureMetaData
        = types.isEmpty() ? VPluginMetaData() : PackageLoader::structureMetaData(types.first());
    const QString implicitParentApp = structureMetaData.value(parentAppKey);
    if (!implicitParentApp.isEmpty()) {
        qCDebug(APPSTREAM_LOG) << "Implicitly specifying X-Velmor-ParentApp by it's parent structure is deprecated "
                                  "and willbe removed in VF6. Either the value should be explicitly set or the "
                                  "default will be used";
    }
    return implicitParentApp;
}

// appstreamCommand() tests the same two conditions itself, as it answers them differently: success
// for "NoDisplay", an error for a missing description. A new condition here has to be considered
// there too.
bool hasAppstreamComponent(const VPluginMetaData &metadata)
{
    return !metadata.value(QStringLiteral("NoDisplay"), false) && !metadata.description().isEmpty();
}

bool writeAppstreamComponent(const VPluginMetaData &metadata, const QString &parentApp, QIODevice *device)
{
    QXmlStreamWriter writer(device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("component"));
    // The "addon" type and the "extends" element below belong together: both are written or
    // neither.
    if (!parentApp.isEmpty())
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("addon"));

    writeElement(writer, QStringLiteral("id"), metadata.pluginId());
    if (!parentApp.isEmpty())
        writeElement(writer, QStringLiteral("extends"), parentApp);

    // The raw JSON is needed because translations are found by their keys, such as
    // "Description[de]".
    const QJsonObject rootObject = metadata.rawData().value(QStringLiteral("VPlugin")).toObject();
    translateVPluginToAppstream(QStringLiteral("name"), QStringLiteral("Name"), rootObject, writer, false);
    translateVPluginToAppstream(QStringLiteral("summary"), QStringLiteral("Description"), rootObject, writer, false);

    if (!metadata.website().isEmpty())
        writeTypedElement(writer, QStringLiteral("url"), QStringLiteral("homepage"), metadata.website());
    if (metadata.pluginId().startsWith(QLatin1String(TROVE_APPSTREAM_ID_PREFIX)))
        writeTypedElement(writer, QStringLiteral("url"), QStringLiteral("donation"),
            QStringLiteral(TROVE_DONATION_URL).arg(metadata.pluginId()));

    // All authors share one element, as "name <address>, name <address>"; the writer escapes the
    // angle brackets.
    const QList<VAboutPerson> authors = metadata.authors();
    if (!authors.isEmpty()) {
        QStringList developers;
        for (const VAboutPerson &author : authors)
            developers.append(QStringLiteral("%1 <%2>").arg(author.name(), author.emailAddress()));
        writeElement(writer, QStringLiteral("developer_name"), developers.join(QStringLiteral(", ")));
    }

    if (!metadata.iconName().isEmpty())
        writeTypedElement(writer, QStringLiteral("icon"), QStringLiteral("stock"), metadata.iconName());

    writeElement(writer, QStringLiteral("project_license"), VAboutLicense::byKeyword(metadata.license()).spdx());
    writeElement(writer, QStringLiteral("metadata_license"), QStringLiteral("CC0-1.0"));

    writer.writeEndElement();
    writer.writeEndDocument();
    // A file device holds what was written until it is flushed, and only then
    // learns that the disk is full.
    auto *file = qobject_cast<QFileDevice *>(device);
    // A device that is not a file, such as the QBuffer of checkAppstream(), has nothing to flush
    // here and counts as flushed. The flush is done before the result is put together, so it also
    // happens after a write error.
    const bool flushed = !file || file->flush();
    return !writer.hasError() && flushed;
}
} // namespace Trove
