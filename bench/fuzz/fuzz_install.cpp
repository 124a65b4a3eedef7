// Builds a package from one input, installs it with the install worker into a
// fresh package root, then updates it, and checks what the worker promises:
// a failure gives a code of its own and a message, and leaves the root as it
// was; a success puts the package, and nothing else, in the directory named by
// its identifier, with the metadata it was given and without hidden entries
// or links that lead out; no working directory is ever left behind.
//
// The input: a byte of flags, then parts, each a length in two bytes (big
// endian) followed by that many bytes: the metadata of the install, the
// metadata of the update, the bytes of a "contents.rcc", then entries, each a
// path and optionally \x01 and the content of a file (a path ending in '/'
// makes a directory). The last part ends where the input does.

#include "fuzzsandbox.h"

#include <trove/packagerecord.h>
#include <trove/private/packagejobthread_p.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace
{
enum Flag : quint8 {
    DesktopMetadata = 0x01, // metadata.desktop instead of metadata.json
    BothMetadata = 0x02, // both files, the other one holding the same text
    HiddenEntries = 0x04, // ".hidden", ".git/config" and "contents/.cache/blob"
    TarArchive = 0x08, // the package packed as a tar archive
    TopFolder = 0x10, // the package in a single top folder
    Links = 0x20, // a link inside the package and one that leads out
    UpdateOnly = 0x40, // no install before the update
    ResourceFile = 0x80, // the third part as "contents.rcc"
};

constexpr int MaxEntries = 12;
constexpr int MaxElements = 4;
constexpr int MaxElementSize = 64;

struct Input
{
    quint8 flags = 0;
    QByteArray installMetadata;
    QByteArray updateMetadata;
    QByteArray resource;
    QList<QByteArray> entries;
};

Input parse(const uint8_t *data, size_t size)
{
    Input input;
    if (size == 0)
        return input;
    input.flags = data[0];
    QList<QByteArray> parts;
    size_t position = 1;
    while (position < size && parts.size() < 3 + MaxEntries) {
        const size_t length = position + 1 < size ? size_t(data[position]) << 8 | data[position + 1] : 0;
        position = std::min(position + 2, size);
        const size_t taken = std::min(length, size - position);
        parts.append(QByteArray(reinterpret_cast<const char *>(data) + position, int(taken)));
        position += taken;
    }
    input.installMetadata = parts.value(0);
    input.updateMetadata = parts.value(1);
    input.resource = parts.value(2);
    input.entries = parts.mid(3, MaxEntries);
    return input;
}

// A relative path of at most a few short elements, none of them "." or "..".
QString safePath(const QByteArray &path)
{
    QStringList elements;
    for (const QByteArray &element : path.split('/')) {
        if (element.isEmpty() || element == "." || element == "..")
            continue;
        elements.append(QString::fromUtf8(element.left(MaxElementSize)));
        if (elements.size() == MaxElements)
            break;
    }
    return elements.join(QLatin1Char('/'));
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// Writes the package into dir; entries that cannot be made (a file below a
// file, say) are left out, as they would be missing from a real package. The
// metadata comes last, so that an entry of the same name does not replace it.
void writePackage(const QString &dir, const Input &input, const QByteArray &metadata)
{
    QDir().mkpath(dir);
    for (const QByteArray &entry : input.entries) {
        const int separator = entry.indexOf('\x01');
        const QByteArray name = separator < 0 ? entry : entry.left(separator);
        const QString path = safePath(name);
        if (path.isEmpty())
            continue;
        if (name.endsWith('/'))
            QDir().mkpath(dir + QLatin1Char('/') + path);
        else
            writeFile(dir + QLatin1Char('/') + path, separator < 0 ? QByteArray() : entry.mid(separator + 1));
    }
    const bool desktop = input.flags & DesktopMetadata;
    writeFile(dir + (desktop ? QStringLiteral("/metadata.desktop") : QStringLiteral("/metadata.json")), metadata);
    if (input.flags & BothMetadata)
        writeFile(dir + (desktop ? QStringLiteral("/metadata.json") : QStringLiteral("/metadata.desktop")), metadata);
    if (input.flags & ResourceFile)
        writeFile(dir + QStringLiteral("/contents.rcc"), input.resource);
    if (input.flags & HiddenEntries) {
        for (const char *hidden : { "/.hidden", "/.git/config", "/contents/.cache/blob" })
            writeFile(dir + QLatin1String(hidden), "hidden");
    }
    if (input.flags & Links) {
        QDir().mkpath(dir + QStringLiteral("/contents"));
        QFile::link(QStringLiteral("../metadata.json"), dir + QStringLiteral("/contents/inside"));
        QFile::link(QStringLiteral("../../../outside"), dir + QStringLiteral("/contents/outside"));
    }
}

//! The target of a link as written in it.
QByteArray linkText(const QString &link)
{
    char target[4096];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof target);
    return length < 0 ? QByteArray() : QByteArray(target, int(length));
}

// Packs the entries below dir into a tar archive, as an archiver would.
void writeTar(const QString &dir, const QString &archivePath)
{
    archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open_filename(writer, QFile::encodeName(archivePath).constData()) != ARCHIVE_OK)
        std::abort();
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, QDir(dir).relativeFilePath(path).toUtf8().constData());
        QByteArray content;
        if (info.isSymLink()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, linkText(path).constData());
            archive_entry_set_perm(entry, 0777);
        } else if (info.isDir()) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, content.size());
        }
        archive_write_header(writer, entry);
        if (!content.isEmpty())
            archive_write_data(writer, content.constData(), size_t(content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

//! Builds the source of one operation below work: a directory or an archive.
QString writeSource(const QString &work, const Input &input, const QByteArray &metadata)
{
    const QString tree = work + QStringLiteral("/tree");
    QDir(tree).removeRecursively();
    const QString packageDir = (input.flags & TopFolder) ? tree + QStringLiteral("/top") : tree;
    writePackage(packageDir, input, metadata);
    if (!(input.flags & TarArchive))
        return packageDir;
    const QString archivePath = work + QStringLiteral("/package.tar");
    QFile::remove(archivePath);
    writeTar(tree, archivePath);
    return archivePath;
}

//! Every entry below dir as a path relative to it, the lock file left out.
QStringList treeOf(const QString &dir)
{
    QStringList entries;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(dir).relativeFilePath(it.next()));
    entries.removeAll(QStringLiteral(".trove.lock"));
    entries.sort();
    return entries;
}

// The entries of tree that are not the package id's: neither the package nor
// the previous version that an update of it keeps.
QStringList outside(const QStringList &tree, const QString &id)
{
    const QString previousVersions = QStringLiteral(".trove.previous");
    const QString previous = previousVersions + QLatin1Char('/') + id;
    QStringList rest;
    for (const QString &entry : tree) {
        if (entry != id && !entry.startsWith(id + QLatin1Char('/')) && entry != previousVersions && entry != previous
            && !entry.startsWith(previous + QLatin1Char('/')))
            rest.append(entry);
    }
    return rest;
}

bool isInstallableId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]+")));
    return id.size() <= 255 && !id.startsWith(QLatin1Char('.')) && pattern.match(id).hasMatch();
}

// What a successful operation must have left at target: the metadata file it
// read (whose name may differ in case from the one written), with the text
// given when it is the one written, and no hidden entry or link leading out.
void checkInstalled(const QString &target, const VPluginMetaData &metaData, const QByteArray &metadata)
{
    const QFileInfo info(target);
    if (!info.isDir() || info.isSymLink())
        fuzzViolation("no package directory at its identifier", target);
    const QString name = QFileInfo(metaData.metaDataFileName()).fileName();
    QFile file(target + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        fuzzViolation("the package was installed without its metadata", file.fileName());
    if ((name == QLatin1String("metadata.json") || name == QLatin1String("metadata.desktop"))
        && file.readAll() != metadata)
        fuzzViolation("the installed metadata is not what was given", file.fileName());

    const QString canonicalTarget = info.canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(
        target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The one hidden entry of an installed package is its record.
        if (it.fileName().startsWith(QLatin1Char('.'))
            && path != target + QLatin1Char('/') + Trove::PackageRecord::fileName())
            fuzzViolation("a hidden entry was installed", path);
        if (it.fileInfo().isSymLink()) {
            const QString resolved = QFileInfo(path).canonicalFilePath();
            if (!resolved.isEmpty() && !resolved.startsWith(canonicalTarget))
                fuzzViolation("an installed link leads out of the package", path);
        }
    }
}

void runOperation(bool update, const QString &src, const QString &root, const QByteArray &metadata)
{
    const QStringList before = treeOf(root);
    Trove::PackageJobThread worker;
    QString reportedPath;
    bool reportedOk = false;
    QString message;
    int signalCount = 0;
    QObject::connect(&worker, &Trove::PackageJobThread::installPathChanged, [&](const QString &path) {
        reportedPath = path;
        ++signalCount;
    });
    QObject::connect(&worker, &Trove::PackageJobThread::jobThreadFinished, [&](bool ok, const QString &text) {
        reportedOk = ok;
        message = text;
        ++signalCount;
    });
    const bool ok = update ? worker.update(src, root) : worker.install(src, root);
    if (signalCount != 2 || reportedOk != ok)
        fuzzViolation("the signals do not match the result", src);
    const QStringList after = treeOf(root);
    for (const QString &entry : after) {
        if (entry.startsWith(QLatin1String(".trove-")))
            fuzzViolation("a working directory was left in the root", entry);
    }
    if (!ok) {
        const int code = worker.errorCode();
        if (code < 101 || code > 113 || message.isEmpty())
            fuzzViolation("a failure without its code or message", QString::number(code) + QLatin1Char(' ') + message);
        if (after != before)
            fuzzViolation("a failure changed the root", after.join(QLatin1Char(' ')));
        return;
    }
    const QString id = worker.installedMetaData().pluginId();
    if (!isInstallableId(id))
        fuzzViolation("a package was installed under an identifier that is not one", id);
    const QString target = root + QLatin1Char('/') + id;
    if (reportedPath != target || worker.errorCode() != 0 || !message.isEmpty())
        fuzzViolation("a success reports another place or an error", reportedPath + QLatin1Char(' ') + message);
    if (outside(after, id) != outside(before, id))
        fuzzViolation("a success changed the root beside the package", after.join(QLatin1Char(' ')));
    checkInstalled(target, worker.installedMetaData(), metadata);
}
} // namespace

// Leaks are fuzz_metadatajson's to find: telling Qt's JSON leak apart needs
// stacks unwound in full (qtjsonleak.h), which makes this harness, whose every
// run installs twice, eight times slower.
TROVE_SANITIZER_HOOK const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    // No dependency handler is found, and no data location is the real one.
    const QByteArray base = fuzzSandbox("install");
    for (const char *dir : { "/handlers", "/data", "/config", "/home" })
        QDir().mkpath(QFile::decodeName(base + dir));
    qputenv("TROVE_DEP_RESOLVERS_PATH", base + "/handlers");
    qputenv("XDG_DATA_HOME", base + "/data");
    // The shared MIME database, which tells archives apart, is below /usr/share.
    qputenv("XDG_DATA_DIRS", base + "/data:/usr/share");
    qputenv("XDG_CONFIG_HOME", base + "/config");
    qputenv("HOME", base + "/home");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Input input = parse(data, size);
    const QString work = QFile::decodeName(fuzzSandbox("install")) + QStringLiteral("/run");
    QDir(work).removeRecursively();
    const QString root = work + QStringLiteral("/root");
    QDir().mkpath(root);

    if (!(input.flags & UpdateOnly))
        runOperation(false, writeSource(work, input, input.installMetadata), root, input.installMetadata);
    runOperation(true, writeSource(work, input, input.updateMetadata), root, input.updateMetadata);
    return 0;
}
