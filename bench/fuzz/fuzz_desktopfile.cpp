// Feeds one input as a "metadata.desktop" file, which is also given as its own
// service-type definition file, and reads every field of the record.

#include "fuzzsandbox.h"
#include "readmetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = writeFuzzInput("desktopfile", "metadata.desktop", data, size);
    const VPluginMetaData metaData = VPluginMetaData::fromDesktopFile(file, { file });
    if (!metaData.isValid())
        return 0;
    volatile qsizetype sink = readEveryField(metaData);
    (void)sink;
    return 0;
}
