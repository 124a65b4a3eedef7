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
 * A package's tree as the link judge walks it: its directories, files and
 * links, each node found from its directory by name.
 */
class PackageLinkTree
{
public:
    using Node = const void *;
    enum class Kind { Directory, File, Link };

    virtual ~PackageLinkTree();
    //! The package's directory.
    virtual Node root() const = 0;
    //! The entry name of the directory node, or null; never a hidden entry.
    virtual Node child(Node directory, const QString &name) const = 0;
    virtual Kind kind(Node node) const = 0;
    //! The text of a link node.
    virtual QString linkText(Node node) const = 0;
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
 * The judge walks a tree of the package's installed entries: one it is told
 * by a walk of a directory (hidden entries and special files are not
 * installed, and not told), or one it is given, such as an archive's; then
 * it is asked about each link.
 */
class PackageLinkJudge
{
public:
    //! A judge of the tree that addDirectory(), addFile() and addLink() tell.
    PackageLinkJudge();
    //! A judge of tree, which outlives it.
    explicit PackageLinkJudge(const PackageLinkTree *tree);
    ~PackageLinkJudge();
    PackageLinkJudge(const PackageLinkJudge &) = delete;
    PackageLinkJudge &operator=(const PackageLinkJudge &) = delete;

    //! Paths relative to the package's directory, '/'-separated.
    void addDirectory(const QString &path);
    void addFile(const QString &path);
    void addLink(const QString &path, const QString &text);

    //! What becomes of the link at path.
    LinkFate fate(const QString &path);

private:
    class ToldTree;

    const std::unique_ptr<ToldTree> m_told;
    const PackageLinkTree *const m_tree;
    qint64 m_steps = 0;
};
} // namespace Trove
