// trovetool --pack --sign and --verify: signatures that minisign verifies and
// makes, the keys trusted by the user and the system, and one status and
// message for each way a signature fails.

#include "signingfixture.h"
#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qtcompat_p.h>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace SigningFixture;

namespace
{
const QString s_id = QStringLiteral("org.example.lint");
// The name that --pack chooses by itself, made of the id and version of the package. packSigned()
// gives no --pack-output and archive() relies on this name, so a change of id or version in the
// fixture's metadata has to be followed here.
const QString s_archiveName = QStringLiteral("org.example.lint-1.0.tar.gz");

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces a file's content but creates no directory, so callers make the parent first. The file
// is closed when the function returns, which puts the text on disk before the next tool run reads
// it.
bool writeText(const QString &fileName, const QByteArray &text)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A run in a session of its own, without a controlling terminal, as from a
// script or a service: however the test itself was started, the tool finds
// no terminal to ask for a password on.
ToolRun runWithoutTerminal(const ToolSandbox &sandbox, const QStringList &arguments)
{
    QtCompat::Process process;
    // The modifier runs in the child between fork and exec. setsid() makes it the leader of a new
    // session, which starts without a controlling terminal, so opening /dev/tty fails there.
    process.setChildProcessModifier([] { ::setsid(); });
    sandbox.start(process, arguments);
    // Gives the tool an end of file on standard input at once, so that it cannot sit waiting for
    // input until the timeout.
    process.closeWriteChannel();
    ToolRun run;
    // A tool still running after two minutes yields an untouched ToolRun, so its output and status
    // are whatever that type starts with.
    if (!process.waitForFinished(120000))
        return run;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is recorded
    // beside it.
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}

// A run whose controlling terminal is the slave side of a pseudo-terminal, as
// in an interactive shell, so that the tool can ask for a password on /dev/tty.
class TerminalSession : public QtCompat::Process
{
public:
    // If openpty() fails, m_master keeps its -1 and isValid() returns false, so tests check that
    // before they start the tool. The lambda refers to this object and runs only when the process
    // starts.
    TerminalSession()
    {
        // Non-blocking reads let drain() return when the terminal has nothing more to give. With a
        // blocking master its last read would hang while the tool itself waits for a password.
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) == 0)
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // The order matters: only a session leader without a controlling terminal can take one, so
        // setsid() precedes TIOCSCTTY. Afterwards the terminal is reachable as /dev/tty without
        // these descriptors, and both are closed so that the tool does not inherit them. Its
        // standard streams stay the pipes of QProcess.
        setChildProcessModifier([this] {
            ::setsid();
            ::ioctl(m_slave, TIOCSCTTY, 0);
            ::close(m_master);
            ::close(m_slave);
        });
    }
    // The test holds its own slave descriptor until here. The terminal thus keeps a user after the
    // tool has ended, and echoes() can still read the settings the tool left behind.
    ~TerminalSession() override
    {
        for (const int fd : { m_master, m_slave }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool isValid() const { return m_master >= 0; }

    //! Reads what reaches the terminal until it holds text, for at most 60 s.
    bool waitFor(const QByteArray &text)
    {
        // 3000 rounds of 20 ms make up the 60 s. If the process has already ended,
        // waitForFinished() returns at once, so a tool that quits without a prompt fails the test
        // quickly instead of using up the time.
        for (int i = 0; i < 3000 && !m_seen.contains(text); ++i) {
            waitForFinished(20);
            // Draining after the wait, and once more when the process has just ended, picks up a
            // last message before the loop tests for the text again.
            drain();
        }
        return m_seen.contains(text);
    }
    // On Linux the master and the slave of a pseudo-terminal share one set of settings, so asking
    // the master tells what the tool set through /dev/tty. The result is false also if the
    // settings cannot be read, which is why the tests pair !echoes() at the prompt with echoes()
    // after the end.
    bool echoes() const
    {
        termios settings;
        return ::tcgetattr(m_master, &settings) == 0 && (settings.c_lflag & ECHO);
    }
    // Bytes written to the master arrive at the tool as keyboard input; callers add the newline
    // that the Enter key would give. A failed QVERIFY here records the failure but returns only
    // from this method, not from the test that called it.
    void type(const QByteArray &text) { QVERIFY(::write(m_master, text.constData(), size_t(text.size())) > 0); }
    QByteArray seen() const { return m_seen; }

private:
    void drain()
    {
        char buffer[4096];
        ssize_t got;
        // Ends on 0 or on -1, the latter being the usual case of a non-blocking master with
        // nothing pending.
        while ((got = ::read(m_master, buffer, sizeof buffer)) > 0)
            m_seen.append(buffer, int(got));
    }

    int m_master = -1;
    int m_slave = -1;
    // Collects the terminal's output over the whole session and is not cleared, so waiting for
    // text that has already appeared succeeds at once.
    QByteArray m_seen;
};
} // namespace

// Every test works in one sandbox with two key pairs, both made once in initTestCase() because the
// keys and the built package can be reused. init() then empties the work and configuration
// directories before each test function and each data row, so archives, trusted keys and policies
// do not carry over. Installed packages do, and the tests that count on a clean installation
// remove data/trove themselves.
class tst_Signing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void signsWhatItPacks_data();
    void signsWhatItPacks();
    void trustsTheKeysOfUserAndSystem_data();
    void trustsTheKeysOfUserAndSystem();
    void verifiesWhatMinisignSigned();
    void refusesWhatDoesNotVerify_data();
    void refusesWhatDoesNotVerify();
    void refusesToSign_data();
    void refusesToSign();
    void asksForThePasswordOnTheTerminal();
    void putsTheTerminalBackWhenInterrupted();
    void installsAndPinsTheSigner();
    void followsThePolicy_data();
    void followsThePolicy();

private:
    // An empty argument gives the sandbox root itself, which verifiesWhatMinisignSigned() uses as
    // a working directory. Test data spell the same root as @ROOT@.
    QString path(const QString &relative) const { return m_sandbox.path(relative); }
    QString archive() const { return m_sandbox.workDir() + QLatin1Char('/') + s_archiveName; }
    //! The package packed and signed by the author, without password.
    bool packSigned();
    //! The package at version, packed into name in the work directory and
    //! signed by key (none: unsigned).
    bool packVersion(const QString &version, const QString &name, const KeyPair *key);

    ToolSandbox m_sandbox;
    // The usual signer, and the key that refusesWhatDoesNotVerify() trusts in all rows but one.
    KeyPair m_author;
    // An equally valid key pair that stands for someone else: not trusted in some tests, a second
    // trusted signer in others.
    KeyPair m_stranger;
    //! The author's key, protected by "pass word" at scrypt's lowest costs.
    QString m_cheapKey;
};

void tst_Signing::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("keys"))));
    m_author = generateKeyPair(path(QStringLiteral("keys")), QStringLiteral("author"));
    m_stranger = generateKeyPair(path(QStringLiteral("keys")), QStringLiteral("stranger"));
    // An empty key id means that generation failed. Stopping here keeps later tests from failing
    // for a reason that would be hard to see.
    QVERIFY(!m_author.keyId.isEmpty() && !m_stranger.keyId.isEmpty());
    m_cheapKey = path(QStringLiteral("keys/cheap.key"));
    // This is the author's own secret key under a password, not a third key, so what it signs
    // verifies with m_author.publicKey and carries m_author.keyId.
    QVERIFY(protectKey(m_author.secretKey, m_cheapKey, "pass word"));
    // The file ends in a newline although the password used above has none. Signing with it works
    // only if the tool drops the line end.
    QVERIFY(writeText(path(QStringLiteral("keys/password")), "pass word\n"));
    // Built once and only read afterwards. A test that changed pkg would alter the archives of
    // those that run after it.
    QVERIFY(buildPackage(path(QStringLiteral("pkg")), cleanPackageMetadata()));
    // Points the lookup of system-wide configuration into the sandbox, so that trusted keys or a
    // policy of the machine running the tests cannot influence a result, and tests can write a
    // system configuration of their own.
    m_sandbox.setEnvironment(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("system-config")));
}

void tst_Signing::init()
{
    // Only these three directories are reset. The keys, pkg, the version- directories and
    // data/trove outlive a test.
    for (const QString &dir :
        { m_sandbox.workDir(), path(QStringLiteral("config/trove")), path(QStringLiteral("system-config")) }) {
        QDir(dir).removeRecursively();
        // The directories are made again because the tool runs in the work directory and writes
        // its archives there.
        QVERIFY(QDir().mkpath(dir));
    }
}

bool tst_Signing::packSigned()
{
    // Without --force this relies on init() having emptied the work directory; a signature left
    // there would make the tool refuse with status 8.
    const ToolRun run = m_sandbox.run(
        { QStringLiteral("--pack"), path(QStringLiteral("pkg")), QStringLiteral("--sign"), m_author.secretKey });
    // The caller learns only that packing failed, so the tool's own message goes to the test log.
    if (run.exitCode != 0)
        qWarning() << run.err;
    return run.exitCode == 0;
}

bool tst_Signing::packVersion(const QString &version, const QString &name, const KeyPair *key)
{
    const QString directory = path(QStringLiteral("version-") + version);
    // The package directory lies outside what init() empties, so it is built by the first call for
    // a version and reused by later ones. For "1.0" it is version-1.0, which followsThePolicy()
    // also installs directly.
    if (!QFileInfo::exists(directory)
        && !buildPackage(directory, cleanPackageMetadata({ { QStringLiteral("Version"), version } })))
        return false;
    // With --force a second call may use the same archive name.
    QStringList arguments { QStringLiteral("--pack"), directory, QStringLiteral("--pack-output"), name,
        QStringLiteral("--force") };
    if (key)
        arguments << QStringLiteral("--sign") << key->secretKey;
    const ToolRun run = m_sandbox.run(arguments);
    if (run.exitCode != 0)
        qWarning() << run.err;
    return run.exitCode == 0;
}

void tst_Signing::signsWhatItPacks_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("protectedKey");

    // Here --pack-output is given the very name that the tool would choose by itself.
    QTest::newRow("tar.gz, a key without password") << s_archiveName << false;
    QTest::newRow("zip, a key with its password in a file") << QStringLiteral("signed.zip") << true;
    QTest::newRow("tar.xz") << QStringLiteral("signed.tar.xz") << false;
}

void tst_Signing::signsWhatItPacks()
{
    QFETCH(QString, output);
    QFETCH(bool, protectedKey);

    // The list ends in --sign on purpose: the key file appended next is its value, so nothing may
    // be put between them.
    QStringList arguments { QStringLiteral("--pack"), path(QStringLiteral("pkg")), QStringLiteral("--pack-output"),
        output, QStringLiteral("--sign") };
    arguments << (protectedKey
            ? QStringList { m_cheapKey, QStringLiteral("--password-file"), path(QStringLiteral("keys/password")) }
            : QStringList { m_author.secretKey });
    const ToolRun pack = m_sandbox.run(arguments);
    QCOMPARE(pack.err, QString());
    const QString archive = m_sandbox.workDir() + QLatin1Char('/') + output;
    // The key id is the author's in the row with the protected key too, as both files hold the
    // same key. Passing all values to one arg() call replaces them in a single pass, so a percent
    // sign in a path is not taken for a placeholder.
    QCOMPARE(pack.out,
        QStringLiteral("Packed %1 into %2\nSigned %2 with the key %3 into %2.minisig\n")
            .arg(path(QStringLiteral("pkg")), archive, m_author.keyId));
    QCOMPARE(pack.exitCode, 0);

    // Lets minisign itself judge the signature. The tool's own --verify below could accept a
    // mistake that its --sign makes in the same way.
    const Run minisignRun = minisignVerify(m_author, archive);
    QVERIFY2(minisignRun.status == 0, minisignRun.output.constData());
    QVERIFY(minisignRun.output.contains("Trusted comment: id=org.example.lint version=1.0\n"));

    // The stranger's key comes first, so the tool has to go on to the second trusted key to find
    // the signer. The archive is given by its relative name, while the message must show the full
    // path.
    const ToolRun verify = m_sandbox.run({ QStringLiteral("--verify"), output, QStringLiteral("--trusted-key"),
        m_stranger.publicKey, QStringLiteral("--trusted-key"), m_author.publicKey });
    QCOMPARE(verify.err, QString());
    QCOMPARE(verify.out,
        QStringLiteral("%1 is signed by the key %2 for org.example.lint version 1.0\n").arg(archive, m_author.keyId));
    QCOMPARE(verify.exitCode, 0);

    const ToolRun json = m_sandbox.run({ QStringLiteral("--verify"), archive, QStringLiteral("--trusted-key"),
        m_author.publicKey, QStringLiteral("--json") });
    QCOMPARE(json.exitCode, 0);
    const QJsonObject document = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonObject expected { { QStringLiteral("archive"), archive },
        { QStringLiteral("signature"), archive + QStringLiteral(".minisig") },
        { QStringLiteral("keyId"), m_author.keyId }, { QStringLiteral("keyFile"), m_author.publicKey },
        { QStringLiteral("id"), s_id }, { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("trustedComment"), QStringLiteral("id=org.example.lint version=1.0") } };
    // Comparing the whole object also catches a field that is added, not just one that is wrong or
    // absent.
    QCOMPARE(document, expected);

    // The same package signed again with the same key: the same bytes, since
    // Ed25519 signs without chance and the archive is reproducible.
    const QByteArray signature = contentOf(archive + QStringLiteral(".minisig"));
    // The archive and its signature are still there from the first run, so packing again needs
    // --force.
    QCOMPARE(m_sandbox.run(arguments + QStringList { QStringLiteral("--force") }).exitCode, 0);
    QCOMPARE(contentOf(archive + QStringLiteral(".minisig")), signature);
}

void tst_Signing::trustsTheKeysOfUserAndSystem_data()
{
    QTest::addColumn<QString>("directory");

    QTest::newRow("the user's") << QStringLiteral("config/trove/trusted-keys");
    // The sandbox sets XDG_CONFIG_DIRS to system-config, which makes this the place of the
    // system's keys.
    QTest::newRow("the system's") << QStringLiteral("system-config/trove/trusted-keys");
}

void tst_Signing::trustsTheKeysOfUserAndSystem()
{
    QFETCH(QString, directory);

    QVERIFY(packSigned());
    // Shows that the key is not trusted beforehand; without this the success below would not prove
    // that the copied file made the difference. The trusted-keys directory does not exist yet, and
    // that counts as having no keys (22), not as a read error (26).
    const ToolRun untrusted = m_sandbox.run({ QStringLiteral("--verify"), s_archiveName });
    QCOMPARE(untrusted.exitCode, 22);

    QVERIFY(QDir().mkpath(path(directory)));
    // Putting the public key file into the directory is all it takes: the second run has the same
    // arguments as the first.
    QVERIFY(QFile::copy(m_author.publicKey, path(directory + QStringLiteral("/author.pub"))));
    const ToolRun trusted = m_sandbox.run({ QStringLiteral("--verify"), s_archiveName });
    QCOMPARE(trusted.err, QString());
    QCOMPARE(trusted.out,
        QStringLiteral("%1 is signed by the key %2 for org.example.lint version 1.0\n").arg(archive(), m_author.keyId));
    QCOMPARE(trusted.exitCode, 0);
}

void tst_Signing::verifiesWhatMinisignSigned()
{
    // Plain tar packs the directory here, with pkg as its top entry, so neither the archive nor
    // the signature comes from trovetool.
    QVERIFY(PackageFixture::run(
        QStringLiteral("tar"), { QStringLiteral("-czf"), archive(), QStringLiteral("pkg") }, path(QString())));
    // The id and version in the tool's message can come only from this trusted comment, because
    // --verify does not look into the archive for them. It therefore has to follow the form that
    // --sign writes.
    QVERIFY(minisignSign(m_stranger, archive(), QStringLiteral("id=org.example.lint version=1.0")).status == 0);
    const ToolRun verify = m_sandbox.run(
        { QStringLiteral("--verify"), s_archiveName, QStringLiteral("--trusted-key"), m_stranger.publicKey });
    QCOMPARE(verify.err, QString());
    QCOMPARE(verify.out,
        QStringLiteral("%1 is signed by the key %2 for org.example.lint version 1.0\n")
            .arg(archive(), m_stranger.keyId));
    QCOMPARE(verify.exitCode, 0);
}

// Rows differ in one kind of damage, named in the damage column and carried out by
// refusesWhatDoesNotVerify(). The statuses group the causes: 20 for no signature, 21 for one that
// does not match, 22 for an untrusted key, 23 for a wrong or unnamed package and 26 for a file
// that cannot be read as what it should be.
void tst_Signing::refusesWhatDoesNotVerify_data()
{
    //! "--verify", or "-i": --verify reads the archive only for its digest,
    //! so that only an install compares the package with the trusted comment.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("status");
    //! The message on standard error; %A is the archive, %S its signature,
    //! %K the stranger's key id, %D the user's trusted-key directory.
    QTest::addColumn<QString>("error");

    QTest::newRow("a flipped byte in the archive")
        << "--verify"
        << "archive" << 21
        << "Error: The signature %S does not match %A: the archive was changed after it was signed, or the "
           "signature is of another file";
    // Shares status 21 with the row above but not its message: here the signature file contradicts
    // itself, whatever the archive holds.
    QTest::newRow("a flipped byte in the signature")
        << "--verify"
        << "signature" << 21
        << "Error: The signature %S was changed after it was signed (its trusted comment, say), or is damaged";
    QTest::newRow("a key that is not trusted")
        << "--verify"
        << "stranger" << 22
        << "Error: %A is signed by the key %K, which is not trusted. Trust the key by putting its public key into "
           "%D, or give it with --trusted-key.";
    QTest::newRow("a signature of another package's archive")
        << "-i"
        << "other package" << 23
        << "Error: Installation of %A failed: %A is signed for org.example.other version 1.0, not for "
           "org.example.lint version 1.0";
    // The id is right and only the version differs, so an old signature of the same package, made
    // with a trusted key, does not pass for the newer archive.
    QTest::newRow("a signature of an older version")
        << "-i"
        << "older" << 23
        << "Error: Installation of %A failed: %A is signed for org.example.lint version 0.9, not for "
           "org.example.lint version 1.0";
    QTest::newRow("a signature that names no package")
        << "--verify"
        << "minisign's comment" << 23
        << "Error: The signature %S names no package: its trusted comment is \"timestamp:1700000000\"";
    QTest::newRow("no signature") << "--verify"
                                  << "none" << 20 << "Error: %A is not signed: there is no signature %S";
    QTest::newRow("a file that is no signature")
        << "--verify"
        << "garbage" << 26 << "Error: Could not read the signature %S: it is not a minisign signature";
    // This text holds @ROOT@ instead of a percent placeholder and is completed by the sandbox's
    // expand() when it is compared.
    QTest::newRow("a trusted key that cannot be read")
        << "--verify"
        << "bad key" << 26
        << "Error: Could not read the public key @ROOT@/keys/author.key: it is not a minisign public key";
}

void tst_Signing::refusesWhatDoesNotVerify()
{
    QFETCH(QString, command);
    QFETCH(QString, damage);
    QFETCH(int, status);
    QFETCH(QString, error);

    const QString signature = archive() + QStringLiteral(".minisig");
    // Every row starts from an archive that would verify, so the one change made below is the only
    // cause of the refusal.
    QVERIFY(packSigned());
    QList<QByteArray> lines = contentOf(signature).split('\n');
    QString trustedKey = m_author.publicKey;
    if (damage == QLatin1String("archive")) {
        QVERIFY(flipByte(archive(), -5));
    } else if (damage == QLatin1String("signature")) {
        // In a minisign file the first line is the untrusted comment and the second the signature
        // record in base64: 2 bytes of algorithm, 8 of key id and 64 of signature. Byte 20 thus
        // lies within the signature and the key id stays intact, so the key is still found. The
        // file's last line signs this signature together with the trusted comment, so the change
        // shows even though the archive is untouched.
        QByteArray record = QByteArray::fromBase64(lines.at(1));
        record[20] = char(record.at(20) ^ 0x01);
        lines[1] = record.toBase64();
        QVERIFY(writeText(signature, lines.join('\n')));
    } else if (damage == QLatin1String("stranger")) {
        // Signs the untouched archive anew in place of the author's signature. It is valid in
        // itself, and only the trust in its key is missing.
        QVERIFY(minisignSign(m_stranger, archive(), QStringLiteral("id=org.example.lint version=1.0")).status == 0);
    } else if (damage == QLatin1String("other package")) {
        // The author's key is trusted and the signature is valid, which leaves the comparison with
        // the package's own metadata as the only check that can fail.
        QVERIFY(minisignSign(m_author, archive(), QStringLiteral("id=org.example.other version=1.0")).status == 0);
    } else if (damage == QLatin1String("minisign's comment")) {
        QVERIFY(minisignSign(m_author, archive(), QStringLiteral("timestamp:1700000000")).status == 0);
    } else if (damage == QLatin1String("older")) {
        QVERIFY(minisignSign(m_author, archive(), QStringLiteral("id=org.example.lint version=0.9")).status == 0);
    } else if (damage == QLatin1String("none")) {
        QVERIFY(QFile::remove(signature));
    } else if (damage == QLatin1String("garbage")) {
        // Begins like a signature file, but its second line is not a signature record.
        QVERIFY(writeText(signature, "untrusted comment: nothing\nof the kind\n"));
    } else if (damage == QLatin1String("bad key")) {
        // The signature stays good here; the file offered as a public key is in fact the secret
        // one.
        trustedKey = m_author.secretKey;
    }

    const ToolRun verify = m_sandbox.run({ command, s_archiveName, QStringLiteral("--trusted-key"), trustedKey });
    // A refusal leaves standard output empty, so a script that reads only that does not take it
    // for a result.
    QCOMPARE(verify.out, QString());
    error.replace(QLatin1String("%A"), archive())
        .replace(QLatin1String("%S"), signature)
        .replace(QLatin1String("%K"), m_stranger.keyId)
        .replace(QLatin1String("%D"), path(QStringLiteral("config/trove/trusted-keys")));
    QCOMPARE(verify.err, m_sandbox.expand(error) + QLatin1Char('\n'));
    QCOMPARE(verify.exitCode, status);

    // With --json the failure is a document too, with the library's code.
    const ToolRun json = m_sandbox.run(
        { command, s_archiveName, QStringLiteral("--trusted-key"), trustedKey, QStringLiteral("--json") });
    QCOMPARE(json.exitCode, status);
    const QJsonObject failure = QJsonDocument::fromJson(json.err.toUtf8()).object();
    QCOMPARE(failure.value(QStringLiteral("status")).toInt(), status);
    // Tool statuses from 20 on and library codes from 115 on run in step: 20 gives 115, 22 gives
    // 117 and 26 gives 121. A code inserted on one side only breaks this.
    QCOMPARE(failure.value(QStringLiteral("code")).toInt(), status - 20 + 115);
}

// Rows name files by @ROOT@ and @WORK@, since the paths are known only when the test runs. Status
// 26 means that the key or its password could not be read, 8 that packing was refused and 11 that
// the options do not fit together.
void tst_Signing::refusesToSign_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const QString pkg = QStringLiteral("@ROOT@/pkg");
    QTest::newRow("a wrong password") << QStringList {
        QStringLiteral("--pack"), pkg, QStringLiteral("--sign"), QStringLiteral("@ROOT@/keys/cheap.key"),
        QStringLiteral("--password-file"), QStringLiteral("@ROOT@/keys/wrong")
    } << 26 << "Error: Could not read the secret key @ROOT@/keys/cheap.key: wrong password";
    QTest::newRow("a password file that is not there")
        << QStringList { QStringLiteral("--pack"), pkg, QStringLiteral("--sign"),
               QStringLiteral("@ROOT@/keys/cheap.key"), QStringLiteral("--password-file"),
               QStringLiteral("@ROOT@/keys/nothing") }
        << 26
        << "Error: Could not read the secret key @ROOT@/keys/cheap.key: Could not read the password file "
           "@ROOT@/keys/nothing: No such file or directory";
    // Depends on runWithoutTerminal(): started from a shell in the ordinary way, the tool could
    // find a terminal and wait for an answer.
    QTest::newRow("no terminal to ask on")
        << QStringList { QStringLiteral("--pack"), pkg, QStringLiteral("--sign"),
               QStringLiteral("@ROOT@/keys/cheap.key") }
        << 26
        << "Error: Could not read the secret key @ROOT@/keys/cheap.key: it is protected by a password, and there is "
           "no terminal to ask for it on; give it with --password-file";
    QTest::newRow("a public key") << QStringList {
        QStringLiteral("--pack"), pkg, QStringLiteral("--sign"), QStringLiteral("@ROOT@/keys/author.pub")
    } << 26 << "Error: Could not read the secret key @ROOT@/keys/author.pub: it is not a minisign secret key";
    // Only the signature file is in the way, not the archive. The tool must notice it before it
    // writes the archive.
    QTest::newRow("a signature in the way") << QStringList {
        QStringLiteral("--pack"), pkg, QStringLiteral("--sign"), QStringLiteral("@ROOT@/keys/author.key")
    } << 8 << "Error: @WORK@/org.example.lint-1.0.tar.gz.minisig exists; give --force to replace it";
    // The trusted comment is a line such as "id=org.example.lint version=1.0", in which spaces
    // part the fields and '=' parts a name from its value. A version "1.0 beta" could not be read
    // back from it.
    QTest::newRow("a version that a signature cannot name")
        << QStringList { QStringLiteral("--pack"), QStringLiteral("@ROOT@/spaced"), QStringLiteral("--pack-output"),
               QStringLiteral("spaced.zip"), QStringLiteral("--sign"), QStringLiteral("@ROOT@/keys/author.key") }
        << 8
        << "Error: the version \"1.0 beta\" of org.example.lint holds a space, a control character or '=', which a "
           "signature cannot name";
    QTest::newRow("a password without a key") << QStringList {
        QStringLiteral("--pack"), pkg, QStringLiteral("--password-file"), QStringLiteral("@ROOT@/keys/password")
    } << 11 << "Error: --password-file is the password of --sign, which is not given";
}

void tst_Signing::refusesToSign()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, error);

    QVERIFY(writeText(path(QStringLiteral("keys/wrong")), "wrong\n"));
    QVERIFY(buildPackage(path(QStringLiteral("spaced")),
        cleanPackageMetadata({ { QStringLiteral("Version"), QStringLiteral("1.0 beta") } })));
    // Planted for this row alone, since an old signature would make other rows stop for the wrong
    // reason.
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("a signature in the way"))
        QVERIFY(writeText(archive() + QStringLiteral(".minisig"), "an old signature\n"));
    // Taken after the old signature is planted, so that file counts as present before and after.
    // Hidden files are listed too, which lets the comparison at the end catch a temporary file
    // left behind.
    const QStringList before
        = QDir(m_sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const ToolRun run = runWithoutTerminal(m_sandbox, m_sandbox.expand(arguments));
    QCOMPARE(run.err, m_sandbox.expand(error) + QLatin1Char('\n'));
    QCOMPARE(run.exitCode, status);
    // Nothing written: no archive without the signature asked for.
    QCOMPARE(QDir(m_sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void tst_Signing::asksForThePasswordOnTheTerminal()
{
    TerminalSession session;
    QVERIFY(session.isValid());
    m_sandbox.start(
        session, { QStringLiteral("--pack"), path(QStringLiteral("pkg")), QStringLiteral("--sign"), m_cheapKey });
    // Waits for the whole prompt, key path included, before looking at the echo: the tool has to
    // switch echo off before it asks, or fast typing would show.
    QVERIFY2(session.waitFor("Password for " + m_cheapKey.toUtf8() + ": "), session.seen().constData());
    QVERIFY(!session.echoes());
    session.type("pass word\n");
    QVERIFY(session.waitForFinished(60000));
    QCOMPARE(session.exitCode(), 0);
    // The process is gone by now, so this reads the state in which it left the terminal for
    // whatever runs there next.
    QVERIFY(session.echoes());
    // What was typed is not shown.
    QVERIFY(!session.seen().contains("pass word"));
    // Verifying with the author's public key works because the protected key is the author's.
    QVERIFY(minisignVerify(m_author, archive()).status == 0);
}

void tst_Signing::putsTheTerminalBackWhenInterrupted()
{
    TerminalSession session;
    QVERIFY(session.isValid());
    m_sandbox.start(
        session, { QStringLiteral("--pack"), path(QStringLiteral("pkg")), QStringLiteral("--sign"), m_cheapKey });
    QVERIFY(session.waitFor("Password for "));
    // Without this check the echo test at the end could pass with a tool that never switched echo
    // off.
    QVERIFY(!session.echoes());
    ::kill(pid_t(session.processId()), SIGINT);
    // QProcess reports a process killed by a signal as CrashExit. A handler that restores the
    // terminal and then exits by itself gives 128 + 2 = 130 instead, and both are accepted.
    QVERIFY(session.waitForFinished(60000));
    // Ended by the interrupt, or by the tool's own handler of it.
    QVERIFY(session.exitStatus() == QProcess::CrashExit || session.exitCode() == 128 + SIGINT);
    QVERIFY(session.echoes());
    // The interrupt came at the password prompt, and by then the tool must not have put an archive
    // in place.
    QVERIFY(!QFile::exists(archive()));
}

// Goes through the life of one installed package in order: refused for an untrusted key,
// installed, updated by another signer and taken back to a lower version. Each step builds on the
// state left by the one before, so they cannot be reordered.
void tst_Signing::installsAndPinsTheSigner()
{
    const QString installed = path(QStringLiteral("data/trove/packages/org.example.lint"));
    const QString work = m_sandbox.workDir() + QLatin1Char('/');
    const auto run = [this](QStringList arguments) { return m_sandbox.run(arguments); };
    // With both keys trusted, the refusals of the updates below cannot come from a missing trust
    // (22), only from the pinned signer (24) or the version (25).
    const QStringList trustBoth { QStringLiteral("--trusted-key"), m_author.publicKey, QStringLiteral("--trusted-key"),
        m_stranger.publicKey };
    // Asks the tool anew on each call, so it reflects what is recorded with the installed package.
    // A failed run gives an empty string, which equals neither key id.
    const auto signerShown = [&] {
        const ToolRun show = run({ QStringLiteral("--show"), s_id, QStringLiteral("--json") });
        return QJsonDocument::fromJson(show.out.toUtf8()).object().value(QStringLiteral("signer")).toString();
    };
    // init() leaves installed packages alone, and one left by another test would turn the first
    // install into something else.
    QDir(path(QStringLiteral("data/trove"))).removeRecursively();
    QVERIFY(packVersion(QStringLiteral("1.0"), QStringLiteral("v1.tar.gz"), &m_author));
    QVERIFY(packVersion(QStringLiteral("2.0"), QStringLiteral("v2.tar.gz"), &m_stranger));
    // Signed by the stranger, who is the pinned signer by the time it is used. The downgrade then
    // changes the version and nothing else.
    QVERIFY(packVersion(QStringLiteral("0.9"), QStringLiteral("v0.9.tar.gz"), &m_stranger));

    const ToolRun untrusted = run({ QStringLiteral("-i"), QStringLiteral("v1.tar.gz") });
    QCOMPARE(untrusted.err,
        QStringLiteral("Error: Installation of %1v1.tar.gz failed: %1v1.tar.gz is signed by the key %2, which is not "
                       "trusted. Trust the key by putting its public key into %3, or give it with --trusted-key.\n")
            .arg(work, m_author.keyId, path(QStringLiteral("config/trove/trusted-keys"))));
    QCOMPARE(untrusted.exitCode, 22);
    // Refusal has to come before anything is put in place.
    QVERIFY(!QFileInfo::exists(installed));

    const ToolRun install = run(QStringList { QStringLiteral("-i"), QStringLiteral("v1.tar.gz") } + trustBoth);
    QCOMPARE(install.err, QString());
    QCOMPARE(install.exitCode, 0);
    QCOMPARE(signerShown(), m_author.keyId);
    const ToolRun show = run({ QStringLiteral("--show"), s_id });
    // The signer is the last line of the description, hence the test of the end.
    QVERIFY2(show.out.endsWith(QStringLiteral("    Signer : %1\n").arg(m_author.keyId)), qPrintable(show.out));

    // Another key: refused, then let through, and pinned in the old one's place.
    const ToolRun changed = run(QStringList { QStringLiteral("-u"), QStringLiteral("v2.tar.gz") } + trustBoth);
    QCOMPARE(changed.err,
        QStringLiteral("Error: Installation of %1v2.tar.gz failed: org.example.lint is installed from an archive "
                       "signed by the key %2, and %1v2.tar.gz is signed by the key %3. Give --accept-new-key to "
                       "install it all the same.\n")
            .arg(work, m_author.keyId, m_stranger.keyId));
    QCOMPARE(changed.exitCode, 24);
    // A refused update must leave the pin as it was; otherwise a second attempt with the same
    // archive would go through.
    QCOMPARE(signerShown(), m_author.keyId);
    QCOMPARE(run(QStringList { QStringLiteral("-u"), QStringLiteral("v2.tar.gz"), QStringLiteral("--accept-new-key") }
                 + trustBoth)
                 .exitCode,
        0);
    QCOMPARE(signerShown(), m_stranger.keyId);

    // A lower version of the same signer: refused, then let through.
    const ToolRun older = run(QStringList { QStringLiteral("-u"), QStringLiteral("v0.9.tar.gz") } + trustBoth);
    QCOMPARE(older.err,
        QStringLiteral(
            "Error: Installation of %1v0.9.tar.gz failed: Not installing version 0.9 of org.example.lint: it "
            "is lower than the installed version 2.0, which is signed. Give --allow-downgrade to install "
            "it all the same.\n")
            .arg(work));
    QCOMPARE(older.exitCode, 25);
    QCOMPARE(
        run(QStringList { QStringLiteral("-u"), QStringLiteral("v0.9.tar.gz"), QStringLiteral("--allow-downgrade") }
            + trustBoth)
            .exitCode,
        0);
    // One run gives both values, to show that the allowed downgrade really replaced version 2.0
    // and kept its signer.
    const QJsonObject shown
        = QJsonDocument::fromJson(run({ QStringLiteral("-s"), s_id, QStringLiteral("--json") }).out.toUtf8()).object();
    QCOMPARE(shown.value(QStringLiteral("version")).toString(), QStringLiteral("0.9"));
    QCOMPARE(shown.value(QStringLiteral("signer")).toString(), m_stranger.keyId);
}

// The configuration column names the directory below the sandbox root that gets trove/trove.conf.
// In arguments the source has to come second, right after -i, because followsThePolicy() takes it
// from there for %S.
void tst_Signing::followsThePolicy_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QByteArray>("policy");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    //! %S stands for the source, %C for the file that asks.
    QTest::addColumn<QString>("error");

    const QByteArray require = "RequireSignature=true\n";
    const QString archive = QStringLiteral("unsigned.tar.gz");
    QTest::newRow("the user's configuration, an archive")
        << "config" << require << QStringList { QStringLiteral("-i"), archive } << 20
        << "Error: Installation of %S failed: %S is not signed, and %C requires a signature. Give --allow-unsigned to "
           "install it all the same.";
    // version-1.0 is the directory that packVersion() builds for version 1.0, so it exists by the
    // time this row runs the tool.
    QTest::newRow("the system's configuration, a directory")
        << "system-config" << require << QStringList { QStringLiteral("-i"), QStringLiteral("@ROOT@/version-1.0") }
        << 20
        << "Error: Installation of %S failed: %S is a directory, which is never signed, and %C requires a signature. "
           "Give --allow-unsigned to install it all the same.";
    // An empty policy means that no file is written. No file asks for the signature then, and the
    // message accordingly names none.
    QTest::newRow("the command line")
        << "" << QByteArray() << QStringList { QStringLiteral("-i"), archive, QStringLiteral("--require-signature") }
        << 20
        << "Error: Installation of %S failed: %S is not signed, and a signature is required. Give --allow-unsigned to "
           "install it all the same.";
    // The same policy and archive are refused without the option, so --allow-unsigned is what lets
    // this one through.
    QTest::newRow("let through") << "system-config" << require
                                 << QStringList { QStringLiteral("-i"), archive, QStringLiteral("--allow-unsigned") }
                                 << 0 << "";
    // With AllowUnsigned=false the same option no longer helps, and the message stops suggesting
    // it.
    QTest::newRow("the system forbids letting it through")
        << "system-config" << QByteArray("RequireSignature=true\nAllowUnsigned=false\n")
        << QStringList { QStringLiteral("-i"), archive, QStringLiteral("--allow-unsigned") } << 20
        << "Error: Installation of %S failed: %S is not signed, and %C forbids installing unsigned packages where "
           "signatures are required";
}

void tst_Signing::followsThePolicy()
{
    QFETCH(QString, configuration);
    QFETCH(QByteArray, policy);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, error);

    // The row needs a configuration file that belongs to root, which a test run by another user
    // cannot create, so it is skipped there and not failed.
    if (policy.contains("AllowUnsigned") && ::geteuid() != 0)
        QSKIP("Only root can write a file that is root's alone");
    // An installation left by an earlier row would spoil the check at the end, which takes the
    // directory's existence as the sign of an install.
    QDir(path(QStringLiteral("data/trove"))).removeRecursively();
    QVERIFY(packVersion(QStringLiteral("1.0"), QStringLiteral("unsigned.tar.gz"), nullptr));
    // Where configuration is empty this path is not used: the policy is empty too, so nothing is
    // written, and the expected text has no %C.
    const QString conf = path(configuration + QStringLiteral("/trove/trove.conf"));
    if (!policy.isEmpty())
        QVERIFY(QDir().mkpath(QFileInfo(conf).path()) && writeText(conf, policy));

    arguments = m_sandbox.expand(arguments);
    const ToolRun run = m_sandbox.run(arguments);
    // A relative source is resolved against the work directory, where the tool runs, and an
    // absolute one stays as it is. That fits both the archive name and the expanded
    // @ROOT@/version-1.0.
    const QString source = QFileInfo(m_sandbox.workDir(), arguments.at(1)).absoluteFilePath();
    QCOMPARE(run.err,
        error.isEmpty()
            ? QString()
            : error.replace(QLatin1String("%S"), source).replace(QLatin1String("%C"), conf) + QLatin1Char('\n'));
    QCOMPARE(run.exitCode, status);
    // The package directory must exist exactly when the status is 0, so a refusal that still
    // installs fails, and so does a success that installs nothing.
    QCOMPARE(QFileInfo::exists(path(QStringLiteral("data/trove/packages/org.example.lint"))), status == 0);
}

QTEST_GUILESS_MAIN(tst_Signing)

#include "tst_signing.moc"
