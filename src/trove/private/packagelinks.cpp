#include "packagelinks_p.h"

#include <QStringList>

#include <map>
#include <vector>

namespace Trove
{
namespace
{
// The kernel gives up after as many links in one path lookup (ELOOP).
constexpr int MaxLinkHops = 40;
// Each element of a link's target, and of the targets of the links it passes
// through, is one step. A few thousand short links that each pass forty
// times through one link with a long target would take hours; one package
// takes at most this many steps (well under a second), far more than the
// links of any real package need. A link not judged by then is left out.
constexpr qint64 MaxLinkSteps = qint64(1) << 23;

bool isHidden(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}
} // namespace

PackageLinkTree::~PackageLinkTree() = default;

// The tree a walk of a directory tells; every step of a link's resolution
// is one look-up here, never a system call.
class PackageLinkJudge::ToldTree : public PackageLinkTree
{
public:
    struct Entry
    {
        Kind kind = Kind::Directory;
        QString linkText;
        std::map<QString, Entry> children;
    };

    Node root() const override { return &m_root; }
    Node child(Node directory, const QString &name) const override
    {
        const auto &children = static_cast<const Entry *>(directory)->children;
        const auto it = children.find(name);
        return it == children.end() ? nullptr : &it->second;
    }
    Kind kind(Node node) const override { return static_cast<const Entry *>(node)->kind; }
    QString linkText(Node node) const override { return static_cast<const Entry *>(node)->linkText; }

    Entry &entryAt(const QString &path)
    {
        Entry *entry = &m_root;
        const QStringList elements = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &element : elements) {
            entry = &entry->children[element];
        }
        return *entry;
    }

private:
    Entry m_root;
};

PackageLinkJudge::PackageLinkJudge()
    : m_told(new ToldTree)
    , m_tree(m_told.get())
{
}

PackageLinkJudge::PackageLinkJudge(const PackageLinkTree *tree)
    : m_tree(tree)
{
}

PackageLinkJudge::~PackageLinkJudge() = default;

void PackageLinkJudge::addDirectory(const QString &path)
{
    m_told->entryAt(path).kind = PackageLinkTree::Kind::Directory;
}

void PackageLinkJudge::addFile(const QString &path)
{
    m_told->entryAt(path).kind = PackageLinkTree::Kind::File;
}

void PackageLinkJudge::addLink(const QString &path, const QString &text)
{
    ToldTree::Entry &entry = m_told->entryAt(path);
    entry.kind = PackageLinkTree::Kind::Link;
    entry.linkText = text;
}

LinkFate PackageLinkJudge::fate(const QString &path)
{
    using Node = PackageLinkTree::Node;
    using Kind = PackageLinkTree::Kind;
    const PackageLinkTree &tree = *m_tree;
    // The directories from the root down to the link's own; a missing one
    // stays in the walk as null, so that ".." after it climbs back as it
    // would once something were there.
    std::vector<Node> walked { tree.root() };
    QStringList elements = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (elements.isEmpty()) {
        return LinkFate::LeadsToEntryLeftOut;
    }
    const QString name = elements.takeLast();
    for (const QString &element : qAsConst(elements)) {
        walked.push_back(walked.back() ? tree.child(walked.back(), element) : nullptr);
    }
    const Node link = walked.back() ? tree.child(walked.back(), name) : nullptr;
    if (!link || tree.kind(link) != Kind::Link) {
        return LinkFate::LeadsToEntryLeftOut; // no link there
    }
    const QString text = tree.linkText(link);
    if (text.startsWith(QLatin1Char('/'))) {
        return LinkFate::LeadsOutside;
    }

    QStringList pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int hops = 0;
    while (!pending.isEmpty()) {
        if (++m_steps > MaxLinkSteps) {
            return LinkFate::LeadsOutside;
        }
        const QString element = pending.takeFirst();
        if (element == QLatin1String(".")) {
            continue;
        }
        if (element == QLatin1String("..")) {
            if (walked.size() == 1) {
                return LinkFate::LeadsOutside;
            }
            walked.pop_back();
            continue;
        }
        if (isHidden(element)) {
            return LinkFate::LeadsToEntryLeftOut;
        }
        const Node node = walked.back() && tree.kind(walked.back()) == Kind::Directory
            ? tree.child(walked.back(), element)
            : nullptr;
        if (!node || tree.kind(node) != Kind::Link) {
            walked.push_back(node);
            continue;
        }
        if (++hops > MaxLinkHops) {
            return LinkFate::LeadsToEntryLeftOut; // a loop leads nowhere: the kernel stops with ELOOP
        }
        const QString target = tree.linkText(node);
        if (target.startsWith(QLatin1Char('/'))) {
            return LinkFate::LeadsOutside;
        }
        pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    // Where it ends must be installed: a file or a directory of the package.
    return walked.back() ? LinkFate::Kept : LinkFate::LeadsToEntryLeftOut;
}
} // namespace Trove
