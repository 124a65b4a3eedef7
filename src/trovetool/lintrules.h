#pragma once

namespace Trove
{
class LintReport;

// The warnings of --lint: what installs, but not as the package's author may
// think. Each adds its findings to the report.

//! Entries that an install leaves out, names that are not portable, and
//! set-uid and set-gid bits, which an install drops.
void checkContents(LintReport &report);
//! Metadata without "Name", "Description", "Version", "License" or
//! "Authors", and licences that map to no SPDX identifier.
void checkMetadataFields(LintReport &report);
//! Package types that no installed structure knows, and entries that the
//! structures of the declared types require but the package lacks.
void checkPackageTypes(LintReport &report);
//! Dependencies whose handler program is not found on this machine.
void checkDependencies(LintReport &report);
//! What the AppStream validator says of the document that
//! --appstream-metainfo writes for the package.
void checkAppstream(LintReport &report);
} // namespace Trove
