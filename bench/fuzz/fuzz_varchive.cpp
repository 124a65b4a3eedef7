// Feeds one input as an archive file to VZip (FUZZ_ZIP) or VTar, extracts it
// and checks what an extraction promises: nothing written beside the target,
// only plain files (hard links among them, all of whose names are inside it),
// directories and links that stay inside it, and bytesWritten() equal to the
// size of what was written.

#include "fuzzsandbox.h"

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
[[noreturn]] void violation(const char *what, const QByteArray &path)
{
    std::fprintf(stderr, "extraction violation: %s: %s\n", what, path.constData());
    std::abort();
}

// Resolves path the way the kernel would, link by link, without requiring
// the final elements to exist; returns the absolute lexical result.
QByteArray resolve(const QByteArray &path)
{
    QList<QByteArray> pending = path.split('/');
    QList<QByteArray> current;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QByteArray element = pending.takeFirst();
        if (element.isEmpty() || element == ".")
            continue;
        if (element == "..") {
            if (!current.isEmpty())
                current.removeLast();
            continue;
        }
        current.append(element);
        const QByteArray here = '/' + current.join('/');
        char target[4096];
        const ssize_t length = ::readlink(here.constData(), target, sizeof target - 1);
        if (length < 0)
            continue;
        if (++hops > 40)
            return here; // ELOOP: the kernel would not follow it either
        current.removeLast();
        QList<QByteArray> targetElements = QByteArray(target, int(length)).split('/');
        if (target[0] == '/')
            current.clear();
        pending = targetElements + pending;
    }
    return '/' + current.join('/');
}

// The names found of each file with several, and how many it has.
using HardLinks = std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>>;

// Checks every entry below dir; returns the bytes of its regular files, each
// file counted once whatever its number of names.
qint64 check(const QByteArray &target, const QByteArray &dir, HardLinks &hardLinks)
{
    qint64 bytes = 0;
    const QStringList names
        = QDir(QFile::decodeName(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray path = dir + '/' + QFile::encodeName(name);
        struct stat status;
        if (::lstat(path.constData(), &status) != 0)
            violation("cannot stat", path);
        if (status.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
            violation("special mode bits", path);
        if (S_ISDIR(status.st_mode)) {
            bytes += check(target, path, hardLinks);
        } else if (S_ISREG(status.st_mode)) {
            if (status.st_nlink != 1) {
                auto &found = hardLinks[{ status.st_dev, status.st_ino }];
                found.second = status.st_nlink;
                if (found.first++ > 0)
                    continue;
            }
            bytes += status.st_size;
        } else if (S_ISLNK(status.st_mode)) {
            const QByteArray resolved = resolve(path);
            if (resolved != target && !resolved.startsWith(target + '/'))
                violation("link leads outside", path + " -> " + resolved);
        } else {
            violation("not a file, directory or link", path);
        }
    }
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray base = fuzzSandbox("varchive");
    const QByteArray archivePath = base + "/input";
    const QByteArray target = base + "/target";
    writeFuzzInput("varchive", "input", data, size);

#ifdef FUZZ_ZIP
    VZip archive(QFile::decodeName(archivePath));
#else
    VTar archive(QFile::decodeName(archivePath));
#endif
    // Half the runs leave out what the installer leaves out, half refuse it.
    if ((size / 4) % 2) {
        archive.setOutsideLinkPolicy(VArchive::OutsideLinkPolicy::LeaveOut);
        archive.setSpecialFilePolicy(VArchive::SpecialFilePolicy::LeaveOut);
    }
    qint64 lastDone = -1;
    archive.setProgressHandler([&lastDone](qint64 done, qint64 total) {
        if (done < lastDone || done > total)
            violation("progress goes backwards or past the end", QByteArray::number(done));
        lastDone = done;
    });
    if (archive.open(QIODevice::ReadOnly)) {
        const VArchiveDirectory *root = archive.directory();
        const VArchiveDirectory *copied = root;
        // Three runs in four ask for the tree before extracting, which takes
        // the second path through the reader; two of them then copy the first
        // sub-directory only, with or without its sub-directories.
        const size_t mode = size % 4;
        bool recursive = true;
        if (mode != 0) {
            const QStringList names = root->entries();
            for (const QString &name : names) {
                const VArchiveEntry *entry = root->entry(name);
                if (!entry)
                    violation("listed entry missing", QFile::encodeName(name));
                if (mode >= 2 && entry->isDirectory() && copied == root) {
                    copied = static_cast<const VArchiveDirectory *>(entry);
                    recursive = mode == 2;
                }
            }
        }
        const bool extracted = copied->copyTo(QFile::decodeName(target), recursive);
        const qint64 written = archive.bytesWritten();
        if (extracted) {
            HardLinks hardLinks;
            const qint64 onDisk = check(target, target, hardLinks);
            if (onDisk != written)
                violation("bytesWritten differs from the files written", QByteArray::number(written));
            for (const auto &file : hardLinks) {
                if (file.second.first != file.second.second)
                    violation("hard link to a file outside the target", QByteArray::number(qint64(file.first.second)));
            }
        } else if (archive.errorString().isEmpty()) {
            violation("failure without a reason", archivePath);
        }
        const QStringList beside
            = QDir(QFile::decodeName(base))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (beside.size() > 2)
            violation("written beside the target", QFile::encodeName(beside.join(QLatin1Char(' '))));
        QDir(QFile::decodeName(target)).removeRecursively();
    }
    return 0;
}
