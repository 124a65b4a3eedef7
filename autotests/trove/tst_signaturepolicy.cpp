/*
 * Checks what SignaturePolicy::read() makes of a user's and a system's trove.conf: whether
 * signatures are required, whether letting unsigned packages through is forbidden, and which file
 * is named for each. A row writes the files it has into a directory of its own, settles who owns
 * the system's file, points the XDG variables at that directory and only then reads the policy.
 * Rows that depend on root's ownership of the system's file are skipped for other users, so a full
 * run needs root.
 */
#include <trove/private/signaturepolicy_p.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using Trove::SignaturePolicy;

class tst_SignaturePolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsUserAndSystem_data();
    void readsUserAndSystem();

private:
    QTemporaryDir m_work;
};

void tst_SignaturePolicy::initTestCase()
{
    QVERIFY(m_work.isValid());
}

void tst_SignaturePolicy::readsUserAndSystem_data()
{
    // A null QByteArray in either column means that the file is not written at all. The rootsAlone
    // column has no effect in rows without a system file.
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("system");
    //! Whether the system's file is root's alone: owned by root, writable by no one else.
    QTest::addColumn<bool>("rootsAlone");
    QTest::addColumn<bool>("required");
    //! Which file asks: "user", "system" or nothing.
    QTest::addColumn<QString>("requiredBy");
    QTest::addColumn<bool>("forbidden");
    QTest::addColumn<QString>("warning");

    QTest::newRow("no files") << QByteArray() << QByteArray() << true << false << "" << false << "";
    QTest::newRow("the user asks") << QByteArray("RequireSignature=true\n") << QByteArray() << true << true << "user"
                                   << false << "";
    QTest::newRow("the system asks, in [General]")
        << QByteArray() << QByteArray("[General]\nRequireSignature=yes\n") << true << true << "system" << false << "";
    // Both files set both keys to opposite values, so the row shows that the system's values win
    // and that its file is the one named for them.
    QTest::newRow("the user cannot loosen the system")
        << QByteArray("RequireSignature=false\nAllowUnsigned=true\n")
        << QByteArray("RequireSignature=true\nAllowUnsigned=false\n") << true << true << "system" << true << "";
    QTest::newRow("the user cannot forbid letting unsigned packages through")
        << QByteArray("AllowUnsigned=false\n") << QByteArray() << true << false << "" << false
        << "Ignoring AllowUnsigned in %U as only a system configuration file that root owns and alone may write can "
           "set it";
    QTest::newRow("a system file that others may write cannot forbid it")
        << QByteArray() << QByteArray("RequireSignature=true\nAllowUnsigned=false\n") << false << true << "system"
        << false
        << "Ignoring AllowUnsigned in %S as only a system configuration file that root owns and alone may write can "
           "set it";
    // The misspelt value counts as not set: nothing is required, no file is named, and the warning
    // quotes the value as written.
    QTest::newRow("a value that is neither true nor false")
        << QByteArray("RequireSignature=ture\n") << QByteArray() << true << false << "" << false
        << "Ignoring RequireSignature in %U as ture is neither true nor false";
}

void tst_SignaturePolicy::readsUserAndSystem()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(bool, rootsAlone);
    QFETCH(bool, required);
    QFETCH(QString, requiredBy);
    QFETCH(bool, forbidden);
    QFETCH(QString, warning);

    // The row's tag names its directory, so tags must differ and hold no slash. No file of an
    // earlier row can then be read by a later one.
    const QString row = m_work.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QString userFile = row + QStringLiteral("/home/trove/trove.conf");
    const QString systemFile = row + QStringLiteral("/xdg/trove/trove.conf");
    for (const auto &[file, content] : { std::pair(userFile, user), std::pair(systemFile, system) }) {
        if (content.isNull())
            continue;
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        // The file is closed at the end of each pass, so its content is on disk before the policy
        // is read.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // Files are root's as root writes them; another owner makes them not.
    const bool root = ::geteuid() == 0;
    if (!system.isNull() && rootsAlone && !root)
        QSKIP("Only root can write a file that is root's alone");
    // A run as another user needs no change here, as the file already belongs to that user. Root
    // has to give it away, which changes the owner and leaves the mode alone.
    if (!system.isNull() && !rootsAlone && root) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QCOMPARE(::chown(QFile::encodeName(systemFile).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(row + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(row + QStringLiteral("/xdg")));
    if (!warning.isEmpty()) {
        // The paths are known only at run time, so the rows carry %U and %S for them. The message
        // must be announced before read() is called, and QTest fails the row if it never comes.
        warning.replace(QLatin1String("%U"), userFile).replace(QLatin1String("%S"), systemFile);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }

    const SignaturePolicy policy = SignaturePolicy::read();
    QCOMPARE(policy.requireSignature, required);
    // The full path is compared, and an empty string where no file asks.
    QCOMPARE(policy.requiredBy,
        requiredBy == QLatin1String("user")         ? userFile
            : requiredBy == QLatin1String("system") ? systemFile
                                                    : QString());
    QCOMPARE(policy.unsignedForbidden, forbidden);
    QCOMPARE(policy.forbiddenBy, forbidden ? systemFile : QString());
}

QTEST_GUILESS_MAIN(tst_SignaturePolicy)

#include "tst_signaturepolicy.moc"
