// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"

#include <QByteArray>
#include <QString>

#include <array>

// minisign's files, byte for byte, so that a signature made here verifies with
// "minisign -V" and one made with "minisign -S" verifies here. Each file is
// text, lines ending in "\n" (a "\r" before it is dropped):
//
//   untrusted comment: <free text, covered by nothing>
//   <base64 of a record>
//
// and a signature file goes on with
//
//   trusted comment: <text that the second signature covers>
//   <base64 of the Ed25519 signature of the record's signature followed by
//    that text>
//
// The records, numbers little-endian:
//   public key  "Ed", key id (8 bytes), Ed25519 public key (32)
//   signature   "ED", key id (8), Ed25519 signature (64) of the BLAKE2b-512
//               digest of the signed file; the legacy "Ed" signs the file's
//               bytes themselves, which would need the whole file in memory
//   secret key  "Ed", KDF "Sc" (scrypt) or two NUL bytes (none), "B2", salt
//               (32), scrypt's opslimit (8) and memlimit (8), then 104 bytes:
//               key id (8), Ed25519 secret key (64), BLAKE2b-256 checksum (32)
//               of "Ed", key id and secret key; with scrypt these 104 bytes are
//               XORed with as many bytes that scrypt derives from the password
//               and salt.

namespace Trove
{
namespace Minisign
{
constexpr int KeyIdBytes = 8;
constexpr int PublicKeyBytes = 32;
constexpr int SecretKeyBytes = 64;
constexpr int SignatureBytes = 64;
constexpr int PrehashBytes = 64;
constexpr int ChecksumBytes = 32;
constexpr int SaltBytes = 32;
//! What minisign reads of a password, and of a trusted comment.
constexpr int PasswordMaxBytes = 1024;
constexpr int TrustedCommentMaxBytes = 8192;

using KeyId = std::array<unsigned char, KeyIdBytes>;
using Prehash = std::array<unsigned char, PrehashBytes>;

//! The key id as minisign prints it: the little-endian number in upper-case
//! hex digits, without leading zeros.
QString keyIdText(const KeyId &id);

struct PublicKeyRecord
{
    KeyId id {};
    std::array<unsigned char, PublicKeyBytes> key {};
};

//! A public key file's text, or its base64 line alone (what "minisign -P"
//! takes); or why the text is no public key.
Result<PublicKeyRecord> parsePublicKey(const QByteArray &text);

//! A public key file's text, as "minisign -G" writes it.
QByteArray formatPublicKey(const PublicKeyRecord &key);
//! Its second line alone, the key's base64.
QByteArray publicKeyBase64(const PublicKeyRecord &key);

struct SignatureRecord
{
    KeyId id {};
    std::array<unsigned char, SignatureBytes> signature {};
    QByteArray trustedComment;
    std::array<unsigned char, SignatureBytes> commentSignature {};
};

//! A signature file's text; a legacy signature is refused, with that reason.
Result<SignatureRecord> parseSignature(const QByteArray &text);

//! A signature file's text, with untrustedComment on its first line.
QByteArray formatSignature(const SignatureRecord &signature, const QByteArray &untrustedComment);

//! Whether signature, as a signature of the digest and of its trusted
//! comment, was made by key: both of its signatures must hold.
bool signatureHolds(const SignatureRecord &signature, const Prehash &digest, const PublicKeyRecord &key);
//! Whether the trusted comment's signature holds; it needs no digest.
bool commentSignatureHolds(const SignatureRecord &signature, const PublicKeyRecord &key);

//! The BLAKE2b-512 digest of what can be read from fd, read once, to its
//! end; or the error number of the read that failed, with the system's words.
Result<Prehash> prehashFile(int fd);

//! Makes libsodium ready; false (and a warning) where it cannot be, which
//! leaves every operation of this file failing.
bool initializeSodium();
} // namespace Minisign
} // namespace Trove
