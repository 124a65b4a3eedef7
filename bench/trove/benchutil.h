// Timing helpers shared by the trove benchmarks.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <cstdio>
#include <functional>

namespace Bench
{
// Times callables and prints the result beside a reference. best() takes a bool from each run,
// which shell() can supply directly, and turns a failure into a negative time that callers must
// test for before report().
constexpr int Runs = 5;

//! The best wall time of several runs, in seconds.
inline double best(const std::function<bool()> &run)
{
    double fastest = -1;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        // One failed run discards the earlier times as well.
        if (!run())
            return -1;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (fastest < 0 || seconds < fastest)
            fastest = seconds;
    }
    return fastest;
}

//! Runs a shell command line; false unless it exits with 0.
inline bool shell(const QString &script, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("sh"), { QStringLiteral("-c"), script });
    // Waits without a time limit; a shell that cannot start or is killed by a signal also gives
    // false, and output is then left untouched.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A ratio above 1 means ours is slower: 0.5 s against 0.25 s prints 2.00. A zero reference prints
// 0.00 instead of dividing by it.
inline void report(const char *what, double ours, double reference, const char *referenceName)
{
    std::printf("%-28s ours %8.4f s   %-22s %8.4f s   ratio %6.2f\n", what, ours, referenceName, reference,
        reference > 0 ? ours / reference : 0.0);
}
} // namespace Bench
