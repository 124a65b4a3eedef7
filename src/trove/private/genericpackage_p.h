// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/packagestructure.h>

namespace Trove
{
//! The structure of "Trove/Generic" packages, below "trove/packages/".
class GenericPackage : public PackageStructure
{
    Q_OBJECT
public:
    explicit GenericPackage(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    void initPackage(Package *package) override;
};

//! The structure of "Trove/GenericQML" packages, below "trove/genericqml/".
class GenericQMLPackage : public PackageStructure
{
    Q_OBJECT
public:
    explicit GenericQMLPackage(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    void initPackage(Package *package) override;
};
} // namespace Trove
