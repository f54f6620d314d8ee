#include <cerrno>

#include "base/status.h"

namespace {
int g_libraryError = 0;
}

extern "C" ORVA_API void OLIBErrSet(int code) {
    errno = code;
    g_libraryError = code;
}

extern "C" ORVA_API int OLIBErrGet(void) {
    return g_libraryError;
}

namespace orva {
ErrnoKeeper::ErrnoKeeper() : saved_(errno) {}
ErrnoKeeper::~ErrnoKeeper() {
    errno = saved_;
}
ErrorStateKeeper::ErrorStateKeeper() : errno_(errno), code_(g_libraryError) {}
ErrorStateKeeper::~ErrorStateKeeper() {
    g_libraryError = code_;
    errno = errno_;
}
} // namespace orva
