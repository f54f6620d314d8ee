/*
 * Fills the sandbox with service links, md array entries and fake mdadm and chown tools.
 * writeMdArrays and installMdadm belong together, since the fake mdadm answers from the level and
 * raid_disks files that writeMdArrays creates. Both tools share the path check built by
 * operandsUnderRoot.
 */
#include "volservices.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <orva/lock.h>

namespace fs = std::filesystem;

namespace orva::test {

namespace {

// The host's own program, found where Debian puts it.
std::string hostProgram(const std::string &name) {
    // After a miss the caller gets /bin/false, so a script built around the result fails instead
    // of running an empty command.
    for (const char *dir : {"/bin/", "/usr/bin/"})
        if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
    ADD_FAILURE() << "no host program " << name;
    return "/bin/false";
}

// The operands a tool was given after skip leading ones lie under the root once their folders are
// resolved (an operand may itself be a link, which the tools act on, not through).
std::string operandsUnderRoot(int skip) {
    // Only the folder part is resolved, and -m accepts folders that do not exist. The slash added
    // to it lets the root itself match, while with root /tmp/r a folder /tmp/r2 does not. Words
    // starting with "-" are skipped as options.
    return "shift " + std::to_string(skip) +
           "; for a in \"$@\"; do case \"$a\" in -*) continue ;; esac; "
           "f=$(realpath -m -- \"$(dirname -- \"$a\")\"); "
           "case \"$f/\" in \"$ORVA_ROOT\"/*) ;; *) exit 1 ;; esac; done";
}

} // namespace

// An old link is unlinked first, because create_symlink fails on an existing name. The target is
// stored exactly as given, without the sandbox root in front.
void linkService(const Sandbox &sandbox, std::string_view word, std::string_view target) {
    const std::string link = sandbox.path("/var/services/" + std::string(word));
    fs::create_directories(fs::path(link).parent_path());
    ::unlink(link.c_str());
    std::error_code ec;
    fs::create_symlink(std::string(target), link, ec);
    if (ec) ADD_FAILURE() << "cannot link " << link << ": " << ec.message();
}

std::string serviceLink(const Sandbox &sandbox, std::string_view word) {
    std::error_code ec;
    fs::path target = fs::read_symlink(sandbox.path("/var/services/" + std::string(word)), ec);
    // A missing entry and one that is not a link both give "".
    return ec ? "" : target.string();
}

void writeMdArrays(const Sandbox &sandbox, const std::vector<MdArray> &arrays) {
    for (const MdArray &array : arrays) {
        const std::string dir = "/sys/block/md" + std::to_string(array.number) + "/md";
        sandbox.write(dir + "/level", array.level + "\n");
        sandbox.write(dir + "/raid_disks", std::to_string(array.raidDisks) + "\n");
        for (const std::string &member : array.members) {
            std::error_code ec;
            // The first three characters of the member name the disk: "sda3" gives a link text
            // ending in "sda/sda3".
            fs::create_symlink("../../../" + member.substr(0, 3) + "/" + member,
                               sandbox.path(dir + "/dev-" + member), ec);
            if (ec) ADD_FAILURE() << "cannot link member " << member << ": " << ec.message();
        }
        // The fake mdadm refuses an array whose device file is absent, so leaving device false
        // tests that case.
        if (array.device) sandbox.write("/dev/md" + std::to_string(array.number), "");
    }
}

void installMdadm(const Sandbox &sandbox) {
    sandbox.install(
        FakeTool("mdadm")
            .at("/usr/orva/bin/mdadm")
            .expects("mdadm is asked only for an array's details", "[ $# -eq 2 ] && [ \"$1\" = -D ]")
            .expects("the device lies under the root", operandsUnderRoot(1))
            .runs(R"SH(md=$(basename -- "$2")
sys="$ORVA_ROOT/sys/block/$md/md"
if [ ! -e "$2" ] || [ ! -d "$sys" ]; then
  echo "mdadm: cannot open $2: No such file or directory" >&2
  exit 1
fi
echo "     Raid Level : $(cat "$sys/level")"
echo "   Raid Devices : $(cat "$sys/raid_disks")"
exit 0)SH"));
}

// The owner is looked up in the sandbox's passwd, since the host need not know that account, and
// the host's chown then gets the number. -h changes a link itself rather than its target, and exec
// makes the host program's exit status the tool's own.
void installChown(const Sandbox &sandbox) {
    sandbox.install(FakeTool("chown")
                        .at("/bin/chown")
                        .expects("chown is given an owner and paths", "[ $# -ge 2 ]")
                        .expects("every path lies under the root", operandsUnderRoot(1))
                        .runs(R"SH(owner=$1; shift
uid=$(awk -F: -v n="$owner" '$1 == n { print $3; exit }' "$ORVA_ROOT/etc/passwd")
if [ -z "$uid" ]; then
  echo "chown: invalid user: '$owner'" >&2
  exit 1
fi
exec )SH" + hostProgram("chown") +
                              R"SH( -h -- "$uid" "$@")SH"));
}

} // namespace orva::test
