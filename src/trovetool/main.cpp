#include "options.h"
#include "output.h"
#include "packagetool.h"

#include <trove_config.h>

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>

namespace
{
// A command line that the parser refuses, or that holds an argument of no
// option, is a usage error; anything else may go on.
QString usageError(const QCommandLineParser &parser, bool parsed)
{
    if (!parsed)
        return parser.errorText();
    // --verify-installed takes the packages it checks as arguments.
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty() && !parser.isSet(QStringLiteral("verify-installed")))
        return i18nd(TROVE_TRANSLATION_DOMAIN, "Unexpected argument '%1'.", positional.first());
    return QString();
}
} // namespace

int main(int argc, char **argv)
{
    // While TZ is unset, glibc looks at /etc/localtime again on every
    // mktime(), which the zip reader calls for each entry: a fifth of the
    // time of installing a zip of 100,000 files. The same zone, looked at once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");

    Trove::PackageTool tool(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trovetool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TROVE_VERSION_STRING));

    // Built after the application object, which sets up the locale that the
    // translated option descriptions need.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        i18nd(TROVE_TRANSLATION_DOMAIN, "Installs, upgrades, removes, lists and describes packages"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(Trove::commandLineOptions());

    const QString error = usageError(parser, parser.parse(QCoreApplication::arguments()));
    if (!error.isEmpty()) {
        Trove::Output::setMode(false, parser.isSet(QStringLiteral("json")));
        Trove::Output::failure(Trove::ToolStatus::UsageError,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: %1 Run trovetool --help for the options.", error));
        return Trove::exitCode(Trove::Output::finish(Trove::ToolStatus::UsageError));
    }
    // Answers --help, --help-all and --version, and ends the process then.
    parser.process(QCoreApplication::arguments());

    return tool.run(Trove::ToolOptions::fromParser(parser));
}
