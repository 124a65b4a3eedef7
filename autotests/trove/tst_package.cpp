/*
 * Checks packages on real directories, archives and resource files: how a key and a file name
 * become a path, what a package can be bound to, when it is valid, how long extracted or mapped
 * data lives, and what its digest covers. The tests work below one shared temporary directory,
 * mostly in a subdirectory of their own. They use two structures, one that requires a main script
 * and a plain one that requires nothing, so that rules of the package can be told from rules of a
 * structure.
 */
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>

using namespace Trove;
using PackageFixture::writeFile;
using PackageFixture::writePackage;

using Mutation = std::function<void(Package &)>;
// Lets a function be a column of test data, which hashChanges() and copiesDoNotShareChanges()
// fetch and call.
Q_DECLARE_METATYPE(Mutation)

namespace
{
// A structure that requires "mainscript" at "ui/main.qml", as most real ones do.
class ScriptStructure : public PackageStructure
{
public:
    ScriptStructure()
        : PackageStructure(nullptr, QVariantList())
    {
    }
    // The keys are in place as soon as a package is made with this structure, as definitions()
    // checks. The default root is the directory below which binding() and
    // resourceMappedWhileUsed() put a package that is bound by its plug-in id.
    void initPackage(Package *package) override
    {
        package->setDefaultPackageRoot(QStringLiteral("test/packages/"));
        package->addFileDefinition("mainscript", QStringLiteral("ui/main.qml"), QStringLiteral("Main"));
        package->setRequired("mainscript", true);
        package->addDirectoryDefinition("images", QStringLiteral("images"), QStringLiteral("Images"));
    }
};

// A file that cannot be opened gives the same result as an empty one, so callers compare with text
// that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class PackageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void filePathJoining_data();
    void filePathJoining();
    void filePathAtFileSystemRoot();
    void filePathKeyPathsInOrder();
    void filePathFallback();

    void externalPaths_data();
    void externalPaths();
    void entryList();

    void validity_data();
    void validity();

    void binding_data();
    void binding();
    void bindingToNothing_data();
    void bindingToNothing();
    void extractedArchiveLivesWithItsData();
    void resourceMappedWhileUsed();
    void damagedResourceIsNotUsed_data();
    void damagedResourceIsNotUsed();

    void copiesDoNotShareChanges_data();
    void copiesDoNotShareChanges();
    void definitions();

    void hashOfDirectoryAndArchives();
    void hashChanges_data();
    void hashChanges();
    void hashReproducedByShellPipeline();
    void hashOfInvalidPackageIsEmpty();

    void deletionNotifier();

private:
    //! A package tree with nested files, a hidden file, an empty directory and a link.
    QString makeHashFixture(const QString &name);
    QString archive(const QString &sourceDir, const QString &name, const QStringList &command);
    //! Compiles a resource file holding contents/ui/main.qml into rccFile.
    bool compileResource(const QString &rccFile);

    QTemporaryDir m_dir;
    // The packages of the tests are given the address of these two structures, which as members
    // outlive every test function.
    ScriptStructure m_structure;
    PackageStructure m_plainStructure { nullptr, QVariantList() };
};

void PackageTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The package that later tests bind when they need some valid one. They leave it unchanged on
    // disk, so their order does not matter.
    QVERIFY(writePackage(m_dir.filePath(QStringLiteral("pkg")), QStringLiteral("org.test.pkg")));
}

void PackageTest::filePathJoining_data()
{
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected"); // relative to the package, empty for none

    const QStringList contents { QStringLiteral("contents/") };
    QTest::newRow("file") << contents << false << "ui/main.qml" << QString() << "contents/ui/main.qml";
    QTest::newRow("file in directory") << contents << true << "images/"
                                       << "a.png"
                                       << "contents/images/a.png";
    QTest::newRow("directory itself") << contents << true << "images/" << QString() << "contents/images";
    // A file that is missing gives no path at all, not the path of the directory it was looked for
    // in.
    QTest::newRow("missing file in directory") << contents << true << "images"
                                               << "b.png" << QString();
    // There is no contents/x.txt, so the search goes on to the next prefix.
    QTest::newRow("second prefix") << QStringList { QStringLiteral("contents/"), QStringLiteral("other/") } << false
                                   << "x.txt" << QString() << "other/x.txt";
    // Both contents/images and other/images exist, so only the order of the prefixes decides.
    QTest::newRow("first prefix wins") << QStringList { QStringLiteral("other/"), QStringLiteral("contents/") } << true
                                       << "images" << QString() << "other/images";
    // With an empty list the key path is taken from the top of the package.
    QTest::newRow("no prefixes") << QStringList() << false << "other/x.txt" << QString() << "other/x.txt";
    // The parts join as /contents// and /images/ and /a.png, with slashes doubled at each seam and
    // one in front, and still give contents/images/a.png.
    QTest::newRow("slashes collapse") << QStringList { QStringLiteral("/contents//") } << true << "/images/"
                                      << "/a.png"
                                      << "contents/images/a.png";
    // The kind of the key has to match what is on disk. An entry of the right name but the wrong
    // kind counts as missing, here and in the row below.
    QTest::newRow("file key at a directory") << contents << false << "images" << QString() << QString();
    QTest::newRow("directory key at a file") << contents << true << "ui/main.qml" << QString() << QString();
}

void PackageTest::filePathJoining()
{
    QFETCH(QStringList, prefixes);
    QFETCH(bool, directory);
    QFETCH(QString, keyPath);
    QFETCH(QString, file);
    QFETCH(QString, expected);

    // The same tree is written again for each row, with two directories called images and two
    // possible prefixes, so that a wrong choice gives a different path instead of none.
    const QString root = m_dir.filePath(QStringLiteral("joining"));
    QVERIFY(writeFile(root, QStringLiteral("contents/ui/main.qml"), "main"));
    QVERIFY(writeFile(root, QStringLiteral("contents/images/a.png"), "png"));
    QVERIFY(writeFile(root, QStringLiteral("other/x.txt"), "x"));
    QVERIFY(QDir().mkpath(root + QLatin1String("/other/images")));

    Package package(&m_plainStructure);
    package.setContentsPrefixPaths(prefixes);
    if (directory)
        package.addDirectoryDefinition("key", keyPath, QString());
    else
        package.addFileDefinition("key", keyPath, QString());
    package.setPath(root);

    // path() ends with a slash, while filePath() for a directory does not: the row for the
    // directory itself expects contents/images.
    QCOMPARE(package.path(), root + QLatin1Char('/'));
    QCOMPARE(package.filePath("key", file), expected.isEmpty() ? QString() : root + QLatin1Char('/') + expected);
    QCOMPARE(package.filePath("undefined", file), QString());
}

// The one package path that already ends with the slash that is otherwise added. Adding another
// would give //bin/ls. The prefixes are cleared because there is no /contents to look in.
void PackageTest::filePathAtFileSystemRoot()
{
    Package package(&m_plainStructure);
    package.setContentsPrefixPaths({});
    package.addDirectoryDefinition("bin", QStringLiteral("bin"), QString());
    package.setPath(QStringLiteral("/"));
    QCOMPARE(package.path(), QStringLiteral("/"));
    QCOMPARE(package.filePath("bin", QStringLiteral("ls")), QStringLiteral("/bin/ls"));
}

// One key may have several paths, which are tried in the order they were added. The first does not
// exist and is passed over; b.qml then wins over a.qml, so neither the alphabet nor the last
// definition decides.
void PackageTest::filePathKeyPathsInOrder()
{
    const QString root = m_dir.filePath(QStringLiteral("order"));
    QVERIFY(writeFile(root, QStringLiteral("contents/b.qml"), "b"));
    QVERIFY(writeFile(root, QStringLiteral("contents/a.qml"), "a"));

    Package package(&m_plainStructure);
    package.addFileDefinition("script", QStringLiteral("missing.qml"), QString());
    package.addFileDefinition("script", QStringLiteral("b.qml"), QString());
    package.addFileDefinition("script", QStringLiteral("a.qml"), QString());
    package.setPath(root);
    QCOMPARE(package.filePath("script"), root + QLatin1String("/contents/b.qml"));
}

// Three packages in a chain, own to first to second, each with an image that tells which of them
// answered. A lookup moves on only when the nearer package has no such file.
void PackageTest::filePathFallback()
{
    const QString own = m_dir.filePath(QStringLiteral("fallback-own"));
    const QString first = m_dir.filePath(QStringLiteral("fallback-first"));
    const QString second = m_dir.filePath(QStringLiteral("fallback-second"));
    QVERIFY(writeFile(own, QStringLiteral("contents/images/own.png"), "own"));
    QVERIFY(writeFile(first, QStringLiteral("contents/images/shared.png"), "first"));
    QVERIFY(writeFile(second, QStringLiteral("contents/images/shared.png"), "second"));
    QVERIFY(writeFile(second, QStringLiteral("contents/images/deep.png"), "deep"));

    // The chain is built from its far end, so that each package already has its own fallback when
    // it is handed to the next.
    Package secondPackage(&m_structure);
    secondPackage.setPath(second);
    Package firstPackage(&m_structure);
    firstPackage.setPath(first);
    firstPackage.setFallbackPackage(secondPackage);
    Package package(&m_structure);
    package.setPath(own);
    package.setFallbackPackage(firstPackage);

    QCOMPARE(package.filePath("images", QStringLiteral("own.png")), own + QLatin1String("/contents/images/own.png"));
    // Both fallbacks have shared.png, and the nearer one answers.
    QCOMPARE(
        package.filePath("images", QStringLiteral("shared.png")), first + QLatin1String("/contents/images/shared.png"));
    // Only the fallback of the fallback has this file, so the search has to go down more than one
    // step.
    QCOMPARE(
        package.filePath("images", QStringLiteral("deep.png")), second + QLatin1String("/contents/images/deep.png"));
    QCOMPARE(package.filePath("images", QStringLiteral("nowhere.png")), QString());
    QCOMPARE(package.fallbackPackage().path(), first + QLatin1Char('/'));

    // A package that is its own fallback, again and again, still ends.
    Package loop(&m_structure);
    loop.setPath(own);
    // The second call hands over a package that already has itself as a fallback. A lookup of a
    // missing file is the one that walks the whole chain, so it is the one that would not come
    // back.
    loop.setFallbackPackage(loop);
    loop.setFallbackPackage(loop);
    QCOMPARE(loop.filePath("images", QStringLiteral("nowhere.png")), QString());
    QCOMPARE(loop.filePath("images", QStringLiteral("own.png")), own + QLatin1String("/contents/images/own.png"));
}

// The last column says whether the path is still given while external paths are refused. That
// holds for the link that stays inside the package alone.
void PackageTest::externalPaths_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("insideWhenRefused");

    QTest::newRow("link to a file outside") << QByteArray("images") << "passwd.png" << false;
    QTest::newRow("link to a directory outside") << QByteArray("images") << "outdir/secret.txt" << false;
    QTest::newRow("images directory itself a link outside") << QByteArray("linkedimages") << QString() << false;
    // From contents/images, three steps up pass contents and the package itself and end in the
    // shared directory, where outside lies next to the package.
    QTest::newRow("dot-dot out of the package") << QByteArray("images") << "../../../outside/secret.txt" << false;
    // A link is judged by where it leads, not by being a link.
    QTest::newRow("link inside the package") << QByteArray("images") << "alias.png" << true;
}

void PackageTest::externalPaths()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, file);
    QFETCH(bool, insideWhenRefused);

    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    const QString root = m_dir.filePath(QStringLiteral("links"));
    // The rows share one tree, built by whichever runs first. QFile::link() fails on a name that
    // exists, so building it again would fail the second row.
    if (!QFileInfo::exists(root)) {
        QVERIFY(writeFile(outside, QStringLiteral("secret.txt"), "secret"));
        QVERIFY(writeFile(root, QStringLiteral("contents/images/real.png"), "png"));
        const QString images = root + QLatin1String("/contents/images/");
        QVERIFY(QFile::link(outside + QLatin1String("/secret.txt"), images + QLatin1String("passwd.png")));
        QVERIFY(QFile::link(outside, images + QLatin1String("outdir")));
        // The target is relative and so is resolved from the directory of the link, which keeps it
        // inside the package.
        QVERIFY(QFile::link(QStringLiteral("real.png"), images + QLatin1String("alias.png")));
        QVERIFY(QFile::link(outside, root + QLatin1String("/contents/linked")));
    }

    Package package(&m_structure);
    package.addDirectoryDefinition("linkedimages", QStringLiteral("linked"), QString());
    package.setPath(root);
    QVERIFY(!package.allowExternalPaths());
    // Compares in both directions: a path where none is allowed fails, and so does a missing path
    // for alias.png.
    QCOMPARE(!package.filePath(key, file).isEmpty(), insideWhenRefused);

    package.setAllowExternalPaths(true);
    // Each row has to give an existing path now. This shows that the refusal above came from where
    // the path leads and not from a file that is missing.
    QVERIFY(QFileInfo::exists(package.filePath(key, file)));
}

// Puts one entry of each kind into the directory: two plain files, a hidden file, a subdirectory
// with a file, and a link that leads out of the package.
void PackageTest::entryList()
{
    const QString root = m_dir.filePath(QStringLiteral("entries"));
    const QString outside = m_dir.filePath(QStringLiteral("entries-outside.png"));
    QVERIFY(writeFile(root, QStringLiteral("contents/images/b.png"), "b"));
    QVERIFY(writeFile(root, QStringLiteral("contents/images/a.svg"), "a"));
    QVERIFY(writeFile(root, QStringLiteral("contents/images/.hidden.png"), "h"));
    QVERIFY(writeFile(root, QStringLiteral("contents/images/sub/c.png"), "c"));
    QVERIFY(writeFile(m_dir.path(), QStringLiteral("entries-outside.png"), "o"));
    QVERIFY(QFile::link(outside, root + QLatin1String("/contents/images/out.png")));

    Package package(&m_structure);
    package.setPath(root);
    // Sorted by name, although b.png was written first. The hidden file, the subdirectory and the
    // link out of the package are left out.
    QCOMPARE(package.entryList("images"), (QStringList { QStringLiteral("a.svg"), QStringLiteral("b.png") }));
    // A key for a file has no entries, and neither has a key that is not defined.
    QCOMPARE(package.entryList("mainscript"), QStringList());
    QCOMPARE(package.entryList("undefined"), QStringList());

    package.setAllowExternalPaths(true);
    // Only the link is added. The hidden file and the subdirectory stay out whatever the setting
    // is.
    QCOMPARE(package.entryList("images"),
        (QStringList { QStringLiteral("a.svg"), QStringLiteral("b.png"), QStringLiteral("out.png") }));
}

void PackageTest::validity_data()
{
    QTest::addColumn<bool>("withStructure");
    QTest::addColumn<QString>("target"); // below the fixture directory
    QTest::addColumn<bool>("valid");

    // The same tree as in the next row, so the missing structure alone makes the package invalid.
    QTest::newRow("no structure") << false << "valid/complete" << false;
    QTest::newRow("complete") << true << "valid/complete" << true;
    // Validity asks for the required files and not for metadata that can be read, so broken JSON
    // does no harm here.
    QTest::newRow("metadata not json") << true << "valid/badmetadata" << true;
    QTest::newRow("required file missing") << true << "valid/noscript" << false;
    // The name exists, but as a directory, and a required file has to be a file.
    QTest::newRow("required file is a directory") << true << "valid/scriptdir" << false;
    QTest::newRow("missing directory") << true << "valid/missing" << false;
    QTest::newRow("unbound") << true << QString() << false;
}

void PackageTest::validity()
{
    QFETCH(bool, withStructure);
    QFETCH(QString, target);
    QFETCH(bool, valid);

    const QString root = m_dir.filePath(QStringLiteral("valid"));
    QVERIFY(writePackage(root + QLatin1String("/complete"), QStringLiteral("org.test.complete")));
    QVERIFY(writeFile(root, QStringLiteral("badmetadata/metadata.json"), "{ not json"));
    QVERIFY(writeFile(root, QStringLiteral("badmetadata/contents/ui/main.qml"), "Item {}"));
    QVERIFY(
        writeFile(root, QStringLiteral("noscript/metadata.json"), PackageFixture::metadataJson(QStringLiteral("x"))));
    // The directory of the script is there without the script, so the row fails on the file itself
    // and not on a missing parent.
    QVERIFY(QDir().mkpath(root + QLatin1String("/noscript/contents/ui")));
    QVERIFY(QDir().mkpath(root + QLatin1String("/scriptdir/contents/ui/main.qml")));

    Package package(withStructure ? &m_structure : nullptr);
    QCOMPARE(package.hasValidStructure(), withStructure);
    package.setPath(target.isEmpty() ? QString() : m_dir.filePath(target));
    QCOMPARE(package.isValid(), valid);

    // A bare structure requires nothing: any existing directory will do.
    Package plain(&m_plainStructure);
    // The directory that is invalid with m_structure above is valid here, so the requirement comes
    // from the structure.
    plain.setPath(m_dir.filePath(QStringLiteral("valid/noscript")));
    QVERIFY(plain.isValid());
}

// Each row names a way to reach the same package. The rows with a top folder have the package one
// level down in the archive, and binding has to find it there.
void PackageTest::binding_data()
{
    QTest::addColumn<QString>("form");

    QTest::newRow("directory") << "directory";
    QTest::newRow("relative directory") << "relative";
    QTest::newRow("plug-in id") << "id";
    QTest::newRow("zip") << "zip";
    QTest::newRow("zip with top folder") << "zip-top";
    QTest::newRow("tar.gz") << "tar.gz";
    QTest::newRow("tar.gz with top folder") << "tar.gz-top";
    QTest::newRow("tar.bz2") << "tar.bz2";
    QTest::newRow("tar.xz") << "tar.xz";
}

void PackageTest::binding()
{
    QFETCH(QString, form);

    const QString pluginId = QStringLiteral("org.test.bound");
    const QString source = m_dir.filePath(QStringLiteral("bound/") + pluginId);
    // The rows share this source, so only the first of them writes it.
    if (!QFileInfo::exists(source))
        QVERIFY(writePackage(source, pluginId));
    // Its one entry is the package, so archiving it gives a single top folder. archive() writes
    // its files one level higher, which keeps them from becoming further entries here.
    const QString parent = m_dir.filePath(QStringLiteral("bound"));

    QString target;
    QString expectedPath;
    if (form == QLatin1String("directory")) {
        target = source;
        expectedPath = source + QLatin1Char('/');
    } else if (form == QLatin1String("relative")) {
        // A relative path with a slash at the end has to give the same absolute path as the plain
        // directory, with one slash.
        target = QDir::current().relativeFilePath(source) + QLatin1Char('/');
        expectedPath = source + QLatin1Char('/');
    } else if (form == QLatin1String("id")) {
        // A bare id is looked up below the default root of the structure, test/packages/, in the
        // data locations.
        const QString installed = PackageFixture::dataLocation(1) + QLatin1String("/test/packages/") + pluginId;
        QVERIFY(writePackage(installed, pluginId));
        target = pluginId;
        expectedPath = installed + QLatin1Char('/');
    } else if (form == QLatin1String("zip")) {
        target = archive(source, QStringLiteral("flat.zip"), { QStringLiteral("zip"), QStringLiteral("-qr") });
    } else if (form == QLatin1String("zip-top")) {
        target = archive(parent, QStringLiteral("top.zip"), { QStringLiteral("zip"), QStringLiteral("-qr") });
    } else if (form == QLatin1String("tar.gz")) {
        target = archive(source, QStringLiteral("flat.tar.gz"), { QStringLiteral("tar"), QStringLiteral("czf") });
    } else if (form == QLatin1String("tar.gz-top")) {
        target = archive(parent, QStringLiteral("top.tar.gz"), { QStringLiteral("tar"), QStringLiteral("czf") });
    } else if (form == QLatin1String("tar.bz2")) {
        target = archive(source, QStringLiteral("flat.tar.bz2"), { QStringLiteral("tar"), QStringLiteral("cjf") });
    } else if (form == QLatin1String("tar.xz")) {
        target = archive(source, QStringLiteral("flat.tar.xz"), { QStringLiteral("tar"), QStringLiteral("cJf") });
    }
    QVERIFY(!target.isEmpty());

    Package package(&m_structure);
    package.setPath(target);
    // For archives the path is empty, as where they are extracted is not known beforehand. They
    // are checked by the slash, the metadata and the script.
    if (!expectedPath.isEmpty())
        QCOMPARE(package.path(), expectedPath);
    QVERIFY(package.path().endsWith(QLatin1Char('/')));
    QVERIFY(package.isValid());
    QCOMPARE(package.metadata().pluginId(), pluginId);
    // Reads the file and not just its path, so an archive has to be unpacked with its contents.
    QCOMPARE(readAll(package.filePath("mainscript")), QByteArray("Item {}\n"));
}

void PackageTest::bindingToNothing_data()
{
    QTest::addColumn<QString>("target");

    QTest::newRow("empty") << QString();
    QTest::newRow("missing directory") << m_dir.filePath(QStringLiteral("does-not-exist"));
    QTest::newRow("unknown id") << "org.test.unknown";
    // This file exists, but is neither a directory nor an archive. It is the one row that has to
    // cause a warning.
    QTest::newRow("plain text file") << m_dir.filePath(QStringLiteral("pkg/metadata.json"));
}

void PackageTest::bindingToNothing()
{
    QFETCH(QString, target);

    Package package(&m_structure);
    package.setPath(m_dir.filePath(QStringLiteral("pkg")));
    // The package starts out bound, so that a failed setPath() has something to clear. Keeping the
    // old path or the old metadata would fail the checks below.
    QVERIFY(package.isValid());

    // Qt Test fails a test whose announced message does not come, so it is announced for this row
    // alone.
    if (target.endsWith(QLatin1String(".json")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not a package directory or archive")));
    package.setPath(target);
    QCOMPARE(package.path(), QString());
    QVERIFY(!package.isValid());
    QVERIFY(!package.metadata().isValid());
    QCOMPARE(package.filePath("mainscript"), QString());
}

// The extracted tree belongs to the data that copies of a package share. It is deleted when the
// last of them is bound elsewhere or destroyed, and the two halves of the test cover one way each.
void PackageTest::extractedArchiveLivesWithItsData()
{
    const QString source = m_dir.filePath(QStringLiteral("lifetime"));
    QVERIFY(writePackage(source, QStringLiteral("org.test.lifetime")));
    const QString file
        = archive(source, QStringLiteral("lifetime.tar.gz"), { QStringLiteral("tar"), QStringLiteral("czf") });

    QString extracted;
    {
        Package package(&m_structure);
        package.setPath(file);
        extracted = package.path();
        QVERIFY(QFileInfo(extracted).isDir());
        {
            // The copy shares the extracted tree. Unbinding the original then leaves one user, and
            // the tree has to stay.
            const Package copy = package;
            package.setPath(QString());
            QVERIFY2(QFileInfo(extracted).isDir(), "the copy still uses the extracted tree");
            QCOMPARE(copy.path(), extracted);
        }
        // The copy went with its scope, so nothing uses the tree now, though the original object
        // still exists without a path.
        QVERIFY2(!QFileInfo::exists(extracted), "the last user is gone");

        package.setPath(file);
        // The tree was deleted, so the archive is extracted again. This time the package is still
        // bound when it is destroyed.
        extracted = package.path();
        QVERIFY(QFileInfo(extracted).isDir());
    }
    QVERIFY(!QFileInfo::exists(extracted));
}

// The resource list names its file relative to itself, so the compiler runs in the directory both
// were written to. The steps are chained and stop at the first that fails. The file keeps its path
// contents/ui/main.qml inside the resource, the layout that the key of ScriptStructure needs.
bool PackageTest::compileResource(const QString &rccFile)
{
    const QString build = m_dir.filePath(QStringLiteral("rcc-build"));
    return writeFile(build, QStringLiteral("contents/ui/main.qml"), "Item {}\n")
        && writeFile(build, QStringLiteral("resource.qrc"),
            "<RCC><qresource prefix=\"/\"><file>contents/ui/main.qml</file></qresource></RCC>")
        && QDir().mkpath(QFileInfo(rccFile).path())
        && PackageFixture::run(QStringLiteral(TROVE_RCC_EXECUTABLE),
            { QStringLiteral("--binary"), QStringLiteral("-o"), rccFile, QStringLiteral("resource.qrc") }, build);
}

// The package has only metadata.json and contents.rcc on disk. Its script exists just inside the
// resource, so whether Qt finds the script shows whether the resource is mapped.
void PackageTest::resourceMappedWhileUsed()
{
    const QString pluginId = QStringLiteral("org.test.resource");
    const QString relativeDir = QStringLiteral("test/packages/") + pluginId;
    const QString installed = PackageFixture::dataLocation(0) + QLatin1Char('/') + relativeDir;
    QVERIFY(compileResource(installed + QLatin1String("/contents.rcc")));
    QVERIFY(writeFile(installed, QStringLiteral("metadata.json"), PackageFixture::metadataJson(pluginId)));

    // The resource appears in the resource tree below the default root and the id, here as
    // :/test/packages/org.test.resource/.
    const QString expectedPath = QStringLiteral(":/") + relativeDir + QLatin1Char('/');
    const QString script = expectedPath + QLatin1String("contents/ui/main.qml");
    {
        Package package(&m_structure);
        package.setPath(pluginId);
        QCOMPARE(package.path(), expectedPath);
        QCOMPARE(package.metadata().pluginId(), pluginId);
        QVERIFY(package.isValid());
        QCOMPARE(package.filePath("mainscript"), script);
        QCOMPARE(readAll(script), QByteArray("Item {}\n"));

        Package second(&m_structure);
        // Bound by directory and not by id, and still at the same place in the resource tree, so
        // both packages use the one mapping.
        second.setPath(installed);
        QCOMPARE(second.path(), expectedPath);

        // The digest covers the files on disk, the resource file among them.
        const QByteArray digest = package.cryptographicHash(QCryptographicHash::Sha1);
        QVERIFY(!digest.isEmpty());
        QVERIFY(writeFile(installed, QStringLiteral("metadata.json"),
            PackageFixture::metadataJson(pluginId, QString(), QStringLiteral("2.0"))));
        // Only metadata.json on disk was rewritten, from no version to 2.0, and the digest
        // follows, though the path of the package is in the resource tree.
        QVERIFY(second.cryptographicHash(QCryptographicHash::Sha1) != digest);
        package.setPath(QString());
        // The mapping has to count its users. Dropping it with the first package would take the
        // script from the second.
        QVERIFY2(QFileInfo::exists(script), "still used by the second package");
    }
    // Both packages are gone here, the first having been unbound before.
    QVERIFY2(!QFileInfo::exists(script), "unmapped with its last package");
}

void PackageTest::damagedResourceIsNotUsed_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("scriptOnDisk");
    QTest::addColumn<QString>("reason");

    // The texts that the warning has to end with, one for each kind of damage. They are compared
    // in full, so a file refused for another reason fails the test.
    const QString blockOutside = QStringLiteral("a block begins outside the file");
    const QString rangeOutside = QStringLiteral("the entries of a directory lie outside the tree");
    // The package is then what its directory holds, valid or not.
    QTest::newRow("20 bytes that crashed, script on disk") << "crash" << true << blockOutside;
    QTest::newRow("20 bytes that crashed, nothing on disk") << "crash" << false << blockOutside;
    QTest::newRow("root with too many entries, script on disk") << "root" << true << rangeOutside;
    QTest::newRow("root with too many entries, nothing on disk") << "root" << false << rangeOutside;
}

// A resource file that Qt would follow out of its mapping crashed every
// program that looked at the package, isValid() first.
void PackageTest::damagedResourceIsNotUsed()
{
    QFETCH(QString, damage);
    QFETCH(bool, scriptOnDisk);
    QFETCH(QString, reason);

    const QString pluginId = QStringLiteral("org.test.damaged");
    // The data tag is part of the path, so each row has a directory of its own. A script written
    // by one row would otherwise make a row that expects none valid.
    const QString dir = m_dir.filePath(QStringLiteral("damaged/") + QString::fromLatin1(QTest::currentDataTag()));
    const QString rccFile = dir + QLatin1String("/contents.rcc");
    QVERIFY(writeFile(dir, QStringLiteral("metadata.json"), PackageFixture::metadataJson(pluginId)));
    if (scriptOnDisk)
        QVERIFY(writeFile(dir, QStringLiteral("contents/ui/main.qml"), "Item {} // on disk\n"));
    if (damage == QLatin1String("crash")) {
        QVERIFY(writeFile(dir, QStringLiteral("contents.rcc"), PackageFixture::crashingResource()));
    } else {
        QVERIFY(compileResource(rccFile));
        QByteArray bytes = readAll(rccFile);
        // The header of a resource file holds the offset of its tree at byte 8, in big-endian
        // order, and the tree begins with the root directory.
        const quint32 root = qFromBigEndian<quint32>(bytes.constData() + 8);
        // Within an entry, four bytes of name offset and two of flags come before the number of
        // children, hence 6. The count becomes 2147483647, far more than the tree holds, while the
        // rest of the file stays as compiled.
        qToBigEndian(quint32(0x7fffffff), bytes.data() + root + 6);
        QVERIFY(writeFile(dir, QStringLiteral("contents.rcc"), bytes));
    }

    Package package(&m_structure);
    {
        // The log and the expected message do different work: ignoreMessage() makes the test fail
        // when no such warning comes, and the log shows that it came once and with which reason.
        const PackageFixture::MessageLog log;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring the damaged resource file")));
        package.setPath(dir);
        QCOMPARE(log.messages(QtWarningMsg),
            QStringList { QStringLiteral("Ignoring the damaged resource file \"%1\": %2").arg(rccFile, reason) });
    }
    // The path is that of the directory and not one in the resource tree, so the resource was not
    // mapped.
    QCOMPARE(package.path(), dir + QLatin1Char('/'));
    QCOMPARE(package.metadata().pluginId(), pluginId);
    // With the resource left out, the script on disk decides. The metadata is read from disk in
    // both cases.
    QCOMPARE(package.isValid(), scriptOnDisk);
    QCOMPARE(package.filePath("mainscript"), scriptOnDisk ? dir + QLatin1String("/contents/ui/main.qml") : QString());
}

// One row for each setter, and each has to change at least one value of the snapshot in
// copiesDoNotShareChanges(). A new setter needs a row here and its value there.
void PackageTest::copiesDoNotShareChanges_data()
{
    QTest::addColumn<Mutation>("mutation");

    QTest::newRow("setPath") << Mutation([](Package &p) { p.setPath(QString()); });
    // Adds a second file key, so the number of files goes from 1 to 2.
    QTest::newRow("addFileDefinition") << Mutation(
        [](Package &p) { p.addFileDefinition("mainconfigxml", QStringLiteral("main.xml"), QString()); });
    QTest::newRow("addDirectoryDefinition")
        << Mutation([](Package &p) { p.addDirectoryDefinition("data", QStringLiteral("data"), QString()); });
    QTest::newRow("removeDefinition") << Mutation([](Package &p) { p.removeDefinition("mainscript"); });
    QTest::newRow("setRequired") << Mutation([](Package &p) { p.setRequired("mainscript", false); });
    QTest::newRow("setMimeTypes") << Mutation(
        [](Package &p) { p.setMimeTypes("images", { QStringLiteral("text/plain") }); });
    QTest::newRow("setDefaultMimeTypes") << Mutation(
        [](Package &p) { p.setDefaultMimeTypes({ QStringLiteral("text/plain") }); });
    // Without the prefix the script is looked for at ui/main.qml, where there is none, so its path
    // changes along with the list.
    QTest::newRow("setContentsPrefixPaths") << Mutation([](Package &p) { p.setContentsPrefixPaths({}); });
    QTest::newRow("setDefaultPackageRoot") << Mutation([](Package &p) { p.setDefaultPackageRoot(QString()); });
    QTest::newRow("setAllowExternalPaths") << Mutation([](Package &p) { p.setAllowExternalPaths(true); });
    // The package itself serves as the fallback, which turns the fallback path from empty into
    // that of the package.
    QTest::newRow("setFallbackPackage") << Mutation([](Package &p) { p.setFallbackPackage(p); });
}

void PackageTest::copiesDoNotShareChanges()
{
    QFETCH(Mutation, mutation);

    Package original(&m_structure);
    original.setPath(m_dir.filePath(QStringLiteral("pkg")));
    // What can be seen of a package from outside, as ten strings that compare in one step and are
    // printed when they differ.
    const auto snapshot = [](const Package &p) {
        return QStringList { p.path(), p.filePath("mainscript"), QString::number(p.files().size()),
            QString::number(p.directories().size()), QString::number(p.isRequired("mainscript")),
            p.mimeTypes("images").join(QLatin1Char(',')), p.contentsPrefixPaths().join(QLatin1Char(',')),
            p.defaultPackageRoot(), QString::number(p.allowExternalPaths()), p.fallbackPackage().path() };
    };
    const QStringList before = snapshot(original);

    Package copy = original;
    mutation(copy);
    // Without this check a change that the snapshot does not show would pass the next comparison
    // and prove nothing.
    QVERIFY(snapshot(copy) != before);
    QCOMPARE(snapshot(original), before);

    // The other way round: changing the original leaves an older copy alone.
    Package second = original;
    // A package that is the first to change after a copy is the other half of the rule: the copy
    // must not follow.
    mutation(original);
    QCOMPARE(snapshot(second), before);
}

void PackageTest::definitions()
{
    Package package(&m_structure);
    QCOMPARE(package.files(), QList<QByteArray> { "mainscript" });
    QCOMPARE(package.directories(), QList<QByteArray> { "images" });
    QCOMPARE(package.requiredFiles(), QList<QByteArray> { "mainscript" });
    QCOMPARE(package.requiredDirectories(), QList<QByteArray>());
    QCOMPARE(package.name("mainscript"), QStringLiteral("Main"));
    // The structure sets no prefixes, so this is the default of a package.
    QCOMPARE(package.contentsPrefixPaths(), QStringList { QStringLiteral("contents/") });

    package.setDefaultMimeTypes({ QStringLiteral("image/png") });
    // The default types serve a key that has none of its own. Once it has some, they replace the
    // default and are not added to it.
    QCOMPARE(package.mimeTypes("images"), QStringList { QStringLiteral("image/png") });
    package.setMimeTypes("images", { QStringLiteral("image/svg+xml") });
    QCOMPARE(package.mimeTypes("images"), QStringList { QStringLiteral("image/svg+xml") });
    // The default types are set at this point, yet a key that is not defined does not get them.
    QCOMPARE(package.mimeTypes("undefined"), QStringList());

    // A key marked before it is defined is not reported, and is required once defined.
    package.setRequired("undefined", true);
    QVERIFY(!package.isRequired("undefined"));
    QCOMPARE(package.requiredFiles(), QList<QByteArray> { "mainscript" });
    package.addFileDefinition("undefined", QStringLiteral("later.txt"), QString());
    QVERIFY(package.isRequired("undefined"));
    package.removeDefinition("undefined");

    // Turning a key into the other kind keeps no path of the old kind.
    package.addDirectoryDefinition("mainscript", QStringLiteral("ui"), QString());
    // The key keeps the mark that the structure gave it, so it is now required as a directory.
    QCOMPARE(package.requiredDirectories(), QList<QByteArray> { "mainscript" });
    package.setPath(m_dir.filePath(QStringLiteral("pkg")));
    // Had the old path ui/main.qml stayed, it would be a candidate for this key as well. Only ui
    // is left.
    QCOMPARE(package.filePath("mainscript"), m_dir.filePath(QStringLiteral("pkg/contents/ui")));

    package.removeDefinition("mainscript");
    QCOMPARE(package.files(), QList<QByteArray>());
    QCOMPARE(package.requiredDirectories(), QList<QByteArray>());

    Package bare(&m_plainStructure);
    QVERIFY(bare.files().isEmpty());
    QVERIFY(bare.directories().isEmpty());
}

QString PackageTest::makeHashFixture(const QString &name)
{
    const QString root = m_dir.filePath(name);
    writePackage(root, QStringLiteral("org.test.hash"));
    writeFile(root, QStringLiteral("contents/images/a picture.svg"), "<svg/>");
    writeFile(root, QStringLiteral("contents/code/a-b.js"), QByteArray(300000, 'x'));
    // The length is given because the text begins with a zero byte: without it the array would end
    // there and the file would be empty. One zero, six letters and one zero make 8.
    writeFile(root, QStringLiteral("contents/code/a/b.js"), QByteArray("\0binary\0", 8));
    writeFile(root, QStringLiteral("contents/empty-file"), QByteArray());
    writeFile(root, QStringLiteral(".hidden"), "ignored");
    writeFile(root, QStringLiteral("contents/.cache/x"), "ignored");
    QDir().mkpath(root + QLatin1String("/contents/empty-dir"));
    // The target is relative to contents, so the link stays valid and inside the package when the
    // tree is moved or unpacked elsewhere.
    QFile::link(QStringLiteral("ui/main.qml"), root + QLatin1String("/contents/alias.qml"));
    return root;
}

// The first word of the command is the program, the rest its options, followed by the archive and
// a dot. It runs inside sourceDir, so the entries are relative to it. A command that fails gives
// an empty string, which the callers check for.
QString PackageTest::archive(const QString &sourceDir, const QString &name, const QStringList &command)
{
    const QString file = m_dir.filePath(name);
    // zip would add to an archive that exists instead of starting a new one.
    QFile::remove(file);
    QStringList arguments = command.mid(1);
    arguments << file << QStringLiteral(".");
    if (command.first() == QLatin1String("zip")) {
        // Goes behind the first option, so the call becomes zip -qr -y file and the dot. By
        // default zip would follow the link and store a second copy of main.qml.
        arguments.insert(1, QStringLiteral("-y")); // store links as links
    }
    return PackageFixture::run(command.first(), arguments, sourceDir) ? file : QString();
}

void PackageTest::hashOfDirectoryAndArchives()
{
    const QString root = makeHashFixture(QStringLiteral("hash-dir"));
    Package directory(&m_plainStructure);
    directory.setPath(root);
    const QByteArray digest = directory.cryptographicHash(QCryptographicHash::Sha1);
    // SHA-1 has 20 bytes, written as two hexadecimal digits each.
    QCOMPARE(digest.size(), 40);
    QCOMPARE(digest, digest.toLower());

    const QStringList archives {
        archive(root, QStringLiteral("hash.tar.gz"), { QStringLiteral("tar"), QStringLiteral("czf") }),
        archive(root, QStringLiteral("hash.zip"), { QStringLiteral("zip"), QStringLiteral("-qr") }),
    };
    for (const QString &file : archives) {
        QVERIFY(!file.isEmpty());
        Package packed(&m_plainStructure);
        packed.setPath(file);
        QVERIFY2(packed.isValid(), qPrintable(file));
        // The digest depends on the package and not on how it is packed, with the link, the zero
        // bytes and the order of files all coming through the archives.
        QCOMPARE(packed.cryptographicHash(QCryptographicHash::Sha1), digest);
    }

    QCOMPARE(directory.cryptographicHash(QCryptographicHash::Sha256).size(), 64);
}

void PackageTest::hashChanges_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<bool>("changes");

    // Turns a change to a directory into a change to a package. path() ends with a slash, so the
    // rows append names such as contents/empty-file to it directly.
    const auto inPackage = [](const std::function<void(const QString &)> &change) {
        return Mutation([change](Package &p) { change(p.path()); });
    };
    // The file keeps its size of 300000 bytes and only the last one differs, so neither comparing
    // sizes nor reading just the beginning would notice.
    QTest::newRow("one byte changed") << inPackage([](const QString &root) {
        writeFile(root, QStringLiteral("contents/code/a-b.js"), QByteArray(299999, 'x') + 'y');
    }) << true;
    // The file is empty, so its name is all that can make a difference.
    QTest::newRow("file renamed") << inPackage([](const QString &root) {
        QFile::rename(root + QLatin1String("contents/empty-file"), root + QLatin1String("contents/empty-file2"));
    }) << true;
    // One byte goes from the large file to the empty one: 299999 and 1 still make 300000, so a
    // digest of the total would not do.
    QTest::newRow("bytes moved between files") << inPackage([](const QString &root) {
        writeFile(root, QStringLiteral("contents/empty-file"), "x");
        writeFile(root, QStringLiteral("contents/code/a-b.js"), QByteArray(299999, 'x'));
    }) << true;
    // The new target exists too, so the change is in where the link points and not in whether it
    // works.
    QTest::newRow("link retargeted") << inPackage([](const QString &root) {
        QFile::remove(root + QLatin1String("contents/alias.qml"));
        QFile::link(QStringLiteral("images/a picture.svg"), root + QLatin1String("contents/alias.qml"));
    }) << true;
    QTest::newRow("hidden file changed") << inPackage([](const QString &root) {
        writeFile(root, QStringLiteral(".hidden"), "changed");
        writeFile(root, QStringLiteral("contents/.cache/y"), "new");
    }) << false;
    // Digests count files and links, so directories without any leave no trace.
    QTest::newRow("empty directory added")
        << inPackage([](const QString &root) { QDir().mkpath(root + QLatin1String("contents/another/empty")); })
        << false;
}

void PackageTest::hashChanges()
{
    QFETCH(Mutation, mutation);
    QFETCH(bool, changes);

    Package package(&m_plainStructure);
    package.setPath(makeHashFixture(QStringLiteral("hash-") + QString::fromLatin1(QTest::currentDataTag())));
    const QByteArray before = package.cryptographicHash(QCryptographicHash::Sha1);
    mutation(package);
    QCOMPARE(package.cryptographicHash(QCryptographicHash::Sha1) != before, changes);
}

// Pins the format of the digest so that it can be recomputed without the library. A file counts as
// its path, a zero byte, its size, a zero byte and its contents; a link as its path, the word link
// and its target, each closed by a zero byte. The size tells where the contents end. LC_ALL=C
// makes sort go by bytes, as the digest does, whatever the locale, and -mindepth 1 keeps the
// starting dot itself from being pruned as hidden.
void PackageTest::hashReproducedByShellPipeline()
{
    const QString root = makeHashFixture(QStringLiteral("hash-shell"));
    Package package(&m_plainStructure);
    package.setPath(root);

    // The pipeline of the cryptographicHash() documentation.
    const QString script = QStringLiteral(
        "cd \"$1\" && find . -mindepth 1 -name '.*' -prune -o \\( -type f -o -type l \\) -print | cut -c3- | "
        "LC_ALL=C sort | while IFS= read -r f; do "
        "if [ -L \"$f\" ]; then printf '%s\\0link\\0%s\\0' \"$f\" \"$(readlink \"$f\")\"; "
        "else printf '%s\\0%s\\0' \"$f\" \"$(stat -c %s \"$f\")\"; cat \"$f\"; fi; "
        "done | sha1sum");
    QProcess shell;
    // The second sh becomes $0 of the script and root its $1, so a path with spaces needs no
    // quoting here.
    shell.start(QStringLiteral("sh"), { QStringLiteral("-c"), script, QStringLiteral("sh"), root });
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 0);
    // sha1sum prints the digest and then the name of its input, so only the first 40 characters
    // count.
    const QByteArray expected = shell.readAllStandardOutput().left(40);
    QCOMPARE(package.cryptographicHash(QCryptographicHash::Sha1), expected);
}

void PackageTest::hashOfInvalidPackageIsEmpty()
{
    Package unbound(&m_plainStructure);
    QVERIFY(unbound.cryptographicHash(QCryptographicHash::Sha1).isEmpty());

    Package withoutScript(&m_structure);
    // The tree that validity() wrote without its script. When this test runs alone the directory
    // does not exist, and the package is invalid all the same.
    withoutScript.setPath(m_dir.filePath(QStringLiteral("valid/noscript")));
    QVERIFY(withoutScript.cryptographicHash(QCryptographicHash::Sha1).isEmpty());
}

void PackageTest::deletionNotifier()
{
    QSignalSpy spy(PackageDeletionNotifier::self(), &PackageDeletionNotifier::packageDeleted);
    auto *package = new Package(&m_structure);
    // Shares the data of the package and outlives it, so the signal has to follow the object that
    // is deleted and not the last user of its data.
    const Package copy = *package;
    delete package;
    QCOMPARE(spy.count(), 1);
    // The object is gone by now, so the pointer serves only to tell which one it was and must not
    // be followed.
    QCOMPARE(spy.at(0).at(0).value<Package *>(), package);
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
