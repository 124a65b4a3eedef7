// Internal to libtrove: not API, never installed.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace Trove
{
//! The lower-case hex digest of the package directory directory, taken over
//! the byte stream that Package::cryptographicHash() describes; empty when a
//! file cannot be read.
QByteArray packageDigest(const QString &directory, QCryptographicHash::Algorithm algorithm);
} // namespace Trove
