#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>

class QCommandLineParser;
class VJob;

namespace Trove
{
class PackageToolPrivate;

/**
 * The application object of trovetool: runs the one command that the parsed
 * options ask for as the first event of its event loop, and sets the exit
 * status when the command, or the package job it started, is done.
 */
class PackageTool : public QCoreApplication
{
    Q_OBJECT
public:
    PackageTool(int &argc, char **argv, QCommandLineParser *parser);
    ~PackageTool() override;

    void listPackages(const QStringList &types, const QString &path);
    void showPackageInfo(const QString &pluginName);
    void showAppstreamInfo(const QString &pluginName);
    QString findPackageRoot(const QString &pluginName, const QString &prefix);

private Q_SLOTS:
    void runMain();
    void packageInstalled(VJob *job);
    void packageUninstalled(VJob *job);

private:
    void removeOrUpgrade();

    const std::unique_ptr<PackageToolPrivate> d;
};

} // namespace Trove
