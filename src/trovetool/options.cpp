#include "options.h"

#include <vi18n/vlocalizedstring.h>

namespace Options
{
QCommandLineOption hash()
{
    static const QCommandLineOption option(QStringLiteral("hash"),
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Generate a SHA1 hash for the package at <path>")
            .toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption global()
{
    static const QCommandLineOption option({ QStringLiteral("g"), QStringLiteral("global") },
        vi18nd(TROVE_TRANSLATION_DOMAIN, "For install or remove, operates on packages installed for all users.")
            .toString());
    return option;
}

QCommandLineOption type()
{
    static const QCommandLineOption option({ QStringLiteral("t"), QStringLiteral("type") },
        vi18ndc(TROVE_TRANSLATION_DOMAIN,
            "theme, wallpaper, etc. are keywords, but they may be translated, as both versions "
            "are recognized by the application (if translated, should be same as messages with "
            "'package type' context below)",
            "The type of package, corresponding to the service type of the package plugin, e.g. "
            "Trove/Generic, Lumen/Theme, Lumen/Wallpaper, Lumen/Applet, etc.")
            .toString(),
        QStringLiteral("type"), QStringLiteral("Trove/Generic"));
    return option;
}

QCommandLineOption install()
{
    static const QCommandLineOption option({ QStringLiteral("i"), QStringLiteral("install") },
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Install the package at <path>").toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption show()
{
    static const QCommandLineOption option({ QStringLiteral("s"), QStringLiteral("show") },
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <name>", "Show information of package <name>").toString(),
        QStringLiteral("name"));
    return option;
}

QCommandLineOption upgrade()
{
    static const QCommandLineOption option({ QStringLiteral("u"), QStringLiteral("upgrade") },
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Upgrade the package at <path>").toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption list()
{
    static const QCommandLineOption option({ QStringLiteral("l"), QStringLiteral("list") },
        vi18nd(TROVE_TRANSLATION_DOMAIN, "List installed packages").toString());
    return option;
}

QCommandLineOption listTypes()
{
    static const QCommandLineOption option(QStringLiteral("list-types"),
        vi18nd(TROVE_TRANSLATION_DOMAIN, "List all known package types that can be installed").toString());
    return option;
}

QCommandLineOption remove()
{
    static const QCommandLineOption option({ QStringLiteral("r"), QStringLiteral("remove") },
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <name>", "Remove the package named <name>").toString(),
        QStringLiteral("name"));
    return option;
}

QCommandLineOption packageRoot()
{
    static const QCommandLineOption option({ QStringLiteral("p"), QStringLiteral("packageroot") },
        vi18nd(TROVE_TRANSLATION_DOMAIN,
            "Absolute path to the package root. If not supplied, then the standard data "
            "directories for this Velmor session will be searched instead.")
            .toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption generateIndex()
{
    static const QCommandLineOption option(QStringLiteral("generate-index"),
        vi18nd(TROVE_TRANSLATION_DOMAIN,
            "Recreate the plugin index. To be used in conjunction with either the option -t or -g. "
            "Recreates the index for the given type or package root. Operates in the user "
            "directory, unless -g is used")
            .toString());
    return option;
}

QCommandLineOption removeIndex()
{
    static const QCommandLineOption option(QStringLiteral("remove-index"),
        vi18nd(TROVE_TRANSLATION_DOMAIN,
            "Remove the plugin index. To be used in conjunction with either the option -t or -g. "
            "Recreates the index for the given type or package root. Operates in the user "
            "directory, unless -g is used")
            .toString());
    return option;
}

QCommandLineOption appstream()
{
    static const QCommandLineOption option(QStringLiteral("appstream-metainfo"),
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Outputs the metadata for the package <path>")
            .toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption appstreamOutput()
{
    static const QCommandLineOption option(QStringLiteral("appstream-metainfo-output"),
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>", "Outputs the metadata for the package into <path>")
            .toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption lint()
{
    static const QCommandLineOption option(QStringLiteral("lint"),
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <path>",
            "Check the package directory or archive at <path> the way an install reads it, and report what would "
            "fail or not be installed as written")
            .toString(),
        QStringLiteral("path"));
    return option;
}

QCommandLineOption pack()
{
    static const QCommandLineOption option(QStringLiteral("pack"),
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <directory>",
            "Check the package directory <directory>, then write an archive of exactly what an install of it copies")
            .toString(),
        QStringLiteral("directory"));
    return option;
}

QCommandLineOption packOutput()
{
    static const QCommandLineOption option(QStringLiteral("pack-output"),
        vi18ndc(TROVE_TRANSLATION_DOMAIN, "Do not translate <file>",
            "The archive that --pack writes, ending in .zip, .tar.gz or .tar.xz (default: <id>-<version>.tar.gz in "
            "the current directory)")
            .toString(),
        QStringLiteral("file"));
    return option;
}

QCommandLineOption force()
{
    static const QCommandLineOption option(
        QStringLiteral("force"), vi18nd(TROVE_TRANSLATION_DOMAIN, "Let --pack replace an existing archive").toString());
    return option;
}

QCommandLineOption json()
{
    static const QCommandLineOption option(QStringLiteral("json"),
        vi18nd(TROVE_TRANSLATION_DOMAIN,
            "With --list, --show, --list-types or --lint, print one JSON document on standard output instead of the "
            "text")
            .toString());
    return option;
}

QCommandLineOption allTypes()
{
    static const QCommandLineOption option(QStringLiteral("all-types"),
        vi18nd(TROVE_TRANSLATION_DOMAIN,
            "With --list, list the installed packages of every known package type, each in its own package root")
            .toString());
    return option;
}

QCommandLineOption noSync()
{
    static const QCommandLineOption option(QStringLiteral("no-sync"),
        vi18nd(TROVE_TRANSLATION_DOMAIN,
            "With --install, --upgrade or --remove, do not wait for the change to be on disk: for package roots "
            "that can be rebuilt, as a power cut may then lose the change")
            .toString());
    return option;
}

QList<QCommandLineOption> all()
{
    return { hash(), global(), type(), install(), show(), upgrade(), list(), listTypes(), remove(), packageRoot(),
        noSync(), generateIndex(), removeIndex(), appstream(), appstreamOutput(), json(), allTypes(), lint(), pack(),
        packOutput(), force() };
}
} // namespace Options
