// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>

#include <optional>
#include <utility>

// The one outcome of the library's internal steps, in the manner of
// std::expected: the step's value, or the failure that kept it from one. A
// Result is [[nodiscard]]: a caller that drops one has dropped a failure, and
// the compiler says so; a step that cannot fail returns none.
namespace Trove
{
/**
 * Why a step failed: its code, in the unit's own terms (an errno value for
 * the file system, a Package::JobError for the installer's checks; 0 where
 * the reason is all there is), and the reason in the user's words. A unit
 * whose failures are about one file of a package (the checks, the metadata
 * reader) names it in file, so that a caller that reports per file (the
 * linter) need not parse the reason.
 */
struct Failure
{
    Failure() = default;
    Failure(int failureCode, const QString &failureReason, const QString &failureFile = QString())
        : code(failureCode)
        , reason(failureReason)
        , file(failureFile)
    {
    }

    int code = 0;
    QString reason;
    //! The file the failure is about, relative to the package directory;
    //! empty where it is about the package (or the step) as a whole.
    QString file;
};

/**
 * The value of a step that succeeded, or the Failure of one that did not.
 * value() is there only on success; error() and reason() only on failure.
 */
template<typename T>
class [[nodiscard]] Result
{
public:
    //! A success with a default value.
    Result()
        : m_value(T())
    {
    }
    Result(const T &value)
        : m_value(value)
    {
    }
    Result(T &&value)
        : m_value(std::move(value))
    {
    }
    Result(const Failure &failure)
        : m_failure(failure)
    {
    }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }

    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T *operator->() const { return &*m_value; }
    const T &operator*() const { return *m_value; }

    //! The value, or fallback on failure: for a caller to which a failed
    //! step means no value, not a different course.
    T valueOr(T fallback) const & { return isOk() ? *m_value : std::move(fallback); }

    const Failure &failure() const { return m_failure; }
    //! The failure's code; 0 on success.
    int error() const { return m_failure.code; }
    //! The failure's reason; empty on success.
    QString reason() const { return m_failure.reason; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

//! The outcome of a step that has no value: success, or its Failure.
template<>
class [[nodiscard]] Result<void>
{
public:
    //! A success.
    Result() = default;
    Result(const Failure &failure)
        : m_failure(failure)
        , m_ok(false)
    {
    }

    bool isOk() const { return m_ok; }
    explicit operator bool() const { return m_ok; }

    const Failure &failure() const { return m_failure; }
    int error() const { return m_failure.code; }
    QString reason() const { return m_failure.reason; }

private:
    Failure m_failure;
    bool m_ok = true;
};
} // namespace Trove
