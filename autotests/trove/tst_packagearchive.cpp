/*
 * Packs small package trees into zip and tar.gz files, reads their metadata through
 * Trove::readArchiveMetadata, and checks the record or failure code that comes back. A table of
 * rows describes the trees as strings, and one test function builds, packs and reads the tree of
 * the current row. A separate test damages the end of a tar.gz to show how far the reader goes.
 * Both work in directories below one shared temporary directory, and initTestCase points TMPDIR at
 * a missing path before either of them runs.
 */
#include "installfixtures.h"

#include <trove/private/packagearchive_p.h>

#include <QTemporaryDir>
#include <QTest>

using namespace InstallFixtures;
using Trove::PackageMetadata;

namespace
{

QByteArray metadataDesktop(const QString &id, const QString &version)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the id would stay as
    // it is instead of being replaced by the version.
    return QStringLiteral("[Desktop Entry]\nName=Test package\nX-VPlugin-Id=%1\nX-VPlugin-Version=%2\n"
                          "X-VPlugin-ServiceTypes=Trove/Generic\n")
        .arg(id, version)
        .toUtf8();
}
} // namespace

// Lets the enum be stored in a QVariant, which addColumn and QFETCH need for the "conflict"
// column.
Q_DECLARE_METATYPE(PackageMetadata::Conflict)

class tst_PackageArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test pairs this slot with the next one by the "_data" suffix: it fills the table first,
    // then the other runs once for each row. Rename both together.
    void readsMetadataWithoutExtracting_data();
    void readsMetadataWithoutExtracting();
    void stopsAtTheMetadataOfATar();

private:
    // Created with the test object, so before initTestCase changes TMPDIR. Later directories must
    // name a path inside it, since a default QTemporaryDir would look in the missing TMPDIR and
    // fail.
    QTemporaryDir m_work;
};

void tst_PackageArchive::initTestCase()
{
    QVERIFY(m_work.isValid());
    // A temporary directory that does not exist: the reader writes nowhere,
    // so a read that tried would fail.
    qputenv("TMPDIR", QFile::encodeName(m_work.filePath(QStringLiteral("no-such-tmp"))));
}

void tst_PackageArchive::readsMetadataWithoutExtracting_data()
{
    // "zip", "tar.gz" or "text"; it selects how the input is made and is also the file's
    // extension, as in "package.tar.gz".
    QTest::addColumn<QString>("kind");
    //! Files to write below the directory that is packed, "path=content", or
    //! links, "path->target".
    QTest::addColumn<QStringList>("files");
    //! The code of the reader's failure; 0 when it read a record.
    QTest::addColumn<int>("failure");
    QTest::addColumn<PackageMetadata::Conflict>("conflict");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("version");

    const QString json = QString::fromUtf8(metadataJson(QStringLiteral("org.example.pkg"), QStringLiteral("1.2")));
    const QString desktop
        = QString::fromUtf8(metadataDesktop(QStringLiteral("org.example.pkg"), QStringLiteral("2.0")));
    // A different id from the other two records, so a read of the wrong file shows up in the id
    // comparison.
    const QString other = QString::fromUtf8(metadataJson(QStringLiteral("org.example.other")));
    const int sound = 0;
    const int missing = PackageMetadata::Missing;
    // Keeps the enum type, because a value streamed into a row must have exactly the type of its
    // column; the failure codes above are int for the same reason.
    const auto none = PackageMetadata::NoConflict;
    for (const char *kind : { "zip", "tar.gz" }) {
        const QString k = QString::fromUtf8(kind);
        QTest::addRow("%s, flat", kind) << k
                                        << QStringList { QStringLiteral("metadata.json=") + json,
                                               QStringLiteral("contents/ui/main.qml=Item {}") }
                                        << sound << none << "org.example.pkg"
                                        << "1.2";
        QTest::addRow("%s, in a top folder", kind)
            << k << QStringList { QStringLiteral("pkgdir/metadata.json=") + json } << sound << none << "org.example.pkg"
            << "1.2";
        // The extra root entries must not stop pkgdir from counting as the only top folder, unlike
        // the plain file "Aaa" in a later row.
        QTest::addRow("%s, in a top folder beside .DS_Store and __MACOSX", kind)
            << k
            << QStringList { QStringLiteral(".DS_Store=junk"), QStringLiteral("__MACOSX/pkgdir/._metadata.json=junk"),
                   QStringLiteral("pkgdir/metadata.json=") + json }
            << sound << none << "org.example.pkg"
            << "1.2";
        QTest::addRow("%s, any letter case", kind)
            << k << QStringList { QStringLiteral("pkgdir/Metadata.JSON=") + json } << sound << none << "org.example.pkg"
            << "1.2";
        // A tar is read only up to its first metadata file, before the rest
        // of the root is seen: its guess is the folder it has met (the
        // entries are packed in the order of their names).
        const bool zip = k == QLatin1String("zip");
        // Two folders leave no single package root, so the zip fails. The tar ends at
        // a/metadata.json, and org.example.pkg rather than org.example.other proves that b was not
        // used.
        QTest::addRow("%s, two top folders", kind)
            << k
            << QStringList { QStringLiteral("a/metadata.json=") + json, QStringLiteral("b/metadata.json=") + other }
            << (zip ? missing : sound) << none << (zip ? QString() : QStringLiteral("org.example.pkg"))
            << (zip ? QString() : QStringLiteral("1.2"));
        // The tar result needs pkgdir to be packed ahead of README, which holds when names are
        // sorted without regard to case; in byte order "R" comes before "p".
        QTest::addRow("%s, top folder before a file", kind)
            << k << QStringList { QStringLiteral("pkgdir/metadata.json=") + json, QStringLiteral("README=read me") }
            << (zip ? missing : sound) << none << (zip ? QString() : QStringLiteral("org.example.pkg"))
            << (zip ? QString() : QStringLiteral("1.2"));
        QTest::addRow("%s, top folder after a file", kind)
            << k << QStringList { QStringLiteral("Aaa=read me"), QStringLiteral("pkgdir/metadata.json=") + json }
            << missing << none << QString() << QString();
        // Only one folder level is skipped: with pkgdir as the package root, the file is still one
        // level too deep in contents.
        QTest::addRow("%s, only deeper down", kind)
            << k << QStringList { QStringLiteral("pkgdir/contents/metadata.json=") + json } << missing << none
            << QString() << QString();
        // A link is read where it leads once installed, and only there.
        QTest::addRow("%s, a link into the package", kind)
            << k
            << QStringList { QStringLiteral("pkgdir/contents/meta.json=") + json,
                   QStringLiteral("pkgdir/metadata.json->contents/meta.json") }
            << sound << none << "org.example.pkg"
            << "1.2";
        // From pkgdir, "dir" leads to real, "." stays there, ".." returns to pkgdir, and "dir"
        // leads to real again, so the file read is pkgdir/real/meta.json.
        QTest::addRow("%s, a link through a linked folder", kind)
            << k
            << QStringList { QStringLiteral("pkgdir/real/meta.json=") + json, QStringLiteral("pkgdir/dir->real"),
                   QStringLiteral("pkgdir/metadata.json->dir/./../dir/meta.json") }
            << sound << none << "org.example.pkg"
            << "1.2";
        // The target is in the archive, but the path climbs above the package root and returns by
        // the packed folder's name, so it counts as leaving the package.
        QTest::addRow("%s, a link out of the package", kind)
            << k
            << QStringList { QStringLiteral("pkgdir/contents/meta.json=") + json,
                   QStringLiteral("pkgdir/metadata.json->../pkgdir/contents/meta.json") }
            << missing << none << QString() << QString();
        QTest::addRow("%s, an absolute link", kind)
            << k << QStringList { QStringLiteral("metadata.json->/etc/hostname") } << missing << none << QString()
            << QString();
        QTest::addRow("%s, a link to nothing", kind)
            << k << QStringList { QStringLiteral("metadata.json->nowhere.json") } << missing << none << QString()
            << QString();
        // Trailing spaces leave the JSON valid, so only its size, 1 MiB plus the record itself,
        // can cause the failure.
        QTest::addRow("%s, larger than a metadata file may be", kind)
            << k << QStringList { QStringLiteral("metadata.json=") + json + QString(1024 * 1024, QLatin1Char(' ')) }
            << int(PackageMetadata::TooLarge) << none << QString() << QString();
    }
    // A zip's directory shows every metadata file before any is read: the
    // desktop file is read first, as from a directory.
    QTest::newRow("zip, both files") << "zip"
                                     << QStringList { QStringLiteral("pkgdir/metadata.json=") + json,
                                            QStringLiteral("pkgdir/metadata.desktop=") + desktop }
                                     << sound << none << "org.example.pkg"
                                     << "2.0";
    // Disagreeing ids are not a failure: the code stays 0, the record carries IdConflict, and the
    // id and version come from the desktop file.
    QTest::newRow("zip, both files naming two packages")
        << "zip"
        << QStringList { QStringLiteral("metadata.json=") + other, QStringLiteral("metadata.desktop=") + desktop }
        << sound << PackageMetadata::IdConflict << "org.example.pkg"
        << "2.0";
    QTest::newRow("text file") << "text" << QStringList() << missing << none << QString() << QString();
}

void tst_PackageArchive::readsMetadataWithoutExtracting()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, files);
    QFETCH(int, failure);
    QFETCH(PackageMetadata::Conflict, conflict);
    QFETCH(QString, id);
    QFETCH(QString, version);

    QTemporaryDir row(m_work.filePath(QStringLiteral("row-XXXXXX")));
    const QString source = row.filePath(QStringLiteral("source"));
    QVERIFY(QDir().mkpath(source));
    for (const QString &file : qAsConst(files)) {
        // Empty when the entry has no "->", which marks it as a file. File content must therefore
        // never contain "->", or the entry would be taken for a link.
        const QString link = file.section(QStringLiteral("->"), 1);
        if (!link.isEmpty()) {
            const QString path = source + QLatin1Char('/') + file.section(QStringLiteral("->"), 0, 0);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // The target is stored as written, so a relative one is resolved from the link's own
            // folder and may lead nowhere.
            QVERIFY(QFile::link(link, path));
            continue;
        }
        // Splits at the first "=" only; later ones, as in "Name=Test package", stay in the
        // content.
        QVERIFY(writeFile(source + QLatin1Char('/') + file.section(QLatin1Char('='), 0, 0),
            file.section(QLatin1Char('='), 1).toUtf8()));
    }
    const QString archive = row.filePath(QStringLiteral("package.") + kind);
    if (kind == QLatin1String("text")) {
        QVERIFY(writeFile(archive, "no archive\n"));
    } else {
        QVERIFY(makeArchive(kind, source, archive, false));
    }

    const Trove::Result<PackageMetadata> read = Trove::readArchiveMetadata(archive);
    QCOMPARE(read.error(), failure);
    // After a failure this is a default record, which is why failing rows expect NoConflict and an
    // empty id and version.
    const PackageMetadata record = read.valueOr({});
    QCOMPARE(record.conflict, conflict);
    QCOMPARE(record.metadata.pluginId(), id);
    QCOMPARE(record.metadata.version(), version);
}

void tst_PackageArchive::stopsAtTheMetadataOfATar()
{
    // The metadata first, then a large file, then a damaged gzip trailer: a
    // reader that went on to the end would find the damage.
    QTemporaryDir row(m_work.filePath(QStringLiteral("stop-XXXXXX")));
    const QString source = row.filePath(QStringLiteral("pkgdir"));
    QVERIFY(writeFile(source + QStringLiteral("/metadata.json"), metadataJson(QStringLiteral("org.example.pkg"))));
    QByteArray large(8 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i) {
        // Unsigned arithmetic makes the wrap past 32 bits, from i = 542363 on, well defined. For i
        // = 1 the result is 7919 >> 3 = 989, stored as 221.
        large[i] = char((quint32(i) * 7919u) >> 3);
    }
    QVERIFY(writeFile(source + QStringLiteral("/contents/large.bin"), large));
    const QString archive = row.filePath(QStringLiteral("package.tar.gz"));
    // Naming the two members fixes their order; packing pkgdir as a whole would leave it to the
    // directory listing, and the metadata might come last.
    QVERIFY(run(QStringLiteral("tar"), strings({ "-czf", "package.tar.gz", "pkgdir/metadata.json", "pkgdir/contents" }),
        row.path()));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A gzip file ends with a 4-byte checksum and a 4-byte length, so this is the first checksum
    // byte.
    QVERIFY(file.seek(file.size() - 8));
    // peek() leaves the position alone, so the putChar() below overwrites this same byte.
    // Inverting it guarantees a change whatever its value, for example 0x3C to 0xC3.
    const QByteArray byte = file.peek(1);
    QVERIFY(file.putChar(char(~byte.at(0))));
    // Flushes the changed byte to disk before the reader opens the archive.
    file.close();

    const Trove::Result<PackageMetadata> read = Trove::readArchiveMetadata(archive);
    QVERIFY2(read, qPrintable(read.reason()));
    QVERIFY(read->isSound());
    QCOMPARE(read->metadata.pluginId(), QStringLiteral("org.example.pkg"));
}

QTEST_GUILESS_MAIN(tst_PackageArchive)
#include "tst_packagearchive.moc"
