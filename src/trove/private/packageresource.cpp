#include "packageresource_p.h"

#include "filepath_p.h"
#include "resourcevalidator_p.h"
#include "trove_debug_p.h"
#include <trove/datalocations.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QResource>
#include <QWeakPointer>

namespace Trove
{
namespace
{
using ResourceRegistry = QHash<QString, QWeakPointer<ResourceMapping>>;

// Keyed by resource file. Only touched from the thread that uses packages,
// like everything else in the library.
ResourceRegistry &resourceRegistry()
{
    static ResourceRegistry registry;
    return registry;
}

// The resource is mapped at its directory's path below the data location that
// holds it. Two resource files can claim that root (the same package in the
// user's and the system's location); the later one is then mapped at its
// absolute directory, so that neither hides the other.
QString resourceMapRoot(const QString &directory)
{
    QString root = directory;
    const QStringList locations = dataLocations();
    for (const QString &location : locations) {
        const QString prefix = withTrailingSlash(QDir::cleanPath(location));
        if (directory.startsWith(prefix)) {
            root = directory.mid(prefix.size() - 1);
            break;
        }
    }
    const ResourceRegistry &registry = resourceRegistry();
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        const QSharedPointer<ResourceMapping> mapping = it.value().toStrongRef();
        if (mapping && mapping->mapRoot() == root)
            return directory;
    }
    return root;
}
} // namespace

ResourceMapping::ResourceMapping(const QString &rccFile, const QString &mapRoot)
    : m_rccFile(rccFile)
    , m_mapRoot(mapRoot)
    , m_registered(QResource::registerResource(rccFile, mapRoot))
{
    if (!m_registered)
        qCWarning(TROVE_LOG) << "Could not register the package resource" << rccFile;
}

ResourceMapping::~ResourceMapping()
{
    if (m_registered)
        QResource::unregisterResource(m_rccFile, m_mapRoot);
}

QString packageResourceFile(const QString &directory)
{
    const QDir dir(directory);
    const QString rccFile = dir.filePath(QStringLiteral("contents.rcc"));
    if (QFileInfo(rccFile).isFile() && QFileInfo(dir.filePath(QStringLiteral("metadata.json"))).isFile())
        return rccFile;
    return QString();
}

QSharedPointer<ResourceMapping> mapResource(const QString &rccFile, const QString &directory)
{
    ResourceRegistry &registry = resourceRegistry();
    for (auto it = registry.begin(); it != registry.end();)
        it = it.value().isNull() ? registry.erase(it) : std::next(it);
    QSharedPointer<ResourceMapping> mapping = registry.value(rccFile).toStrongRef();
    if (!mapping) {
        // Served from its directory instead: Qt follows every offset in the file.
        if (!isUsableResourceFile(rccFile))
            return {};
        mapping = QSharedPointer<ResourceMapping>::create(rccFile, resourceMapRoot(directory));
        if (!mapping->isRegistered())
            return {};
        registry.insert(rccFile, mapping);
    }
    return mapping;
}
} // namespace Trove
