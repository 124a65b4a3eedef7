#pragma once

#include <QList>
#include <QString>

namespace Trove
{
//! A package type that the tool can install, with the package root (relative
//! to the data directories) where its packages go by default.
struct PackageTypeRow
{
    QString type;
    //! The type as the tables show it: built-in types are translated.
    QString label;
    QString root;
    //! The structure plug-in's file; empty for a built-in type.
    QString pluginFile;
};

//! The package types that the tool can install.
struct KnownPackageTypes
{
    QList<PackageTypeRow> builtIn;
    //! One row per type that structure plug-ins provide, in type order; of two
    //! plug-ins for one type, the one found later.
    QList<PackageTypeRow> provided;
    //! Whether any structure plug-in was found, one that provides no type included.
    bool pluginsFound = false;

    QList<PackageTypeRow> all() const { return builtIn + provided; }
    //! Every type of all(), each once, in that order.
    QStringList types() const;
};

//! The built-in types and those of the structure plug-ins found now.
KnownPackageTypes knownPackageTypes();

//! The type of packages that declare none: "Trove/Generic".
QString genericType();
} // namespace Trove
