#include "packagetool.h"

#include "commands.h"
#include "interruption.h"
#include "options.h"
#include "output.h"
#include "packageargument.h"
#include "target.h"

#include <trove/packagejob.h>

#include <vcoreaddons/vjob.h>
#include <vi18n/vlocalizedstring.h>

#include <QTimer>

#include <csignal>

namespace Trove
{
//! The state of the run: its options, and the job that a command started.
class PackageToolPrivate
{
public:
    ToolOptions options;
    std::optional<StartedJob> running;
    ToolStatus status = ToolStatus::Success;

    void start();
    //! Reports how the command ended and ends the event loop.
    void finish(const CommandResult &result);
};

namespace
{
// The commands that work on a package type, after the type and the root are
// known; --list reports an unknown type as its failure, the others say so and
// go on.
CommandOutcome dispatchTyped(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    if (!target.typeKnown && !options.isSet(Option::List))
        Output::warning(unknownTypeMessage(target.type));
    if (options.isSet(Option::Show))
        return showCommand(options, argument, target);
    if (options.isSet(Option::Appstream))
        return appstreamCommand(options, argument, target);
    if (options.isSet(Option::List))
        return listCommand(options, target);
    if (options.isSet(Option::Files))
        return filesCommand(options, target, options.value(Option::Files));
    if (options.isSet(Option::VerifyInstalled))
        return verifyInstalledCommand(options, target);
    // Read by every job made from here on.
    if (options.isSet(Option::NoSync))
        PackageJob::setSyncToDisk(false);
    if (options.isSet(Option::NoKeepPrevious))
        PackageJob::setKeepPreviousVersion(false);
    if (options.isSet(Option::Rollback))
        return rollbackCommand(options, target, options.value(Option::Rollback));
    if (options.isSet(Option::Remove))
        return removeCommand(options, argument, target);
    if (options.isSet(Option::Upgrade))
        return upgradeCommand(options, argument, target);
    return installCommand(options, argument, target);
}

// The first command that the options ask for, in a fixed order: what needs no
// package type first.
CommandOutcome dispatch(const ToolOptions &options)
{
    if (options.isSet(Option::Hash))
        return hashCommand(options, options.value(Option::Hash));
    if (options.isSet(Option::ListTypes))
        return listTypesCommand(options);
    if (options.isSet(Option::Lint))
        return lintCommand(options, options.value(Option::Lint));
    if (options.isSet(Option::Pack))
        return packCommand(options, options.value(Option::Pack));
    if (options.isSet(Option::Verify))
        return verifyCommand(options, options.value(Option::Verify));

    const bool typed = options.isSet(Option::Show) || options.isSet(Option::Appstream) || options.isSet(Option::List)
        || options.isSet(Option::Files) || options.isSet(Option::VerifyInstalled);
    const bool changes = options.isSet(Option::Remove) || options.isSet(Option::Upgrade)
        || options.isSet(Option::Install) || options.isSet(Option::Rollback);
    const bool index = options.isSet(Option::GenerateIndex) || options.isSet(Option::RemoveIndex);
    if (!typed && !changes && !index) {
        return CommandResult(ToolStatus::NoCommand,
            i18ndc(TROVE_TRANSLATION_DOMAIN,
                "No option was given, this is the error message telling the user he needs at "
                "least one, do not translate install, remove, upgrade nor list",
                "One of install, remove, upgrade or list is required."));
    }

    const PackageArgument argument = PackageArgument::fromOptions(options);
    const QString type = workingType(options, argument);
    if (index && !typed) {
        if (!isKnownType(type))
            Output::warning(unknownTypeMessage(type));
        Output::warning(QStringLiteral("The indexing feature is removed in Trove 5.82"));
        return ToolStatus::Success;
    }
    const std::variant<PackageTarget, CommandResult> target = resolveTarget(options, type);
    if (const CommandResult *failure = std::get_if<CommandResult>(&target))
        return *failure;
    return dispatchTyped(options, argument, std::get<PackageTarget>(target));
}
} // namespace

namespace
{
ToolStatus interruptedStatus()
{
    return Interruption::signal() == SIGTERM ? ToolStatus::Terminated : ToolStatus::Interrupted;
}
} // namespace

void PackageToolPrivate::start()
{
    CommandOutcome outcome = dispatch(options);
    if (const CommandResult *result = std::get_if<CommandResult>(&outcome)) {
        // A command that stopped on a signal (--lint, --pack) says so in its status.
        if (Interruption::requested())
            finish(CommandResult(interruptedStatus(), result->message, result->code));
        else
            finish(*result);
        return;
    }
    running = std::get<StartedJob>(std::move(outcome));
    // From here on SIGINT and SIGTERM cancel the job, which removes what it
    // staged before its result comes; its work starts when the event loop runs.
    // Until the process ends: a signal that comes after the result, while the
    // tool exits, leaves the status the job's (a change that was made is never
    // reported as cancelled).
    static const Interruption::Scope *const interruptible = new Interruption::Scope;
    Q_UNUSED(interruptible);
    QObject::connect(Interruption::self(), &Interruption::interrupted, running->job, [this] { running->job->kill(); });
    // What the command said before its job started is seen while it runs.
    Output::flush();
    QObject::connect(running->job, &VJob::result, [this](VJob *job) {
        if (job->error() == 0) {
            Output::success(running->success);
            finish(ToolStatus::Success);
        } else if (job->error() == VJob::KilledJobError && Interruption::requested()) {
            CommandResult cancelled = running->failure(job);
            cancelled.status = interruptedStatus();
            finish(cancelled);
        } else {
            finish(running->failure(job));
        }
    });
}

void PackageToolPrivate::finish(const CommandResult &result)
{
    status = result.status;
    if (!result.message.isEmpty())
        Output::failure(result.status, result.message, result.code);
    QCoreApplication::exit(exitCode(result.status));
}

PackageTool::PackageTool(int &argc, char **argv)
    : QCoreApplication(argc, argv)
    , d(std::make_unique<PackageToolPrivate>())
{
}

PackageTool::~PackageTool() = default;

int PackageTool::run(const ToolOptions &options)
{
    d->options = options;
    Output::setMode(options.isSet(Option::Quiet), options.isSet(Option::Json));
    Output::installMessageHandler();
    QTimer::singleShot(0, Qt::PreciseTimer, this, [this] { d->start(); });
    exec();
    return exitCode(Output::finish(d->status));
}
} // namespace Trove
