/*
 * Keeps the library's own error code beside errno: setting a code writes both, while reading
 * returns only the library's, so a later system call that changes errno cannot alter it.
 */
#include <cerrno>

#include "base/status.h"

namespace {
int g_libraryError = 0;
}

namespace orva {

void setErrorCode(int code) {
    errno = code;
    g_libraryError = code;
}

int errorCode() {
    return g_libraryError;
}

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

extern "C" ORVA_API void OLIBErrSet(int code) {
    orva::setErrorCode(code);
}

extern "C" ORVA_API int OLIBErrGet(void) {
    return orva::errorCode();
}
