// A program outside the tree that uses an installed trove: it names the major
// version of the Qt it runs on, loads the package directory given as its
// argument and lists the installed packages of the same type, one
// "installed <id> <version>" line each; then it uses the platform libraries
// VArchive and VI18n, as a program that names their classes does.
#include <trove/package.h>
#include <trove/packageloader.h>
#include <varchive/varchive.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QVersionNumber>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer <package directory>\n");
        return 2;
    }
    std::printf("qt %d\n", QLibraryInfo::version().majorVersion());
    const QString type = QStringLiteral("Trove/Generic");
    const Trove::Package package = Trove::PackageLoader::self()->loadPackage(type, QString::fromLocal8Bit(argv[1]));
    if (!package.isValid()) {
        std::fprintf(stderr, "not a valid package: %s\n", argv[1]);
        return 1;
    }
    std::printf("loaded %s\n", qPrintable(package.metadata().pluginId()));
    for (const VPluginMetaData &data : Trove::PackageLoader::self()->listPackages(type)) {
        std::printf("installed %s %s\n", qPrintable(data.pluginId()), qPrintable(data.version()));
    }
    VTar missing(QStringLiteral("/nonexistent/archive.tar"));
    std::printf("archive %s\n", missing.open(QIODevice::ReadOnly) ? "opened" : "refused");
    std::printf("%s\n", qPrintable(vi18nd("trove-consumer", "untranslated").toString()));
    return 0;
}
