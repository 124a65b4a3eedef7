#pragma once

#include <trove/packagerecord.h>
#include <trove/packageverification.h>

#include <QJsonObject>
#include <QJsonValue>

// The JSON forms of what a package's record holds, shared by --files,
// --verify-installed and --show. Names and link texts are bytes: where they
// are no UTF-8, they come as base64 under a key of their own, as in the
// record's file.
namespace Trove::RecordJson
{
//! {"path", "kind", "mode", "size", "sha256", "target"}: size and sha256 for
//! a file, target for a link.
QJsonObject entry(const PackageRecordEntry &entry);

//! A path of the package: {"path": text} or {"pathBase64": base64}.
QJsonObject path(const QByteArray &path);

//! What an install was made from: {"kind": "archive" or "directory", "file",
//! "sha256"}, or null where the record does not say.
QJsonValue source(const PackageRecord &record);
} // namespace Trove::RecordJson
