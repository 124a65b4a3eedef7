// The installed record of a package: what a scan finds on disk, the record's
// file written and read back, damaged records refused, and the comparison of
// an installed tree with its record.
#include "installfixtures.h"

#include <trove/packagerecord.h>
#include <trove/packageverification.h>
#include <trove/private/filedigest_p.h>
#include <trove/private/packagerecordfile_p.h>
#include <trove/private/packagetreescan_p.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Trove;
using namespace InstallFixtures;

// Both types are columns of verification_data(), and QTest can store and fetch only types known to
// the meta-type system. The declarations have to stand outside any namespace.
Q_DECLARE_METATYPE(PackageDifference::Change)
Q_DECLARE_METATYPE(PackageDifference::Aspects)

namespace
{
// Returns the 32 raw bytes, as a record entry holds them. Where a test looks at the JSON it
// converts them with toHex() to 64 characters.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A package as an install leaves it: metadata, a file in a folder, an
// executable script, an empty folder and a link.
bool writeInstalledPackage(const QString &dir)
{
    // The chain stops at the first step that fails. The script's permissions add up to 0755 and
    // its text is 18 bytes long, main.qml has 8 bytes, and the link text is relative; the tests
    // below rely on these values.
    return writeFile(dir + QStringLiteral("/metadata.json"), metadataJson(QStringLiteral("org.example.record")))
        && writeFile(dir + QStringLiteral("/contents/ui/main.qml"), "Item {}\n")
        && writeFile(dir + QStringLiteral("/contents/code/run.sh"), "#!/bin/sh\necho hi\n")
        && QFile::setPermissions(dir + QStringLiteral("/contents/code/run.sh"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther)
        && QDir().mkpath(dir + QStringLiteral("/contents/empty"))
        && QFile::link(QStringLiteral("contents/ui/main.qml"), dir + QStringLiteral("/main"));
}

// The record an install would write for the package directory dir.
bool recordTree(const QString &dir)
{
    // The tree is scanned before the record is written. The scan leaves the identity, the source
    // and the time unset, so they are filled in here.
    PackageRecord record = PackageRecord::scan(dir);
    record.setPluginId(QStringLiteral("org.example.record"));
    record.setVersion(QStringLiteral("1.1"));
    record.setPackageType(QStringLiteral("Trove/Generic"));
    record.setInstallTime(QDateTime::currentDateTimeUtc());
    record.setSource(PackageRecord::Source::Directory, QStringLiteral("/src/record"));
    // False also when the directory already has a record, since writing never replaces one.
    return bool(writePackageRecord(record, dir));
}

// The format and the id are valid, so when such a record is refused the reason lies in the entry.
QByteArray recordWithEntry(const QJsonObject &entry)
{
    return QJsonDocument(
        QJsonObject { { QStringLiteral("format"), 1 }, { QStringLiteral("id"), QStringLiteral("org.example.record") },
            { QStringLiteral("entries"), QJsonArray { entry } } })
        .toJson();
}
} // namespace

class PackageRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scanFindsEveryEntry();
    void scanKeepsNamesAsBytes();
    void scanFailsOnUnreadableDirectory();
    void recordRoundTrip();
    void recordOfManyEntries();
    void entryEncoding_data();
    void entryEncoding();
    void damagedRecord_data();
    void damagedRecord();
    void packageWithoutRecord();
    void recordFileIsNoPlainFile();
    void writeNeverReplaces();
    void digestsOnManyThreads();
    void scanTakesTheWritersDigests();
    void verification_data();
    void verification();
    void verificationWithoutRecord();
    void verificationOfDamagedRecord();
};

void PackageRecordTest::scanFindsEveryEntry()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    QVERIFY(writeFile(dir.path() + QStringLiteral("/.hidden"), "h"));
    // The record is written before the scan under test, so that its own file is there to be left
    // out.
    QVERIFY(recordTree(dir.path()));

    const PackageRecord scanned = PackageRecord::scan(dir.path());
    QVERIFY2(scanned.isValid(), qPrintable(scanned.errorString()));
    // A scan knows only what lies on disk. What an install adds, such as the id and the source,
    // stays unset.
    QVERIFY(scanned.pluginId().isEmpty());
    QCOMPARE(scanned.source(), PackageRecord::Source::Unknown);

    QStringList paths;
    for (const PackageRecordEntry &entry : scanned.entries()) {
        paths << QString::fromUtf8(entry.path);
    }
    // Byte order, hidden entries included, the record's own file left out.
    QCOMPARE(paths,
        QStringList({ QStringLiteral(".hidden"), QStringLiteral("contents"), QStringLiteral("contents/code"),
            QStringLiteral("contents/code/run.sh"), QStringLiteral("contents/empty"), QStringLiteral("contents/ui"),
            QStringLiteral("contents/ui/main.qml"), QStringLiteral("main"), QStringLiteral("metadata.json") }));

    // The indexes below follow the byte order checked above: 3 is the script, 4 the empty folder
    // and 7 the link. The references point into this named copy, so it has to stay in scope.
    const QVector<PackageRecordEntry> entries = scanned.entries();
    const PackageRecordEntry &script = entries.at(3);
    QCOMPARE(script.kind, PackageRecordEntry::Kind::File);
    // Only the permission bits are kept. The bits for the file type are not part of the mode, as
    // the kind already tells it.
    QCOMPARE(script.mode, 0755u);
    QCOMPARE(script.size, qint64(18));
    QCOMPARE(script.sha256, sha256("#!/bin/sh\necho hi\n"));
    const PackageRecordEntry &link = entries.at(7);
    QCOMPARE(link.kind, PackageRecordEntry::Kind::SymLink);
    QCOMPARE(link.linkTarget, QByteArray("contents/ui/main.qml"));
    QVERIFY(link.sha256.isEmpty());
    QCOMPARE(entries.at(4).kind, PackageRecordEntry::Kind::Directory);
    // The hidden file has 1 byte, the script 18 and main.qml 8, and the metadata is added to that.
    // Folders, the link and the record's own file count for nothing.
    QCOMPARE(scanned.totalSize(), qint64(1 + 18 + 8) + metadataJson(QStringLiteral("org.example.record")).size());

    const PackageRecord withoutDigests = PackageRecord::scan(dir.path(), PackageRecord::Digests::Skipped);
    QCOMPARE(withoutDigests.entries().size(), entries.size());
    QVERIFY(withoutDigests.entries().at(3).sha256.isEmpty());
    // The size is still filled in when the digests are skipped, so a caller can have it without
    // the contents being hashed.
    QCOMPARE(withoutDigests.entries().at(3).size, qint64(18));
}

void PackageRecordTest::scanKeepsNamesAsBytes()
{
    QTemporaryDir dir;
    // Latin-1 bytes, no UTF-8: a name and a link text as an old archive may hold them.
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xe9";
    // The file is created with the system call because a QString cannot be relied on to carry the
    // byte 0xe9 unchanged to the file system.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "x", 1), ssize_t(1));
    ::close(fd);
    // The link text is the same four bytes, so both the path and the target of an entry are tested
    // with bytes that are not UTF-8.
    QCOMPARE(::symlink("caf\xe9", (QFile::encodeName(dir.path()) + "/link").constData()), 0);

    PackageRecord record = PackageRecord::scan(dir.path());
    QVERIFY2(record.isValid(), qPrintable(record.errorString()));
    QCOMPARE(record.entries().at(0).path, QByteArray("caf\xe9"));
    QCOMPARE(record.entries().at(1).linkTarget, QByteArray("caf\xe9"));

    // Needed for the decoding below, because a record without an id is refused as naming no
    // package.
    record.setPluginId(QStringLiteral("org.example.bytes"));
    const QByteArray bytes = encodePackageRecord(record);
    // JSON strings hold Unicode text, so bytes that are not UTF-8 go into a second key as Base64.
    // The bytes 63 61 66 e9 give Y2Fm for the first three and 6Q== for the last.
    QVERIFY(bytes.contains("\"pathBase64\":\"Y2Fm6Q==\""));
    QVERIFY(bytes.contains("\"targetBase64\":\"Y2Fm6Q==\""));
    QCOMPARE(decodePackageRecord(bytes).entries(), record.entries());
    // QDir cannot remove names that are no text of the locale.
    QCOMPARE(::unlink(name.constData()), 0);
}

void PackageRecordTest::scanFailsOnUnreadableDirectory()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    // QTemporaryDir gives access to its owner only. The child process runs as another user and
    // needs to read and enter the directory to get as far as contents/ui.
    QVERIFY(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    // Only the owner's write bit is left, so nobody but root can list the directory.
    QVERIFY(QFile::setPermissions(dir.path() + QStringLiteral("/contents/ui"), QFile::WriteOwner));
    // Declared after dir and therefore run before dir is destroyed, also when a check fails.
    // Without the restored permissions an ordinary user could not remove the temporary tree.
    const auto restore = qScopeGuard([&dir] {
        QFile::setPermissions(
            dir.path() + QStringLiteral("/contents/ui"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // Permission bits do not stop root, so a test run as root would see no error. The scan
    // therefore runs in a child as an ordinary user, and its error text comes back as bytes.
    const PackageFixture::ChildOutcome scanned
        = PackageFixture::runAsOrdinaryUser([&dir] { return PackageRecord::scan(dir.path()).errorString().toUtf8(); });
    QVERIFY(scanned.ran);
    QCOMPARE(QString::fromUtf8(scanned.result),
        QStringLiteral("The directory %1/contents/ui cannot be read: Permission denied").arg(dir.path()));
}

void PackageRecordTest::recordRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    PackageRecord record = PackageRecord::scan(dir.path());
    record.setPluginId(QStringLiteral("org.example.record"));
    record.setVersion(QStringLiteral("1.1"));
    record.setPackageType(QStringLiteral("Trove/Generic"));
    // The 999 milliseconds show that the time is cut to the second and not rounded: 05:53:34.999
    // reads back as 05:53:34, not as 05:53:35.
    record.setInstallTime(QDateTime(QDate(2026, 12, 21), QTime(5, 53, 34, 999), Qt::UTC));
    record.setSource(PackageRecord::Source::Archive, QStringLiteral("/home/me/record.tar.gz"), sha256("archive"));
    record.setSigner(QStringLiteral("8A6B5C3D2E1F0A9B"), "RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fIA==");
    QVERIFY(writePackageRecord(record, dir.path()));

    // From here on the values come from the file, so each comparison covers both the writing and
    // the reading.
    const PackageRecord read = PackageRecord::read(dir.path());
    QVERIFY2(read.isValid(), qPrintable(read.errorString()));
    QCOMPARE(read.pluginId(), record.pluginId());
    QCOMPARE(read.version(), QStringLiteral("1.1"));
    QCOMPARE(read.packageType(), QStringLiteral("Trove/Generic"));
    // To the second, in UTC.
    QCOMPARE(read.installTime(), QDateTime(QDate(2026, 12, 21), QTime(5, 53, 34), Qt::UTC));
    QCOMPARE(read.source(), PackageRecord::Source::Archive);
    QCOMPARE(read.sourceFile(), QStringLiteral("/home/me/record.tar.gz"));
    QCOMPARE(read.sourceDigest(), sha256("archive"));
    QCOMPARE(read.signerKeyId(), QStringLiteral("8A6B5C3D2E1F0A9B"));
    QCOMPARE(read.signerKey(), record.signerKey());
    QCOMPARE(read.entries(), record.entries());

    // The file is one line that others can read: the keys as documented.
    const QByteArray bytes = readFile(dir.path() + QLatin1Char('/') + PackageRecord::fileName());
    // The only newline ends the file. A newline inside a value would be escaped in JSON and not
    // counted.
    QCOMPARE(bytes.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(object.value(QStringLiteral("installed")).toString(), QStringLiteral("2026-12-21T05:53:34Z"));
    QCOMPARE(object.value(QStringLiteral("source")).toString(), QStringLiteral("archive"));
    QCOMPARE(object.value(QStringLiteral("sourceSha256")).toString(), QString::fromLatin1(sha256("archive").toHex()));
    QCOMPARE(object.value(QStringLiteral("signer")).toString(), QStringLiteral("8A6B5C3D2E1F0A9B"));
    // Index 2 and not 3 as in scanFindsEveryEntry(), because this tree has no .hidden entry in
    // front.
    const QJsonObject script = object.value(QStringLiteral("entries")).toArray().at(2).toObject();
    // The whole object is compared, so an additional key fails the test as well. The mode is a
    // string of octal digits, the size a number.
    QCOMPARE(script,
        QJsonObject({ { QStringLiteral("path"), QStringLiteral("contents/code/run.sh") },
            { QStringLiteral("kind"), QStringLiteral("file") }, { QStringLiteral("mode"), QStringLiteral("0755") },
            { QStringLiteral("size"), 18 },
            { QStringLiteral("sha256"), QString::fromLatin1(sha256("#!/bin/sh\necho hi\n").toHex()) } }));

    // A directory source has no digest, an unsigned package no signer.
    PackageRecord plain;
    // This record is only encoded in memory. It has no entries, which is valid as long as it has
    // an id.
    plain.setPluginId(QStringLiteral("org.example.plain"));
    plain.setSource(PackageRecord::Source::Directory, QStringLiteral("/src/plain"));
    const QJsonObject plainObject = QJsonDocument::fromJson(encodePackageRecord(plain)).object();
    QCOMPARE(plainObject.value(QStringLiteral("source")).toString(), QStringLiteral("directory"));
    QVERIFY(!plainObject.contains(QStringLiteral("sourceSha256")));
    QVERIFY(!plainObject.contains(QStringLiteral("signer")));
    // An absent signer key decodes to an empty key id and does not make the record invalid.
    QVERIFY(decodePackageRecord(encodePackageRecord(plain)).signerKeyId().isEmpty());
}

// A record of many entries is written in pieces: the file is the record's
// bytes whole, and reads back as it was.
void PackageRecordTest::entryEncoding_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("target");

    // The kind travels through the table as an int, since only the two types declared at the top
    // of the file are registered for QTest.
    const int file = int(PackageRecordEntry::Kind::File);
    const int link = int(PackageRecordEntry::Kind::SymLink);
    // With no bit set the mode must still be written with four digits, as 0000.
    QTest::newRow("no permission bits") << QByteArray("a") << file << 0u << qint64(0) << QByteArray();
    QTest::newRow("every permission bit") << QByteArray("a") << file << 07777u << qint64(1) << QByteArray();
    QTest::newRow("set-uid") << QByteArray("a") << file << 04755u << qint64(10) << QByteArray();
    // The size is 1099511627779, which does not fit in 32 bits but is far below 2^53, so the
    // double that QJsonValue holds represents it exactly.
    QTest::newRow("beyond 32 bits") << QByteArray("a") << file << 0644u << (qint64(1) << 40) + 3 << QByteArray();
    // The path is a quote, an a, two backslashes, a b, the control bytes 01 and 1f and a quote.
    // Characters that need escaping thus stand at both ends and next to each other, where an
    // encoder that copies the stretches between them could lose or repeat bytes.
    QTest::newRow("escaped, first, last and in a row")
        << QByteArray("\"a\\\\b\x01\x1f\"") << file << 0644u << qint64(5) << QByteArray();
    // The bytes ff and fe never occur in UTF-8. The whole path is then encoded as Base64, the
    // readable d/ included.
    QTest::newRow("not UTF-8") << QByteArray("d/\xff\xfe") << file << 0600u << qint64(2) << QByteArray();
    QTest::newRow("link") << QByteArray("l") << link << 0777u << qint64(0) << QByteArray("../x \"y\"");
    // The byte c3 opens a sequence of two bytes, but a parenthesis is no continuation byte, so the
    // text is not UTF-8.
    QTest::newRow("link, not UTF-8") << QByteArray("l") << link << 0777u << qint64(0) << QByteArray("\xc3(");
}

// Each entry's JSON is what QJsonDocument reads back as its values, and the
// record reads back as it was written.
void PackageRecordTest::entryEncoding()
{
    QFETCH(QByteArray, path);
    QFETCH(int, kind);
    QFETCH(uint, mode);
    QFETCH(qint64, size);
    QFETCH(QByteArray, target);

    PackageRecordEntry entry;
    entry.path = path;
    entry.kind = PackageRecordEntry::Kind(kind);
    entry.mode = mode;
    // A link keeps the default size and an empty digest. The comparison at the end therefore also
    // checks that the decoder leaves these fields at their defaults.
    if (entry.kind == PackageRecordEntry::Kind::File) {
        entry.size = size;
        entry.sha256 = sha256(path);
    }
    entry.linkTarget = target;
    PackageRecord record;
    record.setPluginId(QStringLiteral("org.example.entry"));
    record.setEntries({ entry });
    const QByteArray bytes = encodePackageRecord(record);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // On failure the message shows the produced bytes next to the parser's complaint, since a
    // broken escape is hard to find otherwise.
    QVERIFY2(error.error == QJsonParseError::NoError,
        qPrintable(error.errorString() + QLatin1Char(' ') + QString::fromUtf8(bytes)));
    const QJsonObject object = document.object().value(QStringLiteral("entries")).toArray().at(0).toObject();
    // Takes the plain key if the object has it and otherwise decodes the Base64 one, so the rows
    // need not say which form they expect. If neither key is there the result is empty and differs
    // from the expected bytes.
    const auto bytesOf = [&object](const QString &key, const QString &base64Key) {
        return object.contains(key) ? object.value(key).toString().toUtf8()
                                    : QByteArray::fromBase64(object.value(base64Key).toString().toLatin1());
    };
    QCOMPARE(bytesOf(QStringLiteral("path"), QStringLiteral("pathBase64")), path);
    // Formats the mode in base 8, padded with zeros to four digits: 0 gives 0000, 0644 gives 0644
    // and 04755 gives 4755.
    QCOMPARE(object.value(QStringLiteral("mode")).toString(), QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0')));
    if (entry.kind == PackageRecordEntry::Kind::File) {
        QCOMPARE(qint64(object.value(QStringLiteral("size")).toDouble()), size);
        QCOMPARE(object.value(QStringLiteral("sha256")).toString(), QString::fromLatin1(sha256(path).toHex()));
    } else {
        QCOMPARE(bytesOf(QStringLiteral("target"), QStringLiteral("targetBase64")), target);
    }
    // The last step goes through the library's own decoder, after QJsonDocument has confirmed that
    // the text is proper JSON with the right values.
    QCOMPARE(decodePackageRecord(bytes).entries(), QVector<PackageRecordEntry>({ entry }));
}

void PackageRecordTest::recordOfManyEntries()
{
    QTemporaryDir dir;
    PackageRecord record;
    record.setPluginId(QStringLiteral("org.example.many"));
    record.setInstallTime(QDateTime(QDate(2026, 12, 21), QTime(5, 53, 34), Qt::UTC));
    QVector<PackageRecordEntry> entries;
    // The paths run from contents/d00/f0000 to contents/d29/f2999. The zeros in front keep the
    // numeric order equal to the byte order that a scan would give.
    for (int i = 0; i < 3000; ++i) {
        PackageRecordEntry entry;
        entry.path = QStringLiteral("contents/d%1/f%2")
                         .arg(i / 100, 2, 10, QLatin1Char('0'))
                         .arg(i, 4, 10, QLatin1Char('0'))
                         .toUtf8();
        entry.kind = PackageRecordEntry::Kind::File;
        entry.mode = 0644;
        entry.size = i;
        // No such files exist on disk. The digest of the path merely gives each entry a different
        // value, so entries that were swapped or lost would be noticed.
        entry.sha256 = sha256(entry.path);
        entries.append(entry);
    }
    record.setEntries(entries);
    QVERIFY(writePackageRecord(record, dir.path()));

    const QByteArray bytes = readFile(dir.path() + QLatin1Char('/') + PackageRecord::fileName());
    // Makes sure that the record is long enough to be written in several pieces. The digests alone
    // take 192000 characters, and the paths and keys carry it beyond the 196608 bytes asked for.
    QVERIFY(bytes.size() > 3 * 64 * 1024);
    // The file must be the same bytes as the record encoded in one go, so nothing is lost or
    // doubled where two pieces meet.
    QCOMPARE(bytes, encodePackageRecord(record));
    const PackageRecord read = PackageRecord::read(dir.path());
    QVERIFY2(read.isValid(), qPrintable(read.errorString()));
    QCOMPARE(read.entries(), entries);
}

void PackageRecordTest::damagedRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // The message counts entries from 1, so the single entry of recordWithEntry() is entry 1.
    const QString notValid = QStringLiteral("its entry 1 is not valid");
    // Well formed, though it belongs to no file: reading a record checks the form of a digest and
    // does not look at the files it names.
    const QString digest = QString(64, QLatin1Char('a'));
    // Builds an entry that is valid if its path is, so that each row below breaks one thing only.
    const auto file = [&digest](const QString &path) {
        return QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("kind"), QStringLiteral("file") },
            { QStringLiteral("mode"), QStringLiteral("0644") }, { QStringLiteral("size"), 1 },
            { QStringLiteral("sha256"), digest } };
    };
    QTest::newRow("not json") << QByteArray("{\"id\": ") << QStringLiteral("it holds no JSON object");
    // This is proper JSON, but a record has to be an object at the top.
    QTest::newRow("array") << QByteArray("[]") << QStringLiteral("it holds no JSON object");
    // The id is there, so the format alone is the reason. Naming it tells the user that a newer
    // trove is needed and that the file is not simply broken.
    QTest::newRow("newer format") << QByteArray("{\"format\": 2, \"id\": \"org.example.record\"}")
                                  << QStringLiteral("it has the format 2, which only a newer trove reads");
    // Without a format the record is refused with the same reason as one without an id, although
    // the id is present here.
    QTest::newRow("no format") << QByteArray("{\"id\": \"org.example.record\"}")
                               << QStringLiteral("it names no package");
    QTest::newRow("no id") << QByteArray("{\"format\": 1, \"entries\": []}") << QStringLiteral("it names no package");
    // Paths in a record are relative to the package. One that climbs out with .. or starts at the
    // root would name a file outside it.
    QTest::newRow("climbs out") << recordWithEntry(file(QStringLiteral("../../etc/passwd"))) << notValid;
    QTest::newRow("absolute") << recordWithEntry(file(QStringLiteral("/etc/passwd"))) << notValid;
    // Dot elements and empty ones, as in the next row, would allow two spellings of one path.
    QTest::newRow("dot element") << recordWithEntry(file(QStringLiteral("contents/./x"))) << notValid;
    QTest::newRow("empty element") << recordWithEntry(file(QStringLiteral("contents//x"))) << notValid;
    QJsonObject entry = file(QStringLiteral("x"));
    entry.insert(QStringLiteral("kind"), QStringLiteral("fifo"));
    QTest::newRow("unknown kind") << recordWithEntry(entry) << notValid;
    // The entry is built anew before each change, so that the damage of one row is not carried
    // into the next.
    entry = file(QStringLiteral("x"));
    // The digit 9 does not exist in octal.
    entry.insert(QStringLiteral("mode"), QStringLiteral("0999"));
    QTest::newRow("mode not octal") << recordWithEntry(entry) << notValid;
    entry = file(QStringLiteral("x"));
    entry.remove(QStringLiteral("sha256"));
    QTest::newRow("file without digest") << recordWithEntry(entry) << notValid;
    entry = file(QStringLiteral("x"));
    // The 64 characters are still hexadecimal digits, but only the lower-case spelling is
    // accepted.
    entry.insert(QStringLiteral("sha256"), digest.toUpper());
    QTest::newRow("digest not lower-case hex") << recordWithEntry(entry) << notValid;
    entry = file(QStringLiteral("x"));
    entry.insert(QStringLiteral("size"), -1);
    QTest::newRow("negative size") << recordWithEntry(entry) << notValid;
    // A link needs neither a size nor a digest, so the absent target is the only thing wrong with
    // this entry.
    QTest::newRow("link without target") << recordWithEntry({ { QStringLiteral("path"), QStringLiteral("x") },
        { QStringLiteral("kind"), QStringLiteral("link") }, { QStringLiteral("mode"), QStringLiteral("0777") } })
                                         << notValid;
    // Each of the two entries is valid alone. The record as a whole is refused, with a reason of
    // its own that names no entry number.
    QTest::newRow("entry twice") << QJsonDocument(
        QJsonObject { { QStringLiteral("format"), 1 }, { QStringLiteral("id"), QStringLiteral("org.example.record") },
            { QStringLiteral("entries"), QJsonArray { file(QStringLiteral("x")), file(QStringLiteral("x")) } } })
                                        .toJson()
                                 << QStringLiteral("it names an entry twice");
}

void PackageRecordTest::damagedRecord()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + PackageRecord::fileName();
    QVERIFY(writeFile(path, bytes));
    const PackageRecord record = PackageRecord::read(dir.path());
    QVERIFY(!record.isValid());
    QCOMPARE(record.errorString(), QStringLiteral("The record %1 is damaged: %2").arg(path, reason));
    // A damaged record yields no entries at all, so that a caller cannot go on with the part
    // before the damage.
    QVERIFY(record.entries().isEmpty());
}

void PackageRecordTest::packageWithoutRecord()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    const PackageRecord record = PackageRecord::read(dir.path());
    QVERIFY(!record.isValid());
    // An empty error text beside an invalid record means that there is none. Callers tell by it an
    // absent record from one that is damaged or cannot be read.
    QVERIFY(record.errorString().isEmpty());
    // No package at all reads the same.
    QVERIFY(PackageRecord::read(dir.path() + QStringLiteral("/gone")).errorString().isEmpty());
}

void PackageRecordTest::recordFileIsNoPlainFile()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    QVERIFY(recordTree(dir.path()));
    const QString path = dir.path() + QLatin1Char('/') + PackageRecord::fileName();
    // The record is moved and not destroyed, so the link below leads to a file that is a proper
    // record. If it is refused, it is because of the link.
    QVERIFY(QFile::rename(path, dir.path() + QStringLiteral("/contents/record.json")));

    // A link in its place is never followed, a FIFO never waited for.
    QVERIFY(QFile::link(QStringLiteral("contents/record.json"), path));
    PackageRecord record = PackageRecord::read(dir.path());
    QVERIFY(!record.isValid());
    // ELOOP is the error that open() gives for a symbolic link when it is told not to follow one.
    QCOMPARE(record.errorString(),
        QStringLiteral("Could not read the record %1: %2").arg(path, QString::fromLocal8Bit(strerror(ELOOP))));

    // Removes the link and not the file it leads to. The name has to be free, or mkfifo() fails
    // with EEXIST.
    QVERIFY(QFile::remove(path));
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // here.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    record = PackageRecord::read(dir.path());
    QVERIFY(!record.isValid());
    // The FIFO is refused as something other than a regular file, which is reported as EINVAL.
    QCOMPARE(record.errorString(),
        QStringLiteral("Could not read the record %1: %2").arg(path, QString::fromLocal8Bit(strerror(EINVAL))));
}

void PackageRecordTest::writeNeverReplaces()
{
    QTemporaryDir dir;
    // The directory is empty, so the first record has no entries. It is only there to occupy the
    // file name.
    QVERIFY(recordTree(dir.path()));
    const QByteArray before = readFile(dir.path() + QLatin1Char('/') + PackageRecord::fileName());
    PackageRecord other;
    other.setPluginId(QStringLiteral("org.example.other"));
    const FileSystemResult written = writePackageRecord(other, dir.path());
    QVERIFY(!written);
    // The caller gets the system's error number and can tell an existing record from other
    // failures.
    QCOMPARE(written.error(), EEXIST);
    // The bytes are compared as well, because a write could report the error after it had already
    // truncated the file.
    QCOMPARE(readFile(dir.path() + QLatin1Char('/') + PackageRecord::fileName()), before);
}

void PackageRecordTest::digestsOnManyThreads()
{
    // Enough files for every thread, one of them larger than a read's buffer.
    QTemporaryDir dir;
    std::vector<QByteArray> paths;
    QList<QByteArray> contents;
    for (int i = 0; i < 1000; ++i) {
        // File i holds its number written i times, so file 0 is empty and file 999 has 2997 bytes.
        // File 500 is the large one with 3 MiB of one byte. The differing contents would reveal
        // results that were assigned to the wrong file.
        const QByteArray content = i == 500 ? QByteArray(3 << 20, char(i)) : QByteArray::number(i).repeated(i);
        paths.push_back("f" + QByteArray::number(i));
        contents << content;
        QVERIFY(writeFile(dir.path() + QLatin1Char('/') + QString::fromLatin1(paths.back()), content));
    }
    // No such file is created. It takes index 1000 and the link below takes 1001, after the
    // thousand regular files.
    paths.push_back("missing");
    QVERIFY(QFile::link(QStringLiteral("f1"), dir.path() + QStringLiteral("/link")));
    paths.push_back("link");

    // The paths are relative to this directory, which therefore has to stay open until all the
    // digests are taken.
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    const std::vector<FileDigest> digests = sha256OfFiles(fd, paths);
    ::close(fd);
    // There is one result for each path, in the order of the paths, also for those that fail. An
    // error stays with its own file and does not stop the others.
    QCOMPARE(digests.size(), paths.size());
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(digests[size_t(i)].error, 0);
        QCOMPARE(digests[size_t(i)].sha256, sha256(contents.at(i)));
    }
    QCOMPARE(digests[1000].error, ENOENT);
    // Never through a link.
    QCOMPARE(digests[1001].error, ELOOP);
}

// The digests that the extraction or the copy took as it wrote each file
// are taken as they are; a file without one, or whose size is not its
// digest's, is read.
void PackageRecordTest::scanTakesTheWritersDigests()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    // The digest of a text that no file in the package holds. Where it turns up in the record, the
    // scan has taken it over without reading the file.
    const QByteArray standIn = sha256("stand-in");
    // A digest is tied to its file by device and inode, not by path. The given size can differ
    // from the real one on purpose.
    const auto digestOf = [&dir, &standIn](const QString &path, qint64 size) {
        VFileDigest digest;
        struct stat info;
        if (::lstat(QFile::encodeName(dir.filePath(path)).constData(), &info) == 0) {
            digest.device = quint64(info.st_dev);
            digest.inode = quint64(info.st_ino);
        }
        digest.size = size;
        // Copies the 32 bytes of a SHA-256 digest into the fixed array, which has to have room for
        // them.
        std::copy(standIn.cbegin(), standIn.cend(), digest.sha256.begin());
        return digest;
    };
    // The first size is the script's real one. The second says 7 although main.qml has 8 bytes, so
    // that digest must not be used.
    const VFileDigests written { digestOf(QStringLiteral("contents/code/run.sh"), 18),
        digestOf(QStringLiteral("contents/ui/main.qml"), 7) };

    const PackageRecord record = scanPackageTree(dir.path(), PackageRecord::Digests::Taken, nullptr, written);
    QVERIFY2(record.isValid(), qPrintable(record.errorString()));
    QMap<QByteArray, QByteArray> digests;
    for (const PackageRecordEntry &entry : record.entries()) {
        digests.insert(entry.path, entry.sha256);
    }
    // The three files cover the three cases: a fitting digest is taken, one with the wrong size is
    // ignored and the file read, and metadata.json, which has none, is read too.
    QCOMPARE(digests.value("contents/code/run.sh"), standIn);
    QCOMPARE(digests.value("contents/ui/main.qml"), sha256("Item {}\n"));
    QCOMPARE(digests.value("metadata.json"), sha256(metadataJson(QStringLiteral("org.example.record"))));
}

void PackageRecordTest::verification_data()
{
    // The word in this column selects the change that verification() makes to the tree. The other
    // columns describe the single difference it must then find.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<PackageDifference::Change>("kind");
    QTest::addColumn<PackageDifference::Aspects>("aspects");

    using Change = PackageDifference::Change;
    // The size stays at 8 bytes, so only the digest can reveal this change.
    QTest::newRow("one byte, same size") << "flip" << QByteArray("contents/ui/main.qml") << Change::Changed
                                         << PackageDifference::Aspects(PackageDifference::Content);
    // A different length is reported as changed content as well. There is no separate aspect for
    // it in the expected result.
    QTest::newRow("longer") << "append" << QByteArray("contents/ui/main.qml") << Change::Changed
                            << PackageDifference::Aspects(PackageDifference::Content);
    // For an entry that is missing or extra there is nothing to compare on the other side, so no
    // aspects are given.
    QTest::newRow("removed file") << "remove" << QByteArray("contents/code/run.sh") << Change::Missing
                                  << PackageDifference::Aspects();
    QTest::newRow("added file") << "add" << QByteArray("contents/ui/extra.qml") << Change::Extra
                                << PackageDifference::Aspects();
    QTest::newRow("added hidden file") << "add hidden" << QByteArray("contents/.cache") << Change::Extra
                                       << PackageDifference::Aspects();
    QTest::newRow("changed link") << "relink" << QByteArray("main") << Change::Changed
                                  << PackageDifference::Aspects(PackageDifference::LinkTarget);
    QTest::newRow("mode") << "chmod" << QByteArray("contents/code/run.sh") << Change::Changed
                          << PackageDifference::Aspects(PackageDifference::Mode);
    // Once the kind differs it is the only aspect reported, although a directory has no content to
    // match the recorded digest either.
    QTest::newRow("file became a directory") << "file to directory" << QByteArray("metadata.json") << Change::Changed
                                             << PackageDifference::Aspects(PackageDifference::Kind);
}

void PackageRecordTest::verification()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, path);
    QFETCH(PackageDifference::Change, kind);
    QFETCH(PackageDifference::Aspects, aspects);

    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    QVERIFY(recordTree(dir.path()));
    // The untouched tree has to be intact first, so that a difference found later comes from the
    // change alone. This also shows that the record's own file is not reported as extra.
    QVERIFY(PackageVerification::verify(dir.path()).isIntact());

    const QString target = dir.path() + QLatin1Char('/') + QString::fromUtf8(path);
    if (change == QLatin1String("flip")) {
        // Only the closing brace is replaced. The file has to keep its recorded mode, or the mode
        // would be reported in addition to the content.
        QVERIFY(writeFile(target, "Item {]\n"));
    } else if (change == QLatin1String("append")) {
        QVERIFY(writeFile(target, "Item {}\n\n"));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(target));
    } else if (change.startsWith(QLatin1String("add"))) {
        // Serves both rows whose word begins with add. Their folder is already recorded, so the
        // new file remains the only difference.
        QVERIFY(writeFile(target, "new"));
    } else if (change == QLatin1String("relink")) {
        // A link cannot be created over an existing name, so the old one goes first.
        // QFile::remove() deletes the link and leaves main.qml alone.
        QVERIFY(QFile::remove(target));
        QVERIFY(QFile::link(QStringLiteral("metadata.json"), target));
    } else if (change == QLatin1String("chmod")) {
        // The mode goes from 0755 to 0600 while the content stays the same.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    } else if (change == QLatin1String("file to directory")) {
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkdir(target));
    }

    const PackageVerification verification = PackageVerification::verify(dir.path());
    QCOMPARE(verification.result(), PackageVerification::Result::Differs);
    // A tree that differs is a result and not an error, so the error text stays empty.
    QVERIFY(verification.errorString().isEmpty());
    // The list must hold exactly this one difference. A change inside a folder is not reported for
    // the folder as well.
    QCOMPARE(verification.differences(), QVector<PackageDifference>({ { path, kind, aspects } }));
    QCOMPARE(verification.record().pluginId(), QStringLiteral("org.example.record"));
}

void PackageRecordTest::verificationWithoutRecord()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    const PackageVerification verification = PackageVerification::verify(dir.path());
    // A package without a record is an outcome of its own, with no error text, and its files are
    // not listed as extra.
    QCOMPARE(verification.result(), PackageVerification::Result::NoRecord);
    QVERIFY(verification.errorString().isEmpty());
    QVERIFY(verification.differences().isEmpty());
    QVERIFY(!verification.record().isValid());
}

void PackageRecordTest::verificationOfDamagedRecord()
{
    QTemporaryDir dir;
    QVERIFY(writeInstalledPackage(dir.path()));
    const QString path = dir.path() + QLatin1Char('/') + PackageRecord::fileName();
    // The text is a proper JSON object without a format or an id, so the reading gets past the
    // parser and stops at the name of the package.
    QVERIFY(writeFile(path, "{}"));
    const PackageVerification verification = PackageVerification::verify(dir.path());
    // A damaged record counts as a failure and not as an absent one, and the reader's reason is
    // passed on unchanged.
    QCOMPARE(verification.result(), PackageVerification::Result::Failed);
    QCOMPARE(verification.errorString(), QStringLiteral("The record %1 is damaged: it names no package").arg(path));
}

QTEST_GUILESS_MAIN(PackageRecordTest)

#include "tst_packagerecord.moc"
