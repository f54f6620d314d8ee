/*
 * Keeps the last error code in one int shared by all threads, beside errno, which ErrnoKeeper
 * restores on destruction.
 */
#include <cerrno>

#include "base/status.h"

namespace {
int g_libraryError = 0;
}

extern "C" ORVA_API void OLIBErrSet(int code) {
    errno = code;
    g_libraryError = code;
}

extern "C" ORVA_API int OLIBErrGet(void) { return g_libraryError; }

namespace orva {
ErrnoKeeper::ErrnoKeeper() : saved_(errno) {}
ErrnoKeeper::~ErrnoKeeper() { errno = saved_; }
} // namespace orva
