// Install speed of the worker against plain copying and extracting tools.
//
// Builds a package (thousands of small files and a few large ones), packs it
// as tar.gz and zip, and installs each form several times through the worker,
// each run in a child process, against `cp -r`, `bsdtar -xf` and `unzip -q`
// run the same way. Prints the best time of each and the ratio ours / theirs.
//
//   bench_install [files] [large-MiB]
//   bench_install --install <source> <package root>   (the measured child)

#include <trove/private/packagejobthread_p.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace
{
constexpr int Runs = 3;

// Seconds of one run of the command, or a negative value when it failed.
double timeRun(const QStringList &command)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// The best of several runs, each into an empty directory; the first run only
// warms the page cache, for both sides alike.
double bestOf(const QString &target, const std::function<QStringList()> &command)
{
    double best = -1;
    for (int run = 0; run <= Runs; ++run) {
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        const double seconds = timeRun(command());
        if (seconds < 0) {
            return seconds;
        }
        if (run > 0 && (best < 0 || seconds < best)) {
            best = seconds;
        }
    }
    QDir(target).removeRecursively();
    return best;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool makePackage(const QString &dir, int files, int largeMiB)
{
    bool ok = writeFile(dir + QStringLiteral("/metadata.json"),
        R"({"VPlugin": {"Id": "bench", "Version": "1", "ServiceTypes": ["Trove/Generic"]}})");
    QRandomGenerator generator(7);
    for (int i = 0; ok && i < files; ++i) {
        QByteArray text;
        const int words = 64 + generator.bounded(1024);
        for (int w = 0; w < words; ++w) {
            text += "property var item" + QByteArray::number(generator.bounded(100)) + ";\n";
        }
        ok = writeFile(dir + QStringLiteral("/contents/d%1/f%2.qml").arg(i % 64).arg(i), text);
    }
    for (int i = 0; ok && i < 4; ++i) {
        QByteArray data(largeMiB * 1024 * 1024 / 4, Qt::Uninitialized);
        // Half random, half repeated: neither trivial nor impossible to compress.
        generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 8);
        ok = writeFile(dir + QStringLiteral("/contents/large%1.bin").arg(i), data);
    }
    return ok;
}

void report(const char *name, double ours, const char *tool, double theirs)
{
    if (ours < 0 || theirs < 0) {
        std::printf(
            "%-8s failed (ours %s, %s %s)\n", name, ours < 0 ? "failed" : "ok", tool, theirs < 0 ? "failed" : "ok");
        return;
    }
    std::printf("%-8s ours %7.3f s   %-6s %7.3f s   ratio %.2f\n", name, ours, tool, theirs, ours / theirs);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--install")) {
        Trove::PackageJobThread worker;
        return worker.install(arguments.at(2), arguments.at(3)) ? 0 : int(worker.errorCode());
    }

    const int files = arguments.size() > 1 ? arguments.at(1).toInt() : 5000;
    const int largeMiB = arguments.size() > 2 ? arguments.at(2).toInt() : 128;
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("bench"));
    const QString tarGz = work.filePath(QStringLiteral("bench.tar.gz"));
    const QString zip = work.filePath(QStringLiteral("bench.zip"));
    if (!work.isValid() || !makePackage(source, files, largeMiB)
        || timeRun({ QStringLiteral("tar"), QStringLiteral("-czf"), tarGz, QStringLiteral("-C"), source,
               QStringLiteral(".") })
            < 0
        || timeRun({ QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cd \"$1\" && zip -qr \"$2\" ."),
               QStringLiteral("sh"), source, zip })
            < 0) {
        std::fprintf(stderr, "Could not build the package\n");
        return 1;
    }
    std::printf("%d small files and %d MiB in 4 large files; best of %d runs\n", files, largeMiB, Runs);

    const QString root = work.filePath(QStringLiteral("root"));
    const QString self = app.applicationFilePath();
    const auto ours = [&](const QString &package) {
        return bestOf(root, [&] { return QStringList { self, QStringLiteral("--install"), package, root }; });
    };
    const QString copyTarget = root + QStringLiteral("/bench");
    report("dir", ours(source), "cp -r", bestOf(root, [&] {
        return QStringList { QStringLiteral("cp"), QStringLiteral("-r"), source, copyTarget };
    }));
    report("tar.gz", ours(tarGz), "bsdtar", bestOf(root, [&] {
        return QStringList { QStringLiteral("bsdtar"), QStringLiteral("-xf"), tarGz, QStringLiteral("-C"), root };
    }));
    report("zip", ours(zip), "unzip", bestOf(root, [&] {
        return QStringList { QStringLiteral("unzip"), QStringLiteral("-q"), zip, QStringLiteral("-d"), root };
    }));
    return 0;
}
