/*
 * Forwards each call to a StagingDirectory that the constructor makes and that lives exactly as
 * long as this object; path() is empty unless that directory is valid.
 */
#include "packagestagingdirectory.h"

#include "private/packagefilesystem_p.h"

namespace Trove
{
PackageStagingDirectory::PackageStagingDirectory(const QString &packageRoot)
    : d(std::make_unique<StagingDirectory>(packageRoot))
{
}

PackageStagingDirectory::~PackageStagingDirectory() = default;

bool PackageStagingDirectory::isValid() const
{
    return d->isValid();
}

QString PackageStagingDirectory::errorString() const
{
    return d->reason();
}

QString PackageStagingDirectory::path() const
{
    return d->isValid() ? d->path() : QString();
}
} // namespace Trove
