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

// Every step of a link's resolution is one look-up here, never a system call.
struct PackageLinkJudge::Node
{
    enum class Kind { Directory, File, Link };
    Kind kind = Kind::Directory;
    QString linkText;
    std::map<QString, Node> children;

    const Node *child(const QString &name) const
    {
        const auto it = children.find(name);
        return it == children.end() ? nullptr : &it->second;
    }
};

PackageLinkJudge::PackageLinkJudge()
    : m_root(new Node)
{
}

PackageLinkJudge::~PackageLinkJudge() = default;

PackageLinkJudge::Node &PackageLinkJudge::nodeAt(const QString &path)
{
    Node *node = m_root.get();
    const QStringList elements = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &element : elements) {
        node = &node->children[element];
    }
    return *node;
}

void PackageLinkJudge::addDirectory(const QString &path)
{
    nodeAt(path).kind = Node::Kind::Directory;
}

void PackageLinkJudge::addFile(const QString &path)
{
    nodeAt(path).kind = Node::Kind::File;
}

void PackageLinkJudge::addLink(const QString &path, const QString &text)
{
    Node &node = nodeAt(path);
    node.kind = Node::Kind::Link;
    node.linkText = text;
}

LinkFate PackageLinkJudge::fate(const QString &path)
{
    // The directories from the root down to the link's own; a missing one
    // stays in the walk as null, so that ".." after it climbs back as it
    // would once something were there.
    std::vector<const Node *> walked { m_root.get() };
    QStringList elements = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (elements.isEmpty()) {
        return LinkFate::LeadsToEntryLeftOut;
    }
    const QString name = elements.takeLast();
    for (const QString &element : qAsConst(elements)) {
        walked.push_back(walked.back() ? walked.back()->child(element) : nullptr);
    }
    const Node *link = walked.back() ? walked.back()->child(name) : nullptr;
    if (!link || link->kind != Node::Kind::Link) {
        return LinkFate::LeadsToEntryLeftOut; // never added as a link
    }
    if (link->linkText.startsWith(QLatin1Char('/'))) {
        return LinkFate::LeadsOutside;
    }

    QStringList pending = link->linkText.split(QLatin1Char('/'), Qt::SkipEmptyParts);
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
        const Node *node = walked.back() ? walked.back()->child(element) : nullptr;
        if (!node || node->kind != Node::Kind::Link) {
            walked.push_back(node);
            continue;
        }
        if (++hops > MaxLinkHops) {
            return LinkFate::LeadsToEntryLeftOut; // a loop leads nowhere: the kernel stops with ELOOP
        }
        if (node->linkText.startsWith(QLatin1Char('/'))) {
            return LinkFate::LeadsOutside;
        }
        pending = node->linkText.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    // Where it ends must be installed: a file or a directory of the package.
    return walked.back() ? LinkFate::Kept : LinkFate::LeadsToEntryLeftOut;
}
} // namespace Trove
