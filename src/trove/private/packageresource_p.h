// Internal to libtrove: not API, never installed.
#pragma once

#include <QSharedPointer>
#include <QString>

namespace Trove
{
/*
 * A "contents.rcc" registered with Qt's resource system. Packages bound to the
 * same resource file share one registration, so that the resource stays
 * mapped exactly as long as some package still uses it.
 */
class ResourceMapping
{
public:
    ResourceMapping(const QString &rccFile, const QString &mapRoot);
    ~ResourceMapping();
    Q_DISABLE_COPY(ResourceMapping)

    bool isRegistered() const { return m_registered; }
    //! The package's path inside the resource system, ending in '/'.
    QString packagePath() const { return QLatin1Char(':') + m_mapRoot + QLatin1Char('/'); }
    QString mapRoot() const { return m_mapRoot; }

private:
    const QString m_rccFile;
    const QString m_mapRoot;
    const bool m_registered;
};

//! The compiled resource file that the package directory is served from: its "contents.rcc" when a "metadata.json" is
//! beside it; else empty.
QString packageResourceFile(const QString &directory);

//! The mapping of rccFile, the resource file of the package directory
//! directory: shared with the packages that map it already, else new; null
//! when it cannot be registered.
QSharedPointer<ResourceMapping> mapResource(const QString &rccFile, const QString &directory);
} // namespace Trove
