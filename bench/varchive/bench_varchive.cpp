// Extraction speed and peak memory of VArchive against bsdtar and unzip.
//
// Builds a package-like tree (thousands of small files and a few large ones),
// packs it with tar and zip, then extracts each archive several times with the
// reference tool and with VArchive, each run in a child process so that both
// are measured the same way (wall time, and the child's peak resident size from
// wait4()). Prints the best of each and the ratio ours / reference.
//
//   bench_varchive [files] [large-MiB]
//   bench_varchive --extract zip|tar <archive> <target>   (the measured child)

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Times commands in child processes and prints how two of them compare. The program plays two
// parts. Started normally, main() builds and packs a tree, then hands command lines to best(),
// which repeats runChild() and condenses the results for report(). Started by itself with
// --extract, it runs extract() and leaves, so the measured process does no building or packing.
// Success passes from child to parent as an exit status, which ends up in Measure::ok.
extern char **environ;

namespace
{
constexpr int Runs = 3;

struct Measure
{
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

Measure runChild(const QStringList &command)
{
    // argv holds bare pointers into these byte arrays, so they must stay alive and unchanged until
    // the child is spawned.
    QVector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.append(QFile::encodeName(argument));
    QVector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.append(argument.data());
    argv.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is silenced. Standard error is inherited, so the message that extract()
    // prints still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Measure measure;
    // A name without a slash, such as unzip, is looked up in PATH. When the spawn fails, measure
    // goes back as constructed, with ok false.
    if (posix_spawnp(&pid, argv.first(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage;
        if (::wait4(pid, &status, 0, &usage) == pid) {
            measure.seconds = double(timer.nsecsElapsed()) / 1e9;
            measure.peakMiB = double(usage.ru_maxrss) / 1024.0; // KiB on Linux
            // WEXITSTATUS has a meaning only for a child that exited by itself, so WIFEXITED comes
            // first; death by a signal counts as a failure.
            measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return measure;
}

// The best of several runs, each into a fresh target directory.
Measure best(const QString &workDir, const std::function<QStringList(const QString &target)> &command)
{
    Measure result;
    // The bound is inclusive because run 0 is not counted: with Runs at 3 the command runs four
    // times. A failure in any run, run 0 included, ends the series.
    for (int run = 0; run <= Runs; ++run) {
        const QString target = workDir + QStringLiteral("/target");
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        const Measure measure = runChild(command(target));
        if (!measure.ok)
            return measure;
        if (run == 0)
            continue; // warms the page cache for both sides alike
        // The time kept is the lowest but the peak is the highest: 1.2, 1.0 and 1.1 s with 20, 22
        // and 21 MiB give 1.0 s and 22 MiB. While ok is still false, the first counted time
        // replaces the initial 0.
        if (!result.ok || measure.seconds < result.seconds)
            result.seconds = measure.seconds;
        result.peakMiB = qMax(result.peakMiB, measure.peakMiB);
        result.ok = true;
    }
    QDir(workDir + QStringLiteral("/target")).removeRecursively();
    return result;
}

bool writeFile(const QString &path, qint64 size, QRandomGenerator &generator)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // Words from a small vocabulary: compresses about as well as source code.
    static const char *const words[] = { "import ", "Item ", "{ ", "} ", "width: ", "height: ", "property ", "string ",
        "var ", "function ", "return ", "0;\n", "1;\n", "id: ", "anchors.fill: parent\n", "text: i18n(\"Hello\")\n" };
    QByteArray block;
    // The block ends on a whole word, so it may pass 64 KiB by a few bytes. Shorter files take its
    // beginning, longer ones repeat it.
    while (block.size() < 64 * 1024)
        block += words[generator.bounded(int(sizeof words / sizeof *words))];
    for (qint64 written = 0; written < size;) {
        const qint64 chunk = qMin<qint64>(block.size(), size - written);
        if (out.write(block.constData(), chunk) != chunk)
            return false;
        written += chunk;
    }
    return true;
}

bool makeTree(const QString &root, int files, int largeMiB)
{
    // The fixed seed gives the same tree for the same arguments, so that separate runs of the
    // benchmark can be compared.
    QRandomGenerator generator(1);
    for (int i = 0; i < files; ++i) {
        // Spreads the files over 64 directories: files 0, 64 and 128 all go into d0.
        const QString dir = root + QStringLiteral("/pkg/contents/d%1").arg(i % 64);
        if (!QDir().mkpath(dir)
            || !writeFile(dir + QStringLiteral("/f%1.qml").arg(i), 512 + generator.bounded(8192), generator))
            return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Each file gets a quarter of the total, so 128 MiB makes four of 32 MiB. The cast comes
        // first because the product in bytes would overflow an int from 2048 MiB on.
        if (!writeFile(root + QStringLiteral("/pkg/contents/large%1.bin").arg(i), qint64(largeMiB) * 1024 * 1024 / 4,
                generator))
            return false;
    }
    return true;
}

int extract(const QString &kind, const QString &archiveFile, const QString &target)
{
    std::unique_ptr<VArchive> archive;
    if (kind == QLatin1String("zip"))
        archive = std::make_unique<VZip>(archiveFile);
    else
        archive = std::make_unique<VTar>(archiveFile);
    // directory() is reached only once open() has succeeded. The 1 returned on failure becomes the
    // exit status that runChild() checks.
    if (!archive->open(QIODevice::ReadOnly) || !archive->directory()->copyTo(target, true)) {
        std::fprintf(stderr, "%s\n", qPrintable(archive->errorString()));
        return 1;
    }
    return 0;
}

void report(const char *name, const Measure &ours, const char *tool, const Measure &reference)
{
    // A failed measure may hold zeros, so no ratio is computed from it. Otherwise a ratio below 1
    // favours VArchive: 0.5 s against 1.0 s prints 0.50.
    if (!ours.ok || !reference.ok) {
        std::printf(
            "%-7s failed (ours %s, %s %s)\n", name, ours.ok ? "ok" : "failed", tool, reference.ok ? "ok" : "failed");
        return;
    }
    std::printf("%-7s time  ours %7.3f s   %-6s %7.3f s   ratio %.2f\n", name, ours.seconds, tool, reference.seconds,
        ours.seconds / reference.seconds);
    std::printf("%-7s peak  ours %7.1f MiB %-6s %7.1f MiB ratio %.2f\n", name, ours.peakMiB, tool, reference.peakMiB,
        ours.peakMiB / reference.peakMiB);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The measured child must branch off here, before any tree is built.
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--extract"))
        return extract(arguments.at(2), arguments.at(3), arguments.at(4));

    const int files = arguments.size() > 1 ? arguments.at(1).toInt() : 5000;
    const int largeMiB = arguments.size() > 2 ? arguments.at(2).toInt() : 128;
    QTemporaryDir work;
    if (!work.isValid() || !makeTree(work.path(), files, largeMiB)) {
        std::fprintf(stderr, "Could not build the source tree\n");
        return 1;
    }
    const QString tarGz = work.filePath(QStringLiteral("package.tar.gz"));
    const QString zip = work.filePath(QStringLiteral("package.zip"));
    const QString source = work.path();
    // Both archives land beside pkg, and only pkg is packed. zip stores paths relative to the
    // current directory, hence the shell's cd; the paths go in as $1 and $2 (the second sh is $0),
    // so they need no escaping.
    if (!runChild({ QStringLiteral("tar"), QStringLiteral("-czf"), tarGz, QStringLiteral("-C"), source,
                      QStringLiteral("pkg") })
             .ok
        || !runChild({ QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cd \"$1\" && zip -qr \"$2\" pkg"),
                         QStringLiteral("sh"), source, zip })
                .ok) {
        std::fprintf(stderr, "Could not pack the source tree\n");
        return 1;
    }
    std::printf("%d small files and %d MiB in 4 large files; best of %d runs\n", files, largeMiB, Runs);

    const QString self = app.applicationFilePath();
    const auto ours = [&](const QString &kind, const QString &archiveFile) {
        return best(source, [&](const QString &target) {
            return QStringList { self, QStringLiteral("--extract"), kind, archiveFile, target };
        });
    };
    // C++ does not fix which of the two best() calls runs first. They can share one target
    // directory because each clears it before every run and discards its own warm-up.
    report("tar.gz", ours(QStringLiteral("tar"), tarGz), "bsdtar", best(source, [&](const QString &target) {
        return QStringList { QStringLiteral("bsdtar"), QStringLiteral("-xf"), tarGz, QStringLiteral("-C"), target };
    }));
    report("zip", ours(QStringLiteral("zip"), zip), "unzip", best(source, [&](const QString &target) {
        return QStringList { QStringLiteral("unzip"), QStringLiteral("-q"), zip, QStringLiteral("-d"), target };
    }));
    return 0;
}
