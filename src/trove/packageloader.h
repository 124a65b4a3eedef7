#pragma once

#include <trove/package.h>
#include <trove/trove_export.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QList>
#include <QString>

#include <functional>

namespace Trove
{
class PackageLoaderPrivate;
class PackageStructure;

class TROVE_EXPORT PackageLoader
{
public:
    static PackageLoader *self();
    static void setPackageLoader(PackageLoader *loader);

    Package loadPackage(const QString &packageFormat, const QString &packagePath = QString());

    QList<VPluginMetaData> listPackages(const QString &packageFormat, const QString &packageRoot = QString());
    QList<VPluginMetaData> findPackages(const QString &packageFormat, const QString &packageRoot = QString(),
        std::function<bool(const VPluginMetaData &)> filter = std::function<bool(const VPluginMetaData &)>());

    PackageStructure *loadPackageStructure(const QString &packageFormat);
    void addKnownPackageStructure(const QString &packageFormat, PackageStructure *structure);

protected:
    PackageLoader();
    virtual ~PackageLoader();

    virtual Package internalLoadPackage(const QString &name);

private:
    Q_DISABLE_COPY(PackageLoader)
    friend void invalidatePackageListingCache();
    friend TROVE_EXPORT QStringList listPackageIds(const QString &packageFormat, const QString &packageRoot);
    PackageLoaderPrivate *const d;
};

} // namespace Trove
