// The digest of a large package, against sha1sum of a tar stream of it (one
// pass over the same bytes) and against the shell pipeline that the
// cryptographicHash() documentation gives (the same digest, by other tools).
//
//   bench_hash [large-files] [MiB-each] [small-files]

#include "benchutil.h"

#include <trove/package.h>
#include <trove/packagestructure.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

// Builds a package of large and small files in a temporary directory, then times three ways of
// hashing it through Bench::best(). The library's digest and the shell pipeline's output are kept
// from their last runs and compared at the end, so the exit status also tells whether the two
// agree. The tree must be complete before the first timing, since all three read it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int largeFiles = args.value(1, QStringLiteral("8")).toInt();
    const int mibEach = args.value(2, QStringLiteral("32")).toInt();
    const int smallFiles = args.value(3, QStringLiteral("2000")).toInt();

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // One MiB, so writing it mibEach times gives a file of that many MiB; the fixed seed makes the
    // same bytes on every start.
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / int(sizeof(quint32)));
    for (int i = 0; i < largeFiles; ++i) {
        QFile file(dir.path() + QStringLiteral("/contents/data/large%1.bin").arg(i));
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int m = 0; m < mibEach; ++m)
            file.write(block);
    }
    // A hundred files to a directory, 512 to 4607 bytes each: file 250 lands in dir2 with 762
    // bytes.
    for (int i = 0; i < smallFiles; ++i) {
        if (!Bench::writeFile(dir.path() + QStringLiteral("/contents/code/dir%1/file%2.js").arg(i / 100).arg(i),
                block.left(512 + i % 4096)))
            return 1;
    }
    Bench::writeFile(dir.path() + QLatin1String("/metadata.json"), R"({"VPlugin": {"Id": "org.bench.hash"}})");

    Trove::PackageStructure structure(nullptr, QVariantList());
    Trove::Package package(&structure);
    package.setPath(dir.path());
    QByteArray digest;
    const double ours = Bench::best([&] {
        digest = package.cryptographicHash(QCryptographicHash::Sha1);
        // An empty digest counts as a failed run, which also keeps it from passing the prefix test
        // below.
        return !digest.isEmpty();
    });

    const QString quoted = QLatin1Char('\'') + dir.path() + QLatin1Char('\'');
    const double tarSha1sum = Bench::best(
        [&] { return Bench::shell(QStringLiteral("cd %1 && tar cf - . | sha1sum > /dev/null").arg(quoted)); });

    // Each file adds its name, a NUL, its size, a NUL and its bytes: metadata.json gives its name,
    // 37 and 37 bytes. Without -mindepth 1 the starting "." would match '.*' and prune everything.
    const QString pipeline = QStringLiteral(
        "cd %1 && find . -mindepth 1 -name '.*' -prune -o \\( -type f -o -type l \\) -print | cut -c3- | "
        "LC_ALL=C sort | while IFS= read -r f; do "
        "if [ -L \"$f\" ]; then printf '%s\\0link\\0%s\\0' \"$f\" \"$(readlink \"$f\")\"; "
        "else printf '%s\\0%s\\0' \"$f\" \"$(stat -c %s \"$f\")\"; cat \"$f\"; fi; done | sha1sum")
                                 .arg(quoted);
    QByteArray pipelineDigest;
    const double shellPipeline = Bench::best([&] { return Bench::shell(pipeline, &pipelineDigest); });
    if (ours < 0 || tarSha1sum < 0 || shellPipeline < 0)
        return 1;

    std::printf("%d files of %d MiB and %d small files\n", largeFiles, mibEach, smallFiles);
    Bench::report("cryptographicHash(Sha1)", ours, tarSha1sum, "tar | sha1sum");
    Bench::report("cryptographicHash(Sha1)", ours, shellPipeline, "shell pipeline");
    // sha1sum prints a file name after the hex digest, so only the start can match.
    const bool same = pipelineDigest.startsWith(digest);
    std::printf("digest %s %s the pipeline's\n", digest.constData(), same ? "equals" : "DIFFERS FROM");
    return same ? 0 : 1;
}
