/*
 * Answers quotactl calls, by the kernel outside the sandbox and from a text file per device inside
 * it. A sandboxed call splits the command word, asks for an armed fault, takes a lock, parses the
 * device's file and answers from that copy; subcommands that change something write the whole file
 * back under the same lock. The inner function returns 0 or a positive error number, which the
 * outer one traces and turns into -1 with errno.
 */
#include "platform/quota.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {

namespace {

// The limits, usage and grace times of one id, in the order of the kernel's record.
struct Usage {
    // Block limits count units of 1024 bytes, as in the kernel's record, while space counts bytes:
    // a hard limit of 100 stands for 102400 bytes. The numbers are only stored and reported;
    // nothing here enforces them.
    uint64_t blockHard = 0, blockSoft = 0, space = 0, inodeHard = 0, inodeSoft = 0, inodes = 0;
    uint64_t blockGrace = 0, inodeGrace = 0;
};

struct QuotaState {
    bool on = false;
    std::map<int, Usage> ids;
};

// "quota on|off", then one line per id: "<id> <block hard> <block soft> <space in bytes> <inode hard>
// <inode soft> <inodes> <block grace> <inode grace>".
bool parseState(const std::string &text, QuotaState &state) {
    std::istringstream in(text);
    std::string word, mode;
    if (!(in >> word >> mode) || word != "quota" || (mode != "on" && mode != "off")) return false;
    state.on = mode == "on";
    int id;
    // Ends when no further id can be read; the eof test below then accepts a text that ran out and
    // rejects one stopped by a stray word. An id listed twice keeps its last line.
    while (in >> id) {
        Usage u;
        if (!(in >> u.blockHard >> u.blockSoft >> u.space >> u.inodeHard >> u.inodeSoft >> u.inodes >>
              u.blockGrace >> u.inodeGrace))
            return false;
        state.ids[id] = u;
    }
    return in.eof();
}

// Writes the form parseState reads, so a state survives the round trip; the map puts the ids in
// ascending order.
std::string formatState(const QuotaState &state) {
    std::string text = state.on ? "quota on\n" : "quota off\n";
    for (const auto &[id, u] : state.ids) {
        std::ostringstream line;
        line << id << ' ' << u.blockHard << ' ' << u.blockSoft << ' ' << u.space << ' ' << u.inodeHard << ' '
             << u.inodeSoft << ' ' << u.inodes << ' ' << u.blockGrace << ' ' << u.inodeGrace << '\n';
        text += line.str();
    }
    return text;
}

const char *commandName(int subcommand) {
    switch (subcommand) {
    case Q_SYNC:
        return "Q_SYNC";
    case Q_QUOTAOFF:
        return "Q_QUOTAOFF";
    case Q_GETFMT:
        return "Q_GETFMT";
    case Q_GETQUOTA:
        return "Q_GETQUOTA";
    case Q_SETQUOTA:
        return "Q_SETQUOTA";
    }
    return "Q_UNKNOWN";
}

// Serialises the read-modify-write of the state files among processes, as the kernel serialises
// quota updates.
class StateLock {
  public:
    explicit StateLock(const HostPath &path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_) (void)::flock(fd_.get(), LOCK_EX);
    }

  private:
    UniqueFd fd_;
};

int simulatedQuota(int command, const std::string &device, int id, void *record) {
    // Shifted as unsigned because the quota commands set the top bit: Q_GETQUOTA for users is
    // 0x80000700 and gives 0x800007, where a signed shift would drag the sign along and match no
    // case.
    const int subcommand = static_cast<int>(static_cast<unsigned>(command) >> SUBCMDSHIFT);
    const int type = command & SUBCMDMASK;
    const std::string root = rootDir();
    if (auto fault = simulator::takeFault(root, {"quotactl", "quotactl:" + device}))
        return fault->error != 0 ? fault->error : EIO;
    if (type != USRQUOTA && type != GRPQUOTA) return EINVAL;
    const HostPath directory = hostPath("/.platform/quota");
    if (!simulator::makeDirectories(directory)) return EIO;
    // Held until the function returns, so the file cannot change under another holder of this lock
    // between the read and the replacement. One lock file serves all devices.
    StateLock lock(directory + "/.lock");
    // The device path brings its own slash: /dev/sda1 gives /.platform/quota/dev/sda1 under the
    // root.
    const HostPath path = directory + device;
    std::string text;
    if (int error = simulator::readWholeFile(path, text); error != 0) return error;
    QuotaState state;
    if (!parseState(text, state)) return EIO;
    switch (subcommand) {
    case Q_QUOTAOFF:
        if (!state.on) return ESRCH;
        // Limits and usage stay in the file; only its first line changes.
        state.on = false;
        return simulator::replaceFile(path, formatState(state));
    case Q_SYNC:
        return state.on ? 0 : ESRCH;
    case Q_GETFMT:
        if (!state.on) return ESRCH;
        *static_cast<uint32_t *>(record) = QFMT_VFS_V0;
        return 0;
    case Q_GETQUOTA: {
        if (!state.on) return ESRCH;
        // An id without a line reads as all zeros and is not added to the file.
        const Usage u = state.ids.count(id) != 0 ? state.ids[id] : Usage{};
        auto *out = static_cast<struct dqblk *>(record);
        *out = {};
        out->dqb_bhardlimit = u.blockHard;
        out->dqb_bsoftlimit = u.blockSoft;
        out->dqb_curspace = u.space;
        out->dqb_ihardlimit = u.inodeHard;
        out->dqb_isoftlimit = u.inodeSoft;
        out->dqb_curinodes = u.inodes;
        out->dqb_btime = u.blockGrace;
        out->dqb_itime = u.inodeGrace;
        out->dqb_valid = QIF_ALL;
        return 0;
    }
    case Q_SETQUOTA: {
        if (!state.on) return ESRCH;
        const auto *in = static_cast<const struct dqblk *>(record);
        // Creates a zeroed entry for a new id; after that only the groups flagged in dqb_valid are
        // taken over. With QIF_BLIMITS alone, usage, inode limits and grace times keep their
        // values.
        Usage &u = state.ids[id];
        if (in->dqb_valid & QIF_BLIMITS) {
            u.blockHard = in->dqb_bhardlimit;
            u.blockSoft = in->dqb_bsoftlimit;
        }
        if (in->dqb_valid & QIF_SPACE) u.space = in->dqb_curspace;
        if (in->dqb_valid & QIF_ILIMITS) {
            u.inodeHard = in->dqb_ihardlimit;
            u.inodeSoft = in->dqb_isoftlimit;
        }
        if (in->dqb_valid & QIF_INODES) u.inodes = in->dqb_curinodes;
        if (in->dqb_valid & QIF_BTIME) u.blockGrace = in->dqb_btime;
        if (in->dqb_valid & QIF_ITIME) u.inodeGrace = in->dqb_itime;
        return simulator::replaceFile(path, formatState(state));
    }
    }
    return EINVAL;
}

} // namespace

int quotaControl(int command, const std::string &applianceDevice, int id, void *record) {
    if (!inSandbox())
        return ::quotactl(command, hostPath(applianceDevice).c_str(), id, static_cast<caddr_t>(record));
    const int error = simulatedQuota(command, applianceDevice, id, record);
    trace(std::string("quotactl ") +
          commandName(static_cast<int>(static_cast<unsigned>(command) >> SUBCMDSHIFT)) + " " +
          applianceDevice + " " + std::to_string(id) +
          (error == 0 ? " = 0" : " = -1 " + simulator::errnoName(error)));
    if (error == 0) return 0;
    errno = error;
    return -1;
}

} // namespace orva::platform
