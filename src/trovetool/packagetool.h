#pragma once

#include <QCoreApplication>

#include <memory>

namespace Trove
{
class PackageToolPrivate;
class ToolOptions;

/**
 * The application object of trovetool: runs the one command that the options
 * ask for as the first event of its event loop, and ends the loop with the
 * exit status once the command, or the package job it started, is done.
 */
class PackageTool : public QCoreApplication
{
    Q_OBJECT
public:
    PackageTool(int &argc, char **argv);
    ~PackageTool() override;

    //! Runs the command that options ask for, in the event loop, until it is
    //! done; returns its exit status.
    int run(const ToolOptions &options);

private:
    const std::unique_ptr<PackageToolPrivate> d;
};

} // namespace Trove
