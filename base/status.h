// Library error codes and the result type used inside the library.
#pragma once

#include <orva/error.h>

#include <optional>
#include <utility>

namespace orva {

// The library error codes shared by every module (second byte names the failure).
namespace err {
inline constexpr int BufferTooSmall = OLIB_ERR_BUFFER_TOO_SMALL;
inline constexpr int NoMemory = OLIB_ERR_NO_MEMORY;
inline constexpr int LockFailed = OLIB_ERR_LOCK;
inline constexpr int UnlockFailed = OLIB_ERR_UNLOCK;
inline constexpr int NoSuchFile = OLIB_ERR_NO_SUCH_FILE;
inline constexpr int OpenFailed = OLIB_ERR_OPEN;
inline constexpr int ReadFailed = OLIB_ERR_READ;
inline constexpr int WriteFailed = OLIB_ERR_WRITE;
inline constexpr int CreateFailed = OLIB_ERR_CREATE;
inline constexpr int BadArgument = OLIB_ERR_BAD_ARGUMENT;
inline constexpr int BadAddress = OLIB_ERR_BAD_ADDRESS;
inline constexpr int NoSuchSection = OLIB_ERR_NO_SUCH_SECTION;
inline constexpr int NotFound = OLIB_ERR_NOT_FOUND;
inline constexpr int AlreadyPresent = OLIB_ERR_ALREADY_PRESENT;
inline constexpr int SeekFailed = OLIB_ERR_SEEK;
inline constexpr int StatFailed = OLIB_ERR_STAT;
inline constexpr int RenameFailed = OLIB_ERR_RENAME;
inline constexpr int NoSpace = OLIB_ERR_NO_SPACE;
inline constexpr int CommandFailed = OLIB_ERR_COMMAND;
inline constexpr int MalformedLine = OLIB_ERR_MALFORMED_LINE;
inline constexpr int ConversionFailed = OLIB_ERR_CONVERSION;
inline constexpr int SystemCallFailed = OLIB_ERR_SYSTEM_CALL;
} // namespace err

// Outcome of an internal step: 0 is success, anything else is the library error code to report.
class [[nodiscard]] Status {
  public:
    constexpr Status() = default;
    constexpr Status(int code) : code_(code) {} // NOLINT: a code converts implicitly
    static constexpr Status Ok() { return Status(); }
    constexpr bool ok() const { return code_ == 0; }
    constexpr int code() const { return code_; }

  private:
    int code_ = 0;
};

// A value, or the library error code of the failure that left none: the result of an internal
// function that hands a typed value back. A Status that is ok() is no failure; construct a Result
// from a value instead.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {} // NOLINT: a value converts implicitly
    Result(Status failure) : status_(failure.ok() ? Status(err::BadArgument) : failure) {} // NOLINT
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    Status status() const { return status_; }
    T &value() & { return *value_; }
    const T &value() const & { return *value_; }
    T &&value() && { return std::move(*value_); }
    T &operator*() & { return *value_; }
    const T &operator*() const & { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Status status_;
};

// The library error code of this process: the code stored, which errno takes as well, and the code
// last stored. OLIBErrSet and OLIBErrGet are their C edge.
void setErrorCode(int code);
int errorCode();

// Stores the code and returns -1: the usual last line of a failing C entry point.
inline int fail(int code) {
    setErrorCode(code);
    return -1;
}
inline int fail(Status status) {
    return fail(status.code());
}
// 0 for success, else the code stored and -1.
inline int zeroOrFail(Status status) {
    return status.ok() ? 0 : fail(status);
}

// 1, or -1 with the failure's code stored.
inline int oneOrFail(Status status) {
    return status.ok() ? 1 : fail(status);
}
// The value, or -1 with the failure's code stored: an exported function's count.
inline int valueOrFail(const Result<int> &result) {
    return result.ok() ? result.value() : fail(result.status());
}
// The failure that a called function which still stores its own code has stored, as a Status;
// fallback when it stored none.
inline Status storedFailure(int fallback = err::ConversionFailed) {
    const int code = errorCode();
    return code != 0 ? Status(code) : Status(fallback);
}

// Keeps errno across a cleanup step, so cleanup never hides the failure that caused it.
class ErrnoKeeper {
  public:
    ErrnoKeeper();
    ~ErrnoKeeper();
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

  private:
    int saved_;
};

// Keeps errno and the library error code across a cleanup step: what a failure has just reported
// stays reported, whatever the cleanup does.
class ErrorStateKeeper {
  public:
    ErrorStateKeeper();
    ~ErrorStateKeeper();
    ErrorStateKeeper(const ErrorStateKeeper &) = delete;
    ErrorStateKeeper &operator=(const ErrorStateKeeper &) = delete;

  private:
    int errno_;
    int code_;
};

} // namespace orva
