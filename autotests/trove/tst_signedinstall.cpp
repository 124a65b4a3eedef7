// Signed installs through the library's PackageJob: an archive with a
// signature is verified before anything is extracted, the policy of the
// user's and the system's configuration asks for signatures, and a package
// installed from a signed archive pins its signer and its version.

#include "installfixtures.h"
#include "signingfixture.h"

#include <trove/package.h>
#include <trove/packagejob.h>
#include <trove/packagesignature.h>
#include <trove/packagestructure.h>
#include <trove/publickey.h>

#include <vcoreaddons/vjob.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <pwd.h>
#include <unistd.h>

using namespace InstallFixtures;
using namespace SigningFixture;
using Trove::Package;
using Trove::PackageJob;
using Trove::PackageSignature;
using Trove::PublicKey;

namespace
{
// Serves both as the id in the metadata and as the name of the package's directory, in the sources
// as well as under the install root.
const QString s_id = QStringLiteral("org.example.signed");

// The error starts at -1 so that an outcome nobody filled in does not pass for success, which is
// 0.
struct Outcome
{
    int error = -1;
    QString text;
};

enum class Operation { Install, Update, Replace };

// Runs one job over a plain structure, with the job's options set by
// configure, to its result.
Outcome runJob(Operation operation, const QString &src, const QString &root,
    const std::function<void(PackageJob *)> &configure = nullptr)
{
    // Static, so that it outlives each package that points to it.
    static Trove::PackageStructure structure;
    Package package(&structure);
    auto *job = new PackageJob(&package);
    if (configure)
        configure(job);
    // The options are set by now: configure runs before the operation is started, and exec() then
    // runs the job to its end before its error and text are read.
    switch (operation) {
    case Operation::Install:
        job->install(src, root);
        break;
    case Operation::Update:
        job->update(src, root);
        break;
    case Operation::Replace:
        job->replace(src, root);
        break;
    }
    job->exec();
    return { job->error(), job->errorText() };
}

// Reads the version from the installed metadata rather than from the record, so it tells which
// package's files are really in place. Metadata that cannot be parsed gives an empty string.
QString installedVersion(const QString &packageDirectory)
{
    const QJsonObject metadata
        = QJsonDocument::fromJson(readFile(packageDirectory + QStringLiteral("/metadata.json"))).object();
    return metadata.value(QStringLiteral("VPlugin")).toObject().value(QStringLiteral("Version")).toString();
}

// A record that is not valid JSON gives an empty object, in which every lookup yields an empty
// value.
QJsonObject recordOf(const QString &packageDirectory)
{
    return QJsonDocument::fromJson(readFile(packageDirectory + QStringLiteral("/.trove-record.json"))).object();
}

/**
 * Writes into dir a key pair like from's but with the key id of as: minisign
 * key ids are chosen by whoever makes the key, so that another author may
 * give his key the id of one that users pinned.
 */
KeyPair forgeKeyId(const KeyPair &from, const KeyPair &as, const QString &dir)
{
    // The first line of a minisign key file is a comment, the second the key's record in base64.
    // The id is 8 bytes of the decoded record, at an offset that depends on the kind of key.
    const auto idOf = [](const QString &file, int offset) {
        return QByteArray::fromBase64(readFile(file).split('\n').at(1)).mid(offset, 8);
    };
    const QByteArray id = idOf(as.publicKey, 2);
    KeyPair forged { dir + QStringLiteral("/forged.pub"), dir + QStringLiteral("/forged.key"), as.keyId };
    // The id starts at byte 2 of a public record and at byte 54 of a secret one. Both halves must
    // get the same id, as signatures carry the id from the secret key and are matched to the
    // public key by it.
    for (const auto &[source, target, offset] :
        { std::tuple(from.publicKey, forged.publicKey, 2), std::tuple(from.secretKey, forged.secretKey, 54) }) {
        QList<QByteArray> lines = readFile(source).split('\n');
        QByteArray record = QByteArray::fromBase64(lines.at(1));
        // Eight bytes replace eight, so everything behind the id stays where it was and the key
        // material remains that of from.
        record.replace(offset, 8, id);
        lines[1] = record.toBase64();
        if (!writeFile(target, lines.join('\n')))
            return KeyPair();
    }
    return forged;
}
} // namespace

class tst_SignedInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, while init() runs before each test function and again before each of its data
    // rows.
    void initTestCase();
    void init();
    void installsASignedArchive();
    void refusesWhatDoesNotVerify_data();
    void refusesWhatDoesNotVerify();
    void followsThePolicy_data();
    void followsThePolicy();
    void pinsTheSigner_data();
    void pinsTheSigner();

private:
    QString path(const QString &relative) const { return m_work.filePath(relative); }
    //! A tar.gz of the package at version, signed by key (none: unsigned)
    //! with the trusted comment (empty: the package's own).
    QString archive(
        const QString &name, const QString &version, const KeyPair *key = nullptr, const QString &comment = QString());
    // The directory packages are installed into; a package ends up in a subdirectory named after
    // its id, which is what installed() gives.
    QString root() const { return path(QStringLiteral("root")); }
    QString installed() const { return root() + QLatin1Char('/') + s_id; }

    QTemporaryDir m_work;
    KeyPair m_author;
    KeyPair m_stranger;
    // The stranger's key material under the author's key id, so a check that compares ids alone
    // would take it for the author's.
    KeyPair m_forged;
    //! Trusts the author and the stranger.
    std::function<void(PackageJob *)> m_trustBoth;
};

void tst_SignedInstall::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("keys"))));
    m_author = generateKeyPair(path(QStringLiteral("keys")), QStringLiteral("author"));
    m_stranger = generateKeyPair(path(QStringLiteral("keys")), QStringLiteral("stranger"));
    // An empty key id is how a failed key pair shows, for forgeKeyId() too.
    QVERIFY(!m_author.keyId.isEmpty() && !m_stranger.keyId.isEmpty());
    m_forged = forgeKeyId(m_stranger, m_author, path(QStringLiteral("keys")));
    QVERIFY(!m_forged.keyId.isEmpty());
    // The forged key is trusted as well. Otherwise its archive would be refused as signed by an
    // untrusted key, and pinsTheSigner() would not get as far as the pin.
    const QList<PublicKey> trusted { PublicKey::fromFile(m_author.publicKey), PublicKey::fromFile(m_stranger.publicKey),
        PublicKey::fromFile(m_forged.publicKey) };
    // The list is captured by value because the function outlives this method.
    m_trustBoth = [trusted](PackageJob *job) { job->setTrustedKeys(trusted); };
    // Both variables point into the work directory, so the configuration of the machine that runs
    // the tests has no say in the results.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(path(QStringLiteral("system-config"))));
}

void tst_SignedInstall::init()
{
    // The keys directory is left out on purpose: the key pairs are made once and serve all tests.
    // Emptying the two configuration directories keeps one row's policy from reaching the next.
    for (const char *dir : { "root", "config", "system-config", "archives" }) {
        QDir(path(QString::fromLatin1(dir))).removeRecursively();
        QVERIFY(QDir().mkpath(path(QString::fromLatin1(dir))));
    }
}

QString tst_SignedInstall::archive(
    const QString &name, const QString &version, const KeyPair *key, const QString &comment)
{
    // The unpacked source stays beside the archive, and tests use it as a directory to install
    // from or to compare digests with. Two archives in one test need different names, or the
    // second would overwrite the first.
    const QString source = path(QStringLiteral("archives/") + name + QStringLiteral("/") + s_id);
    const QString file = path(QStringLiteral("archives/") + name + QStringLiteral(".tar.gz"));
    if (!writePackage(source, metadataJson(s_id, version))
        || !makeArchive(QStringLiteral("tar.gz"), source, file, true))
        return QString();
    if (key) {
        // For version 1.0 the default comment reads "id=org.example.signed version=1.0", which
        // agrees with the metadata. Passing another comment gives a valid signature that speaks of
        // a different package.
        const QString trusted = comment.isEmpty() ? QStringLiteral("id=%1 version=%2").arg(s_id, version) : comment;
        // Signing comes last, as the signature covers the finished archive. Any failure on the way
        // gives an empty string, which callers must check before they use the path.
        if (minisignSign(*key, file, trusted).status != 0)
            return QString();
    }
    return file;
}

void tst_SignedInstall::installsASignedArchive()
{
    // The same archive is installed twice, first without trusted keys and then with them, so the
    // keys alone account for the difference.
    const QString signedArchive = archive(QStringLiteral("signed"), QStringLiteral("1.0"), &m_author);
    QVERIFY(!signedArchive.isEmpty());
    // Without the key, the signature does not verify, and nothing is extracted.
    const Outcome untrusted = runJob(Operation::Install, signedArchive, root());
    QCOMPARE(untrusted.error, int(Package::UntrustedKeyError));
    QCOMPARE(treeOf(root()), QStringList());

    const Outcome outcome = runJob(Operation::Install, signedArchive, root(), m_trustBoth);
    QVERIFY2(outcome.error == 0, qPrintable(outcome.text));
    const QJsonObject record = recordOf(installed());
    QCOMPARE(record.value(QStringLiteral("signer")).toString(), m_author.keyId);
    // The record holds the whole public key besides its id, since ids can be shared by different
    // keys.
    QCOMPARE(record.value(QStringLiteral("signerKey")).toString().toLatin1(),
        PublicKey::fromFile(m_author.publicKey).toBase64());
    QCOMPARE(record.value(QStringLiteral("id")).toString(), s_id);
    QCOMPARE(record.value(QStringLiteral("version")).toString(), QStringLiteral("1.0"));

    // The record is hidden: the package's digest is the one of its source.
    static Trove::PackageStructure structure;
    Package installedPackage(&structure);
    installedPackage.setPath(installed());
    Package source(&structure);
    source.setPath(path(QStringLiteral("archives/signed/")) + s_id);
    QCOMPARE(installedPackage.cryptographicHash(QCryptographicHash::Sha1),
        source.cryptographicHash(QCryptographicHash::Sha1));

    // An unsigned install's record names no signer.
    QVERIFY(QDir(installed()).removeRecursively());
    const QString unsignedArchive = archive(QStringLiteral("unsigned"), QStringLiteral("1.0"));
    // Neither a trusted key nor an option is given: while no policy asks for signatures, an
    // unsigned archive needs none.
    QCOMPARE(runJob(Operation::Install, unsignedArchive, root()).error, 0);
    QCOMPARE(recordOf(installed()).value(QStringLiteral("id")).toString(), s_id);
    QVERIFY(!recordOf(installed()).contains(QStringLiteral("signer")));
}

void tst_SignedInstall::refusesWhatDoesNotVerify_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("error");

    QTest::newRow("a flipped byte in the archive") << "archive" << int(Package::SignatureMismatchError);
    QTest::newRow("a flipped byte in the signature") << "signature" << int(Package::SignatureMismatchError);
    // In this row and the next the signature itself is valid and made by a trusted key; just its
    // trusted comment disagrees with the package's id or version.
    QTest::newRow("a signature of another package") << "other" << int(Package::SignatureCommentMismatchError);
    QTest::newRow("a signature of another version") << "version" << int(Package::SignatureCommentMismatchError);
    QTest::newRow("a signature that cannot be read") << "garbage" << int(Package::UnreadableSignatureError);
    QTest::newRow("a named signature that is not there") << "named" << int(Package::UnreadableSignatureError);
}

void tst_SignedInstall::refusesWhatDoesNotVerify()
{
    QFETCH(QString, damage);
    QFETCH(int, error);

    // The other kinds of damage leave the comment empty, so archive() signs with the matching one
    // and the damage done later is the sole reason for the refusal.
    const QString comment = damage == QLatin1String("other") ? QStringLiteral("id=org.example.other version=1.0")
        : damage == QLatin1String("version")                 ? QStringLiteral("id=%1 version=0.9").arg(s_id)
                                                             : QString();
    const QString file = archive(QStringLiteral("damaged"), QStringLiteral("1.0"), &m_author, comment);
    QVERIFY(!file.isEmpty());
    const QString signature = PackageSignature::signatureFileFor(file);
    std::function<void(PackageJob *)> configure = m_trustBoth;
    if (damage == QLatin1String("archive")) {
        // Done after signing, so the signature is intact but no longer fits the archive.
        QVERIFY(flipByte(file, -3));
    } else if (damage == QLatin1String("signature")) {
        QList<QByteArray> lines = readFile(signature).split('\n');
        QByteArray record = QByteArray::fromBase64(lines.at(1));
        // The record starts with 2 bytes for the algorithm and 8 for the key id, so byte 12 lies
        // in the signature proper. The key is still found and trusted, and the error is a mismatch
        // rather than an untrusted key. Flipping one bit is sure to change the byte.
        record[12] = char(record.at(12) ^ 0x01);
        lines[1] = record.toBase64();
        QVERIFY(writeFile(signature, lines.join('\n')));
    } else if (damage == QLatin1String("garbage")) {
        QVERIFY(writeFile(signature, "not a signature\n"));
    } else if (damage == QLatin1String("named")) {
        // The archive keeps its good signature, so the refusal shows that a signature file named
        // by the caller is not quietly replaced by the one that belongs to the archive.
        configure = [this](PackageJob *job) {
            m_trustBoth(job);
            job->setSignatureFile(path(QStringLiteral("nothing.minisig")));
        };
    }

    const Outcome outcome = runJob(Operation::Install, file, root(), configure);
    QCOMPARE(outcome.error, error);
    QVERIFY(!outcome.text.isEmpty());
    // Refused before anything was extracted, or with what was extracted gone.
    QVERIFY(!QFileInfo::exists(installed()));
    // Checks the rest of the install root too, where a refused job might have left temporary
    // files.
    QCOMPARE(leftovers(root()), QStringList());
}

void tst_SignedInstall::followsThePolicy_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("system");
    //! "archive", "directory" or "signed".
    QTest::addColumn<QString>("source");
    //! The job's setters: "require", "allow unsigned".
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("error");

    const QByteArray require = "RequireSignature=true\n";
    const int missing = Package::SignatureMissingError;
    // With no policy and no option, the unsigned archive installs. The rows below change one thing
    // or a few at a time from there.
    QTest::newRow("no policy") << QByteArray() << QByteArray() << "archive" << QStringList() << 0;
    QTest::newRow("the caller requires") << QByteArray() << QByteArray() << "archive"
                                         << QStringList { QStringLiteral("require") } << missing;
    QTest::newRow("the user requires") << require << QByteArray() << "archive" << QStringList() << missing;
    QTest::newRow("the system requires") << QByteArray() << require << "archive" << QStringList() << missing;
    QTest::newRow("the user cannot loosen the system")
        << QByteArray("RequireSignature=false\n") << require << "archive" << QStringList() << missing;
    // The policy covers directories too: having no signature, they are refused like an unsigned
    // archive unless the caller lets them through.
    QTest::newRow("a directory is never signed") << QByteArray() << require << "directory" << QStringList() << missing;
    QTest::newRow("a signed archive installs") << QByteArray() << require << "signed" << QStringList() << 0;
    QTest::newRow("unsigned, let through by the caller")
        << QByteArray() << require << "archive" << QStringList { QStringLiteral("allow unsigned") } << 0;
    QTest::newRow("a directory, let through by the caller")
        << QByteArray() << require << "directory" << QStringList { QStringLiteral("allow unsigned") } << 0;
    // The same option that succeeds in the rows above fails here, because the system's
    // AllowUnsigned=false outranks the caller.
    QTest::newRow("unsigned, where the system forbids letting it through")
        << QByteArray() << QByteArray("RequireSignature=true\nAllowUnsigned=false\n") << "archive"
        << QStringList { QStringLiteral("allow unsigned") } << missing;
}

void tst_SignedInstall::followsThePolicy()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(QString, source);
    QFETCH(QStringList, options);
    QFETCH(int, error);

    // Rows in which the system merely requires signatures run for any user, as that setting counts
    // whoever owns the file.
    if (!system.contains("AllowUnsigned") || ::geteuid() == 0) {
        // The system's forbidding counts from a file that is root's alone.
    } else {
        QSKIP("Only root can write a file that is root's alone");
    }
    // A file is written only where the row has content for it; init() has removed those of the row
    // before.
    if (!user.isEmpty())
        QVERIFY(writeFile(path(QStringLiteral("config/trove/trove.conf")), user));
    if (!system.isEmpty())
        QVERIFY(writeFile(path(QStringLiteral("system-config/trove/trove.conf")), system));
    const QString file = archive(
        QStringLiteral("policy"), QStringLiteral("1.0"), source == QLatin1String("signed") ? &m_author : nullptr);
    QVERIFY(!file.isEmpty());
    // archive() leaves the unpacked package next to the archive, so the directory rows install
    // from there.
    const QString src = source == QLatin1String("directory") ? path(QStringLiteral("archives/policy/")) + s_id : file;

    const Outcome outcome = runJob(Operation::Install, src, root(), [&](PackageJob *job) {
        m_trustBoth(job);
        // Both setters are called in every row, mostly with false. The rows where a file requires
        // signatures thus also show that false from the caller does not switch that off.
        job->setRequireSignature(options.contains(QStringLiteral("require")));
        job->setAllowUnsigned(options.contains(QStringLiteral("allow unsigned")));
    });
    QCOMPARE(outcome.error, error);
    QCOMPARE(QFileInfo::exists(installed()), error == 0);
    // The message has to begin with the source as the caller gave it, be it an archive or a
    // directory.
    if (error != 0)
        QVERIFY2(outcome.text.startsWith(src + QStringLiteral(" is ")), qPrintable(outcome.text));
}

void tst_SignedInstall::pinsTheSigner_data()
{
    QTest::addColumn<QString>("installedSigner");
    QTest::addColumn<QString>("newSigner");
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<int>("error");
    //! The option that lets the refused one through, in a second run.
    QTest::addColumn<QString>("option");

    const int changed = Package::SignerChangedError;
    const int downgrade = Package::SignedDowngradeError;
    QTest::newRow("the same signer") << "author"
                                     << "author"
                                     << "2.0" << 0 << "";
    QTest::newRow("another trusted signer") << "author"
                                            << "stranger"
                                            << "2.0" << changed << "accept new key";
    QTest::newRow("no signature") << "author"
                                  << ""
                                  << "2.0" << changed << "accept new key";
    // Tells a pin on the whole key from one on the key id, which is the same for both signers
    // here.
    QTest::newRow("another key under the pinned key's id") << "author"
                                                           << "forged"
                                                           << "2.0" << changed << "accept new key";
    // The signer is unchanged, so the version alone causes the refusal: 0.9 is below the 1.0 that
    // the first archive pinned.
    QTest::newRow("a lower version") << "author"
                                     << "author"
                                     << "0.9" << downgrade << "allow downgrade";
    QTest::newRow("the same version again") << "author"
                                            << "author"
                                            << "1.0" << 0 << "";
    // The version falls from 1.0 to 0.9 and a signer appears, yet neither is refused, as the
    // installed package has no signature to hold the new one to.
    QTest::newRow("an unsigned package pins nothing") << ""
                                                      << "stranger"
                                                      << "0.9" << 0 << "";
}

void tst_SignedInstall::pinsTheSigner()
{
    QFETCH(QString, installedSigner);
    QFETCH(QString, newSigner);
    QFETCH(QString, newVersion);
    QFETCH(int, error);
    QFETCH(QString, option);

    // An empty name is not in the map, so value() gives a null pointer and archive() leaves that
    // archive unsigned.
    const QMap<QString, const KeyPair *> keys { { QStringLiteral("author"), &m_author },
        { QStringLiteral("stranger"), &m_stranger }, { QStringLiteral("forged"), &m_forged } };
    const QString first = archive(QStringLiteral("first"), QStringLiteral("1.0"), keys.value(installedSigner));
    const QString next = archive(QStringLiteral("next"), newVersion, keys.value(newSigner));
    QVERIFY(!first.isEmpty() && !next.isEmpty());

    // An update refuses a version that is not newer before it looks at
    // signatures; a replace takes any version.
    QList<Operation> operations { Operation::Replace };
    // The installed version is 1.0, so of the versions used in the rows only 2.0 is newer and gets
    // as far as the signature check in an update.
    if (newVersion == QLatin1String("2.0"))
        operations.append(Operation::Update);
    for (const Operation operation : operations) {
        // Each operation starts from an empty root with a fresh install of the first archive, so
        // the pin it meets is not one left by the operation before.
        QVERIFY(QDir(root()).removeRecursively() && QDir().mkpath(root()));
        QCOMPARE(runJob(Operation::Install, first, root(), m_trustBoth).error, 0);
        const Outcome outcome = runJob(operation, next, root(), m_trustBoth);
        QCOMPARE(outcome.error, error);
        // A refused job must leave the installed 1.0 in place, not just report an error.
        QCOMPARE(installedVersion(installed()), error == 0 ? newVersion : QStringLiteral("1.0"));
        QVERIFY(leftovers(root()).isEmpty());
    }
    // After a refusal the root still holds the first package and its pin, which is what the run
    // below starts from.
    if (error == 0)
        return;

    // Let through by its option, the new signer (or none) takes the pin's place.
    const Outcome allowed = runJob(Operation::Replace, next, root(), [&](PackageJob *job) {
        m_trustBoth(job);
        // Only the option named by the row is switched on, so it alone must be enough to lift the
        // refusal.
        job->setAcceptNewKey(option == QLatin1String("accept new key"));
        job->setAllowDowngrade(option == QLatin1String("allow downgrade"));
    });
    QVERIFY2(allowed.error == 0, qPrintable(allowed.text));
    QCOMPARE(installedVersion(installed()), newVersion);
    // Comparing the whole key matters for the forged signer, whose id equals the old one. An
    // unsigned replacement leaves no signerKey in the record, which reads as an empty string.
    QCOMPARE(recordOf(installed()).value(QStringLiteral("signerKey")).toString().toLatin1(),
        newSigner.isEmpty() ? QByteArray() : PublicKey::fromFile(keys.value(newSigner)->publicKey).toBase64());
}

QTEST_GUILESS_MAIN(tst_SignedInstall)

#include "tst_signedinstall.moc"
