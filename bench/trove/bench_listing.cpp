// Listing a package root with thousands of packages, against
// `find <root> -name metadata.json`, which only walks the tree and reads no
// file: the ratio shows what reading and parsing the metadata costs on top.
//
//   bench_listing [packages]

#include "benchutil.h"

#include <trove/packageloader.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("org.bench.package%1").arg(i);
        const QJsonObject metadata { { QStringLiteral("VPlugin"),
            QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id },
                { QStringLiteral("Version"), QStringLiteral("1.0") } } } };
        const QString package = dir.path() + QLatin1Char('/') + id;
        if (!Bench::writeFile(package + QLatin1String("/metadata.json"), QJsonDocument(metadata).toJson())
            || !Bench::writeFile(package + QLatin1String("/contents/ui/main.qml"), "Item {}\n"))
            return 1;
    }

    // Each run lists under another cache key, so that every run walks the disk;
    // the packages declare no type, so every type lists them all.
    int run = 0;
    int found = 0;
    const double ours = Bench::best([&] {
        found = Trove::PackageLoader::self()
                    ->listPackages(QStringLiteral("Trove/Generic%1").arg(run++), dir.path())
                    .size();
        return true;
    });
    const double reference = Bench::best(
        [&] { return Bench::shell(QStringLiteral("find '%1' -name metadata.json > /dev/null").arg(dir.path())); });
    if (ours < 0 || reference < 0)
        return 1;
    std::printf("%d packages, %d listed\n", count, found);
    Bench::report("listPackages", ours, reference, "find -name");
    return found == 0 ? 1 : 0;
}
