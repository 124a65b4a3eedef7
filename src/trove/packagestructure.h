#pragma once

#include <trove/trove_export.h>

#include <QObject>
#include <QVariantList>

class VJob;

namespace Trove
{
class Package;
class PackageStructurePrivate;

class TROVE_EXPORT PackageStructure : public QObject
{
    Q_OBJECT
public:
    explicit PackageStructure(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~PackageStructure() override;

    virtual void initPackage(Package *package);
    virtual void pathChanged(Package *package);

    virtual VJob *install(Package *package, const QString &archivePath, const QString &packageRoot);
    virtual VJob *update(Package *package, const QString &archivePath, const QString &packageRoot);
    virtual VJob *uninstall(Package *package, const QString &packageRoot);

private:
    Q_DISABLE_COPY(PackageStructure)
    PackageStructurePrivate *d;
};

} // namespace Trove
