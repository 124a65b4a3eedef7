// Installs one package through Package::install, as an application would:
//   installkillhelper <package directory or archive> <package root>
// Exits with 0 on success, else with the job's error code.
#include <trove/package.h>
#include <trove/packageloader.h>

#include <vcoreaddons/vjob.h>

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: installkillhelper <source> <package root>\n";
        return 2;
    }
    Trove::Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    VJob *job = package.install(arguments.at(1), arguments.at(2));
    job->setAutoDelete(false);
    if (!job->exec()) {
        QTextStream(stderr) << job->errorText() << '\n';
    }
    const int error = job->error();
    delete job;
    return error;
}
