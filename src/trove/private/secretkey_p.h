// Internal to libtrove: not API, never installed.
#pragma once

#include "minisign_p.h"

#include <trove/secretkey.h>
#include <trove/securebuffer.h>

#include <QString>

#include <memory>

namespace Trove
{
class SecretKeyPrivate
{
public:
    static const SecretKeyPrivate *get(const SecretKey &key) { return key.d.get(); }

    //! The signature of a file of this digest with that trusted comment.
    Minisign::SignatureRecord sign(const Minisign::Prehash &digest, const QByteArray &trustedComment) const;

    QString fileName;
    //! Why the key could not be read; empty when it could.
    QString error;
    Minisign::PublicKeyRecord publicKey;
    //! The 64-byte Ed25519 secret key.
    std::unique_ptr<SecureBuffer> key;
};
} // namespace Trove
