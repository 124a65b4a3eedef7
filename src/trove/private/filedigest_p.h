// Internal to libtrove: not API, never installed.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace Trove
{
//! The bytes of a SHA-256 digest.
constexpr int Sha256Size = 32;

//! The SHA-256 digest of one file, or the error number that says why it
//! could not be read.
struct FileDigest
{
    QByteArray sha256;
    int error = 0;
};

/**
 * The SHA-256 digests of the regular files paths, relative to the open
 * directory directoryFd, one per path in their order, taken on as many
 * threads as the processor runs at once (fewer for few files). A file is
 * opened without following a link in its last element, and one that is not
 * a regular file when it is opened fails with EINVAL: the callers have seen
 * each path's directories as directories a moment before. Once cancelled
 * (when given) is set, the files not read yet fail with ECANCELED.
 */
std::vector<FileDigest> sha256OfFiles(
    int directoryFd, const std::vector<QByteArray> &paths, const std::atomic<bool> *cancelled = nullptr);

/**
 * The SHA-256 digest of the file at path, read on a thread of its own while
 * the caller goes on: an archive's, read while it is extracted, costs no
 * time of the install's own. result() waits for it; destroyed before,
 * the read stops at its next block.
 */
class BackgroundFileDigest
{
public:
    explicit BackgroundFileDigest(const QString &path);
    ~BackgroundFileDigest();
    BackgroundFileDigest(const BackgroundFileDigest &) = delete;
    BackgroundFileDigest &operator=(const BackgroundFileDigest &) = delete;

    FileDigest result();

private:
    std::atomic<bool> m_cancelled { false };
    FileDigest m_digest;
    std::thread m_thread;
};
} // namespace Trove
