#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace Trove
{
//! The options of trovetool. An option is an enumerator here and a row of
//! the table in options.cpp, nothing else.
enum class Option {
    Hash,
    Global,
    Type,
    Install,
    Show,
    Upgrade,
    List,
    ListTypes,
    Remove,
    PackageRoot,
    NoSync,
    GenerateIndex,
    RemoveIndex,
    Appstream,
    AppstreamOutput,
    Json,
    AllTypes,
    Details,
    Lint,
    Pack,
    PackOutput,
    Force,
    Quiet,
    Sign,
    PasswordFile,
    Verify,
    TrustedKey,
    Signature,
    RequireSignature,
    AllowUnsigned,
    AcceptNewKey,
    AllowDowngrade,
    Files,
    VerifyInstalled,
    All,
    Rollback,
    NoKeepPrevious,
};

//! Every option as the command-line parser takes it, in the order in which
//! --help lists them; the descriptions are translated at the call.
QList<QCommandLineOption> commandLineOptions();

/**
 * The options of one run, as given on its command line: which are set and
 * their values. Built once the parser has parsed the command line; what the
 * commands read instead of the parser.
 */
class ToolOptions
{
public:
    ToolOptions() = default;
    //! The options that parser found; parser must have parsed the command
    //! line with commandLineOptions().
    static ToolOptions fromParser(const QCommandLineParser &parser);

    bool isSet(Option option) const { return m_given.contains(option); }
    //! The value given last, else the option's default (empty for most).
    QString value(Option option) const
    {
        const QStringList given = m_values.value(option);
        return given.isEmpty() ? QString() : given.constLast();
    }
    //! Every value given, in order (--trusted-key may be given again and
    //! again), else the option's default.
    QStringList values(Option option) const { return m_values.value(option); }
    //! The arguments that no option takes: the packages that
    //! --verify-installed checks.
    QStringList arguments() const { return m_arguments; }

private:
    QList<Option> m_given;
    QMap<Option, QStringList> m_values;
    QStringList m_arguments;
};
} // namespace Trove
