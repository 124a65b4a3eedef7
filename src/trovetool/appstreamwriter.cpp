#include "appstreamwriter.h"

#include <trove/private/packagetypes_p.h>
#include <trove/private/trove_debug_p.h>
#include <trove_config.h>

#include <vcoreaddons/vaboutlicense.h>
#include <vcoreaddons/vaboutperson.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamAttributes>
#include <QXmlStreamWriter>

namespace Trove
{
bool translateVPluginToAppstream(const QString &tagName, const QString &configField, const QJsonObject &configObject,
    QXmlStreamWriter &writer, bool canEndWithDot)
{
    const QJsonValue mainValue = configObject.value(configField);
    if (mainValue.isUndefined())
        return false;

    const auto text = [canEndWithDot](const QJsonValue &value) {
        QString string = value.toString();
        if (!canEndWithDot && string.endsWith(QLatin1Char('.')))
            string.chop(1);
        return string;
    };

    writer.writeTextElement(tagName, text(mainValue));

    const QRegularExpression translationKey(
        QStringLiteral("%1\\[(.*)\\]").arg(QRegularExpression::escape(configField)));
    for (auto it = configObject.constBegin(); it != configObject.constEnd(); ++it) {
        const QRegularExpressionMatch match = translationKey.match(it.key());
        if (!match.hasMatch())
            continue;
        writer.writeStartElement(tagName);
        writer.writeAttribute(QStringLiteral("xml:lang"), match.captured(1));
        writer.writeCharacters(text(it.value()));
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
    const QStringList types = readTroveTypes(metadata);
    const VPluginMetaData structureMetaData
        = types.isEmpty() ? VPluginMetaData() : structureForTroveType(types.first());
    const QString implicitParentApp = structureMetaData.value(parentAppKey);
    if (!implicitParentApp.isEmpty()) {
        qCDebug(TROVE_LOG) << "Implicitly specifying X-Velmor-ParentApp by it's parent structure is deprecated "
                              "and willbe removed in VF6. Either the value should be explicitly set or the "
                              "default will be used";
    }
    return implicitParentApp;
}

bool hasAppstreamComponent(const VPluginMetaData &metadata)
{
    return !metadata.value(QStringLiteral("NoDisplay"), false) && !metadata.description().isEmpty();
}

void writeAppstreamComponent(const VPluginMetaData &metadata, const QString &parentApp, QIODevice *device)
{
    QXmlStreamWriter writer(device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("component"));
    if (!parentApp.isEmpty())
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("addon"));

    writer.writeTextElement(QStringLiteral("id"), metadata.pluginId());
    if (!parentApp.isEmpty())
        writer.writeTextElement(QStringLiteral("extends"), parentApp);

    const QJsonObject rootObject = metadata.rawData().value(QStringLiteral("VPlugin")).toObject();
    translateVPluginToAppstream(QStringLiteral("name"), QStringLiteral("Name"), rootObject, writer, false);
    translateVPluginToAppstream(QStringLiteral("summary"), QStringLiteral("Description"), rootObject, writer, false);

    const auto writeElement = [&writer](const QString &tag, const QString &type, const QString &text) {
        writer.writeStartElement(tag);
        writer.writeAttribute(QStringLiteral("type"), type);
        writer.writeCharacters(text);
        writer.writeEndElement();
    };
    if (!metadata.website().isEmpty())
        writeElement(QStringLiteral("url"), QStringLiteral("homepage"), metadata.website());
    if (metadata.pluginId().startsWith(QLatin1String(TROVE_APPSTREAM_ID_PREFIX)))
        writeElement(QStringLiteral("url"), QStringLiteral("donation"),
            QStringLiteral(TROVE_DONATION_URL).arg(metadata.pluginId()));

    const QList<VAboutPerson> authors = metadata.authors();
    if (!authors.isEmpty()) {
        QStringList developers;
        for (const VAboutPerson &author : authors)
            developers.append(QStringLiteral("%1 <%2>").arg(author.name(), author.emailAddress()));
        writer.writeTextElement(QStringLiteral("developer_name"), developers.join(QStringLiteral(", ")));
    }

    if (!metadata.iconName().isEmpty())
        writeElement(QStringLiteral("icon"), QStringLiteral("stock"), metadata.iconName());

    writer.writeTextElement(QStringLiteral("project_license"), VAboutLicense::byKeyword(metadata.license()).spdx());
    writer.writeTextElement(QStringLiteral("metadata_license"), QStringLiteral("CC0-1.0"));

    writer.writeEndElement();
    writer.writeEndDocument();
}
} // namespace Trove
