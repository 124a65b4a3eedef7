/*
 * Runs the handler program once per row with the given arguments and checks its exit code and its
 * exact output. The rows show that the host part of the URI decides the answer, and that success
 * is reported on standard error too, with exit code 0.
 */
#include <QProcess>
#include <QTest>

class tst_ProbeHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answer_data();
    void answer();
};

void tst_ProbeHandler::answer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString success = QStringLiteral("asked to install valid dep, success!");
    const QString notAvailable = QStringLiteral("Assuming provided package is not available");

    QTest::newRow("valid") << QStringList { QStringLiteral("probe://validdep") } << 0 << success;
    // The host only has to begin with "validdep"; "notvaliddep" below contains the word further on
    // and is refused.
    QTest::newRow("valid with suffix") << QStringList { QStringLiteral("probe://validdep-extra") } << 0 << success;
    QTest::newRow("valid with path and query")
        << QStringList { QStringLiteral("probe://validdep/lib?version=2") } << 0 << success;
    QTest::newRow("invalid") << QStringList { QStringLiteral("probe://invaliddep") } << 1
                             << QStringLiteral("package asked to install invalid dep, bailing out");
    // Unlike the valid name, this one must match exactly. The exit code is 1 either way, so only
    // the message tells the cases apart.
    QTest::newRow("invalid with suffix is only unavailable")
        << QStringList { QStringLiteral("probe://invaliddep2") } << 1 << notAvailable;
    QTest::newRow("valid in the middle") << QStringList { QStringLiteral("probe://notvaliddep") } << 1 << notAvailable;
    QTest::newRow("other") << QStringList { QStringLiteral("probe://other") } << 1 << notAvailable;
    QTest::newRow("last argument decides")
        << QStringList { QStringLiteral("probe://invaliddep"), QStringLiteral("probe://validdep") } << 0 << success;
    QTest::newRow("no host") << QStringList { QStringLiteral("probe:/just/a/path") } << 1
                             << QStringLiteral("wrongly formatted URI QUrl(\"probe:/just/a/path\")");
    QTest::newRow("empty host") << QStringList { QStringLiteral("probe://") } << 1
                                << QStringLiteral("wrongly formatted URI QUrl(\"probe://\")");
    // With no arguments the last one is the program's own path, which is then judged as a URI.
    QTest::newRow("no argument")
        << QStringList() << 1
        << QStringLiteral("wrongly formatted URI QUrl(\"%1\")").arg(QStringLiteral(PROBEHANDLER_PATH));
}

void tst_ProbeHandler::answer()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QProcess handler;
    // The warning goes through Qt's default message handler; keep its format plain.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    handler.setProcessEnvironment(environment);
    handler.start(QStringLiteral(PROBEHANDLER_PATH), arguments);
    // False if the program could not start or took longer than ten seconds.
    QVERIFY2(handler.waitForFinished(10000), qPrintable(handler.errorString()));

    // Comes first because the exit code means nothing after a crash.
    QCOMPARE(handler.exitStatus(), QProcess::NormalExit);
    QCOMPARE(handler.exitCode(), exitCode);
    // Compares the whole channel, so one extra line fails the row.
    QCOMPARE(QString::fromUtf8(handler.readAllStandardError()), message + QLatin1Char('\n'));
    QCOMPARE(handler.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_ProbeHandler)
#include "tst_probehandler.moc"
