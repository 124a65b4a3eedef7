#pragma once

#include "status.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class VJob;

namespace Trove
{
class Package;

/**
 * How a command ended: its status and, for a failure, the message that says
 * why (none where the command's own output says it, as --lint's findings
 * do) and the library's error code where the library gave one.
 */
struct CommandResult
{
    CommandResult(ToolStatus endStatus = ToolStatus::Success)
        : status(endStatus)
    {
    }
    CommandResult(ToolStatus endStatus, const QString &why, std::optional<int> libraryCode = std::nullopt)
        : status(endStatus)
        , message(why)
        , code(libraryCode)
    {
    }

    ToolStatus status;
    QString message;
    std::optional<int> code;
};

/**
 * A job that a command started: the run ends once it delivers its result,
 * with success() on standard output and status 0, or with what failure()
 * makes of the failed job.
 */
struct StartedJob
{
    VJob *job = nullptr;
    //! The package that the job works through, which must outlive it.
    std::shared_ptr<Package> package;
    //! What else the job reads and must outlive it (the staged archive of -i -).
    std::shared_ptr<void> input;
    QString success;
    std::function<CommandResult(VJob *failed)> failure;
};

//! What a command that may start a job returns.
using CommandOutcome = std::variant<CommandResult, StartedJob>;
} // namespace Trove
