/*
 * Makes PublicKey values from a key file, a base64 line or a command-line argument, and gathers
 * the trusted keys from the configuration directories. Text that was read or given goes through
 * fromText(), which leaves in the private data either the parsed record or the reason for failing.
 * An empty error is what marks a key valid, and the accessors check it before they use the record.
 */
#include "publickey.h"

#include "private/filepath_p.h"
#include "private/publickey_p.h"
#include "private/trove_debug_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Trove
{
namespace
{
//! A public key file is two short lines; anything far larger is no key, and
//! is not read whole.
constexpr qint64 MaximumKeyFileBytes = 64 * 1024;
} // namespace

PublicKey::PublicKey()
    : d(new PublicKeyPrivate)
{
}

// Defaulted here and not in the header, where PublicKeyPrivate is only declared:
// QSharedDataPointer needs the complete type to count references and delete the data.
PublicKey::PublicKey(const PublicKey &other) = default;
PublicKey::~PublicKey() = default;
PublicKey &PublicKey::operator=(const PublicKey &other) = default;

PublicKey PublicKey::fromFile(const QString &fileName)
{
    PublicKey key;
    key.d->fileName = fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        key.d->error = file.errorString();
        return key;
    }
    // One byte more than the limit tells a file that just fits from one too large: 65536 bytes
    // pass, while 65537 bytes read mean refusal, however long the rest is.
    const QByteArray text = file.read(MaximumKeyFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        key.d->error = file.errorString();
        return key;
    }
    if (text.size() > MaximumKeyFileBytes) {
        key.d->error = i18nd("libtrove5", "it is not a minisign public key");
        return key;
    }
    return fromText(text, fileName);
}

PublicKey PublicKey::fromBase64(const QByteArray &base64)
{
    return fromText(base64.trimmed(), QString());
}

PublicKey PublicKey::fromArgument(const QString &argument)
{
    // An existing file wins even if it holds no valid key; the error is then about that file.
    if (QFileInfo::exists(argument))
        return fromFile(argument);
    const PublicKey key = fromBase64(argument.toLatin1());
    // A mistyped file name reads best as the file that is missing.
    return key.isValid() ? key : fromFile(argument);
}

QStringList PublicKey::trustedKeyDirectories()
{
    QStringList directories;
    for (const QString &config : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        directories.append(joinPath({ config, QStringLiteral("trove/trusted-keys") }));
    return directories;
}

QList<PublicKey> PublicKey::trustedKeys()
{
    QList<PublicKey> keys;
    for (const QString &directory : trustedKeyDirectories()) {
        const QDir dir(directory);
        // A missing directory gives an empty list, and unreadable files are filtered out here,
        // without the warning below.
        const QStringList names = dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QString &name : names) {
            const PublicKey key = fromFile(dir.filePath(name));
            if (key.isValid())
                keys.append(key);
            else
                qCWarning(TROVE_LOG).noquote()
                    << "Ignoring the trusted key" << key.fileName() << "as" << key.errorString();
        }
    }
    return keys;
}

bool PublicKey::isValid() const
{
    return d->error.isEmpty();
}

QString PublicKey::errorString() const
{
    return d->error;
}

QString PublicKey::fileName() const
{
    return d->fileName;
}

QString PublicKey::keyId() const
{
    return isValid() ? Minisign::keyIdText(d->record.id) : QString();
}

QByteArray PublicKey::toBase64() const
{
    return isValid() ? Minisign::publicKeyBase64(d->record) : QByteArray();
}

// Two keys that are not valid are equal whatever their errors, and a valid key never equals an
// invalid one. File names do not count.
bool PublicKey::operator==(const PublicKey &other) const
{
    if (!isValid() || !other.isValid())
        return isValid() == other.isValid();
    return d->record.id == other.d->record.id && d->record.key == other.d->record.key;
}

PublicKey PublicKey::fromText(const QByteArray &text, const QString &fileName)
{
    PublicKey key;
    key.d->fileName = fileName;
    // isValid() looks at the error alone, so a parse failure must come with a reason that is not
    // empty.
    const Result<Minisign::PublicKeyRecord> parsed = Minisign::parsePublicKey(text);
    // Empty on success: the key is no longer "no key".
    key.d->error = parsed.reason();
    if (parsed)
        key.d->record = parsed.value();
    return key;
}

} // namespace Trove
