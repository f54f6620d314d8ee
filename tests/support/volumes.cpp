/*
 * Builds the storage side of a sandbox: it writes the mount table, statfs facts and disk images,
 * composes the shell scripts that stand in for mount and format tools, and reads results back with
 * the host's dumpe2fs and blkid. A script is joined from fragments in a fixed order: program
 * variables, helper functions, then the tool's body. State between calls lives in files under the
 * sandbox root, which is how a format script learns of an earlier mount. A device is resolved to
 * an image path, byte offset and length before its content is touched, in shell for the scripts
 * and in C++ for the readers.
 */
#include "volumes.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/mbr.h"
#include "base/shell.h"

namespace orva::test {
namespace {

// A host program by name, looked up in the system folders rather than on PATH, where a fake tool
// of the same name may stand.
std::string hostProgram(const std::string &name) {
    // The first folder with an executable of that name wins. If none has one, the failure recorded
    // is nonfatal and the bare name is returned, so the caller can still build its script or
    // command line.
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
    // Every name is looked up whichever tool is being installed, so a host that lacks just
    // mkfs.fat also fails a test that only mounts.
    for (const char *name :
         {"awk", "mv", "rm", "mkdir", "stat", "blkid", "mke2fs", "dumpe2fs", "od", "dd", "mkfs.fat"}) {
        // A shell variable name cannot hold a dot, so "mkfs.fat" is assigned as mkfs_fat, the name
        // the vfat body uses.
        std::string variable = name;
        std::replace(variable.begin(), variable.end(), '.', '_');
        text += variable + "=" + shellQuote(hostProgram(name)) + "\n";
    }
    return text;
}

// Records a call the stand-in does not know and fails the test.
constexpr const char *kUnexpected = R"SH(unexpected() {
  printf '%s: %s\n' "$line" "$1" >> "$dir/state-failures.log"
  exit 97
}
table="$root/proc/mounts"
)SH";

// Sets image, offset and length (bytes) to the window of a device node: an image file as a whole,
// or a partition node ("/dev/sdb1") as the kernel finds it in its disk's MBR. Fails for no window.
// The MBR's four entries and its mark (bytes 446 to 511) are read with one od: every mount, umount
// and format of a test looks its window up.
constexpr const char *kWindow = R"SH(window() {
  if [ -f "$1" ]; then
    image=$1; offset=0; length=$("$stat" -c %s -- "$1"); return 0
  fi
  image=$1
  while case "$image" in *[0-9]) true ;; *) false ;; esac; do image=${image%?}; done
  part=${1#"$image"}
  case "$part" in 1|2|3|4) ;; *) return 1 ;; esac
  [ -f "$image" ] || return 1
  set -- $("$od" -An -v -t u1 -j 446 -N 66 -- "$image")
  [ $# -eq 66 ] && [ "${65}${66}" = 85170 ] || return 1
  shift $((16 * (part - 1) + 8))
  offset=$(( ($1 + 256 * $2 + 65536 * $3 + 16777216 * $4) * 512 ))
  length=$(( ($5 + 256 * $6 + 65536 * $7 + 16777216 * $8) * 512 ))
  [ "$length" -gt 0 ]
}
# The file system in the window: blkid's name, or reiserfs for the appliance's mark.
found_type() {
  if [ "$("$dd" if="$image" bs=1 skip=$((offset + 128 * 512 + 52)) count=9 status=none 2>/dev/null)" = OrVaRs2Fs ]; then
    echo reiserfs; return
  fi
  "$blkid" -p -O "$offset" -S "$length" -o value -s TYPE -- "$image" 2>/dev/null
}
)SH";

// A remount is settled from the table alone: for "rw,data=ordered" awk starts with "ro", skips rw
// and appends the rest, giving "ro,data=ordered". The new table replaces the old one only if awk
// succeeded. A new mount must call window before found_type, which reads the image, offset and
// length that window sets. For ext the available blocks are the free ones less the reserved ones:
// 1000 free and 50 reserved give 950, and a reserve above the free count gives 0.
constexpr const char *kMount = R"SH(opts=
type=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) opts=$2; shift 2 ;;
    -t) type=$2; shift 2 ;;
    -*) unexpected "an option the appliance never passes" ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || unexpected "not a device and a mount point"
refuse_outside_root "$1" "$2"
dev=${1#"$root"}
mp=${2#"$root"}
mode=rw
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
  ro) mode=ro ;;
  utf8,umask=000,shortname=mixed) [ "$type" = vfat ] || unexpected "vfat options for another type" ;;
  *) unexpected "options the appliance never passes" ;;
esac
case "$type" in
  ""|ext3|reiserfs) ;;
  vfat) [ -n "$opts" ] || unexpected "vfat without its options" ;;
  *) unexpected "a file-system type the appliance never mounts" ;;
esac
if ! window "$1"; then echo "mount: $dev: special device does not exist" >&2; exit 32; fi
if [ ! -d "$2" ]; then echo "mount: $mp: mount point does not exist" >&2; exit 32; fi
if "$awk" -v m="$mp" '$2 == m { f = 1 } END { exit !f }' "$table"; then
  echo "mount: $mp: a file system is mounted there already" >&2; exit 32
fi
found=$(found_type)
case "$type:$found" in
  :ext2|:ext3|:ext4|ext3:ext3|reiserfs:reiserfs|vfat:vfat) ;;
  *) echo "mount: $mp: wrong fs type, bad option, bad superblock on $dev" >&2; exit 32 ;;
esac
[ "$found" = vfat ] && mode="$mode,utf8,umask=000,shortname=mixed"
# From now on statfs of the mount point answers with the file system's own numbers; a file system
# without them here counts its window in 4 KiB blocks, all free. The facts come first: a mount that
# cannot record them fails without a line in the table.
"$mkdir" -p "$root/.platform/statfs$(dirname -- "$mp")" || exit 32
# A folder left by an earlier mount below this mount point ("/volumeUSB1/usbshare") gives way.
[ ! -d "$root/.platform/statfs$mp" ] || rmdir -- "$root/.platform/statfs$mp" || exit 32
case "$found" in
  ext*)
    "$dumpe2fs" -h -- "$image?offset=$offset" 2>/dev/null | "$awk" -F: '
      { gsub(/^[ \t]+/, "", $2) }
      $1 == "Block size" { b = $2 } $1 == "Block count" { n = $2 }
      $1 == "Free blocks" { f = $2 } $1 == "Reserved block count" { r = $2 }
      END { print b, n, (f > r ? f - r : 0) }' > "$root/.platform/statfs$mp" ;;
  *) echo "4096 $((length / 4096)) $((length / 4096))" > "$root/.platform/statfs$mp" ;;
esac || exit 32
printf '%s %s %s %s 0 0\n' "$dev" "$mp" "$found" "$mode" >> "$table"
)SH";

// One awk pass matches the argument against both device and mount point, so either form works, and
// "last + 0" turns no match into 0. The mount point is read before the table is rewritten, because
// afterwards the line number would name another line or none. It is needed even when the argument
// was a device, since the statfs facts are filed by mount point. The -f option is accepted and has
// no effect.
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

// What every mkfs stand-in checks before it writes: the device lies in the root, is no mounted
// device (nor a partition of a mounted disk's image, nor the disk of a mounted partition) and has a
// window.
constexpr const char *kMkfsCheck = R"SH(refuse_outside_root "$1"
dev=${1#"$root"}
disk=$(printf '%s' "$dev" | sed 's/[0-9]*$//')
if "$awk" -v d="$dev" -v k="$disk" '$1 == d || $1 == k || (index($1, d) == 1 && substr($1, length(d) + 1) ~ /^[0-9]+$/) { f = 1 } END { exit !f }' "$table" 2>/dev/null; then
  unexpected "formats $dev while it is mounted"
fi
if ! window "$1"; then echo "$name: $dev: no such device" >&2; exit 1; fi
# As the real tools wipe the signatures they find, no other file system's mark stays behind.
"$dd" if=/dev/zero of="$image" bs=512 seek=$((offset / 512)) count=129 conv=notrunc status=none || exit 1
)SH";

// The installer sets fstype in front of this body, which lets mke2fs and mkfs.ext3 share it. A
// window of 8 MiB gives a total of 8192, so the progress file goes from "0/8192" to "8192/8192";
// if mke2fs fails, it stays at the first. A partition passes its size explicitly, as mke2fs could
// otherwise run past the partition's end into the rest of the disk image.
constexpr const char *kMkfs = R"SH(progress=
reserved=
while [ $# -gt 0 ]; do
  case "$1" in
    -P) progress=$2; shift 2 ;;
    -m) reserved=$2; shift 2 ;;
    -*) unexpected "an option the appliance never passes" ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && { [ -n "$progress" ] || [ -n "$reserved" ]; } || unexpected "not -P FILE DEVICE or -m N DEVICE"
[ -z "$progress" ] || refuse_outside_root "$progress"
)SH"
                              "%CHECK%"
                              R"SH(total=$((length / 1024))
[ -z "$progress" ] || printf '0/%d\n' "$total" > "$progress"
if [ "$image" = "$1" ]; then
  "$mke2fs" -F -q -t "$fstype" ${reserved:+-m "$reserved"} -- "$1" > /dev/null 2>&1 || exit 1
else
  "$mke2fs" -F -q -t "$fstype" ${reserved:+-m "$reserved"} -E "offset=$offset,nodiscard" -- "$image" "${total}k" > /dev/null 2>&1 || exit 1
fi
[ -z "$progress" ] || printf '%d/%d\n' "$total" "$total" > "$progress"
)SH";

// mkfs.vfat -F 32 DEVICE: Debian's mkfs.fat on the window (a whole image: a stick without a table).
constexpr const char *kMkfsVfat =
    R"SH([ $# -eq 3 ] && [ "$1" = -F ] && [ "$2" = 32 ] || unexpected "not -F 32 DEVICE"
shift 2
)SH"
    "%CHECK%"
    R"SH(if [ "$offset" -eq 0 ]; then
  "$mkfs_fat" -F 32 -I -- "$image" > /dev/null 2>&1
else
  "$mkfs_fat" -F 32 --offset=$((offset / 512)) -- "$image" $((length / 1024)) > /dev/null 2>&1
fi
)SH";

// mkfs.reiserfs -f DEVICE: no tool here writes the appliance's reiserfs; the mark goes to sector
// 128, byte 52 of the cleared window.
constexpr const char *kMkfsReiserfs =
    R"SH([ $# -eq 2 ] && [ "$1" = -f ] || unexpected "not -f DEVICE"
shift
)SH"
    "%CHECK%"
    R"SH(printf 'OrVaRs2Fs' | "$dd" of="$image" bs=1 seek=$((offset + 128 * 512 + 52)) conv=notrunc status=none
)SH";

// The check sits at a marker inside the body, not in front of it, because it takes "$1" as the
// device: the body must first shift its own options away. Only the first marker is replaced, 7
// being its length, and a body without one comes back unchanged.
std::string withCheck(const char *body) {
    std::string text = body;
    const size_t at = text.find("%CHECK%");
    if (at != std::string::npos) text.replace(at, 7, kMkfsCheck);
    return text;
}

} // namespace

void makeRaidModel(const Sandbox &sandbox) {
    const char *defaults = "/etc.defaults/orvainfo.conf";
    std::string kept;
    // Old supportraid lines are dropped whatever their value, so the one appended below is the
    // only one left and a second call does not pile up duplicates. A missing file is treated as
    // empty text.
    for (const std::string &line : splitLines(sandbox.exists(defaults) ? sandbox.read(defaults) : ""))
        if (line.rfind("supportraid=", 0) != 0) kept += line + "\n";
    sandbox.write(defaults, kept + "supportraid=\"yes\"\n");
}

void writeMountTable(const Sandbox &sandbox, std::string_view content) {
    sim::writeMountTable(sandbox.root(), content);
}

void writeStatfsFacts(const Sandbox &sandbox, std::string_view mountPoint, uint64_t blockSize,
                      uint64_t blocks, uint64_t availableBlocks) {
    sim::writeStatfsFacts(sandbox.root(), mountPoint, blockSize, blocks, availableBlocks);
}

void mountVolumes(const Sandbox &sandbox, const std::vector<MountedVolume> &volumes) {
    sim::mountVolumes(sandbox.root(), volumes);
}

// An existing table is kept, so volumes a test mounted before installing the tools stay mounted.
void installMountTools(const Sandbox &sandbox) {
    // The system's own mounts, and no volume.
    if (!sandbox.exists("/proc/mounts")) mountVolumes(sandbox, {});
    // The order matters to the shell: the bodies start running at once and call unexpected and
    // window and read "$table", so these must be defined above them.
    const std::string common = programs() + kUnexpected + kWindow;
    sandbox.install(FakeTool("mount").refusesOutsideRoot().runs(common + kMount));
    sandbox.install(FakeTool("umount").refusesOutsideRoot().runs(common + kUmount));
}

// No mount table is created here. The check's awk finds no match in a missing table and its error
// text is discarded, so formatting then goes ahead as with nothing mounted.
void installMkfsTools(const Sandbox &sandbox) {
    const std::string common = programs() + kUnexpected + kWindow;
    sandbox.install(
        FakeTool("mke2fs").refusesOutsideRoot().runs(common + "fstype=ext2\n" + withCheck(kMkfs)));
    sandbox.install(
        FakeTool("mkfs.ext3").refusesOutsideRoot().runs(common + "fstype=ext3\n" + withCheck(kMkfs)));
    sandbox.install(FakeTool("mkfs.vfat").refusesOutsideRoot().runs(common + withCheck(kMkfsVfat)));
    sandbox.install(FakeTool("mkfs.reiserfs").refusesOutsideRoot().runs(common + withCheck(kMkfsReiserfs)));
}

void makeArrayImage(const Sandbox &sandbox, int mdNumber, off_t bytes) {
    const std::string device = "/dev/md" + std::to_string(mdNumber);
    // Writing empty content first discards an earlier image, so the enlarged file reads as zeros
    // throughout and no old file system shows up in it.
    sandbox.write(device, "");
    if (::truncate(sandbox.path(device).c_str(), bytes) != 0) ADD_FAILURE() << "cannot size " << device;
}

namespace {

// The host image and byte window of an appliance device: an image file whole, or a partition node
// ("/dev/sdb1") at its disk's MBR entry; none when there is no such window.
struct Window {
    // A path on the host. For a partition it names the whole disk's image, with offset and length,
    // both in bytes, marking the part that belongs to the partition.
    std::string image;
    uint64_t offset = 0;
    uint64_t length = 0;
};

std::optional<Window> deviceWindow(const Sandbox &sandbox, std::string_view device) {
    const std::string host = sandbox.path(device);
    struct stat st {};
    // A regular file is tested for first, since "/dev/md2" also ends in a digit and would
    // otherwise be taken for partition 2 of "/dev/md".
    if (::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return Window{host, 0, static_cast<uint64_t>(st.st_size)};
    // For "/dev/sdb1" the last non-digit is at index 7, so digits is 8, the disk "/dev/sdb" and
    // the partition 1. A name with no trailing digit has digits equal to its size and no window.
    const size_t digits = device.find_last_not_of("0123456789") + 1;
    if (digits == device.size()) return std::nullopt;
    const int partition = std::stoi(std::string(device.substr(digits)));
    if (partition < 1 || partition > 4) return std::nullopt;
    const std::string image = sandbox.path(device.substr(0, digits));
    unsigned char sector0[mbr::kSectorBytes];
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // A short read, as from an image under one sector, counts as no table, so the partly filled
    // buffer is never parsed.
    const bool read = ::pread(fd, sector0, sizeof sector0, 0) == static_cast<ssize_t>(sizeof sector0);
    ::close(fd);
    const auto entry = read ? mbr::entry(sector0, partition) : std::nullopt;
    if (!entry || entry->sectors == 0) return std::nullopt;
    // Widening before the multiplication matters: 8388608 sectors are exactly 4 GiB, which would
    // wrap to 0 in 32 bits.
    return Window{image, uint64_t(entry->start) * 512, uint64_t(entry->sectors) * 512};
}

} // namespace

std::string dumpFileSystem(const Sandbox &sandbox, std::string_view device) {
    const auto window = deviceWindow(sandbox, device);
    if (!window) return "";
    // The "?offset=" suffix is e2fsprogs' own syntax for a file system inside a larger file;
    // offset 0 serves a whole image. A failed run and a missing window both give "".
    const ShellOutput dump = captureShell(
        shellQuote(hostProgram("dumpe2fs")) + " -h " +
        shellQuote(window->image + "?offset=" + std::to_string(window->offset)) + " 2>/dev/null");
    return dump.succeeded() ? dump.output : "";
}

std::string probeFileSystem(const Sandbox &sandbox, std::string_view device) {
    const auto window = deviceWindow(sandbox, device);
    if (!window) return "";
    // The exit status is not consulted: when blkid recognises nothing it prints nothing, which
    // already gives "". The scripts' reiserfs mark is not searched for here, unlike in found_type.
    ShellOutput probe =
        captureShell(shellQuote(hostProgram("blkid")) + " -p -O " + std::to_string(window->offset) + " -S " +
                     std::to_string(window->length) + " -o value -s TYPE -- " + shellQuote(window->image) +
                     " 2>/dev/null");
    // The trailing newline goes so that a caller can compare with a plain "ext3".
    while (!probe.output.empty() && probe.output.back() == '\n')
        probe.output.pop_back();
    return probe.output;
}

} // namespace orva::test
