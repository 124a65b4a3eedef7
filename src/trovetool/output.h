#pragma once

#include <QString>

class QJsonObject;
class QJsonValue;
class QTextStream;
class VPluginMetaData;

// The output channels of trovetool, shared by all its commands. Text that
// reaches a terminal through them never holds the control characters with
// which a package's metadata could steer that terminal (sanitized()).
namespace Trove::Output
{
//! Standard output and standard error as text streams that live until the
//! process ends, so that text written without a flush still reaches them.
QTextStream &standardOutput();
QTextStream &standardError();

//! One line on standard output or standard error, flushed.
void line(const QString &text);
void errorLine(const QString &text);

//! Text on standard error without a line feed or a flush.
void rawError(const QString &text);

//! One line of a type table: written to the process's standard output in the
//! local 8-bit encoding, past the text stream, and flushed.
void tableLine(const QString &text);

//! object as one JSON document on standard output: UTF-8, on one line that
//! ends with a line feed, every control character escaped.
void jsonDocument(const QJsonObject &object);

//! The JSON form of a package that the listing and the description share:
//! "id", "version", "name", "path" (directory) and "types".
QJsonObject packageJson(const VPluginMetaData &metadata, const QString &directory);

//! text, the value of key in the metadata's "VPlugin" object as the text
//! output shows it, or null when the metadata lacks the value.
QJsonValue metadataJson(const VPluginMetaData &metadata, const QString &key, const QString &text);

//! text with each control character but tab and line feed (C0, DEL and C1)
//! replaced by U+FFFD: escape sequences, carriage returns and backspaces
//! could set a terminal's title, clear it or hide what was printed before.
QString sanitized(const QString &text);
} // namespace Trove::Output
