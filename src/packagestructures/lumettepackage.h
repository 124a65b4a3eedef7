#pragma once

#include <trove/packagestructure.h>

namespace Trove
{
//! The structure of applet packages: a user-interface script with optional
//! configuration pages and schema, images and auxiliary scripts.
class LumettePackage : public PackageStructure
{
    Q_OBJECT
public:
    explicit LumettePackage(QObject *parent = nullptr, const QVariantList &args = QVariantList());

    void initPackage(Package *package) override;
};
} // namespace Trove
