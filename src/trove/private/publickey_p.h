// Internal to libtrove: not API, never installed.
#pragma once

#include "minisign_p.h"

#include <QSharedData>
#include <QString>

namespace Trove
{
class PublicKeyPrivate : public QSharedData
{
public:
    Minisign::PublicKeyRecord record;
    QString fileName;
    //! Why the key is not valid; empty for a valid one.
    QString error = QStringLiteral("no key");
};
} // namespace Trove
