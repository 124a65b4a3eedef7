// Installs a package through the library the way a program with a user
// interface would, with a 10 ms timer ticking in the thread that asked for
// the install, and prints, as JSON, the longest time that thread went without
// a tick from the call to the job's result: what a window would freeze for.
//
//   trovejobticks <package> <package root>

#include <trove/package.h>
#include <trove/packageloader.h>
#include <vcoreaddons/vjob.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: trovejobticks <package> <package root>\n");
        return 2;
    }
    Trove::Package package = Trove::PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"));
    if (!package.hasValidStructure()) {
        std::fprintf(stderr, "trovejobticks: no Trove/Generic structure\n");
        return 2;
    }

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = qMax(longestGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });

    clock.start();
    timer.start();
    // The gap that the call itself takes counts: it is the caller's thread.
    VJob *job = package.install(arguments.at(1), arguments.at(2));
    int error = 0;
    QString errorText;
    QObject::connect(job, &VJob::result, [&](VJob *done) {
        const qint64 now = clock.nsecsElapsed();
        longestGap = qMax(longestGap, now - lastTick);
        error = done->error();
        errorText = done->errorText();
        app.quit();
    });
    app.exec();

    std::printf("{\"longest_gap_ms\": %.3f, \"ticks\": %d, \"seconds\": %.3f, \"error\": %d}\n", longestGap / 1e6,
        ticks, clock.nsecsElapsed() / 1e9, error);
    if (error != 0) {
        std::fprintf(stderr, "trovejobticks: %s\n", qPrintable(errorText));
        return 1;
    }
    return 0;
}
