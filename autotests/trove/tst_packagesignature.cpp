/*
 * Holds the library's package signatures against the minisign program itself: what minisign signs
 * the library must verify, and what the library signs minisign must accept. The key pairs and one
 * packed archive are made once, and a fresh copy of the archive precedes each test and each data
 * row, so a test may damage it at will. A typical refusal test signs the archive correctly, breaks
 * one thing, then compares the error code and text of the verdict. Data rows carry short tags such
 * as "stranger" or "gone", which the test body turns into the matching setup. Keys, archives and
 * stray files share one temporary directory, so their names must not clash.
 */
#include "installfixtures.h"
#include "signingfixture.h"

#include <trove/packagesignature.h>
#include <trove/private/packagesignature_p.h>
#include <trove/private/secretkey_p.h>
#include <trove/secretkey.h>

#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace InstallFixtures;
using namespace SigningFixture;
using Trove::Package;
using Trove::PackageSignature;
using Trove::PublicKey;
using Trove::SecretKey;

namespace
{
// Makes a password source that answers with a fixed password. An empty password still counts as an
// answer; refusing to give one takes a source that returns false, as in refusesSecretKeys().
SecretKey::PasswordSource passwordOf(const QByteArray &password)
{
    // The password is captured by value, so the source stays usable after the caller's array is
    // gone. The buffer must already have room for the password, since the bytes are copied in
    // before setSize() is called.
    return [password](Trove::SecureBuffer &buffer, QString *) {
        std::memcpy(buffer.data(), password.constData(), size_t(password.size()));
        buffer.setSize(size_t(password.size()));
        return true;
    };
}

// Replaces the file as a whole: QSaveFile writes to a temporary file and renames it on commit.
// After a short write commit() is not reached, so an existing file keeps its old content.
bool writeText(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// Signs file with key through the library, into file.minisig.
bool troveSign(const SecretKey &key, const QString &file, const QByteArray &comment)
{
    QString error;
    const QByteArray signature = key.signFile(file, comment, &error);
    // An empty signature is how signFile() reports failure. The reason is printed here because the
    // caller gets no more than a bool.
    if (signature.isEmpty()) {
        qWarning() << error;
        return false;
    }
    return writeText(PackageSignature::signatureFileFor(file), signature);
}
} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase() once at
// the start and init() before each test function and each of its data rows. Functions ending in
// _data() fill the table for the test of the same name.
class tst_PackageSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void verifiesWhatMinisignSigned();
    void minisignVerifiesWhatTroveSigned_data();
    void minisignVerifiesWhatTroveSigned();
    void refusesWhatDoesNotVerify_data();
    void refusesWhatDoesNotVerify();
    void matchesTheSignedPackage_data();
    void matchesTheSignedPackage();
    void verifiesThePackageAnArchiveHolds();
    void noticesAnArchiveChangedAfterVerification();
    void refusesSecretKeys_data();
    void refusesSecretKeys();
    void readsPublicKeys_data();
    void readsPublicKeys();
    void namesKeysAsMinisignDoes();
    void keepsTheNumbersOfItsErrors();
    void trustsTheKeysOfUserAndSystem();

private:
    QString path(const QString &name) const { return m_work.filePath(name); }

    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir m_work;
    // The key the tests sign with and, in the refusal tests, the only one trusted.
    KeyPair m_author;
    // A genuine second key, used where a signature is sound but its key is not trusted, and to
    // tell two keys apart.
    KeyPair m_stranger;
    //! A package archive of org.example.signed version 1.2.
    QString m_archive;
    // The archive as packed. Tests work on m_archive and leave this one alone, since each later
    // copy comes from it.
    QString m_pristine;
};

void tst_PackageSignature::initTestCase()
{
    QVERIFY(m_work.isValid());
    // A failure in this function makes Qt Test skip all the tests, so a missing minisign shows up
    // as one clear message instead of many failed runs.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty(),
        "minisign is missing: tools/install-deps.sh installs it");
    m_author = generateKeyPair(m_work.path(), QStringLiteral("author"));
    m_stranger = generateKeyPair(m_work.path(), QStringLiteral("stranger"));
    QVERIFY(!m_author.keyId.isEmpty() && !m_stranger.keyId.isEmpty());

    // The identifier and version packed here are what verifyPackageArchive() finds inside the
    // archive, so they must agree with the "id=org.example.signed version=1.2" comments of the
    // tests.
    QVERIFY(writePackage(
        path(QStringLiteral("pkg")), metadataJson(QStringLiteral("org.example.signed"), QStringLiteral("1.2"))));
    m_pristine = path(QStringLiteral("pristine.tar.gz"));
    QVERIFY(makeArchive(QStringLiteral("tar.gz"), path(QStringLiteral("pkg")), m_pristine, true));
    // Only the name is set here; init() creates the file.
    m_archive = path(QStringLiteral("signed.tar.gz"));
}

// Every test starts from the archive as it was packed, without a signature.
void tst_PackageSignature::init()
{
    // QFile::copy() does not overwrite, so the old archive has to go first. The results of both
    // removals are ignored because either file may be absent, as on the first run or after the
    // "gone" row.
    QFile::remove(m_archive);
    QFile::remove(PackageSignature::signatureFileFor(m_archive));
    QVERIFY(QFile::copy(m_pristine, m_archive));
}

void tst_PackageSignature::verifiesWhatMinisignSigned()
{
    const Run signing = minisignSign(m_author, m_archive, QStringLiteral("id=org.example.signed version=1.2"));
    QVERIFY2(signing.status == 0, signing.output.constData());

    // The stranger's key comes first, so the test passes only if the signing key is looked up in
    // the list and not simply taken from its front.
    const QList<PublicKey> keys { PublicKey::fromFile(m_stranger.publicKey), PublicKey::fromFile(m_author.publicKey) };
    // The empty path selects the default signature file beside the archive, which signatureFile()
    // confirms below.
    const PackageSignature signature = PackageSignature::verifyPackageArchive(m_archive, QString(), keys);
    QVERIFY2(signature.isVerified(), qPrintable(signature.errorString()));
    QCOMPARE(signature.error(), Package::NoError);
    QCOMPARE(signature.keyId(), m_author.keyId);
    QCOMPARE(signature.signer().fileName(), m_author.publicKey);
    QCOMPARE(signature.signatureFile(), m_archive + QStringLiteral(".minisig"));
    QCOMPARE(signature.trustedComment(), QStringLiteral("id=org.example.signed version=1.2"));
    QCOMPARE(signature.packageId(), QStringLiteral("org.example.signed"));
    QCOMPARE(signature.packageVersion(), QStringLiteral("1.2"));
}

void tst_PackageSignature::minisignVerifiesWhatTroveSigned_data()
{
    // A tag, not a path: empty means the author's key as generated, "cheap" a protected copy of
    // it, "minisign" a new pair protected by minisign itself.
    QTest::addColumn<QString>("secretKey");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("key without password") << QString() << QByteArray();
    QTest::newRow("key protected with low scrypt costs") << QStringLiteral("cheap") << QByteArray("pass word");
    // minisign's own settings: a gigabyte and seconds of scrypt, once.
    QTest::newRow("key protected by minisign") << QStringLiteral("minisign") << QByteArray("s3cret");
}

void tst_PackageSignature::minisignVerifiesWhatTroveSigned()
{
    QFETCH(QString, secretKey);
    QFETCH(QByteArray, password);

    // A copy, so that the changes below do not reach m_author, which later tests rely on.
    KeyPair key = m_author;
    if (secretKey == QLatin1String("cheap")) {
        // Only the path of the secret key changes. Protecting a key leaves the key itself as it
        // is, so the author's public key and key id still apply to the checks below.
        key.secretKey = path(QStringLiteral("cheap.key"));
        QVERIFY(protectKey(m_author.secretKey, key.secretKey, password));
    } else if (secretKey == QLatin1String("minisign")) {
        key = generateKeyPair(m_work.path(), QStringLiteral("protected"), password);
        QVERIFY(!key.keyId.isEmpty());
    }
    const SecretKey loaded = SecretKey::load(key.secretKey, passwordOf(password));
    QVERIFY2(loaded.isValid(), qPrintable(loaded.errorString()));
    QCOMPARE(loaded.keyId(), key.keyId);
    QVERIFY(troveSign(loaded, m_archive, "id=org.example.signed version=1.2"));

    const Run verifying = minisignVerify(key, m_archive);
    QVERIFY2(verifying.status == 0, verifying.output.constData());
    // The newline belongs to the check: without it a comment that went on after the version, such
    // as version=1.20, would pass as well.
    QVERIFY(verifying.output.contains("Trusted comment: id=org.example.signed version=1.2\n"));
    // And the public key that the secret one holds is the one minisign wrote.
    QCOMPARE(loaded.publicKey(), PublicKey::fromFile(key.publicKey));
    // Compares the whole text of the public key file byte for byte, including its comment line and
    // final newline, not just the key.
    QCOMPARE(
        Trove::Minisign::formatPublicKey(Trove::SecretKeyPrivate::get(loaded)->publicKey), readFile(key.publicKey));
}

void tst_PackageSignature::refusesWhatDoesNotVerify_data()
{
    // Names what is done to the signed archive or its signature; refusesWhatDoesNotVerify() acts
    // on it.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("error");
    //! The start of the message; %A stands for the archive, %S for its signature.
    QTest::addColumn<QString>("message");

    QTest::newRow("a flipped byte in the archive")
        << "archive" << int(Package::SignatureMismatchError)
        << "The signature %S does not match %A: the archive was changed after it was signed";
    // Expects the same text as the changed comment below: minisign's second, global signature
    // covers both the first signature and the trusted comment, so a change to either breaks it.
    QTest::newRow("a flipped byte in the signature")
        << "signature" << int(Package::SignatureMismatchError)
        << "The signature %S was changed after it was signed (its trusted comment, say), or is damaged";
    QTest::newRow("a trusted comment changed")
        << "comment" << int(Package::SignatureMismatchError)
        << "The signature %S was changed after it was signed (its trusted comment, say), or is damaged";
    QTest::newRow("a key that is not trusted")
        << "stranger" << int(Package::UntrustedKeyError) << "%A is signed by the key %K, which is not trusted";
    QTest::newRow("no signature") << "none" << int(Package::SignatureMissingError)
                                  << "%A is not signed: there is no signature %S";
    QTest::newRow("a file that is no signature") << "garbage" << int(Package::UnreadableSignatureError)
                                                 << "Could not read the signature %S: it is not a minisign signature";
    QTest::newRow("a legacy signature")
        << "legacy" << int(Package::UnreadableSignatureError)
        << "Could not read the signature %S: it is a legacy signature, which covers the whole file";
    // The message stops after the colon because the rest is the reason for the failed read; the
    // test compares only the beginning.
    QTest::newRow("a signature that cannot be read")
        << "directory" << int(Package::UnreadableSignatureError) << "Could not read the signature %S: ";
    QTest::newRow("an archive that is gone")
        << "gone" << int(Package::PackageFileNotFoundError) << "No such file: %A: No such file or directory";
}

void tst_PackageSignature::refusesWhatDoesNotVerify()
{
    QFETCH(QString, damage);
    QFETCH(int, error);
    QFETCH(QString, message);

    const QString signatureFile = PackageSignature::signatureFileFor(m_archive);
    // The stranger's signature is correct in itself. It must fail solely because the list of keys
    // below holds no more than the author's.
    const KeyPair &signer = damage == QLatin1String("stranger") ? m_stranger : m_author;
    // With -l minisign signs the file's content directly instead of its digest, which gives the
    // legacy format.
    const QStringList more = damage == QLatin1String("legacy") ? QStringList { QStringLiteral("-l") } : QStringList();
    QVERIFY(
        minisignSign(signer, m_archive, QStringLiteral("id=org.example.signed version=1.2"), QString(), {}, more).status
        == 0);
    // A minisign signature has four lines: untrusted comment, base64 signature, trusted comment,
    // base64 global signature. The final newline yields an empty fifth element, so join() restores
    // the file exactly.
    QList<QByteArray> lines = readFile(signatureFile).split('\n');
    if (damage == QLatin1String("archive")) {
        QVERIFY(flipByte(m_archive, 100));
    } else if (damage == QLatin1String("signature")) {
        // The last byte of the Ed25519 signature of the archive's digest.
        QByteArray record = QByteArray::fromBase64(lines.at(1));
        // The decoded record is two bytes of algorithm, eight of key id and 64 of signature.
        // Flipping one bit of the last byte keeps the length, algorithm and key id intact, so the
        // file still parses and its key is found; only the check of the signature can fail.
        record[record.size() - 1] = char(record.at(record.size() - 1) ^ 0x01);
        lines[1] = record.toBase64();
        QVERIFY(writeText(signatureFile, lines.join('\n')));
    } else if (damage == QLatin1String("comment")) {
        // The prefix stays, so the line is still read as a trusted comment. Only the version
        // differs from the one the global signature was made for.
        lines[2] = "trusted comment: id=org.example.signed version=9.9";
        QVERIFY(writeText(signatureFile, lines.join('\n')));
    } else if (damage == QLatin1String("none")) {
        QVERIFY(QFile::remove(signatureFile));
    } else if (damage == QLatin1String("garbage")) {
        QVERIFY(writeText(signatureFile, "untrusted comment: hello\nnot base64 at all\n"));
    } else if (damage == QLatin1String("directory")) {
        // A directory in the file's place cannot be read even by root, whereas taking away
        // permissions would not stop root.
        QVERIFY(QFile::remove(signatureFile));
        QVERIFY(QDir().mkdir(signatureFile));
    } else if (damage == QLatin1String("gone")) {
        QVERIFY(QFile::remove(m_archive));
    }

    const QList<PublicKey> keys { PublicKey::fromFile(m_author.publicKey) };
    const PackageSignature signature = PackageSignature::verify(m_archive, QString(), keys);
    // Cleared before the checks, since a failing QVERIFY returns at once and init() removes files,
    // not directories. The leftover would then get in the way of the next signature.
    if (damage == QLatin1String("directory"))
        QVERIFY(QDir().rmdir(signatureFile));
    QVERIFY(!signature.isVerified());
    QCOMPARE(int(signature.error()), error);
    message.replace(QLatin1String("%A"), m_archive)
        .replace(QLatin1String("%S"), signatureFile)
        .replace(QLatin1String("%K"), m_stranger.keyId);
    QVERIFY2(signature.errorString().startsWith(message), qPrintable(signature.errorString()));
    // No refused signature may name a signer, not even when the key id is known, as for the
    // stranger below.
    QVERIFY(!signature.signer().isValid());
    if (damage == QLatin1String("stranger"))
        QCOMPARE(signature.keyId(), m_stranger.keyId);
}

void tst_PackageSignature::matchesTheSignedPackage_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    // Here 0 stands for a match. Any text starts with the empty message, so for the accepted rows
    // the error code decides.
    QTest::newRow("the package") << "id=org.example.signed version=1.2" << 0 << QString();
    // The fields are found by name: their order, the double space and the unknown timestamp field
    // make no difference.
    QTest::newRow("fields in another order, more fields")
        << "timestamp=1700000000 version=1.2  id=org.example.signed" << 0 << QString();
    QTest::newRow("another package")
        << "id=org.example.other version=1.2" << int(Package::SignatureCommentMismatchError)
        << "%A is signed for org.example.other version 1.2, not for org.example.signed version 1.2";
    // Without this refusal the signature of an old release could pass an old archive off as
    // version 1.2.
    QTest::newRow("an older version")
        << "id=org.example.signed version=1.1" << int(Package::SignatureCommentMismatchError)
        << "%A is signed for org.example.signed version 1.1, not for org.example.signed version 1.2";
    // These fields use colons, so there is no id= or version= to find, and the message quotes the
    // comment with its tabs.
    QTest::newRow("minisign's own comment")
        << "timestamp:1700000000\tfile:signed.tar.gz\thashed" << int(Package::SignatureCommentMismatchError)
        << "The signature %S names no package: its trusted comment is "
           "\"timestamp:1700000000\tfile:signed.tar.gz\thashed\"";
    // The first id alone would match. A repeated field is refused as ambiguous instead of letting
    // the first or the last one win.
    QTest::newRow("two identifiers") << "id=org.example.signed id=org.example.other version=1.2"
                                     << int(Package::SignatureCommentMismatchError)
                                     << "The signature %S names no package";
}

void tst_PackageSignature::matchesTheSignedPackage()
{
    QFETCH(QString, comment);
    QFETCH(int, error);
    QFETCH(QString, message);

    QVERIFY(minisignSign(m_author, m_archive, comment).status == 0);
    const PackageSignature signature
        = PackageSignature::verify(m_archive, QString(), { PublicKey::fromFile(m_author.publicKey) });
    // Holds for the mismatching rows too: verify() judges the bytes and the key, and leaves the
    // comparison with a package to matching().
    QVERIFY2(signature.isVerified(), qPrintable(signature.errorString()));
    QCOMPARE(signature.trustedComment(), comment);

    const PackageSignature matched = signature.matching(QStringLiteral("org.example.signed"), QStringLiteral("1.2"));
    QCOMPARE(int(matched.error()), error);
    message.replace(QLatin1String("%A"), m_archive)
        .replace(QLatin1String("%S"), PackageSignature::signatureFileFor(m_archive));
    QVERIFY2(matched.errorString().startsWith(message), qPrintable(matched.errorString()));
    // The verdict that was matched stays as it was.
    QVERIFY(signature.isVerified());
}

void tst_PackageSignature::verifiesThePackageAnArchiveHolds()
{
    // A signature that holds for the bytes, moved onto an archive of another
    // version: the metadata inside tells.
    QVERIFY(minisignSign(m_author, m_archive, QStringLiteral("id=org.example.signed version=1.1")).status == 0);
    const QList<PublicKey> keys { PublicKey::fromFile(m_author.publicKey) };
    // Passes although the comment says 1.1 and the archive holds 1.2, because verify() does not
    // compare the two. verifyPackageArchive() does, and fails on the same files.
    QVERIFY(PackageSignature::verify(m_archive, QString(), keys).isVerified());
    const PackageSignature signature = PackageSignature::verifyPackageArchive(m_archive, QString(), keys);
    QCOMPARE(signature.error(), Package::SignatureCommentMismatchError);
    QCOMPARE(signature.errorString(),
        m_archive
            + QStringLiteral(" is signed for org.example.signed version 1.1, not for org.example.signed version 1.2"));

    // A signature named explicitly is read from there.
    const QString elsewhere = path(QStringLiteral("elsewhere.minisig"));
    QVERIFY(
        minisignSign(m_author, m_archive, QStringLiteral("id=org.example.signed version=1.2"), elsewhere).status == 0);
    // The default signature file still says version 1.1, so this succeeds only if the signature is
    // really read from elsewhere.
    QVERIFY(PackageSignature::verifyPackageArchive(m_archive, elsewhere, keys).isVerified());
}

void tst_PackageSignature::noticesAnArchiveChangedAfterVerification()
{
    QVERIFY(minisignSign(m_author, m_archive, QStringLiteral("id=org.example.signed version=1.2")).status == 0);
    const PackageSignature signature
        = PackageSignature::verify(m_archive, QString(), { PublicKey::fromFile(m_author.publicKey) });
    QVERIFY(signature.isVerified());
    QVERIFY(signature.isArchiveUnchanged());

    // Written with the same bytes, as a swap of the content would be.
    const QByteArray bytes = readFile(m_archive);
    QFile file(m_archive);
    // Opened in place instead of going through writeText(), which would put a new file under the
    // name. The change to be noticed is thus one within the same file.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Closing flushes what QFile still buffers, so the rewrite is complete before the next check.
    file.close();
    // The content is identical, so a comparison of digests would find nothing; the answer has to
    // come from something other than the bytes.
    QVERIFY(!signature.isArchiveUnchanged());
}

void tst_PackageSignature::refusesSecretKeys_data()
{
    // Names the key file to load: "cheap" is protected with the password "right", "public" is the
    // author's public key, and "missing" is never created.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("error");

    QTest::newRow("a wrong password") << "cheap" << QByteArray("wrong") << "wrong password";
    // An empty password in this table means that the source refuses to answer, not that it answers
    // with an empty one.
    QTest::newRow("no password") << "cheap" << QByteArray() << "it is protected by a password, and none was given";
    QTest::newRow("a public key") << "public" << QByteArray() << "it is not a minisign secret key";
    QTest::newRow("no file") << "missing" << QByteArray() << "No such file or directory";
}

void tst_PackageSignature::refusesSecretKeys()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, password);
    QFETCH(QString, error);

    QString file = path(key + QStringLiteral(".key"));
    // Both "cheap" rows write the same cheap.key, a name minisignVerifiesWhatTroveSigned() uses as
    // well, so protectKey() has to cope with a file that already exists.
    if (key == QLatin1String("cheap"))
        QVERIFY(protectKey(m_author.secretKey, file, "right"));
    else if (key == QLatin1String("public"))
        file = m_author.publicKey;
    // The refusing source leaves its error string untouched, so the expected text has to come from
    // load().
    const SecretKey::PasswordSource source = password.isEmpty()
        ? SecretKey::PasswordSource([](Trove::SecureBuffer &, QString *) { return false; })
        : passwordOf(password);
    const SecretKey loaded = SecretKey::load(file, source);
    QVERIFY(!loaded.isValid());
    QCOMPARE(loaded.errorString(), error);
    QString signingError;
    // A key that failed to load may still be asked to sign: it returns nothing and repeats the
    // error of loading.
    QVERIFY(loaded.signFile(m_archive, "id=x version=1", &signingError).isEmpty());
    QCOMPARE(signingError, error);
}

void tst_PackageSignature::readsPublicKeys_data()
{
    // Tells how the key is handed over. An empty error beside it means that the key must be valid.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("error");

    QTest::newRow("minisign's file") << "file" << QString();
    QTest::newRow("the base64 line as an argument") << "base64" << QString();
    QTest::newRow("a file of the base64 line alone") << "line" << QString();
    QTest::newRow("a secret key") << "secret"
                                  << "it is not a minisign public key";
    QTest::newRow("a missing file") << "missing"
                                    << "No such file or directory";
}

void tst_PackageSignature::readsPublicKeys()
{
    QFETCH(QString, form);
    QFETCH(QString, error);

    const QByteArray line = readFile(m_author.publicKey).split('\n').at(1);
    PublicKey key;
    if (form == QLatin1String("file")) {
        key = PublicKey::fromArgument(m_author.publicKey);
    } else if (form == QLatin1String("base64")) {
        // fromArgument() takes the key itself as well as a path to it, so both forms go through
        // the same call.
        key = PublicKey::fromArgument(QString::fromLatin1(line));
    } else if (form == QLatin1String("line")) {
        QVERIFY(writeText(path(QStringLiteral("line.pub")), line + '\n'));
        key = PublicKey::fromFile(path(QStringLiteral("line.pub")));
    } else if (form == QLatin1String("secret")) {
        key = PublicKey::fromArgument(m_author.secretKey);
    } else {
        // Nothing creates nothing.pub. The expected error is that of a missing file, so an
        // argument that is no key is reported as a path.
        key = PublicKey::fromArgument(path(QStringLiteral("nothing.pub")));
    }
    QCOMPARE(key.errorString(), error);
    QCOMPARE(key.isValid(), error.isEmpty());
    if (key.isValid()) {
        QCOMPARE(key.keyId(), m_author.keyId);
        // Equality concerns the key, not its origin: one given as base64 equals the same key read
        // from a file.
        QCOMPARE(key, PublicKey::fromFile(m_author.publicKey));
        QVERIFY(key != PublicKey::fromFile(m_stranger.publicKey));
    }
}

// Example: the bytes 56 4f 0e 9d 7c 2b 1a 03, read from the last to the first, give
// 031A2B7C9D0E4F56; dropping the leading zero leaves the 15 digits expected here.
void tst_PackageSignature::namesKeysAsMinisignDoes()
{
    // The little-endian number, without leading zeros, as "minisign -G" writes
    // it into the public key's comment.
    QCOMPARE(Trove::Minisign::keyIdText({ 0x56, 0x4f, 0x0e, 0x9d, 0x7c, 0x2b, 0x1a, 0x03 }),
        QStringLiteral("31A2B7C9D0E4F56"));
}

void tst_PackageSignature::keepsTheNumbersOfItsErrors()
{
    // Callers and scripts test for these numbers.
    const QList<int> numbers { Package::SignatureMissingError, Package::SignatureMismatchError,
        Package::UntrustedKeyError, Package::SignatureCommentMismatchError, Package::SignerChangedError,
        Package::SignedDowngradeError, Package::UnreadableSignatureError };
    QCOMPARE(numbers, QList<int>({ 115, 116, 117, 118, 119, 120, 121 }));
    // What comes later takes numbers of its own after them: a code between
    // would take 115 a second time.
    QCOMPARE(int(Package::PackageUninstallError) + 1, int(Package::SignatureMissingError));
}

void tst_PackageSignature::trustsTheKeysOfUserAndSystem()
{
    const QString user = path(QStringLiteral("config-home"));
    const QString system = path(QStringLiteral("config-dir"));
    // The variables stay set for the rest of the process and nothing restores them, so a test
    // added after this one would see these directories too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(user));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system));
    // The user's directory must come before the system's. Neither exists yet at this point, so the
    // list is expected to name directories whether or not they are there.
    QCOMPARE(PublicKey::trustedKeyDirectories(),
        QStringList({ user + QStringLiteral("/trove/trusted-keys"), system + QStringLiteral("/trove/trusted-keys") }));
    QVERIFY(QDir().mkpath(user + QStringLiteral("/trove/trusted-keys")));
    QVERIFY(QDir().mkpath(system + QStringLiteral("/trove/trusted-keys")));
    QVERIFY(QFile::copy(m_author.publicKey, user + QStringLiteral("/trove/trusted-keys/author.pub")));
    QVERIFY(QFile::copy(m_stranger.publicKey, system + QStringLiteral("/trove/trusted-keys/stranger.pub")));
    // This name lacks the .pub ending, yet the warning expected below shows that the file is read
    // all the same.
    QVERIFY(writeText(system + QStringLiteral("/trove/trusted-keys/broken"), "no key\n"));
    QVERIFY(writeText(system + QStringLiteral("/trove/trusted-keys/.hidden.pub"), "no key either\n"));

    // Has to be announced before trustedKeys() runs. It also works as a check: the test fails if
    // exactly this warning does not appear.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("Ignoring the trusted key %1/trove/trusted-keys/broken as it is not a minisign "
                                  "public key")
                       .arg(system)));
    const QList<PublicKey> keys = PublicKey::trustedKeys();
    // One unusable file costs only itself: both good keys are still returned, the user's first, in
    // the order of the directories.
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0).keyId(), m_author.keyId);
    QCOMPARE(keys.at(1).keyId(), m_stranger.keyId);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_PackageSignature)

#include "tst_packagesignature.moc"
