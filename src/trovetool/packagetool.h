#pragma once

#include <QCoreApplication>

#include <memory>

class QCommandLineParser;

namespace Trove
{
class PackageToolPrivate;

/**
 * The application object of trovetool: runs the one command that the parsed
 * options ask for as the first event of its event loop, and ends the loop
 * with the exit status once the command, or the package job it started, is
 * done.
 */
class PackageTool : public QCoreApplication
{
    Q_OBJECT
public:
    PackageTool(int &argc, char **argv, QCommandLineParser *parser);
    ~PackageTool() override;

    //! Runs the event loop until the command is done; returns its exit status.
    int run();

private Q_SLOTS:
    void runMain();

private:
    const std::unique_ptr<PackageToolPrivate> d;
};

} // namespace Trove
