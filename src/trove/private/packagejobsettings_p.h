// Internal to libtrove: not API, never installed.
#pragma once

#include "signedinstall_p.h"

#include <QtGlobal>

namespace Trove
{
/**
 * The settings of one package job: taken from PackageJob's process-wide
 * defaults when the job is made, in the caller's thread, and handed down to
 * every unit of its work, so that no unit reads a setting that the caller
 * may change meanwhile.
 */
struct PackageJobSettings
{
    //! How long a dependency handler may run, in milliseconds.
    int handlerTimeout = 30000;
    //! The most bytes of file data one archive may expand to.
    qint64 maximumExtractedSize = -1;
    //! How long a change waits for the lock of its package root, in milliseconds.
    int lockTimeout = 10000;
    //! Whether a change is on disk before it is published and before the old
    //! version is deleted.
    bool syncToDisk = true;
    //! What the caller asks of signatures; the job's own, not the process's.
    SignatureOptions signatures;
    //! Whether an update keeps the version it replaces, for a rollback.
    bool keepPreviousVersion = true;

    //! The settings of a job made now.
    static PackageJobSettings defaults();
};
} // namespace Trove
