#include "volumes.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/shell.h"

namespace orva::test {
namespace {

constexpr const char *kSystemMounts = "/dev/root / ext3 rw 0 0\nnone /proc proc rw 0 0\n";

// A host program by name, looked up in the system folders rather than on PATH, where a fake tool
// of the same name may stand.
std::string hostProgram(const std::string &name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    ADD_FAILURE() << "no host program " << name;
    return name;
}

// Shell variables naming the host programs the stand-ins use.
std::string programs() {
    std::string text;
    for (const char *name : {"awk", "mv", "rm", "mkdir", "stat", "blkid", "mke2fs", "dumpe2fs"})
        text += std::string(name) + "=" + shellQuote(hostProgram(name)) + "\n";
    return text;
}

// Records a call the stand-in does not know and fails the test.
constexpr const char *kUnexpected = R"SH(unexpected() {
  printf '%s: %s\n' "$line" "$1" >> "$dir/state-failures.log"
  exit 97
}
table="$root/proc/mounts"
)SH";

constexpr const char *kMount = R"SH(opts=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) opts=$2; shift 2 ;;
    -*) unexpected "an option the appliance never passes" ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || unexpected "not a device and a mount point"
refuse_outside_root "$1" "$2"
dev=${1#"$root"}
mp=${2#"$root"}
case "$opts" in
  remount,ro)
    if ! "$awk" -v d="$dev" -v m="$mp" '$1 == d && $2 == m { f = 1 } END { exit !f }' "$table"; then
      echo "mount: $mp: not mounted" >&2
      exit 32
    fi
    "$awk" -v d="$dev" -v m="$mp" '$1 == d && $2 == m {
        n = split($4, o, ","); s = "ro"
        for (i = 1; i <= n; i++) if (o[i] != "rw" && o[i] != "ro") s = s "," o[i]
        $4 = s
      } { print }' "$table" > "$dir/mounts.new" && "$mv" -f "$dir/mounts.new" "$table"
    exit $? ;;
  "") ;;
  *) unexpected "options the appliance never passes" ;;
esac
if [ ! -f "$1" ]; then echo "mount: $dev: special device does not exist" >&2; exit 32; fi
if [ ! -d "$2" ]; then echo "mount: $mp: mount point does not exist" >&2; exit 32; fi
type=$("$blkid" -p -o value -s TYPE -- "$1" 2>/dev/null)
case "$type" in
  ext2|ext3|ext4) ;;
  *) echo "mount: $mp: wrong fs type, bad option, bad superblock on $dev" >&2; exit 32 ;;
esac
printf '%s %s %s rw 0 0\n' "$dev" "$mp" "$type" >> "$table"
# From now on statfs of the mount point answers with the file system's own numbers.
"$mkdir" -p "$root/.platform/statfs$(dirname -- "$mp")"
"$dumpe2fs" -h -- "$1" 2>/dev/null | "$awk" -F: '
  { gsub(/^[ \t]+/, "", $2) }
  $1 == "Block size" { b = $2 } $1 == "Block count" { n = $2 }
  $1 == "Free blocks" { f = $2 } $1 == "Reserved block count" { r = $2 }
  END { print b, n, (f > r ? f - r : 0) }' > "$root/.platform/statfs$mp"
)SH";

constexpr const char *kUmount = R"SH(while [ $# -gt 0 ]; do
  case "$1" in
    -f) shift ;;
    -*) unexpected "an option the appliance never passes" ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || unexpected "not one device or mount point"
refuse_outside_root "$1"
t=${1#"$root"}
# The last mount of that device or at that mount point goes.
last=$("$awk" -v t="$t" '$1 == t || $2 == t { last = NR } END { print last + 0 }' "$table")
if [ "$last" -eq 0 ]; then
  echo "umount: $t: not mounted" >&2
  exit 32
fi
mp=$("$awk" -v n="$last" 'NR == n { print $2 }' "$table")
"$awk" -v n="$last" 'NR != n' "$table" > "$dir/mounts.new" && "$mv" -f "$dir/mounts.new" "$table" || exit 1
"$rm" -f "$root/.platform/statfs$mp"
)SH";

constexpr const char *kMkfs = R"SH(progress=
while [ $# -gt 0 ]; do
  case "$1" in
    -P) progress=$2; shift 2 ;;
    -*) unexpected "an option the appliance never passes" ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$progress" ] || unexpected "not -P FILE DEVICE"
refuse_outside_root "$progress" "$1"
dev=${1#"$root"}
if "$awk" -v d="$dev" '$1 == d { f = 1 } END { exit !f }' "$table" 2>/dev/null; then
  unexpected "formats $dev while it is mounted"
fi
if [ ! -f "$1" ]; then echo "$name: $dev: no such device" >&2; exit 1; fi
total=$(( $("$stat" -c %s -- "$1") / 1024 ))
printf '0/%d\n' "$total" > "$progress"
"$mke2fs" -F -q -t "$fstype" -- "$1" > /dev/null 2>&1 || exit 1
printf '%d/%d\n' "$total" "$total" > "$progress"
)SH";

} // namespace

void makeRaidModel(const Sandbox &sandbox) {
    const char *defaults = "/etc.defaults/orvainfo.conf";
    std::string kept;
    for (const std::string &line : splitLines(sandbox.exists(defaults) ? sandbox.read(defaults) : ""))
        if (line.rfind("supportraid=", 0) != 0) kept += line + "\n";
    sandbox.write(defaults, kept + "supportraid=\"yes\"\n");
}

void writeMountTable(const Sandbox &sandbox, std::string_view content) {
    sandbox.write("/proc/mounts", content);
}

void writeStatfsFacts(const Sandbox &sandbox, std::string_view mountPoint, uint64_t blockSize,
                      uint64_t blocks, uint64_t availableBlocks) {
    sandbox.write("/.platform/statfs" + std::string(mountPoint), std::to_string(blockSize) + " " +
                                                                     std::to_string(blocks) + " " +
                                                                     std::to_string(availableBlocks) + "\n");
}

void mountVolumes(const Sandbox &sandbox, const std::vector<MountedVolume> &volumes) {
    std::string table = kSystemMounts;
    for (const MountedVolume &volume : volumes) {
        const std::string mountPoint = "/volume" + std::to_string(volume.number);
        table += "/dev/md" + std::to_string(volume.number + 1) + " " + mountPoint + " ext3 " +
                 (volume.writable ? "rw" : "ro") + ",data=ordered 0 0\n";
        writeStatfsFacts(sandbox, mountPoint, volume.blockSize, volume.blocks, volume.availableBlocks);
        sandbox.mkdir(mountPoint);
    }
    writeMountTable(sandbox, table);
}

void installMountTools(const Sandbox &sandbox) {
    if (!sandbox.exists("/proc/mounts")) writeMountTable(sandbox, kSystemMounts);
    const std::string common = programs() + kUnexpected;
    sandbox.install(FakeTool("mount").refusesOutsideRoot().runs(common + kMount));
    sandbox.install(FakeTool("umount").refusesOutsideRoot().runs(common + kUmount));
}

void installMkfsTools(const Sandbox &sandbox) {
    const std::string common = programs() + kUnexpected;
    sandbox.install(FakeTool("mke2fs").refusesOutsideRoot().runs(common + "fstype=ext2\n" + kMkfs));
    sandbox.install(FakeTool("mkfs.ext3").refusesOutsideRoot().runs(common + "fstype=ext3\n" + kMkfs));
}

void makeArrayImage(const Sandbox &sandbox, int mdNumber, off_t bytes) {
    const std::string device = "/dev/md" + std::to_string(mdNumber);
    sandbox.write(device, "");
    if (::truncate(sandbox.path(device).c_str(), bytes) != 0) ADD_FAILURE() << "cannot size " << device;
}

std::string dumpFileSystem(const Sandbox &sandbox, std::string_view device) {
    const ShellOutput dump = captureShell(shellQuote(hostProgram("dumpe2fs")) + " -h " +
                                          shellQuote(sandbox.path(device)) + " 2>/dev/null");
    return dump.succeeded() ? dump.output : "";
}

} // namespace orva::test
