#pragma once

#include <trove/trove_export.h>

#include <QString>

#include <memory>

namespace Trove
{
class StagingDirectory;

/**
 * A working directory inside a package root, as the installer makes one for
 * what it extracts: for a program that prepares there what it is about to
 * install (an archive read from a pipe, say), on the root's file system and
 * out of sight of the listing. It is made with a hidden name of the
 * installer's, private to this user, and deleted with all it holds when the
 * object goes; should the process die first, the next change of the root
 * deletes it. Use it from one thread.
 */
class TROVE_EXPORT PackageStagingDirectory
{
public:
    /** Makes the directory inside packageRoot (a directory, which must exist); see isValid(). */
    explicit PackageStagingDirectory(const QString &packageRoot);
    /** Deletes the directory with everything in it. */
    ~PackageStagingDirectory();

    /** Whether the directory was made. */
    bool isValid() const;
    /** Why the directory could not be made; empty when it is valid. */
    QString errorString() const;
    /** The directory, without a trailing '/'; empty when it is not valid. */
    QString path() const;

private:
    Q_DISABLE_COPY(PackageStagingDirectory)
    const std::unique_ptr<StagingDirectory> d;
};
} // namespace Trove
