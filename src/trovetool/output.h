#pragma once

#include "status.h"

#include <QString>

#include <optional>

class QIODevice;
class QJsonObject;
class QJsonValue;
class VPluginMetaData;

/**
 * The output of trovetool, shared by all its commands: what a command found
 * goes to standard output, errors and warnings to standard error. Text that
 * reaches a terminal through it never holds the control characters with
 * which a package's metadata could steer that terminal (sanitized()).
 *
 * Standard output is buffered and written past stdio, so that a listing of
 * many packages costs few writes; writing anything to standard error first
 * writes what is buffered, so that the two stay in order on a terminal. A
 * write to standard output that fails is remembered, and finish() turns it
 * into an error, as a full disk or a closed pipe must not look like success.
 */
namespace Trove::Output
{
//! With quiet, success() writes nothing; with json, warnings and the failure
//! are JSON objects. Set once, before the command runs.
void setMode(bool quiet, bool json);

//! One line of what the command found, on standard output.
void line(const QString &text);
//! One line that says that a change was made, on standard output; nothing
//! with --quiet.
void success(const QString &text);
//! object as one JSON document on standard output: UTF-8, on one line that
//! ends with a line feed, every control character escaped.
void jsonDocument(const QJsonObject &object);
//! Standard output as a device, for writers that take one (the AppStream
//! document); what is written to it shares the buffer of line().
QIODevice *standardOutputDevice();

//! One warning on standard error: the text, or {"warning": text} with --json.
void warning(const QString &text);
//! Why the run fails, on standard error: the text, or {"status", "code",
//! "message"} with --json, code being the library's error code where it gave one.
void failure(ToolStatus status, const QString &message, std::optional<int> code = std::nullopt);
//! Bytes for the terminal on standard error as they are (the progress bar),
//! after what standard output holds.
void terminalBytes(const QByteArray &bytes);

//! Routes Qt's messages (the library's warnings among them) through
//! warning(), so that they keep their order with the rest and are JSON
//! with --json.
void installMessageHandler();

//! Writes what standard output still holds; false, with the reason, when
//! that or an earlier write to it failed.
bool flush(QString *reason = nullptr);
//! Ends the run's output: writes what is buffered, and returns status; or,
//! when a write to standard output failed and the status said success,
//! OutputFailed, after one line on standard error that says why.
ToolStatus finish(ToolStatus status);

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
