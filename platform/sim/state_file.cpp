#include "platform/sim/state_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/fileio.h"

namespace orva::sim {

int readWholeFile(const std::string &path, std::string &content) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    content = std::move(data);
    return 0;
}

int replaceFile(const std::string &path, std::string_view content, mode_t mode) {
    // The simulator's own state is no step of what the library does: the seam neither fails nor counts
    // it, and nothing of it needs to survive a power cut of the host.
    io::SeamPause pause;
    // A state file lies under the root the simulator was given: the library's, or the one a tool's
    // command line names.
    const Status written =
        io::writeWholeFile(HostPath::alreadyMapped(path), content, {mode, io::Durability::Volatile});
    return written.ok() ? 0 : (errno != 0 ? errno : EIO);
}

void appendLine(const std::string &path, std::string_view line) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;
    std::string text = std::string(line) + "\n";
    ssize_t ignored = ::write(fd.get(), text.data(), text.size());
    (void)ignored;
}

bool makeDirectories(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace orva::sim
