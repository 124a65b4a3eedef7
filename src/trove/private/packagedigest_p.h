// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace Trove
{
//! The lower-case hex digest of the package directory directory, taken over
//! the byte stream that Package::cryptographicHash() describes; or which file
//! could not be read, and why.
Result<QByteArray> packageDigest(const QString &directory, QCryptographicHash::Algorithm algorithm);
} // namespace Trove
