// The status of all four internal disks as the management pages ask for it - each disk's record
// (ORVARaidDiskInfoGet) and the size in use that the superblock of each data member records
// (ORVARaidDiskSizeInuse) - against one awk pass over the same "/proc/mdstat" that prints the same
// table of disks by array. The disks are sparse images whose data partitions hold 1 GiB and 1 TiB:
// the library's cost must not grow with them (it reads one superblock sector per member, found by
// a 64-bit seek), so the two rows of the orva side should show the same time.
#include <benchmark/benchmark.h>

#include <orva/raiddisk.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/shell.h"
#include "ratio_main.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataStart = 2634660;
constexpr const char *kDisks[] = {"sda", "sdb", "sdc", "sdd"};

std::string hostFile(const std::string &appliancePath) {
    return orva::test::scratchRoot() + appliancePath;
}

void putLe32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A sparse disk image with the appliance's layout in its boot record and a version-0.90 superblock
// at the end of its data partition.
bool writeDisk(const std::string &name, uint64_t dataSectors) {
    const std::string path = hostFile("/dev/" + name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    unsigned char mbr[512] = {};
    const uint32_t entries[3][2] = {
        {63, 1574307}, {1574370, 787185}, {kDataStart, static_cast<uint32_t>(dataSectors)}};
    for (int i = 0; i < 3; ++i) {
        unsigned char *entry = mbr + 446 + 16 * i;
        entry[4] = 0xfd;
        putLe32(entry + 8, entries[i][0]);
        putLe32(entry + 12, entries[i][1]);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xaa;
    const uint64_t member = (dataSectors & ~uint64_t{127}) - 128;
    uint32_t superblock[9] = {0xa92b4efc, 0, 90, 0, 0, 0, 0, 0, static_cast<uint32_t>(member / 2)};
    const bool ok =
        ::pwrite(fd, mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr) &&
        ::pwrite(fd, superblock, sizeof superblock, static_cast<off_t>((kDataStart + member) * 512)) ==
            static_cast<ssize_t>(sizeof superblock) &&
        ::ftruncate(fd, static_cast<off_t>((kDataStart + dataSectors) * 512)) == 0;
    ::close(fd);
    return ok;
}

// Four disks in md0, md1 and a RAID 5 data array md2 whose second member has failed.
bool writeAppliance(uint64_t dataSectors) {
    const std::string &root = orva::test::scratchRoot();
    for (const char *dir : {"/dev", "/proc", "/tmp"})
        fs::create_directories(root + dir);
    for (const char *disk : kDisks) {
        fs::create_directories(root + "/sys/block/" + disk + "/device");
        std::ofstream(root + "/sys/block/" + disk + "/device/model", std::ios::trunc) << "BENCH DISK\n";
        if (!writeDisk(disk, dataSectors)) return false;
    }
    std::ofstream(hostFile("/proc/mdstat"), std::ios::trunc)
        << "Personalities : [raid1] [raid5]\nread_ahead 1024 sectors\n"
        << "md2 : active raid5 sdd3[3] sdc3[2] sdb3[1](F) sda3[0]\n"
        << "      " << dataSectors / 2 * 3 << " blocks level 5, 64k chunk, algorithm 2 [4/3] [UU_U]\n      \n"
        << "md1 : active raid1 sdd2[3] sdc2[2] sdb2[1] sda2[0]\n      787072 blocks [4/4] [UUUU]\n      \n"
        << "md0 : active raid1 sdd1[3] sdc1[2] sdb1[1] sda1[0]\n      1574208 blocks [4/4] [UUUU]\n      \n"
        << "unused devices: <none>\n";
    std::ofstream(hostFile("/proc/mounts"), std::ios::trunc)
        << "/dev/root / ext3 rw 0 0\n/dev/md2 /volume1 ext3 rw,data=ordered 0 0\n";
    return true;
}

uint64_t dataSectorsOf(benchmark::State &state) {
    return static_cast<uint64_t>(state.range(0)) << 21; // GiB to sectors
}

void statusOrva(benchmark::State &state) {
    if (!writeAppliance(dataSectorsOf(state))) {
        state.SkipWithError("cannot write the disks");
        return;
    }
    for (auto _ : state) {
        for (int disk = 0; disk < 4; ++disk) {
            ORVARAIDDISKINFO info{};
            if (ORVARaidDiskInfoGet(disk, &info) != 0) {
                state.SkipWithError("disk status failed");
                return;
            }
            if (info.ulDataMask == 0) continue;
            unsigned int kib = 0;
            if (ORVARaidDiskSizeInuse(disk, 2, &kib) != 0) {
                state.SkipWithError("size in use failed");
                return;
            }
            benchmark::DoNotOptimize(kib);
        }
    }
}

void statusPeer(benchmark::State &state) {
    if (!writeAppliance(dataSectorsOf(state))) {
        state.SkipWithError("cannot write the disks");
        return;
    }
    // One line per disk: each array that lists it with the member's mark (U, F or E).
    const std::string command =
        "awk '/^md[0-9]/ { for (i = 5; i <= NF; i++) if ($i ~ /^sd[a-d][0-9]/) { d = substr($i, 1, 3); "
        "m = $i ~ /\\(F\\)/ ? \"F\" : ($i ~ /\\(E\\)/ ? \"E\" : \"U\"); t[d] = t[d] \" \" $1 \":\" m } } "
        "END { n = split(\"sda sdb sdc sdd\", disks, \" \"); for (k = 1; k <= n; k++) print disks[k] "
        "t[disks[k]] }' " +
        orva::shellQuote(hostFile("/proc/mdstat")) + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("awk failed");
}

} // namespace

BENCHMARK(statusOrva)->Name("diskStatus/orva")->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(statusPeer)->Name("diskStatus/peer")->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);

ORVA_BENCHMARK_MAIN();
