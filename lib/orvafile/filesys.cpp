// Temporary names, the sub-directory listing and thin wrappers of file-system calls.
#include <orva/linefile.h>
#include <orva/strlist.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/linematch.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

// Shared by all tempName() calls in the process. Together with the pid it keeps the names of
// successive calls for one path apart, until it wraps.
int g_tempNameCounter = 0;

// Pushes the bare names of the matching sub-directories, without the directory part, and does not
// descend into them. Nothing here takes back names already pushed when a later step fails.
Status enumSubDirs(const HostPath &directory, const char *pattern, POLIBSZLIST *list, int flags) {
    DirStream dir(io::injectedFault(io::Op::Open) ? nullptr : ::opendir(directory.c_str()));
    if (!dir) return err::OpenFailed;
    // Neither kind asked for means both; only sub-directories are ever listed.
    if (!(flags & (OLIB_LINE_SUBDIRS | OLIB_LINE_FILES))) flags |= OLIB_LINE_SUBDIRS | OLIB_LINE_FILES;
    // Must come after the defaulting above: flags of 0 get both bits and directories are listed,
    // while OLIB_LINE_FILES alone leaves this false and nothing is pushed.
    const bool wantDirs = flags & OLIB_LINE_SUBDIRS;
    std::optional<LineMatcher> matcher;
    // A null pattern builds no matcher, and each sub-directory then passes the test below.
    if (pattern != nullptr) matcher.emplace(pattern, flags);

    for (;;) {
        // readdir() returns null both at the end and on an error, and leaves errno alone at the
        // end. Clearing it before each call keeps an errno left by a failed stat() below from
        // being taken for a read error.
        errno = 0;
        struct dirent *entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return err::ReadFailed;
            return Status::Ok();
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const HostPath full = directory + "/" + name;
        struct stat st;
        // stat() follows symbolic links, so a link to a directory is listed as one. An entry that
        // cannot be examined, such as a dangling link, is skipped and the listing goes on.
        if (::stat(full.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) || !wantDirs) continue;
        if (matcher && !matcher->matches(name)) continue;
        if (OLIBSzListPush(list, name) < 0) return storedFailure();
    }
}

// A stdio mode as the wrappers pass it on: at most seven characters.
struct ShortMode {
    // The initializer of text zeroes its eight bytes before this body runs and strncpy() fills at
    // most seven, so the last byte stays the terminating NUL.
    explicit ShortMode(const char *mode) { std::strncpy(text, mode, sizeof text - 1); }
    char text[8] = {};
};

// Makes a name only, no file. With path "/tmp/x", pid 412 and counter 0 the name is "/tmp/x412-0":
// 11 characters, so size must be at least 12.
int tempName(const char *path, char *buffer, int size) {
    if (path == nullptr || buffer == nullptr || size < 0) return -1;
    // Cleared before the length check, so a name that does not fit leaves zeros in the buffer and
    // not part of a name.
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::string name =
        std::string(path) + std::to_string(::getpid()) + "-" + std::to_string(g_tempNameCounter);
    // Steps even when the name turns out not to fit. Going back to 0 at INT_MAX avoids signed
    // overflow, which is undefined.
    g_tempNameCounter = g_tempNameCounter == INT_MAX ? 0 : g_tempNameCounter + 1;
    if (static_cast<size_t>(size) < name.size() + 1) return -1;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

// Returns the length of the whole list, so names the caller already had in it are counted too. A
// list that is still null counts as 0.
int subDirectories(const HostPath &directory, const char *pattern, POLIBSZLIST *list, int flags) {
    if (list == nullptr || flags < 0) return fail(err::BadArgument);
    if (Status s = enumSubDirs(directory, pattern, list, flags); !s.ok()) return fail(s);
    return *list != nullptr ? (*list)->nItem : 0;
}

// The wrappers return what the system call returns and store no library code. A NULL argument
// fails as the kernel would fail it, instead of reaching a call that must not see it.
int refusedPath(int error) {
    errno = error;
    return -1;
}

int sysRename(const HostPath &from, const HostPath &to) {
    // An injected fault returns before rename() is called, so both paths stay as they were.
    if (io::injectedFault(io::Op::Rename)) return -1;
    return ::rename(from.c_str(), to.c_str());
}

int sysUnlink(const HostPath &path) {
    return ::unlink(path.c_str());
}
int sysRemove(const HostPath &path) {
    // remove() unlinks a file and removes an empty directory, the two cases that sysUnlink() and
    // sysRmdir() keep apart.
    return ::remove(path.c_str());
}
int sysRmdir(const HostPath &path) {
    return ::rmdir(path.c_str());
}

FILE *sysOpen(const HostPath &path, const char *mode) {
    // Checked before ShortMode copies the mode, because strncpy() must not be given a null
    // pointer.
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (io::injectedFault(io::Op::Open)) return nullptr;
    return std::fopen(path.c_str(), ShortMode(mode).text);
}

// On success the stream owns the descriptor and fclose() closes it; on failure the descriptor is
// still the caller's to close.
FILE *sysOpenDescriptor(int descriptor, const char *mode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return ::fdopen(descriptor, ShortMode(mode).text);
}

// A NULL path keeps the stream's file and changes its mode.
FILE *sysReopen(const HostPath *path, const char *mode, FILE *stream) {
    if (mode == nullptr || stream == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // freopen() closes the stream's old file even when the reopening fails, so after a null result
    // the caller cannot go on using the stream.
    return std::freopen(path != nullptr ? path->c_str() : nullptr, ShortMode(mode).text, stream);
}

} // namespace

// A null command gives 0 without running anything.
int sysSystem(const char *command) {
    return command == nullptr ? 0 : runShellStatus(command);
}

} // namespace orva

extern "C" {

ORVA_API int OLIBFileGetTempName(const char *path, char *buffer, int size) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        // Built from appliance(), where the other wrappers use host(), so the caller gets back a
        // name in that form. tempName() itself turns a null pointer into -1.
        return file.refused() ? -1 : orva::tempName(file.appliance(), buffer, size);
    }());
}

ORVA_API int OLIBDirEnumSubDirs(const char *directory, const char *pattern, POLIBSZLIST *list, int flags) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument folder(directory);
        return folder.refused() ? -1
               : !folder.host() ? orva::fail(orva::err::BadArgument)
                                : orva::subDirectories(*folder.host(), pattern, list, flags);
    }());
}

ORVA_API int OLIBSysRename(const char *from, const char *to) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument source(from);
        const orva::PathArgument target(to);
        // Both arguments are tested for refusal before either is tested for a host path, so a
        // refused one returns -1 without EFAULT being set here.
        if (source.refused() || target.refused()) return -1;
        if (!source.host() || !target.host()) return orva::refusedPath(EFAULT);
        return orva::sysRename(*source.host(), *target.host());
    }());
}

ORVA_API int OLIBSysUnlink(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : !file.host() ? orva::refusedPath(EFAULT) : orva::sysUnlink(*file.host());
    }());
}

ORVA_API int OLIBSysRemove(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : !file.host() ? orva::refusedPath(EFAULT) : orva::sysRemove(*file.host());
    }());
}

ORVA_API int OLIBSysRmdir(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : !file.host() ? orva::refusedPath(EFAULT) : orva::sysRmdir(*file.host());
    }());
}

ORVA_API FILE *OLIBSysFOpen(const char *path, const char *mode) {
    return ORVA_C_EDGE(static_cast<FILE *>(nullptr), [&] {
        const orva::PathArgument file(path);
        // The casts give the lambda's returns one type: a bare nullptr would deduce std::nullptr_t
        // and clash with the FILE * of sysOpen().
        if (file.refused()) return static_cast<FILE *>(nullptr);
        if (!file.host()) {
            errno = EFAULT;
            return static_cast<FILE *>(nullptr);
        }
        return orva::sysOpen(*file.host(), mode);
    }());
}

ORVA_API FILE *OLIBSysFDOpen(int descriptor, const char *mode) {
    return ORVA_C_EDGE(static_cast<FILE *>(nullptr), orva::sysOpenDescriptor(descriptor, mode));
}

// Unlike in the other path wrappers, an argument without a host path is no error here: it goes on
// as null, which sysReopen() accepts.
ORVA_API FILE *OLIBSysFReopen(const char *path, const char *mode, FILE *stream) {
    return ORVA_C_EDGE(static_cast<FILE *>(nullptr), [&] {
        const orva::PathArgument file(path);
        return file.refused() ? static_cast<FILE *>(nullptr)
                              : orva::sysReopen(file.host() ? &*file.host() : nullptr, mode, stream);
    }());
}

ORVA_API int OLIBSysSystem(const char *command) {
    return ORVA_C_EDGE(-1, orva::sysSystem(command));
}

} // extern "C"
