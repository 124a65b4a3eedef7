// Feeds one input as a package's metadata.json to the AppStream writer of
// trovetool. Aborts when the writer fails on a device that takes everything,
// or when what it wrote is not one well-formed component whose id is the
// package's (less what XML cannot hold).

#include "qtjsonleak.h"

#include <appstreamwriter.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QBuffer>
#include <QByteArray>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

namespace
{
// An XML reader sees every line end as a line feed.
QString asRead(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const VPluginMetaData metadata = VPluginMetaData::fromJsonData(input, QStringLiteral("metadata.json"));
    if (!metadata.isValid())
        return 0;

    QBuffer document;
    document.open(QIODevice::WriteOnly);
    check(Trove::writeAppstreamComponent(metadata, metadata.value(QStringLiteral("X-Velmor-ParentApp")), &document));

    QXmlStreamReader reader(document.data());
    check(reader.readNextStartElement() && reader.name() == QLatin1String("component"));
    bool idSeen = false;
    while (reader.readNextStartElement()) {
        const bool isId = reader.name() == QLatin1String("id");
        const QString text = reader.readElementText();
        if (isId) {
            check(!idSeen && text == asRead(Trove::xmlText(metadata.pluginId())));
            idSeen = true;
        }
    }
    check(idSeen && !reader.hasError());
    reader.readNext();
    check(reader.atEnd() && !reader.hasError());
    return 0;
}
