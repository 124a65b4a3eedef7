// Structures and a non-structure for the test plug-ins.
#pragma once

#include <trove/package.h>
#include <trove/packagestructure.h>

class RootedStructure : public Trove::PackageStructure
{
    Q_OBJECT
public:
    // Keeps args a second time, besides handing them to the base, so that args() can return just
    // what the constructor received.
    RootedStructure(QObject *parent, const QVariantList &args)
        : Trove::PackageStructure(parent, args)
        , m_args(args)
    {
    }
    void initPackage(Trove::Package *package) override
    {
        package->setDefaultPackageRoot(QStringLiteral(TEST_STRUCTURE_ROOT));
    }
    Q_INVOKABLE QVariantList args() const { return m_args; }

private:
    const QVariantList m_args;
};

// The factory can build it like RootedStructure, but it derives from QObject alone, so
// qobject_cast to Trove::PackageStructure gives null.
class NotAStructure : public QObject
{
    Q_OBJECT
public:
    NotAStructure(QObject *parent, const QVariantList &)
        : QObject(parent)
    {
    }
};
