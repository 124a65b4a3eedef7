#pragma once

#include <QString>

class QIODevice;
class QJsonObject;
class QXmlStreamWriter;
class VPluginMetaData;

namespace Trove
{
/**
 * Writes the element tagName with the value of configField in configObject,
 * then one element with an "xml:lang" attribute per translation of it (keys
 * such as "Name[de]"). Returns false, writing nothing, when configField is
 * absent. Unless canEndWithDot is set, one final '.' is dropped from each text:
 * AppStream names and summaries end without one.
 */
bool translateVPluginToAppstream(const QString &tagName, const QString &configField, const QJsonObject &configObject,
    QXmlStreamWriter &writer, bool canEndWithDot);

/**
 * The application that the package is an add-on of: its own
 * "X-Velmor-ParentApp", else (deprecated, and said so on the debug channel)
 * that of the structure of its first package type; empty for none.
 */
QString appstreamParentApp(const VPluginMetaData &metadata);

//! Whether --appstream-metainfo writes a document for metadata at all: not
//! for a package marked "NoDisplay", nor for one without a description.
bool hasAppstreamComponent(const VPluginMetaData &metadata);

/**
 * Writes the AppStream component of a package with metadata to device; an
 * add-on of parentApp when that is not empty.
 */
void writeAppstreamComponent(const VPluginMetaData &metadata, const QString &parentApp, QIODevice *device);
} // namespace Trove
