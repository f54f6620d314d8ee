// The volume record of a mounted USB disk (ORVADiskUSBDevGetVolInfo) with 10, 100 and 1,000 shares
// in smb.conf, against one awk pass over the same "/proc/mounts" and smb.conf that finds the same
// mount point and share. The disk's share is the last section, so both sides read the whole file.
// The record must stay within the awk run's time at 1,000 shares and its time per share flat.
#include <benchmark/benchmark.h>

#include <orva/disk.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

constexpr int kDiskNumber = 7;
const std::string kMountPoint = "/volumeUSB" + std::to_string(kDiskNumber);
const std::string kShareName = "usbshare" + std::to_string(kDiskNumber);
const std::string kSharePath = kMountPoint + "/usbshare";

void putLe32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A 1 GiB sparse stick with one Linux partition from sector 2048.
bool writeDisk(const std::string &root) {
    const std::string path = root + "/dev/sdb";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    unsigned char mbr[512] = {};
    mbr[446 + 4] = 0x83;
    putLe32(mbr + 446 + 8, 2048);
    putLe32(mbr + 446 + 12, (1u << 21) - 2048);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const bool ok = ::pwrite(fd, mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr) &&
                    ::ftruncate(fd, off_t{1} << 30) == 0;
    ::close(fd);
    return ok;
}

// n shares; USB disks 1..6 and 10..16 mounted before this one, each with its share, so that prefix
// look-alikes ("/volumeUSB1" against "/volumeUSB10") stand in the way.
const std::string &writeAppliance(long n) {
    const std::string &root = orva::test::scratchRoot();
    for (const char *dir : {"/dev", "/proc", "/tmp/lock", "/usr/orva/etc", "/.platform/statfs"})
        fs::create_directories(root + dir);
    if (!writeDisk(root)) std::abort();
    std::ofstream mounts(root + "/proc/mounts", std::ios::trunc);
    mounts << "/dev/root / ext3 rw 0 0\nproc /proc proc rw 0 0\n/dev/md2 /volume1 ext3 rw,data=ordered 0 0\n";
    for (int disk = 1; disk <= 16; ++disk)
        if (disk != kDiskNumber && (disk < 7 || disk >= 10))
            mounts << "/dev/sd" << static_cast<char>('c' + disk) << "1 /volumeUSB" << disk
                   << " ext3 rw 0 0\n";
    mounts << "/dev/sdb1 " << kMountPoint << " ext3 rw,data=ordered 0 0\n";
    mounts.close();
    std::ofstream(root + "/.platform/statfs" + kMountPoint, std::ios::trunc) << "4096 262144 131072\n";

    std::ofstream conf(root + "/usr/orva/etc/smb.conf", std::ios::trunc);
    conf << "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n";
    for (long i = 0; i < n - 1; ++i) {
        const std::string name = i < 16 ? "usbshare" + std::to_string(70 + i) : "share" + std::to_string(i);
        const std::string path =
            i < 16 ? kMountPoint + std::to_string(i) + "/usbshare" : "/volume1/share" + std::to_string(i);
        conf << "[" << name << "]\n\tcomment=\"share number " << i << "\"\n\tpath=" << path
             << "\n\tbrowseable=yes\n\tinvalid users=nobody,nobody\n\twrite list=nobody,@users,nobody\n"
             << "\tread list=nobody,nobody\n\tvalid users=nobody,@users,nobody\n\tguest "
                "ok=yes\n\twriteable=yes\n";
    }
    conf
        << "[" << kShareName << "]\n\tcomment=\"\"\n\tpath=" << kSharePath
        << "\n\tbrowseable=yes\n\tinvalid users=nobody,nobody\n\twrite list=nobody,@users,nobody\n"
        << "\tread list=nobody,nobody\n\tvalid users=nobody,@users,nobody\n\tguest ok=yes\n\twriteable=yes\n";
    return root;
}

void volInfoOrva(benchmark::State &state) {
    writeAppliance(state.range(0));
    for (auto _ : state) {
        ORVADISKVOLINFO info{};
        if (ORVADiskUSBDevGetVolInfo("sdb", &info) != 0 || kShareName != info.szShareName ||
            kMountPoint != info.szMountPoint) {
            state.SkipWithError("the record missed the share");
            return;
        }
        benchmark::DoNotOptimize(info);
    }
}

void volInfoPeer(benchmark::State &state) {
    const std::string &root = writeAppliance(state.range(0));
    // The mount point of sdb or sdb1 from the first file, then the first share whose path is the
    // mount point or lies below it at a '/'.
    const std::string command =
        "awk 'FNR == NR { if (NF == 6 && mp == \"\" && ($1 == \"/dev/sdb1\" || $1 == \"/dev/sdb\")) mp = $2; "
        "next } /^\\[/ { s = substr($0, 2, index($0, \"]\") - 2); next } "
        "found == \"\" && index($0, \"path=\") { p = substr($0, index($0, \"=\") + 1); "
        "if (p == mp || index(p, mp \"/\") == 1) found = s \" \" p } END { print mp, found }' " +
        orva::shellQuote(root + "/proc/mounts") + " " + orva::shellQuote(root + "/usr/orva/etc/smb.conf");
    const std::string expected = kMountPoint + " " + kShareName + " " + kSharePath + "\n";
    for (auto _ : state) {
        FILE *pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        if (pipe == nullptr || ::pclose(pipe) != 0 || out != expected) {
            state.SkipWithError(("awk missed the share: " + out).c_str());
            return;
        }
    }
}

} // namespace

BENCHMARK(volInfoOrva)->Name("usbVolInfo/orva")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(volInfoPeer)->Name("usbVolInfo/peer")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

ORVA_BENCHMARK_MAIN();
