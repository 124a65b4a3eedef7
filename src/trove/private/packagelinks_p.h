// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>

#include <memory>

namespace Trove
{
//! What an install does with a symbolic link of a package.
enum class LinkFate {
    Kept,
    //! Its target is absolute or climbs above the package's root.
    LeadsOutside,
    //! It reaches nothing that is installed: a hidden entry, a special file,
    //! or nothing at all.
    LeadsToEntryLeftOut,
};

/**
 * Which symbolic links of a package are installed: one rule for a package
 * directory and for an extracted archive, flat or below a top folder.
 *
 * A link's target is resolved within the package as it will be installed:
 * from the link's own directory, with the package's directory as the root
 * (whatever the source directory or the archive's top folder is called, since
 * the package is installed under its identifier), following the package's
 * own links as the kernel would. A link that ends at a file or directory that
 * is installed is kept, with its text exactly as written; any other is left
 * out. A link that leads through a link left out leads where that one does.
 *
 * The judge is told the package's installed entries by a walk of it (hidden
 * entries and special files are not installed, and not told), then asked
 * about each link.
 */
class PackageLinkJudge
{
public:
    PackageLinkJudge();
    ~PackageLinkJudge();
    PackageLinkJudge(const PackageLinkJudge &) = delete;
    PackageLinkJudge &operator=(const PackageLinkJudge &) = delete;

    //! Paths relative to the package's directory, '/'-separated.
    void addDirectory(const QString &path);
    void addFile(const QString &path);
    void addLink(const QString &path, const QString &text);

    //! What becomes of the link added at path.
    LinkFate fate(const QString &path);

private:
    struct Node;
    Node &nodeAt(const QString &path);

    const std::unique_ptr<Node> m_root;
    qint64 m_steps = 0;
};
} // namespace Trove
