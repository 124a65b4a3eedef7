// Reads every field of a plug-in metadata record, as the programs that list and
// describe packages do, so that a harness reaches each reader of the record.
#pragma once

#include <vcoreaddons/vaboutlicense.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QJsonDocument>

inline qsizetype readEveryField(const VPluginMetaData &metaData)
{
    qsizetype sink = metaData.pluginId().size() + metaData.version().size() + metaData.name().size()
        + metaData.description().size() + metaData.website().size() + metaData.iconName().size()
        + metaData.serviceTypes().size();
    for (const VAboutPerson &author : metaData.authors())
        sink += author.name().size() + author.emailAddress().size();
    sink += VAboutLicense::byKeyword(metaData.license()).spdx().size();
    const QJsonObject raw = metaData.rawData();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        sink += metaData.value(it.key(), QString()).size() + metaData.value(it.key(), QStringList()).size()
            + int(metaData.value(it.key(), false));
    }
    sink += QJsonDocument(raw).toJson().size();
    return sink;
}
