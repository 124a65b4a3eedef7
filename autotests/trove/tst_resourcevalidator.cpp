#include "packagefixture.h"

#include <trove/private/resourcevalidator_p.h>

#include <QDirIterator>
#include <QHash>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zstd.h>

#include <functional>

namespace
{
constexpr quint16 Compressed = 0x01;
constexpr quint16 Directory = 0x02;
constexpr quint16 CompressedZstd = 0x04;

//! An entry of a resource tree: a directory, or a file with its bytes as stored.
struct Entry
{
    QString name;
    quint16 flags = 0;
    QByteArray stored;
    QVector<Entry> children;
};

Entry file(const QString &name, const QByteArray &stored, quint16 flags = 0)
{
    return Entry { name, flags, stored, {} };
}

Entry directory(const QString &name, const QVector<Entry> &children)
{
    return Entry { name, Directory, QByteArray(), children };
}

QByteArray zstdFrame(const QByteArray &content, bool statesSize = true)
{
    const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
    QByteArray frame(int(ZSTD_compressBound(size_t(content.size()))), Qt::Uninitialized);
    const size_t size = ZSTD_compress2(
        context.get(), frame.data(), size_t(frame.size()), content.constData(), size_t(content.size()));
    frame.resize(ZSTD_isError(size) ? 0 : int(size));
    return frame;
}

/*
 * A resource file laid out as rcc lays it out (header, data, names, tree; the
 * tree breadth first, each directory's entries sorted by the hash of their
 * names), with the places that a test damages: by the path of an entry, its
 * node, its name entry and its data entry.
 */
struct ResourceFile
{
    QByteArray bytes;
    qint64 tree = 0;
    qint64 data = 0;
    qint64 names = 0;
    int nodeSize = 0;
    QHash<QString, int> nodes;
    QHash<QString, qint64> nameEntries;
    QHash<QString, qint64> dataEntries;

    qint64 node(const QString &path) const { return tree + qint64(nodes.value(path)) * nodeSize; }
    quint32 get32(qint64 position) const { return qFromBigEndian<quint32>(bytes.constData() + position); }
    void put32(qint64 position, quint32 value) { qToBigEndian(value, bytes.data() + position); }
    void put16(qint64 position, quint16 value) { qToBigEndian(value, bytes.data() + position); }
};

ResourceFile writeResource(const Entry &root, int version = 3)
{
    ResourceFile result;
    result.nodeSize = version >= 2 ? 22 : 14;
    struct Placed
    {
        const Entry *entry;
        QString path;
        int firstChild = 0;
    };
    QVector<Placed> order { { &root, QString() } };
    for (int i = 0; i < order.size(); ++i) {
        QVector<const Entry *> children;
        for (const Entry &child : order.at(i).entry->children)
            children.append(&child);
        std::stable_sort(children.begin(), children.end(),
            [](const Entry *a, const Entry *b) { return qt_hash(a->name) < qt_hash(b->name); });
        order[i].firstChild = order.size();
        for (const Entry *child : qAsConst(children)) {
            const QString parent = order.at(i).path;
            order.append({ child, parent.isEmpty() ? child->name : parent + QLatin1Char('/') + child->name });
        }
    }

    QByteArray data;
    QByteArray names;
    QByteArray tree;
    quint32 usedFlags = 0;
    const auto append32 = [](QByteArray &block, quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        block.append(bytes, 4);
    };
    const auto append16 = [](QByteArray &block, quint16 value) {
        char bytes[2];
        qToBigEndian(value, bytes);
        block.append(bytes, 2);
    };
    QHash<QString, qint64> nameOffsets;
    QHash<QString, qint64> dataOffsets;
    for (int i = 0; i < order.size(); ++i) {
        const Entry &entry = *order.at(i).entry;
        const QString &path = order.at(i).path;
        quint32 nameOffset = 0;
        if (i > 0) {
            nameOffset = quint32(names.size());
            nameOffsets.insert(path, names.size());
            append16(names, quint16(entry.name.size()));
            append32(names, qt_hash(entry.name));
            for (const QChar c : entry.name)
                append16(names, c.unicode());
        }
        append32(tree, nameOffset);
        append16(tree, entry.flags);
        if (entry.flags & Directory) {
            append32(tree, quint32(entry.children.size()));
            append32(tree, quint32(order.at(i).firstChild));
        } else {
            usedFlags |= entry.flags;
            append16(tree, 0); // any country
            append16(tree, 1); // the C language
            append32(tree, quint32(data.size()));
            dataOffsets.insert(path, data.size());
            append32(data, quint32(entry.stored.size()));
            data.append(entry.stored);
        }
        if (version >= 2)
            tree.append(8, '\0');
        result.nodes.insert(path, i);
    }

    QByteArray header("qres");
    append32(header, quint32(version));
    const qint64 headerSize = version >= 3 ? 24 : 20;
    result.data = headerSize;
    result.names = result.data + data.size();
    result.tree = result.names + names.size();
    append32(header, quint32(result.tree));
    append32(header, quint32(result.data));
    append32(header, quint32(result.names));
    if (version >= 3)
        append32(header, usedFlags & (Compressed | CompressedZstd));
    result.bytes = header + data + names + tree;
    for (auto it = nameOffsets.cbegin(); it != nameOffsets.cend(); ++it)
        result.nameEntries.insert(it.key(), result.names + it.value());
    for (auto it = dataOffsets.cbegin(); it != dataOffsets.cend(); ++it)
        result.dataEntries.insert(it.key(), result.data + it.value());
    return result;
}

QByteArray zlibContent()
{
    return QByteArray(4000, 'x') + "end";
}

QByteArray zstdContent()
{
    return QByteArray("more text ").repeated(50);
}

//! main.qml (plain), sub/data.bin (zlib) and sub/more.txt (zstd).
ResourceFile soundResource(int version = 3)
{
    return writeResource(
        directory(QString(),
            { file(QStringLiteral("main.qml"), "Item {}\n"),
                directory(QStringLiteral("sub"),
                    { file(QStringLiteral("data.bin"), qCompress(zlibContent()), Compressed),
                        file(QStringLiteral("more.txt"), zstdFrame(zstdContent()), CompressedZstd) }) }),
        version);
}

ResourceFile withFile(const QString &name, const QByteArray &stored, quint16 flags)
{
    return writeResource(directory(QString(), { file(name, stored, flags) }));
}

ResourceFile nested(int depth)
{
    Entry entry = file(QStringLiteral("leaf"), "x");
    for (int level = 0; level < depth; ++level)
        entry = directory(QStringLiteral("d"), { entry });
    return writeResource(directory(QString(), { entry }));
}

ResourceFile rawBytes(const QByteArray &bytes)
{
    ResourceFile resource;
    resource.bytes = bytes;
    return resource;
}

using Damage = std::function<void(ResourceFile &)>;
} // namespace

class tst_ResourceValidator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixtureIsWhatQtReads();
    void check_data();
    void check();
    void acceptsWhatRccWrites_data();
    void acceptsWhatRccWrites();
    void unreadableFile();
};

// The damaged files below are only worth something if the sound one is a
// resource file as Qt reads it.
void tst_ResourceValidator::fixtureIsWhatQtReads()
{
    for (const int version : { 1, 2, 3 }) {
        const QByteArray bytes = soundResource(version).bytes;
        QVERIFY(QResource::registerResource(
            reinterpret_cast<const uchar *>(bytes.constData()), QStringLiteral("/fixture")));
        {
            QFile zlibFile(QStringLiteral(":/fixture/sub/data.bin"));
            QFile zstdFile(QStringLiteral(":/fixture/sub/more.txt"));
            QFile plainFile(QStringLiteral(":/fixture/main.qml"));
            QVERIFY(zlibFile.open(QIODevice::ReadOnly) && zstdFile.open(QIODevice::ReadOnly)
                && plainFile.open(QIODevice::ReadOnly));
            QCOMPARE(zlibFile.readAll(), zlibContent());
            QCOMPARE(zstdFile.readAll(), zstdContent());
            QCOMPARE(plainFile.readAll(), QByteArray("Item {}\n"));
        }
        QVERIFY(QResource::unregisterResource(
            reinterpret_cast<const uchar *>(bytes.constData()), QStringLiteral("/fixture")));
    }
}

void tst_ResourceValidator::check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const auto row = [](const char *name, ResourceFile resource, const Damage &damage, const char *reason) {
        if (damage)
            damage(resource);
        QTest::newRow(name) << resource.bytes << QString::fromUtf8(reason);
    };
    const QString main = QStringLiteral("main.qml");
    const QString sub = QStringLiteral("sub");
    const QString zlib = QStringLiteral("sub/data.bin");
    const QString zstd = QStringLiteral("sub/more.txt");

    row("sound, version 1", soundResource(1), {}, "");
    row("sound, version 2", soundResource(2), {}, "");
    row("sound, version 3", soundResource(3), {}, "");
    row("256 levels of directories", nested(256), {}, "");

    const char *tooShort = "it is too short to be a resource file";
    row(
        "empty", soundResource(), [](ResourceFile &r) { r.bytes.clear(); }, tooShort);
    row(
        "truncated header", soundResource(), [](ResourceFile &r) { r.bytes.truncate(19); }, tooShort);
    row(
        "version 3 without its flags", soundResource(), [](ResourceFile &r) { r.bytes.truncate(22); }, tooShort);
    row(
        "no signature", soundResource(), [](ResourceFile &r) { r.bytes[0] = 'Q'; },
        "it does not begin with the signature of a resource file");
    row(
        "version 0", soundResource(), [](ResourceFile &r) { r.put32(4, 0); }, "its format version 0 is unknown");
    row(
        "version 4", soundResource(), [](ResourceFile &r) { r.put32(4, 4); }, "its format version 4 is unknown");
    row(
        "unknown compression in the header", soundResource(), [](ResourceFile &r) { r.put32(20, 0x08); },
        "it uses features that cannot be checked");

    const char *blockOutside = "a block begins outside the file";
    row("the 20 bytes that crashed QResource", rawBytes(PackageFixture::crashingResource()), {}, blockOutside);
    row(
        "tree offset at the end of the file", soundResource(),
        [](ResourceFile &r) { r.put32(8, quint32(r.bytes.size())); }, blockOutside);
    row(
        "names offset far outside", soundResource(), [](ResourceFile &r) { r.put32(16, 0xffffffffu); }, blockOutside);
    row(
        "data offset inside the header", soundResource(), [](ResourceFile &r) { r.put32(12, 8); }, blockOutside);
    row(
        "tree too short for its root", soundResource(),
        [](ResourceFile &r) { r.put32(8, quint32(r.bytes.size() - 13)); }, "the tree has no root");

    row(
        "root is a file", soundResource(), [](ResourceFile &r) { r.put16(r.node(QString()) + 4, 0); },
        "the root of the tree is not a directory");
    const char *rangeOutside = "the entries of a directory lie outside the tree";
    row(
        "child range outside the tree", soundResource(), [](ResourceFile &r) { r.put32(r.node(QString()) + 6, 50); },
        rangeOutside);
    row(
        "child range beyond 32 bits", soundResource(),
        [](ResourceFile &r) { r.put32(r.node(QString()) + 10, 0xffffffffu); }, rangeOutside);
    row(
        "child range starting at the last node", soundResource(),
        [&](ResourceFile &r) { r.put32(r.node(sub) + 10, quint32(r.nodes.size() - 1)); }, rangeOutside);
    row(
        "directory holding the root", soundResource(), [&](ResourceFile &r) { r.put32(r.node(sub) + 10, 0); },
        "the tree has a cycle");
    row(
        "directory holding itself", soundResource(),
        [&](ResourceFile &r) {
            r.put32(r.node(sub) + 6, 1);
            r.put32(r.node(sub) + 10, quint32(r.nodes.value(sub)));
        },
        "the tree has a cycle");
    row(
        "file reached twice", soundResource(),
        [&](ResourceFile &r) {
            r.put32(r.node(sub) + 6, 1);
            r.put32(r.node(sub) + 10, quint32(r.nodes.value(main)));
        },
        "a node of the tree is reached twice");
    row("257 levels of directories", nested(257), {}, "the tree is nested more than 256 levels deep");

    const char *nameOutside = "a name lies outside the names block";
    row(
        "name offset outside the names block", soundResource(),
        [&](ResourceFile &r) { r.put32(r.node(main), quint32(r.tree - r.names)); }, nameOutside);
    row(
        "name longer than the names block", soundResource(),
        [&](ResourceFile &r) { r.put16(r.nameEntries.value(main), 0xffff); }, nameOutside);
    row(
        "name that does not match its hash", soundResource(),
        [&](ResourceFile &r) { r.put32(r.nameEntries.value(main) + 2, r.get32(r.nameEntries.value(main) + 2) ^ 0x40); },
        "a name does not match its hash");
    row(
        "entries not sorted by hash", soundResource(),
        [&](ResourceFile &r) {
            const quint32 mainName = r.get32(r.node(main));
            r.put32(r.node(main), r.get32(r.node(sub)));
            r.put32(r.node(sub), mainName);
        },
        "the entries of a directory are not sorted by their hashes");
    const char *badName = "an entry has a name that no file can have";
    row("empty name", withFile(QString(), "x", 0), {}, badName);
    row("name \".\"", withFile(QStringLiteral("."), "x", 0), {}, badName);
    row("name \"..\"", withFile(QStringLiteral(".."), "x", 0), {}, badName);
    row("name with a slash", withFile(QStringLiteral("a/b"), "x", 0), {}, badName);
    row("name with a NUL", withFile(QString::fromUtf8("a\0b", 3), "x", 0), {}, badName);

    const char *badFlags = "an entry has flags that cannot be checked";
    row(
        "unknown entry flag", soundResource(), [&](ResourceFile &r) { r.put16(r.node(main) + 4, 0x10); }, badFlags);
    row(
        "compressed directory", soundResource(),
        [&](ResourceFile &r) { r.put16(r.node(sub) + 4, Directory | Compressed); }, badFlags);
    row(
        "both compressions", soundResource(),
        [&](ResourceFile &r) { r.put16(r.node(zlib) + 4, Compressed | CompressedZstd); }, badFlags);

    const char *dataOutside = "the data of a file lies outside the data block";
    row(
        "data offset outside the data block", soundResource(),
        [&](ResourceFile &r) { r.put32(r.node(main) + 10, quint32(r.names - r.data)); }, dataOutside);
    row(
        "data length past the end of the file", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(main), 0xfffffff0u); }, dataOutside);
    row(
        "data length one byte into the names block", soundResource(),
        [&](ResourceFile &r) {
            const qint64 last
                = std::max({ r.dataEntries.value(main), r.dataEntries.value(zlib), r.dataEntries.value(zstd) });
            r.put32(last, r.get32(last) + 1);
        },
        dataOutside);

    const char *sizeLies = "compressed data does not decompress to its stated size";
    const char *damaged = "compressed data is damaged";
    row(
        "zlib size larger than the data", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(zlib) + 4, quint32(zlibContent().size() + 1)); }, sizeLies);
    row(
        "zlib size smaller than the data", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(zlib) + 4, quint32(zlibContent().size() - 1)); }, sizeLies);
    row(
        "zlib size of 4 GiB", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(zlib) + 4, 0xffffffffu); },
        "a compressed file would decompress to more than 256 MiB");
    row(
        "zlib stream damaged", soundResource(),
        [&](ResourceFile &r) { r.bytes[int(r.dataEntries.value(zlib) + 8)] = 0; }, damaged);
    row(
        "zlib stream cut short", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(zlib), r.get32(r.dataEntries.value(zlib)) - 4); }, damaged);
    row(
        "zlib data shorter than its size", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(zlib), 2); }, damaged);
    row(
        "zstd frame damaged", soundResource(),
        [&](ResourceFile &r) { r.bytes[int(r.dataEntries.value(zstd) + 4)] = 0; }, damaged);
    row(
        "zstd frame cut short", soundResource(),
        [&](ResourceFile &r) { r.put32(r.dataEntries.value(zstd), r.get32(r.dataEntries.value(zstd)) - 3); }, damaged);
    row("zstd frame without its size", withFile(QStringLiteral("f"), zstdFrame(zstdContent(), false), CompressedZstd),
        {}, "compressed data does not state its size");
    row("zstd data longer than its first frame",
        withFile(QStringLiteral("f"), zstdFrame(zstdContent()) + zstdFrame("more"), CompressedZstd), {}, sizeLies);
    row("zstd frame followed by junk", withFile(QStringLiteral("f"), zstdFrame(zstdContent()) + "junk", CompressedZstd),
        {}, damaged);
}

void tst_ResourceValidator::check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    const Trove::ResourceCheck check = Trove::checkResourceData(bytes);
    QCOMPARE(check.reason(), reason);
    QCOMPARE(check.isOk(), reason.isEmpty());
}

void tst_ResourceValidator::acceptsWhatRccWrites_data()
{
    QTest::addColumn<QString>("formatVersion");
    QTest::addColumn<QString>("compression");

    // rcc writes zstd from version 3 on only.
    for (const char *version : { "1", "2", "3" }) {
        for (const char *compression : { "none", "zlib", "zstd" }) {
            if (qstrcmp(compression, "zstd") == 0 && qstrcmp(version, "3") != 0)
                continue;
            QTest::addRow("version %s, %s", version, compression)
                << QString::fromLatin1(version) << QString::fromLatin1(compression);
        }
    }
}

void tst_ResourceValidator::acceptsWhatRccWrites()
{
    QFETCH(QString, formatVersion);
    QFETCH(QString, compression);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    QHash<QString, QByteArray> contents;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("contents/%1/file-%2.txt").arg(i % 5).arg(i);
        contents.insert(name, QByteArray("line of text\n").repeated(10 + i * 50));
        QVERIFY(PackageFixture::writeFile(dir.path(), name, contents.value(name)));
        files.append(name);
    }
    QVERIFY(PackageFixture::writeFile(dir.path(), QStringLiteral("contents/empty"), QByteArray()));
    files.append(QStringLiteral("contents/empty"));
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">");
    for (const QString &name : qAsConst(files))
        qrc += QStringLiteral("<file>%1</file>").arg(name);
    qrc += QStringLiteral(
        "</qresource><qresource prefix=\"/\" lang=\"de\"><file>contents/0/file-0.txt</file></qresource></RCC>");
    QVERIFY(PackageFixture::writeFile(dir.path(), QStringLiteral("r.qrc"), qrc.toUtf8()));
    const QString rccFile = dir.filePath(QStringLiteral("contents.rcc"));
    QVERIFY(PackageFixture::run(QStringLiteral(TROVE_RCC_EXECUTABLE),
        { QStringLiteral("--binary"), QStringLiteral("--format-version"), formatVersion,
            QStringLiteral("--compress-algo"), compression, QStringLiteral("-o"), rccFile, QStringLiteral("r.qrc") },
        dir.path()));

    const Trove::ResourceCheck check = Trove::checkResourceFile(rccFile);
    QCOMPARE(check.reason(), QString());
    QVERIFY(check.isOk());

    // Qt registers the file as a package's resource file is served, and reads
    // every file of it back.
    QVERIFY(QResource::registerResource(rccFile, QStringLiteral("/written")));
    for (const QString &name : qAsConst(files)) {
        QFile file(QStringLiteral(":/written/") + name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), contents.value(name));
    }
    QVERIFY(QResource::unregisterResource(rccFile, QStringLiteral("/written")));
}

void tst_ResourceValidator::unreadableFile()
{
    const Trove::ResourceCheck check = Trove::checkResourceFile(QStringLiteral("/nonexistent/contents.rcc"));
    QVERIFY(!check.isOk());
    QVERIFY2(check.reason().startsWith(QLatin1String("it cannot be read: ")), qPrintable(check.reason()));
}

QTEST_GUILESS_MAIN(tst_ResourceValidator)
#include "tst_resourcevalidator.moc"
