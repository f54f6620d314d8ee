// orva-sim-mdadm: mdadm on a simulated appliance. A real array needs the kernel's md driver, so this
// stand-in keeps the arrays' state in the root's files the way the appliance's kernel shows them:
// "/proc/mdstat" in the 2.4 shape (the state itself: a test may edit it), "/sys/block/mdN/md/"
// (level, raid_disks, a dev-<member> folder with its state) and a sparse "/dev/mdN" image of the
// array's size; each member gets a version-0.90 superblock (host byte order) at its md member
// offset. Calls:
//   -C /dev/mdN -amd -R -lL [-f] -nK member|missing... [-z KiB]   create
//   -S /dev/mdN                                                   stop
//   /dev/mdN -a X | -f X | -r X ...                               add, mark failed, remove
//   --grow /dev/mdN -z KiB                                        change the members' size
//   -D /dev/mdN                                                   a short detail answer
//   --zero-superblock X...                                        clear a member's superblock
// Operands are host paths under the root; anything else is refused before work starts.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/sim/state_file.h"
#include "platform/sim/tools/disk_tool_kit.h"
#include "platform/sim/tools/signal_death.h"

namespace {

namespace fs = std::filesystem;
using orva::sim::tools::complain;
using orva::sim::tools::decimal;
using orva::sim::tools::NodeOperand;
using orva::sim::tools::ToolCall;

// A block that does not start with this word is not taken for a superblock: zeroSuperblock checks
// it before it clears anything.
constexpr uint32_t kMagic = 0xa92b4efc;
// 1024 words of four bytes; all word numbers in superblock() must stay below 1024.
constexpr size_t kSuperblockBytes = 4096;
// Slot descriptors start at word 128 and take 32 words each, so 27 of them end at 128 + 27 * 32 =
// 992, exactly where the member's own descriptor begins.
constexpr int kMaxDisks = 27; // what a version-0.90 superblock describes

// ---- /proc/mdstat, the arrays' state ----

struct Member {
    std::string name; // "sda3"
    int index = 0;    // the slot, or a spare's number (>= raid disks)
    bool failed = false;
};

// One array as parsed from mdstat or built by create. The fields and the raw lines are two forms
// of the same facts, and renderMdstat picks one by the changed flag.
struct Array {
    int md = 0;
    int level = 0;
    unsigned long long blocks = 0; // KiB
    int raidDisks = 0;
    // Code that indexes this by slot relies on it having raidDisks characters.
    std::string map;              // one character per slot: 'U' in sync, '_' not
    std::vector<Member> members;  // as listed: newest first
    std::string progress;         // the third line, without its indent
    std::vector<std::string> raw; // the lines as read, kept while the array is not changed
    // Must be set by whatever alters a field; otherwise renderMdstat writes the raw lines again
    // and the alteration is lost on saving.
    bool changed = false;
};

struct Mdstat {
    std::vector<Array> arrays;

    // The pointer leads into the vector, so it holds only until an array is added or erased.
    Array *find(int md) {
        for (auto &a : arrays)
            if (a.md == md) return &a;
        return nullptr;
    }
    // The array that lists the member, if any.
    Array *holding(const std::string &name) {
        // Failed members count too, so a faulty partition stays busy until it is removed with -r.
        for (auto &a : arrays)
            for (const auto &m : a.members)
                if (m.name == name) return &a;
        return nullptr;
    }
};

// Splits at newlines without keeping them. A final newline adds no empty last line, but blank
// lines in between are kept, which parseArray needs because an idle array's third line can be
// blank: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// "md2 : active raid5 sdd3[3] sdc3[2] sdb3[1](F) sda3[0]", then "      <blocks> blocks ... [4/3] [UU_U]",
// then the progress line.
bool parseArray(const std::vector<std::string> &text, size_t at, Array &array) {
    // Headers and other lines fail the "md<number> :" pattern, which is how readMdstat tells them
    // from arrays. The lines used are collected in raw, and their number tells the caller how far
    // to skip.
    const std::string &line = text[at];
    int md = -1;
    char rest[16] = {};
    if (std::sscanf(line.c_str(), "md%d %15s", &md, rest) != 2 || std::strcmp(rest, ":") != 0 || md < 0)
        return false;
    array.md = md;
    array.raw.push_back(line);
    size_t raid = line.find(" raid");
    // Reads a single digit: " raid5" gives '5' - '0' = 5.
    if (raid != std::string::npos) array.level = line[raid + 5] - '0';
    size_t pos = 0;
    while ((pos = line.find(" sd", pos)) != std::string::npos) {
        // Steps past the blank to the name itself; this also makes the next search move on when
        // the word is skipped below.
        ++pos;
        size_t open = line.find('[', pos);
        size_t close = open == std::string::npos ? open : line.find(']', open);
        size_t blank = line.find(' ', pos);
        // The bracket must belong to this very word. Without the check a word that has no "[n]"
        // would run on into the bracket of the next member.
        if (close == std::string::npos || (blank != std::string::npos && open > blank)) continue;
        Member member;
        member.name = line.substr(pos, open - pos);
        member.index = std::atoi(line.c_str() + open + 1);
        // The mark counts only directly behind the bracket: "sdb3[1](F)" is failed, "sdb3[1]" is
        // not.
        member.failed = line.compare(close + 1, 3, "(F)") == 0;
        array.members.push_back(member);
    }
    // An array whose heading is followed at once by another heading has no blocks line; its counts
    // then stay zero and its map empty.
    if (at + 1 < text.size() && text[at + 1].compare(0, 2, "md") != 0) {
        const std::string &blocks = text[at + 1];
        array.raw.push_back(blocks);
        // strtoull skips the indent and stops at the blank after the number.
        array.blocks = std::strtoull(blocks.c_str(), nullptr, 10);
        // The first " [" opens the counts and the last bracket pair holds the map: "... algorithm
        // 2 [4/3] [UU_U]" gives raidDisks 4 and map "UU_U". The number of working disks is
        // dropped, since levelStatus counts it from the map again.
        size_t counts = blocks.find(" [");
        if (counts != std::string::npos) {
            int up = 0;
            std::sscanf(blocks.c_str() + counts, " [%d/%d]", &array.raidDisks, &up);
        }
        size_t open = blocks.rfind('[');
        size_t close = blocks.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            array.map = blocks.substr(open + 1, close - open - 1);
        // The third line belongs to this array even when it is blank, unless it already starts the
        // next array or the closing "unused devices" line.
        if (at + 2 < text.size() && text[at + 2].compare(0, 2, "md") != 0 &&
            text[at + 2].compare(0, 6, "unused") != 0) {
            array.raw.push_back(text[at + 2]);
            size_t first = text[at + 2].find_first_not_of(" \t");
            array.progress = first == std::string::npos ? "" : text[at + 2].substr(first);
        }
    }
    // Falls back to the map's length when the line gave no [n/m] counts.
    if (array.raidDisks == 0) array.raidDisks = static_cast<int>(array.map.size());
    return true;
}

// A state file that cannot be read gives an empty state, the same as an appliance with no arrays
// running.
Mdstat readMdstat(const std::string &root) {
    Mdstat state;
    std::string content;
    if (orva::sim::readWholeFile(root + "/proc/mdstat", content) != 0) return state;
    auto text = lines(content);
    for (size_t i = 0; i < text.size(); ++i) {
        Array array;
        if (parseArray(text, i, array)) {
            // Skips the further lines the array used; the loop's own ++i covers the heading. An
            // array of three lines adds 2 here.
            i += array.raw.size() - 1;
            state.arrays.push_back(std::move(array));
        }
    }
    return state;
}

// Writes the tail of the blocks line in the form parseArray reads back. A raid1 with map "UU"
// gives " [2/2] [UU]"; a raid0 line carries neither counts nor map.
std::string levelStatus(const Array &a) {
    int up = static_cast<int>(std::count(a.map.begin(), a.map.end(), 'U'));
    std::string counts = " [" + std::to_string(a.raidDisks) + "/" + std::to_string(up) + "] [" + a.map + "]";
    if (a.level == 5) return " level 5, 64k chunk, algorithm 2" + counts;
    if (a.level == 0) return " 64k chunks";
    return counts;
}

std::string renderMdstat(const Mdstat &state) {
    std::string text = "Personalities : [raid0] [raid1] [raid5] \nread_ahead 1024 sectors\n";
    // Sorts pointers rather than the arrays, so the state keeps its order and pointers from find
    // stay good.
    std::vector<const Array *> order;
    for (const auto &a : state.arrays)
        order.push_back(&a);
    std::sort(order.begin(), order.end(), [](const Array *x, const Array *y) { return x->md < y->md; });
    for (const Array *a : order) {
        // An array this call did not touch goes back line for line, so whatever a test wrote there
        // survives, even details the fields do not hold.
        if (!a->changed) {
            for (const auto &line : a->raw)
                text += line + "\n";
            continue;
        }
        text += "md" + std::to_string(a->md) + " : active raid" + std::to_string(a->level);
        for (const auto &m : a->members)
            text += " " + m.name + "[" + std::to_string(m.index) + "]" + (m.failed ? "(F)" : "");
        // The third line is written even when there is no progress. It then holds only the indent,
        // which parseArray reads back as an empty progress.
        text += "\n      " + std::to_string(a->blocks) + " blocks" + levelStatus(*a) + "\n      " +
                a->progress + "\n";
    }
    return text + "unused devices: <none>\n";
}

// ---- members and superblocks ----

unsigned long long mdMemberSectors(unsigned long long sectors) {
    // Rounds down to whole 64 KiB (128 sectors) and keeps the last such block for the superblock.
    // 1000 sectors are cut to 896, which leaves 768 for data. Below 256 sectors nothing is left
    // and the result is 0, which callers must treat as too small.
    unsigned long long cut = sectors & ~127ULL;
    return cut >= 128 ? cut - 128 : 0;
}

// An opened member partition. The destructor closes the window, so a copy would close it twice;
// the code passes these only by unique_ptr. That also keeps their addresses fixed while the owning
// vector grows, which the slot lists with their plain pointers depend on.
struct MemberDisk {
    NodeOperand operand;
    std::string name; // "sda3"
    orva::sim::DiskWindow window;
    unsigned long long kib = 0; // the md member size the window allows

    ~MemberDisk() { orva::sim::closeDiskWindow(window); }
    // In bytes, directly behind the data area: a window of 1000 sectors gives 768 * 512 = 393216.
    // It depends on the partition's size alone, not on the size the array uses.
    uint64_t superblockOffset() const { return mdMemberSectors(window.length / 512) * 512; }
};

// A member partition accepted by the guard, opened for reading and writing; none with the errno.
std::unique_ptr<MemberDisk> openPartition(const ToolCall &call, const NodeOperand &operand, int &error) {
    auto member = std::make_unique<MemberDisk>();
    member->operand = operand;
    // Cuts off "/dev/", leaving the name as mdstat lists it: "/dev/sda3" becomes "sda3".
    member->name = operand.appliancePath.substr(5);
    error = orva::sim::openDiskWindow(call.root, operand.node, O_RDWR, member->window);
    if (error != 0) return nullptr;
    // Sectors of 512 bytes to KiB, the unit of mdstat and of -z.
    member->kib = mdMemberSectors(member->window.length / 512) / 2;
    return member;
}

// Opens a member partition given as a host path; none (with the message printed) when refused.
std::unique_ptr<MemberDisk> openMember(const ToolCall &call, const std::string &hostPath, int &status) {
    // The status is written only on refusal, after the message is printed, so a caller that gets
    // no member just returns it.
    std::string why;
    auto operand = orva::sim::tools::nodeOperand(call, hostPath, why);
    // Whole disks are refused here: only operands with a partition number can be members. The
    // message takes the guard's reason when there is no operand at all.
    if (!operand || operand->node.partition == 0) {
        status = complain(call, "refused: " + (operand ? operand->appliancePath + " is no partition" : why));
        return nullptr;
    }
    int error = 0;
    auto member = openPartition(call, *operand, error);
    if (!member)
        status = complain(call, "cannot open " + operand->appliancePath + ": " + std::strerror(error));
    return member;
}

// Words are counted in units of four bytes. memcpy keeps the host's byte order and puts no demand
// on the buffer's alignment.
void putWord(std::vector<unsigned char> &sb, size_t word, uint32_t value) {
    std::memcpy(sb.data() + word * 4, &value, 4);
}

uint32_t getWord(const std::vector<unsigned char> &sb, size_t word) {
    uint32_t value;
    std::memcpy(&value, sb.data() + word * 4, 4);
    return value;
}

// The version-0.90 superblock of one member: the generic words, the state words, the personality's
// layout and chunk, the descriptors of every slot and this member's own, and the checksum.
std::vector<unsigned char> superblock(const Array &array, unsigned long long kib, const MemberDisk &disk,
                                      int index,
                                      const std::vector<std::pair<int, const MemberDisk *>> &slots) {
    // Starting from zeros matters: unused words and the descriptors of empty slots must read as
    // zero, and the checksum is taken over them too.
    std::vector<unsigned char> sb(kSuperblockBytes, 0);
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    putWord(sb, 0, kMagic);
    putWord(sb, 2, 90);
    putWord(sb, 5, now ^ 0x5eed0000u ^ static_cast<uint32_t>(array.md));
    putWord(sb, 6, now);
    putWord(sb, 7, static_cast<uint32_t>(array.level));
    putWord(sb, 8, static_cast<uint32_t>(kib));
    putWord(sb, 9, static_cast<uint32_t>(slots.size()));
    putWord(sb, 10, static_cast<uint32_t>(array.raidDisks));
    putWord(sb, 11, static_cast<uint32_t>(array.md));
    putWord(sb, 32, now);
    putWord(sb, 33, 1); // clean
    putWord(sb, 34, static_cast<uint32_t>(slots.size()));
    putWord(sb, 35, static_cast<uint32_t>(slots.size()));
    putWord(sb, 36, static_cast<uint32_t>(array.raidDisks - static_cast<int>(slots.size())));
    putWord(sb, 39, 1); // events
    if (array.level == 5) {
        putWord(sb, 64, 2); // left-symmetric
        putWord(sb, 65, 64 * 1024);
    }
    // Fills the first five words of a descriptor: number, major, minor, slot, state. The state 6
    // is bits 1 and 2 together; a number at or above raidDisks is a spare and gets 0.
    auto descriptor = [&](size_t base, int number, const MemberDisk &d) {
        putWord(sb, base, static_cast<uint32_t>(number));
        putWord(sb, base + 1, d.operand.node.major);
        putWord(sb, base + 2, d.operand.node.minor);
        putWord(sb, base + 3, static_cast<uint32_t>(number));
        putWord(sb, base + 4, number < array.raidDisks ? 6 : 0); // active and in sync, or a spare
    };
    // A spare's number can pass 26. Its descriptor would then start at word 992 or later, over
    // this member's own one or past the buffer, so it is left out of the table.
    for (const auto &[number, d] : slots)
        if (number < kMaxDisks) descriptor(128 + 32 * static_cast<size_t>(number), number, *d);
    descriptor(992, index, disk);
    // The checksum comes last, while its own word 38 is still zero, because any word written later
    // would make it wrong. The 64-bit sum keeps the carries, which are then added back into the
    // low half: 0x200000005 gives 5 + 2 = 7.
    uint64_t sum = 0;
    for (size_t w = 0; w < kSuperblockBytes / 4; ++w)
        sum += getWord(sb, w);
    putWord(sb, 38, static_cast<uint32_t>((sum & 0xffffffffu) + (sum >> 32)));
    return sb;
}

// A short write counts as a failure just as an error does.
bool writeAt(const MemberDisk &disk, uint64_t offset, const std::vector<unsigned char> &data) {
    return orva::sim::windowWrite(disk.window, offset, data.data(), data.size()) ==
           static_cast<ssize_t>(data.size());
}

// ---- the array's files under the root ----

struct MdOperand {
    int md = -1;
    std::string appliancePath; // "/dev/md2"
    std::string imagePath;
};

// Checks an md operand in three steps: its name, what is there now, and where the root's /dev
// really leads. The status is set only on refusal.
std::optional<MdOperand> mdOperand(const ToolCall &call, const std::string &hostPath, int &status) {
    // The path as the appliance sees it; one that comes back unchanged does not lie under the
    // root.
    std::string inside = orva::sim::tools::shown(call, hostPath);
    unsigned long long number = 0;
    // What follows the prefix must be a plain number, else ULLONG_MAX fails the limit below.
    // Without the prefix the number stays 0 and the comparison with "/dev/md0" refuses the path.
    if (inside.compare(0, 7, "/dev/md") == 0) number = decimal(inside.substr(7)).value_or(ULLONG_MAX);
    // Building the name again and comparing it leaves one spelling per device: "/dev/md2" passes,
    // "/dev/md02" does not. Numbers run from 0 to 31.
    if (inside == hostPath || number > 31 || inside != "/dev/md" + std::to_string(number)) {
        status = complain(call, "refused: " + hostPath + " is no md device under the root");
        return std::nullopt;
    }
    MdOperand md{static_cast<int>(number), inside, hostPath};
    // lstat looks at the entry itself, so a link shows as a link and not as its target. An image
    // that does not exist yet is fine, since create makes it.
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        status = complain(call, "refused: " + inside + " is a link or a special file");
        return std::nullopt;
    }
    char realRoot[PATH_MAX], realDev[PATH_MAX];
    std::string dev = call.root + "/dev";
    // Both paths are resolved before they are compared, so a /dev that is a link out of the root
    // is found. The added "/" keeps a root "/a/b" from matching "/a/bc/dev".
    if (::realpath(call.root.c_str(), realRoot) == nullptr || ::realpath(dev.c_str(), realDev) == nullptr ||
        std::string(realDev).rfind(std::string(realRoot) + "/", 0) != 0) {
        status = complain(call, "refused: the root's /dev is missing or leads outside the root");
        return std::nullopt;
    }
    return md;
}

// The order of the tests matters: a failed member is faulty whatever its number, and a spare's
// number has no character in the map. With 4 raid disks and map "UU_U", index 0 is in_sync, 2 is
// recovering and 4 is a spare.
std::string memberState(const Array &a, const Member &m) {
    if (m.failed) return "faulty";
    if (m.index >= a.raidDisks) return "spare";
    return m.index < static_cast<int>(a.map.size()) && a.map[static_cast<size_t>(m.index)] == 'U'
               ? "in_sync"
               : "recovering";
}

// Rebuilds the folder from the array's fields, so it must be called after they have their final
// values.
bool writeSysfs(const std::string &root, const Array &a) {
    std::string dir = root + "/sys/block/md" + std::to_string(a.md) + "/md";
    std::error_code ec;
    // Old dev- folders go first, or a removed member would still be shown. When the folder does
    // not exist yet, the error code overload yields an empty range and the loop does nothing.
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind("dev-", 0) == 0) fs::remove_all(entry.path(), ec);
    if (!orva::sim::makeDirectories(dir)) return false;
    bool ok = orva::sim::replaceFile(dir + "/level", "raid" + std::to_string(a.level) + "\n") == 0 &&
              orva::sim::replaceFile(dir + "/raid_disks", std::to_string(a.raidDisks) + "\n") == 0;
    for (const auto &m : a.members) {
        std::string member = dir + "/dev-" + m.name;
        // After the first failure the && chain writes nothing more, and the failure is kept to the
        // end.
        ok = ok && orva::sim::makeDirectories(member) &&
             orva::sim::replaceFile(member + "/state", memberState(a, m) + "\n") == 0;
    }
    return ok;
}

// Sets the image's length without writing data, so the file stays sparse. With fresh, earlier
// content is cut away and a new array reads as zeros; without it, as in grow, the content stays.
bool resizeImage(const std::string &path, unsigned long long kib, bool fresh) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
    if (fd < 0) return false;
    bool sized = ::ftruncate(fd, static_cast<off_t>(kib * 1024)) == 0;
    // close stands first in the &&, so the descriptor is closed even when ftruncate failed.
    return ::close(fd) == 0 && sized;
}

// Turns the member size into the array size, both in KiB. Four members of 1000 KiB give 3000 at
// level 5, where one disk's worth is parity, and 4000 at level 0; level 1 stays at 1000.
unsigned long long arrayBlocks(int level, int raidDisks, unsigned long long kib) {
    if (level == 5) return kib * static_cast<unsigned long long>(raidDisks - 1);
    if (level == 0) return kib * static_cast<unsigned long long>(raidDisks);
    return kib;
}

// The member size an array's blocks stand for.
unsigned long long memberKib(const Array &a) {
    // The inverse of arrayBlocks: 3000 blocks on 4 disks at level 5 are 1000 KiB per member. The
    // tests on raidDisks keep the divisor above zero.
    if (a.level == 5 && a.raidDisks > 1) return a.blocks / static_cast<unsigned long long>(a.raidDisks - 1);
    if (a.level == 0 && a.raidDisks > 0) return a.blocks / static_cast<unsigned long long>(a.raidDisks);
    return a.blocks;
}

// Writes the whole file from the state, so the state must hold all arrays and not just the altered
// one.
bool saveMdstat(const ToolCall &call, const Mdstat &state) {
    orva::sim::makeDirectories(call.root + "/proc");
    return orva::sim::replaceFile(call.root + "/proc/mdstat", renderMdstat(state)) == 0;
}

// ---- the calls ----

// "-lL", "-l L"
bool optionValue(const std::vector<std::string> &args, size_t &i, std::string &value) {
    // For the separate form the index moves on to the value, so the caller's loop does not see it
    // as an operand of its own. "-l5" yields "5" and leaves i alone; "-l" as the last argument
    // yields false.
    if (args[i].size() > 2 && args[i][1] != '-') {
        value = args[i].substr(2);
        return true;
    }
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
}

// Checks everything first, then writes the superblocks, the image and the sysfs files, and mdstat
// last. Any refusal or failure before that last step leaves the list of arrays as it was.
int create(const ToolCall &call, Mdstat &state) {
    const auto &args = call.args;
    int status = 1;
    std::optional<MdOperand> md;
    int level = -1, raidDisks = 0;
    bool force = false;
    std::optional<unsigned long long> size;
    std::vector<std::string> memberArgs;
    // Argument 0 is -C and argument 1 must be the md device. The flags -R, --run and -amd are
    // accepted without effect, because the array starts in any case.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string value;
        if (i == 1) {
            if (!(md = mdOperand(call, arg, status))) return status;
        } else if (arg == "-R" || arg == "-amd" || arg == "--run") {
        } else if (arg == "-f" || arg == "--force") {
            force = true;
        } else if (arg.compare(0, 2, "-l") == 0 || arg.compare(0, 2, "-n") == 0 ||
                   arg.compare(0, 2, "-z") == 0) {
            char letter = arg[1];
            auto number = optionValue(args, i, value) ? decimal(value) : std::nullopt;
            if (!number) return complain(call, std::string("bad value for -") + letter, 2);
            if (letter == 'l') level = static_cast<int>(*number);
            // The cap keeps the cast within an int, and 1000 still fails the range check below.
            if (letter == 'n') raidDisks = static_cast<int>(std::min(*number, 1000ULL));
            if (letter == 'z') size = *number;
        } else if (arg[0] == '-') {
            return complain(call, "bad option " + arg, 2);
        } else {
            memberArgs.push_back(arg);
        }
    }
    if (!md) return complain(call, "no md device given", 2);
    if (level != 0 && level != 1 && level != 5) return complain(call, "invalid raid level", 2);
    if (raidDisks < 1 || raidDisks > kMaxDisks) return complain(call, "invalid number of raid devices", 2);
    // The word "missing" counts as a listed device, so -n3 fits two partitions and one "missing".
    if (static_cast<int>(memberArgs.size()) != raidDisks)
        return complain(call,
                        "you have listed " + std::to_string(memberArgs.size()) + " devices for " +
                            std::to_string(raidDisks) + " raid devices",
                        2);
    if (level == 1 && raidDisks == 1 && !force)
        return complain(call, "1 is an unusual number of drives for an array: specify --force", 2);
    if (state.find(md->md) != nullptr)
        return complain(call, "device " + md->appliancePath + " already active");

    // disks owns the open members and slots only points to them, so disks must outlive every use
    // of slots. A return on any path closes the windows.
    std::vector<std::unique_ptr<MemberDisk>> disks;
    std::vector<std::pair<int, const MemberDisk *>> slots;
    int missing = 0;
    for (size_t i = 0; i < memberArgs.size(); ++i) {
        if (memberArgs[i] == "missing") {
            ++missing;
            continue;
        }
        auto disk = openMember(call, memberArgs[i], status);
        if (!disk) return status;
        if (state.holding(disk->name) != nullptr)
            return complain(call, "cannot open " + disk->operand.appliancePath + ": Device or resource busy");
        for (const auto &other : disks)
            if (other->name == disk->name)
                return complain(call, disk->operand.appliancePath + " is listed twice", 2);
        if (disk->kib == 0) return complain(call, disk->operand.appliancePath + " is too small");
        // The slot is the position among the arguments, so "missing" leaves a gap: sda3 missing
        // sdc3 fills slots 0 and 2.
        slots.emplace_back(static_cast<int>(i), disk.get());
        disks.push_back(std::move(disk));
    }
    // Raid0 can do without no disk, raid1 needs one that is there, and raid5 can lack one.
    if ((level == 0 && missing > 0) || (level == 1 && missing == raidDisks) || (level == 5 && missing > 1))
        return complain(call, "not enough devices to start the array");

    // The smallest member sets the size for all; a size from -z may only lower it.
    unsigned long long kib = ULLONG_MAX;
    for (const auto &d : disks)
        kib = std::min(kib, d->kib);
    if (size) {
        if (*size == 0 || *size > kib)
            return complain(call, "the given size " + std::to_string(*size) + " does not fit the devices (" +
                                      std::to_string(kib) + " KiB)");
        kib = *size;
    }
    // 1000 KiB becomes 960. This follows the -z check, so a given size is rounded down as well.
    kib &= ~63ULL; // whole 64 KiB chunks

    Array array;
    array.md = md->md;
    array.level = level;
    array.raidDisks = raidDisks;
    array.blocks = arrayBlocks(level, raidDisks, kib);
    // All slots start as '_' and only those with a member turn to 'U', so a missing one stays
    // degraded.
    array.map.assign(static_cast<size_t>(raidDisks), '_');
    // A new array has no raw lines; without the flag renderMdstat would write nothing for it.
    array.changed = true;
    // Goes backwards to list the highest slot first, as in "sdc3[2] sdb3[1] sda3[0]".
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
        array.members.push_back({it->second->name, it->first, false});
        array.map[static_cast<size_t>(it->first)] = 'U';
    }
    for (const auto &[index, disk] : slots)
        if (!writeAt(*disk, disk->superblockOffset(), superblock(array, kib, *disk, index, slots)))
            return complain(call, "cannot write the superblock of " + disk->operand.appliancePath);
    if (!resizeImage(md->imagePath, array.blocks, true) || !writeSysfs(call.root, array))
        return complain(call, "cannot make " + md->appliancePath);
    state.arrays.push_back(array);
    if (!saveMdstat(call, state)) return complain(call, "cannot write /proc/mdstat");
    std::fprintf(stderr, "mdadm: array %s started.\n", md->appliancePath.c_str());
    return 0;
}

// Takes the array out of the state and removes its sysfs folder and image. The members'
// superblocks stay as they are; --zero-superblock is what clears them.
int stop(const ToolCall &call, Mdstat &state, const MdOperand &md) {
    auto it =
        std::find_if(state.arrays.begin(), state.arrays.end(), [&](const Array &a) { return a.md == md.md; });
    if (it == state.arrays.end())
        return complain(call, "error opening " + md.appliancePath + ": No such device");
    // The kernel keeps a mounted array running; the mount table lives under the root.
    std::string mounts;
    // The blank after the path keeps /dev/md1 from matching a line for /dev/md10. When the mount
    // table cannot be read, the array counts as not mounted.
    if (orva::sim::readWholeFile(call.root + "/proc/mounts", mounts) == 0)
        for (const auto &line : lines(mounts))
            if (line.compare(0, md.appliancePath.size() + 1, md.appliancePath + " ") == 0)
                return complain(
                    call, "Cannot get exclusive access to " + md.appliancePath +
                              ": Perhaps a running process, mounted filesystem or active volume group?");
    state.arrays.erase(it);
    std::error_code ec;
    fs::remove_all(call.root + "/sys/block/md" + std::to_string(md.md), ec);
    ::unlink(md.imagePath.c_str());
    if (!saveMdstat(call, state)) return complain(call, "cannot write /proc/mdstat");
    std::fprintf(stderr, "mdadm: stopped %s\n", md.appliancePath.c_str());
    return 0;
}

// Alters the array in memory and writes the new member's superblock; manage saves mdstat and sysfs
// afterwards.
int addMember(const ToolCall &call, Mdstat &state, Array &array, const std::string &hostPath) {
    int status = 1;
    auto disk = openMember(call, hostPath, status);
    if (!disk) return status;
    if (state.holding(disk->name) != nullptr)
        return complain(call, "cannot open " + disk->operand.appliancePath + ": Device or resource busy");
    // Raid0 has no redundancy, so there is no slot to rebuild and no use for a spare.
    if (array.level == 0) return complain(call, "add new device failed for " + disk->operand.appliancePath);
    unsigned long long kib = memberKib(array);
    if (disk->kib < kib)
        return complain(call, disk->operand.appliancePath + " not large enough to join array");
    // One rebuild at a time: while the progress line shows a recovery, a further partition joins
    // as a spare even if another slot is empty.
    bool recovering = array.progress.find("recovery") != std::string::npos;
    int index = -1;
    // Takes the lowest slot that is '_' and has no working member. A failed member does not hold
    // its slot: with map "UU_U" and sdc3[2](F) the new partition gets 2, and both are listed with
    // that number until the failed one is removed.
    for (int slot = 0; slot < array.raidDisks && !recovering && index < 0; ++slot) {
        bool taken = false;
        for (const auto &m : array.members)
            taken = taken || (m.index == slot && !m.failed);
        if (!taken && array.map[static_cast<size_t>(slot)] == '_') index = slot;
    }
    if (index < 0) { // a spare: the next number after every member's
        // With 4 raid disks the first spare gets 4, the next 5. Spare numbers start at raidDisks
        // because memberState tells spares by that limit.
        index = array.raidDisks;
        for (const auto &m : array.members)
            index = std::max(index, m.index + 1);
    } else {
        // The slot's '_' is left in place, so the member reads as recovering. No code here moves
        // the recovery on; that takes an edit of mdstat.
        array.progress = "[>....................]  recovery =  0.0% (0/" + std::to_string(kib) +
                         ") finish=0.0min speed=0K/sec";
    }
    std::vector<std::pair<int, const MemberDisk *>> slots{{index, disk.get()}};
    if (!writeAt(*disk, disk->superblockOffset(), superblock(array, kib, *disk, index, slots)))
        return complain(call, "cannot write the superblock of " + disk->operand.appliancePath);
    // Goes to the front to keep the newest-first order. The insertion moves the other members, so
    // Member pointers taken earlier no longer hold.
    array.members.insert(array.members.begin(), {disk->name, index, false});
    array.changed = true;
    std::fprintf(stderr, "mdadm: added %s\n", disk->operand.appliancePath.c_str());
    return 0;
}

Member *listedMember(const ToolCall &call, Array &array, const std::string &hostPath,
                     std::string &shownName) {
    // The name is handed back even when no member is found. If it equals the host path, the
    // operand lies outside the root, and the caller uses that to choose its message.
    shownName = orva::sim::tools::shown(call, hostPath);
    if (shownName == hostPath) return nullptr;
    for (auto &m : array.members)
        if ("/dev/" + m.name == shownName) return &m;
    return nullptr;
}

// Works through pairs of action and operand in order and stops at the first that fails. So "-f X
// -r X" works in one call, as -r already sees X as faulty.
int manage(const ToolCall &call, Mdstat &state, const MdOperand &md) {
    // Stays valid throughout, since no action adds or erases an array.
    Array *array = state.find(md.md);
    if (array == nullptr) return complain(call, "cannot open " + md.appliancePath + ": No such device");
    int status = 0;
    for (size_t i = 1; i < call.args.size() && status == 0; ++i) {
        const std::string &action = call.args[i];
        if ((action != "-a" && action != "-f" && action != "-r") || i + 1 >= call.args.size()) {
            status = complain(call, "bad option " + action, 2);
            break;
        }
        const std::string &target = call.args[++i];
        std::string name;
        // Must come before the lookup, because a partition to be added is not listed yet.
        if (action == "-a") {
            status = addMember(call, state, *array, target);
            continue;
        }
        Member *member = listedMember(call, *array, target, name);
        if (name == target) {
            status = complain(call, "refused: " + target + " lies outside the root");
        } else if (member == nullptr) {
            status =
                complain(call, (action == "-f" ? "set device faulty failed for " : "hot remove failed for ") +
                                   name + ": No such device");
        } else if (action == "-f") {
            // Tested before the failed flag is set, since memberState says "faulty" from then on.
            // Losing the member being rebuilt ends the recovery, while losing another one leaves
            // the progress line alone.
            if (!member->failed && memberState(*array, *member) == "recovering") array->progress.clear();
            member->failed = true;
            // A spare has no character in the map, so its number must not be used as an index.
            if (member->index < array->raidDisks) array->map[static_cast<size_t>(member->index)] = '_';
            array->changed = true;
            std::fprintf(stderr, "mdadm: set %s faulty in %s\n", name.c_str(), md.appliancePath.c_str());
        } else {
            // Only faulty and spare members can go; one that is in sync or recovering must first
            // be marked with -f.
            std::string now = memberState(*array, *member);
            if (now == "in_sync" || now == "recovering") {
                status = complain(call, "hot remove failed for " + name + ": Device or resource busy");
            } else {
                // The pointer's distance from the start of the vector gives the position to erase.
                // The pointer must not be used after this.
                array->members.erase(array->members.begin() + (member - array->members.data()));
                array->changed = true;
                std::fprintf(stderr, "mdadm: hot removed %s from %s\n", name.c_str(),
                             md.appliancePath.c_str());
            }
        }
    }
    // Runs after a failed action too, so what earlier actions did is kept: in "-f A -r B" with B
    // in sync, A is saved as faulty although the call reports the refusal of B.
    if (array->changed && (!saveMdstat(call, state) || !writeSysfs(call.root, *array)))
        return complain(call, "cannot write the array's state");
    return status;
}

// Opens and checks all working members before it changes anything, then updates the superblocks,
// the image and mdstat. The new size may be smaller than the old one; the only limit is what each
// member can hold.
int grow(const ToolCall &call, Mdstat &state) {
    int status = 1;
    const auto &args = call.args;
    if (args.size() != 4 || args[2] != "-z") return complain(call, "usage: --grow /dev/mdN -z KiB", 2);
    auto md = mdOperand(call, args[1], status);
    if (!md) return status;
    auto kib = decimal(args[3]);
    if (!kib || *kib == 0) return complain(call, "invalid size " + args[3], 2);
    Array *array = state.find(md->md);
    if (array == nullptr) return complain(call, "cannot open " + md->appliancePath + ": No such device");
    if (array->level != 1 && array->level != 5)
        return complain(call,
                        "cannot set the device size of a raid" + std::to_string(array->level) + " array");
    std::vector<std::unique_ptr<MemberDisk>> disks;
    std::vector<std::pair<int, const MemberDisk *>> slots;
    for (const auto &m : array->members) {
        // A failed member is neither checked nor given a new superblock, so it cannot block the
        // change.
        if (m.failed) continue;
        // Builds the host path from the listed name, so members found in mdstat pass the same
        // guard as operands from the command line.
        auto disk = openMember(call, call.root + "/dev/" + m.name, status);
        if (!disk) return status;
        if (disk->kib < *kib)
            return complain(call,
                            "cannot set device size for " + md->appliancePath + ": No space left on device");
        slots.emplace_back(m.index, disk.get());
        disks.push_back(std::move(disk));
    }
    array->blocks = arrayBlocks(array->level, array->raidDisks, *kib);
    array->changed = true;
    for (const auto &[index, disk] : slots)
        if (!writeAt(*disk, disk->superblockOffset(), superblock(*array, *kib, *disk, index, slots)))
            return complain(call, "cannot write the superblock of " + disk->operand.appliancePath);
    // The image keeps its content. The sysfs files need no rewrite, because level, disk count and
    // member states do not depend on the size.
    if (!resizeImage(md->imagePath, array->blocks, false) || !saveMdstat(call, state))
        return complain(call, "cannot write the array's state");
    return 0;
}

int detail(const ToolCall &call, Mdstat &state, const MdOperand &md) {
    Array *array = state.find(md.md);
    if (array == nullptr) return complain(call, "cannot open " + md.appliancePath + ": No such device");
    int up = static_cast<int>(std::count(array->map.begin(), array->map.end(), 'U'));
    // The full count is tested first, then none at all; anything between is degraded. Four disks
    // with map "UU_U" and a recovery line give "clean, degraded, recovering".
    std::string health = up == array->raidDisks ? "clean" : up == 0 ? "clean, FAILED" : "clean, degraded";
    if (array->progress.find("recovery") != std::string::npos) health += ", recovering";
    std::printf("%s:\n        Raid Level : raid%d\n        Array Size : %llu\n     Used Dev Size : %llu\n"
                "      Raid Devices : %d\n     Total Devices : %zu\n             State : %s\n\n"
                "    Number   RaidDevice State\n",
                md.appliancePath.c_str(), array->level, array->blocks, memberKib(*array), array->raidDisks,
                array->members.size(), health.c_str());
    // Sorts a copy, so the state keeps its newest-first order.
    std::vector<Member> members = array->members;
    std::sort(members.begin(), members.end(),
              [](const Member &x, const Member &y) { return x.index < y.index; });
    for (const auto &m : members)
        std::printf("    %6d   %10d %-10s /dev/%s\n", m.index, m.index, memberState(*array, m).c_str(),
                    m.name.c_str());
    return 0;
}

// One device of --zero-superblock, with mdadm's status: 0 cleared, 1 the cleared block could not be
// written, 2 the device cannot be opened for writing (it is not there, or an array holds it) or
// holds no superblock.
int zeroSuperblock(const ToolCall &call, Mdstat &state, const std::string &shownPath,
                   const std::optional<NodeOperand> &operand) {
    const std::string notOpened = "Couldn't open " + shownPath + " for write - not zeroing";
    int error = 0;
    // An empty operand stands for a device that is not there and ends in the same message as one
    // that cannot be opened.
    auto disk = operand ? openPartition(call, *operand, error) : nullptr;
    if (!disk || state.holding(disk->name) != nullptr) return complain(call, notOpened, 2);
    std::vector<unsigned char> sb(kSuperblockBytes, 0);
    uint64_t offset = disk->superblockOffset();
    // The zero size must be tested first: the offset would then be 0, and the read, and later the
    // clearing, would hit the start of the partition.
    if (disk->kib == 0 ||
        orva::sim::windowRead(disk->window, offset, sb.data(), sb.size()) !=
            static_cast<ssize_t>(sb.size()) ||
        getWord(sb, 0) != kMagic)
        return complain(call, "Unrecognised md component device - " + shownPath, 0);
    std::fill(sb.begin(), sb.end(), 0);
    if (!writeAt(*disk, offset, sb)) return complain(call, "cannot zero the superblock of " + shownPath);
    return 0;
}

// Every device is tried, and the exit status joins theirs bit by bit, as mdadm's does. An operand the
// guard refuses stops the call before any device is touched.
int zeroSuperblocks(const ToolCall &call, Mdstat &state) {
    // Filled completely before the first write, so a refused operand late in the list still stops
    // the call with nothing cleared.
    std::vector<std::pair<std::string, std::optional<NodeOperand>>> devices;
    for (size_t i = 1; i < call.args.size(); ++i) {
        std::string why;
        bool missing = false;
        // The missing flag separates a device that is not there, which is reported in the second
        // pass, from one the guard refuses, which ends the call here.
        auto operand = orva::sim::tools::nodeOperand(call, call.args[i], why, &missing);
        if (operand && operand->node.partition == 0)
            return complain(call, "refused: " + operand->appliancePath + " is no partition");
        if (!operand && !missing) return complain(call, "refused: " + why);
        devices.emplace_back(orva::sim::tools::shown(call, call.args[i]), operand);
    }
    int status = 0;
    // One device with status 1 and another with 2 give 3.
    for (const auto &[shownPath, operand] : devices)
        status |= zeroSuperblock(call, state, shownPath, operand);
    return status;
}

int dispatch(const ToolCall &call) {
    // One change at a time, as the kernel serialises them.
    std::string lockDir = call.root + "/.platform/md";
    orva::sim::makeDirectories(lockDir);
    // The lock file is never closed here, so the lock lasts until the process ends and covers the
    // final write of mdstat.
    int lock = ::open((lockDir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // Read only after the lock is taken. Each call reads the whole file and writes it back, so
    // reading earlier could undo what another call has just saved.
    Mdstat state = readMdstat(call.root);
    const auto &args = call.args;
    if (args.empty()) return complain(call, "no command given", 2);
    const std::string &first = args[0];
    if (first == "-C") return create(call, state);
    if (first == "--grow") return grow(call, state);
    if (first == "--zero-superblock")
        return args.size() > 1 ? zeroSuperblocks(call, state) : complain(call, "no device", 2);
    int status = 1;
    // With another number of operands these fall through to the "bad option" answer at the end.
    if ((first == "-S" || first == "-D") && args.size() == 2) {
        auto md = mdOperand(call, args[1], status);
        if (!md) return status;
        return first == "-S" ? stop(call, state, *md) : detail(call, state, *md);
    }
    // The form without a leading option: the md device comes first, and manage reads the actions
    // from argument 1 on.
    if (first[0] != '-') {
        auto md = mdOperand(call, first, status);
        if (!md) return status;
        return manage(call, state, *md);
    }
    return complain(call, "bad option " + first, 2);
}

} // namespace

// A scripted outcome is looked up before any work. Kill and Fail take effect before dispatch
// touches an array, while Status lets the call do its full work and replaces only the exit status.
int main(int argc, char **argv) {
    ToolCall call;
    if (!orva::sim::tools::beginCall("mdadm", argc, argv, call)) return 1;
    auto scripted = orva::sim::tools::takeScripted(call);
    if (scripted.kind == orva::sim::tools::Scripted::Kill) orva::sim::tools::dieBySignal(scripted.value);
    if (scripted.kind == orva::sim::tools::Scripted::Fail)
        return complain(call, "failed as scripted", scripted.value);
    int status = dispatch(call);
    std::fflush(stdout);
    return scripted.kind == orva::sim::tools::Scripted::Status ? scripted.value : status;
}
