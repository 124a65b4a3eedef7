#include "options.h"
#include "packagetool.h"

#include <trove_config.h>

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>

int main(int argc, char **argv)
{
    // While TZ is unset, glibc looks at /etc/localtime again on every
    // mktime(), which the zip reader calls for each entry: a fifth of the
    // time of installing a zip of 100,000 files. The same zone, looked at once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");

    QCoreApplication::setApplicationName(QStringLiteral("trovetool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TROVE_VERSION_STRING));

    // Declared before the tool, so that it outlives it.
    QCommandLineParser parser;
    Trove::PackageTool tool(argc, argv, &parser);

    // Built after the application object, which sets up the locale that the
    // translated option descriptions need.
    parser.setApplicationDescription(
        i18nd(TROVE_TRANSLATION_DOMAIN, "Installs, upgrades, removes, lists and describes packages"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(Options::all());
    parser.process(tool);

    return tool.run();
}
