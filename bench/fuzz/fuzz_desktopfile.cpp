// Feeds one input as a "metadata.desktop" file, which is also given as its own
// service-type definition file, and reads every field of the record.

#include <vcoreaddons/vaboutlicense.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
QString inputFile()
{
    static const QString s_file = [] {
        QByteArray templ = qgetenv("TMPDIR").isEmpty() ? QByteArrayLiteral("/tmp") : qgetenv("TMPDIR");
        templ += "/fuzz-desktopfile.XXXXXX";
        if (!::mkdtemp(templ.data()))
            std::abort();
        return QFile::decodeName(templ) + QStringLiteral("/metadata.desktop");
    }();
    return s_file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = inputFile();
    {
        QFile input(file);
        if (!input.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        input.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const VPluginMetaData metaData = VPluginMetaData::fromDesktopFile(file, { file });
    if (!metaData.isValid())
        return 0;
    volatile qsizetype sink = 0;
    sink += metaData.pluginId().size() + metaData.version().size() + metaData.name().size()
        + metaData.description().size() + metaData.website().size() + metaData.iconName().size()
        + metaData.serviceTypes().size();
    for (const VAboutPerson &author : metaData.authors())
        sink += author.name().size() + author.emailAddress().size();
    sink += VAboutLicense::byKeyword(metaData.license()).spdx().size();
    const QJsonObject raw = metaData.rawData();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        sink += metaData.value(it.key(), QString()).size() + metaData.value(it.key(), QStringList()).size()
            + int(metaData.value(it.key(), false));
    }
    sink += QJsonDocument(raw).toJson().size();
    (void)sink;
    return 0;
}
