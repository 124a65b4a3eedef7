#pragma once

#include <trove/packagelint.h>

namespace Trove
{
/**
 * What --lint and --pack report of the package directory or archive at path:
 * the library's checks (PackageLint::check(), an archive staged in the package
 * root stagingRoot), then, for a package that would install, what the
 * AppStream validator says of the document that --appstream-metainfo writes
 * for it.
 */
PackageLint lintPackage(const QString &path, const QString &stagingRoot);
} // namespace Trove
