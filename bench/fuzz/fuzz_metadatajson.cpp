// Feeds one input as a "metadata.json" file and reads every field of the
// record, then what the installer reads of it: the package types, the
// dependencies with their hosts, and the version, which can never be newer
// than itself.

#include "fuzzsandbox.h"
#include "qtjsonleak.h"
#include "readmetadata.h"

#include <trove/packageloader.h>
#include <trove/private/versionparser_p.h>

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = writeFuzzInput("metadatajson", "metadata.json", data, size);
    const VPluginMetaData metaData = VPluginMetaData::fromJsonFile(file);
    if (!metaData.isValid())
        return 0;
    volatile qsizetype sink = readEveryField(metaData) + Trove::PackageLoader::packageTypes(metaData).size();
    const QStringList dependencies = metaData.value(QStringLiteral("X-Trove-Dependencies"), QStringList());
    for (const QString &dependency : dependencies)
        sink += QUrl(dependency, QUrl::TolerantMode).host(QUrl::FullyDecoded).size();
    (void)sink;
    if (Trove::isVersionNewer(metaData.version(), metaData.version()))
        fuzzViolation("a version is newer than itself", metaData.version());
    return 0;
}
