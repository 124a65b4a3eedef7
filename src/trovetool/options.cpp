/*
 * Defines the command line in one table and reads it back through the same table.
 * commandLineOptions() turns the rows into parser options; once the parser has parsed,
 * ToolOptions::fromParser() walks the rows again and copies what was given into a ToolOptions, so
 * that commands look options up by enumerator and need no parser. The two functions share no
 * stored state: each builds the table afresh, and the option names in it are what ties them
 * together. The order is therefore fixed: add the options, parse, then call fromParser().
 */
#include "options.h"

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>

namespace Trove
{
namespace
{
//! One option: its names, the name of its value (none for a switch), its
//! default value and its description.
struct OptionRow
{
    // The key under which fromParser() files the row's values. It must be unique in the table: a
    // second row with the same enumerator would overwrite the values of the first in m_values.
    Option option;
    // Without dashes, short name first and long name last, as in "g", "global". At least one is
    // needed, since fromParser() takes the last one without checking for an empty list.
    QStringList names;
    // Holds the message, not its translation, until toString() is called. That lets fromParser()
    // build the table without translating a single description.
    VLocalizedString description;
    // Decides whether the option takes a value: Qt treats an option with an empty value name as a
    // switch. A row that should take a value but leaves this out would have the word after it read
    // as a positional argument. The initializer lets the rows of switches end after the
    // description.
    QString valueName = QString();
    // Reported by the parser when the option is absent. Only the Type row sets one; for the others
    // the parser has no default, so ToolOptions::values() gives an empty list and value() an empty
    // string.
    QString defaultValue = QString();
};

// The descriptions are translated when commandLineOptions() builds the
// options, after the application has set up the locale.
QList<OptionRow> optionTable()
{
    // Value names that several rows share. --help prints them as <path> and <name>, and the
    // descriptions refer to them in that form, which is why the translators are told to leave
    // those words alone. Renaming one here means changing the descriptions that mention it.
    const QString path = QStringLiteral("path");
    const QString name = QStringLiteral("name");
    // Row order is the order of --help. Each name may stand in one row only and must differ from
    // those of --help and --version, because the parser refuses an option whose name is already
    // taken. An enumerator without a row would never count as set. The default of the Type row is
    // the same string that genericType() returns, so the two have to change together.
    return {
        { Option::Hash, { QStringLiteral("hash") },
            vi18ndc(
                TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Generate a SHA1 hash for the package at <path>"),
            path },
        { Option::Global, { QStringLiteral("g"), QStringLiteral("global") },
            vi18nd(TROVE_TRANSLATION_DOMAIN, "For install or remove, operates on packages installed for all users.") },
        { Option::Type, { QStringLiteral("t"), QStringLiteral("type") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN,
                "theme, wallpaper, etc. are keywords, but they may be translated, as both versions "
                "are recognized by the application (if translated, should be same as messages with "
                "'package type' context below)",
                "The type of package, corresponding to the service type of the package plugin, e.g. "
                "Trove/Generic, Lumen/Theme, Lumen/Wallpaper, Lumen/Applet, etc."),
            QStringLiteral("type"), QStringLiteral("Trove/Generic") },
        { Option::Install, { QStringLiteral("i"), QStringLiteral("install") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Install the package at <path>"), path },
        { Option::Show, { QStringLiteral("s"), QStringLiteral("show") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <name>", "Show information of package <name>"), name },
        { Option::Upgrade, { QStringLiteral("u"), QStringLiteral("upgrade") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Upgrade the package at <path>"), path },
        { Option::List, { QStringLiteral("l"), QStringLiteral("list") },
            vi18nd(TROVE_TRANSLATION_DOMAIN, "List installed packages") },
        { Option::ListTypes, { QStringLiteral("list-types") },
            vi18nd(TROVE_TRANSLATION_DOMAIN, "List all known package types that can be installed") },
        { Option::Remove, { QStringLiteral("r"), QStringLiteral("remove") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <name>", "Remove the package named <name>"), name },
        { Option::PackageRoot, { QStringLiteral("p"), QStringLiteral("packageroot") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "Absolute path to the package root. If not supplied, then the standard data "
                "directories for this Velmor session will be searched instead."),
            path },
        { Option::NoSync, { QStringLiteral("no-sync") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --install, --upgrade, --remove or --rollback, do not wait for the change to be on disk: for "
                "package roots that can be rebuilt, as a power cut may then lose the change") },
        { Option::GenerateIndex, { QStringLiteral("generate-index") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "Recreate the plugin index. To be used in conjunction with either the option -t or -g. "
                "Recreates the index for the given type or package root. Operates in the user "
                "directory, unless -g is used") },
        { Option::RemoveIndex, { QStringLiteral("remove-index") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "Remove the plugin index. To be used in conjunction with either the option -t or -g. "
                "Recreates the index for the given type or package root. Operates in the user "
                "directory, unless -g is used") },
        { Option::Appstream, { QStringLiteral("appstream-metainfo") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Outputs the metadata for the package <path>"),
            path },
        { Option::AppstreamOutput, { QStringLiteral("appstream-metainfo-output") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>",
                "Outputs the metadata for the package into <path>"),
            path },
        { Option::Json, { QStringLiteral("json") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --list, --show, --list-types, --lint, --files or --verify-installed, print one JSON document on "
                "standard output instead of the text") },
        { Option::AllTypes, { QStringLiteral("all-types") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --list, list the installed packages of every known package type, each in its own package "
                "root") },
        { Option::Details, { QStringLiteral("details") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --list, print the identifier, version and name of each package in aligned columns") },
        { Option::Lint, { QStringLiteral("lint") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>",
                "Check the package directory or archive at <path> the way an install reads it, and report what "
                "would fail or not be installed as written"),
            path },
        { Option::Pack, { QStringLiteral("pack") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <directory>",
                "Check the package directory <directory>, then write an archive of exactly what an install of it "
                "copies"),
            QStringLiteral("directory") },
        { Option::PackOutput, { QStringLiteral("pack-output") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <file>",
                "The archive that --pack writes, ending in .zip, .tar.gz or .tar.xz (default: <id>-<version>.tar.gz "
                "in the current directory)"),
            QStringLiteral("file") },
        { Option::Force, { QStringLiteral("force") },
            vi18nd(TROVE_TRANSLATION_DOMAIN, "Let --pack replace an existing archive") },
        { Option::Quiet, { QStringLiteral("q"), QStringLiteral("quiet") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "Print no line for what succeeded (\"Successfully installed\" and the like); errors and warnings "
                "are still printed") },
        { Option::Sign, { QStringLiteral("sign") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <secretkey>",
                "With --pack, sign the archive with the minisign secret key <secretkey>, into the archive's name "
                "followed by .minisig"),
            QStringLiteral("secretkey") },
        { Option::PasswordFile, { QStringLiteral("password-file") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <file>",
                "With --sign, read the secret key's password from the first line of <file> instead of asking for it "
                "on the terminal"),
            QStringLiteral("file") },
        { Option::Verify, { QStringLiteral("verify") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <archive>",
                "Check that a trusted key signed the package archive <archive>, and name the key and the package it "
                "signed"),
            QStringLiteral("archive") },
        { Option::TrustedKey, { QStringLiteral("trusted-key") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <pubkey>",
                "Trust the minisign public key <pubkey> (a file, or the key's base64 line) for this run, beside the "
                "trusted keys; may be given more than once"),
            QStringLiteral("pubkey") },
        { Option::Signature, { QStringLiteral("signature") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <file>",
                "With --verify, --install or --upgrade, the signature to check the archive with, instead of the "
                "archive's name followed by .minisig"),
            QStringLiteral("file") },
        { Option::RequireSignature, { QStringLiteral("require-signature") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --install or --upgrade, install only a package that a trusted key signed") },
        { Option::AllowUnsigned, { QStringLiteral("allow-unsigned") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --install or --upgrade, install an unsigned package where signatures are required, unless the "
                "system forbids it") },
        { Option::AcceptNewKey, { QStringLiteral("accept-new-key") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --upgrade, let the new version be signed by another key than the installed one, or not at all") },
        { Option::AllowDowngrade, { QStringLiteral("allow-downgrade") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --upgrade, let a lower version take the place of an installed one that is signed") },
        { Option::Files, { QStringLiteral("files") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <name>",
                "List the entries that the install of the package <name> put on disk, one path a line"),
            name },
        { Option::VerifyInstalled, { QStringLiteral("verify-installed") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "Compare the installed packages named as arguments (or, with --all, every one) with what their "
                "install recorded, and report each changed, missing and extra entry") },
        { Option::All, { QStringLiteral("all") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --verify-installed, every installed package of the type (of every type, with --all-types)") },
        { Option::Rollback, { QStringLiteral("rollback") },
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <name>",
                "Put the version of the package <name> that its last upgrade replaced back in its place, and keep "
                "the one installed now instead"),
            name },
        { Option::NoKeepPrevious, { QStringLiteral("no-keep-previous") },
            vi18nd(TROVE_TRANSLATION_DOMAIN,
                "With --upgrade, delete the version that the upgrade replaces, and any kept before, instead of "
                "keeping it for --rollback") },
    };
}

} // namespace

// Needs the application object to exist first, since the text of each description is fixed here in
// the locale of that moment; a later change of locale does not reach the returned options.
QList<QCommandLineOption> commandLineOptions()
{
    QList<QCommandLineOption> options;
    const QList<OptionRow> table = optionTable();
    for (const OptionRow &row : table) {
        // An empty default value leaves the option with no default at all, rather than with one
        // empty string as its default.
        QCommandLineOption option(row.names, row.description.toString(), row.valueName, row.defaultValue);
        options.append(option);
    }
    return options;
}

// Records two separate things: which options were given, and the values of every option, defaults
// included. Without -t, isSet(Option::Type) is false while value(Option::Type) is "Trove/Generic",
// so a command that must know whether the user chose a type has to ask isSet(). With --trusted-key
// a --trusted-key b, values() is a, b and value() is b.
ToolOptions ToolOptions::fromParser(const QCommandLineParser &parser)
{
    ToolOptions options;
    // Must hold the same names as the table that commandLineOptions() gave the parser: asking the
    // parser about a name it does not know yields only a Qt warning and an empty answer.
    const QList<OptionRow> table = optionTable();
    for (const OptionRow &row : table) {
        // One name is enough, as the parser resolves aliases: for the names "g" and "global",
        // asking for "global" also finds a -g.
        const QString name = row.names.constLast();
        // Asked once per row, so an option repeated on the command line enters m_given once, and
        // m_given follows the table's order, not the user's.
        if (parser.isSet(name))
            options.m_given.append(row.option);
        // The default when the option is not given.
        options.m_values.insert(row.option, parser.values(name));
    }
    // Kept in command-line order. main() refuses positional arguments unless --verify-installed is
    // set, so for the other commands this list is empty by the time it is read.
    options.m_arguments = parser.positionalArguments();
    return options;
}
} // namespace Trove
