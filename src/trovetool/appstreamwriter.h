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
 * Writes the AppStream component of a package with metadata to device, and
 * flushes a file device; an add-on of parentApp when that is not empty. False
 * when the device did not take all of it (its errorString() says why).
 */
bool writeAppstreamComponent(const VPluginMetaData &metadata, const QString &parentApp, QIODevice *device);

//! text without the characters that XML 1.0 cannot hold: the C0 controls but
//! tab, line feed and carriage return, lone surrogates, U+FFFE and U+FFFF.
//! The writer would put them into the document, which no reader would parse.
QString xmlText(const QString &text);
} // namespace Trove
