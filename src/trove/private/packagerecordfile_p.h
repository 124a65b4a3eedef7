// Internal to libtrove: not API, never installed.
#pragma once

#include "packagefilesystem_p.h"

#include <trove/packagerecord.h>

#include <QByteArray>
#include <QString>

#include <functional>

// The record's file, ".trove-record.json", whose format packagerecord.h gives.
namespace Trove
{
//! The bytes of the record's file for record.
QByteArray encodePackageRecord(const PackageRecord &record);
//! The same bytes, handed to put in pieces of some kilobytes, as they are
//! made: a record of many entries is never held whole. False as soon as put
//! returns false.
bool encodePackageRecord(const PackageRecord &record, const std::function<bool(const QByteArray &piece)> &put);

//! The record that bytes hold; invalid, with the reason, when they hold none.
PackageRecord decodePackageRecord(const QByteArray &bytes);

//! The record of the package directory packageDirectory (see PackageRecord::read()).
PackageRecord readPackageRecord(const QString &packageDirectory);

/**
 * Writes record as the record's file of the package directory
 * packageDirectory, a staged package that nothing else writes to: a new
 * file, never one that is there already (EEXIST). That it is on disk before
 * the package is published is the protocol's part (see
 * packagefilesystem_p.h), as for every other file of the package.
 */
FileSystemResult writePackageRecord(const PackageRecord &record, const QString &packageDirectory);
} // namespace Trove
