// Library error codes and the result type used inside the library.
#pragma once

#include <new>

#include <orva/error.h>

namespace orva {

// The library error codes shared by every module (second byte names the failure).
namespace err {
inline constexpr int BufferTooSmall = 0x0100;
inline constexpr int NoMemory = 0x0200;
inline constexpr int LockFailed = 0x0400;
inline constexpr int UnlockFailed = 0x0500;
inline constexpr int NoSuchFile = 0x0700;
inline constexpr int OpenFailed = 0x0900;
inline constexpr int ReadFailed = 0x0A00;
inline constexpr int WriteFailed = 0x0B00;
inline constexpr int CreateFailed = 0x0C00;
inline constexpr int BadArgument = 0x0D00;
inline constexpr int BadAddress = 0x1000;
inline constexpr int NoSuchSection = 0x1400;
inline constexpr int NotFound = 0x2000;
inline constexpr int AlreadyPresent = 0x2100;
inline constexpr int SeekFailed = 0x2600;
inline constexpr int StatFailed = 0x2700;
inline constexpr int RenameFailed = 0x2800;
inline constexpr int NoSpace = 0x2900;
inline constexpr int CommandFailed = 0x2A00;
inline constexpr int MalformedLine = 0x4000;
inline constexpr int ConversionFailed = 0x8000;
inline constexpr int SystemCallFailed = 0x8100;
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

// Stores the code and returns -1: the usual last line of a failing C entry point.
inline int fail(int code) {
    OLIBErrSet(code);
    return -1;
}
inline int fail(Status status) {
    return fail(status.code());
}
// 0 for success, else the code stored and -1.
inline int zeroOrFail(Status status) {
    return status.ok() ? 0 : fail(status);
}

// Runs the body of a C entry point; no exception crosses the C interface. Running out of memory is
// 0x0200; anything else unexpected is reported as 0x8000 (an unexpected state).
template <class R, class F> R cEdge(R onFailure, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        OLIBErrSet(err::NoMemory);
    } catch (...) {
        OLIBErrSet(err::ConversionFailed);
    }
    return onFailure;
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
