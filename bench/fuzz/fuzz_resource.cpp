// Feeds one input as a package's "contents.rcc". The validator judges it, from
// the file as the package does and from memory, and both must agree. What it
// accepts Qt must register too, and then the whole registered tree is walked
// and every file read, in the C locale and in another: no accepted input may
// crash QResource or keep the walk going for ever, and every file must read
// back as many bytes as its size says.

#include "fuzzsandbox.h"

#include <trove/private/resourcevalidator_p.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QResource>

namespace
{
void readTree(const QString &root)
{
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    volatile qint64 sink = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        sink += info.lastModified().toMSecsSinceEpoch();
        if (!info.isFile())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fuzzViolation("an accepted file cannot be opened", path);
        const QByteArray content = file.readAll();
        if (content.size() != info.size())
            fuzzViolation("a file reads back more or less than its size", path);
        for (const QLocale &locale : { QLocale::c(), QLocale(QLocale::German, QLocale::Germany) }) {
            const QResource resource(path, locale);
            sink += resource.uncompressedSize() + resource.uncompressedData().size();
        }
    }
    (void)sink;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = writeFuzzInput("resource", "contents.rcc", data, size);
    const Trove::ResourceCheck check = Trove::checkResourceFile(file);
    const Trove::ResourceCheck fromMemory
        = Trove::checkResourceData(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (check.reason() != fromMemory.reason())
        fuzzViolation(
            "the file and its bytes are judged apart", check.reason() + QLatin1String(" | ") + fromMemory.reason());
    if (!check.isOk())
        return 0;

    const QString mapRoot = QStringLiteral("/fuzz");
    if (!QResource::registerResource(file, mapRoot))
        fuzzViolation("Qt refuses an accepted file", file);
    readTree(QLatin1Char(':') + mapRoot);
    if (!QResource::unregisterResource(file, mapRoot))
        fuzzViolation("the file stays registered", file);
    return 0;
}
